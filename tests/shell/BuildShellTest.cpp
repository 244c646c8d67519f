// telvar run as a process beside stand-ins for its three programs, which record
// the directory they ran in and the arguments they received, and end as told.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "Process.h"

using testsupport::readText;
using testsupport::RunResult;
using testsupport::writeText;

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

const char *const kPrograms[] = {"_telvar", "sandril", "vorlan"};

class BuildShell : public ::testing::Test {
protected:
  void SetUp() override {
    // Blanks, quotes and a backslash in the install directory must not matter.
    install = tmp.file("tools dir \"q\" \\");
    work = tmp.file("work dir");
    fs::create_directories(install);
    fs::create_directories(work);
    installPrograms(install);
  }

  void installPrograms(const std::string &dir) {
    fs::copy_file(testsupport::programPath("telvar"), dir + "/telvar");
    for (const char *name : kPrograms) fs::copy_file(SHELL_RECORDER, dir + "/" + name);
  }

  RunResult telvar(const Args &args) { return testsupport::run(install + "/telvar", args, work); }

  // What the stand-in of that name received: argument vector, argv[0] included.
  Args received(const std::string &name) {
    Args words = recorded(name);
    if (!words.empty()) words.erase(words.begin());
    return words;
  }
  std::string ranIn(const std::string &name) {
    Args words = recorded(name);
    return words.empty() ? "" : words.front();
  }
  bool ran(const std::string &name) { return fs::exists(install + "/" + name + ".args"); }
  void endAs(const std::string &name, const std::string &how) { writeText(install + "/" + name + ".end", how); }

  Args recorded(const std::string &name) {
    std::string text = readText(install + "/" + name + ".args");
    Args words;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      words.push_back(text.substr(start, end - start));
    return words;
  }

  testsupport::TempDir tmp;
  std::string install;
  std::string work;
};

TEST_F(BuildShell, LinkerReceivesEveryArgumentExactlyAsGiven) {
  const Args args = {"main.o", "a b.o", "say \"hi\".o", "ends in\\", "\\\"", "", "tab\there", "-", "/",
                     "'single'", "$HOME", "*.o", "x;y", "/o", "out.cof"};
  RunResult r = telvar(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "_telvar ran\nsandril ran\nvorlan ran\n");
  Args expected = args;
  expected.insert(expected.begin(), install + "/telvar");
  EXPECT_EQ(received("_telvar"), expected);
  for (const char *name : kPrograms) EXPECT_EQ(ranIn(name), work) << name;
}

TEST_F(BuildShell, ConvertersReceiveTheirSwitchesAndTheOutputName) {
  struct Case {
    Args args;
    Args cod, hex;
  } cases[] = {
      {{"x.o", "dev.lkr"}, {"a.out"}, {"a.out"}},
      {{"/n", "60", "/d", "/q", "/v"}, {"/v", "/q", "/d", "/n", "60", "a.out"}, {"/v", "/q", "a.out"}},
      {{"/q", "/a", "INHX8S", "/r", "0x0-0xFF"}, {"/q", "a.out"}, {"/q", "/a", "INHX8S", "a.out"}},
      {{"-O", "my \"prog\" \\", "/n60"}, {"/n", "60", "my \"prog\" \\"}, {"my \"prog\" \\"}},
      {{"/o", "out dir/a b.cof", "/n", "6 0"}, {"/n", "6 0", "out dir/a b.cof"}, {"out dir/a b.cof"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front());
    for (const char *name : kPrograms) fs::remove(install + "/" + name + ".args");
    RunResult r = telvar(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    Args cod = c.cod, hex = c.hex;
    cod.insert(cod.begin(), install + "/sandril");
    hex.insert(hex.begin(), install + "/vorlan");
    EXPECT_EQ(received("sandril"), cod);
    EXPECT_EQ(received("vorlan"), hex);
  }
}

// A failing program ends the chain: the later ones do not run, and the shell's
// status and message depend on how the program ended.
TEST_F(BuildShell, FirstFailureEndsTheChain) {
  struct Ending {
    const char *end;      // NAME.end contents; "missing" and "not executable" alter the file
    int status;
    const char *message;  // %s stands for the program name
  } endings[] = {
      {"exit 1", 1, ""},
      {"exit 3", 3, ""},
      {"exit 255", 1, "Error spawning %s\n"},
      {"signal 9", 1, "Error running %s: ended by signal 9 (Killed)\n"},
      {"signal 11", 1, "Error running %s: ended by signal 11 (Segmentation fault)\n"},
      {"missing", 1, "Error spawning %s\n"},
      {"not executable", 1, "Error spawning %s\n"},
  };
  for (size_t position = 0; position < 3; ++position) {
    for (const Ending &e : endings) {
      const std::string name = kPrograms[position];
      SCOPED_TRACE(name + ": " + e.end);
      testsupport::TempDir fresh;
      install = fresh.file("bin");
      fs::create_directories(install);
      installPrograms(install);
      const std::string program = install + "/" + name;
      if (std::string(e.end) == "missing")
        fs::remove(program);
      else if (std::string(e.end) == "not executable")
        ::chmod(program.c_str(), 0644);
      else
        endAs(name, e.end);

      RunResult r = telvar({"x.o", "/q"});  // /q silences no message of the shell
      std::string expected;
      for (size_t before = 0; before < position; ++before) expected += kPrograms[before] + std::string(" ran\n");
      bool started = std::string(e.end) != "missing" && std::string(e.end) != "not executable";
      if (started) expected += name + " ran\n";
      std::string message = e.message;
      if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, name);
      EXPECT_EQ(r.out, expected + message);
      EXPECT_EQ(r.status, e.status);
      EXPECT_EQ(r.signal, 0);
      for (size_t after = position + 1; after < 3; ++after) EXPECT_FALSE(ran(kPrograms[after])) << kPrograms[after];
    }
  }
}

// An executable named as a file that a converter of the run writes beside it would be
// written over by that converter after the link: refused before the linker starts,
// naming both. Names that no converter of the run writes are the linker's to judge.
TEST_F(BuildShell, RefusesAnOutputNameThatAConverterWouldWrite) {
  writeText(work + "/prog.out", "an old executable\n");
  fs::create_symlink("prog.out", work + "/prog.hex");
  struct Case {
    Args args;
    std::string message;  // empty: the chain runs
  } cases[] = {
      {{"x.o", "/o", "fw.hex"}, "Hex file 'fw.hex' would overwrite the output file 'fw.hex' it is made from."},
      {{"x.o", "-ofw.hex", "/a", "INHX8M"},
       "Hex file 'fw.hex' would overwrite the output file 'fw.hex' it is made from."},
      {{"x.o", "/o", "out\\fw.hxh", "/a", "INHX8S"},
       "Hex file 'out\\fw.hxh' would overwrite the output file 'out\\fw.hxh' it is made from."},
      {{"x.o", "/o", "fw.cod", "/d"}, "COD file 'fw.cod' would overwrite the output file 'fw.cod' it is made from."},
      {{"x.o", "/o", "fw.lst"}, "Listing file 'fw.lst' would overwrite the output file 'fw.lst' it is made from."},
      {{"x.o", "/o", "prog.out"},
       "Hex file 'prog.hex' would overwrite the output file 'prog.out' it is made from."},
      {{"x.o", "/q", "/o", "fw.hex"}, "quiet"},
      {{"x.o", "/o", "fw.hex", "/a", "INHX8S"}, ""},
      {{"x.o", "/o", "fw.hxl"}, ""},
      {{"x.o", "/o", "fw.lst", "/d"}, ""},
      {{"x.o", "/o", "fw.HEX"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : ""));
    for (const char *name : kPrograms) fs::remove(install + "/" + name + ".args");
    RunResult r = telvar(c.args);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "_telvar ran\nsandril ran\nvorlan ran\n");
      continue;
    }
    EXPECT_EQ(r.out, c.message == "quiet" ? "" : "Error - " + c.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(ran("_telvar"));
  }
  EXPECT_EQ(readText(work + "/prog.out"), "an old executable\n");
}

// The shell's own messages on a standard output that refuses every write: it says so
// on standard error and keeps its status. The stand-ins' writes fail unreported, so a
// run in which the shell prints nothing of its own has no failure of its own either.
TEST_F(BuildShell, OwnMessageThatCannotBeWrittenIsReported) {
  struct Case {
    const char *name;
    Args args;
    const char *linkerEnd;
    int status;
    bool reported;
  } cases[] = {
      {"refused name", {"x.o", "/o", "fw.hex"}, "", 1, true},
      {"failed start", {"x.o"}, "exit 255", 1, true},
      {"signal", {"x.o"}, "signal 9", 1, true},
      {"status of the linker", {"x.o"}, "exit 3", 3, false},
      {"build done", {"x.o"}, "", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    endAs("_telvar", c.linkerEnd);
    RunResult r = testsupport::run(install + "/telvar", c.args, work, testsupport::outputToFullDevice);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.reported ? "telvar: could not write to standard output: No space left on device\n" : "");
  }
}

TEST_F(BuildShell, NoArgumentStartsTheLinkerWithItsNameAlone) {
  endAs("_telvar", "exit 255");  // the linker's help screen
  RunResult r = telvar({});
  EXPECT_EQ(r.out, "_telvar ran\nError spawning _telvar\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(received("_telvar"), Args{install + "/telvar"});
  EXPECT_FALSE(ran("sandril"));
}

TEST_F(BuildShell, FindsItsProgramsBehindALongPath) {
  std::string deep = tmp.path();
  while (deep.size() < 600) deep += "/" + std::string(100, 'd');
  fs::create_directories(deep);
  installPrograms(deep);
  RunResult r = testsupport::run(deep + "/telvar", {"x.o"}, work);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "_telvar ran\nsandril ran\nvorlan ran\n");
  install = deep;
  EXPECT_EQ(received("vorlan"), (Args{deep + "/vorlan", "a.out"}));
}

// The real converters behind a stand-in linker that writes a prepared executable
// under the output name: each converter gets what it needs, as separate arguments.
TEST_F(BuildShell, RealConvertersConvertTheLinkersOutput) {
  for (const char *name : {"sandril", "vorlan"}) {
    fs::remove(install + "/" + name);
    fs::copy_file(testsupport::programPath(name), install + "/" + name);
  }
  testsupport::CoffBuilder b("app.cof");
  b.processor(0x4068, 14, 8).fileFlags(F_EXECUTABLE);
  b.section(".code", STYP_TEXT, {0x01, 0x30, 0x02, 0x00}, 0x0);
  const std::string prepared = b.writeTo(tmp.file("app.cof"));
  endAs("_telvar", "copy " + prepared + " prog.out\n");

  RunResult r = telvar({"x.o", "/o", "prog.out", "/q", "/n", "60", "/a", "INHX8S"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "_telvar ran\n");
  for (const char *file : {"prog.out", "prog.cod", "prog.lst", "prog.hxl", "prog.hxh"})
    EXPECT_TRUE(fs::exists(work + "/" + file)) << file;
  EXPECT_FALSE(fs::exists(work + "/prog.hex"));
  EXPECT_EQ(readText(work + "/prog.hxl"), ":020000000102FB\r\n:00000001FF\r\n");
}

// A signal that ends the shell reaches the program it runs: the shell waits for it to
// end and then ends by the same signal, so nothing of the build runs on behind it.
class ShellSignals : public BuildShell, public ::testing::WithParamInterface<int> {};

TEST_P(ShellSignals, ReachTheRunningProgram) {
  const int sig = GetParam();
  writeText(tmp.file("late"), "written too late\n");
  endAs("_telvar", "sleep 30\ncopy " + tmp.file("late") + " late.cof\n");
  testsupport::Child shell(install + "/telvar", {"x.o"}, work, testsupport::defaultSignals);
  const std::string pidFile = install + "/_telvar.pid";
  pid_t linker = 0;
  for (int tries = 0; tries < 1000 && linker <= 0 && !shell.ended(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(pidFile)) linker = static_cast<pid_t>(std::atoi(readText(pidFile).c_str()));
  }
  ASSERT_GT(linker, 0) << "the linker did not start";
  shell.signal(sig);
  RunResult r = shell.wait();
  EXPECT_EQ(r.signal, sig);
  EXPECT_EQ(r.out, "_telvar ran\n");
  // The shell reaped its child before it ended: nothing of that number is left.
  const bool gone = ::kill(linker, 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone);
  if (!gone) ::kill(linker, SIGKILL);
  EXPECT_FALSE(fs::exists(work + "/late.cof"));
  EXPECT_FALSE(ran("sandril"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         testsupport::signalCaseName);

}  // namespace
