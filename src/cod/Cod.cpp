/*
 * Turns an in-memory COD image into a file of fixed-size blocks. countBlocks works out how many
 * blocks each table will take, using the same placing rules as the block-list makers. preWrite
 * hands out block numbers in one fixed order and stores them in the directories' table pointers,
 * and write emits the blocks in that same order, so the two orders must stay in step.
 * checkInvariants guards both entry points. A write first goes to a temporary file, which place
 * moves into its name only after every block has reached the disk.
 */
#include "cod/Cod.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "common/Assert.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/TextIO.h"

namespace {

// Slots in one directory's Index array; each slot can name one raw data block.
constexpr int SLICES_PER_PAGE = 128;

// Rounds up: 10 records at 4 per block give (10 + 3) / 4 = 3 blocks, and 0 records give 0 blocks,
// so an empty table takes no blocks.
int ceilDiv(size_t n, size_t per) { return static_cast<int>((n + per - 1) / per); }

// Blocks that the placing rule fills with records of the given sizes.
template <class Record>
int variableBlocks(const std::list<Record> &records) {
  int blocks = 0;
  size_t fill = 0;
  for (const Record &r : records) {
    if (r.storedLength() == 0) continue;  // never written
    // Blocks stay 0 until a storable record appears, matching BlockPacker::finish, which emits
    // nothing when nothing was placed.
    if (blocks == 0) blocks = 1;
    size_t size = r.recordSize();
    // Mirrors BlockPacker::place: a record that does not fit the rest of the current block opens a
    // new one. Sizes 6, 5 and 4 against a block of 10 put 6 in block 1; then 5 (6 + 5 > 10) opens
    // block 2 and 4 joins it, for 2 blocks.
    if (fill + size > cod::BLOCK_SIZE) {
      ++blocks;
      fill = 0;
    }
    fill += size;
  }
  return blocks;
}

// A local symbol slot whose name is empty reads as the end of its block's groups, so
// such a symbol (read with a length byte of 0) cannot be stored and is left out.
bool isStorableLocal(const Symbol &s) { return s.NameLen != 0 && s.Name[0] != '\0'; }

// Blocks per table for one image; the vectors hold one count per directory's line-info or
// memory-map table, in directory order.
struct BlockCounts {
  int directories = 0;
  int rawData = 0;
  int symbols = 0;
  int sourceNames = 0;
  std::vector<int> lineInfo;
  int localGroups = 0;
  std::vector<int> memoryMap;
  int longSymbols = 0;
  int debugMsgs = 0;

  // Every block of the file, directories included; preWrite checks that its numbering ends exactly
  // here.
  int total() const {
    int sum = directories + rawData + symbols + sourceNames + localGroups + longSymbols + debugMsgs;
    for (int n : lineInfo) sum += n;
    for (int n : memoryMap) sum += n;
    return sum;
  }
};

// Two table pointers: first and last block (inclusive), or 0 and 0 for no blocks.
void number(int blocks, int &next, int16_t &start, int16_t &end) {
  if (blocks == 0) {
    start = end = 0;
    return;
  }
  // Hands out the next run: with 3 blocks and next at 10, the table gets 10..12 and next becomes
  // 13.
  start = static_cast<int16_t>(next);
  end = static_cast<int16_t>(next + blocks - 1);
  next += blocks;
}

// Each count must equal what the matching block-list maker produces, or preWrite's pointers aim at
// the wrong blocks. Fixed-size tables divide records by records per block. Each raw data entry is
// one block. Each local group takes one symbol-sized slot for its header plus one per storable
// symbol, the same slots LocalGroup::maker walks.
BlockCounts countBlocks(const Cod &cod) {
  BlockCounts c;
  // Each directory fills one whole block, as Directory::write asserts.
  c.directories = static_cast<int>(cod.cDirectory.size());
  for (const auto &raw : cod.cRawDataMap) c.rawData += static_cast<int>(raw.size());
  c.symbols = ceilDiv(cod.cSymbol.size(), cod::BLOCK_SIZE / Symbol::SIZE);
  c.sourceNames = ceilDiv(cod.cSourceName.size(), cod::BLOCK_SIZE / SourceName::SIZE);
  for (const auto &lines : cod.cLineInfoTable)
    c.lineInfo.push_back(ceilDiv(lines.size(), cod::BLOCK_SIZE / LineInfo::SIZE));
  size_t localRecords = 0;
  for (const LocalGroup &g : cod.cLocalGroup)
    localRecords += 1 + static_cast<size_t>(std::count_if(g.Symbols.begin(), g.Symbols.end(), isStorableLocal));
  c.localGroups = ceilDiv(localRecords, cod::BLOCK_SIZE / Symbol::SIZE);
  for (const auto &ranges : cod.cMemoryMapList)
    c.memoryMap.push_back(ceilDiv(ranges.size(), cod::BLOCK_SIZE / MemoryMap::SIZE));
  c.longSymbols = variableBlocks(cod.cLongSymbol);
  c.debugMsgs = variableBlocks(cod.cDebugMsg);
  return c;
}

// Directory 0 must exist to hold the shared table pointers. The per-directory lists are indexed
// alongside cDirectory, so none may be longer than it.
void checkInvariants(const Cod &cod) {
  size_t dirs = cod.cDirectory.size();
  TOVA_ASSERT("src/Cod", dirs > 0);
  TOVA_ASSERT("src/Cod", cod.cRawDataMap.size() <= dirs);
  TOVA_ASSERT("src/Cod", cod.cLineInfoTable.size() <= dirs);
  TOVA_ASSERT("src/Cod", cod.cMemoryMapList.size() <= dirs);
  // Raw data keys become Index slots in preWrite, so each must lie in 0..SLICES_PER_PAGE-1.
  for (const auto &raw : cod.cRawDataMap)
    for (const auto &entry : raw) TOVA_ASSERT("src/Cod", entry.first >= 0 && entry.first < SLICES_PER_PAGE);
}

}  // namespace

// Stamps the directory with the time tova::now returns.
void Cod::preWrite() { preWrite(tova::now()); }

// Numbering starts after the directories (blocks 0..dirs-1). Raw data follows in directory order
// and slice order, then symbols, source names, per-directory line info, local groups,
// per-directory memory maps, long symbols and debug messages, the order in which write emits them.
void Cod::preWrite(std::time_t when) {
  checkInvariants(*this);
  BlockCounts counts = countBlocks(*this);
  // Stored even when too large, so blockCount reports the size the image would need.
  cBlockCount = counts.total();

  if (Debug("Cod::preWrite")) {
    std::cout << "Cod::preWrite()- dump of block mappings:" << "\n";
    int lines = 0, maps = 0;
    for (int n : counts.lineInfo) lines += n;
    for (int n : counts.memoryMap) maps += n;
    std::cout << "  numDirectoryBlock=" << counts.directories << "\n"
              << "  numRawDataBlock=" << counts.rawData << "\n"
              << "  numSymbolBlock=" << counts.symbols << "\n"
              << "  numSourceNameBlock=" << counts.sourceNames << "\n"
              << "  numLineInfoBlock=" << lines << "\n"
              << "  numLocalGroupBlock=" << counts.localGroups << "\n"
              << "  numMemMapBlock=" << maps << "\n"
              << "  numLongBlock=" << counts.longSymbols << "\n"
              << "  numDebugBlock=" << counts.debugMsgs << "\n"
              << std::endl;
  }

  // Numbers past the 16-bit fields are never stored; write refuses such an image.
  if (cBlockCount > MAX_BLOCKS) return;

  // std::map iterates keys in ascending order, so slice 3 gets a lower block number than slice 7,
  // matching makeRawDataBlockList's output order.
  int next = counts.directories;
  for (size_t n = 0; n < cRawDataMap.size(); ++n)
    for (const auto &entry : cRawDataMap[n]) cDirectory[n].Index[entry.first] = static_cast<int16_t>(next++);

  // Chains directory i to i + 1; Cod::make follows NextDir from block 0 until it reads 0.
  for (size_t i = 0; i + 1 < cDirectory.size(); ++i) cDirectory[i].NextDir = static_cast<int16_t>(i + 1);

  // An empty table gets 0 and 0 too: an image read from a file may still hold the
  // pointers of a table that had blocks but no records, and those blocks are gone.
  Directory &first = cDirectory[0];
  number(counts.symbols, next, first.SymTab, first.SymEnd);
  number(counts.sourceNames, next, first.NamTab, first.NamEnd);
  // Line info and memory map tables have a pointer pair in each directory that has a table;
  // counts.lineInfo[n] lines up with cLineInfoTable[n].
  for (size_t n = 0; n < cLineInfoTable.size(); ++n)
    number(counts.lineInfo[n], next, cDirectory[n].LineTab, cDirectory[n].LineEnd);
  number(counts.localGroups, next, first.LocalVars, first.LocalEnd);
  for (size_t n = 0; n < cMemoryMapList.size(); ++n)
    number(counts.memoryMap[n], next, cDirectory[n].MemMapOfs, cDirectory[n].MemMapEnd);
  number(counts.longSymbols, next, first.LSymTab, first.LSymEnd);
  number(counts.debugMsgs, next, first.MessTab, first.MessEnd);
  // Catches any disagreement between countBlocks and this numbering before the directories are
  // written.
  TOVA_ASSERT("src/Cod", next == cBlockCount);

  // putText cuts the date to the field width and sets DateLen to match.
  std::string date = tova::formatTime("%d%b%y", when);
  Directory::putText(date, first.DateLen, first.Date);
  // Time holds the hour and minute read as one decimal number: 14:05 gives "1405", stored as 1405.
  first.Time = static_cast<int16_t>(std::atoi(tova::formatTime("%H%M", when).c_str()));
}

bool Cod::write() const {
  TOVA_ASSERT("src/Cod", !cDirectory.empty());
  const Directory &first = cDirectory[0];
  // getText cuts Source at its length byte and first zero byte, so the file name can be no longer
  // than that field.
  return write(Directory::getText(first.SourceLen, first.Source));
}

bool Cod::write(const std::string &fileName) const {
  tova::OutFile file;
  // place runs only after a fully successful write, so a partial file never takes the name.
  return write(fileName, file) && place(file);
}

bool Cod::place(tova::OutFile &file) {
  // On failure the temporary file's error is reported through reportUnplaced.
  if (file.place()) return true;
  reportUnplaced(file);
  return false;
}

void Cod::reportUnplaced(const tova::OutFile &file) {
  Error::report(Error::error, "Cod::write()", tova::cannotWrite("Cod file", file.path(), file.placeError()));
}

// Re-counts rather than relying on cBlockCount, so an over-large image is refused even if preWrite
// returned early.
bool Cod::write(const std::string &fileName, tova::OutFile &file) const {
  checkInvariants(*this);
  int needed = countBlocks(*this).total();
  if (needed > MAX_BLOCKS) {
    Error::report(Error::error, "Cod::write()",
                  "Cod file '" + fileName + "' would need " + std::to_string(needed) +
                      " blocks; at most " + std::to_string(MAX_BLOCKS) + " can be addressed.");
    return false;
  }

  // Opens the output for binary writing under the temporary prefix; the named file is left alone
  // until place.
  if (!file.replace(fileName, tova::OutFile::binary, ".sandril-")) {
    Error::report(Error::error, "Cod::write()", tova::cannotOpenForWriting("Cod file", fileName, file.createError()));
    return false;
  }

  // Directories go first, so directory n lands in block n, as preWrite assumed.
  for (const Directory &dir : cDirectory) {
    tova::ByteWriter w;
    dir.write(w);
    if (!file.write(w.buffer())) {
      Error::report(Error::error, "Cod::write()", "Could not write directory in Cod file '" + fileName + "'.");
      file.close();
      return false;
    }
  }

  // Tables are written in exactly preWrite's numbering order; reordering these calls would leave
  // the pointers aiming at other tables' blocks.
  std::list<Block> blocks;
  for (const auto &raw : cRawDataMap) {
    makeRawDataBlockList(raw, blocks);
    // writeBlockList has already reported the error and closed the file, so returning is enough.
    if (!writeBlockList(file, fileName, blocks, "code")) return false;
  }
  makeBlockList(cSymbol, blocks);
  if (!writeBlockList(file, fileName, blocks, "symbol")) return false;
  makeBlockList(cSourceName, blocks);
  if (!writeBlockList(file, fileName, blocks, "source name")) return false;
  for (const auto &lines : cLineInfoTable) {
    makeBlockList(lines, blocks);
    if (!writeBlockList(file, fileName, blocks, "line info")) return false;
  }
  makeLocalGroupBlockList(cLocalGroup, blocks);
  if (!writeBlockList(file, fileName, blocks, "local group")) return false;
  for (const auto &ranges : cMemoryMapList) {
    makeBlockList(ranges, blocks);
    if (!writeBlockList(file, fileName, blocks, "memory map")) return false;
  }
  makeLongSymbolBlockList(cLongSymbol, blocks);
  if (!writeBlockList(file, fileName, blocks, "long symbol")) return false;
  makeDebugMsgBlockList(cDebugMsg, blocks);
  if (!writeBlockList(file, fileName, blocks, "debug msg")) return false;

  // Buffered bytes reach the disk only here; a full disk shows up at the close.
  if (!file.finish()) {
    Error::report(Error::error, "Cod::write()", tova::cannotWrite("Cod file", fileName));
    return false;
  }
  return true;
}

// Writes every block whole. On the first failure it reports the table kind and closes the file, so
// callers only need to return false.
bool Cod::writeBlockList(tova::OutFile &file, const std::string &fileName, const std::list<Block> &blocks,
                         const std::string &kind) {
  for (const Block &b : blocks) {
    if (!file.write(b.Bytes.data(), b.Bytes.size())) {
      Error::report(Error::error, "Cod::writeBlockList()",
                    "Could not write " + kind + " block in Cod file '" + fileName + "'.");
      file.close();
      return false;
    }
  }
  return true;
}

// Raw data blocks are stored as given, in ascending slice order, the order preWrite numbered them.
void Cod::makeRawDataBlockList(const std::map<int, Block> &raw, std::list<Block> &blocks) {
  blocks.clear();
  for (const auto &entry : raw) blocks.push_back(entry.second);
}

// Uses the same isStorableLocal filter as countBlocks, so the counted blocks and the packed blocks
// agree.
void Cod::makeLocalGroupBlockList(const std::list<LocalGroup> &groups, std::list<Block> &blocks) {
  cod::BlockPacker packer(blocks);
  for (const LocalGroup &g : groups) {
    tova::ByteWriter header;
    g.writeHeader(header);
    packer.place(header.buffer());
    for (const Symbol &s : g.Symbols) {
      if (!isStorableLocal(s)) continue;
      tova::ByteWriter w;
      s.write(w);
      packer.place(w.buffer());
    }
  }
  // Emits the last, partly filled block; with no groups nothing is emitted, matching the 0 blocks
  // counted for an empty table.
  packer.finish();
}

// A record whose length byte would be 0 ends a reader's scan of its block and
// loses the records after it; such a record cannot be stored and is left out.
namespace {
template <class Record>
void makeVariableBlockList(const std::list<Record> &records, std::list<Block> &blocks) {
  // The same packer and the same zero-length skip as variableBlocks, which is what keeps counted
  // and written block numbers equal.
  cod::BlockPacker packer(blocks);
  for (const Record &r : records) {
    if (r.storedLength() == 0) continue;
    tova::ByteWriter w;
    r.write(w);
    packer.place(w.buffer());
  }
  packer.finish();
}
}  // namespace

// Both variable-length tables share makeVariableBlockList; only the record type differs.
void Cod::makeLongSymbolBlockList(const std::list<LongSymbol> &symbols, std::list<Block> &blocks) {
  makeVariableBlockList(symbols, blocks);
}

void Cod::makeDebugMsgBlockList(const std::list<DebugMsg> &messages, std::list<Block> &blocks) {
  makeVariableBlockList(messages, blocks);
}
