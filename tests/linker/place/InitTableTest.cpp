// The initialisation table: its reservation, its place, "_cinit" and its bytes
// in the narrow and the wide form; the names and sizes of ROM images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlaceProbe.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test builds its own Linker with the probe bound to it. Tests that need a second layout
// create another pair.
struct InitTable : ::testing::Test {
  Linker linker;
  LinkerProbe p{linker};

  // The table in a protected page of its own at 0; images and code in "page"
  // from 0x100; data from 0x20.
  void layout(InstSet family, uint16_t romBits) {
    p.family(family);
    p.widths(romBits);
    p.code("tbl", 0, 0xff, true);
    // The table reaches the protected page only through this directive. Without it the table does
    // not fit, as a later test shows.
    p.directive(".cinit", "tbl");
    p.code("page", 0x100, 0x1ff);
    p.data("gpr", 0x20, 0x7f);
  }
  // The "untouched" sentinel checks that a successful build leaves the error string alone.
  Bytes build() {
    std::string err = "untouched";
    EXPECT_TRUE(p.initTable(err));
    EXPECT_EQ(err, "untouched");
    return p.table();
  }
};

// On 12- and 14-bit program memory a 10-byte section's image takes 20, on 16- and 8-bit it takes
// 10, and a size of 0 stays 0.
TEST_F(InitTable, ImageNamesAndSizes) {
  struct Case {
    InstSet family;
    uint16_t bits;
    uint32_t image;
  };
  for (const Case &c : {Case{InstSet::Wren, 12, 20}, Case{InstSet::Lark, 14, 20}, Case{InstSet::Kite, 16, 10},
                        Case{InstSet::Hawk, 8, 10}}) {
    // A fresh Linker per case, because `widths` changes the linker's state.
    Linker l;
    LinkerProbe q(l);
    q.widths(c.bits);
    EXPECT_EQ(q.imageSize(10), c.image) << c.bits;
    EXPECT_EQ(q.imageSize(0), 0u);
  }
  // Names ending in "_i" with something before it lose that suffix ("ab_i" → "ab"). "_i" alone and
  // other names stay as they are.
  EXPECT_EQ(p.ramName("_i"), "_i");
  EXPECT_EQ(p.ramName("a_i"), "a");
  EXPECT_EQ(p.ramName("ab_i"), "ab");
  EXPECT_EQ(p.ramName("ab_j"), "ab_j");
  EXPECT_EQ(p.ramName("i"), "i");
  // Image names are the section name plus "_i", so an empty name gives "_i".
  EXPECT_EQ(p.imageName("a_i"), "a_i_i");
  EXPECT_EQ(p.imageName(""), "_i");
}

TEST_F(InitTable, NoInitialisedDataLeavesACountOfZero) {
  layout(InstSet::Lark, 14);
  EXPECT_EQ(p.map(), "");
  // The table is only the 2-byte count here, and 4 matches the doubling that `imageSize` shows for
  // 14-bit words.
  EXPECT_EQ(p.sizeOf(".cinit"), 4u);
  EXPECT_EQ(p.regionOf(".cinit"), "tbl");
  EXPECT_EQ(build(), (Bytes{0, 0}));
}

TEST_F(InitTable, NarrowEntry) {
  layout(InstSet::Kite, 16);
  p.section("a", Coff::idata, 3);
  EXPECT_EQ(p.map(), "");
  ASSERT_EQ(p.startOf("a_i"), 0x100u);
  ASSERT_EQ(p.startOf("a"), 0x20u);
  EXPECT_EQ(p.initTableSize(), 8u);
  // The count is 1, then the image address 0x0100, the RAM address 0x0020 and the size 3, each as
  // two little-endian bytes.
  EXPECT_EQ(build(), (Bytes{1, 0, 0x00, 0x01, 0x20, 0x00, 0x03, 0x00}));
}

TEST_F(InitTable, WideEntryOnByteAddressedProgramMemory) {
  layout(InstSet::Hawk, 8);
  p.section("a", Coff::idata, 3);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.initTableSize(), 14u);
  // The same entry with each field widened to four little-endian bytes, so 2 + 3·4 = 14.
  EXPECT_EQ(build(), (Bytes{1, 0, 0x00, 0x01, 0, 0, 0x20, 0, 0, 0, 0x03, 0, 0, 0}));
}

TEST_F(InitTable, EmptySectionsAreReservedButLeftOut) {
  layout(InstSet::Lark, 14);
  p.section("b", Coff::idata, 0);
  p.section("a", Coff::idata, 3);
  EXPECT_EQ(p.map(), "");
  // Room is reserved for both entries: 2 + 2·6 = 14 bytes, doubled on 14-bit words to 28. The
  // built table holds only the entry for `a`, so it is 8 bytes.
  EXPECT_EQ(p.initTableSize(), 28u);
  EXPECT_EQ(p.sizeOf(".cinit"), 28u);
  EXPECT_EQ(p.regionOf("b_i"), "page");
  EXPECT_EQ(p.sizeOf("b_i"), 0u);
  const Bytes table = build();
  ASSERT_EQ(table.size(), 8u);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[4], 0x20);
  EXPECT_EQ(table[6], 3);
}

TEST_F(InitTable, EntriesInByteWiseNameOrder) {
  layout(InstSet::Kite, 16);
  for (const char *name : {"data", "da", "Data"}) p.section(name, Coff::idata, 1);
  EXPECT_EQ(p.map(), "");
  const Bytes table = build();
  // Entry i starts at byte 2 + 6i, and its RAM address starts two bytes later.
  ASSERT_EQ(table.size(), 2u + 3 * 6);
  EXPECT_EQ(table[0], 3);
  // Equal sizes are placed in descending name order: data, da, Data.
  EXPECT_EQ(table[2 + 2], p.startOf("Data"));
  EXPECT_EQ(table[8 + 2], p.startOf("da"));
  EXPECT_EQ(table[14 + 2], p.startOf("data"));
  EXPECT_EQ(p.startOf("data"), 0x20u);
  EXPECT_EQ(p.startOf("Data"), 0x22u);
}

TEST_F(InitTable, ImageInAnotherPageThanTheTable) {
  layout(InstSet::Kite, 16);
  p.code("far", 0x400, 0x4ff);
  p.directive("a_i", "far");
  p.section("a", Coff::idata, 2);
  EXPECT_EQ(p.map(), "");
  // The image address bytes 0x00 0x04 follow the image into "far" at 0x400.
  EXPECT_EQ(build(), (Bytes{1, 0, 0x00, 0x04, 0x20, 0x00, 0x02, 0x00}));
}

TEST_F(InitTable, TableWithRamIsRefused) {
  p.family(InstSet::Kite);
  p.widths(16);
  p.code("page", 0, 0xff);
  p.directive(".cinit", "page", "gpr");
  // A RAM name on the table's directive is refused, and the table is left without a region.
  EXPECT_EQ(p.map(),
            "section '.cinit' contains initialized rom data and can not have a 'RAM' memory attribute specified in the "
            "linker command file.");
  EXPECT_EQ(p.regionOf(".cinit"), "");
}

TEST_F(InitTable, TableGoesToANamedProtectedPageButNeverToAnUnnamedOne) {
  p.family(InstSet::Kite);
  p.widths(16);
  p.code("prot", 0, 0xff, true);
  // Without a directive the table does not go to the only page, which is protected, and the 2-byte
  // table cannot be placed.
  EXPECT_EQ(p.map(), "section '.cinit' can not fit the section. Section '.cinit' length=0x00000002");

  Linker other;
  LinkerProbe q(other);
  q.family(InstSet::Kite);
  q.widths(16);
  q.code("prot", 0, 0xff, true);
  q.directive(".cinit", "prot");
  EXPECT_EQ(q.map(), "");
  EXPECT_EQ(q.regionOf(".cinit"), "prot");
}

TEST_F(InitTable, ImageDirectivesWithRamOrADataBankAreRefused) {
  layout(InstSet::Kite, 16);
  p.directive("a_i", "page", "gpr");
  p.section("a", Coff::idata, 2);
  // A RAM name on an image directive is refused.
  EXPECT_EQ(p.map(), "section 'a_i' can not have a 'RAM' memory attribute specified in the linker command file.");

  Linker other;
  LinkerProbe q(other);
  q.family(InstSet::Kite);
  q.widths(16);
  q.code("page", 0x100, 0x1ff);
  q.data("gpr", 0x20, 0x7f);
  q.directive("a_i", "gpr");
  q.section("a", Coff::idata, 2);
  // A data bank given as the image's ROM memory is reported as not defined, even though it is
  // declared as a data bank.
  EXPECT_EQ(q.map(), "section 'a_i' has a memory 'gpr' which is not defined in the linker command file.");
}

}  // namespace
