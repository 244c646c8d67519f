#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <map>
#include <stdexcept>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <utility>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "Ending.h"
#include "Process.h"
#include "Sanitizer.h"
#include "coff/Archive.h"
#include "coff/Coff.h"
#include "coff/ImageIO.h"
#include "common/ByteIO.h"
#include "common/Error.h"

using testsupport::CoffBuilder;
using testsupport::imageOf;
using testsupport::patchU16;
using testsupport::patchU32;
using testsupport::readU32;
using testsupport::patchU8;
using testsupport::readImage;
using testsupport::stringEntries;

namespace {

// Reads an image and gives what the reader printed.
std::string readPrinting(const std::vector<uint8_t> &bytes, std::unique_ptr<Coff> &out,
                         const std::string &name = "t.o") {
  testing::internal::CaptureStdout();
  out = readImage(bytes, name);
  return testing::internal::GetCapturedStdout();
}

std::string failure(const std::string &ending) { return "Error - Coff file 't.o' " + ending + "\n"; }

// One code section (4 bytes, one relocation, one line entry), .file main.c (slots
// 0-1), function main (slots 2-3) and x (slot 4). Layout: section header at 36,
// raw data at 76, relocation at 80, line entry at 92, symbols at 108, strings at 198.
std::vector<uint8_t> smallObject() {
  CoffBuilder b("t.o");
  b.section(".text", STYP_TEXT, {1, 2, 3, 4});
  uint32_t file = b.file("main.c");
  uint32_t fn = b.function("main", 1, 0);
  b.symbol("x", 2, 1, C_STAT);
  b.reloc(".text", 0, fn, RELOCT_CALL);
  b.line(".text", file, 3, 0, fn);
  return b.image();
}

constexpr size_t kScn = 36, kSymbols = 108, kStrings = 198, kSmallSize = 209;

// A bit of everything, for the sweeps.
CoffBuilder richObject() {
  CoffBuilder b("rich.o");
  b.processor(0x3B07, 16, 8);
  b.section(".code", STYP_TEXT, {1, 2, 3, 4, 5, 6});
  b.section(".idata", STYP_DATA, {7, 8});
  b.bss(".udata", 12);
  b.section(".romdata", STYP_ROMDATA | STYP_ABS, {9, 9, 9}, 0x200);
  uint32_t file = b.file("a_long_source_file_name.c");
  uint32_t callee = b.function("helper_function", 1, 4);
  uint32_t fn = b.function("main", 1, 0, C_EXT, aux_fcn{}, {callee, 0xFFFFFFFFu});
  b.symbol("counter_variable", 0, 3, C_EXT);
  b.symbol("ext_ref", 0, 0, C_EXT);
  b.reloc(".code", 0, callee, RELOCT_CALL).reloc(".code", 2, 7, RELOCT_LOW, -2).reloc(".idata", 0, fn, RELOCT_HIGH);
  b.line(".code", file, 1, 0, fn).line(".code", file, 2, 2).line(".code", file, 7, 4, callee);
  return b;
}

std::vector<uint8_t> keptBytes(const Coff &c) {
  const uint8_t *bytes = c.cAsRead.data.get();
  return bytes ? std::vector<uint8_t>(bytes, bytes + c.cAsRead.size) : std::vector<uint8_t>();
}

}  // namespace

// ---- messages, one small damaged image each ----

struct Damage {
  const char *name;
  void (*apply)(std::vector<uint8_t> &);
  const char *ending;
  bool inPartsSkipped = false;  // a reading of the contents alone does not see it
};

// Reads an image as a reading of its headers and section contents alone, printing
// what the reader printed.
std::unique_ptr<Coff> readContents(const std::vector<uint8_t> &bytes, const std::string &name = "t.o") {
  std::FILE *f = std::tmpfile();
  if (!f || (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, f) != 1)) throw std::runtime_error("tmpfile");
  coffio::FileBytes file(f);
  std::fclose(f);
  return coffio::readImage(file, 0, name, nullptr, Coff::contentsOnly);
}

std::string readContentsPrinting(const std::vector<uint8_t> &bytes, std::unique_ptr<Coff> &out,
                                 const std::string &name = "t.o") {
  testing::internal::CaptureStdout();
  out = readContents(bytes, name);
  return testing::internal::GetCapturedStdout();
}

class CoffReaderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CoffReaderDamage, ReportsAndGivesNothing) {
  auto bytes = smallObject();
  ASSERT_EQ(bytes.size(), kSmallSize);
  GetParam().apply(bytes);
  std::unique_ptr<Coff> c;
  int errors = Error::errors();
  EXPECT_EQ(readPrinting(bytes, c), failure(GetParam().ending));
  EXPECT_FALSE(c);
  EXPECT_EQ(Error::errors(), errors + 1);
  if (GetParam().inPartsSkipped) return;
  EXPECT_EQ(readContentsPrinting(bytes, c), failure(GetParam().ending));
  EXPECT_FALSE(c);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CoffReaderDamage,
    ::testing::Values(
        Damage{"ShortHeader", [](auto &b) { b.resize(19); }, "could not read file header."},
        Damage{"Empty", [](auto &b) { b.clear(); }, "could not read file header."},
        Damage{"WrongMagic", [](auto &b) { patchU16(b, 0, 0x1235); }, "does not appear to be a valid COFF file."},
        Damage{"ShortOptionalHeader", [](auto &b) { b.resize(30); }, "could not read optional file header."},
        Damage{"SymbolTableFarAway", [](auto &b) { patchU32(b, 8, 0xFFFFFF00u); }, "could not read string table length."},
        Damage{"HugeSymbolCount", [](auto &b) { patchU32(b, 12, 0xFFFFFFFFu); }, "could not read string table length."},
        Damage{"StringTableTooLong", [](auto &b) { patchU32(b, kStrings, 1000); }, "could not read string table."},
        Damage{"StringTableHuge", [](auto &b) { patchU32(b, kStrings, 0xFFFFFFFFu); }, "could not read string table."},
        Damage{"StringWithoutNul", [](auto &b) { b.back() = 'x'; }, "could not read string table.", true},
        Damage{"NegativeAuxCount", [](auto &b) { patchU8(b, kSymbols + 2 * 18 + 17, 0xFF); }, "could not read symbol table.", true},
        Damage{"AuxRunPastTable", [](auto &b) { patchU8(b, kSymbols + 2 * 18 + 17, 3); }, "could not read symbol table.", true},
        Damage{"RawDataOutside", [](auto &b) { patchU32(b, kScn + 20, 0xFFFFFF00u); }, "could not read raw data."},
        Damage{"RawDataTooLong", [](auto &b) { patchU32(b, kScn + 16, 0x7FFFFFFFu); }, "could not read raw data."},
        Damage{"UnbackedSectionHuge", [](auto &b) { patchU32(b, kScn + 20, 0); patchU32(b, kScn + 16, (16u << 20) + 1); },
               "could not read raw data."},
        Damage{"LinesOutside", [](auto &b) { patchU32(b, kScn + 28, 0xFFFFFF00u); }, "could not read line numbers."},
        Damage{"TooManyLines", [](auto &b) { patchU16(b, kScn + 34, 0xFFFF); }, "could not read line numbers."},
        Damage{"RelocsOutside", [](auto &b) { patchU32(b, kScn + 24, 0xFFFFFF00u); }, "could not read relocation info."},
        Damage{"TooManyRelocs", [](auto &b) { patchU16(b, kScn + 32, 0xFFFF); }, "could not read relocation info."}),
    testsupport::caseName);

TEST(CoffReader, SectionHeaderPastTheEnd) {
  CoffBuilder b;
  b.symbol("only", 0, N_ABS, C_EXT);
  auto bytes = b.image();  // 36 + 18 + 4 bytes: no room for a section header
  patchU16(bytes, 2, 1);
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(bytes, c), failure("could not read section header."));
  EXPECT_FALSE(c);
  // Without symbols the headers are read first, to find the string table.
  auto empty = CoffBuilder().image();
  patchU16(empty, 2, 1);
  EXPECT_EQ(readPrinting(empty, c), failure("could not read section header."));
  EXPECT_FALSE(c);
}

TEST(CoffReader, OlderFileNameWithoutNulOrEmpty) {
  // No NUL in the aux slot; or an empty name, which written back would end the
  // string table before the names behind it.
  for (const char *name : {"exactly_eighteen_c", ""}) {
    CoffBuilder b;
    b.older();
    b.file(name);
    b.file("main.c");
    std::unique_ptr<Coff> c;
    EXPECT_EQ(readPrinting(b.image(), c),
              failure("missing optional file header.") + failure("could not read symbol table."))
        << name;
    EXPECT_FALSE(c);
  }
}

TEST(CoffReader, OpenFailureNamesThePath) {
  for (std::string path : {"/nonexistent/dir/x.o", "", "/tmp"}) {
    testing::internal::CaptureStdout();
    auto c = Coff::make(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - Could not open Coff file '" + path + "' for reading.\n");
    EXPECT_FALSE(c);
  }
}

TEST(CoffReader, NegativeOffsetIsAFailedRead) {
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  testing::internal::CaptureStdout();
  auto c = Coff::make(f, -5, "m.o");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - Coff file 'm.o' could not read file header.\n");
  EXPECT_FALSE(c);
  std::fclose(f);
}

TEST(CoffReader, MissingLongSectionNameIsFatal) {
  CoffBuilder b;
  b.section("long_section_name", STYP_TEXT, {1});
  auto bytes = b.image();
  patchU32(bytes, kScn + 4, 999);
  auto e = testsupport::endingOf([&] { readImage(bytes); });
  EXPECT_EQ(e.status, -1);
  EXPECT_TRUE(e.printed("names a section that its string table does not hold.\n"
                        "Error - Unable to find section name in string table.\n"))
      << e.out;
}

// A fatal error while reading unwinds past the reader, which still closes its file.
size_t openFileCount() {
  size_t n = 0;
  if (DIR *d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(CoffReader, FatalErrorsLeaveNoFileOpen) {
  testsupport::TempDir dir;
  CoffBuilder b("bad.o");
  b.section("long_section_name", STYP_TEXT, {1});
  auto bytes = b.image();
  patchU32(bytes, kScn + 4, 999);
  testsupport::writeBytes(dir.file("bad.o"), bytes);

  // The same object as the only member of a library.
  ar_hdr hdr;
  Archive::setName(hdr, "bad.o");
  Archive::setDate(hdr, 0);
  Archive::setSize(hdr, static_cast<uint32_t>(bytes.size()));
  Archive::setMagic(hdr);
  std::vector<uint8_t> lib = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
  const auto *raw = reinterpret_cast<const uint8_t *>(&hdr);
  lib.insert(lib.end(), raw, raw + sizeof hdr);
  lib.insert(lib.end(), bytes.begin(), bytes.end());
  testsupport::writeBytes(dir.file("bad.lib"), lib);

  const size_t before = openFileCount();
  auto e = testsupport::endingOf([&] { Coff::make(dir.file("bad.o")); });
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(openFileCount(), before);
  e = testsupport::endingOf([&] { Archive::make(dir.file("bad.lib")); });
  EXPECT_EQ(e.status, -1) << e.out;
  EXPECT_EQ(openFileCount(), before);
}

// ---- what the reader builds ----

TEST(CoffReader, SectionWithoutSizeGetsNoContents) {
  auto bytes = smallObject();
  patchU32(bytes, kScn + 16, 0);
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(bytes, c), "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cScnNum.at(1), ".text");
  EXPECT_EQ(c->cScnHdr.at(".text").s_nreloc, 1);
  EXPECT_EQ(c->cRawData.count(".text"), 0u);
  EXPECT_EQ(c->cRelocs.count(".text"), 0u);
  EXPECT_EQ(c->cLineNums.count(".text"), 0u);
}

TEST(CoffReader, UnbackedSectionReadsAsZeros) {
  auto bytes = smallObject();
  patchU32(bytes, kScn + 20, 0);
  patchU32(bytes, kScn + 16, 100);
  std::unique_ptr<Coff> c;
  readPrinting(bytes, c);
  ASSERT_TRUE(c);
  const Data &d = c->cRawData.at(".text");
  ASSERT_EQ(d.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(d.bytes()[i], 0);
}

TEST(CoffReader, TwoSectionsOfOneName) {
  CoffBuilder b;
  b.section(".a", STYP_TEXT, {1, 1});
  b.section(".b", STYP_TEXT, {2, 2, 2});
  b.symbol("s", 0, 1, C_STAT);
  b.reloc(".a", 1, 0, RELOCT_LOW).reloc(".b", 2, 0, RELOCT_HIGH);
  auto bytes = b.image();
  bytes[kScn + 40 + 1] = 'a';  // the second header is now also ".a"
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(bytes, c), "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cScnNum.size(), 2u);
  EXPECT_EQ(c->cScnNum.at(2), ".a");
  EXPECT_EQ(c->cScnHdr.size(), 1u);
  EXPECT_EQ(c->cRawData.at(".a").size(), 3u);
  const auto &relocs = c->cRelocs.at(".a");
  ASSERT_EQ(relocs.size(), 2u);
  EXPECT_EQ(relocs.front().r_vaddr, 1u);
  EXPECT_EQ(relocs.back().r_vaddr, 2u);
}

// Names in file order rising, falling or mixed, some sections without relocations or
// lines and one without contents: every table holds each name's own parts.
struct NameOrder {
  const char *name;
  std::vector<std::string> sections;
};

class CoffReaderNameOrder : public ::testing::TestWithParam<NameOrder> {};

TEST_P(CoffReaderNameOrder, EachTableHoldsEachNamesParts) {
  const std::vector<std::string> &names = GetParam().sections;
  CoffBuilder b;
  uint32_t sym = 0;
  for (size_t k = 0; k < names.size(); ++k) {
    const uint8_t mark = static_cast<uint8_t>(k + 1);
    if (names[k] == ".u") {
      b.bss(names[k], 4);
      continue;
    }
    b.section(names[k], STYP_TEXT, {mark, mark});
    if (k == 0) sym = b.symbol("s", 0, 1, C_STAT);
    if (k % 2 == 0) b.reloc(names[k], mark, sym, RELOCT_LOW);
    if (k % 3 == 0) b.line(names[k], 0, mark, 0);
  }
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(b.image(), c), "");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->cScnNum.size(), names.size());
  ASSERT_EQ(c->cScnHdr.size(), names.size());
  size_t relocs = 0, lines = 0;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string &name = names[k];
    const uint8_t mark = static_cast<uint8_t>(k + 1);
    EXPECT_EQ(c->cScnNum.at(static_cast<int>(k) + 1), name);
    const Data &data = c->cRawData.at(name);
    if (name == ".u") {
      EXPECT_EQ(c->cScnHdr.at(name).s_size, 4u);
      EXPECT_EQ(data.size(), 4u);
      continue;
    }
    ASSERT_EQ(data.size(), 2u) << name;
    EXPECT_EQ(data.bytes()[0], mark) << name;
    EXPECT_EQ(c->cScnHdr.at(name).s_nreloc, k % 2 == 0 ? 1 : 0) << name;
    if (k % 2 == 0) {
      ++relocs;
      ASSERT_EQ(c->cRelocs.at(name).size(), 1u) << name;
      EXPECT_EQ(c->cRelocs.at(name).front().r_vaddr, mark) << name;
    } else {
      EXPECT_EQ(c->cRelocs.count(name), 0u) << name;
    }
    if (k % 3 == 0) {
      ++lines;
      ASSERT_EQ(c->cLineNums.at(name).size(), 1u) << name;
      EXPECT_EQ(c->cLineNums.at(name).front().l_lnno, mark) << name;
    }
  }
  EXPECT_EQ(c->cRelocs.size(), relocs);
  EXPECT_EQ(c->cLineNums.size(), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CoffReaderNameOrder,
    ::testing::Values(NameOrder{"Rising", {".a", ".b", ".c", ".d", ".u"}},
                      NameOrder{"Falling", {".u", ".d", ".c", ".b", ".a"}},
                      NameOrder{"Mixed", {".m", ".a", ".z", ".c", ".u", ".b", ".y"}},
                      NameOrder{"MixedAllWithContents", {".c", ".b", ".e", ".d", ".a", ".f"}},
                      NameOrder{"MixedWithALongName", {".b", ".u", ".a", ".c", ".long_section_name", ".aa"}}),
    testsupport::caseName);

TEST(CoffReader, StringsStopAtTheFirstEmptyOne) {
  CoffBuilder b;
  b.string("alpha");
  b.string("x");
  b.string("beta");
  b.symbol("s", 0, N_ABS, C_EXT);
  auto bytes = b.image();
  // strings start at 36 + 18 + 4: "alpha\0x\0beta\0"
  bytes[58 + 6] = 0;
  std::unique_ptr<Coff> c;
  readPrinting(bytes, c);
  ASSERT_TRUE(c);
  EXPECT_EQ(stringEntries(c->cStrTbl), (std::map<int, std::string>{{4, "alpha"}}));
}

TEST(CoffReader, AuxKindsOfEachSlot) {
  CoffBuilder b;
  b.section(".text", STYP_TEXT, {1});
  b.function("f", 1, 0, C_EXT, aux_fcn{}, {0, 0});   // 0, 5, 10, 10
  b.file("f.c");                                     // 0, 1
  b.symbol("plain", 0, 1, C_EXT, 0, {syment{}});     // unclassified: its aux slot is a symbol
  b.function("g", 1, 0);                             // its aux slot is the table's last
  std::unique_ptr<Coff> c;
  readPrinting(b.image(), c);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cSymKinds, (std::vector<int>{0, 5, 10, 10, 0, 1, 0, 0, 0, 5}));
  EXPECT_EQ(c->cSymbols.size(), 10u);
}

TEST(CoffReader, OlderVariantOptionalHeaderSizeIsSkipped) {
  tova::ByteWriter w;
  filehdr fh;
  fh.f_magic = COFF_MAGIC;
  fh.f_nscns = 1;
  fh.f_opthdr = 28;
  writeRecord(w, fh);
  w.fill(0xEE, 28);
  scnhdr h;
  std::memcpy(h._s_name, ".data", 5);
  writeRecord(w, h);  // at 48
  w.u32(4);           // empty string table right behind
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(w.buffer(), c), failure("missing optional file header."));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cScnNum.at(1), ".data");
  EXPECT_EQ(c->cOptHdr.proc_type, 0u);
}

TEST(CoffReaderOlder, ConvertsNamesLinesAndRelocations) {
  CoffBuilder b("old.o");
  b.older();
  b.string("abcdefghijklmno");  // the next free offset after it is 20
  b.section(".text", STYP_TEXT, {0, 1, 2, 3});
  uint32_t a = b.file("a.c");
  uint32_t m = b.file("main.c");
  b.oldLine(".text", 0x10, 5);  // before any function marker
  b.oldLine(".text", 7, 0);
  b.oldLine(".text", 0x20, 10);
  b.oldLine(".text", 0x22, 11);
  b.reloc(".text", 2, 0, RELOCT_CALL, 0);
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(b.image(), c, "old.o"), "Error - Coff file 'old.o' missing optional file header.\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cFileHdr.f_opthdr, 0);
  EXPECT_EQ(c->cOptHdr.proc_type, 0u);  // no optional header: zero, not stray bytes
  aux_file fa = auxOf<aux_file>(c->cSymbols[a + 1]);
  aux_file fm = auxOf<aux_file>(c->cSymbols[m + 1]);
  EXPECT_EQ(fa.x_offset, 20u);
  EXPECT_EQ(fm.x_offset, 24u);
  EXPECT_EQ(fa.x_incline, 0u);
  EXPECT_EQ(stringEntries(c->cStrTbl).at(20), "a.c");
  EXPECT_EQ(stringEntries(c->cStrTbl).at(24), "main.c");
  const auto &lines = c->cLineNums.at(".text");
  ASSERT_EQ(lines.size(), 3u);
  auto it = lines.begin();
  EXPECT_EQ(it->l_fcnndx, 0u);
  EXPECT_EQ(it->l_lnno, 5);
  ++it;
  EXPECT_EQ(it->l_lnno, 10);
  EXPECT_EQ(it->l_paddr, 0x20u);
  EXPECT_EQ(it->l_fcnndx, 7u);
  EXPECT_EQ(it->l_flags, LINENO_HASFCN);
  EXPECT_EQ(it->l_srcndx, 0u);
  ++it;
  EXPECT_EQ(it->l_lnno, 11);
  EXPECT_EQ(it->l_fcnndx, 7u);
  const auto &relocs = c->cRelocs.at(".text");
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs.front().r_type, RELOCT_LOW);
  EXPECT_EQ(relocs.front().r_offset, 0);
  EXPECT_EQ(relocs.front().r_vaddr, 2u);
  // Written again, the object is of the current variant and reads without complaint.
  c->cFileHdr.f_opthdr = OPTHDR_SIZE;
  c->preWrite();
  std::unique_ptr<Coff> again;
  EXPECT_EQ(readPrinting(imageOf(*c), again), "");
  ASSERT_TRUE(again);
  EXPECT_EQ(Coff::getName(auxOf<aux_file>(again->cSymbols[m + 1]), again->cStrTbl), "main.c");
}

TEST(CoffReaderOlder, FirstMovedNameWithoutStringsGoesToOffsetFour) {
  CoffBuilder b;
  b.older();
  uint32_t f = b.file("x.c");
  std::unique_ptr<Coff> c;
  readPrinting(b.image(), c);
  ASSERT_TRUE(c);
  EXPECT_EQ(auxOf<aux_file>(c->cSymbols[f + 1]).x_offset, 4u);
  EXPECT_EQ(stringEntries(c->cStrTbl), (std::map<int, std::string>{{4, "x.c"}}));
}

// ---- sweeps: a damaged file is a clean error, never a crash ----

TEST(CoffReaderSweep, EveryTruncationIsACleanError) {
  std::vector<std::vector<uint8_t>> images;
  images.push_back(richObject().image());
  CoffBuilder stripped("a.out");
  stripped.section(".code", STYP_TEXT, {1, 2, 3, 4});
  stripped.section("a_long_code_name", STYP_TEXT, {5, 6});
  images.push_back(stripped.image());
  for (const auto &image : images) {
    for (size_t cut = 0; cut < image.size(); ++cut) {
      std::vector<uint8_t> bytes(image.begin(), image.begin() + static_cast<long>(cut));
      std::unique_ptr<Coff> c;
      std::string out = readPrinting(bytes, c);
      EXPECT_FALSE(c) << "cut at " << cut;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "cut at " << cut << ": " << out;
      EXPECT_EQ(out.rfind("Error - Coff file 't.o' ", 0), 0u) << out;
    }
  }
}

TEST(CoffReaderSweep, EveryTruncationOfAnOlderObjectIsACleanError) {
  CoffBuilder b = richObject();
  b.older();
  b.oldLine(".code", 5, 0).oldLine(".code", 0, 1).oldLine(".code", 2, 2);
  auto image = b.image();
  std::unique_ptr<Coff> whole;
  readPrinting(image, whole);
  ASSERT_TRUE(whole);
  for (size_t cut = 0; cut < image.size(); ++cut) {
    std::vector<uint8_t> bytes(image.begin(), image.begin() + static_cast<long>(cut));
    std::unique_ptr<Coff> c;
    readPrinting(bytes, c);
    EXPECT_FALSE(c) << "cut at " << cut;
  }
}

TEST(CoffReaderSweep, RandomDamageNeverCrashes) {
  auto image = richObject().image();
  std::mt19937 random(12345);
  int read = 0;
  for (int round = 0; round < 3000; ++round) {
    auto bytes = image;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      size_t at = random() % bytes.size();
      // A section name that refers to a missing string ends the run by design, so
      // the section count, the header size and the names stay intact.
      bool inHeaders = at < 36 + 4 * 40;
      bool damageable = (at >= 8 && at < 16) || (at >= 36 && (at - 36) % 40 >= 8);
      if (inHeaders && !damageable) continue;
      bytes[at] = static_cast<uint8_t>(random());
    }
    std::unique_ptr<Coff> c;
    readPrinting(bytes, c);
    if (c) {
      ++read;
      if (c->cAsRead.data) {
        EXPECT_EQ(keptBytes(*c), imageOf(*c)) << "round " << round;
      }
      Error::quiet(true);
      c->verify();
      Error::quiet(false);
      c->size();
    }
  }
  EXPECT_GT(read, 0);
}

// ---- the bytes kept as read ----

// Whether the reader keeps an image as the object's own bytes, for images that the
// writer would or would not give back unchanged.
struct KeptCase {
  const char *name;
  void (*change)(std::vector<uint8_t> &);
  bool kept;
};

class CoffReaderKeeps : public testing::TestWithParam<KeptCase> {};

TEST_P(CoffReaderKeeps, OnlyBytesTheWriterGivesBack) {
  auto bytes = richObject().image();
  GetParam().change(bytes);
  std::unique_ptr<Coff> c;
  readPrinting(bytes, c);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->cAsRead.data != nullptr, GetParam().kept);
  if (!GetParam().kept) return;
  std::vector<uint8_t> written = imageOf(*c);
  EXPECT_EQ(keptBytes(*c), written);
  EXPECT_EQ(written, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(written.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoffReaderKeeps,
    testing::Values(
        KeptCase{"AsWritten", [](auto &) {}, true},
        // Bytes behind the image are not part of it.
        KeptCase{"TrailingBytes", [](auto &b) { b.insert(b.end(), {7, 7, 7}); }, true},
        // A string table longer than its strings loses the rest when written.
        KeptCase{"StringTablePadded",
                 [](auto &b) {
                   uint32_t symptr = b[8] | b[9] << 8 | b[10] << 16 | static_cast<uint32_t>(b[11]) << 24;
                   uint32_t nsyms = b[12] | b[13] << 8 | b[14] << 16 | static_cast<uint32_t>(b[15]) << 24;
                   size_t at = symptr + 18 * nsyms;
                   uint32_t length = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
                   patchU32(b, at, length + 2);
                   b.insert(b.end(), {0, 0});
                 },
                 false},
        // Headers that name another layout are laid out afresh when written.
        KeptCase{"SymbolPointerElsewhere",
                 [](auto &b) {
                   uint32_t symptr = b[8] | b[9] << 8 | b[10] << 16 | static_cast<uint32_t>(b[11]) << 24;
                   b.insert(b.begin() + symptr, 4, 0);
                   patchU32(b, 8, symptr + 4);
                 },
                 false}),
    testsupport::caseName);

// Two empty sections of one name describe the writer's layout, but the writer would
// write the later header twice.
TEST(CoffReaderKeeps, NotTwoSectionsOfOneName) {
  CoffBuilder b;
  b.section(".x", STYP_TEXT);
  b.section(".y", STYP_DATA);
  auto bytes = b.image();
  bytes[kScn + 40 + 1] = 'x';
  std::unique_ptr<Coff> c;
  readPrinting(bytes, c);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->describesLayout());
  EXPECT_FALSE(c->cAsRead.data);
  EXPECT_NE(imageOf(*c), bytes);
}

TEST(CoffReaderKeeps, NotTheOlderVariant) {
  CoffBuilder b = richObject();
  b.older();
  std::unique_ptr<Coff> c;
  readPrinting(b.image(), c);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->cAsRead.data);
}

TEST(CoffReaderKeeps, CopiesDoNotTakeTheBytes) {
  auto c = readImage(richObject().image());
  ASSERT_TRUE(c && c->cAsRead.data);
  Coff copy(*c);
  EXPECT_FALSE(copy.cAsRead.data);
  Coff assigned;
  assigned = *c;
  EXPECT_FALSE(assigned.cAsRead.data);
  *c = assigned;
  EXPECT_FALSE(c->cAsRead.data);
}

// A reading for a link takes everything a whole reading takes, except the bytes
// kept for writing the object back.
TEST(CoffReaderKeeps, NothingWhenReadForALink) {
  const std::vector<uint8_t> bytes = richObject().image();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f && std::fwrite(bytes.data(), bytes.size(), 1, f) == 1);
  coffio::FileBytes file(f);
  std::fclose(f);
  auto linked = coffio::readImage(file, 0, "rich.o", nullptr, Coff::forLink);
  auto whole = readImage(bytes, "rich.o");
  ASSERT_TRUE(linked && whole && whole->cAsRead.data);
  EXPECT_FALSE(linked->cAsRead.data);
  std::ostringstream a, b;
  linked->print(a);
  whole->print(b);
  EXPECT_EQ(a.str(), b.str());
  EXPECT_EQ(imageOf(*linked), bytes);
}

// Section contents share the file's bytes until written; a write never reaches the
// file's bytes nor another object's contents.
TEST(CoffReaderKeeps, SectionContentsAreCopiedOnWrite) {
  auto c = readImage(richObject().image());
  ASSERT_TRUE(c);
  Data &code = c->cRawData.at(".code");
  const uint8_t *shared = std::as_const(code).bytes();
  EXPECT_EQ(shared, c->cAsRead.data.get() + c->cScnHdr.at(".code").s_scnptr);
  Data copy = code;
  EXPECT_EQ(std::as_const(copy).bytes(), shared);
  code.bytes()[0] = 0x55;
  EXPECT_NE(std::as_const(code).bytes(), shared);
  EXPECT_EQ(shared[0], 1);
  EXPECT_EQ(std::as_const(copy).bytes()[0], 1);
  EXPECT_EQ(keptBytes(*c), richObject().image());
}

// ---- reading a file whole ----

// A file of the kind asked for is read whole; one that is not is read only as far as
// its first piece, however large, and still says what it is not.
TEST(CoffFileBytes, ReadsWholeOnlyWhatBeginsWithItsMagic) {
  testsupport::TempDir dir;
  std::vector<uint8_t> object = richObject().image();
  std::vector<uint8_t> large = object;
  large.resize(1u << 20, 0x5A);
  std::vector<uint8_t> other(large.size(), 0x5A);
  testsupport::writeBytes(dir.file("large.o"), large);
  testsupport::writeBytes(dir.file("other.o"), other);
  const std::string magic(reinterpret_cast<const char *>(object.data()), 2);

  coffio::FileBytes whole(dir.file("large.o"), magic);
  ASSERT_TRUE(whole.valid());
  EXPECT_EQ(whole.size(), large.size());
  EXPECT_EQ(std::vector<uint8_t>(whole.get(0, whole.size()), whole.get(0, whole.size()) + whole.size()), large);
  coffio::FileBytes head(dir.file("other.o"), magic);
  ASSERT_TRUE(head.valid());
  EXPECT_LT(head.size(), other.size());
  EXPECT_GE(head.size(), 4096u);
  EXPECT_FALSE(coffio::FileBytes(dir.file("missing.o"), magic).valid());
  EXPECT_FALSE(coffio::FileBytes(dir.path(), magic).valid());

  testing::internal::CaptureStdout();
  EXPECT_FALSE(Coff::make(dir.file("other.o")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - Coff file '" + dir.file("other.o") + "' does not appear to be a valid COFF file.\n");
  testing::internal::CaptureStdout();
  auto c = Coff::make(dir.file("large.o"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(c);
  EXPECT_EQ(keptBytes(*c), object);
}

// ---- sections that share bytes of the file ----

// Three sections of 4, 4 and 6 bytes back to back from byte 156, then their raw-data
// pointers moved to lay them over each other.
struct Sharing {
  const char *name;
  std::array<uint32_t, 3> scnptr;  // 0 keeps the writer's
  const char *pair;                // the two sections named, or null when accepted
};

class CoffReaderSharing : public ::testing::TestWithParam<Sharing> {};

TEST_P(CoffReaderSharing, SectionsOverOneStretchAreRefused) {
  CoffBuilder b("t.o");
  b.section(".a", STYP_TEXT, {1, 2, 3, 4});
  b.section(".b", STYP_TEXT, {5, 6, 7, 8});
  b.section(".c", STYP_DATA, {9, 9, 9, 9, 9, 9});
  b.bss(".u", 8);
  b.section(".e", STYP_TEXT, {});
  b.symbol("x", 0, 1, C_EXT);  // the string table then lies behind the symbols, where it stays
  std::vector<uint8_t> bytes = b.image();
  const size_t headers = 20 + 16;
  ASSERT_EQ(bytes[headers + 20], 236);  // .a's raw data lies behind five headers
  for (size_t k = 0; k < 3; ++k)
    if (GetParam().scnptr[k] != 0) patchU32(bytes, headers + 40 * k + 20, GetParam().scnptr[k]);
  for (bool whole : {true, false}) {
    std::unique_ptr<Coff> c;
    std::string printed = whole ? readPrinting(bytes, c) : readContentsPrinting(bytes, c);
    if (!GetParam().pair) {
      EXPECT_EQ(printed, "");
      EXPECT_TRUE(c);
      continue;
    }
    EXPECT_EQ(printed, failure(std::string("has sections ") + GetParam().pair + " whose raw data share bytes of the file."));
    EXPECT_FALSE(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, CoffReaderSharing,
    ::testing::Values(Sharing{"AsWritten", {0, 0, 0}, nullptr},
                      Sharing{"MeetingInAnotherOrder", {246, 236, 240}, nullptr},
                      Sharing{"SameBytes", {0, 236, 0}, "'.a' and '.b'"},
                      Sharing{"OneByteInCommon", {0, 0, 243}, "'.b' and '.c'"},
                      Sharing{"InsideALongerOne", {0, 246, 0}, "'.c' and '.b'"},
                      Sharing{"AllOnOneStretch", {240, 240, 240}, "'.a' and '.b'"}),
    testsupport::caseName);

// Relocation entries and line numbers are decoded once for every section that names
// them: two sections pointing at one stretch of them are refused before either is read,
// at position 0 too, where the file header would otherwise be read as them again and
// again.
struct PartSharing {
  const char *name;
  size_t field;      // offset in a section header of the pointer made equal
  const char *parts;
};

class CoffReaderPartSharing : public ::testing::TestWithParam<PartSharing> {};

TEST_P(CoffReaderPartSharing, SectionsOverOneStretchOfThemAreRefused) {
  CoffBuilder b("t.o");
  b.section(".a", STYP_TEXT, {1, 2, 3, 4});
  b.section(".b", STYP_TEXT, {5, 6, 7, 8});
  b.symbol("x", 0, 1, C_EXT);
  b.reloc(".a", 0, 0, RELOCT_CALL).reloc(".b", 0, 0, RELOCT_CALL);
  b.line(".a", 0, 1, 0).line(".b", 0, 2, 0);
  const std::vector<uint8_t> image = b.image();
  const size_t headers = 20 + 16;
  const size_t field = GetParam().field;
  const uint32_t first = readU32(image, headers + field);
  ASSERT_NE(first, readU32(image, headers + 40 + field));
  for (uint32_t at : {first, 0u}) {
    std::vector<uint8_t> bytes = image;
    patchU32(bytes, headers + field, at);
    patchU32(bytes, headers + 40 + field, at);
    for (bool whole : {true, false}) {
      std::unique_ptr<Coff> c;
      std::string printed = whole ? readPrinting(bytes, c) : readContentsPrinting(bytes, c);
      EXPECT_EQ(printed, failure(std::string("has sections '.a' and '.b' whose ") + GetParam().parts +
                                 " share bytes of the file."))
          << "at " << at;
      EXPECT_FALSE(c);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, CoffReaderPartSharing,
                         ::testing::Values(PartSharing{"Relocations", 24, "relocation entries"},
                                           PartSharing{"LineNumbers", 28, "line numbers"}),
                         testsupport::caseName);

// ---- reading the contents alone ----

namespace {

// contents holds the headers and the sections' contents of whole, and nothing else.
void expectHeadersAndContentsAlone(const Coff &contents, const Coff &whole) {
  EXPECT_EQ(contents.cScnNum, whole.cScnNum);
  ASSERT_EQ(contents.cScnHdr.size(), whole.cScnHdr.size());
  for (const auto &[name, hdr] : whole.cScnHdr) {
    ASSERT_TRUE(contents.cScnHdr.count(name)) << name;
    EXPECT_EQ(std::memcmp(&contents.cScnHdr.at(name), &hdr, sizeof hdr), 0) << name;
  }
  ASSERT_EQ(contents.cRawData.size(), whole.cRawData.size());
  for (const auto &[name, data] : whole.cRawData) {
    const Data &other = contents.cRawData.at(name);
    ASSERT_EQ(other.size(), data.size()) << name;
    EXPECT_EQ(std::memcmp(other.bytes(), data.bytes(), data.size()), 0) << name;
  }
  EXPECT_EQ(std::memcmp(&contents.cFileHdr, &whole.cFileHdr, sizeof(filehdr)), 0);
  EXPECT_EQ(contents.cOptHdr.rom_width_bits, whole.cOptHdr.rom_width_bits);
  EXPECT_TRUE(contents.cSymbols.empty());
  EXPECT_TRUE(contents.cLineNums.empty());
  EXPECT_TRUE(contents.cRelocs.empty());
}

}  // namespace

// The headers and the sections' contents as a whole reading gives them, the long
// section names among the strings; nothing of the symbols, lines or relocations.
TEST(CoffReaderContents, HoldsHeadersAndContentsAlone) {
  CoffBuilder b = richObject();
  b.section("a_long_section_name", STYP_TEXT, {4, 3, 2, 1}, 0x40);
  b.symbol("a_symbol_with_a_long_name", 0, 1, C_EXT);
  std::vector<uint8_t> bytes = b.image();
  std::unique_ptr<Coff> whole, contents;
  ASSERT_EQ(readPrinting(bytes, whole), "");
  ASSERT_EQ(readContentsPrinting(bytes, contents), "");
  ASSERT_TRUE(whole && contents);
  EXPECT_EQ(imageOf(*whole).size(), bytes.size());
  expectHeadersAndContentsAlone(*contents, *whole);
  // The strings as far as the last long section name, where a whole reading has
  // them; none behind it.
  const int lastName = static_cast<int>(b.string("a_long_section_name"));
  std::map<int, std::string> expected = stringEntries(whole->cStrTbl);
  expected.erase(expected.upper_bound(lastName), expected.end());
  EXPECT_EQ(stringEntries(contents->cStrTbl), expected);
  EXPECT_EQ(expected.rbegin()->second, "a_long_section_name");
  EXPECT_FALSE(contents->cStrTbl.has(b.string("a_symbol_with_a_long_name")));
  // Its bytes are not those of the object it holds, which lacks the symbols.
  EXPECT_FALSE(contents->cAsRead.data);
}

// A file much larger than its contents, read from its path for the contents alone:
// the parts that lie far apart (a large section, the symbols, and a long section name
// behind every symbol's name) give what a whole reading gives.
TEST(CoffReaderContents, LargeFileGivesWhatAWholeReadingGives) {
  CoffBuilder b = richObject();
  for (int i = 0; i < 6000; ++i) b.symbol("a_symbol_named_at_length_" + std::to_string(i), 0, 1, C_EXT);
  b.section("big_code", STYP_TEXT, std::vector<uint8_t>(150001, 0xA5), 0x1000);
  ASSERT_GT(b.string("a_long_section_name_last"), b.string("a_symbol_named_at_length_5999"));
  b.section("a_long_section_name_last", STYP_TEXT, {4, 3, 2, 1}, 0x40);
  testsupport::TempDir dir;
  const std::vector<uint8_t> bytes = b.image();
  ASSERT_GT(bytes.size(), 400000u);
  testsupport::writeBytes(dir.file("big.o"), bytes);

  testing::internal::CaptureStdout();
  std::unique_ptr<Coff> whole = Coff::make(dir.file("big.o"));
  std::unique_ptr<Coff> contents = Coff::make(dir.file("big.o"), Coff::contentsOnly);
  ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(whole && contents);
  expectHeadersAndContentsAlone(*contents, *whole);
  EXPECT_EQ(contents->cScnNum.rbegin()->second, "a_long_section_name_last");
}

// A long name is found only where a whole reading would load it: at the start of a
// string before the first empty one.
TEST(CoffReaderContents, LongNamesAreFoundWhereAWholeReadingFindsThem) {
  CoffBuilder b("t.o");
  b.string("first_string");
  b.section("a_long_section_name", STYP_TEXT, {1, 2});
  std::vector<uint8_t> bytes = b.image();
  const uint32_t nameOffset = b.string("a_long_section_name");
  const size_t strings = bytes.size() - (4 + 13 + 20);
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(&bytes[strings + nameOffset])), "a_long_section_name");
  struct Case {
    const char *what;
    void (*apply)(std::vector<uint8_t> &, size_t at);
    bool found;
  };
  const Case cases[] = {
      {"AsWritten", [](std::vector<uint8_t> &, size_t) {}, true},
      {"InsideAString", [](std::vector<uint8_t> &v, size_t at) { v[at - 1] = 'x'; }, false},
      {"BehindAnEmptyString", [](std::vector<uint8_t> &v, size_t at) { v[at - 2] = 0; }, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> damaged = bytes;
    c.apply(damaged, strings + nameOffset);
    for (bool whole : {true, false}) {
      auto e = testsupport::endingOf([&] { whole ? readImage(damaged) : readContents(damaged); });
      // A name that is not found is fatal.
      EXPECT_EQ(e.status, c.found ? std::nullopt : std::optional<int>(-1))
          << c.what << (whole ? " whole" : " contents") << e.out;
    }
    if (!c.found) continue;
    std::unique_ptr<Coff> contents;
    EXPECT_EQ(readContentsPrinting(damaged, contents), "") << c.what;
    ASSERT_TRUE(contents) << c.what;
    EXPECT_EQ(contents->cScnNum.at(1), "a_long_section_name") << c.what;
  }
}

namespace {
// A file of size bytes that differ from their neighbours, written where a FileBytes
// can read it on demand (its first two bytes are the magic asked for).
struct PatternedFile {
  PatternedFile(size_t size, unsigned step) : bytes(size), path(dir.file("f.o")) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * step + (i >> 11));
    testsupport::writeBytes(path, bytes);
    magic.assign(reinterpret_cast<const char *>(bytes.data()), 2);
  }
  // True when got holds the file's n bytes at pos.
  bool holds(const uint8_t *got, uint64_t pos, uint64_t n) const {
    return got && std::equal(got, got + n, bytes.begin() + static_cast<long>(pos));
  }

  testsupport::TempDir dir;
  std::vector<uint8_t> bytes;
  std::string path;
  std::string magic;
};

// Expects check to hold in a child that may map at most 256 MiB more than it has
// mapped: parts that cost a copy each, far more than the file holds, do not fit. The
// address sanitizer's shadow memory does not fit under such a limit: there check
// runs here, unbounded.
void expectInBoundedMemory(const std::function<bool()> &check) {
#ifdef TOVA_ADDRESS_SANITIZER
  EXPECT_TRUE(check());
#else
  EXPECT_EXIT(
      {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        std::exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}
}  // namespace

// A file read on demand reads each part the first time it is asked for, and never
// again: bytes asked for once stay what they were. A file that changed since it was
// opened is read no further: the first part then read from it ends the read.
TEST(CoffFileBytes, OnDemandReadsEachPartWhenFirstAskedFor) {
  const PatternedFile made(1u << 20, 7);
  const std::vector<uint8_t> &file = made.bytes;
  const std::string &path = made.path, &magic = made.magic;
  auto same = [&](const coffio::FileBytes &bytes, uint64_t pos, uint64_t n) {
    return made.holds(bytes.get(pos, n), pos, n);
  };

  coffio::FileBytes bytes(path, magic, coffio::FileBytes::onDemand);
  ASSERT_TRUE(bytes.valid() && bytes.loadsOnDemand());
  EXPECT_EQ(bytes.size(), file.size());
  EXPECT_TRUE(same(bytes, 0, 16));
  EXPECT_TRUE(same(bytes, 300000, 100));
  EXPECT_TRUE(same(bytes, file.size() - 10, 10));  // the last piece, shorter than the others
  EXPECT_FALSE(bytes.get(file.size() - 10, 11));
  EXPECT_TRUE(same(bytes, file.size(), 0));

  // The file shrinks: what was read stays, and nothing more is read of it.
  ASSERT_EQ(::truncate(path.c_str(), 500000), 0);
  EXPECT_TRUE(same(bytes, 300000, 100));
  EXPECT_TRUE(same(bytes, file.size() - 10, 10));
  EXPECT_EQ(testsupport::readFailureOf([&] { bytes.get(400000, 10); }),
            "File '" + path + "' changed while it was being read.");

  // Read whole, the file is read at once and nothing is asked of it later.
  testsupport::writeBytes(path, file);
  coffio::FileBytes all(path, magic);
  ASSERT_TRUE(all.valid());
  EXPECT_FALSE(all.loadsOnDemand());
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_TRUE(same(all, 600000, 10));
}

// Parts asked for in any order, each over others read before or not, come back whole
// and in one piece; what was got stays in place as later parts are read, and a
// share outlives the file's bytes. Parts read again and again (each a little before
// the last, so that none is in one buffer already) end in one read of the whole file,
// not in as many copies of it.
TEST(CoffFileBytes, OnDemandPartsStayInPlaceAndComeBackWhole) {
  const PatternedFile made(3u << 20, 13);
  const std::vector<uint8_t> &file = made.bytes;
  const std::string &path = made.path, &magic = made.magic;
  auto holds = [&](const uint8_t *got, uint64_t pos, uint64_t n) { return made.holds(got, pos, n); };

  std::shared_ptr<const uint8_t> kept;
  {
    coffio::FileBytes bytes(path, magic, coffio::FileBytes::onDemand);
    ASSERT_TRUE(bytes.loadsOnDemand());
    struct Part {
      uint64_t pos, n;
    };
    const Part parts[] = {{2000000, 10}, {100000, 50},        {90000, 20000}, {2500000, 300000}, {60000, 2200000},
                          {0, 3u << 20}, {(3u << 20) - 1, 1}, {1999990, 30},  {150000, 1}};
    std::vector<const uint8_t *> got;
    for (const Part &part : parts) {
      got.push_back(bytes.get(part.pos, part.n));
      EXPECT_TRUE(holds(got.back(), part.pos, part.n)) << part.pos << " " << part.n;
    }
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(holds(got[k], parts[k].pos, parts[k].n)) << k;
    kept = bytes.share(1000000, 4096);
    EXPECT_FALSE(bytes.share(file.size() - 10, 11));

    // As many copies would take 2 GiB.
    expectInBoundedMemory([&] {
      coffio::FileBytes fresh(path, magic, coffio::FileBytes::onDemand);
      for (uint64_t k = 0; k < 2000; ++k) {
        const uint64_t pos = (2u << 20) - 1000 * k;
        if (!holds(fresh.get(pos, 1u << 20), pos, 1u << 20)) return false;
      }
      return true;
    });
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(holds(got[k], parts[k].pos, parts[k].n)) << k;
  }
  EXPECT_TRUE(holds(kept.get(), 1000000, 4096));
}

// Parts at random places and of random lengths, mostly small and near one another as
// a reader asks for them, now and then large or far: each comes back whole, and every
// part got before still holds its bytes however the runs read since were laid over it.
TEST(CoffFileBytes, OnDemandPartsAtRandomComeBackWholeAndStay) {
  const PatternedFile made(5u << 20, 31);
  const std::vector<uint8_t> &file = made.bytes;
  auto holds = [&](const uint8_t *got, uint64_t pos, uint64_t n) { return made.holds(got, pos, n); };
  std::mt19937 random(2024);
  for (int round = 0; round < 4; ++round) {
    coffio::FileBytes bytes(made.path, made.magic, coffio::FileBytes::onDemand);
    ASSERT_TRUE(bytes.loadsOnDemand());
    struct Got {
      const uint8_t *bytes;
      uint64_t pos, n;
    };
    std::vector<Got> got;
    uint64_t pos = 0;
    for (int k = 0; k < 3000; ++k) {
      const unsigned pick = random() % 100;
      if (pick < 5)
        pos = random() % file.size();
      else if (pick < 60)
        pos = std::min<uint64_t>(file.size() - 1, pos + random() % 4096);
      else
        pos -= std::min<uint64_t>(pos, random() % 70000);
      const uint64_t most = file.size() - pos;
      const uint64_t n = std::min<uint64_t>(most, pick < 3 ? random() % (2u << 20) : random() % 600);
      got.push_back({bytes.get(pos, n), pos, n});
      ASSERT_TRUE(holds(got.back().bytes, pos, n)) << round << " " << k << " " << pos << " " << n;
    }
    for (const Got &part : got) ASSERT_TRUE(holds(part.bytes, part.pos, part.n)) << round << " " << part.pos;
  }
}

// ---- files too large to read ----

// A file read passing holds what was got until the reader lets go of it; then its
// memory is read into again, but for what was shared, which stays. Parts come back
// whole wherever they lie, and asked for again and again (far more than the file
// holds) before a release, they end in one read of the whole file, not in a window
// each. A file that changed since it was opened is read no further.
TEST(CoffFileBytes, PassingHoldsPartsUntilReleased) {
  const PatternedFile made(9u << 20, 17);
  const std::vector<uint8_t> &file = made.bytes;
  auto holds = [&](const uint8_t *got, uint64_t pos, uint64_t n) { return made.holds(got, pos, n); };

  coffio::FileBytes bytes(made.path, made.magic, coffio::FileBytes::passing);
  ASSERT_TRUE(bytes.valid() && bytes.passes() && bytes.loadsOnDemand());
  EXPECT_EQ(bytes.size(), file.size());
  struct Part {
    uint64_t pos, n;
  };
  // Forward through the file, a window at a time, with parts over windows' ends,
  // one larger than a window, and one behind, in a window read before.
  const Part parts[] = {{0, 16},          {70000, 100},   {3u << 20, 10},     {(5u << 20) - 5, 10},
                        {6u << 20, 3u << 20}, {4u << 20, 20}, {(9u << 20) - 1, 1}};
  std::shared_ptr<const uint8_t> shared;
  for (int round = 0; round < 3; ++round) {
    std::vector<const uint8_t *> got;
    for (const Part &part : parts) got.push_back(bytes.get(part.pos, part.n));
    if (round == 0) shared = bytes.share(3u << 20, 10);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(holds(got[k], parts[k].pos, parts[k].n)) << round << ' ' << k;
    bytes.release();
  }
  EXPECT_FALSE(bytes.get(file.size() - 10, 11));

  // Parts far apart, asked for without a release, each a window of its own: the
  // windows let go of are read into again at other offsets, but not the one shared.
  std::vector<const uint8_t *> got;
  for (uint64_t pos = 0; pos + 100 <= file.size(); pos += 300000) got.push_back(bytes.get(pos, 100));
  for (uint64_t pos = 0, k = 0; pos + 100 <= file.size(); pos += 300000, ++k) EXPECT_TRUE(holds(got[k], pos, 100));
  bytes.release();
  EXPECT_TRUE(holds(shared.get(), 3u << 20, 10));

  // Parts of 1 MiB, each a little before the last so that none lies in a window read
  // already, 1 GiB of them without a release: as many windows would not fit.
  expectInBoundedMemory([&] {
    coffio::FileBytes again(made.path, made.magic, coffio::FileBytes::passing);
    for (uint64_t k = 0; k < 1000; ++k) {
      const uint64_t pos = (8u << 20) - 1000 * k;
      if (!holds(again.get(pos, 1u << 20), pos, 1u << 20)) return false;
    }
    return true;
  });

  coffio::FileBytes fresh(made.path, made.magic, coffio::FileBytes::passing);
  ASSERT_EQ(::truncate(made.path.c_str(), 5u << 20), 0);
  EXPECT_EQ(testsupport::readFailureOf([&] { fresh.get(1u << 20, 100); }),
            "File '" + made.path + "' changed while it was being read.");
}

// ---- files read as one version ----

namespace {
const char *loadingName(coffio::FileBytes::Loading loading) {
  return loading == coffio::FileBytes::onDemand ? "onDemand" : "passing";
}

size_t openDescriptors() {
  size_t count = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.exists() ? 1 : 0;
  return count;
}
}  // namespace

// Sets the file's modification time back to what it was, as `cp -p` or `touch -d` do
// after a rewrite: only the change time then tells the file moved.
void setModifiedTime(const std::string &path, const struct timespec &modified) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec modifiedTime(const std::string &path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// What happens to a file between two reads of it, and what each way of reading it
// then says: nothing (it goes on, every byte taken being the file's still), or the
// message that ends the run. A reader read on demand holds every byte it read and
// compares them with the file's when only the change time moved; one read passing
// holds too few to tell, and says what it saw.
struct BetweenReads {
  const char *name;
  std::function<void(const PatternedFile &)> change;
  const char *onDemand;  // the message's ending, or "" to go on
  const char *passing;
};

TEST(CoffFileBytes, AFileChangedBetweenReadsIsReadNoFurther) {
  const PatternedFile made(3u << 20, 11);
  auto rewritten = [&](size_t at) {
    std::vector<uint8_t> other = made.bytes;
    other[at] ^= 0xFF;
    return other;
  };
  // A rewrite whose writer sets the modification time back, at a byte read before or
  // at one not read yet.
  auto rewriteKeepingTime = [&](size_t at) {
    return [&, at](const PatternedFile &file) {
      const struct timespec modified = modifiedTime(file.path);
      testsupport::rewriteInPlace(file.path, rewritten(at));
      setModifiedTime(file.path, modified);
    };
  };
  const std::string status = " had its status changed while it was being read.";
  std::vector<BetweenReads> cases = {
      {"rewritten", [&](const PatternedFile &file) { testsupport::rewriteInPlace(file.path, rewritten(200)); },
       " changed while it was being read.", " changed while it was being read."},
      {"renamed over",
       [&](const PatternedFile &file) {
         testsupport::writeBytes(file.dir.file("new.o"), rewritten(200));
         ASSERT_EQ(std::rename(file.dir.file("new.o").c_str(), file.path.c_str()), 0);
       },
       " was removed while it was being read.", " was removed while it was being read."},
      {"removed", [](const PatternedFile &file) { ASSERT_EQ(::unlink(file.path.c_str()), 0); },
       " was removed while it was being read.", " was removed while it was being read."},
      {"rewritten, time kept", rewriteKeepingTime(120), " changed while it was being read.", status.c_str()},
      {"rewritten past what was read, time kept", rewriteKeepingTime((3u << 20) - 1), "", status.c_str()},
  };
  // The status changes alone: their bytes held, the reader on demand goes on.
  for (const testsupport::StatusChange &change : testsupport::statusChanges())
    cases.push_back({change.name, [apply = change.apply](const PatternedFile &file) { apply(file.path); }, "",
                     status.c_str()});
  for (auto loading : {coffio::FileBytes::onDemand, coffio::FileBytes::passing}) {
    for (const BetweenReads &between : cases) {
      SCOPED_TRACE(std::string(loadingName(loading)) + ", " + between.name);
      // A file of its own for each case: a link made by one before is no name of it.
      ::unlink(made.path.c_str());
      ::unlink((made.path + ".link").c_str());
      testsupport::writeBytes(made.path, made.bytes);
      coffio::FileBytes bytes(made.path, made.magic, loading, "Library file");
      ASSERT_TRUE(made.holds(bytes.get(100, 16), 100, 16));
      between.change(made);
      const std::string expected = loading == coffio::FileBytes::onDemand ? between.onDemand : between.passing;
      const uint64_t last = made.bytes.size() - 16;
      const uint8_t *got = nullptr;
      EXPECT_EQ(testsupport::readFailureOf([&] { got = bytes.get(last, 16); }),
                expected.empty() ? "" : "Library file '" + made.path + "'" + expected);
      if (expected.empty()) {
        // Every byte taken is of the version the file is now.
        const std::vector<uint8_t> now = testsupport::readBytes(made.path);
        EXPECT_TRUE(got && std::equal(got, got + 16, now.begin() + static_cast<long>(last)));
      }
    }
  }
}

// A read that meets the end of the file before the size the file had when it was
// opened finds a file cut or being rewritten: it is refused, never taken as a smaller
// whole file.
TEST(CoffFileBytes, AFileCutBetweenReadsIsRefused) {
  const PatternedFile made(3u << 20, 13);
  for (auto loading : {coffio::FileBytes::onDemand, coffio::FileBytes::passing}) {
    SCOPED_TRACE(loadingName(loading));
    testsupport::writeBytes(made.path, made.bytes);
    coffio::FileBytes bytes(made.path, made.magic, loading, "Library file");
    ASSERT_TRUE(made.holds(bytes.get(100, 16), 100, 16));
    ASSERT_EQ(::truncate(made.path.c_str(), 1u << 20), 0);
    EXPECT_EQ(testsupport::readFailureOf([&] { bytes.get(2u << 20, 16); }),
              "Library file '" + made.path + "' changed while it was being read.");
  }
}

// Whether a name leads to a file read before is told by its device and inode and its
// stamp together: a file made since, which the system may give the number of one
// removed, is another file, however alike.
TEST(CoffFileBytes, ANameLeadsToAFileReadOnlyWhileItIsThatVersion) {
  testsupport::TempDir dir;
  const std::string path = dir.file("a.lib"), link = dir.file("b.lib");
  testsupport::writeBytes(path, std::vector<uint8_t>(100, 'M'));
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  coffio::FilesRead files;
  EXPECT_EQ(files.find(path), nullptr);
  const coffio::FileBytes &read = files.add(coffio::FileBytes(path, "M", coffio::FileBytes::passing));
  EXPECT_EQ(files.find(path), &read);
  EXPECT_EQ(files.find(link), &read);
  EXPECT_EQ(files.find(dir.file("none.lib")), nullptr);
  // The same inode with another stamp: reused by a new file, or this one changed.
  const tova::FileStamp stamp = read.stamp();
  for (auto other : {&tova::FileStamp::size, &tova::FileStamp::modified, &tova::FileStamp::changed}) {
    tova::FileStamp now = stamp;
    ++(now.*other);
    EXPECT_EQ(files.find(now), nullptr);
  }
  EXPECT_EQ(files.find(stamp), &read);
}

// However many files are read in more than one read at once, few descriptors stay
// open: the file read least recently is closed and opened again when it is read
// next, and read on as it was. One that has become another file by then is refused.
TEST(CoffFileBytes, ManyFilesAreReadThroughFewDescriptors) {
  testsupport::TempDir dir;
  constexpr size_t kFiles = 40, kSize = 200000;
  std::vector<std::vector<uint8_t>> contents;
  std::vector<std::string> paths;
  std::vector<coffio::FileBytes> files;
  const size_t before = openDescriptors();
  for (size_t k = 0; k < kFiles; ++k) {
    std::vector<uint8_t> &bytes = contents.emplace_back(kSize);
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * (k + 3) + (i >> 9));
    bytes[0] = 'M';
    paths.push_back(dir.file("f" + std::to_string(k) + ".lib"));
    testsupport::writeBytes(paths.back(), bytes);
    files.emplace_back(paths.back(), "M", k % 2 ? coffio::FileBytes::onDemand : coffio::FileBytes::passing);
    ASSERT_TRUE(files.back().loadsOnDemand());
  }
  // Each round reads every file afresh where it was not read before.
  for (uint64_t pos : {70000u, 130000u, 190000u}) {
    for (size_t k = 0; k < kFiles; ++k) {
      files[k].letGo();
      const uint8_t *got = files[k].get(pos, 64);
      ASSERT_TRUE(got && std::equal(got, got + 64, contents[k].begin() + static_cast<long>(pos))) << k << ' ' << pos;
    }
    EXPECT_LE(openDescriptors(), before + 16);
  }
  // The first file, read least recently, has no descriptor open: renamed over, it is
  // another file when it is read next.
  testsupport::writeBytes(dir.file("new.lib"), contents[1]);
  ASSERT_EQ(std::rename(dir.file("new.lib").c_str(), paths[0].c_str()), 0);
  EXPECT_EQ(testsupport::readFailureOf([&] { files[0].get(1000, 10); }),
            "File '" + paths[0] + "' changed while it was being read.");
}

// A process out of descriptors gets back those of files read in more than one read,
// which open again as they are read; with none of those left to give, a file that
// cannot be opened for want of a descriptor is said to be so, not to be missing.
TEST(CoffFileBytes, ALackOfDescriptorsIsSaid) {
#ifdef TOVA_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
  const PatternedFile a(300000, 5);
  testsupport::TempDir dir;
  const std::string b = dir.file("b.o");
  testsupport::writeBytes(b, a.bytes);
  EXPECT_EXIT(
      {
        // One descriptor more than those open now.
        const int free = ::open("/dev/null", O_RDONLY);
        ::close(free);
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(free) + 1;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        coffio::FileBytes first(a.path, a.magic, coffio::FileBytes::passing);
        coffio::FileBytes second(b, a.magic, coffio::FileBytes::onDemand);
        bool read = a.holds(first.get(200000, 10), 200000, 10) && a.holds(second.get(200000, 10), 200000, 10) &&
                    a.holds(first.get(100000, 10), 100000, 10);
        // None left at all.
        limit.rlim_cur = static_cast<rlim_t>(free);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::cerr << testsupport::readFailureOf([&] { coffio::FileBytes(b, a.magic, coffio::FileBytes::whole, "Coff file"); });
        std::exit(read ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^Coff file '" + b + "' was not read: Too many open files\\.$");
}

// A part of no bytes lies inside the file wherever it starts from its first byte to
// its end, however the file is read, and before anything else was asked for.
TEST(CoffFileBytes, EmptyPartsLieInsideTheFileInEveryLoading) {
  const PatternedFile made(1u << 20, 5);
  const uint64_t size = made.bytes.size();
  for (auto loading : {coffio::FileBytes::whole, coffio::FileBytes::onDemand, coffio::FileBytes::passing}) {
    SCOPED_TRACE(static_cast<int>(loading));
    for (uint64_t pos : {uint64_t{0}, size / 2, size}) {
      coffio::FileBytes bytes(made.path, made.magic, loading);
      EXPECT_TRUE(bytes.get(pos, 0)) << pos;
      EXPECT_TRUE(bytes.share(pos, 0)) << pos;
    }
    coffio::FileBytes bytes(made.path, made.magic, loading);
    EXPECT_FALSE(bytes.get(size + 1, 0));
  }
}

// A sparse file beyond the bound is refused from its size alone, without a read.
TEST(CoffFileBytes, FileBeyondTheBoundIsNotRead) {
  testsupport::TempDir dir;
  std::vector<uint8_t> object = richObject().image();
  const std::string path = dir.file("huge.o");
  testsupport::writeBytes(path, object);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(coffio::FileBytes::kMaxSize + 1)), 0);
  const std::string magic(reinterpret_cast<const char *>(object.data()), 2);
  coffio::FileBytes bytes(path, magic);
  EXPECT_FALSE(bytes.valid());
  EXPECT_TRUE(bytes.tooLarge());
  EXPECT_EQ(bytes.size(), coffio::FileBytes::kMaxSize + 1);

  const std::string limit = std::to_string(coffio::FileBytes::kMaxSize);
  const std::string held = std::to_string(coffio::FileBytes::kMaxSize + 1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Coff::make(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - Coff file '" + path + "' is too large to read: it holds " +
                                                        held + " bytes, more than the " + limit + " a file may hold.\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Archive::make(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - Library file '" + path +
                                                        "' is too large to read: it holds " + held +
                                                        " bytes, more than the " + limit + " a file may hold.\n");
  // At the bound the file is taken (here no further than its first piece, as it is
  // not of the kind asked for).
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(coffio::FileBytes::kMaxSize)), 0);
  coffio::FileBytes atBound(path, "xx");
  EXPECT_TRUE(atBound.valid());
  EXPECT_FALSE(atBound.tooLarge());
}
