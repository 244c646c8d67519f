// How a run ends: the status unwinds to the entry wrapper, and the outputs of a run
// that did not succeed are removed.
#include <gtest/gtest.h>

#include "Process.h"
#include "common/Entry.h"
#include "common/TextIO.h"

using testsupport::exists;
using testsupport::TempDir;

namespace {

bool writeFile(const std::string &path) {
  tova::OutFile f;
  return f.open(path, tova::OutFile::text) && f.write("x\n") && f.close();
}

TEST(RunMain, ReturnsTheBodysStatusOrTheOneItEndedWith) {
  char name[] = "prog";
  char *argv[] = {name, nullptr};
  EXPECT_EQ(tova::runMain(1, argv, [](int, char **) { return 3; }), 3);
  EXPECT_EQ(tova::runMain(1, argv, [](int, char **) -> int { tova::exitWith(-1); }), -1);
  EXPECT_EQ(tova::runMain(1, argv, [](int argc, char **) -> int { tova::exitWith(argc); }), 1);
}

TEST(OutputGuard, RemovesWhatItsRunOpenedUnlessKept) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("before")));  // opened with no guard: never touched
  {
    tova::OutputGuard guard;
    ASSERT_TRUE(writeFile(dir.file("a")));
    ASSERT_TRUE(writeFile(dir.file("a")));  // opened twice, removed once
    tova::OutFile open;
    ASSERT_TRUE(open.open(dir.file("b"), tova::OutFile::binary));  // still open at the end
    EXPECT_FALSE(tova::OutFile().open(dir.file("missing/c"), tova::OutFile::text));
  }
  EXPECT_TRUE(exists(dir.file("before")));
  EXPECT_FALSE(exists(dir.file("a")));
  EXPECT_FALSE(exists(dir.file("b")));

  {
    tova::OutputGuard guard;
    ASSERT_TRUE(writeFile(dir.file("kept")));
    guard.keep();
  }
  EXPECT_TRUE(exists(dir.file("kept")));
}

TEST(OutputGuard, RemovesOnUnwindingAndNestsByScope) {
  TempDir dir;
  try {
    tova::OutputGuard outer;
    ASSERT_TRUE(writeFile(dir.file("outer")));
    {
      tova::OutputGuard inner;
      ASSERT_TRUE(writeFile(dir.file("inner")));
      inner.keep();
    }
    ASSERT_TRUE(writeFile(dir.file("outer2")));  // the outer guard is current again
    tova::exitWith(-1);
  } catch (const tova::ExitRequest &request) {
    EXPECT_EQ(request.status, -1);
  }
  EXPECT_TRUE(exists(dir.file("inner")));
  EXPECT_FALSE(exists(dir.file("outer")));
  EXPECT_FALSE(exists(dir.file("outer2")));
}

}  // namespace
