// _telvar run as a process on fixture objects and libraries: finding and reading
// the inputs, importing library members, the processor check, the section
// attribute checks, external symbols and the partial map file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DriverRun.h"
#include "LinkFixture.h"

namespace {

using linkertest::errorEnd;
using linkertest::kBanner;
using namespace linkfixture;
using testsupport::CoffBuilder;

// What a link that passes every step prints.
const std::string kPassed = kBanner + "Errors    : 0\n\n";

// A Wren object with one code section of two words, defining and referring to the
// names given.
CoffBuilder wrenObject(const std::string &name, const std::vector<std::string> &defs,
                       const std::vector<std::string> &refs = {}, uint32_t procType = kWren) {
  CoffBuilder b = objectFor(procType, name);
  b.file(name + ".asm");
  int code = b.section(".code_" + name.substr(0, name.find('.')), STYP_TEXT, {0, 0, 0, 0});
  for (const auto &d : defs) define(b, d, code);
  for (const auto &r : refs) refer(b, r);
  return b;
}

// An object holding only one absolute symbol, for the processor checks.
CoffBuilder bareObject(const std::string &name, uint32_t procType, bool familyOnly = false) {
  CoffBuilder b = objectFor(procType, name, familyOnly);
  b.file(name + ".asm");
  return b;
}

class LinkInputs : public ::testing::Test {
protected:
  LinkInputs() { dir.script("t.lkr", kWrenScript); }
  testsupport::RunResult link(std::vector<std::string> args, const std::string &script = "t.lkr") const {
    args.insert(args.begin(), script);
    auto r = dir.link(args);
    // Nothing on standard error: a sanitizer build reports there.
    EXPECT_EQ(r.err, "");
    return r;
  }
  void expectFailure(const std::vector<std::string> &args, const std::string &message) const {
    auto r = link(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + errorEnd(message));
  }
  LinkDir dir;
};

// ---------------------------------------------------------------- finding files

TEST_F(LinkInputs, ObjectsAreLookedForInTheCurrentDirectoryFirstThenInTheLibraryPath) {
  dir.object("x.o", wrenObject("x.o", {"_x"}, {"_missing"}));
  dir.object("lib/x.o", wrenObject("x.o", {"_x"}, {"_missing"}));
  dir.object("lib/y.o", wrenObject("y.o", {"_y"}, {"_missing"}));
  // The found path names the input in later messages.
  expectFailure({"x.o", "/l", "lib"}, "could not find definition of symbol '_missing' in file './x.o'.");
  expectFailure({"y.o", "/l", "lib"}, "could not find definition of symbol '_missing' in file 'lib/y.o'.");
  // A directory with a trailing slash gives the same candidate.
  expectFailure({"y.o", "/l", "lib/"}, "could not find definition of symbol '_missing' in file 'lib/y.o'.");
  // Later directories are searched when earlier ones lack the file.
  expectFailure({"y.o", "/l", "none;lib"}, "could not find definition of symbol '_missing' in file 'lib/y.o'.");
}

TEST_F(LinkInputs, ANameWithForwardSlashesIsSearchedLikeAPlainName) {
  dir.object("lib/sub/z.o", wrenObject("z.o", {"_z"}, {"_missing"}));
  expectFailure({"sub/z.o", "/l", "lib"}, "could not find definition of symbol '_missing' in file 'lib/sub/z.o'.");
  dir.object("sub/z.o", wrenObject("z.o", {"_z"}, {"_missing"}));
  expectFailure({"sub/z.o", "/l", "lib"}, "could not find definition of symbol '_missing' in file './sub/z.o'.");
}

TEST_F(LinkInputs, NamesWithAPathAreUsedAsGiven) {
  dir.object("x.o", wrenObject("x.o", {"_x"}, {"_missing"}));
  // A directory before a backslash: no directory is searched.
  expectFailure({"nowhere\\x.o", "/l", "."}, "could not find file 'nowhere\\x.o'.");
  // An absolute path of this platform.
  const std::string absolute = dir.file("x.o");
  expectFailure({absolute, "/l", "lib"}, "could not find definition of symbol '_missing' in file '" + absolute + "'.");
}

TEST_F(LinkInputs, LibrariesAreLookedForOnlyInTheLibraryPath) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_u"}));
  dir.library("u.lib", {wrenObject("u.o", {"_u"}, {"_missing"})});
  expectFailure({"a.o", "u.lib"}, "could not find file 'u.lib'.");
  expectFailure({"a.o", "u.lib", "/l", "."}, "could not find definition of symbol '_missing' in file 'u.o'.");
}

TEST_F(LinkInputs, MissingInputsStopTheLinkBeforeAnyFileIsRead) {
  expectFailure({}, "no input object files specified.");
  dir.bytes("bad.o", {1, 2, 3});
  // The missing second name is reported although the first file is unreadable.
  expectFailure({"bad.o", "gone.o"}, "could not find file 'gone.o'.");
  dir.object("a.o", wrenObject("a.o", {"_main"}));
  expectFailure({"a.o", "gone.lib", "/l", "."}, "could not find file 'gone.lib'.");
}

// ---------------------------------------------------------------- libraries

TEST_F(LinkInputs, MembersAreImportedForWhatTheInputsNeedAndNothingElse) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_a"}));
  // m2 would fail the link if it were imported.
  dir.library("lib/one.lib", {wrenObject("m1.o", {"_a"}), wrenObject("m2.o", {"_b"}, {"_missing"})});
  auto r = link({"a.o", "one.lib", "/l", "lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPassed);
}

// A member that defines a name of no characters: its name field starts with a NUL
// but is no string-table offset. The name is indexed as any other, also as the first
// name of the libraries' index (the first one it copies), and the member comes in
// for another name it defines.
TEST_F(LinkInputs, AMemberDefiningAnEmptyNameIsIndexedAsAnyOther) {
  CoffBuilder empty = wrenObject("e.o", {});
  empty.emptyNamed(1);
  define(empty, "_a", 1);
  dir.library("lib/one.lib", {empty, wrenObject("m.o", {"_b"})});
  for (const char *needed : {"_a", "_b"}) {
    SCOPED_TRACE(needed);
    dir.object("a.o", wrenObject("a.o", {"_main"}, {needed}));
    auto r = link({"a.o", "one.lib", "/l", "lib", "/o", "t.cof"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPassed);
  }
}

TEST_F(LinkInputs, AMemberOfALaterLibraryPullsOneFromAnEarlierLibrary) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_b"}));
  dir.library("lib/first.lib", {wrenObject("ma.o", {"_a"}, {"_x2"})});
  dir.library("lib/second.lib", {wrenObject("mb.o", {"_b"}, {"_a", "_x1"})});
  // Both came in, mb before ma: the first unbound reference in link order is mb's.
  expectFailure({"a.o", "first.lib", "second.lib", "/l", "lib"},
                "could not find definition of symbol '_x1' in file 'mb.o'.");
}

TEST_F(LinkInputs, CyclicAndSelfReferencingMembersEndTheImport) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_a", "_s"}));
  dir.library("lib/cycle.lib", {wrenObject("ca.o", {"_a"}, {"_b"}), wrenObject("cb.o", {"_b"}, {"_a"}),
                                wrenObject("self.o", {"_s"}, {"_s"})});
  auto r = link({"a.o", "cycle.lib", "/l", "lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPassed);
}

// A member util.o of each of two libraries, both adding to one section: each is an
// input of its own, loaded after the other, its symbols moved and its words
// patched by its own part.
TEST_F(LinkInputs, MembersOfTheSameNameInTwoLibrariesAreTwoInputs) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_a", "_b"}));
  CoffBuilder first = objectFor(kWren, "util.o");
  first.file("one.asm");
  define(first, "_a", first.section(".code_util", STYP_TEXT, {0x11, 0x08, 0x22, 0x08}));
  CoffBuilder second = objectFor(kWren, "util.o");
  second.file("two.asm");
  define(second, "_b", second.section(".code_util", STYP_TEXT, {0x00, 0x0A}));
  second.reloc(".code_util", 0, refer(second, "_a"), RELOCT_GOTO);
  dir.library("lib/one.lib", {first});
  dir.library("lib/two.lib", {second});

  auto r = link({"a.o", "one.lib", "two.lib", "/l", "lib", "/m", "t.map"});
  ASSERT_EQ(r.out, kBanner + "Errors    : 0\n\n");
  ASSERT_EQ(r.status, 0);
  auto exe = Coff::make(dir.file("a.out"));
  ASSERT_TRUE(exe);
  const uint32_t start = exe->cScnHdr.at(".code_util").s_paddr;
  EXPECT_EQ(exe->cScnHdr.at(".code_util").s_size, 6u);
  std::map<std::string, uint32_t> values;
  for (size_t i = 0; i < exe->cSymbols.size(); i += 1 + exe->cSymbols[i].n_numaux)
    values[Coff::getName(exe->cSymbols[i], exe->cStrTbl)] = exe->cSymbols[i].n_value;
  EXPECT_EQ(values["_a"], start);
  EXPECT_EQ(values["_b"], start + 2);
  const uint32_t jump = 0x0A00 | (start & 0x1FF);
  const Data &raw = exe->cRawData.at(".code_util");
  EXPECT_EQ(std::vector<uint8_t>(raw.bytes(), raw.bytes() + raw.size()),
            (std::vector<uint8_t>{0x11, 0x08, 0x22, 0x08, static_cast<uint8_t>(jump), static_cast<uint8_t>(jump >> 8)}));
  // The map shows the inputs by their file names only.
  const std::string map = dir.read("t.map");
  EXPECT_NE(map.find(".code_util"), std::string::npos);
  EXPECT_EQ(map.find('\0'), std::string::npos);
}

std::vector<uint8_t> libraryImage(const std::string &member, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> bytes = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
  ar_hdr hdr;
  Archive::setName(hdr, member);
  Archive::setDate(hdr, 0);
  Archive::setSize(hdr, static_cast<uint32_t>(content.size()));
  Archive::setMagic(hdr);
  auto field = [&](const char *p, size_t n) { bytes.insert(bytes.end(), p, p + n); };
  field(hdr.ar_name, sizeof hdr.ar_name);
  field(hdr.ar_date, sizeof hdr.ar_date);
  field(hdr.ar_size, sizeof hdr.ar_size);
  field(hdr.ar_fmag, sizeof hdr.ar_fmag);
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

TEST_F(LinkInputs, ALibraryWhoseMemberIsNoObjectStopsTheLink) {
  dir.object("a.o", wrenObject("a.o", {"_main"}));
  dir.bytes("lib/junk.lib", libraryImage("junk.o", std::vector<uint8_t>(64, 'x')));
  auto r = link({"a.o", "junk.lib", "/l", "lib"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error - "), std::string::npos);
  EXPECT_NE(r.out.find("junk.o"), std::string::npos);
  EXPECT_EQ(r.out.find("The link stops before"), std::string::npos);
}

TEST_F(LinkInputs, AnImportedMemberIsCheckedLikeAnObject) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_a"}));
  CoffBuilder bad = wrenObject("bad.o", {"_a"});
  bad.reloc(".code_bad", 0, 99);
  dir.library("lib/bad.lib", {bad});
  auto r = link({"a.o", "bad.lib", "/l", "lib"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner +
                       "Error - Coff file 'bad.o', section '.code_bad' reloc[0] has an invalid r_symndx.\n"
                       "Error - library member 'bad.o' of library 'lib/bad.lib' is not a valid object.\n"
                       "Errors    : 2\n\n");
}

TEST_F(LinkInputs, AMemberThatDoesNotDefineWhatItsLibraryPromisesEndsTheImport) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_a"}));
  // The library's index sees _a; the link's walk takes its slot for the aux entry
  // of the entry before it, so the member would be imported again and again.
  CoffBuilder m = wrenObject("m.o", {});
  syment hider;
  std::memcpy(hider._n_name, "_hider", 6);
  hider.n_sclass = C_STAT;
  hider.n_scnum = 1;
  hider.n_numaux = 1;
  m.rawSlot(hider);
  define(m, "_a", 1);
  dir.library("lib/m.lib", {m});
  expectFailure({"a.o", "m.lib", "/l", "lib"},
                "library member 'm.o' of library 'lib/m.lib' does not define symbol '_a'.");
}

// ---------------------------------------------------------------- bad objects

TEST_F(LinkInputs, SymbolTablesTheWalkCannotReadAreRefused) {
  CoffBuilder noAux = wrenObject("a.o", {"_main"});
  syment file;
  std::memcpy(file._n_name, ".file", 5);
  file.n_sclass = C_FILE;
  file.n_scnum = N_DEBUG;
  uint32_t slot = noAux.rawSlot(file);
  dir.object("a.o", noAux);
  expectFailure({"a.o"},
                "Coff file './a.o' symbol[" + std::to_string(slot) + "] is a .file entry without its aux_file entry.");

  CoffBuilder shortRun = wrenObject("b.o", {"_main"});
  syment last;
  std::memcpy(last._n_name, "_last", 5);
  last.n_sclass = C_STAT;
  last.n_scnum = 1;
  last.n_numaux = 3;
  slot = shortRun.rawSlot(last);
  dir.object("b.o", shortRun);
  expectFailure({"b.o"}, "Coff file './b.o' symbol[" + std::to_string(slot) +
                             "] has aux entries past the end of the symbol table.");
}

// A static symbol whose aux count reads as negative: the slot it takes.
uint32_t negativeAuxSymbol(CoffBuilder &b) {
  syment neg;
  std::memcpy(neg._n_name, "_neg", 4);
  neg.n_sclass = C_STAT;
  neg.n_scnum = 1;
  neg.n_numaux = -128;
  return b.rawSlot(neg);
}

TEST_F(LinkInputs, ANegativeAuxCountIsRefusedInAnObject) {
  // On an entry that owns no aux kind the reader keeps the count as read; the
  // executable would announce aux entries that are not there.
  CoffBuilder odd = wrenObject("a.o", {"_main"}, {"_u"});
  uint32_t slot = negativeAuxSymbol(odd);
  define(odd, "_u", 1);
  dir.object("a.o", odd);
  expectFailure({"a.o"}, "Coff file './a.o' symbol[" + std::to_string(slot) + "] has a negative n_numaux.");
  EXPECT_FALSE(dir.has("a.out"));

  // On a function it is a damaged table, refused by the reader.
  CoffBuilder fn = wrenObject("b.o", {"_main"});
  syment f;
  std::memcpy(f._n_name, "_f", 2);
  f.n_sclass = C_EXT;
  f.n_scnum = 1;
  f.n_type = DT_FCN << 4;
  f.n_numaux = -2;
  fn.rawSlot(f);
  dir.object("b.o", fn);
  auto r = link({"b.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error - "), std::string::npos);
  EXPECT_EQ(r.out.find("The link stops before"), std::string::npos);
  EXPECT_FALSE(dir.has("a.out"));
}

TEST_F(LinkInputs, ANegativeAuxCountIsRefusedInALibraryMember) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_a"}));
  CoffBuilder m = wrenObject("m.o", {"_a"});
  uint32_t slot = negativeAuxSymbol(m);
  dir.object("m.o", m);
  dir.script("lib/readme.txt", "");
  // The librarian keeps the member as it was written.
  auto made = testsupport::run(testsupport::programPath("orben"), {"/q", "/c", "lib/m.lib", "m.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;
  expectFailure({"a.o", "m.lib", "/l", "lib"}, "Coff file 'm.o' symbol[" + std::to_string(slot) +
                                                   "] has a negative n_numaux. (library member 'm.o' of library "
                                                   "'lib/m.lib')");
  EXPECT_FALSE(dir.has("a.out"));
}

TEST_F(LinkInputs, AnObjectThatFailsItsCheckStopsTheLink) {
  CoffBuilder b = wrenObject("a.o", {"_main"});
  b.reloc(".code_a", 0, 1000);
  dir.object("a.o", b);
  auto r = link({"a.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Coff file './a.o', section '.code_a' reloc[0] has an invalid r_symndx.\n" +
                       "Errors    : 1\n\n");
}

// ---------------------------------------------------------------- processor

TEST_F(LinkInputs, InputsMustAgreeOnTheProcessor) {
  dir.object("wren.o", wrenObject("wren.o", {"_w"}));
  dir.object("wren2.o", wrenObject("wren2.o", {"_w2"}, {}, kWren2));
  dir.object("famw.o", bareObject("famw.o", kWren2, true));
  dir.object("faml.o", bareObject("faml.o", kLark, true));
  dir.object("bogus.o", bareObject("bogus.o", 0x7777));
  const std::string disagree = "processor types do not agree across all input files.";

  expectFailure({"wren.o", "wren2.o"}, disagree);
  expectFailure({"wren.o", "faml.o"}, disagree);
  expectFailure({"faml.o", "famw.o"}, disagree);
  expectFailure({"wren.o", "bogus.o"}, "Unsupported processor type in file './bogus.o'");
  // A family-only input takes the device of any input built for one device.
  for (const auto &order : std::vector<std::vector<std::string>>{{"famw.o", "wren.o"}, {"wren.o", "famw.o"}}) {
    auto r = link(order);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kPassed);
  }
}

TEST_F(LinkInputs, AnInputWithoutOptionalHeaderNamesNoProcessor) {
  CoffBuilder old = wrenObject("old.o", {"_main"});
  old.older();
  dir.object("old.o", old);
  auto r = link({"old.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Coff file './old.o' missing optional file header.\n" +
                       "Error - Unsupported processor type in file './old.o'\nErrors    : 2\n\n");
}

// ---------------------------------------------------------------- sections

struct ScnCase {
  const char *name;
  uint32_t flagsA, paddrA, flagsB, paddrB;
  std::string message;  // "%" stands for the section name
};

class SectionConflicts : public LinkInputs, public ::testing::WithParamInterface<ScnCase> {};

std::string named(std::string text, const std::string &name) {
  for (auto at = text.find('%'); at != std::string::npos; at = text.find('%')) text.replace(at, 1, name);
  return text;
}

TEST_P(SectionConflicts, AreReportedWithTheirMessage) {
  const ScnCase &c = GetParam();
  for (const auto &[name, flags, paddr] : {std::tuple{"a.o", c.flagsA, c.paddrA}, {"b.o", c.flagsB, c.paddrB}}) {
    CoffBuilder b = objectFor(kWren, name);
    b.section(".s", flags, {0, 0}, paddr);
    b.file(std::string(name) + ".asm");
    dir.object(name, b);
  }
  expectFailure({"a.o", "b.o"}, named(c.message, ".s"));
}

constexpr uint32_t T = STYP_TEXT, D = STYP_DATA, B = STYP_BSS, A = STYP_ABS, O = STYP_OVERLAY, S = STYP_SHARED,
                   X = STYP_ACCESS;

INSTANTIATE_TEST_SUITE_P(
    Messages, SectionConflicts,
    ::testing::Values(
        ScnCase{"unknown", 0, 0, T, 0, "unknown section type for '%' in file './a.o'."},
        ScnCase{"unknown later", T, 0, 0, 0, "section types for '%' do not match across input files."},
        ScnCase{"overlay", T, 0, T | O, 0, "section overlay types for '%' do not match across input files."},
        // Overlay flags are compared before anything else.
        ScnCase{"overlay first", D | O, 0, B | S, 0, "section overlay types for '%' do not match across input files."},
        ScnCase{"absolute overlay", T | O | A, 0x10, T | O, 0,
                "section absolute types for '%' do not match across input files."},
        ScnCase{"overlay starts", T | O | A, 0x10, T | O | A, 0x20,
                "starting addresses for absolute overlay section '%' do not match across all input files."},
        ScnCase{"types", D, 0, B, 0, "section types for '%' do not match across input files."},
        ScnCase{"share", D, 0, D | S, 0, "section share types for '%' do not match across input files."},
        ScnCase{"access", B | X, 0, B, 0, "section access types for '%' do not match across input files."},
        ScnCase{"absolute twice", T | A, 0x10, T | A, 0x10,
                "section '%' type is non-overlay and absolute but occurs in more than one input file."},
        ScnCase{"absolute first only", T | A, 0x10, T, 0,
                "section '%' type is non-overlay and absolute but occurs in more than one input file."},
        ScnCase{"absolute second only", T, 0, T | A, 0x10,
                "section '%' type is non-overlay and absolute but occurs in more than one input file."}),
    testsupport::caseName);

TEST_F(LinkInputs, SectionNamesTheLinkerMakesItselfAreRefused) {
  struct Case {
    std::string section;
    uint32_t flags;
    std::string script;  // added to the target
    bool refused;
  };
  const std::vector<Case> cases = {
      {".cinit", STYP_ROMDATA, "", true},
      {".stack", STYP_BSS, "STACK SIZE=4 RAM=gpr0\n", true},
      {".stack", STYP_BSS, "", false},
      {"table_i", STYP_ROMDATA, "", true},  // the image of the idata section "table" below
      {"other_i", STYP_ROMDATA, "", false},
      {".fill_12", STYP_TEXT, "CODEPAGE NAME=filled START=0x400 END=0x5FF FILL=0x0FFF\n", true},
      {".fill_12", STYP_TEXT, "", false},
      {".fill_x", STYP_TEXT, "CODEPAGE NAME=filled START=0x400 END=0x5FF FILL=0x0FFF\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section + (c.script.empty() ? "" : " with " + c.script));
    CoffBuilder b = wrenObject("a.o", {"_main"});
    b.section("table", STYP_DATA, {1, 2});
    b.section(c.section, c.flags, {0, 0});
    dir.object("a.o", b);
    dir.script("x.lkr", kWrenScript + c.script);
    auto r = link({"a.o"}, "x.lkr");
    EXPECT_EQ(r.status, c.refused ? 1 : 0);
    EXPECT_EQ(r.out, c.refused ? kBanner + errorEnd("section '" + c.section +
                                                    "' in file './a.o' has a name that the linker gives to a "
                                                    "section of its own.")
                               : kPassed);
  }
}

// Whether "table_i" is the image of an initialised data section is known only once
// a later input brings "table"; the refusal still names the first such section of
// the inputs in link order, not the plainer one met after it.
TEST_F(LinkInputs, TheFirstSectionOfALinkerNameIsRefusedWhateverComesAfter) {
  CoffBuilder a = wrenObject("a.o", {"_main"});
  a.section("table_i", STYP_ROMDATA, {0, 0});
  dir.object("a.o", a);
  CoffBuilder b = wrenObject("b.o", {"_other"});
  b.section(".cinit", STYP_ROMDATA, {0, 0});
  b.section("table", STYP_DATA, {1, 2});
  dir.object("b.o", b);
  dir.script("x.lkr", kWrenScript);
  auto r = link({"a.o", "b.o"}, "x.lkr");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + errorEnd("section 'table_i' in file './a.o' has a name that the linker gives to a "
                                      "section of its own."));
}

// Found by fuzzing: a data section whose name field is empty was placed but counted
// as free memory, and loading it failed an internal check.
TEST_F(LinkInputs, ASectionWithoutANameIsRefused) {
  CoffBuilder b = wrenObject("a.o", {"_main"});
  b.section("zNAME", STYP_DATA, {1, 2, 3, 4});
  std::vector<uint8_t> image = b.image();
  // The name field held inline, its first byte NUL: the name is empty.
  const char field[8] = {'z', 'N', 'A', 'M', 'E', 0, 0, 0};
  auto at = std::search(image.begin(), image.end(), field, field + 8);
  ASSERT_NE(at, image.end());
  *at = 0;
  dir.bytes("a.o", image);
  expectFailure({"a.o"}, "a section in file './a.o' has no name.");
}

// The reader keeps one header and one contents per section name, which each section
// of the name would load again: the check of the section maps refuses the input (the
// librarian refuses it by the same check).
TEST_F(LinkInputs, SectionsThatShareANameInOneInputAreRefused) {
  CoffBuilder b = wrenObject("a.o", {"_main"});
  b.section("zONE", STYP_TEXT, {1, 2, 3, 4});
  b.section("zTWO", STYP_TEXT, {5, 6, 7, 8});
  std::vector<uint8_t> image = b.image();
  for (const char *name : {"zONE", "zTWO"}) {
    auto at = std::search(image.begin(), image.end(), name, name + 4);
    ASSERT_NE(at, image.end());
    std::copy_n("zDUP", 4, at);
  }
  dir.bytes("a.o", image);
  expectFailure({"a.o"}, "Coff file './a.o', cScnHdr.size() != cScnNum.size() . ");
}

TEST_F(LinkInputs, SectionDirectivesMustSuitTheSectionType) {
  struct Case {
    uint32_t flags;
    std::string attribute;
    std::string message;  // empty: accepted
  };
  const std::string tail = " memory attribute specified in the linker command file.";
  const std::vector<Case> cases = {
      {STYP_TEXT, "RAM=gpr0", "section '.s' contains code and can not have a 'RAM'" + tail},
      {STYP_TEXT, "ROM=page1", ""},
      {STYP_DATA, "ROM=page1", "section '.s' contains initialized data and can not have a 'ROM'" + tail},
      {STYP_BSS, "ROM=page1", "section '.s' contains uninitialized data and can not have a 'ROM'" + tail},
      {STYP_BSS, "RAM=gpr1", ""},
      {STYP_ROMDATA, "RAM=gpr0", "section '.s' contains initialized rom data and can not have a 'RAM'" + tail},
      // Accepted here; placement then finds no function that owns the record.
      {STYP_ACTREC, "ROM=page0 RAM=gpr0", "unknown section type for section '.s'."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attribute);
    CoffBuilder b = wrenObject("a.o", {"_main"});
    b.section(".s", c.flags, {0, 0});
    dir.object("a.o", b);
    // A directive for a section no input holds is not checked.
    dir.script("x.lkr", kWrenScript + "SECTION NAME=.none ROM=page0 RAM=gpr0\nSECTION NAME=.s " + c.attribute + "\n");
    auto r = link({"a.o"}, "x.lkr");
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.message.empty() ? kPassed : kBanner + errorEnd(c.message));
  }
}

// ---------------------------------------------------------------- symbols

TEST_F(LinkInputs, ExternalNamesMustBeDefinedOnce) {
  dir.object("a.o", wrenObject("a.o", {"_main", "_twice"}));
  dir.object("b.o", wrenObject("b.o", {"_twice"}));
  expectFailure({"a.o", "b.o"}, "symbol '_twice' has multiple definitions.");

  dir.object("c.o", wrenObject("c.o", {"_cinit"}));
  expectFailure({"c.o"}, "symbol '_cinit' has multiple definitions.");

  // Statics of one name never conflict.
  CoffBuilder s1 = wrenObject("s1.o", {"_main"});
  s1.symbol("_local", 0, 1, C_STAT);
  CoffBuilder s2 = wrenObject("s2.o", {});
  s2.symbol("_local", 0, 1, C_STAT);
  dir.object("s1.o", s1);
  dir.object("s2.o", s2);
  auto r = link({"s1.o", "s2.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kPassed);
}

TEST_F(LinkInputs, TheStackSymbolsExistOnlyWithAStack) {
  dir.object("def.o", wrenObject("def.o", {"_stack"}));
  dir.object("ref.o", wrenObject("ref.o", {"_main"}, {"_stack", "_stksize", "_cinit"}));
  dir.script("stack.lkr", kWrenScript + "STACK SIZE=4\n");

  auto r = link({"def.o"}, "stack.lkr");
  EXPECT_EQ(r.out, kBanner + errorEnd("symbol '_stack' has multiple definitions."));
  r = link({"ref.o"}, "stack.lkr");
  EXPECT_EQ(r.out, kPassed);

  // Without a stack an input may define "_stack"; "_stksize" then has no definition.
  expectFailure({"ref.o", "def.o"}, "could not find definition of symbol '_stksize' in file './ref.o'.");
  expectFailure({"ref.o"}, "could not find definition of symbol '_stack' in file './ref.o'.");
}

TEST_F(LinkInputs, SectionReferencesNeedNoDefinition) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {".code_a", ".", "._nosuch"}));
  // Binding passes; resolving the values after placement is where they are refused.
  expectFailure({"a.o"}, "could not resolve section reference 'code_a' in file './a.o'.");
}

// ---------------------------------------------------------------- map file

std::string partialMap(const std::string &regions) {
  return "TELVAR 3.10.03, Linker\n"
         "Linker Error Map File - Created <date>\n"
         "\n"
         "*Warning* - This is only a partial map file due to a link time error.\n"
         "   Only sections which were allocated prior to the error are shown below.\n"
         "\n" +
         regions;
}

const std::string kHeader =
    "    Memory      Start        End              Section    Address Size(Bytes)\n"
    " ---------  ---------  ---------            ---------  ---------  ---------\n";

TEST_F(LinkInputs, ABindingFailureLeavesThePartialMap) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_missing"}));
  auto r = link({"a.o", "/m", "t.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + errorEnd("could not find definition of symbol '_missing' in file './a.o'."));
  ASSERT_TRUE(dir.has("t.map"));
  const std::string raw = dir.read("t.map");
  // Written as text: every line ends in CR LF.
  EXPECT_EQ(raw.find("\n"), raw.find("\r\n") + 1);
  EXPECT_EQ(maskDate(unixLines(raw)),
            partialMap("CODEPAGES:\n" + kHeader +
                       "     page0     0x0000     0x01ff                                           \n"
                       "\n"
                       "     page1     0x0200     0x03ff                                           \n"
                       "\n"
                       "\n"
                       "SHAREBANKS:\n" +
                       kHeader +
                       "       shr     0x0040     0x0047                                           \n"
                       "\n"
                       "\n"
                       "DATABANKS:\n" +
                       kHeader +
                       "      gpr0     0x0008     0x001f                                           \n"
                       "\n"
                       "      gpr1     0x0028     0x003f                                           \n"
                       "\n"
                       "\n"
                       "ACCESSBANKS:\n"
                       "\n"));
}

TEST_F(LinkInputs, ADefinitionFailureLeavesThePartialMapAndAnInputFailureNone) {
  dir.object("a.o", wrenObject("a.o", {"_main"}));
  dir.object("b.o", wrenObject("b.o", {"_main"}));
  auto r = link({"a.o", "b.o", "/m", "t.map"});
  EXPECT_EQ(r.out, kBanner + errorEnd("symbol '_main' has multiple definitions."));
  EXPECT_TRUE(dir.has("t.map"));

  dir.object("l.o", wrenObject("l.o", {"_l"}, {}, kLark));
  r = link({"a.o", "l.o", "/m", "none.map"});
  EXPECT_EQ(r.out, kBanner + errorEnd("processor types do not agree across all input files."));
  EXPECT_FALSE(dir.has("none.map"));

  // Without /m no map file is written at all.
  r = link({"a.o", "b.o"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> maps;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".map") maps.push_back(entry.path().filename());
  EXPECT_EQ(maps, std::vector<std::string>{"t.map"});
}

TEST_F(LinkInputs, AMapFileThatCannotBeWrittenIsReported) {
  dir.object("a.o", wrenObject("a.o", {"_main"}, {"_missing"}));
  auto r = link({"a.o", "/m", "nodir/t.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not open map file 'nodir/t.map' for writing.\n" +
                       "Error - could not find definition of symbol '_missing' in file './a.o'.\n"
                       "Errors    : 2\n\n");
  // A device that takes nothing fails the write, not the open.
  if (testsupport::exists("/dev/full")) {
    r = link({"a.o", "/m", "/dev/full"});
    EXPECT_EQ(r.out, kBanner + "Error - Could not open map file '/dev/full' for writing.\n" +
                         "Error - could not find definition of symbol '_missing' in file './a.o'.\n"
                         "Errors    : 2\n\n");
  }
}

}  // namespace
