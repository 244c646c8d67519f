// Reading a COD file back into an image, and the dump of an image.

#include <cstdio>
#include <memory>

#include "cod/Cod.h"
#include "common/Error.h"
#include "common/FileInfo.h"

namespace {

// Blocks of one open COD file. Every block may be read for one purpose only: the
// writer never shares a block between tables, and refusing a second use is what
// ends a directory chain that loops and keeps a corrupt file from making the
// reader go over the same blocks again and again.
class BlockFile {
public:
  // Counts whole blocks only: a file two and a half blocks long reports 2, and the trailing half
  // can never be read. If seeking to the end fails, the count stays 0 and every read fails.
  explicit BlockFile(std::FILE *file) : cFile(file) {
    if (std::fseek(cFile, 0, SEEK_END) == 0) {
      long size = std::ftell(cFile);
      if (size > 0) cBlocks = static_cast<size_t>(size) / cod::BLOCK_SIZE;
    }
    // One flag per block, all clear at the start.
    cUsed.assign(cBlocks, false);
  }
  // The BlockFile owns the FILE and closes it, including on every early return from Cod::make.
  ~BlockFile() { std::fclose(cFile); }
  BlockFile(const BlockFile &) = delete;
  BlockFile &operator=(const BlockFile &) = delete;

  bool read(int number, Block &block) {
    // Rejects numbers outside the file and blocks already read once. The flag is set before
    // reading, so even a failed read cannot be retried.
    if (number < 0 || static_cast<size_t>(number) >= cBlocks || cUsed[number]) return false;
    cUsed[number] = true;
    // Both operands are widened to long before multiplying, since fseek takes a long offset.
    long offset = static_cast<long>(number) * static_cast<long>(cod::BLOCK_SIZE);
    if (std::fseek(cFile, offset, SEEK_SET) != 0) return false;
    // A short read counts as failure.
    return std::fread(block.Bytes.data(), 1, cod::BLOCK_SIZE, cFile) == cod::BLOCK_SIZE;
  }

private:
  std::FILE *cFile;
  size_t cBlocks = 0;
  std::vector<bool> cUsed;
};

// Reads one block and decodes it as a directory; any failure, including a block already used,
// comes back as false.
bool readDirectory(BlockFile &file, int number, Directory &dir) {
  Block block;
  if (!file.read(number, block)) return false;
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  return dir.read(in);
}

// A table from start to end inclusive; a start of 0 means no table.
template <class Record>
bool readTable(BlockFile &file, int16_t start, int16_t end, typename Record::Hook hook, void *context) {
  // Block 0 always holds the first directory, so 0 can stand for an absent table. A table whose
  // end is below its start reads no blocks and succeeds.
  if (start == 0) return true;
  Block block;
  for (int n = start; n <= end; ++n) {
    if (!file.read(n, block)) return false;
    // maker decodes every record in the block and passes each non-empty one to hook with context.
    Record::maker(block, hook, context);
  }
  return true;
}

}  // namespace

// Reads the directory chain first, then each table named by directory 0 or by each directory, then
// every raw data block listed in the Index arrays. The image lives in a unique_ptr so that each
// fail return frees it.
Cod *Cod::make(const char *path) {
  const std::string name(path);
  // Only regular files are opened, so a directory or device name gets the same open error as a
  // missing file.
  std::FILE *f = tova::isRegularFile(name) ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    Error::report(Error::error, "Cod::make()", "Could not open Cod file '" + name + "' for reading.");
    return nullptr;
  }
  BlockFile file(f);
  auto image = std::make_unique<Cod>();
  // Builds the report from the file name and an ending that starts with the closing quote.
  auto fail = [&name](const char *ending) -> Cod * {
    Error::report(Error::error, "Cod::make()", "Cod file '" + name + ending);
    return nullptr;
  };

  Directory dir;
  if (!readDirectory(file, 0, dir)) return fail("' does not have a properly formed first directory.");
  image->cDirectory.push_back(dir);
  // The chain ends at a NextDir of 0. A chain that loops back reaches a block already used, so
  // readDirectory fails and the file is reported as malformed.
  while (image->cDirectory.back().NextDir != 0) {
    if (!readDirectory(file, image->cDirectory.back().NextDir, dir))
      return fail("' does not have a properly formed linked directory.");
    image->cDirectory.push_back(dir);
  }

  // The symbol, name, long symbol, local and debug tables hang off directory 0 only.
  const Directory first = image->cDirectory.front();
  Cod *cod = image.get();
  if (!readTable<Symbol>(file, first.SymTab, first.SymEnd, makeSymbolHook, cod))
    return fail("' does not have a proper symbol table.");
  if (!readTable<SourceName>(file, first.NamTab, first.NamEnd, makeSourceNameHook, cod))
    return fail("' does not have a proper name table.");
  // One list is pushed for every directory, empty when its pointer is 0, so cLineInfoTable and
  // cMemoryMapList stay indexed like cDirectory.
  for (const Directory &d : image->cDirectory) {
    std::list<LineInfo> lines;
    // Line info and memory map hooks get the local list as context; the other hooks get the image.
    if (!readTable<LineInfo>(file, d.LineTab, d.LineEnd, makeLineInfoHook, &lines))
      return fail("' does not have a proper line info table.");
    image->cLineInfoTable.push_back(std::move(lines));
  }
  for (const Directory &d : image->cDirectory) {
    std::list<MemoryMap> ranges;
    if (!readTable<MemoryMap>(file, d.MemMapOfs, d.MemMapEnd, makeMemoryMapHook, &ranges))
      return fail("' does not have a proper memory map table.");
    image->cMemoryMapList.push_back(std::move(ranges));
  }
  if (!readTable<LongSymbol>(file, first.LSymTab, first.LSymEnd, makeLongSymbolHook, cod))
    return fail("' does not have a proper long symbol table.");
  if (!readTable<LocalGroup>(file, first.LocalVars, first.LocalEnd, makeLocalGroupHook, cod))
    return fail("' does not have a proper local vars table.");
  if (!readTable<DebugMsg>(file, first.MessTab, first.MessEnd, makeDebugMsgHook, cod))
    return fail("' does not have a proper debug message table.");
  for (const Directory &d : image->cDirectory) {
    std::map<int, Block> raw;
    // Slots holding 0 or less name no block and are skipped; block 0 is the first directory.
    for (int k = 0; k < 128; ++k) {
      if (d.Index[k] <= 0) continue;
      Block block;
      if (!file.read(d.Index[k], block)) return fail("' does not have a proper Index.");
      // The key is the slot, so preWrite later gives the slots their blocks in the same ascending
      // order.
      raw.emplace(k, block);
    }
    image->cRawDataMap.push_back(std::move(raw));
  }
  // Ownership passes to the caller.
  return image.release();
}

// context is the Cod that make passes in; each hook of this kind copies the decoded record into
// the matching table.
void Cod::makeSymbolHook(void *context, Symbol &record) {
  static_cast<Cod *>(context)->cSymbol.push_back(record);
}

void Cod::makeSourceNameHook(void *context, SourceName &record) {
  static_cast<Cod *>(context)->cSourceName.push_back(record);
}

// Here context is the per-directory list built in make, not the Cod.
void Cod::makeLineInfoHook(void *context, LineInfo &record) {
  static_cast<std::list<LineInfo> *>(context)->push_back(record);
}

void Cod::makeMemoryMapHook(void *context, MemoryMap &record) {
  static_cast<std::list<MemoryMap> *>(context)->push_back(record);
}

void Cod::makeLongSymbolHook(void *context, LongSymbol &record) {
  static_cast<Cod *>(context)->cLongSymbol.push_back(record);
}

void Cod::makeLocalGroupHook(void *context, LocalGroup &record) {
  static_cast<Cod *>(context)->cLocalGroup.push_back(record);
}

void Cod::makeDebugMsgHook(void *context, DebugMsg &record) {
  static_cast<Cod *>(context)->cDebugMsg.push_back(record);
}

// Directories come first, then the shared tables and each per-directory table under its index, and
// raw data last, keyed by slot.
void Cod::print(std::ostream &out) const {
  for (size_t n = 0; n < cDirectory.size(); ++n) {
    out << "Directory[" << n << "]=" << "\n";
    cDirectory[n].print(out);
  }
  for (const Symbol &s : cSymbol) s.print(out);
  for (const SourceName &s : cSourceName) s.print(out);
  for (size_t n = 0; n < cLineInfoTable.size(); ++n) {
    out << "LineInfoTable[" << n << "]=" << "\n";
    for (const LineInfo &r : cLineInfoTable[n]) r.print(out);
  }
  for (size_t n = 0; n < cMemoryMapList.size(); ++n) {
    out << "MemoryMapList[" << n << "]=" << "\n";
    for (const MemoryMap &r : cMemoryMapList[n]) r.print(out);
  }
  for (const LongSymbol &s : cLongSymbol) s.print(out);
  for (const LocalGroup &g : cLocalGroup) g.print(out);
  for (const DebugMsg &m : cDebugMsg) m.print(out);
  for (size_t n = 0; n < cRawDataMap.size(); ++n) {
    out << "RawDataMap[" << n << "]=" << "\n";
    for (const auto &entry : cRawDataMap[n]) {
      out << "Code Index=" << entry.first << "\n";
      entry.second.print(out);
    }
  }
}
