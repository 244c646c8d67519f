/*
 * Table-driven tests of the linker command file parser. Each Script case gets a fresh temporary
 * directory, which `create` fills with its files before `record` runs with the case's arguments
 * there. The test then checks three things: standard output after kBanner, the exit status, and an
 * empty standard error. Expected output lists each client call in the order it is made, then
 * either kDone or an errorEnd message. Calls made before an error stay in that output. One
 * instantiation covers directives in a single a.lkr, and a second covers INCLUDE, repeated names
 * and the file search. Separate tests cover the line length limit, the include depth limit and
 * absolute names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "CaseName.h"
#include "DriverRun.h"

using linkertest::errorEnd;
using linkertest::kBanner;
using linkertest::record;

namespace {

// Tail of every run that ends without error; in these tables it is paired only with status 0.
const std::string kDone = "parse done\nErrors    : 0\n\n";

// Files to create (a name ending in '/' is a directory), the arguments, and what
// follows the banner on standard output.
struct Script {
  // Names the case; the files map is keyed by paths relative to the temporary directory.
  std::string name;
  // A key ending in '/' is made as a directory, so "x.lkr/" gives a directory named x.lkr.
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string out;
  // Expected exit status: 1 for most errors, 255 for the start-after-end region case.
  int status;
};

// Writes every entry of files under dir, creating parent directories first so keys such as
// "sub/deep.lkr" or "k1/s.lkr" work. Map order does not matter because create_directories does
// nothing for a directory that already exists.
void create(const testsupport::TempDir &dir, const std::map<std::string, std::string> &files) {
  for (const auto &[name, text] : files) {
    std::filesystem::path path = dir.file(name);
    // The names in the tables are never empty, so back() always has a character to read.
    if (name.back() == '/') {
      std::filesystem::create_directories(path);
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    testsupport::writeText(path.string(), text);
  }
}

// Both instantiations below feed their Script values to this one fixture and its single test.
class CmdFile : public ::testing::TestWithParam<Script> {};

// Output is compared whole, so any extra or reordered client call fails the case.
TEST_P(CmdFile, HandsEveryDeclarationToTheClient) {
  const Script &c = GetParam();
  testsupport::TempDir dir;
  create(dir, c.files);
  auto r = record(c.args, dir.path());
  EXPECT_EQ(r.out, kBanner + c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

// Location as the parser reports it for a.lkr found in the current directory, e.g. where(3) gives
// "'./a.lkr:3'". Scripts found through /k or a backslash path are reported without the "./"
// prefix.
std::string where(int line) { return "'./a.lkr:" + std::to_string(line) + "'"; }

// Message for a directive whose attributes are rejected. The line defaults to 1, and
// StackSizeNotANumber passes 2 because a blank line comes before its directive.
std::string invalid(const std::string &keyword, int line = 1) {
  return errorEnd("Invalid attributes for " + keyword + " in " + where(line));
}


// A one-script case: a.lkr holds text and is the only argument; status defaults to 0 for cases
// ending in kDone.
Script in(const std::string &name, const std::string &text, const std::string &out, int status = 0) {
  return Script{name, {{"a.lkr", text}}, {"a.lkr"}, out, status};
}

// One of each directive with attributes in mixed orders, a tab-indented line, and a trailing
// comment that hides c.o. LKRPATH k1 produces no call of its own.
const std::string kFull =
    "// a whole target\n"
    "LIBPATH lib1;lib2 LKRPATH k1\n"
    "FILES a.o b.lib // c.o\n"
    "CODEPAGE NAME=page0 START=0 END=0x7FF PROTECTED FILL=0x3FFF\n"
    "CODEPAGE FILL=0x1 END=0xFFF START=0x800 NAME=page1\n"
    "\tDATABANK  NAME=gpr0\tSTART=0x20 END=0x7F\n"
    "SHAREBANK NAME=shr START=0xF0 END=0xFF PROTECTED\n"
    "ACCESSBANK NAME=acc START=0 END=0x1F\n"
    "SECTION NAME=.code ROM=page0\n"
    "SECTION RAM=gpr0 NAME=.udata ROM=page1\n"
    "STACK SIZE=0x40\n"
    "STACK SIZE=64 RAM=gpr0\n"
    "HEAP MINSIZE=32\n";

// Addresses print as eight lower-case hex digits, and FILL keeps its written form but is padded to
// four digits, so FILL=0x1 prints fill=0x0001. Both STACK SIZE=0x40 and SIZE=64 print 64, and a
// missing RAM leaves the field after the comma empty. Code pages are rom and banks are ram.
const std::string kFullCalls =
    "AddLibPath(lib1)\nAddLibPath(lib2)\nAddObjectFile(a.o)\nAddLibraryFile(b.lib)\n"
    "AddCodePage(page0 0x00000000-0x000007ff rom protected fill=0x3FFF)\n"
    "AddCodePage(page1 0x00000800-0x00000fff rom fill=0x0001)\n"
    "AddDataBank(gpr0 0x00000020-0x0000007f ram)\n"
    "AddShareBank(shr 0x000000f0-0x000000ff ram protected)\n"
    "AddAccessBank(acc 0x00000000-0x0000001f ram)\n"
    "AddSectionDesc(.code,page0,)\nAddSectionDesc(.udata,page1,gpr0)\n"
    "AddStackDesc(64,)\nAddStackDesc(64,gpr0)\nAddMinHeapSize(32)\n";

// Fill padding works in groups of four: 0X12345 has five digits, so it becomes eight, 0x00012345.
// 0XABCD already has four and is printed unchanged, and decimal fills are kept as written. Region
// bounds must fit 32 bits, so END=0xFFFFFFFF parses, but START=0 to that END holds 2^32 locations
// and is refused.
INSTANTIATE_TEST_SUITE_P(
    Directives, CmdFile,
    ::testing::Values(
        in("Empty", "", kDone),
        in("CommentsAndBlankLines", "// nothing\n\n   \n", kDone),
        in("EveryDirective", kFull, kFullCalls + kDone),
        // Windows line ends, and a last line without one.
        in("WindowsLineEnds", "FILES a.o\r\nLIBPATH x\r\nFILES z.o",
           "AddObjectFile(a.o)\nAddLibPath(x)\nAddObjectFile(z.o)\n" + kDone),
        // FILL: hexadecimal values padded to groups of four digits.
        in("FillPaddedToGroupsOfFourDigits",
           "CODEPAGE NAME=p START=0 END=1 FILL=0X12345\nCODEPAGE NAME=q START=2 END=3 FILL=0XABCD\n"
           "CODEPAGE NAME=r START=4 END=5 FILL=65535\n",
           "AddCodePage(p 0x00000000-0x00000001 rom fill=0x00012345)\n"
           "AddCodePage(q 0x00000002-0x00000003 rom fill=0XABCD)\n"
           "AddCodePage(r 0x00000004-0x00000005 rom fill=65535)\n" + kDone),
        in("FillNotHexadecimal", "CODEPAGE NAME=p START=0 END=1 FILL=0xZZ\n", invalid("CODEPAGE"), 1),
        // A fill pattern may be wider than 32 bits, but every character must be a digit.
        in("FillWiderThan32Bits",
           "CODEPAGE NAME=p START=0 END=1 FILL=0x12345678abc\nCODEPAGE NAME=q START=2 END=3 FILL=99999999999\n",
           "AddCodePage(p 0x00000000-0x00000001 rom fill=0x012345678abc)\n"
           "AddCodePage(q 0x00000002-0x00000003 rom fill=99999999999)\n" + kDone),
        in("FillWithALetter", "CODEPAGE NAME=p START=0 END=1 FILL=12x\n", invalid("CODEPAGE"), 1),
        in("FillWithoutDigits", "CODEPAGE NAME=p START=0 END=1 FILL=0x\n", invalid("CODEPAGE"), 1),
        // Keywords are exact and several may share a line.
        in("KeywordInLowerCase", "libpath x\n", errorEnd("Unrecognized input in " + where(1) + ": libpath"), 1),
        in("KeywordsSharingALine", "LIBPATH a LKRPATH b FILES x.o\n", "AddLibPath(a)\nAddObjectFile(x.o)\n" + kDone),
        in("LibPathTakesOneList",
           "LIBPATH a b\n", "AddLibPath(a)\n" + errorEnd("Unrecognized input in " + where(1) + ": b"), 1),
        in("KeywordAmongFiles", "FILES a.o LIBPATH x\n",
           "AddObjectFile(a.o)\n" + errorEnd("Illegal <filename> for FILES in " + where(1)), 1),
        in("CommentsEndLines", "// LIBPATH x\nFILES a.o // b.o\n", "AddObjectFile(a.o)\n" + kDone),
        // Path lists.
        in("EmptyPathInAList", "LIBPATH a;;b\n", errorEnd("Illegal <libpath> for LIBPATH in " + where(1)), 1),
        in("LibPathWithoutPaths", "\n\nLIBPATH\n", errorEnd("Illegal <libpath> for LIBPATH in " + where(3)), 1),
        in("LkrPathOfSeparatorsOnly", "LKRPATH ;\n", errorEnd("Illegal <lkrpath> for LKRPATH in " + where(1)), 1),
        in("QuotedPathList", "LIBPATH \"my dir;x\" a.o\n",
           "AddLibPath(my dir)\nAddLibPath(x)\n" + errorEnd("Unrecognized input in " + where(1) + ": a.o"), 1),
        // FILES tokens: quoting, empty quotes, and a quote left open.
        in("QuotedFileName", "FILES \"a b.o\" c.LIB\n", "AddObjectFile(a b.o)\nAddLibraryFile(c.LIB)\n" + kDone),
        in("EmptyQuotesSkipped", "FILES a.o \"\" LIBPATH z\n", "AddObjectFile(a.o)\nAddLibPath(z)\n" + kDone),
        in("FilesWithoutNames", "FILES\n", errorEnd("Illegal <filename> for FILES in " + where(1)), 1),
        in("FilesOfEmptyQuotesOnly", "FILES \"\"\n", errorEnd("Illegal <filename> for FILES in " + where(1)), 1),
        in("FileOfAnotherExtension", "FILES x.txt\n", errorEnd("Illegal <filename> for FILES in " + where(1)), 1),
        in("QuoteLeftOpen",
           "FILES x.o \"y.o\n", "AddObjectFile(x.o)\n" + errorEnd("Illegal <filename> for FILES in " + where(1)), 1),
        in("CommentInsideQuotes", "FILES \"a//b.o\"\n", errorEnd("Illegal <filename> for FILES in " + where(1)), 1),
        in("IncludeQuoteLeftOpen", "INCLUDE \"b.lkr\n", errorEnd("Illegal <filename> for INCLUDE in " + where(1)), 1),
        in("ClientRefusesAFile",
           "FILES REFUSE.o\n", "AddObjectFile(REFUSE.o)\n" + errorEnd("refused AddObjectFile(REFUSE.o)"), 1),
        // Attributes.
        in("AttributesInAnyOrder", "CODEPAGE PROTECTED FILL=0x3FFF END=0x7FF START=0 NAME=p\n",
           "AddCodePage(p 0x00000000-0x000007ff rom protected fill=0x3FFF)\n" + kDone),
        in("NameTwice", "CODEPAGE NAME=p NAME=q START=0 END=1\n", invalid("CODEPAGE"), 1),
        in("ProtectedTwice", "CODEPAGE NAME=p START=0 END=1 PROTECTED PROTECTED\n", invalid("CODEPAGE"), 1),
        in("EmptyName", "DATABANK NAME= START=0 END=1\n", invalid("DATABANK"), 1),
        in("FillOnADataBank", "DATABANK NAME=b START=0 END=1 FILL=0\n", invalid("DATABANK"), 1),
        in("EndMissing", "SHAREBANK NAME=b START=0\n", invalid("SHAREBANK"), 1),
        in("UnknownAttribute", "ACCESSBANK NAME=b START=0 END=1 SIZE=2\n", invalid("ACCESSBANK"), 1),
        in("KeywordAmongAttributes", "CODEPAGE NAME=p START=0 END=1 LIBPATH x\n", invalid("CODEPAGE"), 1),
        in("AttributeInLowerCase", "CODEPAGE name=p START=0 END=1\n", invalid("CODEPAGE"), 1),
        in("NameWithAnEqualsSign",
           "DATABANK NAME=x=y START=0x20 END=0x20\n", "AddDataBank(x=y 0x00000020-0x00000020 ram)\n" + kDone),
        in("SectionWithoutMemory", "SECTION NAME=.code\n", invalid("SECTION"), 1),
        in("ProtectedSection", "SECTION NAME=.code ROM=p PROTECTED\n", invalid("SECTION"), 1),
        in("SectionInRomAndRam", "SECTION NAME=.code ROM=page0 RAM=b\n", "AddSectionDesc(.code,page0,b)\n" + kDone),
        in("StackWithoutSize", "STACK RAM=b\n", invalid("STACK"), 1),
        in("HeapWithoutSize", "HEAP\n", invalid("HEAP"), 1),
        in("HeapSizeTwice", "HEAP MINSIZE=0x40 MINSIZE=1\n", invalid("HEAP"), 1),
        // Numbers must be whole: nothing may be dropped or wrapped silently.
        in("NumberWithLetters", "DATABANK NAME=b START=12abc END=0x20\n", invalid("DATABANK"), 1),
        in("NotANumber", "DATABANK NAME=b START=x END=0x20\n", invalid("DATABANK"), 1),
        in("NegativeNumber", "DATABANK NAME=b START=-1 END=0x20\n", invalid("DATABANK"), 1),
        in("NumberWithAPlus", "DATABANK NAME=b START=+1 END=0x20\n", invalid("DATABANK"), 1),
        in("HexadecimalWithoutDigits", "DATABANK NAME=b START=0x END=0x20\n", invalid("DATABANK"), 1),
        in("HexadecimalBeyond32Bits", "DATABANK NAME=b START=0 END=0x100000000\n", invalid("DATABANK"), 1),
        in("DecimalBeyond32Bits", "DATABANK NAME=b START=0 END=4294967296\n", invalid("DATABANK"), 1),
        in("StackSizeNotANumber", "\nSTACK SIZE=1x10\n", invalid("STACK", 2), 1),
        in("HeapSizeNotANumber", "HEAP MINSIZE=0x4G\n", invalid("HEAP"), 1),
        in("LargestNumberAndLeadingZeros", "DATABANK NAME=b START=4294967295 END=0xFFFFFFFF\nHEAP MINSIZE=007\n",
           "AddDataBank(b 0xffffffff-0xffffffff ram)\nAddMinHeapSize(7)\n" + kDone),
        // Region bounds.
        in("StartAfterEnd",
           "DATABANK NAME=b START=0x20 END=0x1F\n", errorEnd("region 'b' starting location > ending location"), 255),
        in("MoreLocationsThan32BitsCount", "CODEPAGE NAME=all START=0 END=0xFFFFFFFF\n",
           errorEnd("region 'all' has more locations than 32 bits can count in " + where(1)), 1)),
    testsupport::caseName);

// The multiple-inclusion message is matched byte for byte as printed, including its trailing
// space. A name counts as repeated when it resolves to the same found name, e.g. './a.lkr'.
// GivenTwice shows the first script is fully processed, and x.o handed over, before the repeated
// argument is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, CmdFile,
    ::testing::Values(
        // INCLUDE reads depth first, each file completely before the next token.
        Script{"IncludesReadDepthFirst",
               {{"a.lkr", "FILES m1.o\nINCLUDE inc1.lkr inc2.lkr\nFILES m2.o\n"},
                {"inc1.lkr", "FILES i1.o\nINCLUDE sub/deep.lkr\n"},
                {"sub/deep.lkr", "FILES d.o\n"},
                {"inc2.lkr", "FILES i2.o\n"}},
               {"a.lkr"},
               "AddObjectFile(m1.o)\nAddObjectFile(i1.o)\nAddObjectFile(d.o)\nAddObjectFile(i2.o)\n"
               "AddObjectFile(m2.o)\n" + kDone,
               0},
        // A file is read once per name; the name is the one it was found under.
        Script{"IncludesItself", {{"a.lkr", "INCLUDE a.lkr\n"}}, {"a.lkr"},
               errorEnd("Multliple inclusion of linker command file './a.lkr' "), 1},
        Script{"GivenTwice", {{"a.lkr", "FILES x.o\n"}}, {"a.lkr", "a.lkr"},
               "AddObjectFile(x.o)\n" + errorEnd("Multliple inclusion of linker command file './a.lkr' "), 1},
        Script{"IncludesAFileTwice", {{"a.lkr", "INCLUDE b.lkr\nINCLUDE b.lkr\n"}, {"b.lkr", ""}}, {"a.lkr"},
               errorEnd("Multliple inclusion of linker command file './b.lkr' "), 1},
        // A cycle ends at the first name met again.
        Script{"IncludeCycle", {{"a.lkr", "INCLUDE b.lkr\n"}, {"b.lkr", "INCLUDE a.lkr\n"}}, {"a.lkr"},
               errorEnd("Multliple inclusion of linker command file './a.lkr' "), 1},
        Script{"IncludeOfAnotherExtension", {{"a.lkr", "INCLUDE b.txt\n"}}, {"a.lkr"},
               errorEnd("Illegal <filename> for INCLUDE in './a.lkr:1'"), 1},
        Script{"IncludeWithoutName",
               {{"a.lkr", "\nINCLUDE\n"}}, {"a.lkr"}, errorEnd("Illegal <filename> for INCLUDE in './a.lkr:2'"), 1},
        Script{"IncludedFileMissing", {{"a.lkr", "INCLUDE b.lkr\n"}}, {"a.lkr"},
               errorEnd("Could not find linker command file 'b.lkr'."), 1},
        // Errors in an included file name that file and its line.
        Script{"ErrorInAnIncludedFile", {{"a.lkr", "\nINCLUDE b.lkr\n"}, {"b.lkr", "\n\n\nbad\n"}}, {"a.lkr"},
               errorEnd("Unrecognized input in './b.lkr:4': bad"), 1},
        // Search: ".", then /k and LKRPATH directories in order; only what came before helps.
        Script{"FoundThroughK",
               {{"k/s.lkr", "bad\n"}}, {"/k", "k", "s.lkr"}, errorEnd("Unrecognized input in 'k/s.lkr:1': bad"), 1},
        Script{"FoundThroughKWithATrailingSlash",
               {{"k/s.lkr", "bad\n"}}, {"/k", "k/", "s.lkr"}, errorEnd("Unrecognized input in 'k/s.lkr:1': bad"), 1},
        Script{"KAfterTheScriptIsNoHelp",
               {{"k/s.lkr", ""}}, {"s.lkr", "/k", "k"}, errorEnd("Could not find linker command file 's.lkr'."), 1},
        Script{"FirstDirectoryOfKThatHoldsIt",
               {{"k1/s.lkr", "bad1\n"}, {"k2/s.lkr", "bad2\n"}}, {"/k", "none;k2;k1", "s.lkr"},
               errorEnd("Unrecognized input in 'k2/s.lkr:1': bad2"), 1},
        Script{"CurrentDirectoryFirst", {{"s.lkr", "bad0\n"}, {"k/s.lkr", "bad\n"}}, {"/k", "k", "s.lkr"},
               errorEnd("Unrecognized input in './s.lkr:1': bad0"), 1},
        Script{"FoundThroughLkrPath",
               {{"a.lkr", "LKRPATH k\nINCLUDE s.lkr\n"}, {"k/s.lkr", "FILES s.o\n"}, {"k/t.lkr", "FILES t.o\n"}},
               {"a.lkr", "t.lkr"}, "AddObjectFile(s.o)\nAddObjectFile(t.o)\n" + kDone, 0},
        // A backslash path is tried as given, without a search.
        Script{"BackslashPathNotSearched", {{"k/s.lkr", ""}}, {"/k", "k", "dir\\s.lkr"},
               errorEnd("Could not find linker command file 'dir\\s.lkr'."), 1},
        Script{"BackslashPathAsGiven",
               {{"sub/s.lkr", "bad\n"}}, {"sub\\s.lkr"}, errorEnd("Unrecognized input in 'sub\\s.lkr:1': bad"), 1},
        // A directory is no script.
        Script{"ADirectory", {{"x.lkr/", ""}}, {"x.lkr"}, errorEnd("Could not open './x.lkr'"), 1}),
    testsupport::caseName);

// 1015 'd's plus "LIBPATH " make exactly 1023 characters, and the trailing "\r\n" is not counted
// against the limit.
TEST(CmdFileLines, LongestLineIsReadAndALongerOneIsAnError) {
  testsupport::TempDir dir;
  std::string dirName(1023 - 8, 'd');
  testsupport::writeText(dir.file("a.lkr"), "LIBPATH " + dirName + "\r\nFILES a.o\n");
  auto r = record({"a.lkr"}, dir.path());
  EXPECT_EQ(r.out, kBanner + "AddLibPath(" + dirName + ")\nAddObjectFile(a.o)\n" + kDone);

  testsupport::writeText(dir.file("b.lkr"), "FILES a.o\nLIBPATH " + dirName + "d\nFILES b.o\n");
  r = record({"b.lkr"}, dir.path());
  EXPECT_EQ(r.out, kBanner + "AddObjectFile(a.o)\n" + errorEnd("Line longer than 1023 characters in './b.lkr:2'"));
  EXPECT_EQ(r.status, 1);
}

// Scripts c0.lkr to c<count - 1>.lkr, each including the next; the last names x.o.
void includeChain(const testsupport::TempDir &dir, int count) {
  // Writes c0 to c(count-2), each including the next; the last file is written after the loop so
  // it names x.o instead.
  for (int k = 0; k + 1 < count; ++k)
    testsupport::writeText(dir.file("c" + std::to_string(k) + ".lkr"), "INCLUDE c" + std::to_string(k + 1) + ".lkr\n");
  testsupport::writeText(dir.file("c" + std::to_string(count - 1) + ".lkr"), "FILES x.o\n");
}

TEST(CmdFileIncludes, ADeepChainEndsWithAMessageNamingTheScriptAndLine) {
  testsupport::TempDir dir;
  // The command line's script and 100 nested INCLUDEs below it are read.
  includeChain(dir, 101);
  // With count 101 the deepest INCLUDE is the hundredth below c0.lkr, which is still accepted.
  auto r = record({"c0.lkr"}, dir.path());
  EXPECT_EQ(r.out, kBanner + "AddObjectFile(x.o)\n" + kDone);
  EXPECT_EQ(r.status, 0);

  // This chain overwrites c100.lkr so it includes c101.lkr, and that INCLUDE is the first one past
  // the limit.
  includeChain(dir, 4000);
  // Runs _telvar directly so the result's signal can be checked: the 4000-deep chain must end with
  // a message, not a crash.
  r = testsupport::run(testsupport::programPath("_telvar"), {"c0.lkr"}, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  // The error names the file holding the rejected INCLUDE, c100.lkr, not a file deeper in the
  // chain.
  EXPECT_EQ(r.out, kBanner + errorEnd("INCLUDE nests linker command files more than 100 deep in './c100.lkr:1'"));
  EXPECT_EQ(r.status, 1);
}

// Absolute names skip the search: /k elsewhere points at nothing, yet both the command-line script
// and its INCLUDE are opened by their full paths.
TEST(CmdFileLines, AbsoluteNamesAreUsedAsGiven) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("inc.lkr"), "FILES i.o\n");
  testsupport::writeText(dir.file("a.lkr"), "INCLUDE " + dir.file("inc.lkr") + "\n");
  auto r = record({"/k", "elsewhere", dir.file("a.lkr")}, dir.path());
  EXPECT_EQ(r.out, kBanner + "AddObjectFile(i.o)\n" + kDone);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
