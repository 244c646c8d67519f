// Whole links run as processes: the executable and the map file they leave, and
// the converters that read the executable.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DriverRun.h"
#include "LinkFixture.h"
#include "Sanitizer.h"

namespace {

using linkertest::errorEnd;
using linkertest::kBanner;
using namespace linkfixture;
using testsupport::CoffBuilder;

const std::string kDone = kBanner + "Errors    : 0\n\n";

// The start of the message that refuses a link making too many bytes no input holds.
const std::string kTooMuch =
    "the link makes more than 67108864 bytes of sections that no input file holds (unbacked sections, the stack "
    "and fill); the largest: ";

std::vector<uint8_t> bytesOf(const Coff &coff, const std::string &name) {
  const Data &data = coff.cRawData.at(name);
  return data.size() ? std::vector<uint8_t>(data.bytes(), data.bytes() + data.size()) : std::vector<uint8_t>{};
}

struct FamilyCase {
  const char *name;
  uint32_t processor;
  std::string script;
  std::vector<uint8_t> code;
  std::vector<uint8_t> image;  // of the data bytes 41 42 43
  std::vector<uint8_t> fill;   // the first bytes of the first fill section
};

void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.name; }

class FamilyLinks : public ::testing::TestWithParam<FamilyCase> {
protected:
  LinkDir dir;
};

// One object of a code section, an initialised and an uninitialised data section,
// with a source file, a function and a line; no relocations.
CoffBuilder program(uint32_t processor, const std::vector<uint8_t> &code) {
  CoffBuilder b = objectFor(processor, "a.o");
  int text = b.section(".code", STYP_TEXT, code);
  int data = b.section(".idata_values", STYP_DATA, {0x41, 0x42, 0x43});
  int bss = b.bss(".udata", 2);
  uint32_t file = b.file("a.asm");
  uint32_t main = b.function("main", static_cast<int16_t>(text), 0);
  define(b, "values", data);
  define(b, "scratch", bss, 1);
  b.line(".code", file, 3, 0, main);
  return b;
}

TEST_P(FamilyLinks, ExecutableAndMapAreWrittenAndTheConvertersReadThem) {
  const FamilyCase &c = GetParam();
  dir.object("a.o", program(c.processor, c.code));
  dir.script("t.lkr", c.script);
  auto r = dir.link({"t.lkr", "a.o", "/m", "t.map", "/o", "t.cof"});
  ASSERT_EQ(r.out, kDone);
  ASSERT_EQ(r.status, 0);

  auto exe = Coff::make(dir.file("t.cof"));
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->verify());
  EXPECT_EQ(exe->cFileHdr.f_flags, F_EXECUTABLE);
  EXPECT_EQ(exe->cOptHdr.proc_type, c.processor);
  EXPECT_EQ(bytesOf(*exe, ".code"), c.code);
  EXPECT_EQ(bytesOf(*exe, ".idata_values"), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
  EXPECT_EQ(bytesOf(*exe, ".idata_values_i"), c.image);
  EXPECT_EQ(exe->cScnHdr.at(".udata").s_scnptr, 0u);
  std::vector<uint8_t> fill = bytesOf(*exe, ".fill_1");
  ASSERT_GE(fill.size(), c.fill.size());
  EXPECT_EQ(std::vector<uint8_t>(fill.begin(), fill.begin() + c.fill.size()), c.fill);
  EXPECT_EQ(exe->cLineNums.at(".code").size(), 1u);

  std::string map = maskDate(unixLines(dir.read("t.map")));
  EXPECT_EQ(map.rfind("TELVAR 3.10.03, Linker\nLinker Map File - Created <date>\n", 0), 0u) << map;
  EXPECT_NE(map.find("                     main "), std::string::npos) << map;
  EXPECT_NE(map.find(" .idata_values      idata "), std::string::npos) << map;

  auto hex = testsupport::run(testsupport::programPath("vorlan"), {"t.cof"}, dir.path());
  EXPECT_EQ(hex.status, 0) << hex.out;
  EXPECT_TRUE(dir.has("t.hex"));
  auto cod = testsupport::run(testsupport::programPath("sandril"), {"t.cof"}, dir.path());
  EXPECT_EQ(cod.status, 0) << cod.out << cod.err;
  EXPECT_TRUE(dir.has("t.cod"));
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyLinks,
    ::testing::Values(
        FamilyCase{"Wren", kWren,
                   "CODEPAGE NAME=page0 START=0 END=0x1FF FILL=0x0FFF\n"
                   "DATABANK NAME=gpr0 START=0x08 END=0x1F\n",
                   {0x00, 0x0C, 0x03, 0x00},
                   {0x41, 0x08, 0x42, 0x08, 0x43, 0x08},
                   {0xFF, 0x0F, 0xFF, 0x0F}},
        FamilyCase{"Lark", kLark,
                   "CODEPAGE NAME=page0 START=0 END=0x7FF FILL=0x3FFF\n"
                   "DATABANK NAME=gpr0 START=0x20 END=0x7F\n",
                   {0x00, 0x30, 0x08, 0x00},
                   {0x41, 0x34, 0x42, 0x34, 0x43, 0x34},
                   {0xFF, 0x3F, 0xFF, 0x3F}},
        FamilyCase{"Kite", kKite,
                   "CODEPAGE NAME=page0 START=0 END=0x7FF FILL=300\n"
                   "DATABANK NAME=gpr0 START=0x20 END=0xFF\n",
                   {0x00, 0xB0, 0x02, 0x00},
                   {0x41, 0x42, 0x43},
                   {0x2C, 0x01, 0x2C, 0x01}},
        FamilyCase{"Hawk", kHawk,
                   "CODEPAGE NAME=page0 START=0 END=0x3FF FILL=0x0102ABCD\n"
                   "ACCESSBANK NAME=acc START=0 END=0x5F\n"
                   "DATABANK NAME=gpr0 START=0x100 END=0x1FF\n",
                   {0x00, 0x0E, 0x12, 0x00},
                   {0x41, 0x42, 0x43},
                   {0x02, 0x01, 0xCD, 0xAB, 0x02, 0x01}}),
    testsupport::caseName);

class LinkOutput : public ::testing::Test {
protected:
  LinkDir dir;
};

TEST_F(LinkOutput, StrippedLinkHasNoSymbolsOrLines) {
  dir.object("a.o", program(kLark, {0x00, 0x30}));
  dir.script("t.lkr", "CODEPAGE NAME=page0 START=0 END=0x7FF\nDATABANK NAME=gpr0 START=0x20 END=0x7F\n");
  auto r = dir.link({"t.lkr", "a.o", "/s", "/m", "t.map"});
  ASSERT_EQ(r.out, kDone);
  auto exe = Coff::make(dir.file("a.out"));
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->verify());
  EXPECT_EQ(exe->cFileHdr.f_flags, 0x0086);
  EXPECT_TRUE(exe->cSymbols.empty());
  EXPECT_TRUE(exe->cLineNums.empty());
  std::string map = unixLines(dir.read("t.map"));
  EXPECT_NE(map.find("                              Symbols - Sorted by Address\n"
                     "                     Name    Address   Location    Storage File                     \n"
                     "                ---------  ---------  ---------  --------- ---------                \n"
                     "\n\n"),
            std::string::npos)
      << map;
}

TEST_F(LinkOutput, FullMapReplacesThePartialOne) {
  dir.object("a.o", program(kLark, {0x00, 0x30}));
  dir.script("t.lkr", "CODEPAGE NAME=page0 START=0 END=0x7FF\nDATABANK NAME=gpr0 START=0x20 END=0x7F\n");
  testsupport::writeText(dir.file("t.map"), "stale");
  auto r = dir.link({"t.lkr", "a.o", "/m", "t.map"});
  ASSERT_EQ(r.out, kDone);
  std::string map = unixLines(dir.read("t.map"));
  EXPECT_EQ(map.find("partial"), std::string::npos);
  EXPECT_NE(map.find("Program Memory Usage"), std::string::npos);
  EXPECT_EQ(map.substr(map.size() - 3), "\n\n\n");
}

// A map is put in place as the executable is: a name that is no regular file is
// refused, and the device stays.
TEST_F(LinkOutput, UnwritableMapFailsTheLinkAfterTheExecutable) {
  dir.object("a.o", program(kLark, {0x00, 0x30}));
  dir.script("t.lkr", "CODEPAGE NAME=page0 START=0 END=0x7FF\nDATABANK NAME=gpr0 START=0x20 END=0x7F\n");
  auto r = dir.link({"t.lkr", "a.o", "/m", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  // The partial map written after placement has already failed; that is reported once.
  EXPECT_EQ(r.out, kBanner + errorEnd("Could not open map file '/dev/full' for writing."));
  EXPECT_TRUE(dir.has("a.out"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(LinkOutput, ExecutableThatCannotTakeItsNameFailsAndLeavesNoTemporaryFile) {
  dir.object("a.o", program(kLark, {0x00, 0x30}));
  dir.script("t.lkr", "CODEPAGE NAME=page0 START=0 END=0x7FF\nDATABANK NAME=gpr0 START=0x20 END=0x7F\n");
  std::filesystem::create_directory(dir.file("out"));
  auto r = dir.link({"t.lkr", "a.o", "/o", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + errorEnd("Could not open Coff file 'out' for writing."));
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.o", "out", "t.lkr"}));
}

// A rename would put a plain file where the pipe is: the name is refused instead.
TEST_F(LinkOutput, ExecutableNamingAPipeIsRefusedAndThePipeStays) {
  dir.object("a.o", program(kLark, {0x00, 0x30}));
  dir.script("t.lkr", "CODEPAGE NAME=page0 START=0 END=0x7FF\nDATABANK NAME=gpr0 START=0x20 END=0x7F\n");
  ASSERT_EQ(::mkfifo(dir.file("out").c_str(), 0666), 0);
  auto r = dir.link({"t.lkr", "a.o", "/o", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + errorEnd("Could not open Coff file 'out' for writing."));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("out")));
}

// Two bytes per location for more than 0x7FFFFFFF locations: far more fill than a
// link may make.
TEST_F(LinkOutput, FillBeyondTheBoundFailsTheLinkAndWritesNoExecutable) {
  dir.object("a.o", program(kLark, {0x00, 0x30, 0x08, 0x00}));
  dir.script("t.lkr",
             "CODEPAGE NAME=page0 START=0 END=0x7FF\n"
             "CODEPAGE NAME=big START=0x800 END=0xFFFFFFFF FILL=0x3FFF\n"
             "DATABANK NAME=gpr0 START=0x20 END=0x7F\n");
  auto r = dir.link({"t.lkr", "a.o", "/m", "t.map", "/o", "t.cof"});
  EXPECT_EQ(r.out, kBanner + errorEnd(kTooMuch + "fill of memory 'big' (8589930496 bytes), section '.udata' (2 "
                                                "bytes)."));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.has("t.cof"));
  // The partial map of the placement stays.
  EXPECT_TRUE(dir.has("t.map"));
}

// _telvar run in dir with at most 1 GiB of address space, where no sanitizer
// (which reserves far more) runs with it.
testsupport::RunResult linkInBoundedMemory(const LinkDir &dir, const std::vector<std::string> &args) {
#ifdef TOVA_ADDRESS_SANITIZER
  return dir.link(args);
#else
  std::vector<std::string> shell = {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", testsupport::programPath("_telvar")};
  shell.insert(shell.end(), args.begin(), args.end());
  return testsupport::run("/bin/sh", shell, dir.path());
#endif
}

TEST_F(LinkOutput, AFilledPageOfFourGigaLocationsIsRefusedBeforeItsFillIsMade) {
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  dir.script("t.lkr",
             "CODEPAGE NAME=big START=0 END=0xFFFFFFFE FILL=0x3FFF\n"
             "ACCESSBANK NAME=acc START=0 END=0x5F\n"
             "DATABANK NAME=gpr0 START=0x100 END=0x1FF\n");
  auto r = linkInBoundedMemory(dir, {"t.lkr", "a.o", "/o", "t.cof"});
  // Of its 0xFFFFFFFF locations the code, the image of the data and the table take 21.
  EXPECT_EQ(r.out, kBanner + errorEnd(kTooMuch + "fill of memory 'big' (4294967274 bytes), section '.udata' (2 "
                                                "bytes)."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.has("t.cof"));
}

// An object whose four sections (code unless flags say otherwise) of 16 MiB each
// have no contents in the file: 64 MiB of zeros, the most that one file may hold.
std::vector<uint8_t> unbackedObject(const std::string &name, uint32_t flags = STYP_TEXT,
                                    const std::string &defines = "", const std::string &refers = "") {
  CoffBuilder b = objectFor(kHawk, name);
  const std::string stem = name.substr(0, name.find('.'));
  for (int k = 0; k < 4; ++k) b.bss(".u" + std::to_string(k) + "_" + stem, 1);
  if (!defines.empty()) define(b, defines, 1);
  if (!refers.empty()) refer(b, refers);
  std::vector<uint8_t> image = b.image();
  for (size_t k = 0; k < 4; ++k) {
    const size_t header = filehdr::kSize + opthdr::kSize + k * scnhdr::kSize;
    testsupport::patchU32(image, header + 16, 16u << 20);  // s_size
    testsupport::patchU32(image, header + 36, flags);      // s_flags
  }
  return image;
}

const std::string kHugePage =
    "CODEPAGE NAME=big START=0 END=0xFFFFFFFE\n"
    "ACCESSBANK NAME=acc START=0 END=0x5F\n"
    "DATABANK NAME=gpr0 START=0x100 END=0x1FF\n";

TEST_F(LinkOutput, ObjectsOfUnbackedSectionsAreRefusedOnceTheirSumPassesTheBound) {
  dir.script("t.lkr", kHugePage);
  std::vector<std::string> args = {"t.lkr", "/o", "t.cof"};
  for (int k = 0; k < 32; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "u%02d.o", k);
    auto image = unbackedObject(name);
    ASSERT_EQ(image.size(), 200u);
    dir.bytes(name, image);
    args.push_back(name);
  }
  // The second object passes the bound with its first section.
  auto r = linkInBoundedMemory(dir, args);
  EXPECT_EQ(r.out, kBanner + errorEnd(kTooMuch + "section '.u0_u00' (16777216 bytes), section '.u0_u01' (16777216 "
                                                "bytes), section '.u1_u00' (16777216 bytes)."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.has("t.cof"));
}

TEST_F(LinkOutput, UnbackedSectionsOfLibrariesCountAgainstTheBound) {
  dir.script("t.lkr", kHugePage);
  // A library member holds no contents of its uninitialised data, and the
  // librarian keeps it so.
  dir.bytes("a.o", unbackedObject("a.o", STYP_TEXT, "_main", "_b"));
  dir.bytes("b.o", unbackedObject("b.o", STYP_BSS, "_b"));
  dir.bytes("c.o", unbackedObject("c.o", STYP_BSS, "_c"));
  // A member the link imports counts like an object.
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "b.lib", "b.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  auto r = linkInBoundedMemory(dir, {"t.lkr", "a.o", "b.lib", "/l", ".", "/o", "t.cof"});
  EXPECT_EQ(r.out, kBanner + errorEnd(kTooMuch + "section '.u0_a' (16777216 bytes), section '.u0_b' (16777216 "
                                                "bytes), section '.u1_a' (16777216 bytes)."));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.has("t.cof"));

  // A member the link does not import counts for nothing: beside b.o, c.o changes
  // nothing of the refusal. The librarian refuses to write a library whose members
  // pass the bound together; one library's members behind another's make it.
  made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "c.lib", "c.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  std::vector<uint8_t> joined = testsupport::readBytes(dir.file("b.lib"));
  const std::vector<uint8_t> second = testsupport::readBytes(dir.file("c.lib"));
  joined.insert(joined.end(), second.begin() + 8, second.end());
  dir.bytes("bc.lib", joined);
  r = linkInBoundedMemory(dir, {"t.lkr", "a.o", "bc.lib", "/l", ".", "/o", "t.cof"});
  EXPECT_EQ(r.out, kBanner + errorEnd(kTooMuch + "section '.u0_a' (16777216 bytes), section '.u0_b' (16777216 "
                                                "bytes), section '.u1_a' (16777216 bytes)."));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.has("t.cof"));
}

// A library is read for its index only: a member costs memory when the link imports
// it. A library whose one member holds 64 MiB of uninitialised data, named 48 times,
// costs a link that imports nothing none of it, nor does a member that holds more
// than one library may.
TEST_F(LinkOutput, MembersTheLinkDoesNotImportCostNoMemory) {
  dir.script("t.lkr", kHugePage);
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  dir.bytes("big.o", unbackedObject("big.o", STYP_BSS, "_unused"));
  // 64 MiB of uninitialised data, the most one library may hold, named 48 times.
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "big.lib", "big.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  std::vector<std::string> args = {"t.lkr", "a.o"};
  for (int k = 0; k < 48; ++k) {
    const std::string name = "big" + std::to_string(k) + ".lib";
    std::filesystem::create_symlink("big.lib", dir.file(name));
    args.push_back(name);
  }
  args.insert(args.end(), {"/l", ".", "/o", "t.cof"});
  auto r = linkInBoundedMemory(dir, args);
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.has("t.cof"));
}

// A library of 1,000 MB that holds a few kB on disk: its one member's contents are a
// hole of the file. A link that imports nothing of it reads its index alone, and a
// file named again (a link to it, a hard link, another path to it) is not read
// again: six names of it cost a link under 1 GiB of address space little.
TEST_F(LinkOutput, ASparseLibraryNamedSixTimesCostsItsIndexOnce) {
  dir.script("t.lkr", kHugePage);
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  CoffBuilder b = objectFor(kHawk, "big.o");
  define(b, "_unused", b.section(".big", STYP_DATA, {1, 2, 3, 4}));
  dir.object("big.o", b);
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "big.lib", "big.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  // The section's 4 bytes become a hole of the file, and what follows them moves
  // behind it.
  std::vector<uint8_t> library = testsupport::readBytes(dir.file("big.lib"));
  const size_t image = 8 + 280, header = image + filehdr::kSize + opthdr::kSize;
  const uint32_t contents = testsupport::readU32(library, header + 20);
  const uint32_t hole = 1000000000 - static_cast<uint32_t>(library.size());
  testsupport::patchU32(library, header + 16, hole);
  testsupport::patchU32(library, image + 8, testsupport::readU32(library, image + 8) + hole - 4);
  const std::vector<uint8_t> head(library.begin(), library.begin() + static_cast<long>(image + contents));
  const std::vector<uint8_t> tail(library.begin() + static_cast<long>(image + contents + 4), library.end());
  dir.bytes("big.lib", head);
  {
    std::fstream out(dir.file("big.lib"), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(head.size() + hole));
    out.write(reinterpret_cast<const char *>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.file("big.lib").c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 1000000000 - 4);
  ASSERT_LT(st.st_blocks * 512, 1 << 20);
  std::filesystem::create_symlink("big.lib", dir.file("soft1.lib"));
  std::filesystem::create_symlink("soft1.lib", dir.file("soft2.lib"));
  std::filesystem::create_hard_link(dir.file("big.lib"), dir.file("hard.lib"));
  auto r = linkInBoundedMemory(dir, {"t.lkr", "a.o", "big.lib", "soft1.lib", "./big.lib", "hard.lib", "soft2.lib",
                                     dir.file("big.lib"), "/l", ".", "/o", "t.cof"});
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.has("t.cof"));
}

TEST_F(LinkOutput, UnevenFillWarnsInVerboseModeAndTheLinkSucceeds) {
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  dir.script("t.lkr",
             "CODEPAGE NAME=rom START=0 END=0x3FF FILL=0x1234\n"
             "ACCESSBANK NAME=acc START=0 END=0x5F\n"
             "DATABANK NAME=gpr0 START=0x100 END=0x1FF\n");
  auto quiet = dir.link({"t.lkr", "a.o"});
  EXPECT_EQ(quiet.out, kDone);
  EXPECT_EQ(quiet.status, 0);
  auto r = dir.link({"t.lkr", "a.o", "/v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "Warning - Fill pattern for memory 'rom' doesn't divide evenly into\n"
                       "          unused program locations.  Last value was truncated.\n"
                       "Errors    : 0\nWarnings  : 1\n\n");
}

}  // namespace

// ---- inputs every program that reads COFF refuses ----

// Each program that reads an object or an executable, run on path in dir under a
// 1 GiB address-space limit: what it printed and its status.
struct Reading {
  const char *program;
  std::vector<std::string> args;  // "IN" stands for the input
  const char *found;              // what the messages put before the input's name
};

const std::vector<Reading> &everyReader() {
  static const std::vector<Reading> readers = {
      {"_telvar", {"/q", "t.lkr", "IN", "/o", "t.cof"}, "./"},
      {"vorlan", {"/q", "IN"}, ""},
      {"sandril", {"/q", "IN"}, ""},
      {"orben", {"/q", "/c", "t.lib", "IN"}, ""},
  };
  return readers;
}

testsupport::RunResult readInBoundedMemory(const LinkDir &dir, const Reading &reading, const std::string &input,
                                           const char *kib = "1048576") {
  std::vector<std::string> args = {"-c", std::string("ulimit -v ") + kib + " && exec \"$0\" \"$@\"",
                                   testsupport::programPath(reading.program)};
  for (const std::string &arg : reading.args) args.push_back(arg == "IN" ? input : arg);
#ifdef TOVA_ADDRESS_SANITIZER
  return testsupport::run(testsupport::programPath(reading.program),
                          std::vector<std::string>(args.begin() + 3, args.end()), dir.path());
#else
  return testsupport::run("/bin/sh", args, dir.path());
#endif
}

// Two code sections laid over one stretch of the file would each be copied whole: their
// raw data, their relocation entries or their line numbers.
TEST(EveryReader, RefusesSectionsThatShareBytesOfTheFile) {
  const std::pair<size_t, const char *> parts[] = {
      {20, "raw data"}, {24, "relocation entries"}, {28, "line numbers"}};
  for (const auto &[field, what] : parts) {
    LinkDir dir;
    CoffBuilder b = objectFor(kHawk, "a.o");
    b.section(".code", STYP_TEXT, {0x00, 0x0E, 0x12, 0x00});
    b.section(".more", STYP_TEXT, {0x01, 0x0E, 0x12, 0x00});
    b.function("main", 1, 0);
    b.reloc(".code", 0, 0, RELOCT_CALL).reloc(".more", 0, 0, RELOCT_CALL);
    b.line(".code", 0, 1, 0).line(".more", 0, 2, 0);
    std::vector<uint8_t> bytes = b.image();
    const size_t headers = 20 + 16;
    testsupport::patchU32(bytes, headers + 40 + field, testsupport::readU32(bytes, headers + field));
    dir.bytes("a.o", bytes);
    dir.script("t.lkr", "CODEPAGE NAME=rom START=0 END=0xFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n");
    for (const Reading &reading : everyReader()) {
      auto r = readInBoundedMemory(dir, reading, "a.o");
      EXPECT_EQ(r.status, 1) << reading.program << r.out;
      EXPECT_EQ(r.err, "") << reading.program;
      Reading loud = reading;
      loud.args.erase(loud.args.begin());
      r = readInBoundedMemory(dir, loud, "a.o");
      EXPECT_NE(r.out.find("Error - Coff file '" + std::string(reading.found) +
                           "a.o' has sections '.code' and '.more' whose " + what + " share bytes of the file.\n"),
                std::string::npos)
          << reading.program << r.out;
      for (const char *output : {"t.cof", "a.hex", "a.cod", "a.lst", "t.lib"})
        EXPECT_FALSE(dir.has(output)) << reading.program << " wrote " << output;
    }
  }
}

// Sections of one name share one list of relocation entries, which grows with each
// of them: grown by the entries of each alone it would be copied once per section,
// and a 24 MB object of 1,000 such sections took a minute to read.
TEST(EveryReader, ManySectionsOfOneNameAreReadAtOnce) {
  LinkDir dir;
  constexpr uint32_t kSections = 1000, kRelocs = 2000;
  CoffBuilder b = objectFor(kHawk, "a.o");
  b.section(".code", STYP_TEXT, {0x00, 0x0E});
  std::vector<uint8_t> bytes = b.image();
  // The sections' headers, each with its own stretch of (zero) relocation entries,
  // then the string table's length: nothing else is needed to read them.
  const uint32_t headersEnd = 20 + 16 + 40 * kSections;
  std::vector<uint8_t> image(bytes.begin(), bytes.begin() + 20 + 16);
  testsupport::patchU16(image, 2, kSections);
  testsupport::patchU32(image, 8, 0);
  testsupport::patchU32(image, 12, 0);
  for (uint32_t k = 0; k < kSections; ++k) {
    std::vector<uint8_t> header(bytes.begin() + 36, bytes.begin() + 76);
    testsupport::patchU32(header, 20, 0);                              // no raw data in the file
    testsupport::patchU32(header, 24, headersEnd + 12 * kRelocs * k);  // relocation entries
    testsupport::patchU32(header, 28, 0);
    testsupport::patchU16(header, 32, kRelocs);
    testsupport::patchU16(header, 34, 0);
    image.insert(image.end(), header.begin(), header.end());
  }
  image.resize(image.size() + size_t{12} * kRelocs * kSections);
  image.insert(image.end(), {4, 0, 0, 0});
  dir.bytes("a.o", image);
  bool inTime = false;
  auto r = testsupport::runWithin(testsupport::programPath("orben"), {"/c", "t.lib", "a.o"}, dir.path(),
                                  std::chrono::seconds(30), inTime);
  EXPECT_TRUE(inTime);
  EXPECT_EQ(r.out, "ORBEN 3.10.03, Librarian\nPart of the Telvar tool chain; no warranties\n\n"
                   "Error - Coff file 'a.o' has more than one section named '.code'.\n"
                   "Errors    : 1\n\n");
  EXPECT_FALSE(dir.has("t.lib"));
}

// A sparse file of 3 GiB that begins like an object is refused from its size, at once
// and in little memory.
TEST(EveryReader, RefusesAFileTooLargeBeforeReadingIt) {
  LinkDir dir;
  std::vector<uint8_t> bytes = program(kHawk, {0x00, 0x0E, 0x12, 0x00}).image();
  dir.bytes("big.o", bytes);
  ASSERT_EQ(::truncate(dir.file("big.o").c_str(), off_t{3} << 30), 0);
  dir.script("t.lkr", "CODEPAGE NAME=rom START=0 END=0xFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n");
  for (const Reading &reading : everyReader()) {
    Reading loud = reading;
    loud.args.erase(loud.args.begin());
    auto r = readInBoundedMemory(dir, loud, "big.o");
    EXPECT_EQ(r.status, 1) << reading.program << r.out;
    EXPECT_NE(r.out.find("Error - Coff file '" + std::string(reading.found) +
                         "big.o' is too large to read: it holds 3221225472 bytes, more than the 1073741824 a file "
                         "may hold.\n"),
              std::string::npos)
        << reading.program << r.out;
  }
}

// An input whose bytes find no room in memory is no file that cannot be opened: the
// run says it is out of memory (a sparse object and library of 256 MiB, under 64 MiB
// of address space, each read whole).
TEST(EveryReader, AnInputWithoutRoomInMemoryIsReportedAsSuch) {
#ifdef TOVA_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  LinkDir dir;
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  dir.object("big.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "big.lib", "a.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char *big : {"big.o", "big.lib"}) ASSERT_EQ(::truncate(dir.file(big).c_str(), off_t{256} << 20), 0);
  dir.script("t.lkr", "CODEPAGE NAME=rom START=0 END=0xFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n");
  const Reading readers[] = {
      {"_telvar", {"t.lkr", "IN", "/o", "t.cof"}, ""},
      {"sandril", {"IN"}, ""},
      {"orben", {"/c", "t.lib", "IN"}, ""},
      {"orben", {"/d", "IN", "a.o"}, ""},
  };
  for (const Reading &reading : readers) {
    const char *input = reading.args[0] == "/d" ? "big.lib" : "big.o";
    auto r = readInBoundedMemory(dir, reading, input, "65536");
    EXPECT_EQ(r.status, 1) << reading.program << r.out;
    EXPECT_NE(r.out.find("Error - Out of memory.\n"), std::string::npos) << reading.program << r.out;
    EXPECT_EQ(r.out.find("Could not open"), std::string::npos) << reading.program << r.out;
  }
  EXPECT_FALSE(dir.has("t.cof"));
  EXPECT_FALSE(dir.has("t.lib"));
}

// An input that the system will not open for want of a descriptor, or of its own
// memory, is no file that cannot be opened: the run says why, and writes nothing.
TEST(EveryReader, AnInputWithoutADescriptorLeftIsReportedAsSuch) {
  LinkDir dir;
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "x.lib", "a.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  dir.script("t.lkr", "CODEPAGE NAME=rom START=0 END=0xFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n");
  dir.script("outer.lkr", "INCLUDE t.lkr\n");
  struct Case {
    Reading reading;
    const char *input;
    const char *kind;
  };
  const Case cases[] = {
      {{"_telvar", {"IN", "a.o", "/o", "t.cof"}, "./"}, "t.lkr", "Linker command file"},
      {{"_telvar", {"outer.lkr", "a.o", "/o", "t.cof"}, "./"}, "t.lkr", "Linker command file"},
      {{"_telvar", {"t.lkr", "IN", "/o", "t.cof"}, "./"}, "a.o", "Coff file"},
      {{"_telvar", {"t.lkr", "a.o", "IN", "/l", ".", "/o", "t.cof"}, "./"}, "x.lib", "Library file"},
      {{"vorlan", {"IN"}, ""}, "a.o", "Coff file"},
      {{"sandril", {"IN"}, ""}, "a.o", "Coff file"},
      {{"orben", {"/c", "t.lib", "IN"}, ""}, "a.o", "Coff file"},
      {{"orben", {"/t", "IN"}, ""}, "x.lib", "Library file"},
      {{"orben", {"/x", "IN", "a.o"}, ""}, "x.lib", "Library file"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args;
    for (const std::string &arg : c.reading.args) args.push_back(arg == "IN" ? c.input : arg);
    const std::string path = std::string(c.reading.found) + c.input;
    const std::string wanting = std::string(c.kind) + " '" + path + "' was not read: ";
    const std::pair<int, std::string> failures[] = {{EMFILE, wanting + "Too many open files."},
                                                    {ENFILE, wanting + "Too many open files in system."},
                                                    {ENOMEM, "Out of memory."}};
    for (const auto &[error, message] : failures) {
      bool followed = false;
      auto r = testsupport::runFailingCalls(testsupport::programPath(c.reading.program), args, dir.path(),
                                            testsupport::FailedCall(SYS_openat, error, path), followed);
      if (!followed) GTEST_SKIP() << "no system call can be failed here";
      EXPECT_EQ(r.status, 1) << c.reading.program << r.out;
      EXPECT_NE(r.out.find("Error - " + message + "\n"), std::string::npos) << c.reading.program << r.out;
      EXPECT_EQ(r.out.find("Could not open"), std::string::npos) << c.reading.program << r.out;
      for (const char *output : {"t.cof", "a.hex", "a.cod", "a.lst", "t.lib"})
        EXPECT_FALSE(dir.has(output)) << c.reading.program << " wrote " << output;
    }
  }
}

// An output whose temporary file the system will not make for want of a descriptor,
// or of its own memory, is no name that cannot be written: the run says why, ends with
// 1, and leaves no output nor temporary file behind. The lock a library's directory
// gives is no different.
TEST(EveryWriter, AnOutputWithoutADescriptorLeftIsReportedAsSuch) {
  LinkDir dir;
  dir.object("a.o", program(kHawk, {0x00, 0x0E, 0x12, 0x00}));
  dir.script("t.lkr",
             "CODEPAGE NAME=rom START=0 END=0xFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n"
             "DATABANK NAME=gpr0 START=0x100 END=0x1FF\n");
  ASSERT_EQ(dir.link({"t.lkr", "a.o", "/o", "in.cof"}).out, kDone);
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "in.lib", "a.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  std::filesystem::create_directory(dir.file("x"));
  struct Case {
    const char *program;
    std::vector<std::string> args;
    std::string cwd;
    std::string opened;  // the name, or a pattern of the names, that the failing open opens
    unsigned skip;       // of those opens, the ones that go through
    std::string failed;  // what the message begins with
  };
  const std::string tooMany = "Could not open ";
  const Case cases[] = {
      {"_telvar", {"t.lkr", "a.o", "/o", "t.cof"}, ".", ".telvar-*", 0, tooMany + "Coff file 't.cof' for writing"},
      {"_telvar", {"t.lkr", "a.o", "/o", "t.cof", "/m", "t.map"}, ".", ".telvar-*", 0,
       tooMany + "map file 't.map' for writing"},
      {"vorlan", {"in.cof"}, ".", ".vorlan-*", 0, tooMany + "hex file 'in.hex' for writing"},
      {"sandril", {"in.cof"}, ".", ".sandril-*", 0, tooMany + "list file 'in.lst' for writing"},
      {"sandril", {"in.cof"}, ".", ".sandril-*", 1, tooMany + "Cod file 'in.cod' for writing"},
      {"orben", {"/c", "t.lib", "a.o"}, ".", ".orben-*", 0, tooMany + "library file 't.lib' for writing"},
      {"orben", {"/c", "t.lib", "a.o"}, ".", ".", 0, "Could not lock library file 't.lib'"},
      {"orben", {"/x", "../in.lib"}, "x", ".orben-*", 0, tooMany + "Coff file 'a.o' for writing"},
  };
  for (const Case &c : cases) {
    const std::pair<int, std::string> failures[] = {{EMFILE, c.failed + ": Too many open files."},
                                                    {ENFILE, c.failed + ": Too many open files in system."},
                                                    {ENOMEM, "Out of memory."}};
    for (const auto &[error, message] : failures) {
      bool followed = false;
      auto r = testsupport::runFailingCalls(testsupport::programPath(c.program), c.args, dir.file(c.cwd),
                                            testsupport::FailedCall(SYS_openat, error, c.opened, c.skip), followed);
      if (!followed) GTEST_SKIP() << "no system call can be failed here";
      EXPECT_EQ(r.status, 1) << c.failed << r.out;
      EXPECT_NE(r.out.find("Error - " + message + "\n"), std::string::npos) << c.failed << r.out;
      for (const char *output : {"t.cof", "t.map", "in.hex", "in.cod", "in.lst", "t.lib", "x/a.o"})
        EXPECT_FALSE(dir.has(output)) << c.failed << " wrote " << output;
      for (const std::string &in : {dir.path(), dir.file("x")})
        for (const char *prefix : {".telvar-", ".vorlan-", ".sandril-", ".orben-"})
          EXPECT_EQ(testsupport::entriesStartingWith(in, prefix), std::vector<std::string>{}) << c.failed;
    }
  }
}

// More sections than a symbol can number: one message, before any symbol is checked.
TEST(EveryReader, LinkOfMoreSectionsThanAnExecutableNumbersIsRefusedOnce) {
  LinkDir dir;
  CoffBuilder b = objectFor(kHawk, "a.o");
  for (int k = 0; k < 32800; ++k) b.section(std::string("c").append(std::to_string(k)), STYP_TEXT, {0x00, 0x00});
  b.function("main", 1, 0);
  for (int k = 2; k <= 32800; k += 100) b.symbol(std::string("s").append(std::to_string(k)), 0, static_cast<int16_t>(k), C_STAT);
  dir.object("a.o", b);
  dir.script("t.lkr", "CODEPAGE NAME=rom START=0 END=0xFFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n");
  auto r = dir.link({"t.lkr", "a.o", "/o", "t.cof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + errorEnd("The link makes 32801 sections, more than the 32767 an executable can number."));
  EXPECT_FALSE(dir.has("t.cof"));
}
