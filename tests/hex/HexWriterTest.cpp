// The Intel HEX writer on ranges built in memory: exact file text of every format,
// the format limits and the failures of the output files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "Ending.h"
#include "HexText.h"
#include "Process.h"
#include "common/Error.h"
#include "hex/Hexfile.h"

using hextest::crlf;
using hextest::dataRecord;
using testsupport::readText;

namespace {

Data bytesOf(const std::vector<uint8_t> &bytes) { return Data(static_cast<uint32_t>(bytes.size()), bytes.data()); }

class HexWriter : public ::testing::Test {
protected:
  Hex makeHex(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &ranges) {
    Hex hex;
    hex.cFileBaseName = dir.file("out");
    for (auto &[start, bytes] : ranges) hex.cRanges.emplace_back(start, bytesOf(bytes));
    return hex;
  }
  // Writes and returns what was printed; the result goes to ok.
  std::string write(Hex &hex, Hex::HexFormat format, bool &ok) {
    ::testing::internal::CaptureStdout();
    ok = hex.write(format);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string writeOk(Hex &hex, Hex::HexFormat format) {
    bool ok = false;
    std::string out = write(hex, format, ok);
    EXPECT_TRUE(ok) << out;
    // srecord refuses a file without data records (one of an INHX8S pair may have none);
    // those are compared exactly instead.
    for (const std::string &name : hex.fileNames(format))
      if (readText(name) != crlf({":00000001FF"})) hextest::expectSrecordAccepts(name);
    return out;
  }
  // Writes a Hex the writer must refuse with one counted error; returns what was printed.
  std::string writeRefused(Hex &hex, Hex::HexFormat format) {
    int errors = Error::errors();
    bool ok = true;
    std::string out = write(hex, format, ok);
    EXPECT_FALSE(ok) << out;
    EXPECT_EQ(Error::errors(), errors + 1) << out;
    return out;
  }
  std::string hexFile() const { return readText(dir.file("out.hex")); }

  testsupport::TempDir dir;
};

TEST_F(HexWriter, TwoBytesAtZeroInEachFormat) {
  Hex hex = makeHex({{0, {0x01, 0x02}}});
  writeOk(hex, Hex::INHX8M);
  EXPECT_EQ(hexFile(), crlf({":020000000102FB", ":00000001FF"}));
  writeOk(hex, Hex::INHX32);
  EXPECT_EQ(hexFile(), crlf({":020000040000FA", ":020000000102FB", ":00000001FF"}));
}

TEST_F(HexWriter, RecordsNeverCrossSixteenByteBoundaries) {
  struct Case {
    uint32_t start;
    size_t size;
    std::vector<std::pair<uint32_t, size_t>> records;  // address and length
  } cases[] = {
      {0x0FFA, 20, {{0x0FFA, 6}, {0x1000, 14}}},
      {0x0000, 40, {{0x0000, 16}, {0x0010, 16}, {0x0020, 8}}},
      {0x0001, 15, {{0x0001, 15}}},
      {0x0010, 16, {{0x0010, 16}}},
      {0xFFF8, 8, {{0xFFF8, 8}}},  // the last byte INHX8M can hold
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = hextest::countingBytes(c.size, 0xA0);
    Hex hex = makeHex({{c.start, bytes}});
    writeOk(hex, Hex::INHX8M);
    std::string expected;
    size_t offset = 0;
    for (auto [address, length] : c.records) {
      expected += dataRecord(address, {bytes.begin() + offset, bytes.begin() + offset + length}) + "\r\n";
      offset += length;
    }
    EXPECT_EQ(hexFile(), expected + ":00000001FF\r\n") << "range at " << c.start;
  }
}

TEST_F(HexWriter, Inhx32WritesAnExtendedAddressWhereTheUpperHalfChanges) {
  std::vector<uint8_t> bytes = hextest::countingBytes(32);
  Hex hex = makeHex({{0x1FFF0, bytes}});
  writeOk(hex, Hex::INHX32);
  EXPECT_EQ(hexFile(), crlf({":020000040001F9", dataRecord(0xFFF0, {bytes.begin(), bytes.begin() + 16}),
                             ":020000040002F8", dataRecord(0x0000, {bytes.begin() + 16, bytes.end()}),
                             ":00000001FF"}));
  EXPECT_EQ(dataRecord(0xFFF0, {bytes.begin(), bytes.begin() + 16}).substr(0, 9), ":10FFF000");

  // A second range in the same 64K needs no new record; one above it does.
  Hex two = makeHex({{0x20010, {0x55}}, {0x20000, {0x44}}, {0x7FFFFFF0, {0x66}}});
  writeOk(two, Hex::INHX32);
  EXPECT_EQ(hexFile(), crlf({":020000040002F8", dataRecord(0x0000, {0x44}), dataRecord(0x0010, {0x55}),
                             ":020000047FFF7C", dataRecord(0xFFF0, {0x66}), ":00000001FF"}));
}

TEST_F(HexWriter, RangesAreWrittenInAscendingStartOrder) {
  Hex hex = makeHex({{0x40, {0x03}}, {0x00, {0x01}}, {0x20, {0x02}}, {0x30, {}}});
  writeOk(hex, Hex::INHX8M);
  EXPECT_EQ(hexFile(), crlf({dataRecord(0x00, {0x01}), dataRecord(0x20, {0x02}), dataRecord(0x40, {0x03}),
                             ":00000001FF"}));
  EXPECT_EQ(hex.cRanges.front().cStart, 0u);
  EXPECT_EQ(hex.cRanges.back().cStart, 0x40u);
}

TEST_F(HexWriter, NoRangesGiveOnlyTheEndRecord) {
  Hex hex = makeHex({});
  writeOk(hex, Hex::INHX8M);
  EXPECT_EQ(hexFile(), crlf({":00000001FF"}));
  writeOk(hex, Hex::INHX32);
  EXPECT_EQ(hexFile(), crlf({":00000001FF"}));
  writeOk(hex, Hex::INHX8S);
  EXPECT_EQ(readText(dir.file("out.hxl")), crlf({":00000001FF"}));
  EXPECT_EQ(readText(dir.file("out.hxh")), crlf({":00000001FF"}));
}

TEST_F(HexWriter, Inhx8sSplitsWordsIntoLowAndHighFiles) {
  Hex hex = makeHex({{0x10, {0xAA, 0xBB, 0xCC, 0xDD}}});
  writeOk(hex, Hex::INHX8S);
  EXPECT_FALSE(testsupport::exists(dir.file("out.hex")));
  EXPECT_EQ(readText(dir.file("out.hxl")), crlf({":02000800AACC80", ":00000001FF"}));
  EXPECT_EQ(readText(dir.file("out.hxh")), crlf({":02000800BBDD5E", ":00000001FF"}));

  // Records split at multiples of 16 words, the same in both files.
  std::vector<uint8_t> bytes = hextest::countingBytes(40);
  Hex wide = makeHex({{0x1C, bytes}});
  writeOk(wide, Hex::INHX8S);
  std::vector<uint8_t> low, high;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    low.push_back(bytes[i]);
    high.push_back(bytes[i + 1]);
  }
  EXPECT_EQ(readText(dir.file("out.hxl")),
            crlf({dataRecord(0x0E, {low.begin(), low.begin() + 2}),
                  dataRecord(0x10, {low.begin() + 2, low.begin() + 18}), dataRecord(0x20, {low.begin() + 18, low.end()}),
                  ":00000001FF"}));
  EXPECT_EQ(readText(dir.file("out.hxh")),
            crlf({dataRecord(0x0E, {high.begin(), high.begin() + 2}),
                  dataRecord(0x10, {high.begin() + 2, high.begin() + 18}),
                  dataRecord(0x20, {high.begin() + 18, high.end()}), ":00000001FF"}));
}

// Each byte goes to the file of its address's parity, at the word it belongs to. The
// other byte of a word at either end of a stretch lies outside it: no file may give
// that byte a value, so the word is in one file only.
TEST_F(HexWriter, Inhx8sWritesEveryByteToTheFileOfItsAddress) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ranges;
    std::string low, high;
  } cases[] = {
      {"odd end", {{0x0, {0x11, 0x22, 0x33}}, {0x40, {0x44}}},
       crlf({":020000001133BA", ":01002000449B", ":00000001FF"}),
       crlf({":0100000022DD", ":00000001FF"})},
      {"odd start", {{0x5, {0x11, 0x22, 0x33}}},
       crlf({":0100030022DA", ":00000001FF"}),
       crlf({":020002001133B8", ":00000001FF"})},
      {"odd start and odd end", {{0x7, {0xA1, 0xA2, 0xA3, 0xA4}}},
       crlf({":02000400A2A4B4", ":00000001FF"}),
       crlf({":02000300A1A3B7", ":00000001FF"})},
      // Bytes 0x1B to 0x22: words 0x0D to 0x11, split at word 0x10 in both files.
      {"odd start across 16 words", {{0x1B, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}}},
       crlf({":02000E00C1C36C", ":02001000C5C762", ":00000001FF"}),
       crlf({":03000D00C0C2C4AA", ":01001000C629", ":00000001FF"})},
      {"one byte at odd address", {{0x9, {0x5A}}},
       crlf({":00000001FF"}),
       crlf({":010004005AA1", ":00000001FF"})},
      // Two stretches that meet inside word 1: its low byte from the first, its high
      // byte from the second.
      {"stretches meeting inside a word", {{0x3, {0x44}}, {0x0, {0x11, 0x22, 0x33}}},
       crlf({":020000001133BA", ":00000001FF"}),
       crlf({":0100000022DD", ":0100010044BA", ":00000001FF"})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Hex hex = makeHex(c.ranges);
    writeOk(hex, Hex::INHX8S);
    EXPECT_EQ(readText(dir.file("out.hxl")), c.low);
    EXPECT_EQ(readText(dir.file("out.hxh")), c.high);
  }
}

TEST_F(HexWriter, SixtyFourKLimitIsFatalBeforeAnyFileIsOpened) {
  struct Case {
    Hex::HexFormat format;
    uint32_t start;
    size_t size;
    bool fits;
  } cases[] = {
      {Hex::INHX8M, 0xFFF0, 16, true},     {Hex::INHX8M, 0xFFF0, 17, false},
      {Hex::INHX8M, 0x10000, 1, false},    {Hex::INHX8S, 0x1FFFE, 2, true},
      {Hex::INHX8S, 0x1FFFE, 3, false},    {Hex::INHX8S, 0x20000, 2, false},
      {Hex::INHX8S, 0x1FFFF, 1, true},     {Hex::INHX8S, 0x1FFFF, 2, false},
      {Hex::INHX32, 0xFFFFFFF0, 16, true},
  };
  for (const Case &c : cases) {
    Hex hex = makeHex({{0, {0x01}}, {c.start, hextest::countingBytes(c.size)}});
    for (const std::string &name : hex.fileNames(c.format)) std::remove(name.c_str());
    if (c.fits) {
      writeOk(hex, c.format);
      continue;
    }
    // The fatal error unwinds to the caller with status -1 after its message.
    auto e = testsupport::endingOf([&] { hex.write(c.format); });
    EXPECT_EQ(e.status, -1) << "range at " << c.start;
    EXPECT_EQ(e.out, "Error - Selected hex format does not support byte addresses above 64kb; use INHX32 format!\n"
                       "Errors    : " + std::to_string(Error::errors()) + "\n\n")
        << "range at " << c.start;
    for (const std::string &name : hex.fileNames(c.format))
      EXPECT_FALSE(testsupport::exists(name)) << name << " left behind for range at " << c.start;
  }
}

TEST_F(HexWriter, RangePastThirtyTwoBitsIsRefused) {
  Hex hex = makeHex({{0xFFFFFFFF, {0x01, 0x02}}});
  EXPECT_EQ(writeRefused(hex, Hex::INHX32), "Error - Hex range at 0xffffffff runs past the 32-bit address space.\n");
  EXPECT_FALSE(testsupport::exists(dir.file("out.hex")));
}

TEST_F(HexWriter, UnknownFormatWritesNothingAndSaysNothing) {
  Hex hex = makeHex({{0, {0x01}}});
  int errors = Error::errors();
  bool ok = true;
  EXPECT_EQ(write(hex, static_cast<Hex::HexFormat>(3), ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(Error::errors(), errors);
  EXPECT_TRUE(hex.fileNames(static_cast<Hex::HexFormat>(3)).empty());
}

TEST_F(HexWriter, FileThatCannotBeOpenedIsReported) {
  Hex hex = makeHex({{0, {0x01}}});
  hex.cFileBaseName = dir.file("missing/out");
  EXPECT_EQ(writeRefused(hex, Hex::INHX32),
            "Error - Could not open hex file '" + dir.file("missing/out.hex") + "' for writing.\n");
  EXPECT_EQ(writeRefused(hex, Hex::INHX8S),
            "Error - Could not open hex file '" + dir.file("missing/out.hxl") + "' for writing.\n");
}

TEST_F(HexWriter, FailedHighFileOpenLeavesNoLowFile) {
  ASSERT_EQ(::mkdir(dir.file("out.hxh").c_str(), 0755), 0);
  Hex hex = makeHex({{0, {0x01, 0x02}}});
  EXPECT_EQ(writeRefused(hex, Hex::INHX8S),
            "Error - Could not open hex file '" + dir.file("out.hxh") + "' for writing.\n");
  EXPECT_FALSE(testsupport::exists(dir.file("out.hxl")));
}

// A file that cannot be written whole never takes its name: the old files stay, the
// INHX8S pair both, and no temporary file is left.
TEST_F(HexWriter, FullDiskIsAnErrorAndLeavesTheOldFiles) {
  for (const char *name : {"out.hex", "out.hxl", "out.hxh"}) testsupport::writeText(dir.file(name), "old\n");
  Hex hex = makeHex({{0, hextest::countingBytes(1024)}});
  testsupport::FileSizeLimit limit(512);
  EXPECT_EQ(writeRefused(hex, Hex::INHX8M), "Error - Could not write hex file '" + dir.file("out.hex") + "'.\n");
  EXPECT_EQ(writeRefused(hex, Hex::INHX8S), "Error - Could not write hex file '" + dir.file("out.hxl") + "'.\n");
  for (const char *name : {"out.hex", "out.hxl", "out.hxh"}) EXPECT_EQ(readText(dir.file(name)), "old\n") << name;
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// Neither file of the pair is replaced before both are written.
TEST_F(HexWriter, APairWhoseHighFileCannotBeOpenedLeavesTheLowOne) {
  testsupport::writeText(dir.file("out.hxl"), "old\n");
  ASSERT_EQ(::mkfifo(dir.file("out.hxh").c_str(), 0600), 0);
  Hex hex = makeHex({{0, {0x01, 0x02}}});
  EXPECT_EQ(writeRefused(hex, Hex::INHX8S),
            "Error - Could not open hex file '" + dir.file("out.hxh") + "' for writing.\n");
  EXPECT_EQ(readText(dir.file("out.hxl")), "old\n");
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

TEST_F(HexWriter, OverlappingRangesBothProduceRecords) {
  Hex hex = makeHex({{0x0, {0x01, 0x02}}, {0x0, {0x03, 0x04}}});
  bool ok = false;
  write(hex, Hex::INHX8M, ok);  // srecord would rightly refuse the doubled address
  EXPECT_TRUE(ok);
  std::string text = hexFile();
  EXPECT_NE(text.find(dataRecord(0, {0x01, 0x02})), std::string::npos);
  EXPECT_NE(text.find(dataRecord(0, {0x03, 0x04})), std::string::npos);
}

TEST(HexPrint, DumpsNameAndRanges) {
  Hex hex;
  hex.cFileBaseName = "app";
  hex.cRanges.emplace_back(0x12345, bytesOf({0xAB, 0xCD}));
  std::ostringstream out;
  hex.print(out);
  EXPECT_EQ(out.str(), "Hex: cFileBaseName=app, cRanges:\nHexRange: cStart=0x2345, cData=\nabcd\n\n");
}

}  // namespace
