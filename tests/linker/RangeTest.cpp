/*
 * Exercises Range, a span of memory locations of one bit width that is allocated once and then
 * loaded with parts, one per file. The constructor counts locations while size(), locs() and the
 * part sizes count bytes, rounded up to whole locations of bytesPerLocation bytes each. allocate
 * shrinks the range to the allocated piece and hands back what is left before and after it as new
 * holes. Parts of a non-overlay section follow one another until loadComplete, parts of an overlay
 * share the start, and misuse ends in an assertion whose text the death tests match.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "linker/Range.h"

namespace {

// The size counts locations: hole(0, 3, 14) spans 3 two-byte locations, so its size() reports 6
// bytes.
Range hole(uint32_t start, uint32_t size, uint16_t width = 8) { return Range(start, size, ram, width); }

// End is inclusive, as getEnd reports it: hole(0x10, 2) gives the piece {0x10, 0x11}.
struct Piece {
  uint32_t start, end;
  bool operator==(const Piece &) const = default;
};

// getEnd asserts a nonzero size, so only holes that keep at least one location can be passed here.
std::vector<Piece> pieces(const std::vector<Range> &holes) {
  std::vector<Piece> out;
  for (const auto &h : holes) out.push_back({h.getStart(), h.getEnd()});
  return out;
}

TEST(Range, UnitsRoundBytesUpToWholeLocations) {
  Range wide = hole(0, 3, 14);
  // Bytes round up to locations: 5 bytes over 2 bytes per location need 3 locations, and 4 bytes
  // need 2.
  EXPECT_EQ(wide.locs(5), 3u);
  EXPECT_EQ(wide.locs(4), 2u);
  EXPECT_EQ(wide.locs(0), 0u);
  EXPECT_EQ(wide.size(), 6u);
  EXPECT_EQ(wide.bytesPerLocation(), 2);
  EXPECT_EQ(hole(0, 3, 12).bytesPerLocation(), 2);
  EXPECT_EQ(hole(0, 3, 16).bytesPerLocation(), 2);
  EXPECT_EQ(hole(0, 3, 8).bytesPerLocation(), 1);
}

TEST(Range, SizeOfAHugeWideRangeSaturatesInsteadOfWrapping) {
  // 0x90000000 locations of 2 bytes is past 32 bits, so size() stops at the largest value.
  EXPECT_EQ(hole(0, 0x90000000u, 16).size(), 0xFFFFFFFFu);
  EXPECT_TRUE(hole(0, 0x90000000u, 16).canFit(0xFFFFFFFFu, uint16_t{1}));
}

TEST(Range, RoomAtAnAlignmentCountsTheSkippedGap) {
  // Aligned to 2, the hole 0x11..0x14 starts at 0x12, which leaves 3 locations: 4 do not fit, 3
  // do.
  EXPECT_FALSE(hole(0x11, 4).canFit(4u, uint16_t{2}));
  EXPECT_TRUE(hole(0x11, 4).canFit(3u, uint16_t{2}));
  EXPECT_TRUE(hole(0x10, 4).canFit(4u, uint16_t{2}));
  EXPECT_FALSE(hole(0x10, 4).canFit(5u, uint16_t{1}));
  // A one-location hole at an odd address has no aligned location at all.
  EXPECT_FALSE(hole(0x11, 1).canFit(1u, uint16_t{2}));
}

TEST(Range, ZeroLengthAlwaysFits) {
  Range empty = hole(0x10, 0);
  EXPECT_TRUE(empty.canFit(0u, uint16_t{2}));
  // Two unsigned ints select the start-and-length form, so this asks for 0 locations at 0x99, well
  // outside the range.
  EXPECT_TRUE(empty.canFit(0x99u, 0u));
  EXPECT_TRUE(hole(0x10, 4).canFit(0x99u, 0u));
  EXPECT_FALSE(empty.canFit(1u, uint16_t{1}));
}

TEST(Range, RoomAtAStartStaysInsideTheRange) {
  Range r = hole(0x10, 0x10);
  EXPECT_FALSE(r.canFit(0x0Fu, 1u));
  EXPECT_TRUE(r.canFit(0x10u, 16u));
  EXPECT_FALSE(r.canFit(0x10u, 17u));
  EXPECT_TRUE(r.canFit(0x1Fu, 1u));
  EXPECT_FALSE(r.canFit(0x1Fu, 2u));
  // Near the top of the address space the test must not wrap.
  Range top = hole(0xFFFFFFF0u, 0x10);
  // The range ends at 0xFFFFFFFF, so start + length would wrap to a small number if summed without
  // care.
  EXPECT_TRUE(top.canFit(0xFFFFFFFFu, 1u));
  EXPECT_FALSE(top.canFit(0xFFFFFFFFu, 2u));
  EXPECT_FALSE(top.canFit(0xFFFFFFF0u, 0xFFFFFFFFu));
}

// range is the piece the allocated Range should become, and holes the leftovers expected in
// newHoles, in order.
struct CutCase {
  const char *name;
  uint32_t start, length;
  Piece range;
  std::vector<Piece> holes;
};

class RangeCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(RangeCut, SplitsTheHoleIntoBeforeAndAfter) {
  const CutCase &c = GetParam();
  Range r = hole(0x10, 0x10);
  std::vector<Range> newHoles;
  r.allocate(c.start, c.length, newHoles, false);
  EXPECT_TRUE(r.isAllocated());
  EXPECT_EQ(r.getStart(), c.range.start);
  EXPECT_EQ(r.getEnd(), c.range.end);
  EXPECT_EQ(pieces(newHoles), c.holes);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RangeCut,
                         ::testing::Values(CutCase{"InTheMiddle", 0x12, 3, {0x12, 0x14}, {{0x10, 0x11}, {0x15, 0x1F}}},
                                           CutCase{"Whole", 0x10, 16, {0x10, 0x1F}, {}},
                                           CutCase{"AtTheEnd", 0x1C, 4, {0x1C, 0x1F}, {{0x10, 0x1B}}},
                                           CutCase{"AtTheStart", 0x10, 4, {0x10, 0x13}, {{0x14, 0x1F}}}),
                         testsupport::caseName);

TEST(Range, ZeroLengthAllocationKeepsTheHoleWhole) {
  Range r = hole(0x10, 0x10);
  std::vector<Range> newHoles;
  // An allocation of zero length still marks the range allocated, at 0x18 with size 0, and returns
  // the whole span as one hole.
  r.allocate(0x18, 0, newHoles, false);
  EXPECT_TRUE(r.isAllocated());
  EXPECT_EQ(r.getStart(), 0x18u);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(pieces(newHoles), (std::vector<Piece>{{0x10, 0x1F}}));
}

TEST(Range, PartsOfANonOverlaySectionFollowOneAnother) {
  Range r = hole(0x20, 10);
  std::vector<Range> newHoles;
  r.allocate(0x20, 10, newHoles, false);
  r.load("a.o", 4);
  EXPECT_FALSE(r.loadComplete());
  r.load("b.o", 6);
  EXPECT_TRUE(r.loadComplete());
  EXPECT_EQ(r.getStart("a.o", "s"), 0x20u);
  EXPECT_EQ(r.getStart("b.o", "s"), 0x24u);
  EXPECT_EQ(r.size("a.o"), 4u);
  EXPECT_EQ(r.size("b.o"), 6u);
  // After 10 bytes the section is complete, yet a zero-byte part is still laid, at 0x2A, one past
  // the end; a one-byte part dies instead.
  r.load("c.o", 0);  // an empty part is still accepted
  EXPECT_EQ(r.getStart("c.o", "s"), 0x2Au);
  EXPECT_EQ(r.size("c.o"), 0u);
  EXPECT_DEATH(r.load("d.o", 1), "Assertion failed: !loadComplete \\(\\), file src/MemTarg, line");
}

// An input's name is made once and shared by every range it loads a part in; a
// part is still known by the name's text, whichever copy of it asks.
TEST(Range, PartsHeldBySharedNamesAreFoundByTheirText) {
  const Range::FileName a = std::make_shared<const std::string>("a.o");
  const Range::FileName sameText = std::make_shared<const std::string>("a.o");
  const Range::FileName b = std::make_shared<const std::string>("b.o");
  Range first = hole(0x40, 8);
  Range second = hole(0x48, 8);
  std::vector<Range> newHoles;
  first.allocate(0x40, 8, newHoles, false);
  second.allocate(0x48, 8, newHoles, false);
  EXPECT_FALSE(first.loadedLast(a));
  first.load(a, 3);
  second.load(a, 2);
  EXPECT_TRUE(first.loadedLast(a));
  EXPECT_TRUE(first.loadedLast(sameText));
  EXPECT_FALSE(first.loadedLast(b));
  // The second value of the pair follows the latest part's start, and moves to 0x43 once b.o is
  // laid after a.o's 3 bytes.
  EXPECT_EQ(first.latestStarts("s"), std::make_pair(0x40u, 0x40u));
  EXPECT_EQ(second.latestStarts("s"), std::make_pair(0x48u, 0x48u));
  first.load(b, 4);
  EXPECT_TRUE(first.loadedLast(b));
  EXPECT_FALSE(first.loadedLast(a));
  EXPECT_EQ(first.latestStarts("s"), std::make_pair(0x40u, 0x43u));
  EXPECT_EQ(first.getStart("a.o", "s"), 0x40u);
  EXPECT_EQ(first.size("b.o"), 4u);
  std::ostringstream os;
  first.print(os, "s");
  EXPECT_NE(os.str().find("file=a.o start=0x00000040 size=0x00000003"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("file=b.o start=0x00000043 size=0x00000004"), std::string::npos) << os.str();
  // sameText is another pointer holding "a.o", and the duplicate check goes by the text, so this
  // load dies too.
  EXPECT_DEATH(first.load(sameText, 1), "!isLoaded \\(file\\)");
}

// A section shared by many files keeps finding each part, in a copy too, and
// prints the parts in the order they were laid.
TEST(Range, ManyPartsAreFoundByFileAndPrintedInLoadOrder) {
  constexpr uint32_t kParts = 40;
  // 40 parts sized 1 to 4 in turn add up to 100 bytes, under the 160 allocated, so every load is
  // accepted.
  Range r = hole(0, 4 * kParts);
  std::vector<Range> newHoles;
  r.allocate(0, 4 * kParts, newHoles, false);
  // Parts are loaded from f40.o down to f1.o, so load order is the reverse of the names' order.
  for (uint32_t i = 0; i < kParts; ++i) r.load(std::string("f").append(std::to_string(kParts - i)) + ".o", 1 + i % 4);
  const Range copy = r;
  for (const Range *range : {static_cast<const Range *>(&r), &copy}) {
    uint32_t start = 0;
    for (uint32_t i = 0; i < kParts; ++i) {
      const std::string file = std::string("f").append(std::to_string(kParts - i)) + ".o";
      EXPECT_TRUE(range->isLoaded(file)) << file;
      EXPECT_EQ(range->getStart(file, "s"), start) << file;
      EXPECT_EQ(range->size(file), 1 + i % 4) << file;
      start += 1 + i % 4;
    }
    EXPECT_FALSE(range->isLoaded("f0.o"));
  }
  // A second part of a file is refused whether the parts are scanned or indexed.
  EXPECT_DEATH(r.load("f40.o", 1), "!isLoaded \\(file\\)");
  EXPECT_DEATH(r.load("f1.o", 1), "!isLoaded \\(file\\)");
  std::ostringstream text;
  r.print(text);
  // Printing follows load order, so f40.o comes before f39.o although it sorts after it.
  EXPECT_LT(text.str().find("file=f40.o "), text.str().find("file=f39.o "));
  EXPECT_LT(text.str().find("file=f2.o "), text.str().find("file=f1.o "));
}

TEST(Range, PartsOfAnOverlaySectionShareTheStart) {
  Range r = hole(0x20, 10);
  std::vector<Range> newHoles;
  r.allocate(0x20, 10, newHoles, true);
  r.load("a.o", 4);
  r.load("b.o", 6);
  EXPECT_EQ(r.getStart("a.o", "s"), 0x20u);
  EXPECT_EQ(r.getStart("b.o", "s"), 0x20u);
  EXPECT_FALSE(r.loadComplete());
}

TEST(Range, PartsOnTwoByteLocationsAreRoundedUp) {
  Range r = hole(0x100, 4, 14);
  std::vector<Range> newHoles;
  r.allocate(0x100, 8, newHoles, false);
  // At 14 bits a location holds 2 bytes, so a.o's 3 bytes take 2 locations and b.o starts at
  // 0x102; b.o's 4 bytes then reach 0x104, one past the end, which completes the load.
  r.load("a.o", 3);
  EXPECT_FALSE(r.loadComplete());
  r.load("b.o", 4);
  EXPECT_EQ(r.getStart("b.o", "s"), 0x102u);
  EXPECT_TRUE(r.loadComplete());

  // Two 3-byte parts need 4 locations, while their sum of 6 bytes allocates 3:
  // the range never records a part beyond its end.
  Range tight = hole(0x100, 4, 14);
  tight.allocate(0x100, 6, newHoles, false);
  tight.load("a.o", 3);
  // The 6 allocated bytes take 3 locations (0x100..0x102), but a.o takes 0x100..0x101 and b.o
  // would reach 0x104, past end + 1 = 0x103.
  EXPECT_DEATH(tight.load("b.o", 3), "newPc <= \\(getEnd \\(\\) \\+ 1\\), file src/MemTarg");
}

TEST(Range, AbsoluteLoadsRecordTheWholeRange) {
  Range r = hole(0x40, 3, 16);
  std::vector<Range> newHoles;
  r.allocate(0x40, 6, newHoles, false);
  // The three-argument form gives each part an absolute start; 3 locations of 16 bits make the 6
  // bytes loaded here.
  r.load("a.o", 0x40u, 6u);
  EXPECT_EQ(r.size("a.o"), 6u);
  EXPECT_TRUE(r.loadComplete());

  Range o = hole(0x40, 3, 16);
  o.allocate(0x40, 6, newHoles, true);
  o.load("a.o", 0x40u, 2u);
  o.load("b.o", 0x40u, 6u);
  // In an overlay every absolute part is recorded with the whole range's 6 bytes, whatever length
  // it asked for, and must start where the range does.
  EXPECT_EQ(o.size("a.o"), 6u);
  EXPECT_EQ(o.getStart("b.o", "abs"), 0x40u);
  EXPECT_FALSE(o.loadComplete());
  EXPECT_DEATH(o.load("c.o", 0x41u, 2u), "start == cStart");
}

TEST(Range, ActivationRecordBlockCarriesEveryOffset) {
  Range r = hole(0x30, 0x10);
  std::vector<Range> newHoles;
  // Each name's offset is added to the block start, so "b" lands at 0x34; a name without an offset
  // gets the block start, and the 8 bytes leave 0x38..0x3F as a hole.
  r.allocateActRecs({{"a", 0}, {"b", 4}}, 0x30, 8, newHoles);
  EXPECT_TRUE(r.isAllocated());
  EXPECT_EQ(r.getStart("b"), 0x34u);
  EXPECT_EQ(r.getStart("a"), 0x30u);
  EXPECT_EQ(r.getStart("c"), 0x30u);
  EXPECT_EQ(pieces(newHoles), (std::vector<Piece>{{0x38, 0x3F}}));
}

TEST(Range, PrintLeavesOutTheEndOfAnEmptyRange) {
  Range r = hole(0x18, 0x10);
  std::vector<Range> newHoles;
  r.allocate(0x18, 0, newHoles, false);
  std::ostringstream os;
  r.print(os);
  // getEnd asserts a nonzero size, so an empty range prints no end rather than calling it.
  EXPECT_EQ(os.str().find("end="), std::string::npos);
  std::ostringstream full;
  hole(0x10, 2).print(full);
  EXPECT_NE(full.str().find("end=0x00000011"), std::string::npos);
}

TEST(Range, InternalErrorsNameTheCheck) {
  Range noWidth(0, 4, rom, 0);
  EXPECT_DEATH(noWidth.size(), "Assertion failed: cWidthBits, file src/MemTarg");
  EXPECT_DEATH(hole(0, 0).getEnd(), "Assertion failed: cSize > 0, file src/MemTarg");
  Range r = hole(0, 4);
  EXPECT_DEATH(r.size("x.o"), "isLoaded \\(file\\)");
  std::vector<Range> newHoles;
  // Four locations from 2 would end at 5, past the hole's end at 3, so the fit check fails.
  EXPECT_DEATH(r.allocate(2, 4, newHoles, false), "canFit \\(start, length\\)");
  r.allocate(0, 4, newHoles, false);
  EXPECT_DEATH(r.allocate(0, 4, newHoles, false), "!isAllocated \\(\\)");
  r.load("a.o", 1);
  EXPECT_DEATH(r.load("a.o", 1), "!isLoaded \\(file\\)");
}

}  // namespace
