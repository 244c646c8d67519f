// Selection of program memory from an executable held in memory: sections, byte
// addresses, /r runs, padding and the output base name.

#include <gtest/gtest.h>

#include <sstream>

#include "CoffBuilder.h"
#include "HexText.h"
#include "common/Error.h"
#include "hex/coff2hex.h"

namespace {

// One section to build: its name, its flags, its location (paddr) and its contents.
struct Section {
  std::string name;
  uint32_t flags;
  uint32_t paddr;
  std::vector<uint8_t> bytes;
};

// Processor type 0 and 8-bit data with the given program width. The name becomes the file name,
// from which the converter derives cFileBaseName.
Coff makeCoff(uint32_t romWidth, std::initializer_list<Section> sections, const std::string &name = "app.cof") {
  testsupport::CoffBuilder b(name);
  b.processor(0, romWidth, 8);
  for (const Section &s : sections) b.section(s.name, s.flags, s.bytes, s.paddr);
  return b.build();
}

struct Expected {
  uint32_t start;
  std::vector<uint8_t> bytes;
};

// Copies each HexRange into plain start and bytes so they can be compared with Expected.
std::vector<Expected> rangesOf(const Hex &hex) {
  std::vector<Expected> out;
  for (const HexRange &r : hex.cRanges) {
    const uint8_t *p = r.cData.bytes();
    out.push_back({r.cStart, std::vector<uint8_t>(p, p + r.cData.size())});
  }
  return out;
}

// ASSERT_EQ on the count stops the test before the loop could index past either vector.
void expectRanges(const Hex &hex, const std::vector<Expected> &expected) {
  std::vector<Expected> actual = rangesOf(hex);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].start, expected[i].start) << "range " << i;
    EXPECT_EQ(actual[i].bytes, expected[i].bytes) << "range " << i;
  }
}

// The caller keeps from + n within v.size().
std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t from, size_t n) {
  return {v.begin() + from, v.begin() + from + n};
}

// Bytes 0x40 to 0x5F. With a 14-bit width each location is two bytes, so location L starts at byte
// 2L.
const std::vector<uint8_t> kWords = hextest::countingBytes(32, 0x40);  // 16 two-byte words

// Both ends count as inside, and a default AddrRange contains 0. isValidAddr is false for an empty
// list, true when any range contains the address, and false for 0x100000000, which no 32-bit range
// reaches.
TEST(AddrRange, ContainsBothEnds) {
  AddrRange r(0x10, 0x20);
  EXPECT_FALSE(r.contains(0x0F));
  EXPECT_TRUE(r.contains(0x10));
  EXPECT_TRUE(r.contains(0x20));
  EXPECT_FALSE(r.contains(0x21));
  EXPECT_TRUE(AddrRange().contains(0));
  std::ostringstream out;
  r.print(out);
  EXPECT_EQ(out.str(), "AddrRange:  cStart=0x00000010cEnd=0x00000020\n");
  EXPECT_FALSE(coff2hex::isValidAddr(0, {}));
  EXPECT_TRUE(coff2hex::isValidAddr(5, {{0, 1}, {4, 6}}));
  EXPECT_FALSE(coff2hex::isValidAddr(0x100000000ull, {{0, 0xFFFFFFFF}}));
}

// Following the test name, flags 0x20 and 0x100 are the taken kinds. The other flags and the empty
// section give no range. Output follows section names, so "arom" comes before "zcode". arom at
// location 0x8 starts at byte 0x10; zcode at location 0x100 starts at byte 0x200.
TEST(Coff2Hex, TakesCodeAndRomDataSectionsInNameOrder) {
  Coff coff = makeCoff(14, {{"zcode", 0x20, 0x100, {0x01, 0x02}},
                            {"idata", 0x40, 0x10, {0x09, 0x09}},
                            {"udata", 0x80, 0x10, {0x00, 0x00}},
                            {"actrec", 0x10000, 0x10, {0x08, 0x08}},
                            {"other", 0x1000, 0x10, {0x07, 0x07}},
                            {"arom", 0x100, 0x8, {0x03, 0x04, 0x05}},
                            {"empty", 0x20, 0x40, {}}});
  coff2hex converter;
  // On success transform returns the converter itself, as a Hex.
  ASSERT_EQ(converter.transform(coff, {}), &converter);
  // Byte address = location times two; odd contents gain a zero byte.
  expectRanges(converter, {{0x10, {0x03, 0x04, 0x05, 0x00}}, {0x200, {0x01, 0x02}}});
  EXPECT_EQ(converter.cFileBaseName, "app");
}

// A file whose only section is data still converts, just with no ranges.
TEST(Coff2Hex, WithoutCodeGivesNoRangesButSucceeds) {
  Coff coff = makeCoff(16, {{"data", 0x40, 0, {0x01}}});
  coff2hex converter;
  EXPECT_EQ(converter.transform(coff, {}), &converter);
  EXPECT_TRUE(converter.cRanges.empty());
}

// Ranges are given in locations, not bytes. For {0x2, 0x5} with {0x4, 0x7}, locations 2 to 7 join
// and give bytes 4 to 15, which is 12 bytes from offset 4. For {0xE, 0x1000}, only locations 14
// and 15 exist, giving bytes 28 to 31.
TEST(Coff2Hex, RangesSelectRunsOfWords) {
  struct Case {
    const char *what;
    AddrRangeList ranges;
    std::vector<Expected> expected;
  } cases[] = {
      {"two separate ranges", {{0x0, 0x3}, {0x8, 0xB}}, {{0, slice(kWords, 0, 8)}, {16, slice(kWords, 16, 8)}}},
      {"overlapping ranges join into one run", {{0x2, 0x5}, {0x4, 0x7}}, {{4, slice(kWords, 4, 12)}}},
      {"order of ranges does not matter", {{0x8, 0xB}, {0x0, 0x3}}, {{0, slice(kWords, 0, 8)}, {16, slice(kWords, 16, 8)}}},
      {"adjacent ranges form one run", {{0x0, 0x3}, {0x4, 0x5}}, {{0, slice(kWords, 0, 12)}}},
      {"one word", {{0x7, 0x7}}, {{14, slice(kWords, 14, 2)}}},
      {"range beyond the section is cut at its end", {{0xE, 0x1000}}, {{28, slice(kWords, 28, 4)}}},
      {"everything", {{0x0, 0xFFFFFFFF}}, {{0, kWords}}},
  };
  for (const Case &c : cases) {
    Coff coff = makeCoff(14, {{"code", 0x20, 0, kWords}});
    coff2hex converter;
    ASSERT_EQ(converter.transform(coff, c.ranges), &converter) << c.what;
    SCOPED_TRACE(c.what);
    expectRanges(converter, c.expected);
  }
}

// a covers bytes 0x20 to 0x23 and b starts at 0x24. The bytes are contiguous, yet they stay two
// ranges.
TEST(Coff2Hex, RunsNeverJoinAcrossSections) {
  Coff coff = makeCoff(14, {{"a", 0x20, 0x10, {1, 2, 3, 4}}, {"b", 0x100, 0x12, {5, 6}}});
  coff2hex converter;
  ASSERT_NE(converter.transform(coff, {{0x10, 0x20}}), nullptr);
  expectRanges(converter, {{0x20, {1, 2, 3, 4}}, {0x24, {5, 6}}});
}

// Seven bytes of two-byte words: location 3 holds only byte 6 (value 7). In every case the last
// range ends at byte 8, the zero byte included.
TEST(Coff2Hex, OddSectionGainsAZeroByteAlsoWhenRangesTakeItsLastWord) {
  std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  for (const AddrRangeList &ranges : {AddrRangeList{}, AddrRangeList{{0x3, 0x3}}, AddrRangeList{{0, 0x10}}}) {
    Coff coff = makeCoff(12, {{"code", 0x20, 0, seven}});
    coff2hex converter;
    ASSERT_NE(converter.transform(coff, ranges), nullptr);
    const HexRange &last = converter.cRanges.back();
    ASSERT_EQ(last.cData.size() % 2, 0u);
    EXPECT_EQ(last.cStart + last.cData.size(), 8u);
    EXPECT_EQ(last.cData.bytes()[last.cData.size() - 1], 0);
    EXPECT_EQ(last.cData.bytes()[last.cData.size() - 2], 7);
  }
}

// The code lies at locations 0x100 to 0x10F, between the two ranges, and the data section is never
// taken. The result is null with no counted error.
TEST(Coff2Hex, RangesThatSelectNothingGiveNull) {
  Coff coff = makeCoff(14, {{"code", 0x20, 0x100, kWords}, {"data", 0x40, 0x0, kWords}});
  coff2hex converter;
  int errors = Error::errors();
  EXPECT_EQ(converter.transform(coff, {{0x0, 0xFF}, {0x110, 0x200}}), nullptr);
  EXPECT_EQ(Error::errors(), errors);
  EXPECT_TRUE(converter.cRanges.empty());
}

// With an 8-bit width, byte address equals location, so section 0x101 starts at byte 0x101. The
// ranges pick byte 0x102 and bytes 0x104 to 0x105.
TEST(Coff2Hex, OneByteLocationsAreTakenByteByByte) {
  std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  Coff coff = makeCoff(8, {{"code", 0x20, 0x101, five}});
  coff2hex whole;
  ASSERT_NE(whole.transform(coff, {}), nullptr);
  // No zero byte after the section: the next location may belong to another one.
  expectRanges(whole, {{0x101, five}});

  coff2hex ranged;
  ASSERT_NE(ranged.transform(coff, {{0x102, 0x102}, {0x104, 0x200}}), nullptr);
  expectRanges(ranged, {{0x102, {2}}, {0x104, {4, 5}}});
}

// Setting f_opthdr to 0 makes the COFF look as if it had no optional header. Each case must print
// its message and count exactly one error.
TEST(Coff2Hex, MissingOrZeroWidthIsAnError) {
  Coff noOptional = makeCoff(14, {{"code", 0x20, 0, kWords}});
  noOptional.cFileHdr.f_opthdr = 0;
  Coff zeroWidth = makeCoff(0, {{"code", 0x20, 0, kWords}});
  struct Case {
    Coff *coff;
    std::string message;
  } cases[] = {
      {&noOptional, "Error - Coff file 'app.cof' has no optional file header, so its program memory width is unknown.\n"},
      {&zeroWidth, "Error - Coff file 'app.cof' gives a program memory width of 0 bits.\n"},
  };
  for (const Case &c : cases) {
    coff2hex converter;
    int errors = Error::errors();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(converter.transform(*c.coff, {}), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(Error::errors(), errors + 1);
  }
}

// 0x7FFFFFFF × 2 = 0xFFFFFFFE. Two bytes end at 0xFFFFFFFF and fit, while a third byte would need
// 0x100000000.
TEST(Coff2Hex, AddressesBeyondThirtyTwoBitsAreRefused) {
  // Location 0x80000000 of two-byte words lies at byte 0x100000000.
  struct Case {
    uint32_t paddr;
    size_t size;
    bool fits;
  } cases[] = {{0x7FFFFFFF, 2, true}, {0x7FFFFFFF, 3, false}, {0x80000000, 2, false}, {0xFFFFFFFF, 2, false}};
  for (const Case &c : cases) {
    Coff coff = makeCoff(16, {{"code", 0x20, c.paddr, hextest::countingBytes(c.size)}});
    coff2hex converter;
    ::testing::internal::CaptureStdout();
    Hex *hex = converter.transform(coff, {{0, 0xFFFFFFFF}});
    std::string out = ::testing::internal::GetCapturedStdout();
    if (c.fits) {
      EXPECT_NE(hex, nullptr) << out;
      continue;
    }
    EXPECT_EQ(hex, nullptr) << c.paddr;
    EXPECT_EQ(out, "Error - Section 'code' of Coff file 'app.cof' lies beyond the 32-bit address space.\n");
  }
}

TEST(Coff2Hex, BaseNameSitsBesideTheInput) {
  struct Case {
    const char *input;
    const char *base;
  } cases[] = {
      {"C:\\work\\app.cof", "C:\\work\\app"}, {"a.out", "a"},
      {"out/x.cof", "out/x"},                 {"out\\prog.cof", "out\\prog"},
      {"my.dir/prog", "my.dir/prog"},         {"/abs/dir/app.o", "/abs/dir/app"},
      {"noext", "noext"},
  };
  for (const Case &c : cases) {
    Coff coff = makeCoff(14, {}, c.input);
    coff2hex converter;
    ASSERT_NE(converter.transform(coff, {}), nullptr);
    EXPECT_EQ(converter.cFileBaseName, c.base) << c.input;
  }
}

}  // namespace
