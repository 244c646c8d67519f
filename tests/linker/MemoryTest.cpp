/*
 * Exercises a linker memory region: best-fit placement of sections into its free holes, absolute
 * sections, shared activation-record blocks, loading files' pieces into allocated sections, the
 * tables that display and print write, deep copies and the assertion text each misuse dies with.
 * The helpers build regions with set range widths, reproduce display's column layout and collect
 * fillHoles callbacks. Holes read as inclusive address ranges in the region's list order, and the
 * unused part of a hole that a section splits appears after the holes left untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Numbered.h"
#include "linker/Memory.h"

namespace {

using Holes = std::list<std::pair<uint32_t, uint32_t>>;

// Builds a region whose range widths are already set, so that size and hole queries can run; with
// fill true the region fills its holes with "0x3fff", otherwise it has no fill text.
Memory region(const std::string &name, uint32_t start, uint32_t end, uint16_t width, MemType type = ram,
              bool fill = false) {
  // The first bool is the protected flag, which print reports as protected=1 when it is true.
  Memory m(name, start, end, type, false, fill, fill ? "0x3fff" : "");
  // Width 8 makes each location one byte; the tests with widths 14 and 16 show two bytes per
  // location, so lengths round up to whole locations.
  m.setRangeWidths(width);
  return m;
}

// Lays out one line of display's table: six right-aligned columns of 10, 10, 10, 20, 10 and 10
// characters, ending in a newline.
std::string row(const std::string &a, const std::string &b, const std::string &c, const std::string &d,
                const std::string &e, const std::string &f) {
  // A line longer than 255 characters does not fit here, so the test of a 1000-byte name spells
  // its expected line out by hand.
  char buf[256];
  std::snprintf(buf, sizeof buf, "%10s %10s %10s %20s %10s %10s\n", a.c_str(), b.c_str(), c.c_str(), d.c_str(),
                e.c_str(), f.c_str());
  return buf;
}

struct FillCall {
  std::string region;
  uint32_t start, end;
  std::string fill;
  bool operator==(const FillCall &) const = default;
};

// The fillHoles callback: context is the vector the test passes, and each reported hole is
// appended in the order fillHoles walks them.
void recordFill(void *context, const std::string &region, uint32_t start, uint32_t end, const std::string &fill) {
  static_cast<std::vector<FillCall> *>(context)->push_back({region, start, end, fill});
}

// The data bank of the worked example, after the allocations it walks through.
class BestFit : public ::testing::Test {
protected:
  // 0x20 to 0x7F is 96 one-byte locations.
  Memory bank = region("gpr0", 0x20, 0x7F, 8, ram, true);
};

// After "a" and "abs", the free holes are 0x30-0x4F (32 bytes) and 0x54-0x7F (44 bytes). "b" (20)
// takes the 32-byte hole because it is the smaller one that fits, leaving 0x44-0x4F (12). "c" (10)
// then fits only that one, leaving 0x4E-0x4F.
TEST_F(BestFit, WorkedExampleTakesTheSmallestHoleThatFits) {
  bank.allocateSection("a", 16, false, 1);
  EXPECT_EQ(bank.getAllocatedStart("a"), 0x20u);
  EXPECT_EQ(bank.holes(), (Holes{{0x30, 0x7F}}));

  bank.allocateAbsSection("abs", 0x50, 4, false);
  EXPECT_EQ(bank.getAllocatedStart("abs"), 0x50u);
  EXPECT_EQ(bank.holes(), (Holes{{0x30, 0x4F}, {0x54, 0x7F}}));

  bank.allocateSection("b", 20, false, 1);
  EXPECT_EQ(bank.getAllocatedStart("b"), 0x30u);
  EXPECT_EQ(bank.getAllocatedSize("b"), 20u);
  // The 12-byte remainder of the split hole is listed after the 44-byte hole it did not touch.
  EXPECT_EQ(bank.holes(), (Holes{{0x54, 0x7F}, {0x44, 0x4F}}));

  bank.allocateSection("c", 10, false, 1);
  EXPECT_EQ(bank.getAllocatedStart("c"), 0x44u);
  EXPECT_EQ(bank.holes(), (Holes{{0x54, 0x7F}, {0x4E, 0x4F}}));

  // A zero-length section gets the start of the smallest hole and leaves the hole list unchanged.
  bank.allocateSection("z", 0, false, 1);
  EXPECT_EQ(bank.getAllocatedStart("z"), 0x4Eu);
  EXPECT_EQ(bank.getAllocatedSize("z"), 0u);
  EXPECT_EQ(bank.holes(), (Holes{{0x54, 0x7F}, {0x4E, 0x4F}}));

  std::vector<FillCall> calls;
  // Every remaining hole is reported whole, in list order, with the region's name and fill text.
  bank.fillHoles(recordFill, &calls);
  EXPECT_EQ(calls, (std::vector<FillCall>{{"gpr0", 0x54, 0x7F, "0x3fff"}, {"gpr0", 0x4E, 0x4F, "0x3fff"}}));
  // 0x7F - 0x54 + 1 = 44 = 0x2C.
  EXPECT_EQ(bank.largestHole(), 0x2Cu);

  std::ostringstream os;
  bank.display(os, true);
  // The true argument adds the heading and dash rows. Sections follow in address order, with the
  // region's name, start and end on the first row only, and a blank line closes the region.
  std::string expected = row("Memory", "Start", "End", "Section", "Address", "Size(Bytes)") +
                         row("---------", "---------", "---------", "---------", "---------", "---------") +
                         row("gpr0", "0x0020", "0x007f", "a", "0x0020", "0x0010") +
                         row("", "", "", "b", "0x0030", "0x0014") + row("", "", "", "c", "0x0044", "0x000a") +
                         row("", "", "", "z", "0x004e", "0x0000") + row("", "", "", "abs", "0x0050", "0x0004") + "\n";
  EXPECT_EQ(os.str(), expected);
  EXPECT_EQ(row("Memory", "Start", "End", "Section", "Address", "Size(Bytes)"),
            "    Memory      Start        End              Section    Address Size(Bytes)\n");
}

// With two holes of equal size, the search keeps the first one in the list.
TEST_F(BestFit, EqualHolesAreTakenInListOrder) {
  bank.allocateAbsSection("mid", 0x40, 0x20, false);  // leaves 0x20-0x3F and 0x60-0x7F, both 32
  EXPECT_EQ(bank.holes(), (Holes{{0x20, 0x3F}, {0x60, 0x7F}}));
  bank.allocateSection("x", 8, false, 1);
  EXPECT_EQ(bank.getAllocatedStart("x"), 0x20u);
}

// The one search that tests and chooses the hole must choose what the sort and
// search of allocateSection would, and change nothing when no hole fits.
TEST_F(BestFit, AllocatingIfItFitsChoosesTheHoleAllocatingDoes) {
  // allocateSectionIfFits and allocateSection take the link's section numbers, so the region must
  // number its sections through link.
  ScnIndex link;
  bank.numberSectionsBy(link);
  bank.allocateAbsSection("abs", 0x50, 4, false);
  bank.allocateAbsSection("mid", 0x30, 2, false);  // holes 0x20-0x2F, 0x32-0x4F, 0x54-0x7F
  struct Case {
    uint32_t length;
    uint16_t alignment;
  };
  // The holes are 16, 30 and 44 bytes long. The lengths probe each boundary: 1 and 16 go to the
  // 16-byte hole, 17 and 30 to the 30-byte one (29 with alignment 2 starts at the even 0x32), 44
  // fills the largest hole, and 0 takes no location.
  for (const Case c : {Case{1, 1}, Case{16, 1}, Case{17, 1}, Case{29, 2}, Case{30, 1}, Case{0, 1}, Case{44, 1}}) {
    // Each case works on fresh copies, so every case starts from the same three holes.
    Memory chosen = bank;
    Memory sorted = bank;
    const uint32_t scn = link.add("s");
    ASSERT_TRUE(chosen.allocateSectionIfFits(link, scn, c.length, false, c.alignment)) << c.length;
    sorted.allocateSection(link, scn, c.length, false, c.alignment);
    EXPECT_EQ(chosen.getAllocatedStart("s"), sorted.getAllocatedStart("s")) << c.length;
    EXPECT_EQ(chosen.holes(), sorted.holes()) << c.length;
  }
  const Holes before = bank.holes();
  // 45 is one more than the largest hole, so the call returns false, allocates nothing and leaves
  // the holes as they were.
  EXPECT_FALSE(bank.allocateSectionIfFits(link, link.add("big"), 45, false, 1));
  EXPECT_FALSE(bank.isAllocated("big"));
  EXPECT_EQ(bank.holes(), before);
}

TEST(Memory, CodeSectionOnByteLocationsIsAligned) {
  Memory page = region("page", 0x101, 0x1FF, 8, rom);
  // With alignment 2, the first even address, 0x102, is used; the skipped byte 0x101 stays a
  // one-location hole listed ahead of the remainder.
  page.allocateSection(".code", 6, false, 2);
  EXPECT_EQ(page.getAllocatedStart(".code"), 0x102u);
  EXPECT_EQ(page.getAllocatedSize(".code"), 6u);
  EXPECT_EQ(page.holes(), (Holes{{0x101, 0x101}, {0x108, 0x1FF}}));
}

TEST(Memory, AllocatedSizeIsWholeLocations) {
  Memory page = region("page", 0, 0x7FF, 14, rom);
  page.allocateSection(".code", 5, false, 1);
  // With two bytes per location, 5 bytes need 3 locations, so 6 bytes are reported.
  EXPECT_EQ(page.getAllocatedSize(".code"), 6u);
  // 0x800 locations less the 3 taken, counted as two bytes each.
  EXPECT_EQ(page.largestHole(), (0x800u - 3) * 2);
}

TEST(Memory, FullRegionStillTakesEmptySections) {
  Memory bank = region("b", 0x20, 0x2F, 8);
  // canFit with a 16-bit second argument asks about a length and an alignment.
  EXPECT_TRUE(bank.canFit(16u, uint16_t{1}));
  bank.allocateSection("all", 16, false, 1);
  EXPECT_EQ(bank.largestHole(), 0u);
  EXPECT_FALSE(bank.canFit(1u, uint16_t{1}));
  // With an unsigned second argument, the other overload asks about a start address and a length:
  // location 0x20 is taken.
  EXPECT_FALSE(bank.canFit(0x20u, 1u));
  EXPECT_TRUE(bank.canFit(0u, uint16_t{1}));
  // A zero length at any start fits, even inside taken locations.
  EXPECT_TRUE(bank.canFit(0x25u, 0u));

  // No hole is needed for a section that takes no location.
  bank.allocateSection("empty", 0, false, 1);
  EXPECT_TRUE(bank.isAllocated("empty"));
  EXPECT_EQ(bank.getAllocatedSize("empty"), 0u);
  EXPECT_EQ(bank.getAllocatedStart("empty"), 0x2Fu);
  // An empty section goes at the region's last location even when alignment would move it past the
  // end.
  bank.allocateSection("emptyAligned", 0, false, 2);  // the region's end, not aligned past it
  EXPECT_EQ(bank.getAllocatedStart("emptyAligned"), 0x2Fu);
  bank.allocateAbsSection("emptyAbs", 0x24, 0, false);
  EXPECT_EQ(bank.getAllocatedStart("emptyAbs"), 0x24u);
  // Activation records of a zero-length block still receive a start, the region's end, without any
  // hole.
  bank.allocateActRecs({{"f1", 0}, {"f2", 0}}, 0);
  EXPECT_EQ(bank.getAllocatedStart("f2"), 0x2Fu);
  EXPECT_TRUE(bank.holes().empty());
  bank.loadSection("a.o", "empty", 0);
  EXPECT_EQ(bank.getLoadedStart("a.o", "empty"), 0x2Fu);
}

TEST(Memory, ActivationRecordsShareOneBlock) {
  Memory bank = region("b", 0x20, 0x7F, 8);
  // 0x28 + 0x18 - 1 = 0x3F, leaving the holes 0x20-0x27 (8 bytes) and 0x40-0x7F (64 bytes).
  bank.allocateAbsSection("abs", 0x28, 0x18, false);  // holes 0x20-0x27 and 0x40-0x7F
  // The 6-byte block goes to the 8-byte hole as its smallest fit. Each record starts at the
  // block's start plus its offset, so g and h share 0x22, and h reports the block's length of 6 as
  // its size.
  bank.allocateActRecs({{"f", 0}, {"g", 2}, {"h", 2}}, 6);
  EXPECT_EQ(bank.getAllocatedStart("f"), 0x20u);
  EXPECT_EQ(bank.getAllocatedStart("g"), 0x22u);
  EXPECT_EQ(bank.getAllocatedSize("h"), 6u);
  EXPECT_EQ(bank.holes(), (Holes{{0x40, 0x7F}, {0x26, 0x27}}));
  // Loading g starts at g's allocated address, 0x22.
  bank.loadSection("a.o", "g", 2);
  EXPECT_EQ(bank.getLoadedStart("a.o", "g"), 0x22u);
  EXPECT_EQ(bank.getLoadedSize("a.o", "g"), 2u);
}

TEST(Memory, LoadingFollowsTheAllocatedRanges) {
  Memory page = region("page", 0, 0xFF, 14, rom);
  // A region with nothing allocated counts as completely loaded.
  EXPECT_TRUE(page.loadComplete());
  page.allocateSection(".code", 10, false, 1);
  page.allocateAbsSection(".abs", 0x80, 4, false);
  page.loadSection("a.o", ".code", 4);
  page.loadSection("b.o", ".code", 6);
  page.loadAbsSection("c.o", ".abs", 0x80, 4);
  // With two bytes per location, a.o's 4 bytes fill locations 0 and 1, so b.o's piece starts at
  // location 2.
  EXPECT_EQ(page.getLoadedStart("b.o", ".code"), 2u);
  EXPECT_EQ(page.getLoadedSize("b.o", ".code"), 6u);
  // Both starts at once, as the two questions give them.
  for (const auto &[file, scn] : {std::pair{"a.o", ".code"}, {"b.o", ".code"}, {"c.o", ".abs"}})
    EXPECT_EQ(page.getStarts(file, scn), std::make_pair(page.getAllocatedStart(scn), page.getLoadedStart(file, scn)))
        << file;
  // getStarts dies when the file has not loaded the section.
  EXPECT_DEATH(page.getStarts("c.o", ".code"), "isLoaded\\(file\\)");
  EXPECT_TRUE(page.isLoaded("c.o", ".abs"));
  EXPECT_FALSE(page.isLoaded("c.o", ".none"));
  // All 10 bytes of .code and all 4 of .abs are loaded.
  EXPECT_TRUE(page.loadComplete());
}

// Ends are inclusive: a shared location counts as overlap, and size is end - start + 1.
TEST(Memory, RegionsOverlapWhenTheyShareALocation) {
  Memory a("a", 0x00, 0x1F, ram, false, false, "");
  EXPECT_TRUE(a.overlap(Memory("b", 0x1F, 0x3F, ram, false, false, "")));
  EXPECT_FALSE(a.overlap(Memory("c", 0x20, 0x3F, ram, false, false, "")));
  EXPECT_TRUE(a.overlap(Memory("d", 0x05, 0x06, ram, false, false, "")));
  EXPECT_EQ(a.size(), 0x20u);
}

TEST(Memory, DisplayOfAnEmptyRegionAndOfWideAddresses) {
  Memory bank = region("bank1", 0xA0, 0xEF, 8);
  std::ostringstream os;
  // An empty region prints one row with its name, start and end, followed by the closing blank
  // line.
  bank.display(os, false);
  EXPECT_EQ(os.str(), row("bank1", "0x00a0", "0x00ef", "", "", "") + "\n");

  // Addresses above 16 bits are shown whole.
  Memory page = region("page", 0x10000, 0x1FFFF, 8, rom);
  // Addresses print with at least four hex digits, and with more when needed, as 0x10000 and
  // 0x12345 show.
  page.allocateAbsSection(".hi", 0x12345, 4, false);
  std::ostringstream wide;
  page.display(wide, false);
  EXPECT_EQ(wide.str(), row("page", "0x10000", "0x1ffff", ".hi", "0x12345", "0x0004") + "\n");
}

TEST(Memory, DisplayKeepsASectionNameLongerThanAnyLine) {
  Memory bank = region("bank1", 0xA0, 0xEF, 8);
  const std::string name(1000, 's');
  bank.allocateSection(name, 2, false, 1);
  std::ostringstream os;
  bank.display(os, false);
  // The 20-character section column grows to fit the whole name, with no cut.
  EXPECT_EQ(os.str(), "     bank1     0x00a0     0x00ef " + name + "     0x00a0     0x0002\n\n");
}

// By address, sections of one address (empty ones, overlaid ones) by name, for a
// few sections and for many placed out of order.
TEST(Memory, DisplayListsSectionsByAddressThenName) {
  // .a, .m and .z share 0xB0, so they are listed by name between them; .b, at the lower address
  // 0xA4, comes first.
  Memory bank = region("bank1", 0xA0, 0xEF, 8);
  bank.allocateAbsSection(".z", 0xB0, 2, false);
  bank.allocateAbsSection(".m", 0xB0, 0, false);
  bank.allocateAbsSection(".b", 0xA4, 1, false);
  bank.allocateAbsSection(".a", 0xB0, 0, false);
  std::ostringstream os;
  bank.display(os, false);
  EXPECT_EQ(os.str(), row("bank1", "0x00a0", "0x00ef", ".b", "0x00a4", "0x0001") +
                          row("", "", "", ".a", "0x00b0", "0x0000") + row("", "", "", ".m", "0x00b0", "0x0000") +
                          row("", "", "", ".z", "0x00b0", "0x0002") + "\n");

  Memory page = region("page", 0, 0xFFFFF, 8, rom);
  std::vector<std::pair<uint32_t, std::string>> placed;
  // k / 3 runs over 0..999, and since 7919 and 1000 share no factor, the 1000 starts are distinct
  // multiples of 16. Three consecutive values of k share each start, and only one of the three is
  // 4 bytes long, so sections never overlap. k * 37 % 3000 gives each name only once.
  for (uint32_t k = 0; k < 3000; ++k) {
    // Three to an address, two of them empty.
    const uint32_t start = k / 3 * 7919 % 1000 * 16 + 0x10000;
    const std::string name = testsupport::numbered("s", k * 37 % 3000);
    page.allocateAbsSection(name, start, k % 3 == 0 ? 4 : 0, false);
    placed.emplace_back(start, name);
  }
  // Sorting (start, name) pairs gives address order and, within an address, byte order of names,
  // which is what display must produce.
  std::sort(placed.begin(), placed.end());
  std::ostringstream many;
  page.display(many, false);
  std::istringstream text(many.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // A row for every section, then the empty line that ends the region.
  ASSERT_EQ(lines.size(), placed.size() + 1);
  EXPECT_EQ(lines.back(), "");
  for (size_t k = 0; k < placed.size(); ++k) {
    std::istringstream cells(lines[k]);
    std::vector<std::string> words{std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>()};
    ASSERT_GE(words.size(), 3u) << k;
    // Every row ends in name, address and size, so the third word from the end is the section
    // name, including on the first row that also carries the region's columns.
    EXPECT_EQ(words[words.size() - 3], placed[k].second) << k;
  }
}

TEST(Memory, SizeOrderings) {
  Memory a, b;
  // The two orderings compare only the sizes, strictly, so equal sizes are neither less nor
  // greater.
  EXPECT_TRUE(memsize_less({&a, 1}, {&b, 2}));
  EXPECT_FALSE(memsize_less({&a, 2}, {&b, 2}));
  EXPECT_FALSE(memsize_greater({&a, 2}, {&b, 2}));
  EXPECT_TRUE(memsize_greater({&a, 3}, {&b, 2}));
  std::vector<MemSize> v = {{&a, 30}, {&b, 10}};
  std::sort(v.begin(), v.end(), memsize_less);
  EXPECT_EQ(v.front().first, &b);
}

// The link hands a region its section index and asks by number; a region that
// numbered its sections itself (as tests place them by name) answers for the
// link's numbers through the names.
TEST(Memory, SectionsAreFoundByTheLinksNumbersOrByName) {
  ScnIndex link;
  const uint32_t early = link.add("early");
  Memory own = region("own", 0x0, 0xFFF, 8);
  // own numbers its sections by name and holds "early" at 0-1, so its later sections start at 2.
  own.allocateSection("early", 2, false, 1);
  Memory shared = region("shared", 0x0, 0xFFF, 8);
  shared.numberSectionsBy(link);
  constexpr uint32_t kSections = 200;
  for (uint32_t i = 0; i < kSections; ++i) {
    const std::string name = ".s" + std::to_string(i);
    shared.allocateSection(link, link.add(name), 4, false, 1);
    own.allocateSection(link, link.add(name), 4, false, 1);
  }
  for (uint32_t i = 0; i < kSections; ++i) {
    const std::string name = ".s" + std::to_string(i);
    const uint32_t scn = link.find(name);
    for (Memory *m : {&shared, &own}) {
      m->loadSection("a.o", name, 4);
      // own answers for the link's numbers by looking each section up through its name, and must
      // agree with the by-name queries.
      EXPECT_EQ(m->allocated(link, scn).getStart(), m->getAllocatedStart(name)) << name;
      EXPECT_EQ(m->getStarts(link, "a.o", scn), m->getStarts("a.o", name)) << name;
    }
    // shared never holds "early", so its 4-byte sections start at 0.
    EXPECT_EQ(shared.getAllocatedStart(name), 4 * i) << name;
    EXPECT_EQ(own.getAllocatedStart(name), 2 + 4 * i) << name;
  }
  EXPECT_EQ(own.allocated(link, early).getStart(), 0u);
  EXPECT_FALSE(shared.isAllocated("early"));
  // shared dies when asked for a section it never allocated, and when allocating a number it
  // already holds.
  EXPECT_DEATH(shared.allocated(link, early), "isAllocated \\(secName\\)");
  EXPECT_DEATH(shared.allocateSection(link, link.find(".s7"), 4, false, 1), "!isAllocated \\(secName\\)");
}

// The next section of a run goes where the search would put it, or is refused with
// nothing changed, so that the search can decide.
TEST(Memory, TheNextOfARunGoesWhereTheSearchPutsItOrIsRefused) {
  ScnIndex link;
  struct Case {
    const char *what;
    uint32_t start, end;
    uint16_t width;
    uint32_t length;
    uint16_t alignment;
    bool taken;
  };
  // Each case is a single-hole region. Here "whole locations" means 5 bytes needing 3 two-byte
  // locations out of the 3 available, "gap before the start" means alignment 2 would skip 0x21,
  // and a zero length is refused.
  const Case cases[] = {
      {"fits", 0x20, 0x7F, 8, 4, 1, true},
      {"fills the hole", 0x20, 0x23, 8, 4, 1, true},
      {"one location too many", 0x20, 0x22, 8, 4, 1, false},
      {"whole locations", 0x20, 0x22, 16, 5, 1, true},
      {"aligned start", 0x20, 0x7F, 8, 3, 2, true},
      {"gap before the start", 0x21, 0x7F, 8, 3, 2, false},
      {"no bytes", 0x20, 0x7F, 8, 0, 1, false},
  };
  for (const Case &c : cases) {
    Memory run = region("r", c.start, c.end, c.width);
    run.numberSectionsBy(link);
    // The copy made before the call records the holes as they were, and serves as the search to
    // compare against when the section is taken.
    Memory searched = run;
    const uint32_t scn = link.add(std::string("s") + c.what);
    EXPECT_EQ(run.allocateNextInOnlyHole(link, scn, c.length, false, c.alignment), c.taken) << c.what;
    if (!c.taken) {
      EXPECT_FALSE(run.isAllocated(link.name(scn))) << c.what;
      EXPECT_EQ(run.holes(), searched.holes()) << c.what;
      continue;
    }
    ASSERT_TRUE(searched.allocateSectionIfFits(link, scn, c.length, false, c.alignment)) << c.what;
    EXPECT_EQ(run.allocated(link, scn).getStart(), searched.allocated(link, scn).getStart()) << c.what;
    EXPECT_EQ(run.allocated(link, scn).size(), searched.allocated(link, scn).size()) << c.what;
    EXPECT_EQ(run.holes(), searched.holes()) << c.what;
  }
  // Only a region of one hole, numbering by the link's index, takes runs.
  Memory cut = region("cut", 0x20, 0x7F, 8);
  // Two holes after "mid", so runs are refused.
  cut.numberSectionsBy(link);
  cut.allocateAbsSection("mid", 0x40, 4, false);
  EXPECT_FALSE(cut.allocateNextInOnlyHole(link, link.add("two holes"), 4, false, 1));
  // own numbers its sections by name rather than through link, so runs are refused.
  Memory own = region("own", 0x20, 0x7F, 8);
  own.allocateSection("first", 4, false, 1);
  EXPECT_FALSE(own.allocateNextInOnlyHole(link, link.add("other index"), 4, false, 1));
  Memory again = region("again", 0x20, 0x7F, 8);
  again.numberSectionsBy(link);
  const uint32_t twice = link.add("twice");
  ASSERT_TRUE(again.allocateNextInOnlyHole(link, twice, 4, false, 1));
  // A second placement of the same number dies rather than returning false.
  EXPECT_DEATH(again.allocateNextInOnlyHole(link, twice, 4, false, 1), "!isAllocated \\(secName\\)");
}

TEST(Memory, CopiesAreDeep) {
  Memory bank = region("b", 0x20, 0x7F, 8);
  Memory copy = bank;
  copy.allocateSection("s", 4, false, 1);
  EXPECT_FALSE(bank.isAllocated("s"));
  EXPECT_EQ(bank.holes(), (Holes{{0x20, 0x7F}}));
}

// 700 two-byte sections fill 0..1399; the copy continues from there at 2 * i, and the original
// holds none of the later ones and none of the copy's loads.
TEST(Memory, ACopyOfManySectionsKeepsThemAndTakesMore) {
  Memory page = region("page", 0x0, 0xFFFF, 8);
  constexpr uint32_t kSections = 700;
  auto name = [](uint32_t i) { return ".s" + std::to_string(i); };
  for (uint32_t i = 0; i < kSections; ++i) page.allocateSection(name(i), 2, false, 1);
  Memory copy = page;
  for (uint32_t i = kSections; i < 2 * kSections; ++i) copy.allocateSection(name(i), 2, false, 1);
  for (uint32_t i = 0; i < 2 * kSections; ++i) {
    EXPECT_EQ(copy.getAllocatedStart(name(i)), 2 * i) << i;
    EXPECT_EQ(page.isAllocated(name(i)), i < kSections) << i;
  }
  copy.loadSection("a.o", name(3), 2);
  EXPECT_FALSE(page.isLoaded("a.o", name(3)));
}

TEST(Memory, PrintDumpsRegionAndRanges) {
  Memory bank("b", 0x20, 0x7F, ram, true, false, "");
  bank.setRangeWidths(8);
  bank.allocateSection("s", 4, false, 1);
  std::ostringstream os;
  bank.print(os);
  // Start and end print as eight hex digits, and the empty fill text prints as nothing after
  // fill=.
  EXPECT_EQ(os.str().rfind("Memory: name=b start=0x00000020 end=0x0000007f type=ram protected=1 hasFill=0 fill=\n", 0),
            0u);
  EXPECT_NE(os.str().find("          ---Allocated Ranges--- \n          Range:   allocName=s"), std::string::npos);
  EXPECT_NE(os.str().find("          ---Unallocated Ranges--- \n          Range:    actRecs="), std::string::npos);
}

TEST(Memory, InternalErrorsNameTheCheck) {
  Memory bank = region("b", 0x20, 0x2F, 8);
  // The assertion text names the failed check and its source file.
  EXPECT_DEATH(bank.getAllocatedStart("s"), "Assertion failed: isAllocated \\(secName\\), file src/MemTarg, line");
  EXPECT_DEATH(bank.allocateSection("s", 17, false, 1), "canFit \\(length, alignment\\)");
  // 0x2F plus 2 bytes runs past the region's end at 0x2F.
  EXPECT_DEATH(bank.allocateAbsSection("s", 0x2F, 2, false), "canFit \\(start, length\\)");
  EXPECT_DEATH(bank.allocateActRecs({{"f", 0}}, 17), "canFit \\(length, \\(unsigned short\\)1\\)");
  bank.allocateSection("s", 4, false, 1);
  EXPECT_DEATH(bank.allocateSection("s", 4, false, 1), "!isAllocated \\(secName\\)");
  EXPECT_DEATH(bank.loadSection("a.o", "t", 1), "isAllocated \\(secName\\)");
  bank.loadSection("a.o", "s", 1);
  EXPECT_DEATH(bank.loadSection("a.o", "s", 1), "!isLoaded \\(file, secName\\)");
  EXPECT_DEATH(bank.getLoadedSize("b.o", "s"), "isLoaded \\(file, secName\\)");
  // Without setRangeWidths, largestHole dies on the check that names cWidthBits.
  Memory noWidth("w", 0, 0xF, rom, false, false, "");
  EXPECT_DEATH(noWidth.largestHole(), "cWidthBits");
}

}  // namespace
