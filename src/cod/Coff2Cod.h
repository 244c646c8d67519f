#pragma once
// The COD converter's working object: turns a linked executable into a COD image
// (directories, code blocks, memory map, source names, symbols) and writes the
// paged listing, which is also where the image's line information comes from.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "LanguageToolShared/mgproc.h"
#include "cod/Cod.h"
#include "cod/LstLine.h"
#include "common/TextIO.h"

class Coff;

class Coff2Cod : public Cod {
public:
  Coff2Cod();
  ~Coff2Cod();
  Coff2Cod(const Coff2Cod &) = delete;
  Coff2Cod &operator=(const Coff2Cod &) = delete;

  // Runs the whole conversion into this object; null after a step reported an error.
  Cod *transform(Coff &coff, int32_t pageLength, bool noListing);

  // Output names: the executable's name with its extension replaced.
  static std::string codFileName(const std::string &coffName);
  static std::string listFileName(const std::string &coffName);
  // Where the COD file goes (set by createDirectory).
  const std::string &codName() const { return cCodName; }

  // The steps of transform, in the order it calls them.
  bool checkInput(Coff &coff, bool noListing);
  void buildLineMap(Coff &coff);
  void createDirectory(Coff &coff);
  bool createRawDataAndMemoryMap(Coff &coff);
  bool createSourceFileInfo(Coff &coff);
  bool checkSources(Coff &coff, bool noListing);
  void createSymbolTables(Coff &coff);
  bool createListFile(Coff &coff);
  // Puts the listing written by createListFile and the COD file written into codFile
  // in their names' places together, or neither (the COD file alone when the run
  // writes no listing); false after a reported error.
  bool placeOutputs(tova::OutFile &codFile);

  bool listOn = true;
  int32_t pageLength = 0;
  int64_t lineCount = 0;
  // .file slot -> number of that source file in the image's source-name list.
  std::map<int32_t, int32_t> fileNumbers;
  LineMap cLine;

private:
  // A symbol-table entry that steers the listing.
  struct Marker {
    enum Kind { file, eof, list, nolist };
    uint32_t slot;
    Kind kind;
    // The line of a .list or .nolist entry; for a .file entry the including line
    // from its aux entry, read once here rather than for every source line.
    uint32_t value;
  };
  // One source file being listed, with the state it keeps across its includes.
  struct SourceFrame;

  void indexSymbols(const Coff &coff);
  bool isFileEntry(const Coff &coff, uint32_t slot) const;
  uint32_t auxIncline(const Coff &coff, uint32_t fileSlot) const;
  std::string auxFileName(const Coff &coff, uint32_t fileSlot) const;

  // Listing.
  void lstBanner(bool first);
  void doBanner();
  bool doNextFile(Coff &coff, uint32_t &slot);
  bool openSource(Coff &coff, uint32_t &slot, std::vector<SourceFrame> &frames);
  void skipMissingFile(uint32_t &slot);
  bool getNextFileIndex(uint32_t &slot) const;
  bool getEofIndex(uint32_t &slot) const;
  bool hasInclude(uint32_t slot, uint32_t line) const;
  void updateListOn(uint32_t slot, uint32_t line);
  void listSourceLine(Coff &coff, SourceFrame &frame, const std::string &text);
  void writeCodeRow(Coff &coff, SourceFrame &frame, const LstLine &entry, bool first,
                    const std::string &text);
  void writeRow(const std::string &address, const std::string &value, const std::string &disasm,
                const std::string &source, const std::string &file);
  void addLineInfo(uint32_t directory, int fileNum, uint8_t flags, uint32_t line, uint32_t address);
  void indexMarkers(const Coff &coff);
  size_t firstMarkerAt(uint32_t slot) const;
  size_t firstBoundaryAt(uint32_t slot) const;

  // Every primary entry of the symbol table, each symbol's aux run stepped over.
  std::vector<uint32_t> cPrimarySlots;
  std::vector<Marker> cMarkers;            // in slot order
  std::vector<size_t> cBoundaries;         // indexes of the .file and .eof markers
  // For a run of markers up to the next .file or .eof: line -> listed or not.
  std::unordered_map<size_t, std::unordered_map<uint32_t, bool>> cSwitches;
  uint32_t cSymbolCount = 0;

  std::string cCodName;
  tova::OutFile listFile;
  std::time_t cBannerTime = 0;
  InstSet cInstSet = InstSet::Lark;
  uint32_t cBytesPerAddr = 1;
};
