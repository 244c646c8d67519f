#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

#include "CodTestSupport.h"
#include "Process.h"
#include "cod/Cod.h"

using namespace codtest;

namespace {

// An image with every table: two pages, code, symbols, names, line info, memory
// maps, long symbols, local groups and debug messages.
Cod fullImage(const std::string &path) {
  Cod cod;
  cod.cDirectory.resize(3);
  Directory::putText(path, cod.cDirectory[0].SourceLen, cod.cDirectory[0].Source);
  Directory::putText("hawk8", cod.cDirectory[0].ProcessorLen, cod.cDirectory[0].Processor);
  cod.cDirectory[1].HighAddr = 1;
  cod.cDirectory[2].HighAddr = 2;
  cod.cRawDataMap.resize(3);
  cod.cLineInfoTable.resize(3);
  cod.cMemoryMapList.resize(3);
  for (int k : {0, 7, 127}) {
    Block b;
    for (size_t i = 0; i < 512; ++i) b.Bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(k));
    cod.cRawDataMap[0][k] = b;
  }
  cod.cRawDataMap[2][64].Bytes[3] = 9;
  for (int i = 0; i < 35; ++i) {
    std::string name("s");
    name += std::to_string(i);
    cod.cSymbol.emplace_back(name, SymbolTypes::address, static_cast<int16_t>(i * 300));
  }
  for (int i = 0; i < 9; ++i) {
    std::string name("file");
    name += std::to_string(i);
    cod.cSourceName.emplace_back(name + ".asm");
  }
  for (int i = 0; i < 90; ++i)
    cod.cLineInfoTable[0].emplace_back(static_cast<int8_t>(i % 9), uint8_t(i & 3), static_cast<int16_t>(i + 1),
                                       static_cast<int16_t>(i * 2));
  cod.cLineInfoTable[2].emplace_back(int8_t(1), uint8_t(2), int16_t(-3), int16_t(-4));
  for (int i = 0; i < 130; ++i)
    cod.cMemoryMapList[0].emplace_back(static_cast<int16_t>(i * 4), static_cast<int16_t>(i * 4 + 3));
  cod.cMemoryMapList[2].emplace_back(int16_t(0x4000), int16_t(0x41FF));
  for (int i = 0; i < 20; ++i) {
    LongSymbol s;
    s.Name = std::string(static_cast<size_t>(20 + i), static_cast<char>('a' + i));
    s.NameLen = static_cast<uint8_t>(s.Name.size());
    s.Type = static_cast<int16_t>(i % 2 ? 46 : 47);
    s.Value = static_cast<int32_t>(0x10000u * static_cast<uint32_t>(i) + 5u);
    cod.cLongSymbol.push_back(s);
  }
  for (int g = 0; g < 3; ++g) {
    LocalGroup group(g * 100, g * 100 + 99, {});
    for (int i = 0; i < g * 2; ++i) group.Symbols.emplace_back("loc", SymbolTypes::local, static_cast<int16_t>(i));
    cod.cLocalGroup.push_back(group);
  }
  cod.cDebugMsg.emplace_back(0x123, 'a', 4, "stop");
  cod.cDebugMsg.emplace_back(-1, 'e', 2, "go");
  return cod;
}

std::string dump(const Cod &cod) {
  std::ostringstream out;
  cod.print(out);
  return out.str();
}

struct ReadResult {
  std::unique_ptr<Cod> cod;
  std::string out;
  int errors = 0;
};

ReadResult readCod(const std::string &path) {
  ReadResult r;
  int before = Error::errors();
  testing::internal::CaptureStdout();
  r.cod.reset(Cod::make(path.c_str()));
  r.out = testing::internal::GetCapturedStdout();
  r.errors = Error::errors() - before;
  return r;
}

class CodReader : public ::testing::Test {
protected:
  void SetUp() override {
    useUtc();
    path = dir.file("full.cod");
    Cod cod = fullImage(path);
    cod.preWrite(utcTime(2026, 12, 14, 10, 30));
    ASSERT_TRUE(cod.write(path));
    original = testsupport::readBytes(path);
    written = dump(cod);
    first = cod.cDirectory[0];
  }

  // Rewrites the file with a 16-bit field of one block changed.
  void patch(size_t block, size_t offset, uint16_t value) {
    std::vector<uint8_t> bytes = testsupport::readBytes(path);
    putLe16(bytes, block * 512 + offset, value);
    testsupport::writeBytes(path, bytes);
  }

  void expectFailure(const std::string &ending) {
    ReadResult r = readCod(path);
    EXPECT_EQ(r.cod, nullptr);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.out, "Error - Cod file '" + path + ending + "\n");
  }

  testsupport::TempDir dir;
  std::string path;
  std::vector<uint8_t> original;
  std::string written;
  Directory first;
};

TEST_F(CodReader, ReadsBackEveryTableAsWritten) {
  ReadResult r = readCod(path);
  ASSERT_NE(r.cod, nullptr) << r.out;
  EXPECT_EQ(r.errors, 0);
  const Cod &cod = *r.cod;
  ASSERT_EQ(cod.cDirectory.size(), 3u);
  EXPECT_EQ(cod.cLineInfoTable.size(), 3u);
  EXPECT_EQ(cod.cMemoryMapList.size(), 3u);
  ASSERT_EQ(cod.cRawDataMap.size(), 3u);
  EXPECT_TRUE(cod.cRawDataMap[1].empty());
  EXPECT_EQ(cod.cRawDataMap[0].size(), 3u);
  EXPECT_EQ(cod.cRawDataMap[0].count(127), 1u);
  EXPECT_EQ(cod.cRawDataMap[2].count(64), 1u);
  EXPECT_EQ(cod.cSymbol.size(), 35u);
  EXPECT_EQ(cod.cLongSymbol.size(), 20u);
  EXPECT_EQ(cod.cLocalGroup.size(), 3u);
  EXPECT_EQ(cod.cDebugMsg.size(), 2u);
  // The dump covers every field of every record and block.
  EXPECT_EQ(dump(cod), written);

  // Writing the image read back gives the same file.
  std::string again = dir.file("again.cod");
  ASSERT_TRUE(cod.write(again));
  EXPECT_EQ(testsupport::readBytes(again), original);
}

TEST_F(CodReader, OpenFailure) {
  ReadResult r = readCod(dir.file("nothing.cod"));
  EXPECT_EQ(r.cod, nullptr);
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.out, "Error - Could not open Cod file '" + dir.file("nothing.cod") + "' for reading.\n");
  r = readCod(dir.path());  // a directory is no COD file
  EXPECT_EQ(r.cod, nullptr);
  EXPECT_EQ(r.out, "Error - Could not open Cod file '" + dir.path() + "' for reading.\n");
}

TEST_F(CodReader, ShortFirstDirectory) {
  for (size_t size : {0, 1, 511}) {
    testsupport::writeBytes(path, std::vector<uint8_t>(original.begin(), original.begin() + static_cast<long>(size)));
    expectFailure("' does not have a properly formed first directory.");
  }
}

TEST_F(CodReader, BrokenDirectoryChains) {
  struct Case {
    size_t block;
    uint16_t next;
  } cases[] = {
      {1, 1},       // directory 1 points at itself
      {2, 1},       // a loop back to directory 1
      {2, 0x7FFF},  // past the end of the file
      {1, 0xFFFF},  // negative
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    testsupport::writeBytes(path, original);
    patch(c.block, 0x1B9, c.next);
    expectFailure("' does not have a properly formed linked directory.");
  }
}

TEST_F(CodReader, TablePastTheEndOfTheFile) {
  struct Case {
    size_t offset;
    const char *ending;
  } cases[] = {
      {0x1AC, "' does not have a proper symbol table."},
      {0x1B0, "' does not have a proper name table."},
      {0x1B4, "' does not have a proper line info table."},
      {0x1BD, "' does not have a proper memory map table."},
      {0x1D0, "' does not have a proper long symbol table."},
      {0x1C1, "' does not have a proper local vars table."},
      {0x1D4, "' does not have a proper debug message table."},
      {0x000, "' does not have a proper Index."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ending);
    testsupport::writeBytes(path, original);
    patch(0, c.offset, 0x7FFF);
    expectFailure(c.ending);
  }
}

TEST_F(CodReader, TruncatedFileFailsWithTheTableItCuts) {
  // The last block holds the debug messages.
  testsupport::writeBytes(path, std::vector<uint8_t>(original.begin(), original.end() - 1));
  expectFailure("' does not have a proper debug message table.");
}

TEST_F(CodReader, BlockSharedByTwoTablesIsRefused) {
  // The name table pointed at the symbol blocks.
  patch(0, 0x1AE, static_cast<uint16_t>(first.SymTab));
  expectFailure("' does not have a proper name table.");
  testsupport::writeBytes(path, original);
  // A code slice pointed at a directory.
  patch(0, 0x002, 1);
  expectFailure("' does not have a proper Index.");
}

TEST_F(CodReader, AbsentTablesAndFieldsThatAreNotRead) {
  // A start of 0 means no table, whatever the end holds; an end below the start reads nothing.
  patch(0, 0x1AA, 0);
  patch(0, 0x1B2, static_cast<uint16_t>(first.LineEnd + 1));
  // Tables of the first directory only: the same fields of directory 1 are ignored.
  patch(1, 0x1AA, 0x7FFF);
  patch(1, 0x1AC, 0x7FFF);
  patch(1, 0x1CE, 0x7FFF);
  // A negative Index entry leaves its slice out.
  patch(0, 2 * 7, 0x8000);
  ReadResult r = readCod(path);
  ASSERT_NE(r.cod, nullptr) << r.out;
  EXPECT_TRUE(r.cod->cSymbol.empty());
  EXPECT_TRUE(r.cod->cLineInfoTable[0].empty());
  EXPECT_EQ(r.cod->cSourceName.size(), 9u);
  EXPECT_EQ(r.cod->cRawDataMap[0].size(), 2u);
  EXPECT_EQ(r.cod->cRawDataMap[0].count(7), 0u);
  EXPECT_EQ(r.cod->cRawDataMap[0].count(127), 1u);
}

// Tables whose blocks hold no record read as empty; written again, they have no
// blocks, and their old pointers must not survive to point at other tables' blocks.
TEST_F(CodReader, TablesWithoutRecordsAreWrittenBackAsAbsent) {
  std::vector<uint8_t> bytes = original;
  for (int n = first.SymTab; n <= first.NamEnd; ++n)
    std::fill(bytes.begin() + n * 512, bytes.begin() + (n + 1) * 512, uint8_t{0});
  ASSERT_EQ(first.NamTab, first.SymEnd + 1);
  testsupport::writeBytes(path, bytes);
  ReadResult r = readCod(path);
  ASSERT_NE(r.cod, nullptr) << r.out;
  ASSERT_TRUE(r.cod->cSymbol.empty());
  ASSERT_TRUE(r.cod->cSourceName.empty());

  r.cod->preWrite(utcTime(2026, 12, 14, 10, 30));
  const std::string again = dir.file("again.cod");
  ASSERT_TRUE(r.cod->write(again));
  ReadResult back = readCod(again);
  ASSERT_NE(back.cod, nullptr) << back.out;
  EXPECT_EQ(back.cod->cDirectory[0].SymTab, 0);
  EXPECT_EQ(back.cod->cDirectory[0].NamTab, 0);
  EXPECT_EQ(dump(*back.cod), dump(*r.cod));
}

TEST_F(CodReader, ChainEndsAtTheFirstZeroNextDir) {
  patch(1, 0x1B9, 0);
  ReadResult r = readCod(path);
  ASSERT_NE(r.cod, nullptr) << r.out;
  EXPECT_EQ(r.cod->cDirectory.size(), 2u);
  EXPECT_EQ(r.cod->cLineInfoTable.size(), 2u);
  EXPECT_EQ(r.cod->cMemoryMapList.size(), 2u);
  EXPECT_EQ(r.cod->cRawDataMap.size(), 2u);
}

TEST_F(CodReader, BareDirectory) {
  Cod cod;
  cod.cDirectory.resize(1);
  cod.preWrite();
  ASSERT_TRUE(cod.write(path));
  ReadResult r = readCod(path);
  ASSERT_NE(r.cod, nullptr);
  EXPECT_EQ(r.cod->cDirectory.size(), 1u);
  EXPECT_EQ(r.cod->cLineInfoTable.size(), 1u);
  EXPECT_TRUE(r.cod->cLineInfoTable[0].empty());
  EXPECT_EQ(r.cod->cMemoryMapList.size(), 1u);
  EXPECT_EQ(r.cod->cRawDataMap.size(), 1u);
  EXPECT_TRUE(r.cod->cSymbol.empty() && r.cod->cSourceName.empty() && r.cod->cLongSymbol.empty() &&
              r.cod->cLocalGroup.empty() && r.cod->cDebugMsg.empty());
}

// Whatever a damaged file holds, the reader returns an image with no error, or
// nothing with exactly one error; never a crash, a hang or a stray read.
void expectOrderlyRead(const std::string &path, const std::vector<uint8_t> &bytes, const std::string &what) {
  testsupport::writeBytes(path, bytes);
  QuietErrors quiet;
  std::unique_ptr<Cod> cod(Cod::make(path.c_str()));
  EXPECT_EQ(quiet.count(), cod ? 0 : 1) << what;
  if (cod) {
    std::ostringstream out;
    cod->print(out);
  }
}

TEST_F(CodReader, TruncationSweep) {
  for (size_t size = 0; size <= original.size(); size += 64)
    expectOrderlyRead(path, std::vector<uint8_t>(original.begin(), original.begin() + static_cast<long>(size)),
                      "size " + std::to_string(size));
}

TEST_F(CodReader, DirectoryCorruptionSweep) {
  // The fields of every directory that the reader or the dump interprets: Index
  // entries, length bytes, table pointers and the chain, with values that make
  // them zero, small, negative or huge.
  std::vector<size_t> offsets = {0x100, 0x140, 0x14A, 0x15E, 0x16A, 0x1C5};
  for (size_t at = 0; at < 18; ++at) offsets.push_back(at);
  for (size_t at = 0xFC; at < 0x100; ++at) offsets.push_back(at);
  for (size_t at = 0x1AA; at < 0x1D6; ++at) offsets.push_back(at);
  for (size_t block = 0; block < 3; ++block)
    for (size_t at : offsets)
      for (uint8_t v : {0x00, 0x01, 0x80, 0xFF}) {
        std::vector<uint8_t> bytes = original;
        bytes[block * 512 + at] = v;
        expectOrderlyRead(path, bytes, "block " + std::to_string(block) + " byte " + std::to_string(at) + " = " +
                                           std::to_string(v));
      }
}

TEST_F(CodReader, RandomCorruptionSweep) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<size_t> pos(0, original.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 800; ++round) {
    std::vector<uint8_t> bytes = original;
    int changes = 1 + round % 16;
    for (int i = 0; i < changes; ++i) bytes[pos(rng)] = static_cast<uint8_t>(byte(rng));
    expectOrderlyRead(path, bytes, "round " + std::to_string(round));
  }
}

}  // namespace
