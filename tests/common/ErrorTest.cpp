#include <gtest/gtest.h>

#include <sstream>

#include "CaseName.h"
#include "Process.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/Version.h"

using testsupport::run;

namespace {
std::string driver() { return std::string(TOVA_DRIVER_DIR) + "/error_driver"; }

struct ErrorCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  int status;
};

void PrintTo(const ErrorCase &c, std::ostream *os) {
  for (auto &a : c.args) *os << a << ' ';
}

class ErrorReporting : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorReporting, PrintsAndExitsAsExpected) {
  const auto &c = GetParam();
  auto r = run(driver(), c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ErrorReporting,
    ::testing::Values(
        // One error, then the summary with its status.
        ErrorCase{"OneError", {"e:bad thing '.", "t:1"}, "Error - bad thing '.\nErrors    : 1\n\n", 1},
        ErrorCase{"OneErrorVerbose", {"v", "e:bad ", "t:1"}, "Error - bad \nErrors    : 1\nWarnings  : 0\n\n", 1},
        // Warnings count always but print only when verbose.
        ErrorCase{"WarningCountedNotPrinted", {"w:careful", "t:0"}, "Errors    : 0\n\n", 0},
        ErrorCase{"WarningsPrintedWhenVerbose", {"v", "w:careful", "w:again", "t:0"},
                  "Warning - careful\nWarning - again\nErrors    : 0\nWarnings  : 2\n\n", 0},
        // A warning shown always prints without verbose too, and counts as a warning.
        ErrorCase{"WarningShownAlways", {"a:unreadable", "w:careful", "t:0"},
                  "Warning - unreadable\nErrors    : 0\n\n", 0},
        ErrorCase{"WarningShownAlwaysCounts", {"v", "a:unreadable", "t:0"},
                  "Warning - unreadable\nErrors    : 0\nWarnings  : 1\n\n", 0},
        // Quiet prints nothing at all, but the status stays.
        ErrorCase{"QuietPrintsNothing", {"q", "v", "e:x", "w:y", "a:z", "t:1"}, "", 1},
        // Fatal reports end with -1 (seen as 255).
        ErrorCase{"FatalError", {"E:dead", "e:never"}, "Error - dead\nErrors    : 1\n\n", 255},
        ErrorCase{"FatalWarning", {"W:dead"}, "Errors    : 0\n\n", 255},
        ErrorCase{"FatalErrorQuiet", {"q", "E:dead"}, "", 255},
        // An unknown kind counts nothing and prints nothing, but fatal still ends the run.
        ErrorCase{"UnknownKind", {"v", "x:odd", "t:0"}, "Errors    : 0\nWarnings  : 0\n\n", 0},
        ErrorCase{"FatalOfAnUnknownKind", {"X:odd"}, "Errors    : 0\n\n", 255},
        // Without the entry wrapper the run still ends with its status and summary.
        ErrorCase{"FatalErrorWithoutTheEntry", {"bare", "E:dead", "e:never"}, "Error - dead\nErrors    : 1\n\n", 255},
        ErrorCase{"ErrorWithoutTheEntry", {"bare", "e:x", "t:1"}, "Error - x\nErrors    : 1\n\n", 1},
        // Running out of memory is one more error, and a failure.
        ErrorCase{"OutOfMemoryAfterAnError",
                  {"e:first", "m", "e:never"}, "Error - first\nError - Out of memory.\nErrors    : 2\n\n", 1},
        ErrorCase{"LengthErrorIsOutOfMemory",
                  {"v", "l"}, "Error - Out of memory.\nErrors    : 1\nWarnings  : 0\n\n", 1},
        ErrorCase{"OutOfMemoryWithABadOutputStream", {"s"}, "Error - Out of memory.\nErrors    : 1\n\n", 1},
        ErrorCase{"OutOfMemoryQuiet", {"q", "m"}, "", 1}),
    testsupport::caseName);

TEST(ErrorCounters, CountInProcess) {
  int e = Error::errors();
  int w = Error::warnings();
  Error::quiet(true);
  Error::report(Error::error, "t()", "m");
  std::ostringstream built;
  built << "built " << 42 << " '.";
  Error::report(Error::error, "t()", built);
  Error::report(Error::warning, "t()", "w");
  EXPECT_EQ(Error::errors(), e + 2);
  EXPECT_EQ(Error::warnings(), w + 1);
  EXPECT_TRUE(Error::isQuiet());
  Error::quiet(false);
}

TEST(DebugSwitches, OffUntilSet) {
  EXPECT_FALSE(static_cast<bool>(Debug("Test::neverSet")));
  Debug("Test::key", 3);
  EXPECT_TRUE(static_cast<bool>(Debug("Test::key")));
  Debug("Test::key", 0);
  EXPECT_FALSE(static_cast<bool>(Debug("Test::key")));
  // Registering an existing key keeps its level.
  Debug("Test::kept", 2);
  Debug kept("Test::kept");
  EXPECT_TRUE(static_cast<bool>(kept));
}

TEST(VersionText, BannersAndNotice) {
  EXPECT_STREQ(Version::linker(), "TELVAR 3.10.03, Linker");
  EXPECT_STREQ(Version::coff2cod_short(), "SANDRIL 3.10.03");
  EXPECT_EQ(std::string(Version::notice()).size(), 44u);
  EXPECT_EQ(std::string(Version::notice()).find('\n'), std::string::npos);
}
}  // namespace
