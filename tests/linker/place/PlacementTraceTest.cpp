// The placement traces: what the driver and the region choice print when their
// switches are on, and that they print nothing while the switches are off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphFixture.h"
#include "PlaceProbe.h"
#include "common/Debug.h"

namespace {

using Lines = std::vector<std::string>;

// Each switch has a Linker operation's name, and every line that operation prints begins with that
// name followed by "() - ".
const char *const kSwitches[] = {"Linker::mapSections", "Linker::allocateRelAssigned", "Linker::allocateRelUnassigned",
                                 "Linker::allocateAbsAssigned", "Linker::allocateAbsUnassigned"};

// A small link on 16-bit program words: every kind of placement once.
void declare(LinkerProbe &p) {
  p.family(InstSet::Kite);
  // 16-bit words: addresses count words, so a byte length n takes n/2 addresses in the traces.
  p.widths(16);
  p.code("tbl", 0x8000, 0x80ff, true);
  p.code("page", 0, 0xff);
  p.code("tiny", 0x100, 0x10f);
  p.data("gpr", 0x20, 0x7f);
  p.directive(".cinit", "tbl");
  p.directive("abs", "page");
  p.directive("rel", "page");
  p.absolute("abs", Coff::romdata, 0x10, 0x10);
  p.absolute("fix", Coff::romdata, 0x100, 4);
  p.section("rel", Coff::romdata, 8);
  p.section("big", Coff::romdata, 0x20);
  p.section("small", Coff::romdata, 4);
  // A stack without RAM is placed in the unassigned phase, ahead of big and small.
  p.stack(0x10);
  using placetest::Fn;
  // An object with main and two functions, a and b, which call nothing and own the activation
  // records ra and rb.
  p.input(placetest::object("a.o", {Fn{"main"}, Fn{"a", {}, "ra"}, Fn{"b", {}, "rb"}}).coff);
  p.section("ra", Coff::actrec, 4);
  p.section("rb", Coff::actrec, 8);
  p.graphs();
}

// What a placement of the small link prints with the given switches on.
std::string placementOutput(std::initializer_list<const char *> on) {
  Linker linker;
  LinkerProbe p(linker);
  declare(p);
  // Switches are turned on only around this one map, and stdout is captured so the trace can be
  // compared as text.
  for (const char *key : on) Debug(key, 1);
  testing::internal::CaptureStdout();
  std::string err;
  EXPECT_TRUE(p.map(err)) << err;
  std::string out = testing::internal::GetCapturedStdout();
  // Turning them off again keeps the switches from leaking into the next call of this helper.
  for (const char *key : on) Debug(key, 0);
  return out;
}

// The trace's own lines; a region's dump under a candidate line keeps only its
// first line, up to the region's name.
Lines traceLines(const std::string &out) {
  Lines lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = out.substr(at, end - at);
    // Keeps only lines that start with an operation's name or with exactly two spaces; lines
    // indented by three or more spaces belong to a region's dump and are dropped.
    if (line.rfind("Linker::", 0) != 0 && line.rfind("  ", 0) != 0) continue;
    if (line.rfind("   ", 0) == 0) continue;
    size_t name = line.find("Memory: name=");
    // "Memory: name=" is 13 characters, so the line is cut at the first space after the name. If
    // no space follows, find gives npos and the rest of the line is kept.
    if (name != std::string::npos) line = line.substr(0, line.find(' ', name + 13));
    lines.push_back(line);
  }
  return lines;
}

struct PlacementTrace : ::testing::Test {
  // Resets the Debug switches after every test, so that a switch left on by a failed assertion
  // does not reach the next test.
  void TearDown() override { Debug::cleanup(); }
};

TEST_F(PlacementTrace, ShowsDirectivesAttemptsCandidatesAcceptingRegionsAndWhatEachPhasePlaced) {
  // With every switch off, placement prints nothing at all.
  EXPECT_EQ(placementOutput({}), "");

  const std::string rel = "Linker::allocateRelAssigned() - ";
  const std::string unassigned = "Linker::allocateRelUnassigned() - ";
  // Worked trace, in words: rel takes 0-3 and abs 0x10-0x17 in page, and fix takes 0x100-0x101 in
  // tiny. big needs 0x10 words; tiny's hole of 14 is tried first but is too small, and page's hole
  // at 4-0xf is only 12 words, so big lands at 0x18. small needs 2 words and fits tiny at 0x102.
  // The activation record dump lists rb (8) before ra (4).
  EXPECT_EQ(traceLines(placementOutput({kSwitches[0], kSwitches[1], kSwitches[2], kSwitches[3], kSwitches[4]})),
            (Lines{
                "Linker::mapSections() - absolute SECTION NAME=abs ROM=page",
                "Linker::allocateAbsAssigned() - placing absolute section 'abs' start=0x00000010 length=0x00000010 "
                "in memory 'page'",
                "Linker::allocateAbsAssigned() - section 'abs' placed in memory 'page' at 0x00000010",
                "Linker::allocateAbsUnassigned() - placing absolute section 'fix' start=0x00000100 length=0x00000004",
                "Linker::allocateAbsUnassigned() - section 'fix' placed in memory 'tiny' at 0x00000100",
                "Linker::mapSections() - relocatable SECTION NAME=.cinit ROM=tbl",
                rel + "placing section '.cinit' length=0x00000002 in memory 'tbl'",
                rel + "section '.cinit' placed in memory 'tbl' at 0x00008000",
                "Linker::mapSections() - relocatable SECTION NAME=rel ROM=page",
                rel + "placing section 'rel' length=0x00000008 in memory 'page'",
                rel + "section 'rel' placed in memory 'page' at 0x00000000",
                unassigned + "placing section '.stack' length=0x00000010",
                unassigned + "candidate Memory: name=gpr",
                unassigned + "section '.stack' placed in memory 'gpr' at 0x00000020",
                // Every candidate, smallest largest hole first, also one too small to take it.
                unassigned + "placing section 'big' length=0x00000020",
                unassigned + "candidate Memory: name=tiny",
                unassigned + "candidate Memory: name=page",
                unassigned + "section 'big' placed in memory 'page' at 0x00000018",
                unassigned + "placing section 'small' length=0x00000004",
                unassigned + "candidate Memory: name=tiny",
                unassigned + "candidate Memory: name=page",
                unassigned + "section 'small' placed in memory 'tiny' at 0x00000102",
                "Linker::mapSections() - section dump:",
                "  absolute dump: abs=0x00000010, fix=0x00000004",
                "  relocatable assigned dump: .cinit=0x00000002, rel=0x00000008",
                "  relocatable unassigned dump: .stack=0x00000010, big=0x00000020, small=0x00000004",
                "  activation record dump: rb=0x00000008, ra=0x00000004",
            }));
}

// Each switch is turned on alone; every line kept must carry that switch's prefix, apart from the
// two-space dump lines that mapSections prints.
TEST_F(PlacementTrace, EachSwitchTurnsOnItsOwnOperationsLinesOnly) {
  for (const char *key : kSwitches) {
    SCOPED_TRACE(key);
    Lines lines = traceLines(placementOutput({key}));
    EXPECT_FALSE(lines.empty());
    const std::string prefix = std::string(key) + "() - ";
    const bool dumps = std::string(key) == "Linker::mapSections";
    for (const std::string &line : lines)
      EXPECT_TRUE(line.rfind(prefix, 0) == 0 || (dumps && line.rfind("  ", 0) == 0)) << line;
  }
}

TEST_F(PlacementTrace, AFailedPlacementStillDumpsWhatWasPlacedBeforeIt) {
  Linker linker;
  LinkerProbe p(linker);
  declare(p);
  // huge (0x1000) is the largest unassigned section, so it fails right after the stack, before big
  // and small are tried.
  p.section("huge", Coff::romdata, 0x1000);
  Debug("Linker::mapSections", 1);
  testing::internal::CaptureStdout();
  std::string err;
  EXPECT_FALSE(p.map(err));
  Lines lines = traceLines(testing::internal::GetCapturedStdout());
  Debug("Linker::mapSections", 0);
  EXPECT_EQ(err, "section 'huge' can not fit the section. Section 'huge' length=0x00001000");
  ASSERT_GE(lines.size(), 4u);
  // The dump is still printed after the failure: the unassigned list holds only .stack, and no
  // activation record has been placed.
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{"  absolute dump: abs=0x00000010, fix=0x00000004",
                   "  relocatable assigned dump: .cinit=0x00000002, rel=0x00000008",
                   "  relocatable unassigned dump: .stack=0x00000010", "  activation record dump: "}));
}

}  // namespace
