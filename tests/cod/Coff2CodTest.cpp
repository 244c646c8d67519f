// The COD image built from an executable: directories, code blocks, memory map,
// source names and symbols, read back with the COD reader and checked byte-wise.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "SandrilTest.h"
#include "cod/Cod.h"
#include "common/Version.h"

using namespace sandriltest;
using testsupport::TempDir;

namespace {

// Writes exe as prog.cof in the temporary folder, runs the tool there with args followed by that
// file name, and reads prog.cod back with the COD reader; a failed run or read is only recorded,
// so a null pointer can be returned and callers ASSERT_TRUE on it.
std::unique_ptr<Cod> convert(Exe &exe, const TempDir &dir, std::vector<std::string> args = {}) {
  exe.write(dir.file("prog.cof"));
  args.push_back("prog.cof");
  auto r = sandril(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out;
  std::unique_ptr<Cod> cod(Cod::make(dir.file("prog.cod").c_str()));
  EXPECT_TRUE(cod);
  return cod;
}

std::vector<std::pair<int, int>> ranges(const Cod &cod, size_t directory) {
  std::vector<std::pair<int, int>> out;
  for (const MemoryMap &m : cod.cMemoryMapList.at(directory))
    out.emplace_back(static_cast<uint16_t>(m.Start), static_cast<uint16_t>(m.Last));
  return out;
}

std::vector<int> slices(const Cod &cod, size_t directory) {
  std::vector<int> out;
  // Slice numbers come out in the map's ascending key order.
  for (const auto &[k, block] : cod.cRawDataMap.at(directory)) out.push_back(k);
  return out;
}

using Ranges = std::vector<std::pair<int, int>>;

TEST(CodImage, SectionOnASecondPageLeavesTheFirstEmpty) {
  TempDir dir;
  Exe exe(kLark);
  std::vector<uint8_t> bytes(0x200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // With two bytes per location, as the adjoining-section case shows for kLark, location 0x8000 is
  // byte 0x10000, the start of page 1; page 0 still gets a directory, but with no ranges or
  // slices, and HighAddr tells the two pages apart.
  exe.section("code", kCode, 0x8000, bytes);
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);
  ASSERT_EQ(cod->cDirectory.size(), 2u);
  EXPECT_TRUE(ranges(*cod, 0).empty());
  EXPECT_TRUE(slices(*cod, 0).empty());
  EXPECT_EQ(ranges(*cod, 1), (Ranges{{0, 0x1FF}}));
  ASSERT_EQ(slices(*cod, 1), std::vector<int>{0});
  const Block &block = cod->cRawDataMap[1].at(0);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block.Bytes.begin()));
  EXPECT_EQ(cod->cDirectory[0].HighAddr, 0);
  EXPECT_EQ(cod->cDirectory[1].HighAddr, 1);
}

TEST(CodImage, SectionAcrossAPageBoundary) {
  TempDir dir;
  Exe exe(kHawk);
  std::vector<uint8_t> bytes(0x200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  // On kHawk a location is one byte, so 0x200 bytes from 0xFF00 split: the first 0x100 fill the
  // upper half of page 0's slice 127 (0xFF00 / 512 = 127, offset 0x100), and the rest fill the
  // lower half of page 1's slice 0.
  exe.section("code", kCode, 0xFF00, bytes);
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);
  ASSERT_EQ(cod->cDirectory.size(), 2u);
  EXPECT_EQ(ranges(*cod, 0), (Ranges{{0xFF00, 0xFFFF}}));
  EXPECT_EQ(ranges(*cod, 1), (Ranges{{0x0000, 0x00FF}}));
  ASSERT_EQ(slices(*cod, 0), std::vector<int>{127});
  ASSERT_EQ(slices(*cod, 1), std::vector<int>{0});
  const Block &last = cod->cRawDataMap[0].at(127);
  const Block &first = cod->cRawDataMap[1].at(0);
  for (int i = 0; i < 0x100; ++i) {
    EXPECT_EQ(last.Bytes[i], 0) << i;
    EXPECT_EQ(last.Bytes[0x100 + i], bytes[i]) << i;
    EXPECT_EQ(first.Bytes[i], bytes[0x100 + i]) << i;
    EXPECT_EQ(first.Bytes[0x100 + i], 0) << i;
  }
}

TEST(CodImage, OddSectionsAndAdjoiningSections) {
  struct Case {
    uint16_t proc;
    uint32_t next;  // first location of the second section: right after the first
    Ranges expected;
    std::vector<int> bytes;
  };
  // Both sections hold 3 bytes; on kLark location 2 is byte 4, so the first range 0 to 3 includes
  // the unfilled byte 3, while on kHawk location 3 is byte 3 and the ranges 0 to 2 and 3 to 5 meet
  // without a gap.
  for (const Case &c : {Case{kLark, 2, {{0, 3}, {4, 7}}, {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0}},
                        Case{kHawk, 3, {{0, 2}, {3, 5}}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}}}) {
    TempDir dir;
    Exe exe(c.proc);
    exe.section("a", kCode, 0, {0x11, 0x22, 0x33});
    exe.section("b", kRomdata, c.next, {0x44, 0x55, 0x66});
    auto cod = convert(exe, dir, {"-d"});
    ASSERT_TRUE(cod);
    EXPECT_EQ(ranges(*cod, 0), c.expected) << c.proc;
    ASSERT_EQ(slices(*cod, 0), std::vector<int>{0});
    const auto &b = cod->cRawDataMap[0].at(0).Bytes;
    // On 2-byte locations the first section's range ends with the byte it does not fill.
    EXPECT_EQ(std::vector<int>(b.begin(), b.begin() + 8), c.bytes) << c.proc;
  }
}

TEST(CodImage, SectionsWithoutDataOrOfOtherKindsAreLeftOut) {
  TempDir dir;
  Exe exe(kKite);
  // Location 0x10 is byte 0x20 here, so the single range 0x20 to 0x21 is this one word's; the
  // empty code section, the idata section and the bss section add no range.
  exe.section("code", kCode, 0x10, words({0x1234}));
  exe.section("empty", kCode, 0x20, {});
  exe.section("data", kIdata, 0x30, words({1}));
  exe.section("bss", kUdata, 0x40, {});
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);
  EXPECT_EQ(ranges(*cod, 0), (Ranges{{0x20, 0x21}}));
}

TEST(CodImage, DirectoryNamesTheFileProgramAndDevice) {
  TempDir dir;
  Exe exe(kHawk);
  exe.section("code", kCode, 0, words({0}));
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);
  auto raw = testsupport::readBytes(dir.file("prog.cod"));
  ASSERT_GE(raw.size(), 1024u);
  // Reads the string whose length byte sits at offset at, with its characters right after it.
  auto text = [&](size_t at) { return std::string(raw.begin() + at + 1, raw.begin() + at + 1 + raw[at]); };
  // Source holds only "prog.cod", not the temporary folder's path; the version text, the notice
  // and the processor name follow at fixed offsets.
  EXPECT_EQ(text(0x100), "prog.cod");
  EXPECT_EQ(text(0x14A), Version::coff2cod_short());
  EXPECT_EQ(text(0x16A), Version::notice());
  EXPECT_EQ(text(0x1C5), "HAWKEVAL");
  EXPECT_EQ(raw[0x15E], 0);             // no compiler
  EXPECT_EQ(raw[0x1C3] | raw[0x1C4] << 8, 1);  // CodType
  EXPECT_EQ(raw[0] | raw[1] << 8, 1);   // slice 0 is block 1
}

TEST(CodImage, LongCodPathsAreWrittenWhole) {
  TempDir dir;
  std::string sub = dir.file(std::string(70, 'd'));
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  exe.write(sub + "/prog.cof");
  // The input is named by a 79-character relative path, so the output path is 79 characters as
  // well.
  auto r = sandril(dir.path(), {std::string(70, 'd') + "/prog.cof"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The file is found at the whole path even though Source keeps only part of it.
  auto raw = testsupport::readBytes(sub + "/prog.cod");
  ASSERT_GE(raw.size(), 512u);
  // Source keeps what fits of the name.
  EXPECT_EQ(raw[0x100], 63);
  EXPECT_EQ(std::string(raw.begin() + 0x101, raw.begin() + 0x101 + 63), (std::string(70, 'd') + "/prog.cod").substr(0, 63));
}

TEST(CodImage, SymbolsShortAndLong) {
  TempDir dir;
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  exe.section("rom", kRomdata, 0x100, words({0}));
  exe.section("vars", kUdata, 0x20, {});
  // Its aux slot looks like a symbol of its own, yet is never taken for one.
  syment ghost;
  std::memcpy(ghost._n_name, "ghost", 5);
  ghost.n_scnum = 1;
  ghost.n_sclass = kExternal;
  // The value 0x12345 needs 17 bits, so the short and long records below keep different values for
  // this symbol.
  exe.builder.symbol("a_very_long_name18", 0x12345, 1, kExternal, 0, {ghost});
  exe.symbol("table", 0x100, 2, kStatic);
  exe.symbol("counter", 0x21, 3, kLabel);
  // The symbols in sections 0, -1 and -2, the .bf entry of class 101 and the file entry appear in
  // neither list below.
  exe.symbol("undef", 5, 0, kExternal);
  exe.symbol("absolute", 5, -1, kExternal);
  exe.symbol("debug", 5, -2, kExternal);
  exe.symbol(".bf", 0, 1, 101);
  exe.file("x.asm");
  std::string longName(200, 'n');
  exe.symbol(longName, 7, 1, kExternal);
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);

  std::vector<std::tuple<std::string, int, int>> shorts;
  for (const Symbol &s : cod->cSymbol)
    shorts.emplace_back(s.name(), s.SymbolType, static_cast<uint16_t>(s.SymbolValue));
  // Short records cut names to 12 characters and values to 16 bits (0x12345 becomes 0x2345); the
  // kLabel symbol gets type 47, the external and static symbols get 46, all in symbol-table order.
  EXPECT_EQ(shorts, (std::vector<std::tuple<std::string, int, int>>{{"a_very_long_", 46, 0x2345},
                                                                    {"table", 46, 0x100},
                                                                    {"counter", 47, 0x21},
                                                                    {std::string(12, 'n'), 46, 7}}));
  std::vector<std::tuple<std::string, int, int32_t>> longs;
  for (const LongSymbol &s : cod->cLongSymbol) longs.emplace_back(s.Name, s.Type, s.Value);
  // Long records keep the 18-character name and the full value, and cut the 200-character name to
  // 127.
  EXPECT_EQ(longs, (std::vector<std::tuple<std::string, int, int32_t>>{{"a_very_long_name18", 46, 0x12345},
                                                                       {"table", 46, 0x100},
                                                                       {"counter", 47, 0x21},
                                                                       {std::string(127, 'n'), 46, 7}}));
}

TEST(CodImage, ANegativeAuxCountOwnsNoSlots) {
  // The walk steps over such a symbol as over one without aux entries: the symbol
  // after it is still read as a symbol.
  TempDir dir;
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  syment odd;
  std::memcpy(odd._n_name, "odd", 3);
  odd.n_scnum = 1;
  odd.n_sclass = kStatic;
  odd.n_numaux = -128;
  exe.builder.rawSlot(odd);
  exe.symbol("after", 1, 1, kStatic);
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);
  std::vector<std::string> names;
  for (const LongSymbol &s : cod->cLongSymbol) names.push_back(s.Name);
  // "odd" itself still becomes a long symbol, ahead of "after".
  EXPECT_EQ(names, (std::vector<std::string>{"odd", "after"}));
}

TEST(CodImage, SourceNamesInSymbolTableOrder) {
  TempDir dir;
  Exe exe(kWren);
  exe.section("code", kCode, 0, words({0}));
  exe.file("main.asm");
  exe.file("lib.inc", 3);
  exe.eof();
  exe.eof();
  exe.file("main.asm");  // a second entry of one name gets a number of its own
  exe.eof();
  exe.file(std::string(62, 'a'));
  exe.eof();
  auto cod = convert(exe, dir, {"-d"});
  ASSERT_TRUE(cod);
  std::vector<std::string> names;
  for (const SourceName &s : cod->cSourceName) names.push_back(s.name());
  // Names follow the .file entries in table order, the eof entries add none, and the 62-character
  // name is kept whole.
  EXPECT_EQ(names, (std::vector<std::string>{"main.asm", "lib.inc", "main.asm", std::string(62, 'a')}));
}

TEST(CodImage, StrippedExecutableConverts) {
  TempDir dir;
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0x3001}));
  exe.builder.fileFlags(0x0086);
  exe.write(dir.file("prog.cof"));
  auto r = sandril(dir.path(), {"prog.cof"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::unique_ptr<Cod> cod(Cod::make(dir.file("prog.cod").c_str()));
  ASSERT_TRUE(cod);
  EXPECT_TRUE(cod->cSymbol.empty());
  EXPECT_TRUE(cod->cLongSymbol.empty());
  EXPECT_TRUE(cod->cSourceName.empty());
  EXPECT_EQ(cod->cLineInfoTable.at(0).size(), 8u);  // the banner's records only
  // The one word at location 0 fills bytes 0 and 1.
  EXPECT_EQ(ranges(*cod, 0), (Ranges{{0, 1}}));
}

}  // namespace
