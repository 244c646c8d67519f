// The librarian's command line, help and usage texts and exit statuses, run as a process.

#include <gtest/gtest.h>

#include "CaseName.h"
#include "OrbenText.h"
#include "Process.h"

using orbentest::failure;
using orbentest::kBanner;
using testsupport::run;

namespace {

// Compared byte for byte with what orben prints, trailing blanks and the closing blank line
// included.
const std::string kHelp =
    "Syntax:   orben [/q] /{ctdrxh} LIBRARY [MEMBER...]  \n"
    "  /q      : quiet mode                       \n"
    "  /c      : create library LIBRARY           \n"
    "  /t      : list library LIBRARY             \n"
    "  /d      : delete MEMBER from LIBRARY       \n"
    "  /r      : add or replace MEMBER in LIBRARY \n"
    "  /x      : extract MEMBER from LIBRARY      \n"
    "  /h, /?  : show this help screen            \n"
    "\n";

// name gives the test its name through testsupport::caseName. out is the whole expected standard
// output, and status is the expected exit status.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Shows a failing parameter as its command line with each argument quoted, so an empty argument
// stays visible.
void PrintTo(const Case &c, std::ostream *os) {
  *os << "orben";
  for (const auto &a : c.args) *os << " '" << a << "'";
}

class OrbenCommandLine : public ::testing::TestWithParam<Case> {};

// Each case runs in a fresh empty directory, so any library it names is missing. A case passes
// only if it writes nothing to standard error and ends without a signal.
TEST_P(OrbenCommandLine, PrintsAndEndsAsExpected) {
  const Case &c = GetParam();
  testsupport::TempDir dir;
  auto r = run(testsupport::programPath("orben"), c.args, dir.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
}

const std::string kLibRequired = failure("library filename is required");
const std::string kBadObject = failure("invalid object filename");

// Whenever no command is found, the help is printed with status 255. This covers no arguments, a
// file before the command, an unknown switch and an empty argument. /q drops only the banner in
// front of the help, and quiet switches alone print nothing and end with status 1.
INSTANTIATE_TEST_SUITE_P(
    Help, OrbenCommandLine,
    ::testing::Values(Case{"NoArguments", {}, kBanner + kHelp, 255},
                      Case{"Help", {"/h"}, kBanner + kHelp, 255},
                      Case{"HelpInUpperCase", {"-H"}, kBanner + kHelp, 255},
                      Case{"QuestionMark", {"/?"}, kBanner + kHelp, 255},
                      Case{"DashQuestionMark", {"-?"}, kBanner + kHelp, 255},  // not a switch of ours
                      Case{"HelpInQuietMode", {"/q", "/h"}, kHelp, 255},
                      Case{"FileBeforeTheCommand", {"lib.lib", "/t"}, kBanner + kHelp, 255},
                      Case{"UnknownSwitch", {"/z", "lib.lib"}, kBanner + kHelp, 255},
                      Case{"EmptyArgument", {""}, kBanner + kHelp, 255},
                      Case{"QuietAlone", {"/q"}, "", 1},  // quiet and nothing to do
                      Case{"QuietTwice", {"-Q", "/Q"}, "", 1}),
    testsupport::caseName);

// A library name must end in ".lib" with a name in front of it, and each member must end in ".o"
// the same way. With two commands, the second switch stands where the library name should be, so
// the library check fails. A /q anywhere silences all output, even after the members or after a
// failed check.
INSTANTIATE_TEST_SUITE_P(
    Usage, OrbenCommandLine,
    ::testing::Values(Case{"ListWithoutLibrary", {"/t"}, kBanner + kLibRequired, 1},
                      Case{"LibraryNameTooShort", {"/t", ".lib"}, kBanner + kLibRequired, 1},
                      Case{"LibraryOfAnotherExtension", {"/t", "lib.a"}, kBanner + kLibRequired, 1},
                      Case{"EmptyLibraryName", {"/t", ""}, kBanner + kLibRequired, 1},
                      Case{"TwoCommands", {"/c", "/t", "lib.lib"}, kBanner + kLibRequired, 1},
                      Case{"ObjectNameTooShort", {"/c", "lib.lib", ".o"}, kBanner + kBadObject, 1},
                      Case{"MemberOfAnotherExtension", {"/c", "lib.lib", "a.o", "b.c"}, kBanner + kBadObject, 1},
                      Case{"EmptyMemberName", {"/c", "lib.lib", ""}, kBanner + kBadObject, 1},
                      Case{"QuietAfterTheMembers", {"/c", "lib.lib", "a.o", "/q"}, "", 1},  // quiet by pre-scan
                      Case{"QuietListWithoutLibrary", {"/q", "/t"}, "", 1}),
    testsupport::caseName);

// Names pass the checks by their file-name part, in either case; the library is then
// looked for and found missing.
INSTANTIATE_TEST_SUITE_P(
    AcceptedNames, OrbenCommandLine,
    ::testing::Values(
        Case{"UpperCase", {"/T", "lib.LIB"}, kBanner + failure("Could not open library file 'lib.LIB' for reading."),
             1},
        Case{"DashSwitch", {"-t", "a.lib"}, kBanner + failure("Could not open library file 'a.lib' for reading."), 1},
        Case{"BackslashPaths", {"/x", "dir\\lib.lib", "src\\a.O"},
             kBanner + failure("Could not open library file 'dir\\lib.lib' for reading."), 1},
        Case{"SlashPaths", {"/d", "dir/lib.lib", "a.o"},
             kBanner + failure("Could not open library file 'dir/lib.lib' for reading."), 1},
        Case{"Quiet", {"/Q", "/t", "lib.lib"}, "", 1}),
    testsupport::caseName);

}  // namespace
