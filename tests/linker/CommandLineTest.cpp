/*
 * Runs the recording parser driver as a separate process for each row of a case table. It compares
 * the driver's complete standard output and exit status with the expected ones, and its standard
 * error with the empty string. Expected output is built from the banner, the help text, one line
 * per client call the driver records, and errorEnd's error summary, so the order in which
 * arguments reach the client is part of every check. Each row runs in a fresh temporary directory,
 * and a last test outside the table passes a script by absolute path.
 */
#include <gtest/gtest.h>

#include "CaseName.h"
#include "DriverRun.h"

using linkertest::errorEnd;
using linkertest::kBanner;
using linkertest::record;

namespace {

// Compared byte for byte with what the driver prints, trailing spaces included, so any change to
// the help screen must be mirrored here exactly.
const std::string kHelp =
    "Syntax:   telvar { cmdfile | [objfile] | [libfile] | [option] } ...  \n"
    "  'cmdfile' is the name of a linker command file.              \n"
    "       All linker command files must have the extension '.lkr' \n"
    "  'objfile' is the name of an assembler or compiler generated object file. \n"
    "       All object files must have the extension '.o'.          \n"
    "  'libfile' is the name of a librarian created library file.   \n"
    "       All library files must have the extension '.lib'.       \n"
    "  'option'  is a linker command line option described below.   \n"
    "\n"
    "Linker command line options:                                   \n"
    "   /o <filename>   : specify output file 'filename', default is 'a.out'  \n"
    "   /m <filename>   : create map file 'filename'                          \n"
    "   /l <pathlist>   : list of directories to search for library/object files\n"
    "   /k <pathlist>   : list of directories to search for linker command files\n"
    "   /n <length>     : number of lines per listing page (0 = no pagination)\n"
    "   /h, /?          : show this help screen                   \n"
    "   /a <hexformat>  : specify format of hex programming file  \n"
    "                     valid formats are INHX8M, INHX8S, INHX32\n"
    "   /d              : don't create listing file               \n"
    "   /q              : quiet mode operation (display no warnings or errors)\n"
    "   /v              : verbose mode operation (display all warnings and errors)\n";

// Every case runs in a directory that holds one empty linker script, a.lkr.
struct Case {
  std::string name;
  std::vector<std::string> args;
  // The whole expected standard output, compared exactly; quiet mode drops the banner and the
  // error summary.
  std::string out;
  // Exit status as the parent sees it: the help cases end with -1, which a POSIX parent reads as
  // 255, the low eight bits of the value.
  int status;
};

class CommandLine : public ::testing::TestWithParam<Case> {};

// A new TempDir per case keeps runs from seeing each other's files, and the driver runs inside it
// so that the relative name a.lkr resolves to the empty script.
TEST_P(CommandLine, CallsTheClientAndEndsAsExpected) {
  const Case &c = GetParam();
  testsupport::TempDir dir;
  // An empty script parses without errors, so cases naming a.lkr end in "parse done" and, outside
  // quiet mode, a zero error count.
  testsupport::writeText(dir.file("a.lkr"), "");
  auto r = record(c.args, dir.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  // Every message, errors included, is expected on standard output; anything on standard error
  // fails the case.
  EXPECT_EQ(r.err, "");
}

// Summary after a successful parse outside quiet mode; with /v a Warnings line follows the Errors
// line, as StripAndVerbose shows.
const std::string kDone = "parse done\nErrors    : 0\n\n";

// Each client call appears in the output as soon as its argument is parsed, so calls made before a
// failing argument still show. In LibraryPathWithAnEmptyPart, AddLibPath(a) precedes the -l error.
// OutputNamedLikeASwitch shows the quiet pre-scan and the parser reading one argument differently:
// /q becomes the output name, yet the banner and summary are both gone. Option values are checked
// strictly: hex formats match only in upper case, and any empty part in a library or script path
// list fails the whole switch.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        // Help: no argument, /h or /? end with -1 and no summary; earlier arguments are handed on first.
        Case{"NoArguments", {}, kBanner + kHelp, 255},
        Case{"Help", {"/h"}, kBanner + kHelp, 255},
        Case{"QuestionMark", {"-?"}, kBanner + kHelp, 255},
        Case{"HelpAfterAnObject", {"x.o", "/H"}, kBanner + "AddObjectFile(x.o)\n" + kHelp, 255},
        Case{"HelpInQuietMode", {"/q", "/?"}, kHelp, 255},
        // Quiet: the pre-scan takes exact arguments only; a later q still silences the rest.
        Case{"QuietAlone", {"/q"}, "", 1},
        Case{"QuietInUpperCase", {"-Q"}, "", 1},
        Case{"QuietWithAScript", {"/Q", "a.lkr"}, "parse done\n", 0},
        Case{"QuietGluedToMore", {"-qv"}, kBanner, 1},
        // Inputs by extension, in any case; the name part must be long enough.
        Case{"ExtensionsInUpperCase", {"A.O", "lib.LIB", "Link.LKR"},
             kBanner + "AddObjectFile(A.O)\nAddLibraryFile(lib.LIB)\n" +
                 errorEnd("Could not find linker command file 'Link.LKR'."),
             1},
        Case{"InputsAfterTheScript",
             {"a.lkr", "dir\\x.o", "b.lib"}, kBanner + "AddObjectFile(dir\\x.o)\nAddLibraryFile(b.lib)\n" + kDone, 0},
        Case{"BareObjectExtension", {".o"}, kBanner + errorEnd("unrecognized input: .o"), 1},
        Case{"BareScriptExtension", {".lkr"}, kBanner + errorEnd("unrecognized input: .lkr"), 1},
        Case{"BareLibraryExtension",
             {"x.lib", ".lib"}, kBanner + "AddLibraryFile(x.lib)\n" + errorEnd("unrecognized input: .lib"), 1},
        Case{"NoExtension", {"dir/x"}, kBanner + errorEnd("unrecognized input: dir/x"), 1},
        Case{"EmptyArgument", {""}, kBanner + errorEnd("unrecognized input: "), 1},
        // Values: glued or in the next argument, which is taken whatever it looks like.
        Case{"OutputWithoutName", {"/o"}, kBanner + errorEnd("-o switch requires <filename>"), 1},
        Case{"OutputNameEndingInABackslash", {"/o", "out\\"}, kBanner + errorEnd("-o switch requires <filename>"), 1},
        Case{"OutputNamedLikeASwitch", {"a.lkr", "/o", "/q"}, "AddOutputFile(/q)\nparse done\n", 0},
        Case{"GluedAndNextArgumentValues",
             {"-Oout.cof", "-m", "-x", "a.lkr"}, kBanner + "AddOutputFile(out.cof)\nAddMapFile(-x)\n" + kDone, 0},
        Case{"MapWithoutName", {"/m"}, kBanner + errorEnd("-m switch requires <filename>"), 1},
        Case{"HexFormatInLowerCase", {"/a", "inhx32"}, kBanner + errorEnd("-a switch requires <hexformat>"), 1},
        Case{"HexFormatMissing", {"/a"}, kBanner + errorEnd("-a switch requires <hexformat>"), 1},
        Case{"EveryHexFormat", {"/aINHX8M", "-a", "INHX8S", "/a", "INHX32", "a.lkr"}, kBanner + kDone, 0},
        Case{"PageLengthNotANumber", {"/n", "12x"}, kBanner + errorEnd("-n switch requires <length>"), 1},
        Case{"PageLengthsAndNoListing", {"/n", "0", "-n66", "/dxyz", "a.lkr"}, kBanner + kDone, 0},
        Case{"ScriptPathWithAnEmptyPart", {"/k", "a;;b"}, kBanner + errorEnd("-k switch requires <pathlist>"), 1},
        Case{"ScriptPathMissing", {"/k"}, kBanner + errorEnd("-k switch requires <pathlist>"), 1},
        Case{"ScriptPathOfMissingDirectories", {"/k", "no/such;dir;", "a.lkr"}, kBanner + kDone, 0},
        Case{"LibraryPathsInOrder", {"/l", "a;b;", "-l", "c"},
             kBanner + "AddLibPath(a)\nAddLibPath(b)\nAddLibPath(c)\n" + errorEnd("linker command file required."),
             1},
        Case{"LibraryPathStartingEmpty", {"/l", ";a"}, kBanner + errorEnd("-l switch requires <pathlist>"), 1},
        Case{"LibraryPathWithAnEmptyPart",
             {"-l", "a;;b"}, kBanner + "AddLibPath(a)\n" + errorEnd("-l switch requires <pathlist>"), 1},
        Case{"LibraryPathEmpty", {"-l", ""}, kBanner + errorEnd("-l switch requires <pathlist>"), 1},
        Case{"StripAndVerbose",
             {"/s", "/v", "a.lkr"}, kBanner + "AddStrip(1)\nparse done\nErrors    : 0\nWarnings  : 0\n\n", 0},
        // Unknown switches are shown with their letter lower-cased.
        Case{"UnknownSwitch", {"/z"}, kBanner + errorEnd("unknown switch: /z"), 1},
        Case{"UnknownSwitchInUpperCase", {"-Z"}, kBanner + errorEnd("unknown switch: -z"), 1},
        Case{"DashAlone", {"-"}, kBanner + errorEnd("unknown switch: -"), 1},
        Case{"SlashAlone", {"/"}, kBanner + errorEnd("unknown switch: /"), 1},
        // Refusals by the client end the run with the client's message.
        Case{"ClientRefusesAnObject", {"a.o", "REFUSE.o", "b.o"},
             kBanner + "AddObjectFile(a.o)\nAddObjectFile(REFUSE.o)\n" + errorEnd("refused AddObjectFile(REFUSE.o)"),
             1},
        Case{"ClientRefusesTheOutput",
             {"/o", "REFUSE"}, kBanner + "AddOutputFile(REFUSE)\n" + errorEnd("refused AddOutputFile(REFUSE)"), 1},
        // Everything is handed on before the missing script is noticed.
        Case{"ScriptMissing", {"x.o", "/o", "y.cof"},
             kBanner + "AddObjectFile(x.o)\nAddOutputFile(y.cof)\n" + errorEnd("linker command file required."),
             1}),
    testsupport::caseName);

// The script is named by absolute path and run with no working directory given. Its FILES line is
// handed on before the later argument /abs/y.o, which starts with the switch character yet is
// still taken as an object file.
TEST(CommandLine, AbsolutePathsAreFilesNotSwitches) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("a.lkr"), "FILES x.o\n");
  auto r = record({dir.file("a.lkr"), "/abs/y.o"});
  EXPECT_EQ(r.out, kBanner + "AddObjectFile(x.o)\nAddObjectFile(/abs/y.o)\n" + kDone);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
