// Fill sections for the unused program memory of CODEPAGEs with FILL.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "OutputProbe.h"
#include "common/Error.h"

using testsupport::CoffBuilder;

namespace {

constexpr uint16_t kLark = 0x4068;
constexpr uint16_t kWren = 0x2024;
constexpr uint16_t kHawk = 0x801C;

// Copies a section's raw data into a vector so whole contents compare with EXPECT_EQ; an empty
// Data yields an empty vector without calling bytes().
std::vector<uint8_t> bytesOf(const Data &data) {
  return data.size() ? std::vector<uint8_t>(data.bytes(), data.bytes() + data.size()) : std::vector<uint8_t>{};
}

struct FillCase {
  const char *name;
  uint16_t processor;
  std::string fill;
  // Number of program locations in the filled page. The expected bytes take two per location for
  // kLark and kWren in these cases, and one for kHawk.
  uint32_t locations;
  std::vector<uint8_t> bytes;
  // Whether filling this page must add exactly one truncation warning.
  bool warns;
};

// Lets gtest print a failing case by its name rather than its raw bytes.
void PrintTo(const FillCase &c, std::ostream *os) { *os << c.name; }

class FillPatterns : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillPatterns, HoleOfAnEmptyPageBecomesOneCodeSectionRepeatingThePattern) {
  const FillCase &c = GetParam();
  Linker linker;
  LinkerOutputProbe probe(linker);
  probe.processor(c.processor);
  // The page starts at 0x10 and spans c.locations locations. The second page has no fill pattern
  // and must yield no section, hence exactly one section below.
  probe.codePage("page", 0x10, 0x10 + c.locations - 1, c.fill);
  probe.codePage("nofill", 0x400, 0x4FF);
  // Read before holes() so that only the warnings it adds are counted.
  int warnings = Error::warnings();
  probe.holes();

  const Coff &out = probe.output();
  ASSERT_EQ(out.cScnNum.size(), 1u);
  EXPECT_EQ(out.cScnNum.at(1), ".fill_1");
  EXPECT_EQ(bytesOf(out.cRawData.at(".fill_1")), c.bytes);
  EXPECT_EQ(out.cScnHdr.at(".fill_1").s_paddr, 0x10u);
  EXPECT_EQ(out.cScnHdr.at(".fill_1").s_flags, 0x20u);
  EXPECT_EQ(Error::warnings() - warnings, c.warns ? 1 : 0);
}

// Patterns split into 16-bit groups, each written low byte first, in the order they appear:
// 0x0102ABCD gives 02 01 CD AB. On kWren three locations take six bytes, so the pattern repeats
// and stops after 02 01, halfway through, which warns. Decimal values are cut to 16 bits: 70000 -
// 65536 = 4464 = 0x1170, written 70 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillPatterns,
    ::testing::Values(
        FillCase{"OneGroupOnWords", kLark, "0x3FFF", 3, {0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F}, false},
        FillCase{"TwoGroupsEndInsideARepetition", kWren, "0x0102ABCD", 3, {0x02, 0x01, 0xCD, 0xAB, 0x02, 0x01}, true},
        FillCase{"TwoGroupsOnBytesCutToALowByte", kHawk, "0x0102ABCD", 5, {0x02, 0x01, 0xCD, 0xAB, 0x02}, true},
        FillCase{"TwoGroupsOnBytesEven", kHawk, "0x0102ABCD", 4, {0x02, 0x01, 0xCD, 0xAB}, false},
        // One byte left inside a repetition takes the low byte of the group that comes next.
        FillCase{"TwoGroupsOnBytesCutInsideTheFirstRepetition", kHawk, "0x0102ABCD", 3, {0x02, 0x01, 0xCD}, true},
        FillCase{"ThreeGroupsEndInsideTheSecondRepetition", kLark, "0x111122223333", 4,
                 {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x11, 0x11}, true},
        FillCase{"ThreeGroupsFitTwice", kLark, "0x111122223333", 6,
                 {0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33}, false},
        FillCase{"OneGroupOnOneByte", kHawk, "0xABCD", 1, {0xCD}, true},
        FillCase{"OneGroupOnOddBytes", kHawk, "0x1234", 3, {0x34, 0x12, 0x34}, true},
        FillCase{"UpperCaseX", kHawk, "0X00ff", 2, {0xFF, 0x00}, false},
        FillCase{"Decimal", kWren, "300", 2, {0x2C, 0x01, 0x2C, 0x01}, false},
        FillCase{"DecimalCutTo16Bits", kWren, "70000", 2, {0x70, 0x11, 0x70, 0x11}, false},
        FillCase{"DecimalOnOddBytes", kHawk, "255", 3, {0xFF, 0x00, 0xFF}, true}),
    testsupport::caseName);

TEST(FillSections, WarningNamesTheMemoryAndPrintsOnlyInVerboseMode) {
  Linker linker;
  LinkerOutputProbe probe(linker);
  probe.processor(kHawk);
  probe.codePage("rom7", 0, 2, "0x1234");
  // Verbose mode is on only around holes() and is switched off after, so the warning is captured
  // here and later tests run without it. rom7 has three byte locations, which a two-byte pattern
  // cannot divide.
  Error::verbose(true);
  ::testing::internal::CaptureStdout();
  probe.holes();
  std::string printed = ::testing::internal::GetCapturedStdout();
  Error::verbose(false);
  EXPECT_EQ(printed,
            "Warning - Fill pattern for memory 'rom7' doesn't divide evenly into\n"
            "          unused program locations.  Last value was truncated.\n");
}

TEST(FillSections, NamesRunOnAcrossPagesAndNumbersFollowEveryOtherSection) {
  Linker linker;
  LinkerOutputProbe probe(linker);
  probe.processor(kLark);
  CoffBuilder a("a.o");
  a.section(".text", STYP_TEXT, {1, 0x30});
  probe.input(a.build());
  Memory &page0 = probe.codePage("page0", 0, 0xFF, "0x3FFF");
  probe.codePage("page1", 0x100, 0x1FF, "0x0000");
  Memory &full = probe.codePage("full", 0x200, 0x201, "0x1111");
  probe.codePage("plain", 0x300, 0x3FF);
  // Two bytes of .text at 0x40 take one location on kLark, leaving holes 0x00-0x3F and 0x41-0xFF
  // on page0. The expected list shows that the page full, holding .cinit, gets no fill section.
  probe.place(".text", Coff::code, page0, 2, {"a.o"}, 0x40);
  probe.place(".cinit", Coff::romdata, full, 4, {}, 0x200);
  probe.initTable({0, 0});
  probe.assemble();

  const Coff &out = probe.output();
  // Fill numbers run on after the placed sections and across pages: the two holes of page0 come
  // first, then the whole of page1, whose 256 locations take 0x200 bytes. The two page0 fills are
  // compared as a set, leaving their order open.
  ScnNumbers expected{{1, ".text"}, {2, ".cinit"}, {3, ".fill_1"}, {4, ".fill_2"}, {5, ".fill_3"}};
  EXPECT_EQ(out.cScnNum, expected);
  std::set<uint32_t> firstPage{out.cScnHdr.at(".fill_1").s_paddr, out.cScnHdr.at(".fill_2").s_paddr};
  EXPECT_EQ(firstPage, (std::set<uint32_t>{0x00, 0x41}));
  EXPECT_EQ(out.cScnHdr.at(".fill_3").s_paddr, 0x100u);
  EXPECT_EQ(out.cRawData.at(".fill_3").size(), 0x200u);
}

// .fill_99 has eight characters and fits the section header's name field, while .fill_100 and
// later need the string table. Page n starts at n*4, so the hundredth fill, for page 99, sits at
// 396.
TEST(FillSections, TheHundredthAndLaterTakeTheirNamesFromTheStringTable) {
  Linker linker;
  LinkerOutputProbe probe(linker);
  probe.processor(kHawk);
  for (uint32_t page = 0; page < 101; ++page) probe.codePage(std::string("p").append(std::to_string(page)), page * 4, page * 4 + 3, "0x1234");
  probe.holes();

  Coff &out = probe.output();
  ASSERT_EQ(out.cScnNum.size(), 101u);
  EXPECT_EQ(Coff::getName(out.cScnHdr.at(".fill_99"), out.cStrTbl), ".fill_99");
  EXPECT_FALSE(Coff::needsString(out.cScnHdr.at(".fill_99")));
  for (const char *name : {".fill_100", ".fill_101"}) {
    EXPECT_TRUE(Coff::needsString(out.cScnHdr.at(name)));
    EXPECT_EQ(Coff::getName(out.cScnHdr.at(name), out.cStrTbl), name);
    EXPECT_EQ(out.cScnHdr.at(name).s_paddr, name == std::string(".fill_100") ? 396u : 400u);
  }
  out.preWrite();
  EXPECT_TRUE(out.verify());
}

// An input section already called .fill_1 keeps its name and bytes. The fill for the hole after
// it, locations 1 to 0x1F, therefore takes the next number, .fill_2, and rom, which has no
// pattern, gets none.
TEST(FillSections, AnInputSectionWithAFillNameKeepsItAndTheFillTakesTheNextNumber) {
  Linker linker;
  LinkerOutputProbe probe(linker);
  probe.processor(kLark);
  CoffBuilder a("a.o");
  a.section(".fill_1", STYP_TEXT, {1, 0x30});
  probe.input(a.build());
  Memory &page = probe.codePage("page", 0, 0x1F, "0x3FFF");
  probe.place(".fill_1", Coff::code, page, 2, {"a.o"}, 0);
  probe.place(".cinit", Coff::romdata, probe.codePage("rom", 0x100, 0x1FF), 4, {}, 0x100);
  probe.initTable({0, 0});
  probe.assemble();
  Coff &out = probe.output();
  EXPECT_EQ(out.cScnNum, (ScnNumbers{{1, ".fill_1"}, {2, ".cinit"}, {3, ".fill_2"}}));
  EXPECT_EQ(bytesOf(out.cRawData.at(".fill_1")), (std::vector<uint8_t>{1, 0x30}));
  EXPECT_EQ(out.cScnHdr.at(".fill_2").s_paddr, 1u);
  out.preWrite();
  EXPECT_TRUE(out.verify());
}

}  // namespace
