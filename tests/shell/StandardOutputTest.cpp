// Every program run with a standard output it cannot write: it says so in one line on
// standard error, a run that would have succeeded fails, and the files it wrote are
// those a good run writes. Also every program started with standard descriptors
// closed: no file it opens takes one's place, so nothing it prints lands in a file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <functional>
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

// A good run and one started otherwise (preExec), in two copies of the project (each
// made ready by prepare, when given), run side by side until both fall within one
// second: the time stamps the two write agree, so their files compare byte for byte.
// On a machine too slow or too loaded for that (a sanitizer build under a parallel test
// run) the stamps may differ, and sameSecond is false: the files compare apart from
// their stamps (expectSameFile). With recordOpens, the second run is followed and the
// files it opened kept in opened; recorded is false where no process can be followed.
struct AlikeRuns {
  std::unique_ptr<TempDir> good, failing;
  RunResult goodRun, failingRun;
  bool sameSecond = false;
  std::vector<testsupport::Child::OpenedFile> opened;
  bool recorded = false;

  AlikeRuns(const ProgramCase &c, const testsupport::PreExec &output)
      : AlikeRuns(c.name, c.args.empty() ? project().link : c.args, output) {}

  AlikeRuns(const std::string &name, const Args &args, const testsupport::PreExec &preExec,
            const std::function<void(const TempDir &)> &prepare = {}, bool recordOpens = false) {
    const std::string program = testsupport::programPath(name);
    // A few tries only: where the runs keep straddling a second, each try costs the
    // whole run twice, and the comparison apart from the stamps is as sound.
    for (int attempt = 0; attempt < 3; ++attempt) {
      good = copyOfProject();
      failing = copyOfProject();
      if (prepare) {
        prepare(*good);
        prepare(*failing);
      }
      const std::time_t start = std::time(nullptr);
      testsupport::Child goodChild(program, args, good->path());
      if (recordOpens) {
        opened.clear();
        failingRun = testsupport::runRecordingOpens(program, args, failing->path(), opened, recorded, preExec);
        if (!recorded) {
          failing = copyOfProject();
          if (prepare) prepare(*failing);
          failingRun = testsupport::run(program, args, failing->path(), preExec);
        }
      } else {
        failingRun = testsupport::Child(program, args, failing->path(), preExec).wait();
      }
      goodRun = goodChild.wait();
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

// A file's bytes with the time stamps that the programs write blanked: the
// executable's (bytes 4 to 7), the COD file's date and time (in its first directory
// block), and the rest of the line that dates a map file or a listing.
std::vector<uint8_t> unstamped(const std::string &path) {
  std::vector<uint8_t> bytes = readBytes(path);
  auto blank = [&bytes](size_t from, size_t to) {
    if (bytes.size() >= to) std::fill(bytes.data() + from, bytes.data() + to, 0);
  };
  const std::string extension = fs::path(path).extension().string();
  if (extension == ".cof") blank(4, 8);
  if (extension == ".cod") blank(321, 330);
  for (const std::string dated : {"Linker Map File - Created ", "Listing File Generated: "}) {
    for (auto at = std::search(bytes.begin(), bytes.end(), dated.begin(), dated.end()); at != bytes.end();
         at = std::search(at, bytes.end(), dated.begin(), dated.end())) {
      at += static_cast<long>(dated.size());
      auto end = std::find(at, bytes.end(), '\n');
      at = bytes.erase(at, end);
    }
  }
  return bytes;
}

// The file name holds the same bytes after both runs: all of them when the runs fell
// in one second, all but the stamps otherwise.
void expectSameFile(const AlikeRuns &runs, const std::string &name) {
  if (runs.sameSecond) {
    EXPECT_EQ(readBytes(runs.failing->file(name)), readBytes(runs.good->file(name))) << name;
  } else {
    EXPECT_EQ(unstamped(runs.failing->file(name)), unstamped(runs.good->file(name))) << name;
  }
}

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
    for (const std::string &name : c.written) expectSameFile(runs, name);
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

// A program started with standard descriptors closed, as a job runner or a daemon may
// start it: the files it opens never take their places. Its outputs are a good run's,
// byte for byte, and hold none of its messages; what it prints to a closed standard
// output fails as on a closed descriptor: a run that prints ends with status 1 and the
// line on standard error, lost when that is closed too. A closed standard error or
// input alone changes nothing. Each case prints a banner at least.
struct ClosedCase {
  std::string name;
  std::string program;
  Args args;  // none: the project's link command line
  std::function<void(const TempDir &)> prepare;
  // Not written by a run whose standard output is closed, by a good run alone: telvar's
  // linker fails on it and ends the build there.
  std::vector<std::string> notWrittenWithoutOutput;
};

struct Closing {
  const char *name;
  std::vector<int> fds;
};

const Closing kClosings[] = {
    {"Stdout", {1}},
    {"Stderr", {2}},
    {"Stdin", {0}},
    {"All", {0, 1, 2}},
};

struct ClosedRow {
  std::string name;
  ClosedCase run;
  Closing closing;
};

void PrintTo(const ClosedRow &row, std::ostream *os) { *os << row.name; }

std::vector<ClosedRow> closedRows() {
  auto removing = [](const std::string &file) { return [file](const TempDir &dir) { fs::remove(dir.file(file)); }; };
  auto folderFor = [](const std::string &file) {
    return [file](const TempDir &dir) {
      fs::remove(dir.file(file));
      fs::create_directory(dir.file(file));
    };
  };
  const ClosedCase cases[] = {
      {"linkWithMap", "_telvar", {}, {}, {}},
      {"hexPair", "vorlan", {"/a", "INHX8S", "fw.cof"}, {}, {}},
      {"codMissingSource", "sandril", {"/v", "fw.cof"}, removing("main.asm"), {}},
      {"codSourceFolder", "sandril", {"fw.cof"}, folderFor("counter.asm"), {}},
      {"libraryCreate", "orben", {"/c", "new.lib", "cinit.o", "delay.o"}, {}, {}},
      {"libraryReplace", "orben", {"/r", "lark.lib", "delay.o"}, {}, {}},
      {"libraryExtract", "orben", {"/x", "lark.lib"}, [](const TempDir &dir) {
         fs::remove(dir.file("cinit.o"));
         fs::remove(dir.file("delay.o"));
       }, {}},
      {"build", "telvar", {}, {}, {"lark.cod", "lark.lst", "lark.hex"}},
  };
  std::vector<ClosedRow> rows;
  for (const ClosedCase &c : cases)
    for (const Closing &closing : kClosings) rows.push_back({c.name + "_" + closing.name, c, closing});
  return rows;
}

bool closes(const Closing &closing, int fd) {
  return std::find(closing.fds.begin(), closing.fds.end(), fd) != closing.fds.end();
}

// The regular files of dir (in its subdirectories too), by their paths within it.
std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

bool holds(const std::vector<uint8_t> &bytes, const std::string &text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class ClosedStandardDescriptors : public ::testing::TestWithParam<ClosedRow> {};

TEST_P(ClosedStandardDescriptors, OpenNoFileInTheirPlace) {
  const ClosedRow &row = GetParam();
  const ClosedCase &c = row.run;
  const bool outputClosed = closes(row.closing, 1);
  const std::vector<int> fds = row.closing.fds;
  AlikeRuns runs(
      c.program, c.args.empty() ? project().link : c.args,
      [fds] {
        for (int fd : fds) ::close(fd);
      },
      c.prepare, true);

  EXPECT_EQ(runs.goodRun.status, 0) << runs.goodRun.out;
  EXPECT_EQ(runs.goodRun.err, "");
  EXPECT_NE(runs.goodRun.out, "");
  EXPECT_EQ(runs.failingRun.status, outputClosed ? 1 : runs.goodRun.status);
  EXPECT_EQ(runs.failingRun.out, outputClosed ? "" : runs.goodRun.out);
  const bool errorClosed = closes(row.closing, 2);
  EXPECT_EQ(runs.failingRun.err, outputClosed && !errorClosed ? line(c.program, "Bad file descriptor") : "");

  std::vector<std::string> expected = filesIn(runs.good->path());
  if (outputClosed)
    for (const std::string &name : c.notWrittenWithoutOutput) std::erase(expected, name);
  const std::vector<std::string> written = filesIn(runs.failing->path());
  EXPECT_EQ(written, expected);
  for (const std::string &name : written) {
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) expectSameFile(runs, name);
    const std::vector<uint8_t> bytes = readBytes(runs.failing->file(name));
    for (const std::string message : {"Errors    : ", "Warning - ", "could not write to standard output"})
      EXPECT_FALSE(holds(bytes, message)) << name << " holds '" << message << "'";
  }

  // Of the files the program opened itself (not those the system opens to start it),
  // none took a closed descriptor's place; only the stand-ins did. telvar is followed
  // without its programs, whose files the rows of their own cover.
  if (!runs.recorded) return;
  for (const testsupport::Child::OpenedFile &file : runs.opened) {
    bool system = false;
    for (const char *prefix : {"/etc/", "/lib", "/usr/", "/proc/", "/sys/", "/dev/"})
      system = system || file.name.rfind(prefix, 0) == 0;
    if (!system) {
      EXPECT_GT(file.fd, 2) << file.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ClosedStandardDescriptors, ::testing::ValuesIn(closedRows()),
                         testsupport::caseName);

// Every regular file of dir with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> contentsOf(const TempDir &dir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> contents;
  for (const std::string &name : filesIn(dir.path())) contents.emplace_back(name, readBytes(dir.file(name)));
  return contents;
}

// Without /dev/null to stand in for a closed descriptor, a run ends at once with status
// 1, and says so on standard error when that is open; no file is opened, written or
// removed.
TEST(ClosedStandardDescriptorsWithoutDevNull, EndTheRunBeforeAnyFile) {
  const struct {
    const char *program;
    Args args;
  } cases[] = {
      {"_telvar", {}},
      {"vorlan", {"/a", "INHX8S", "fw.cof"}},
      {"sandril", {"fw.cof"}},
      {"orben", {"/r", "lark.lib", "delay.o"}},
      {"telvar", {}},
  };
  for (const auto &c : cases) {
    for (const Closing &closing : kClosings) {
      SCOPED_TRACE(std::string(c.program) + " " + closing.name);
      std::unique_ptr<TempDir> dir = AlikeRuns::copyOfProject();
      for (const std::string old : {"lark.cof", "lark.map", "fw.hxl", "fw.hxh", "fw.cod", "fw.lst"})
        testsupport::writeText(dir->file(old), "old\n");
      const auto before = contentsOf(*dir);
      const std::vector<int> fds = closing.fds;
      bool followed = false;
      RunResult r = testsupport::runFailingCalls(
          testsupport::programPath(c.program), c.args.empty() ? project().link : c.args, dir->path(),
          testsupport::FailedCall(SYS_openat, EACCES, "/dev/null"), followed, [fds] {
            for (int fd : fds) ::close(fd);
          });
      if (!followed) GTEST_SKIP() << "no process can be followed here";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string said = std::string(c.program) + ": could not open /dev/null: Permission denied\n";
      EXPECT_EQ(r.err, closes(closing, 2) ? "" : said);
      EXPECT_EQ(contentsOf(*dir), before);
      EXPECT_EQ(testsupport::entriesStartingWith(dir->path(), "."), std::vector<std::string>{});
    }
  }
}

}  // namespace
