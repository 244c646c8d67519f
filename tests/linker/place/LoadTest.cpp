// Where each input's part of a section lies inside the section.
#include <gtest/gtest.h>

#include <string>

#include "PlaceProbe.h"

namespace {

// Each test gets a fresh Linker and probe.
struct Load : ::testing::Test {
  Linker linker;
  LinkerProbe p{linker};

  // Places the initialisation table in a protected page of its own, because mapping fails when the
  // table has no directive.
  void SetUp() override {
    p.family(InstSet::Lark);
    p.widths(14);
    p.code("tbl", 0x1000, 0x10ff, true);
    p.directive(".cinit", "tbl");
  }
  // One input holding parts of the given sizes, section numbers from 1.
  void input(const std::string &file, std::initializer_list<std::pair<std::string, uint32_t>> parts,
             uint32_t paddr = 0) {
    Coff coff;
    coff.cName = file;
    int number = 1;
    // Section numbers count up from 1 in the order the parts are given.
    for (const auto &[name, size] : parts) {
      scnhdr h{};
      h.s_size = size;
      h.s_paddr = paddr;
      coff.cScnNum[number++] = name;
      coff.cScnHdr[name] = h;
    }
    p.input(coff);
  }
  // Returns the empty string on success, otherwise the error text.
  std::string load() {
    std::string err;
    return p.load(err) ? "" : err;
  }
};

TEST_F(Load, PartsFollowEachOtherInLinkOrder) {
  p.code("page", 0x100, 0x1ff);
  p.section(".text", Coff::code, 10);
  input("a.o", {{".text", 6}});
  input("b.o", {{".text", 4}});
  ASSERT_EQ(p.map(), "");
  ASSERT_EQ(load(), "");
  EXPECT_EQ(p.loadedStart("a.o", ".text"), 0x100u);
  // On 14-bit words two bytes make one location, so a.o's 6 bytes take three locations, and b.o
  // starts at 0x100 + 3 = 0x103.
  EXPECT_EQ(p.loadedStart("b.o", ".text"), 0x103u);
}

TEST_F(Load, PartsOfNoBytesAndOddBytes) {
  p.code("page", 0x100, 0x1ff);
  p.section(".text", Coff::code, 4);
  p.section(".odd", Coff::romdata, 4);
  input("a.o", {{".text", 0}, {".odd", 2}});
  input("b.o", {{".text", 4}, {".odd", 2}});
  ASSERT_EQ(p.map(), "");
  ASSERT_EQ(load(), "");
  // A part of 0 bytes takes no room, so the next part starts at the same place.
  EXPECT_EQ(p.loadedStart("a.o", ".text"), p.loadedStart("b.o", ".text"));
  // a.o's 2 bytes of `.odd` take one location, so b.o's part starts one location later.
  EXPECT_EQ(p.loadedStart("b.o", ".odd"), p.loadedStart("a.o", ".odd") + 1);
}

TEST_F(Load, OverlayPartsAllStartAtTheStart) {
  p.data("gpr", 0x20, 0x7f);
  p.section("ov", Coff::udata, 8);
  p.overlay("ov");
  input("a.o", {{"ov", 4}});
  input("b.o", {{"ov", 8}});
  input("c.o", {{"ov", 2}});
  ASSERT_EQ(p.map(), "");
  ASSERT_EQ(load(), "");
  // All three overlay parts start at the section's start, whatever their sizes.
  for (const char *file : {"a.o", "b.o", "c.o"}) EXPECT_EQ(p.loadedStart(file, "ov"), 0x20u) << file;
}

TEST_F(Load, AbsolutePartStartsAtItsAddress) {
  p.data("gpr", 0x20, 0x7f);
  p.absolute("fixed", Coff::udata, 0x40, 4);
  input("a.o", {{"fixed", 4}}, 0x40);
  ASSERT_EQ(p.map(), "");
  ASSERT_EQ(load(), "");
  // An absolute part starts at its own address, not at the region's start.
  EXPECT_EQ(p.loadedStart("a.o", "fixed"), 0x40u);
}

TEST_F(Load, OddPartsThatOutgrowTheirSectionAreRefused) {
  p.code("page", 0x100, 0x1ff);
  // Three bytes in all take two locations; one byte each takes three.
  p.section(".odd", Coff::romdata, 3);
  input("a.o", {{".odd", 1}});
  input("b.o", {{".odd", 1}});
  input("c.o", {{".odd", 1}});
  ASSERT_EQ(p.map(), "");
  // The refusal names c.o, the part that no longer fits.
  EXPECT_EQ(load(),
            "section '.odd' can not hold the part of 'c.o': its parts, each rounded up to whole locations, need more "
            "than the section's size.");
}

TEST_F(Load, TwoInputsOfOneNameLoadOneAfterTheOther) {
  p.code("page", 0x100, 0x1ff);
  p.section(".text", Coff::code, 4);
  input("member.o", {{".text", 2}});
  input("member.o", {{".text", 2}});
  ASSERT_EQ(p.map(), "");
  ASSERT_EQ(load(), "");
  EXPECT_EQ(p.loadedStart("member.o", ".text"), 0x100u);
  // The second input named member.o is addressed by its name, a NUL and "2". Each input's 2 bytes
  // take one location, so the parts sit at 0x100 and 0x101.
  EXPECT_EQ(p.loadedStart(std::string("member.o") + '\0' + "2", ".text"), 0x101u);
}

TEST_F(Load, ASectionWithoutARegionIsAnErrorNotACrash) {
  input("a.o", {{"lost", 2}});
  // Loading without mapping reports the part that has no region instead of dereferencing a missing
  // one.
  EXPECT_EQ(load(), "section 'lost' of 'a.o' has no place in memory.");
}

}  // namespace
