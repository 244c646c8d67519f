// The librarian's command line, help and usage texts and exit statuses, run as a process.

#include <gtest/gtest.h>

#include "OrbenText.h"
#include "Process.h"

using orbentest::failure;
using orbentest::kBanner;
using testsupport::run;

namespace {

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

struct Case {
  std::vector<std::string> args;
  std::string out;
  int status;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << "orben";
  for (const auto &a : c.args) *os << " '" << a << "'";
}

class OrbenCommandLine : public ::testing::TestWithParam<Case> {};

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

INSTANTIATE_TEST_SUITE_P(
    Help, OrbenCommandLine,
    ::testing::Values(Case{{}, kBanner + kHelp, 255},                       //
                      Case{{"/h"}, kBanner + kHelp, 255},                   //
                      Case{{"-H"}, kBanner + kHelp, 255},                   //
                      Case{{"/?"}, kBanner + kHelp, 255},                   //
                      Case{{"-?"}, kBanner + kHelp, 255},                   // not a switch of ours
                      Case{{"/q", "/h"}, kHelp, 255},                       // help shows in quiet mode too
                      Case{{"lib.lib", "/t"}, kBanner + kHelp, 255},        // a file before the command
                      Case{{"/z", "lib.lib"}, kBanner + kHelp, 255},        //
                      Case{{""}, kBanner + kHelp, 255},                     //
                      Case{{"/q"}, "", 1},                                  // quiet and nothing to do
                      Case{{"-Q", "/Q"}, "", 1}));

INSTANTIATE_TEST_SUITE_P(
    Usage, OrbenCommandLine,
    ::testing::Values(Case{{"/t"}, kBanner + kLibRequired, 1},                         //
                      Case{{"/t", ".lib"}, kBanner + kLibRequired, 1},                 // name part too short
                      Case{{"/t", "lib.a"}, kBanner + kLibRequired, 1},                //
                      Case{{"/t", ""}, kBanner + kLibRequired, 1},                     //
                      Case{{"/c", "/t", "lib.lib"}, kBanner + kLibRequired, 1},        // only one command word
                      Case{{"/c", "lib.lib", ".o"}, kBanner + kBadObject, 1},          //
                      Case{{"/c", "lib.lib", "a.o", "b.c"}, kBanner + kBadObject, 1},  //
                      Case{{"/c", "lib.lib", ""}, kBanner + kBadObject, 1},            //
                      Case{{"/c", "lib.lib", "a.o", "/q"}, "", 1},                     // quiet by pre-scan
                      Case{{"/q", "/t"}, "", 1}));

// Names pass the checks by their file-name part, in either case; the library is then
// looked for and found missing.
INSTANTIATE_TEST_SUITE_P(
    AcceptedNames, OrbenCommandLine,
    ::testing::Values(
        Case{{"/T", "lib.LIB"}, kBanner + failure("Could not open library file 'lib.LIB' for reading."), 1},
        Case{{"-t", "a.lib"}, kBanner + failure("Could not open library file 'a.lib' for reading."), 1},
        Case{{"/x", "dir\\lib.lib", "src\\a.O"},
             kBanner + failure("Could not open library file 'dir\\lib.lib' for reading."), 1},
        Case{{"/d", "dir/lib.lib", "a.o"}, kBanner + failure("Could not open library file 'dir/lib.lib' for reading."),
             1},
        Case{{"/Q", "/t", "lib.lib"}, "", 1}));

}  // namespace
