// How a run ends: the status unwinds to the entry wrapper, and the outputs of a run
// that did not succeed are removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>

#include "Process.h"
#include "common/Entry.h"
#include "common/ReplacingFile.h"
#include "common/TextIO.h"

using testsupport::exists;
using testsupport::TempDir;

namespace {

const std::string kTemp = ".test-";

bool writeFile(const std::string &path) {
  tova::OutFile f;
  return f.replace(path, tova::OutFile::text, kTemp) && f.write("x\n") && f.close();
}

TEST(RunMain, ReturnsTheBodysStatusOrTheOneItEndedWith) {
  char name[] = "prog";
  char *argv[] = {name, nullptr};
  EXPECT_EQ(tova::runMain(1, argv, [](int, char **) { return 3; }), 3);
  EXPECT_EQ(tova::runMain(1, argv, [](int, char **) -> int { tova::exitWith(-1); }), -1);
  EXPECT_EQ(tova::runMain(1, argv, [](int argc, char **) -> int { tova::exitWith(argc); }), 1);
}

std::string gRunDir;

// Runs out of memory with an output begun under a guard and a replacing file half
// written.
int runsOutOfMemoryWhileWriting(int, char **) {
  tova::OutputGuard guard;
  writeFile(gRunDir + "/out.hex");
  tova::ReplacingFile library;
  if (library.create(gRunDir + "/lib.lib", ".orben-")) {
    [[maybe_unused]] ssize_t written = ::write(library.fd(), "new", 3);
  }
  throw std::bad_alloc();
}

TEST(RunMain, RunningOutOfMemoryRemovesTheRunsOutputsAndFails) {
  TempDir dir;
  gRunDir = dir.path();
  writeFile(dir.file("lib.lib"));
  char name[] = "prog";
  char *argv[] = {name, nullptr};
  ::testing::internal::CaptureStdout();
  int status = tova::runMain(1, argv, runsOutOfMemoryWhileWriting);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("Error - Out of memory.\nErrors    : ", 0), 0u) << out;
  EXPECT_FALSE(exists(dir.file("out.hex")));
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ""), std::vector<std::string>{"lib.lib"});
  EXPECT_EQ(testsupport::readText(dir.file("lib.lib")), "x\r\n");
}

// Runs through the entry wrapper, and one without it, with a standard output that
// refuses every write. The summary and the end of a run are left for the last flush,
// which gives the reason; a message flushed as the run's last output leaves it nothing
// to write again, and its reason is lost by then.
TEST(EndStandardOutput, ReportsAFailedWriteAndFailsASucceedingRun) {
  const std::string driver = std::string(TOVA_DRIVER_DIR) + "/error_driver";
  const std::string full = "No space left on device";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string reason;  // empty: no line
  } cases[] = {
      {{"t:0"}, 1, full},
      {{"bare", "t:0"}, 1, full},
      {{"v", "e:x", "t:1"}, 1, full},
      {{"E:x"}, 255, full},
      {{"bare", "E:x"}, 255, full},
      {{"m"}, 1, full},
      {{"e:x"}, 42, "Input/output error"},
      {{"q", "e:x", "t:0"}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    testsupport::RunResult r = testsupport::run(driver, c.args, "", testsupport::outputToFullDevice);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.reason.empty() ? "" : "error_driver: could not write to standard output: " + c.reason + "\n");
  }
}

// A closed standard output fails as it did before a stand-in took its place: stdio's
// buffer for it keeps its size, so its writes fail at the same points, and the end of
// the run gives the same reason: that of its last flush, or, when a write that failed
// earlier left that flush nothing, none.
TEST(EndStandardOutput, ClosedOutputFailsAsItDid) {
  const std::string driver = std::string(TOVA_DRIVER_DIR) + "/error_driver";
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"o:4090", "o:20"}, "Bad file descriptor"},
      {{"o:8180", "o:20"}, "Input/output error"},
      {{"o:9000"}, "Input/output error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    testsupport::RunResult r = testsupport::run(driver, c.args, "", [] { ::close(1); });
    EXPECT_EQ(r.status, 42);
    EXPECT_EQ(r.err, "error_driver: could not write to standard output: " + c.reason + "\n");
  }
}

TEST(OutputGuard, RemovesWhatItsRunOpenedUnlessKept) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("before")));  // opened with no guard: never touched
  {
    tova::OutputGuard guard;
    ASSERT_TRUE(writeFile(dir.file("a")));
    ASSERT_TRUE(writeFile(dir.file("a")));  // opened twice, removed once
    tova::OutFile open;
    ASSERT_TRUE(open.replace(dir.file("b"), tova::OutFile::binary, kTemp));  // still open at the end
    EXPECT_FALSE(tova::OutFile().replace(dir.file("missing/c"), tova::OutFile::text, kTemp));
  }
  EXPECT_TRUE(exists(dir.file("before")));
  EXPECT_FALSE(exists(dir.file("a")));
  EXPECT_FALSE(exists(dir.file("b")));
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});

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
