// Every program run with a standard output it cannot write: it says so in one line on
// standard error, a run that would have succeeded fails, and the files it wrote are
// those a good run writes.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExampleProject.h"
#include "Process.h"
#include "common/Version.h"

using exampletest::Args;
using testsupport::readBytes;
using testsupport::RunResult;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// The lark project with its library, linked once more into fw.cof for the converters.
struct Project {
  TempDir dir;
  Args link;

  Project() : link(exampletest::makeProject("lark", dir.path())) {
    Args quiet = link;
    quiet.push_back("/q");
    RunResult r = testsupport::run(testsupport::programPath("_telvar"), quiet, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    fs::rename(dir.file("lark.cof"), dir.file("fw.cof"));
    fs::remove(dir.file("lark.map"));
  }
};

const Project &project() {
  static const Project made;
  return made;
}

std::string done(const char *banner, const char *afterNotice = "\n") {
  return std::string(banner) + "\n" + Version::notice() + afterNotice + "Errors    : 0\n\n";
}

std::string line(const std::string &program, const std::string &reason) {
  return program + ": could not write to standard output: " + reason + "\n";
}

struct ProgramCase {
  std::string name;
  Args args;                            // none: the project's link command line
  std::vector<std::string> written;     // by the run whose output fails, as by a good run
  std::vector<std::string> notWritten;  // by a good run alone
  std::string out;                      // of a good run
};

void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

// A good run and one whose standard output fails, in two copies of the project, run
// side by side until both fall within one second: the time stamps the two write agree,
// so their files compare byte for byte. On a machine too slow or too loaded for that
// (a sanitizer build under a parallel test run) the stamps differ, and sameSecond says
// that only the files' presence can be compared.
struct AlikeRuns {
  std::unique_ptr<TempDir> good, failing;
  RunResult goodRun, failingRun;
  bool sameSecond = false;

  AlikeRuns(const ProgramCase &c, const testsupport::PreExec &output) {
    const std::string program = testsupport::programPath(c.name);
    const Args &args = c.args.empty() ? project().link : c.args;
    for (int attempt = 0; attempt < 10; ++attempt) {
      good = copyOfProject();
      failing = copyOfProject();
      const std::time_t start = std::time(nullptr);
      testsupport::Child goodChild(program, args, good->path());
      testsupport::Child failingChild(program, args, failing->path(), output);
      goodRun = goodChild.wait();
      failingRun = failingChild.wait();
      if (std::time(nullptr) == start) {
        sameSecond = true;
        return;
      }
    }
  }

  static std::unique_ptr<TempDir> copyOfProject() {
    auto dir = std::make_unique<TempDir>();
    fs::copy(project().dir.path(), dir->path(), fs::copy_options::recursive);
    return dir;
  }
};

class UnwritableOutput : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(UnwritableOutput, FailsTheRunAndKeepsItsFiles) {
  const ProgramCase &c = GetParam();
  struct Sink {
    const char *name;
    testsupport::PreExec preExec;
    const char *reason;
  } sinks[] = {
      {"full device", testsupport::outputToFullDevice, "No space left on device"},
      {"closed pipe, SIGPIPE ignored", [] { testsupport::outputToClosedPipe(true); }, "Broken pipe"},
  };
  for (const Sink &sink : sinks) {
    SCOPED_TRACE(sink.name);
    AlikeRuns runs(c, sink.preExec);
    EXPECT_EQ(runs.goodRun.status, 0);
    EXPECT_EQ(runs.goodRun.out, c.out);
    EXPECT_EQ(runs.goodRun.err, "");

    EXPECT_EQ(runs.failingRun.status, 1);
    EXPECT_EQ(runs.failingRun.err, line(c.name, sink.reason));
    EXPECT_EQ(runs.failingRun.out, "");
    for (const std::string &name : c.written) {
      if (runs.sameSecond) {
        EXPECT_EQ(readBytes(runs.failing->file(name)), readBytes(runs.good->file(name))) << name;
      }
    }
    std::vector<std::string> expected = testsupport::entriesStartingWith(runs.good->path(), "");
    for (const std::string &name : c.notWritten) std::erase(expected, name);
    EXPECT_EQ(testsupport::entriesStartingWith(runs.failing->path(), ""), expected);
  }
}

TEST_P(UnwritableOutput, ClosedPipeEndsTheRunBySigpipe) {
  const ProgramCase &c = GetParam();
  const Args &args = c.args.empty() ? project().link : c.args;
  std::unique_ptr<TempDir> dir = AlikeRuns::copyOfProject();
  RunResult r = testsupport::run(testsupport::programPath(c.name), args, dir->path(),
                                 [] { testsupport::outputToClosedPipe(false); });
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// telvar's linker meets the failure first and ends the build there; started under
// telvar's name, it names itself so.
INSTANTIATE_TEST_SUITE_P(
    Programs, UnwritableOutput,
    ::testing::Values(
        ProgramCase{"orben", {"/c", "new.lib", "cinit.o", "delay.o"}, {"new.lib"}, {},
                    done(Version::librarian(), "\n\n")},
        ProgramCase{"_telvar", {}, {"lark.cof", "lark.map"}, {}, done(Version::linker())},
        ProgramCase{"sandril", {"fw.cof"}, {"fw.cod", "fw.lst"}, {}, done(Version::coff2cod())},
        ProgramCase{"vorlan", {"fw.cof"}, {"fw.hex"}, {}, done(Version::coff2hex())},
        ProgramCase{"telvar", {}, {"lark.cof", "lark.map"}, {"lark.cod", "lark.lst", "lark.hex"},
                    done(Version::linker()) + done(Version::coff2cod()) + done(Version::coff2hex())}),
    testsupport::caseName);

// A run that fails anyway keeps its status, the fatal ones -1 (seen as 255) too; its
// last lines (a summary, a help screen, a usage) still meet the failure and give its
// reason.
TEST(UnwritableOutputOfAFailedRun, KeepsTheStatus) {
  struct Case {
    const char *program;
    Args args;
    int status;
  } cases[] = {
      {"orben", {"/t", "none.lib"}, 1},
      {"orben", {"/h"}, 255},
      {"_telvar", {"bad.lkr", "main.o"}, 255},
      {"_telvar", {"/h"}, 255},
      {"vorlan", {}, 1},
      {"sandril", {}, 1},
  };
  std::unique_ptr<TempDir> dir = AlikeRuns::copyOfProject();
  testsupport::writeText(dir->file("bad.lkr"), "CODEPAGE NAME=p START=0x10 END=0x0\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args.front()));
    RunResult r = testsupport::run(testsupport::programPath(c.program), c.args, dir->path(),
                                   testsupport::outputToFullDevice);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, line(c.program, "No space left on device"));
  }
}

}  // namespace
