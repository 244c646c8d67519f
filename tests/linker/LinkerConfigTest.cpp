/*
 * Runs the real linker on small scripts and checks that each set of declarations is either
 * accepted or refused with one exact message, then checks the configuration dump it prints. Each
 * parameterised case writes its script into a fresh temporary directory as a.lkr, puts that name
 * after the case's extra arguments and runs the linker there through withLinker. Accepted cases
 * must exit with 0 and begin with the banner, "parse done" and the dump header. Refused ones must
 * exit with 1 and print only the banner and the message wrapped by errorEnd.
 */
#include <gtest/gtest.h>

#include "CaseName.h"
#include "DriverRun.h"

using linkertest::errorEnd;
using linkertest::kBanner;
using linkertest::withLinker;

namespace {

// A script (a.lkr) plus extra arguments before it, handed to the real Linker.
struct Config {
  // Passed through testsupport::caseName as the generated test's name, so each case needs a
  // distinct name that is valid in a test name.
  std::string name;
  std::string script;
  // Placed before the script's name on the command line, so options such as /m or /o, and object
  // files named here, come before a.lkr.
  std::vector<std::string> args;
  // A refusal's message is compared whole, including any trailing space; most messages here end in
  // a space, but the map, output and heap size ones do not.
  std::string error;  // empty: accepted
};

class LinkerConfig : public ::testing::TestWithParam<Config> {};

TEST_P(LinkerConfig, AcceptsOrRefusesWithItsMessage) {
  const Config &c = GetParam();
  // A new directory per case, so one case never reads another's a.lkr, and relative names such as
  // out.map resolve inside it.
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("a.lkr"), c.script);
  std::vector<std::string> args = c.args;
  // The script always comes last, which is why args is first copied out of the const parameter.
  args.push_back("a.lkr");
  auto r = withLinker(args, dir.path());
  if (c.error.empty()) {
    EXPECT_EQ(r.status, 0) << r.out;
    // rfind with position 0 can only match at the start, so this is a prefix test; the dump after
    // the header depends on the script and is not checked here.
    EXPECT_EQ(r.out.rfind(kBanner + "parse done\nLinker:\n", 0), 0u) << r.out;
  } else {
    // Exact equality means the run must stop at the first error it reports; a second message or
    // any dump after it fails the case.
    EXPECT_EQ(r.out, kBanner + errorEnd(c.error));
    EXPECT_EQ(r.status, 1);
  }
}

// END is inclusive: p0 ending at 0x800 shares 0x800 with p1 and is refused, while 0x7FF and 0x800
// only touch. The third share bank spans 0x170 to 0x177, 8 locations against 16, which gives the
// length error. "/mb.map" carries its file name with no space. HEAP MINSIZE=0x40 is reported in
// decimal as '64'.
INSTANTIATE_TEST_SUITE_P(
    Declarations, LinkerConfig,
    ::testing::Values(
        // Code pages may touch but not overlap; the new region is named first.
        Config{"CodePagesTouching",
               "CODEPAGE NAME=p0 START=0 END=0x7FF\nCODEPAGE NAME=p1 START=0x800 END=0xFFF\n", {}, ""},
        Config{"CodePagesOverlapping",
               "CODEPAGE NAME=p0 START=0 END=0x800\nCODEPAGE NAME=p1 START=0x800 END=0xFFF\n", {},
               "memory 'p1' overlaps memory 'p0' "},
        // Program and data memory are separate spaces sharing one name space.
        Config{"ProgramAndDataApart", "CODEPAGE NAME=p0 START=0 END=0x7F\nDATABANK NAME=d0 START=0 END=0x7F\n", {}, ""},
        Config{"CodePageAndDataBankOfOneName",
               "CODEPAGE NAME=p0 START=0 END=0x7F\nDATABANK NAME=p0 START=0x80 END=0xFF\n", {},
               "duplicate definition of memory 'p0' "},
        Config{"DataBankAndAccessBankOfOneName",
               "DATABANK NAME=d0 START=0 END=0x7F\nACCESSBANK NAME=d0 START=0x80 END=0xFF\n", {},
               "duplicate definition of memory 'd0' "},
        // One share bank may be declared several times with one size.
        Config{"ShareBankDeclaredTwice",
               "SHAREBANK NAME=s START=0x70 END=0x7F\nSHAREBANK NAME=s START=0xF0 END=0xFF\n", {}, ""},
        Config{"ShareBankOfAnotherLength",
               "SHAREBANK NAME=s START=0x70 END=0x7F\nSHAREBANK NAME=s START=0xF0 END=0xFF\n"
               "SHAREBANK NAME=s START=0x170 END=0x177\n",
               {}, "inconsistent length definitions of SHAREBANK 's' "},
        Config{"ShareBankOverlappingItself",
               "SHAREBANK NAME=s START=0x70 END=0x7F\nSHAREBANK NAME=s START=0x78 END=0x87\n", {},
               "memory 's' overlaps memory 's' "},
        Config{"ShareBankThenDataBankOfOneName",
               "SHAREBANK NAME=s START=0x70 END=0x7F\nDATABANK NAME=s START=0 END=0x6F\n", {},
               "duplicate definition of memory 's' "},
        Config{"ShareBankThenCodePageOfOneName",
               "SHAREBANK NAME=s START=0x70 END=0x7F\nCODEPAGE NAME=s START=0 END=0x6F\n", {},
               "duplicate definition of memory 's' "},
        Config{"DataBankThenShareBankOfOneName",
               "DATABANK NAME=s START=0 END=0x6F\nSHAREBANK NAME=s START=0x70 END=0x7F\n", {},
               "duplicate definition of memory 's' "},
        // The first overlap is looked for among data banks, then share banks, then access banks.
        Config{"DataBanksBeforeAccessBanks",
               "ACCESSBANK NAME=acc START=0 END=0x5F\nDATABANK NAME=d0 START=0x60 END=0x7F\n"
               "DATABANK NAME=d1 START=0x50 END=0x6F\n",
               {}, "memory 'd1' overlaps memory 'd0' "},
        Config{"ShareBanksBeforeAccessBanks",
               "SHAREBANK NAME=s START=0x70 END=0x7F\nACCESSBANK NAME=acc START=0x60 END=0x70\n", {},
               "memory 'acc' overlaps memory 's' "},
        // Of several regions overlapped, the one declared first is named, wherever it lies.
        Config{"FirstDeclaredOfSeveralOverlapped",
               "CODEPAGE NAME=p0 START=0x200 END=0x2FF\nCODEPAGE NAME=p1 START=0 END=0xFF\n"
               "CODEPAGE NAME=p2 START=0x80 END=0x200\n",
               {}, "memory 'p2' overlaps memory 'p0' "},
        Config{"OverlapInsideARegion",
               "CODEPAGE NAME=p0 START=0x100 END=0x1FF\nCODEPAGE NAME=p1 START=0 END=0xFF\n"
               "CODEPAGE NAME=p2 START=0x180 END=0x18F\n",
               {}, "memory 'p2' overlaps memory 'p0' "},
        Config{"DataBankNamedBeforeShareAndAccessBanks",
               "ACCESSBANK NAME=acc START=0 END=0x1F\nSHAREBANK NAME=s START=0x20 END=0x2F\n"
               "DATABANK NAME=d0 START=0x40 END=0x4F\nDATABANK NAME=d1 START=0x10 END=0x47\n",
               {}, "memory 'd1' overlaps memory 'd0' "},
        Config{"ShareBankNamedBeforeAccessBank",
               "ACCESSBANK NAME=acc START=0 END=0x1F\nSHAREBANK NAME=s START=0x20 END=0x2F\n"
               "DATABANK NAME=d START=0x10 END=0x27\n",
               {}, "memory 'd' overlaps memory 's' "},
        // Repeated names of files and options; the comparison is on the names as given.
        Config{"ObjectFileTwice", "FILES x.o\n", {"x.o"}, "mutliple inclusion of object file 'x.o' "},
        Config{"ObjectFileUnderAnotherName", "FILES x.o\n", {"dir\\x.o"}, ""},
        Config{"LibraryFileTwice", "FILES x.lib x.lib\n", {}, "mutliple inclusion of library file 'x.lib' "},
        Config{"MapFileTwice", "", {"/m", "a.map", "/mb.map"}, "multiple map files declared: 'a.map', 'b.map'"},
        Config{"OutputFileTwice",
               "", {"/o", "a.cof", "/o", "a.cof"}, "multiple output files declared: 'a.cof', 'a.cof'"},
        Config{"HeapSizeTwice",
               "HEAP MINSIZE=0x40\nHEAP MINSIZE=0x40\n", {}, "multiple min heap sizes declared: '64', '64'"},
        // Sections and the stack name regions declared before them.
        Config{"SectionBeforeItsCodePage", "SECTION NAME=.code ROM=p0\nCODEPAGE NAME=p0 START=0 END=0x7F\n", {},
               "undefined CODEPAGE 'p0' for SECTION '.code' "},
        Config{"SectionInADataBankAsRom", "DATABANK NAME=d0 START=0 END=0x7F\nSECTION NAME=.code ROM=d0\n", {},
               "undefined CODEPAGE 'd0' for SECTION '.code' "},
        Config{"SectionInACodePageAsRam", "CODEPAGE NAME=p0 START=0 END=0x7F\nSECTION NAME=.d RAM=p0\n", {},
               "undefined DATABANK/SHAREBANK 'p0' for SECTION '.d' "},
        Config{"SectionTwice",
               "CODEPAGE NAME=p0 START=0 END=0x7F\nSECTION NAME=.c ROM=p0\nSECTION NAME=.c ROM=p0\n", {},
               "duplicate definitions of SECTION '.c' "},
        Config{"SectionAndStackInAnAccessBank",
               "CODEPAGE NAME=p START=0 END=0x7F\nACCESSBANK NAME=a START=0 END=0x7F\nSECTION NAME=.x ROM=p RAM=a\n"
               "STACK SIZE=0x10 RAM=a\n",
               {}, ""},
        Config{"StackInACodePage", "CODEPAGE NAME=p0 START=0 END=0x7F\nSTACK SIZE=0x10 RAM=p0\n", {},
               "undefined DATABANK/SHAREBANK 'p0' for STACK. "},
        Config{"StackTwice", "STACK SIZE=0x10\nSTACK SIZE=0x10\n", {}, "multiple STACK definitions "}),
    testsupport::caseName);

// One script with every kind of declaration, plus /m, /o and /s. Each fragment is searched for on
// its own, so only the text inside a fragment is checked, not the order of the fragments.
TEST(LinkerConfigDump, KeepsCopiesOfEveryDeclaration) {
  testsupport::TempDir dir;
  // LIBPATH lib;lib yields cLibPath[0] and [1], both lib; a repeated library path is kept, while
  // repeated object and library files are refused.
  testsupport::writeText(dir.file("a.lkr"),
                         "LIBPATH lib;lib\nFILES x.o y.lib\nCODEPAGE NAME=page START=0 END=0x7FF FILL=0x3FFF\n"
                         "DATABANK NAME=gpr START=0x20 END=0x7F PROTECTED\n"
                         "SECTION NAME=.code ROM=page\nSTACK SIZE=0x40 RAM=gpr\nHEAP MINSIZE=0x40\n");
  auto r = withLinker({"/m", "out.map", "/o", "out.cof", "/s", "a.lkr"}, dir.path());
  EXPECT_EQ(r.status, 0);
  const std::string dump = r.out;
  // The section line expects an empty cRunMemory because only ROM=page is given; PROTECTED shows
  // as protected=1, and a bank with no FILL shows hasFill=0 and an empty fill.
  for (const std::string expected : {
           "Linker:\n  cMinHeapSize=0x00000040\n  cStackDesc=StackDesc:  cSize=0x00000040, cRunMemory=gpr\n"
           "  cMapFile=out.map\n  cOutputFile=out.cof\n\n  cObjectFile[0]=x.o\n\n  cLibraryFile[0]=y.lib\n\n",
           "  cCodePage[0]=   Memory: name=page start=0x00000000 end=0x000007ff type=rom protected=0 hasFill=1 "
           "fill=0x3FFF\n",
           "  cDataBanks[0]=   Memory: name=gpr start=0x00000020 end=0x0000007f type=ram protected=1 hasFill=0 fill=\n",
           "  cSectionDesc[0]=   SectionDesc:  cName=.code, cLoadMemory=page, cRunMemory=\n\n",
           "  cLibPath[0]=lib\n  cLibPath[1]=lib\n\n  cStrip=1\n------- Linker Internals: \n"})
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\nin:\n" << dump;
}

// An empty script shows the starting values: min heap 0x20, a stack of size 0 with no memory,
// empty map and output names and cStrip=0. Each empty list still prints its blank line, and the
// run ends with 0 errors.
TEST(LinkerConfigDump, DefaultsBeforeAnyDeclaration) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("a.lkr"), "");
  auto r = withLinker({"a.lkr"}, dir.path());
  EXPECT_EQ(r.out, kBanner +
                       "parse done\nLinker:\n  cMinHeapSize=0x00000020\n  cStackDesc=StackDesc:  cSize=0x00000000, "
                       "cRunMemory=\n  cMapFile=\n  cOutputFile=\n\n\n\n\n\n\n\n\n\n  cStrip=0\n"
                       "------- Linker Internals: \nErrors    : 0\n\n");
}

}  // namespace
