#pragma once
// In-memory image of one COD file: directories, code blocks and record tables,
// with the block numbering, the writer and the reader.

#include <ctime>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cod/CodRecords.h"

namespace tova {
class OutFile;
}

class Cod {
public:
  // Block numbers are read back as signed 16-bit values, so a file holds at most
  // this many blocks.
  static constexpr int MAX_BLOCKS = 32768;

  Cod() = default;

  // Numbers every block and fills the directories' table pointers, chain and time
  // stamp. Runs after the last change to the image and right before write.
  void preWrite();
  void preWrite(std::time_t when);

  // Writes the file named by directory 0's Source.
  bool write() const;
  // Writes the file under the caller's name; Source only records (at most 63
  // characters of) the name.
  bool write(const std::string &fileName) const;
  // The same, except that the file, written whole, waits in file under a temporary
  // name until place puts it in its name's place (reporting a failure).
  bool write(const std::string &fileName, tova::OutFile &file) const;
  static bool place(tova::OutFile &file);
  // The error of a COD file that could not take its name.
  static void reportUnplaced(const tova::OutFile &file);

  // Blocks the numbered image occupies, directories included (set by preWrite).
  int blockCount() const { return cBlockCount; }

  static bool writeBlockList(tova::OutFile &file, const std::string &fileName,
                             const std::list<Block> &blocks, const std::string &kind);
  static void makeRawDataBlockList(const std::map<int, Block> &raw, std::list<Block> &blocks);
  static void makeLocalGroupBlockList(const std::list<LocalGroup> &groups, std::list<Block> &blocks);
  static void makeLongSymbolBlockList(const std::list<LongSymbol> &symbols, std::list<Block> &blocks);
  static void makeDebugMsgBlockList(const std::list<DebugMsg> &messages, std::list<Block> &blocks);

  // Reads a COD file; null after one error report.
  static Cod *make(const char *path);

  static void makeSymbolHook(void *context, Symbol &record);
  static void makeSourceNameHook(void *context, SourceName &record);
  static void makeLineInfoHook(void *context, LineInfo &record);
  static void makeMemoryMapHook(void *context, MemoryMap &record);
  static void makeLongSymbolHook(void *context, LongSymbol &record);
  static void makeLocalGroupHook(void *context, LocalGroup &record);
  static void makeDebugMsgHook(void *context, DebugMsg &record);

  void print(std::ostream &out) const;

  std::vector<Directory> cDirectory;
  std::list<Symbol> cSymbol;
  std::list<SourceName> cSourceName;
  std::vector<std::list<LineInfo>> cLineInfoTable;
  std::vector<std::list<MemoryMap>> cMemoryMapList;
  std::list<LongSymbol> cLongSymbol;
  std::list<LocalGroup> cLocalGroup;
  std::list<DebugMsg> cDebugMsg;
  std::vector<std::map<int, Block>> cRawDataMap;

private:
  int cBlockCount = 0;
};
