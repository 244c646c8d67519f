/*
 * Tests how COD records are packed into 512-byte blocks and how each record type's maker scans a
 * block back into records. Fixed-size records go through makeBlockList, while long symbols, debug
 * messages and local groups have Cod functions that handle variable lengths and block boundaries.
 * collect runs one maker over one block and gathers what its callback receives, so most tests
 * pack, collect and compare. preWrite's block numbering is checked through the directory's table
 * fields, and further cases cover empty slots, lengths cut to 127, records that would run past a
 * block, constructors, type names and asserts on overlong names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CodTestSupport.h"
#include "cod/Cod.h"

using namespace codtest;

namespace {

// A name made of a prefix and a number (appending avoids a false -Wrestrict of GCC 12).
std::string numbered(const char *prefix, size_t i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

// Copies a block's bytes into a vector so two whole blocks compare in one EXPECT_EQ.
std::vector<uint8_t> bytesOf(const Block &b) { return std::vector<uint8_t>(b.Bytes.begin(), b.Bytes.end()); }

template <class Record>
std::vector<Record> collect(const Block &block) {
  std::vector<Record> out;
  // The maker receives the block, a callback and a context pointer; the lambda casts the context
  // back to the output vector and appends each record it is given.
  Record::maker(block, [](void *ctx, Record &r) { static_cast<std::vector<Record> *>(ctx)->push_back(r); }, &out);
  return out;
}

// ---- fixed-size packing

struct FixedCase {
  const char *kind;
  // Records that fit in one block; perBlock times size is 512, except for line info, where 85
  // records of 6 bytes use 510.
  size_t perBlock;
  size_t size;
  std::function<std::list<Block>(size_t count)> pack;
};

// Values start at 1 so no record is all zero, since the makers skip empty slots.
std::list<Block> packSymbols(size_t n) {
  std::list<Symbol> records;
  for (size_t i = 0; i < n; ++i) records.emplace_back(numbered("s", i), SymbolTypes::address, int16_t(i + 1));
  std::list<Block> blocks;
  makeBlockList(records, blocks);
  return blocks;
}
std::list<Block> packSourceNames(size_t n) {
  std::list<SourceName> records;
  for (size_t i = 0; i < n; ++i) records.emplace_back(numbered("f", i));
  std::list<Block> blocks;
  makeBlockList(records, blocks);
  return blocks;
}
std::list<Block> packLineInfo(size_t n) {
  std::list<LineInfo> records;
  for (size_t i = 0; i < n; ++i) records.emplace_back(int8_t(1), uint8_t(0x80), int16_t(i + 1), int16_t(i));
  std::list<Block> blocks;
  makeBlockList(records, blocks);
  return blocks;
}
std::list<Block> packMemoryMap(size_t n) {
  std::list<MemoryMap> records;
  // Start and Last begin at 1 and 2 because MemoryMap(0, 0) is an empty slot that the maker skips.
  for (size_t i = 0; i < n; ++i) records.emplace_back(int16_t(i + 1), int16_t(i + 2));
  std::list<Block> blocks;
  makeBlockList(records, blocks);
  return blocks;
}

TEST(CodPacking, FixedSizeRecordsFillBlocksToTheirLimit) {
  const FixedCase cases[] = {{"symbol", 32, 16, packSymbols},
                             {"source name", 8, 64, packSourceNames},
                             {"line info", 85, 6, packLineInfo},
                             {"memory map", 128, 4, packMemoryMap}};
  for (const FixedCase &c : cases) {
    SCOPED_TRACE(c.kind);
    // No records give no blocks at all, not one empty block.
    EXPECT_TRUE(c.pack(0).empty());
    std::list<Block> full = c.pack(c.perBlock);
    // Exactly perBlock records fill one block; the loop that follows shows the packer writes
    // nothing after the last record.
    ASSERT_EQ(full.size(), 1u);
    // Nothing after the last record: for line info the last two bytes stay zero.
    for (size_t i = c.perBlock * c.size; i < 512; ++i) EXPECT_EQ(full.front().Bytes[i], 0) << i;
    EXPECT_NE(full.front().Bytes[(c.perBlock - 1) * c.size], 0);

    // One record more opens a second block, and the first block stays byte for byte the same.
    std::list<Block> more = c.pack(c.perBlock + 1);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(bytesOf(more.front()), bytesOf(full.front()));
    EXPECT_NE(more.back().Bytes[0], 0);  // the extra record opens the next block at offset 0
    for (size_t i = c.size; i < 512; ++i) EXPECT_EQ(more.back().Bytes[i], 0) << i;
  }
}

TEST(CodPacking, ShortSymbolNameIsZeroPaddedWhateverFollowsItInMemory) {
  std::list<Symbol> symbols;
  symbols.emplace_back("ab", SymbolTypes::constant, 0x1234);
  Symbol &s = symbols.front();
  // Fills the name bytes after "ab" with 'z'; the expected bytes show packing writes only NameLen
  // characters and zeros for the rest.
  std::memset(s.Name + 2, 'z', sizeof s.Name - 2);  // left over from a longer name
  std::list<Block> blocks;
  makeBlockList(symbols, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  // Slot layout: length byte, 12 name bytes, type byte (47 is constant), then the value low byte
  // first.
  std::vector<uint8_t> want = {2, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 47, 0x34, 0x12};
  EXPECT_EQ(std::vector<uint8_t>(blocks.front().Bytes.begin(), blocks.front().Bytes.begin() + 16), want);
}

// ---- variable records

std::list<LongSymbol> longSymbols(size_t count, size_t nameLength) {
  std::list<LongSymbol> out;
  for (size_t i = 0; i < count; ++i) {
    LongSymbol s;
    s.Name = std::string(nameLength, char('a' + i % 26));
    s.NameLen = static_cast<uint8_t>(nameLength);
    s.Type = 47;
    // Values rise with the index so a test can tell which record opens a block.
    s.Value = static_cast<int32_t>(0x01020304u + i);
    out.push_back(s);
  }
  return out;
}

// Counts the blocks that preWrite assigns to long symbols; LSymTab 0 means no table, otherwise the
// blocks run from LSymTab to LSymEnd.
int longSymbolBlocksNumbered(const std::list<LongSymbol> &symbols) {
  Cod cod;
  cod.cDirectory.resize(1);
  cod.cLongSymbol = symbols;
  cod.preWrite();
  const Directory &d = cod.cDirectory[0];
  return d.LSymTab == 0 ? 0 : d.LSymEnd - d.LSymTab + 1;
}

TEST(CodPacking, LongSymbolBlockBoundary) {
  struct Case {
    // A long symbol takes its name plus 7 bytes (length 1, type 2, value 4). One-character names
    // give 8 bytes, and 64 of them fill 512 exactly. 21-character names give 28, and 18 of them
    // use 504, so a 19th (532) opens the next block.
    size_t count, nameLength, blocks, secondAt;
  } cases[] = {
      {64, 1, 1, 0},   // 8 bytes each: exactly 512
      {65, 1, 2, 64},  // the 65th opens the next block
      {18, 21, 1, 0},  // 28 bytes each: 504
      {19, 21, 2, 18},
      {0, 5, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.nameLength));
    auto symbols = longSymbols(c.count, c.nameLength);
    std::list<Block> blocks;
    Cod::makeLongSymbolBlockList(symbols, blocks);
    ASSERT_EQ(blocks.size(), c.blocks);
    // preWrite's numbering must agree with the number of blocks the packer makes.
    EXPECT_EQ(longSymbolBlocksNumbered(symbols), static_cast<int>(c.blocks));
    if (c.blocks == 2) {
      // The second block opens with the length byte of the record that did not fit in the first.
      EXPECT_EQ(blocks.back().Bytes[0], c.nameLength);
      auto back = collect<LongSymbol>(blocks.back());
      ASSERT_EQ(back.size(), c.count - c.secondAt);
      EXPECT_EQ(back[0].Value, static_cast<int32_t>(0x01020304u + c.secondAt));
    }
    size_t read = 0;
    for (const Block &b : blocks) read += collect<LongSymbol>(b).size();
    EXPECT_EQ(read, c.count);
  }
}

TEST(CodPacking, LongSymbolValueIsMostSignificantByteFirst) {
  std::list<LongSymbol> symbols(1);
  symbols.front().Name = "abc";
  symbols.front().NameLen = 3;
  symbols.front().Type = 0x012E;
  symbols.front().Value = 0x12345678;
  std::list<Block> blocks;
  Cod::makeLongSymbolBlockList(symbols, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  // Type is stored low byte first (0x2E, 0x01) but Value high byte first; the trailing zero shows
  // nothing follows the record.
  std::vector<uint8_t> want = {3, 'a', 'b', 'c', 0x2E, 0x01, 0x12, 0x34, 0x56, 0x78, 0};
  EXPECT_EQ(std::vector<uint8_t>(blocks.front().Bytes.begin(), blocks.front().Bytes.begin() + 11), want);
  auto back = collect<LongSymbol>(blocks.front());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name, "abc");
  EXPECT_EQ(back[0].NameLen, 3);
  EXPECT_EQ(back[0].Type, 0x012E);
  EXPECT_EQ(back[0].Value, 0x12345678);
}

// 127 plus 7 is 134 bytes, and three use 402, so the fourth (536) needs a second block.
TEST(CodPacking, OverlongLongSymbolNameIsCutSoItReadsBack) {
  // Names of 200 characters: stored as 127, 134 bytes a record, three to a block.
  auto symbols = longSymbols(4, 200);
  std::list<Block> blocks;
  Cod::makeLongSymbolBlockList(symbols, blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(longSymbolBlocksNumbered(symbols), 2);
  EXPECT_EQ(blocks.front().Bytes[0], 127);
  std::vector<LongSymbol> back;
  for (const Block &b : blocks)
    for (const LongSymbol &s : collect<LongSymbol>(b)) back.push_back(s);
  ASSERT_EQ(back.size(), 4u);
  for (const LongSymbol &s : back) {
    EXPECT_EQ(s.NameLen, 127);
    EXPECT_EQ(s.Name.size(), 127u);
    EXPECT_EQ(s.Type, 47);
  }
  // The fourth record keeps its value 0x01020304 plus 3 after the move into the second block.
  EXPECT_EQ(back[3].Value, 0x01020307);
}

TEST(CodPacking, EmptyNamesAreLeftOutSoLaterRecordsSurvive) {
  auto symbols = longSymbols(3, 4);
  // The emptied record is left out of the block, so the scan reads the records around it.
  std::next(symbols.begin())->Name.clear();
  std::list<Block> blocks;
  Cod::makeLongSymbolBlockList(symbols, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(collect<LongSymbol>(blocks.front()).size(), 2u);
  std::list<LongSymbol> onlyEmpty(2);
  // A list of only empty names gives no blocks, and preWrite then reports no long symbol table.
  Cod::makeLongSymbolBlockList(onlyEmpty, blocks);
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(longSymbolBlocksNumbered(onlyEmpty), 0);

  std::list<DebugMsg> messages;
  // A debug message with no text is dropped the same way, and only "ok" comes back.
  messages.emplace_back(1, 'a', 0, "");
  messages.emplace_back(2, 'b', 2, "ok");
  Cod::makeDebugMsgBlockList(messages, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  auto back = collect<DebugMsg>(blocks.front());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Msg, "ok");
}

TEST(CodPacking, DebugMessages) {
  std::list<DebugMsg> messages;
  messages.emplace_back(0x00012345, 'a', 5, "hello");
  messages.emplace_back(-2, 'e', 200, std::string(200, 'm'));  // cut to 127
  std::list<Block> blocks;
  Cod::makeDebugMsgBlockList(messages, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  // Layout: Address in 4 bytes high byte first (-2 is FF FF FF FE), type character, length byte,
  // text. The 200-character message is stored with length 127.
  std::vector<uint8_t> want = {0x00, 0x01, 0x23, 0x45, 'a', 5, 'h', 'e', 'l', 'l', 'o', 0xFF, 0xFF, 0xFF, 0xFE, 'e', 127};
  EXPECT_EQ(std::vector<uint8_t>(blocks.front().Bytes.begin(), blocks.front().Bytes.begin() + 17), want);
  auto back = collect<DebugMsg>(blocks.front());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Address, 0x12345);
  EXPECT_EQ(back[0].Type, 'a');
  EXPECT_EQ(back[0].Msg, "hello");
  EXPECT_EQ(back[1].Address, -2);
  EXPECT_EQ(back[1].MsgLen, 127);
  EXPECT_EQ(back[1].Msg, std::string(127, 'm'));
}

// 121 characters plus 6 header bytes make 127, and four messages end at 508; bytes 508 to 511 are
// then set nonzero to show the scan stops where a 6-byte header no longer fits.
TEST(CodPacking, DebugMessageScanEndsWhenFewerThanSixBytesRemain) {
  // Messages of 121 characters are 127 bytes: four end at byte 508.
  std::list<DebugMsg> messages;
  for (int i = 0; i < 4; ++i) messages.emplace_back(i, 'x', 121, std::string(121, char('A' + i)));
  std::list<Block> blocks;
  Cod::makeDebugMsgBlockList(messages, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  Block b = blocks.front();
  for (size_t i = 508; i < 512; ++i) b.Bytes[i] = 0x7F;
  EXPECT_EQ(collect<DebugMsg>(b).size(), 4u);
  // A fifth message no longer fits after 508, so packing opens a second block.
  messages.emplace_back(9, 'y', 1, "z");
  Cod::makeDebugMsgBlockList(messages, blocks);
  EXPECT_EQ(blocks.size(), 2u);
}

TEST(CodPacking, LocalGroups) {
  auto groups = [](size_t count, size_t symbolsInLast) {
    std::list<LocalGroup> out;
    for (size_t i = 0; i < count; ++i) out.emplace_back(int32_t(i), int32_t(i + 10), std::list<Symbol>());
    for (size_t i = 0; i < symbolsInLast; ++i)
      out.back().Symbols.emplace_back(numbered("l", i), SymbolTypes::local, int16_t(i));
    return out;
  };
  std::list<Block> blocks;
  // A group header takes one 16-byte slot, so 32 empty groups fill 512 bytes and the 33rd needs
  // another block.
  Cod::makeLocalGroupBlockList(groups(32, 0), blocks);
  EXPECT_EQ(blocks.size(), 1u);
  Cod::makeLocalGroupBlockList(groups(33, 0), blocks);
  EXPECT_EQ(blocks.size(), 2u);
  Cod::makeLocalGroupBlockList({}, blocks);
  EXPECT_TRUE(blocks.empty());

  // Header layout.
  std::list<LocalGroup> one = groups(1, 2);
  one.front().StartAddr = 0x11223344;
  one.front().EndAddr = -1;
  Cod::makeLocalGroupBlockList(one, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  // Header slot: length 7, the seven name characters, StartAddr and then EndAddr, each low byte
  // first.
  std::vector<uint8_t> header = {7, '_', '_', 'L', 'O', 'C', 'A', 'L', 0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(blocks.front().Bytes.begin(), blocks.front().Bytes.begin() + 16), header);
  auto back = collect<LocalGroup>(blocks.front());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].StartAddr, 0x11223344);
  EXPECT_EQ(back[0].EndAddr, -1);
  ASSERT_EQ(back[0].Symbols.size(), 2u);
  EXPECT_EQ(back[0].Symbols.back().name(), "l1");

  // 29 empty groups and one of 4 symbols: the last two symbols continue in the next
  // block and come back as a group of their own with addresses 0 and 0.
  Cod::makeLocalGroupBlockList(groups(30, 4), blocks);
  ASSERT_EQ(blocks.size(), 2u);
  auto first = collect<LocalGroup>(blocks.front());
  ASSERT_EQ(first.size(), 30u);
  // 29 empty headers plus the 30th header take 480 bytes, leaving room for two of its four
  // symbols.
  EXPECT_EQ(first.back().Symbols.size(), 2u);
  auto second = collect<LocalGroup>(blocks.back());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].StartAddr, 0);
  EXPECT_EQ(second[0].EndAddr, 0);
  ASSERT_EQ(second[0].Symbols.size(), 2u);
  EXPECT_EQ(second[0].Symbols.front().name(), "l2");

  // A symbol read with a length byte of 0 (its name field holding text) cannot be
  // written: its slot would end the group there and lose the symbols after it.
  Block odd;
  std::memcpy(&odd.Bytes[0], header.data(), header.size());
  const uint8_t lengthless[16] = {0, 'N', 'D', 'I', 'L', ' ', '3', '.', '1', '0', 0, 0, 0, 0x41, 0x4E, 0x44};
  std::memcpy(&odd.Bytes[16], lengthless, sizeof lengthless);
  odd.Bytes[32] = 1;
  odd.Bytes[33] = 'z';
  auto read = collect<LocalGroup>(odd);
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0].Symbols.size(), 2u);
  // Repacking what was read keeps only the symbol "z", and preWrite below numbers a single block
  // for it.
  Cod::makeLocalGroupBlockList(std::list<LocalGroup>(read.begin(), read.end()), blocks);
  ASSERT_EQ(blocks.size(), 1u);
  auto again = collect<LocalGroup>(blocks.front());
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0].Symbols.size(), 1u);
  EXPECT_EQ(again[0].Symbols.front().name(), "z");
  Cod image;
  image.cDirectory.resize(1);
  image.cLocalGroup.assign(read.begin(), read.end());
  image.preWrite();
  EXPECT_EQ(image.cDirectory[0].LocalEnd, image.cDirectory[0].LocalVars);  // one block, as written

  Cod cod;
  cod.cDirectory.resize(1);
  cod.cLocalGroup = groups(30, 4);
  cod.preWrite();
  // Thirty groups with four symbols in the last span two blocks, as traced above, so LocalEnd is
  // LocalVars plus 1.
  EXPECT_EQ(cod.cDirectory[0].LocalEnd - cod.cDirectory[0].LocalVars, 1);
}

// ---- makers on hand-made blocks

TEST(CodMakers, SkipEmptySlotsWithoutEndingTheScan) {
  std::list<Symbol> symbols;
  symbols.emplace_back("a", SymbolTypes::address, 1);
  // A default Symbol is an empty slot: packed in its place, but skipped when read, without ending
  // the scan.
  symbols.emplace_back();  // empty slot
  symbols.emplace_back("c", SymbolTypes::constant, 3);
  std::list<Block> blocks;
  makeBlockList(symbols, blocks);
  auto s = collect<Symbol>(blocks.front());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].name(), "c");
  EXPECT_EQ(s[1].SymbolValue, 3);

  std::list<LineInfo> lines;
  // Flags alone with all other fields zero count as empty; a FileNum of -1 with zeros elsewhere is
  // still read.
  lines.emplace_back(int8_t(0), uint8_t(0x7F), int16_t(0), int16_t(0));  // flags alone: not read back
  lines.emplace_back(int8_t(0), uint8_t(0), int16_t(0), int16_t(4));
  lines.emplace_back(int8_t(-1), uint8_t(0), int16_t(0), int16_t(0));
  makeBlockList(lines, blocks);
  auto l = collect<LineInfo>(blocks.front());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].CodeAddress, 4);
  EXPECT_EQ(l[1].FileNum, -1);

  // MemoryMap(0, 0) is skipped, while (0, 1) and (-2, 0) both come back.
  std::list<MemoryMap> maps = {MemoryMap(0, 0), MemoryMap(0, 1), MemoryMap(-2, 0)};
  makeBlockList(maps, blocks);
  auto m = collect<MemoryMap>(blocks.front());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].Start, -2);

  // A 62-character name is the longest SourceName accepts; the death test below shows 63 fails.
  std::list<SourceName> names = {SourceName("x"), SourceName(), SourceName(std::string(62, 'n'))};
  makeBlockList(names, blocks);
  auto n = collect<SourceName>(blocks.front());
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1].name(), std::string(62, 'n'));
}

TEST(CodMakers, LocalSymbolNamedLikeAHeaderStartsAGroup) {
  std::list<LocalGroup> groups(1);
  groups.front().Symbols.emplace_back("__LOCALX", SymbolTypes::local, 0);
  std::list<Block> blocks;
  Cod::makeLocalGroupBlockList(groups, blocks);
  // The maker reads the slot of a symbol named like the header as the start of a second group, so
  // one group comes back as two.
  EXPECT_EQ(collect<LocalGroup>(blocks.front()).size(), 2u);
}

TEST(CodMakers, VariableRecordsNeverReadPastTheBlock) {
  // Long symbols at 0 (3 chars, 10 bytes), 10, 137 and 264 (120 chars, 127 bytes each) and 391
  // (102 chars, 109 bytes) end at 500; the one at 500 would need 17 bytes, up to 517, and is not
  // read.
  Block b;
  // A long symbol at 500 claiming 10 characters would need 17 bytes.
  b.Bytes[0] = 3;
  for (size_t i = 1; i < 4; ++i) b.Bytes[i] = 'q';
  b.Bytes[10] = 120;  // next record: 127 bytes, fits
  b.Bytes[137] = 120;
  b.Bytes[264] = 120;
  b.Bytes[391] = 102;  // 109 bytes: ends at 500
  b.Bytes[500] = 10;   // would end at 517
  EXPECT_EQ(collect<LongSymbol>(b).size(), 5u);

  // Debug messages carry their length at offset 5; 127 characters make 133 bytes, so the records
  // start at 0, 133 and 266, and the one at 399 would end at 515.
  Block d;
  d.Bytes[5] = 127;   // 133 bytes
  d.Bytes[138] = 127;
  d.Bytes[271] = 127;
  d.Bytes[404] = 110;  // ends at 515: past the block
  EXPECT_EQ(collect<DebugMsg>(d).size(), 3u);

  Block full;
  // With every byte 0x7F, long symbols take 134 bytes and messages 133, so three of each fit; all
  // 32 symbol slots read as symbols.
  full.Bytes.fill(0x7F);
  EXPECT_EQ(collect<LongSymbol>(full).size(), 3u);  // 134 bytes each
  EXPECT_EQ(collect<DebugMsg>(full).size(), 3u);    // 133 bytes each
  EXPECT_EQ(collect<Symbol>(full).size(), 32u);
  EXPECT_EQ(collect<LocalGroup>(full).size(), 1u);
  // 0x80 is -128 as a signed length byte, and both scans stop before the first record.
  full.Bytes.fill(0x80);  // negative lengths end the scans at once
  EXPECT_EQ(collect<LongSymbol>(full).size(), 0u);
  EXPECT_EQ(collect<DebugMsg>(full).size(), 0u);
}

TEST(CodRecords, ConstructorsAndCopies) {
  Directory d;
  EXPECT_EQ(d.CodType, 1);
  EXPECT_EQ(d.NextDir, 0);
  tova::ByteWriter w;
  // A default directory writes one 512-byte block whose 16-bit field at 0x1C3, low byte first,
  // holds CodType 1.
  d.write(w);
  ASSERT_EQ(w.size(), 512u);
  EXPECT_EQ(le16(w.buffer(), 0x1C3), 1);

  // Twelve characters is the longest name a Symbol accepts; one more trips the assert below.
  Symbol s("twelve_chars", SymbolTypes::constant, -5);
  EXPECT_EQ(s.NameLen, 12);
  EXPECT_EQ(s.name(), "twelve_chars");
  Symbol t;
  t = s;
  EXPECT_EQ(t.name(), "twelve_chars");
  EXPECT_EQ(t.SymbolType, 47);
  EXPECT_EQ(t.SymbolValue, -5);
  Symbol &same = t;  // clang would warn of t = t, which is the point here
  t = same;
  EXPECT_EQ(t.name(), "twelve_chars");

  // Type names cover values 0 to 151, and 152 gives a null pointer.
  EXPECT_STREQ(symbolTypeName(0), "a_reg");
  EXPECT_STREQ(symbolTypeName(46), "address");
  EXPECT_STREQ(symbolTypeName(47), "constant");
  EXPECT_STREQ(symbolTypeName(151), "bit_7");
  EXPECT_EQ(symbolTypeName(152), nullptr);
  EXPECT_EQ(static_cast<int>(SymbolTypes::bit_7), 151);
  EXPECT_EQ(static_cast<int>(SymbolTypes::Bankaddr), 143);
}

// The asserts fire on a 13-character Symbol name and a 63-character SourceName, so the limits are
// 12 and 62 characters.
TEST(CodRecordsDeathTest, OverlongNamesAreInvariantFailures) {
  EXPECT_DEATH(Symbol("thirteen_char", SymbolTypes::address, 0), "len <= MAX_LENGTH");
  EXPECT_DEATH(SourceName(std::string(63, 'x')), "len < MAX_LENGTH");
}

}  // namespace
