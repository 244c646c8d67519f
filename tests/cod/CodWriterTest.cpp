/*
 * Checks how Cod lays a COD image out in 512-byte blocks and writes it. Each test fills a Cod's
 * public tables and then calls preWrite, which numbers the blocks, fills each directory's table
 * pointers and stamps the first directory with a date and time. It then calls write and compares
 * the directory fields, the block count or the file bytes with values worked out by hand. Other
 * tests force failures (a missing folder, a file-size limit, too many blocks) and check the single
 * printed message and which files are left behind.
 */
#include <gtest/gtest.h>

#include "CodTestSupport.h"
#include "Process.h"
#include "cod/Cod.h"
#include "common/Debug.h"
#include "common/Version.h"

using namespace codtest;

namespace {

// Names stay at four or five characters, inside the 12 that a short symbol record holds after its
// length byte, so the byte check can compare them whole.
std::string symbolName(int i) {
  std::string name = "sym" + std::to_string(i);
  return name;
}

// The image of the worked example: two pages, code in slices 0 and 1 of page 0 and
// slice 3 of page 1, 40 short symbols, 3 source names, 100 line records on page 0,
// memory maps of 2 and 1 ranges, 5 long symbols of 10 characters.
Cod workedExample(const std::string &path) {
  Cod cod;
  cod.cDirectory.resize(2);
  Directory &d0 = cod.cDirectory[0];
  Directory::putText(path, d0.SourceLen, d0.Source);
  Directory::putText(Version::coff2cod_short(), d0.VersionLen, d0.Version);
  Directory::putText(Version::notice(), d0.NoticeLen, d0.Notice);
  Directory::putText("wren12", d0.ProcessorLen, d0.Processor);
  // Directory 1 stands for the second page; its HighAddr of 1 is expected as the word 1 at offset
  // 0x1B7 of block 1.
  cod.cDirectory[1].HighAddr = 1;

  cod.cRawDataMap.resize(2);
  for (int k : {0, 1}) {
    Block b;
    // Slice k of page 0 holds i + k cut to a byte, so block 3 (slice 1) differs from block 2
    // (slice 0) in every byte and a swap of the two would show.
    for (size_t i = 0; i < b.Bytes.size(); ++i) b.Bytes[i] = static_cast<uint8_t>(i + k);
    cod.cRawDataMap[0][k] = b;
  }
  Block b3;
  b3.Bytes[0] = 0xAB;
  b3.Bytes[511] = 0xCD;
  // Only the first and last bytes of slice 3 are set, so a block written short or shifted by one
  // byte fails the check.
  cod.cRawDataMap[1][3] = b3;

  for (int i = 0; i < 40; ++i)
    cod.cSymbol.emplace_back(symbolName(i), i % 2 ? SymbolTypes::address : SymbolTypes::constant,
                             static_cast<int16_t>(0x100 + i));
  // The escaped backslash is one character, so "inc\defs.inc" has the length byte 12.
  for (const char *n : {"main.asm", "inc\\defs.inc", "lib.asm"}) cod.cSourceName.emplace_back(n);

  cod.cLineInfoTable.resize(2);
  for (int i = 0; i < 100; ++i)
    cod.cLineInfoTable[0].emplace_back(static_cast<int8_t>(i % 3), uint8_t{0}, static_cast<int16_t>(i + 1),
                                       static_cast<int16_t>(2 * i));
  cod.cMemoryMapList.resize(2);
  cod.cMemoryMapList[0].emplace_back(0x0000, 0x01FF);
  cod.cMemoryMapList[0].emplace_back(0x0200, 0x03FF);
  cod.cMemoryMapList[1].emplace_back(0x0600, 0x07FF);

  // Each name "longname_0" to "longname_4" is ten characters, and values from 0x12345 need more
  // than the 16 bits of a short symbol's value.
  for (int i = 0; i < 5; ++i) {
    LongSymbol s;
    s.Name = "longname_" + std::to_string(i);
    s.NameLen = static_cast<uint8_t>(s.Name.size());
    s.Type = 46;
    s.Value = 0x12345 + i;
    cod.cLongSymbol.push_back(s);
  }
  return cod;
}

class CodWriter : public ::testing::Test {
protected:
  // Local time is fixed as UTC so that preWrite's stamp follows from utcTime alone.
  void SetUp() override { useUtc(); }
  testsupport::TempDir dir;
};

TEST_F(CodWriter, WorkedExampleByteForByte) {
  std::string path = dir.file("prog.cod");
  Cod cod = workedExample(path);
  // preWrite must run before write: it assigns the block numbers and stamps 9:05 on 5 March 2003
  // into directory 0 as the text 05Mar03 and the number 905.
  cod.preWrite(utcTime(2003, 3, 5, 9, 5));
  ASSERT_TRUE(cod.write(path));
  // 2 directory blocks + 3 code blocks + 2 short symbol blocks (40 records of 16 bytes, 32 per
  // block) + 1 source name block + 2 line info blocks + 2 memory map blocks (one per page) + 1
  // long symbol block = 13.
  EXPECT_EQ(cod.blockCount(), 13);

  std::vector<uint8_t> want(13 * 512, 0);
  auto block = [](int n) { return static_cast<size_t>(n) * 512; };
  // Directory 0.
  putLe16(want, 0x000, 2);
  // Index words map slice k to its block at offset 2k: slice 0 to block 2 and slice 1 to block 3
  // here; directory 1 maps slice 3, at offset 6, to block 4.
  putLe16(want, 0x002, 3);
  want[0x100] = static_cast<uint8_t>(path.size());
  putText(want, 0x101, path);
  want[0x140] = 7;
  putText(want, 0x141, "05Mar03");
  putLe16(want, 0x148, 905);
  want[0x14A] = 15;
  putText(want, 0x14B, "SANDRIL 3.10.03");
  std::string notice = Version::notice();
  want[0x16A] = static_cast<uint8_t>(notice.size());
  putText(want, 0x16B, notice);
  // Table start and end pointers, as block numbers: short symbols in 5 to 6, source names in 7 to
  // 7, line info in 8 to 9.
  putLe16(want, 0x1AA, 5);
  putLe16(want, 0x1AC, 6);
  putLe16(want, 0x1AE, 7);
  putLe16(want, 0x1B0, 7);
  putLe16(want, 0x1B2, 8);
  putLe16(want, 0x1B4, 9);
  // The 1 at 0x1B9 links directory 0 to the next directory, in block 1; page 0's memory map is
  // block 10 and page 1's is block 11.
  putLe16(want, 0x1B9, 1);
  putLe16(want, 0x1BB, 10);
  putLe16(want, 0x1BD, 10);
  putLe16(want, 0x1C3, 1);
  want[0x1C5] = 6;
  putText(want, 0x1C6, "wren12");
  // Long symbols start and end in block 12, since 5 records of 17 bytes take only 85 bytes.
  putLe16(want, 0x1CE, 12);
  putLe16(want, 0x1D0, 12);
  // Directory 1.
  putLe16(want, block(1) + 0x006, 4);
  putLe16(want, block(1) + 0x1B7, 1);
  putLe16(want, block(1) + 0x1BB, 11);
  putLe16(want, block(1) + 0x1BD, 11);
  putLe16(want, block(1) + 0x1C3, 1);
  // Code blocks.
  for (int k : {0, 1})
    for (size_t i = 0; i < 512; ++i) want[block(2 + k) + i] = static_cast<uint8_t>(i + k);
  want[block(4)] = 0xAB;
  want[block(4) + 511] = 0xCD;
  // Short symbols: 32 in block 5, 8 in block 6.
  for (int i = 0; i < 40; ++i) {
    size_t at = block(5) + static_cast<size_t>(i) * 16;
    std::string name = symbolName(i);
    want[at] = static_cast<uint8_t>(name.size());
    putText(want, at + 1, name);
    // Odd i were added as address symbols and are expected as type 46, even i as constants with
    // type 47.
    want[at + 13] = i % 2 ? 46 : 47;
    putLe16(want, at + 14, static_cast<uint16_t>(0x100 + i));
  }
  // Source names.
  const char *names[] = {"main.asm", "inc\\defs.inc", "lib.asm"};
  for (int i = 0; i < 3; ++i) {
    // Source name records are 64 bytes each, with a length byte first.
    size_t at = block(7) + static_cast<size_t>(i) * 64;
    want[at] = static_cast<uint8_t>(std::string(names[i]).size());
    putText(want, at + 1, names[i]);
  }
  // Line info: 85 in block 8, 15 in block 9.
  for (int i = 0; i < 100; ++i) {
    size_t at = i < 85 ? block(8) + static_cast<size_t>(i) * 6 : block(9) + static_cast<size_t>(i - 85) * 6;
    want[at] = static_cast<uint8_t>(i % 3);
    putLe16(want, at + 2, static_cast<uint16_t>(i + 1));
    putLe16(want, at + 4, static_cast<uint16_t>(2 * i));
  }
  // Memory maps.
  putLe16(want, block(10) + 0, 0x0000);
  putLe16(want, block(10) + 2, 0x01FF);
  putLe16(want, block(10) + 4, 0x0200);
  putLe16(want, block(10) + 6, 0x03FF);
  putLe16(want, block(11) + 0, 0x0600);
  putLe16(want, block(11) + 2, 0x07FF);
  // Long symbols: 17 bytes each, value most significant byte first.
  for (int i = 0; i < 5; ++i) {
    size_t at = block(12) + static_cast<size_t>(i) * 17;
    want[at] = 10;
    putText(want, at + 1, "longname_" + std::to_string(i));
    putLe16(want, at + 11, 46);
    uint32_t v = 0x12345u + static_cast<uint32_t>(i);
    want[at + 13] = static_cast<uint8_t>(v >> 24);
    want[at + 14] = static_cast<uint8_t>(v >> 16);
    want[at + 15] = static_cast<uint8_t>(v >> 8);
    want[at + 16] = static_cast<uint8_t>(v);
  }

  std::vector<uint8_t> got = testsupport::readBytes(path);
  // 13 blocks of 512 bytes give 6656.
  ASSERT_EQ(got.size(), 6656u);
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "block " << i / 512 << " offset 0x" << std::hex << i % 512;
}

TEST_F(CodWriter, OneDirectoryAndOneCodeBlock) {
  Cod cod;
  cod.cDirectory.resize(1);
  cod.cRawDataMap.resize(1);
  cod.cRawDataMap[0][5].Bytes[0] = 1;
  cod.cLineInfoTable.resize(1);
  cod.cMemoryMapList.resize(1);
  cod.preWrite();
  std::string path = dir.file("one.cod");
  ASSERT_TRUE(cod.write(path));
  const Directory &d = cod.cDirectory[0];
  // With no other tables, the only block after directory 0 is slice 5's code block, numbered 1,
  // and every table pointer and NextDir stays 0.
  EXPECT_EQ(d.Index[5], 1);
  for (int16_t v : {d.SymTab, d.SymEnd, d.NamTab, d.NamEnd, d.LineTab, d.LineEnd, d.MemMapOfs, d.MemMapEnd,
                    d.LocalVars, d.LocalEnd, d.LSymTab, d.LSymEnd, d.MessTab, d.MessEnd, d.NextDir})
    EXPECT_EQ(v, 0);
  std::vector<uint8_t> got = testsupport::readBytes(path);
  ASSERT_EQ(got.size(), 1024u);
  // Slice 5's Index entry is the word at offset 5 * 2 of block 0.
  EXPECT_EQ(le16(got, 5 * 2), 1);
  EXPECT_EQ(got[512], 1);
}

TEST_F(CodWriter, EmptyLineTableKeepsNumberingWithoutGap) {
  Cod cod;
  cod.cDirectory.resize(3);
  cod.cLineInfoTable.resize(3);
  cod.cLineInfoTable[0].resize(86);  // two blocks
  cod.cLineInfoTable[2].resize(1);
  cod.cMemoryMapList.resize(3);
  cod.cMemoryMapList[1].resize(129);  // two blocks
  cod.preWrite();
  // Blocks 0 to 2 are the directories; page 0's 86 records need blocks 3 and 4, page 1 has none
  // and keeps 0 and 0 without taking a number, so page 2's single record lands in block 5.
  EXPECT_EQ(cod.cDirectory[0].LineTab, 3);
  EXPECT_EQ(cod.cDirectory[0].LineEnd, 4);
  EXPECT_EQ(cod.cDirectory[1].LineTab, 0);
  EXPECT_EQ(cod.cDirectory[1].LineEnd, 0);
  EXPECT_EQ(cod.cDirectory[2].LineTab, 5);
  EXPECT_EQ(cod.cDirectory[2].LineEnd, 5);
  EXPECT_EQ(cod.cDirectory[0].MemMapOfs, 0);
  // A block holds 128 ranges of 4 bytes, so page 1's 129 ranges take blocks 6 and 7, while pages
  // without ranges keep 0.
  EXPECT_EQ(cod.cDirectory[1].MemMapOfs, 6);
  EXPECT_EQ(cod.cDirectory[1].MemMapEnd, 7);
  EXPECT_EQ(cod.cDirectory[2].MemMapOfs, 0);
  EXPECT_EQ(cod.cDirectory[0].NextDir, 1);
  EXPECT_EQ(cod.cDirectory[1].NextDir, 2);
  EXPECT_EQ(cod.cDirectory[2].NextDir, 0);
  // 3 directories + 3 line info blocks + 2 memory map blocks = 8.
  EXPECT_EQ(cod.blockCount(), 8);
}

TEST_F(CodWriter, DateAndTimeStamp) {
  struct Case {
    int y, mo, d, h, mi;
    const char *date;
    int time;
  } cases[] = {{2003, 3, 5, 9, 5, "05Mar03", 905}, {2026, 12, 31, 23, 59, "31Dec26", 2359},
               {2000, 1, 1, 0, 0, "01Jan00", 0}};
  // The time is stored as hour * 100 + minute (23:59 gives 2359), and the date as day, month
  // abbreviation and two-digit year; only directory 0 is stamped.
  for (const Case &c : cases) {
    Cod cod;
    cod.cDirectory.resize(2);
    cod.preWrite(utcTime(c.y, c.mo, c.d, c.h, c.mi));
    const Directory &d = cod.cDirectory[0];
    EXPECT_EQ(d.DateLen, 7);
    EXPECT_EQ(Directory::getText(d.DateLen, d.Date), c.date);
    EXPECT_EQ(d.Time, c.time);
    EXPECT_EQ(cod.cDirectory[1].DateLen, 0);
    EXPECT_EQ(cod.cDirectory[1].Time, 0);
  }
}

TEST_F(CodWriter, WritesUnderTheCallersNameNotTheDirectoryText) {
  // A path longer than the 63 characters that Source can hold.
  std::string path = dir.file(std::string(80, 'p') + ".cod");
  Cod cod;
  cod.cDirectory.resize(1);
  // putText keeps the first 63 characters and returns how many it kept.
  EXPECT_EQ(Directory::putText(path, cod.cDirectory[0].SourceLen, cod.cDirectory[0].Source), 63u);
  EXPECT_EQ(cod.cDirectory[0].SourceLen, 63);
  cod.preWrite();
  // write opens the full path it is given, not the shortened Source text, so the file is found
  // under the long name.
  ASSERT_TRUE(cod.write(path));
  std::vector<uint8_t> got = testsupport::readBytes(path);
  ASSERT_EQ(got.size(), 512u);
  EXPECT_EQ(got[0x100], 63);
  EXPECT_EQ(std::string(got.begin() + 0x101, got.begin() + 0x101 + 63), path.substr(0, 63));
  // 0x101 + 63 = 0x140, the Date length byte right after the Source field.
  EXPECT_EQ(got[0x140], 7);  // the date that follows is intact
}

TEST_F(CodWriter, WriteWithoutNameUsesSource) {
  std::string path = dir.file("bySource.cod");
  Cod cod;
  cod.cDirectory.resize(1);
  Directory::putText(path, cod.cDirectory[0].SourceLen, cod.cDirectory[0].Source);
  cod.preWrite();
  // Without a name, write takes the file name from directory 0's Source.
  ASSERT_TRUE(cod.write());
  EXPECT_EQ(testsupport::readBytes(path).size(), 512u);
}

// Runs body with stdout captured, hands its result back through result and returns the printed
// text, since write reports its errors on stdout.
std::string capture(const std::function<bool()> &body, bool &result) {
  testing::internal::CaptureStdout();
  result = body();
  return testing::internal::GetCapturedStdout();
}

TEST_F(CodWriter, OpenFailureCreatesNothing) {
  // The folder "missing" is never made, so opening the file fails.
  std::string path = dir.file("missing/x.cod");
  Cod cod;
  cod.cDirectory.resize(1);
  cod.preWrite();
  bool ok = true;
  std::string out = capture([&] { return cod.write(path); }, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Error - Could not open Cod file '" + path + "' for writing.\n");
  EXPECT_FALSE(testsupport::exists(path));
}

// A file-size limit stands for a full disk. The old file stays whole, and no
// temporary file is left.
TEST_F(CodWriter, FullDiskIsAFailure) {
  const std::string path = dir.file("x.cod");
  testsupport::writeText(path, "old\n");
  Cod cod;
  cod.cDirectory.resize(1);
  cod.cSymbol.emplace_back("a", SymbolTypes::address, 1);
  cod.preWrite();
  bool ok = true;
  // One directory block plus one short symbol block need 1024 bytes, above the 512-byte limit.
  testsupport::FileSizeLimit limit(512);
  std::string out = capture([&] { return cod.write(path); }, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Error - Could not write Cod file '" + path + "'.\n");
  EXPECT_EQ(testsupport::readText(path), "old\n");
  // No entry whose name starts with ".sandril-" may remain in the folder after the failed write.
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

TEST_F(CodWriter, FullDiskNamesThePartThatFailed) {
  // More than any stream buffer holds, so the failure shows in the writes
  // themselves and not only at the close.
  const std::string path = dir.file("x.cod");
  struct Case {
    size_t directories, codeBlocks;
    std::string message;
  } cases[] = {
      {64, 0, "Error - Could not write directory in Cod file '" + path + "'.\n"},
      {1, 64, "Error - Could not write code block in Cod file '" + path + "'.\n"},
  };
  // 64 directory blocks need 32768 bytes, and 1 directory plus 64 code blocks need 33280, both far
  // past 1024; each case must yield one error naming the part that failed, and no file.
  testsupport::FileSizeLimit limit(1024);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Cod cod;
    cod.cDirectory.resize(c.directories);
    cod.cRawDataMap.resize(1);
    // operator[] alone creates an empty block for slice k.
    for (size_t k = 0; k < c.codeBlocks; ++k) cod.cRawDataMap[0][static_cast<int>(k)];
    cod.preWrite();
    bool ok = true;
    int before = Error::errors();
    std::string out = capture([&] { return cod.write(path); }, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(Error::errors() - before, 1);
    EXPECT_FALSE(testsupport::exists(path));
  }
}

TEST_F(CodWriter, BlockNumbersBeyondTheSignedFieldAreRefused) {
  Cod cod;
  // 256 directories with 127 code blocks each: the highest block number is 32767.
  cod.cDirectory.resize(256);
  cod.cRawDataMap.resize(256);
  for (auto &raw : cod.cRawDataMap)
    for (int k = 0; k < 127; ++k) raw[k];
  cod.preWrite();
  // 256 directories + 256 * 127 = 32512 code blocks give 32768 blocks, numbered 0 to 32767, the
  // highest value a signed 16-bit Index entry holds.
  EXPECT_EQ(cod.blockCount(), 32768);
  EXPECT_EQ(cod.cDirectory[255].Index[126], 32767);

  cod.cRawDataMap[255][127];  // one block more
  // preWrite still numbers all 32769 blocks; only write refuses, printing the count and creating
  // no file.
  cod.preWrite();
  EXPECT_EQ(cod.blockCount(), 32769);
  std::string path = dir.file("huge.cod");
  bool ok = true;
  std::string out = capture([&] { return cod.write(path); }, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Error - Cod file '" + path + "' would need 32769 blocks; at most 32768 can be addressed.\n");
  EXPECT_FALSE(testsupport::exists(path));
}

}  // namespace

namespace {

TEST(CodWriterTrace, BlockCountsUnderTheTraceSwitch) {
  Cod cod;
  cod.cDirectory.resize(2);
  cod.cRawDataMap.resize(2);
  cod.cRawDataMap[1][0];
  cod.cSymbol.resize(33);
  cod.cLineInfoTable.resize(2);
  cod.cLineInfoTable[0].resize(1);
  cod.cLineInfoTable[1].resize(86);
  cod.cLongSymbol.resize(1);
  cod.cLongSymbol.front().Name = "x";
  // With the "Cod::preWrite" trace switch on, preWrite prints its block counts; the switch is off
  // again before the second call, which must print nothing.
  Debug("Cod::preWrite", 1);
  testing::internal::CaptureStdout();
  cod.preWrite();
  std::string out = testing::internal::GetCapturedStdout();
  Debug("Cod::preWrite", 0);
  // Code is slice 0 of page 1 only; 33 short symbols need 2 blocks at 32 per block; line info is 1
  // block for page 0's record and 2 for page 1's 86; the single long symbol takes 1.
  EXPECT_EQ(out,
            "Cod::preWrite()- dump of block mappings:\n"
            "  numDirectoryBlock=2\n"
            "  numRawDataBlock=1\n"
            "  numSymbolBlock=2\n"
            "  numSourceNameBlock=0\n"
            "  numLineInfoBlock=3\n"
            "  numLocalGroupBlock=0\n"
            "  numMemMapBlock=0\n"
            "  numLongBlock=1\n"
            "  numDebugBlock=0\n"
            "\n");
  testing::internal::CaptureStdout();
  cod.preWrite();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
