// The outputs that go together, sandril's listing and COD file and vorlan's INHX8S pair,
// on a file system that fails while they take their names: what the runs say of the old
// files they could not put back or remove, and when a signal may end them.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "Process.h"
#include "SandrilTest.h"
#include "common/Version.h"

using testsupport::FailedCall;
using testsupport::TempDir;

namespace {

// A program's outputs from prog.cof, the first of them the one that swaps names with its
// old file when they go together.
struct Outputs {
  const char *program;
  std::vector<std::string> args;
  std::string banner;
  std::string prefix;  // of its temporary files
  std::string first;
  std::string firstKind;  // as its messages name it
  std::string second;
  std::string secondKind;
};

const Outputs kHexPair = {"vorlan",   {"/a", "INHX8S", "prog.cof"},
                          std::string(Version::coff2hex()) + "\n" + Version::notice() + "\n",
                          ".vorlan-", "prog.hxl", "hex file", "prog.hxh", "hex file"};
const Outputs kCodPair = {"sandril",  {"prog.cof"},
                          std::string(Version::coff2cod()) + "\n" + Version::notice() + "\n",
                          ".sandril-", "prog.lst", "list file", "prog.cod", "Cod file"};

std::string capitalized(std::string kind) {
  kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  return kind;
}

testsupport::RunResult run(const TempDir &dir, const Outputs &outputs) {
  return testsupport::run(testsupport::programPath(outputs.program), outputs.args, dir.path());
}

// An output as two runs of it compare: a listing without the time of its run, a COD file
// (which holds that time too) by its size, any other whole.
std::string comparable(const std::string &path) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".cod") == 0)
    return "size " + std::to_string(testsupport::readBytes(path).size());
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".lst") == 0) {
    std::string lines;
    for (const std::string &line : sandriltest::undatedListing(path)) lines += line + "\n";
    return lines;
  }
  return testsupport::readText(path);
}

// A signal that comes while the outputs take their names, where the second cannot and
// the system refuses to undo the first's rename too, ends the run only once the run has
// said, on its standard output, where the first's old contents are kept: a run ended
// there by the signal would otherwise leave them under a hidden name that nothing
// names. With the names swapped, with the old file renamed aside (where names cannot be
// swapped), for a first output that was new, and for an old file set aside that cannot
// come back when the first output itself cannot take its name; each with a signal of
// its own.
TEST(PairedOutputs, ASignalAtARefusedUndoComesAfterTheLinesThatSayWhere) {
  struct Refusal {
    testsupport::UndoRefusal undo;
    bool firstRefused;  // the first output cannot take its name; its old file was set aside
    int sig;
  };
  for (const Outputs &outputs : {kHexPair, kCodPair}) {
    std::vector<Refusal> refusals;
    for (const testsupport::UndoRefusal &undo : testsupport::undoRefusals(outputs.first))
      refusals.push_back({undo, false, 0});
    // The rename aside goes through; every rename after it fails.
    refusals.push_back(
        {{"set aside", true, {{SYS_renameat2, EINVAL}, {testsupport::kRenameCall, EIO, "", 1}}}, true, 0});
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    for (size_t i = 0; i < refusals.size(); ++i) refusals[i].sig = signals[i % std::size(signals)];
    for (const Refusal &c : refusals) {
      const std::string name = std::string(outputs.program) + " " + c.undo.name;
      TempDir dir;
      sandriltest::writeProgram(dir);
      if (c.undo.oldExists) testsupport::writeText(dir.file(outputs.first), "old first\n");
      testsupport::writeText(dir.file(outputs.second), "old second\n");
      bool followed = false;
      auto r = testsupport::runFailingCallsSignalled(testsupport::programPath(outputs.program), outputs.args,
                                                     dir.path(), c.undo.failures, c.sig, followed);
      if (!followed) GTEST_SKIP() << "no process can be traced here";
      const std::vector<std::string> kept = testsupport::entriesStartingWith(dir.path(), outputs.prefix);
      ASSERT_EQ(kept.size(), c.undo.oldExists ? 1u : 0u) << name;
      const std::string first = capitalized(outputs.firstKind) + " '" + outputs.first + "' ";
      const std::string said =
          c.firstRefused
              ? "Error - Could not write " + outputs.firstKind + " '" + outputs.first + "': Input/output error.\n" +
                    "Error - " + first + "has no file now: its old contents could not be put back and are kept in '" +
                    kept[0] + "'.\n"
              : "Error - Could not write " + outputs.secondKind + " '" + outputs.second + "': Input/output error.\n" +
                    "Error - " + first + "holds the new output: " + testsupport::undoRefusedHeld(kept) + "\n";
      EXPECT_EQ(r.signal, c.sig) << name;
      EXPECT_EQ(r.out, outputs.banner + said) << name;
      for (const std::string &file : kept) EXPECT_EQ(testsupport::readText(dir.file(file)), "old first\n") << name;
      if (c.firstRefused) {
        EXPECT_FALSE(testsupport::exists(dir.file(outputs.first))) << name;
      } else {
        EXPECT_NE(testsupport::readText(dir.file(outputs.first)), "old first\n") << name;
      }
      EXPECT_EQ(testsupport::readText(dir.file(outputs.second)), "old second\n") << name;
    }
  }
}

// After the outputs have taken their names, the first's old file, which waited under a
// temporary name, is removed. Where the system refuses that, the run still succeeds, and
// says, even without /v, where the old contents are left, as nothing removes them. With
// the names swapped and with the old file renamed aside; an output alone replaces its old
// file in one rename and leaves nothing to remove. A signal that comes meanwhile ends the
// run only once the warning is out.
TEST(PairedOutputs, AnOldFileThatCannotBeRemovedIsNamed) {
  const Outputs kHexAlone = {"vorlan", {"prog.cof"}, kHexPair.banner, ".vorlan-", "prog.hex", "hex file", "", ""};
  const Outputs kCodAlone = {"sandril", {"/d", "prog.cof"}, kCodPair.banner, ".sandril-", "prog.cod", "Cod file",
                             "", ""};
  struct Case {
    const char *name;
    const Outputs &outputs;
    bool swap;
    int sig;  // sent right after the first rename, or 0
  } cases[] = {
      {"vorlan swapped", kHexPair, true, 0},
      {"vorlan aside", kHexPair, false, 0},
      {"sandril swapped", kCodPair, true, 0},
      {"sandril aside", kCodPair, false, 0},
      {"vorlan alone", kHexAlone, true, 0},
      {"sandril alone", kCodAlone, true, 0},
      {"vorlan swapped, signalled", kHexPair, true, SIGTERM},
      {"vorlan aside, signalled", kHexPair, false, SIGINT},
      {"sandril swapped, signalled", kCodPair, true, SIGHUP},
      {"sandril aside, signalled", kCodPair, false, SIGQUIT},
  };
  for (const Case &c : cases) {
    const Outputs &outputs = c.outputs;
    const bool pair = !outputs.second.empty();
    std::vector<std::string> names = {outputs.first};
    if (pair) names.push_back(outputs.second);
    // The outputs a run makes where nothing fails.
    TempDir clean;
    sandriltest::writeProgram(clean);
    ASSERT_EQ(run(clean, outputs).status, 0) << c.name;
    TempDir dir;
    sandriltest::writeProgram(dir);
    for (const std::string &name : names) testsupport::writeText(dir.file(name), "old " + name + "\n");
    std::vector<FailedCall> failures = {{testsupport::kUnlinkCall, EIO, outputs.prefix + "*"}};
    if (!c.swap) failures.push_back({SYS_renameat2, EINVAL});
    bool followed = false;
    auto r = c.sig ? testsupport::runFailingCallsSignalled(testsupport::programPath(outputs.program), outputs.args,
                                                           dir.path(), failures, c.sig, followed)
                   : testsupport::runFailingCalls(testsupport::programPath(outputs.program), outputs.args,
                                                  dir.path(), failures, followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    const std::vector<std::string> kept = testsupport::entriesStartingWith(dir.path(), outputs.prefix);
    ASSERT_EQ(kept.size(), pair ? 1u : 0u) << c.name;
    const std::string warning =
        pair ? "Warning - " + capitalized(outputs.firstKind) + " '" + outputs.first +
                   "' holds the new output; its old contents could not be removed and are left in '" + kept[0] +
                   "'.\n"
             : "";
    if (c.sig) {
      EXPECT_EQ(r.signal, c.sig) << c.name;
      EXPECT_EQ(r.out, outputs.banner + warning) << c.name;
    } else {
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_EQ(r.out, outputs.banner + warning + "Errors    : 0\n\n") << c.name;
    }
    for (const std::string &name : names)
      EXPECT_EQ(comparable(dir.file(name)), comparable(clean.file(name))) << c.name << " " << name;
    if (pair) {
      EXPECT_EQ(testsupport::readText(dir.file(kept[0])), "old " + outputs.first + "\n") << c.name;
    }
  }
}

}  // namespace
