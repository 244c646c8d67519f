// Placement: the order of the phases, the region choice, PROTECTED regions,
// alignment and every can-not-fit message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "PlaceProbe.h"

namespace {

// Each test gets its own Linker and a LinkerProbe over it, so regions, sections and directives
// declared in one test never reach another.
struct Placement : ::testing::Test {
  Linker linker;
  // Members are built in declaration order, so linker already exists when p is bound to it;
  // swapping these two fields would hand the probe an unbuilt Linker.
  LinkerProbe p{linker};

  // A byte-addressed program memory whose table has a page of its own, so that
  // it takes nothing from the pages the test looks at.
  void hawk() {
    p.family(InstSet::Hawk);
    p.widths(8);
    // The last argument makes the region PROTECTED, as in
    // ProtectedRegionsTakeOnlyWhatIsNamedOrFixed: only the section a directive names, or an
    // absolute one, can enter it, so the table never competes with a test's sections.
    p.code("tbl", 0x8000, 0x80ff, true);
    // Routes the initialisation table into tbl by directive, the one way a relocatable section
    // gets into a PROTECTED region.
    p.directive(".cinit", "tbl");
  }
  // Same table arrangement on the 16-bit family; there program memory is word-addressed, so code
  // needs no even start and byte lengths shrink to half as many addresses.
  void kite() {
    p.family(InstSet::Kite);
    p.widths(16);
    p.code("tbl", 0x8000, 0x80ff, true);
    p.directive(".cinit", "tbl");
  }
};

// abs is fixed at 0x10-0x1f before rel is placed. rel is 0x20 long, so the free 0x10 bytes below
// abs are too small and rel starts at 0x20.
TEST_F(Placement, AbsoluteSectionsComeBeforeTheScriptsSections) {
  hawk();
  p.code("page", 0, 0xff);
  p.directive("rel", "page");
  p.section("rel", Coff::romdata, 0x20);
  p.absolute("abs", Coff::romdata, 0x10, 0x10);
  // map() returns the empty string when placement succeeds and the error message otherwise.
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("abs"), 0x10u);
  EXPECT_EQ(p.startOf("rel"), 0x20u);
}

// Worked order: c (0x40) at 0x00-0x3f, d (0x30) at 0x40-0x6f, then the two 0x20 sections with b
// before a by descending name: b at 0x70, a at 0x90.
TEST_F(Placement, UnassignedSectionsLargestFirstAndEqualSizesInDescendingNameOrder) {
  hawk();
  p.code("page", 0, 0xff);
  p.section("a", Coff::romdata, 0x20);
  p.section("b", Coff::romdata, 0x20);
  p.section("c", Coff::romdata, 0x40);
  p.section("d", Coff::romdata, 0x30);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("c"), 0x00u);
  EXPECT_EQ(p.startOf("d"), 0x40u);
  EXPECT_EQ(p.startOf("b"), 0x70u);
  EXPECT_EQ(p.startOf("a"), 0x90u);
}

TEST_F(Placement, AnImageIsTakenJustBeforeItsDataSection) {
  hawk();
  p.code("page", 0, 0xff);
  p.data("gpr", 0x20, 0x7f);
  p.section("m", Coff::romdata, 4);
  // The idata section d goes to the data bank, while a ROM image of the same length, d_i, is
  // placed in program memory.
  p.section("d", Coff::idata, 4);
  p.section("c", Coff::romdata, 4);
  EXPECT_EQ(p.map(), "");
  // Taken m, d_i, d, c: the image sits where its data section's name puts it.
  EXPECT_EQ(p.startOf("m"), 0u);
  EXPECT_EQ(p.startOf("d_i"), 4u);
  EXPECT_EQ(p.startOf("c"), 8u);
  EXPECT_EQ(p.regionOf("d"), "gpr");
  EXPECT_EQ(p.typeOf("d_i"), Coff::romdata);
}

TEST_F(Placement, ImagesOfDirectedAndAbsoluteDataSectionsAreStillUnassigned) {
  hawk();
  p.code("page", 0, 0xff);
  p.data("gpr", 0x20, 0x7f);
  // An empty ROM name with a RAM name: the directive only decides where d itself goes, not its
  // image.
  p.directive("d", "", "gpr");
  p.section("d", Coff::idata, 6);
  // x sits at 0x40 in gpr, yet its image x_i still needs a place in program memory.
  p.absolute("x", Coff::idata, 0x40, 2);
  p.section("big", Coff::romdata, 8);
  EXPECT_EQ(p.map(), "");
  // Unassigned by size: big (8), d_i (6), x_i (2).
  EXPECT_EQ(p.startOf("big"), 0u);
  EXPECT_EQ(p.startOf("d_i"), 8u);
  EXPECT_EQ(p.startOf("x_i"), 14u);
  EXPECT_EQ(p.startOf("x"), 0x40u);
}

TEST_F(Placement, AnImageNamedByADirectiveIsPlacedAtThatDirective) {
  hawk();
  p.code("page", 0, 0xff);
  p.data("gpr", 0x20, 0x7f);
  // d_i named by a directive is placed in the assigned phase, in directive order. So it takes 0
  // before x, even though d comes after x in the section list.
  p.directive("d_i", "page");
  p.directive("x", "page");
  p.section("x", Coff::romdata, 8);
  p.section("d", Coff::idata, 4);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("d_i"), 0u);
  EXPECT_EQ(p.startOf("x"), 4u);
}

TEST_F(Placement, AssignedSectionsInDirectiveOrder) {
  hawk();
  p.code("page", 0, 0xff);
  // Directives listed in the order second, first: the assigned phase follows this order rather
  // than the order in which the sections are declared.
  p.directive("second", "page");
  p.directive("first", "page");
  p.directive("nothing", "page");  // no input holds it: ignored
  p.section("first", Coff::romdata, 4);
  p.section("second", Coff::romdata, 4);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("second"), 0u);
  EXPECT_EQ(p.startOf("first"), 4u);
  EXPECT_EQ(p.regionOf("nothing"), "");
}

// With RAM=gpr the stack goes first: .stack 0x20-0x2f, u 0x30-0x3f, v 0x40. Without RAM it comes
// after the directed u but before the unassigned v: u 0x20, .stack 0x30, v 0x40.
TEST_F(Placement, StackWithRamComesBeforeAssignedSectionsAndWithoutAfterThem) {
  hawk();
  p.data("gpr", 0x20, 0x7f);
  p.directive("u", "", "gpr");
  p.section("u", Coff::udata, 0x10);
  p.section("v", Coff::udata, 0x08);
  p.stack(0x10, "gpr");
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf(".stack"), 0x20u);
  EXPECT_EQ(p.startOf("u"), 0x30u);
  EXPECT_EQ(p.startOf("v"), 0x40u);

  // A second Linker, because hawk() works only on the fixture's p, so its steps are repeated on q
  // by hand.
  Linker other;
  LinkerProbe q(other);
  q.family(InstSet::Hawk);
  q.widths(8);
  q.code("tbl", 0x8000, 0x80ff, true);
  q.directive(".cinit", "tbl");
  q.data("gpr", 0x20, 0x7f);
  q.directive("u", "", "gpr");
  q.section("u", Coff::udata, 0x10);
  q.section("v", Coff::udata, 0x08);
  q.stack(0x10);
  EXPECT_EQ(q.map(), "");
  EXPECT_EQ(q.startOf("u"), 0x20u);
  EXPECT_EQ(q.startOf(".stack"), 0x30u);
  EXPECT_EQ(q.startOf("v"), 0x40u);
}

TEST_F(Placement, StackWithoutRamGoesToADataBankOnly) {
  hawk();
  // Share banks, access banks and a PROTECTED data bank are all declared, yet a stack without RAM
  // passes over every one of them and lands in gpr.
  p.share("sh", 0x70, 0x7f);
  p.access("acc", 0x00, 0x0f);
  p.data("big", 0x100, 0x1ff, true);
  p.data("gpr", 0x20, 0x3f);
  p.stack(0x10);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.regionOf(".stack"), "gpr");
}

TEST_F(Placement, StackRamMayNameAShareOrAccessBank) {
  hawk();
  p.data("gpr", 0x20, 0x3f);
  p.share("sh", 0x70, 0x7f);
  // Two share regions carry the name sh; the stack is expected at 0x70, in the one declared first.
  p.share("sh", 0x60, 0x6f);
  p.stack(4, "sh");
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf(".stack"), 0x70u);
}

TEST_F(Placement, NoStackDirectivePlacesNoStack) {
  hawk();
  p.data("gpr", 0x20, 0x3f);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.regionOf(".stack"), "");
  // .cinit is placed even when no stack is asked for.
  EXPECT_EQ(p.regionOf(".cinit"), "tbl");
}

TEST_F(Placement, StackThatFitsNoDataBank) {
  hawk();
  p.data("gpr", 0x20, 0x2f);
  p.stack(0x20);
  // gpr spans 0x20-0x2f, only 0x10 bytes, so a 0x20 stack fails. Lengths print as eight hex
  // digits.
  EXPECT_EQ(p.map(), "section '.stack' can not fit the section. Section '.stack' length=0x00000020");
}

TEST_F(Placement, TableWithADirectiveComesBeforeAssignedSectionsAndWithoutAfterThem) {
  // The fixture's helpers are not used, because they would direct .cinit into tbl; here .cinit is
  // directed into page.
  p.family(InstSet::Kite);
  p.widths(16);
  p.code("page", 0, 0xff);
  p.directive("t", "page");
  p.directive(".cinit", "page");
  p.section("t", Coff::romdata, 8);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf(".cinit"), 0u);
  // On word addresses the 2-byte table takes the single address 0, so t starts at 1.
  EXPECT_EQ(p.startOf("t"), 1u);
  // cinit() reports the table's start, and it must agree with where .cinit was placed.
  EXPECT_EQ(p.cinit(), 0u);

  Linker other;
  LinkerProbe q(other);
  q.family(InstSet::Kite);
  q.widths(16);
  q.code("page", 0, 0xff);
  q.directive("t", "page");
  q.section("t", Coff::romdata, 8);
  q.section("u", Coff::romdata, 0x10);
  EXPECT_EQ(q.map(), "");
  EXPECT_EQ(q.startOf("t"), 0u);
  // Without its own directive the table comes after the assigned t (8 bytes, addresses 0-3), at 4,
  // and before the unassigned u at 5.
  EXPECT_EQ(q.startOf(".cinit"), 4u);
  EXPECT_EQ(q.cinit(), 4u);
  EXPECT_EQ(q.startOf("u"), 5u);
}

TEST_F(Placement, ADirectiveForAnActivationRecordIsAnUnknownType) {
  hawk();
  p.data("gpr", 0x20, 0x7f);
  // A directive whose section turns out to be an activation record stops the link with an
  // unknown-type message.
  p.directive("ar", "", "gpr");
  p.section("ar", Coff::actrec, 4);
  EXPECT_EQ(p.map(), "unknown section type for section 'ar'.");
}

TEST_F(Placement, AnUnknownSectionTypeIsRefusedInEveryPhase) {
  hawk();
  // Even an absolute section, placed in the first phase, is refused when its type is unknown.
  p.absolute("odd", Coff::unknown, 0, 2);
  EXPECT_EQ(p.map(), "unknown section type for section 'odd'.");
}

TEST_F(Placement, AnActivationRecordThatNoFunctionOwnsIsRefusedWithItsFile) {
  hawk();
  p.data("gpr", 0x20, 0x7f);
  // A hand-built object whose section 1 is ar but which has no function symbols, so no function
  // owns the record; the message names the object file.
  Coff coff;
  coff.cName = "lonely.o";
  coff.cScnNum[1] = "ar";
  coff.cScnHdr["ar"] = scnhdr{};
  p.input(coff);
  p.section("ar", Coff::actrec, 4);
  EXPECT_EQ(p.map(), "activation record section 'ar' of 'lonely.o' belongs to no function.");
}

TEST_F(Placement, AnInputSectionNamedLikeAnImageIsRefused) {
  hawk();
  p.code("page", 0, 0xff);
  p.data("gpr", 0x20, 0x7f);
  p.section("d", Coff::idata, 2);
  // An input section named like d's image, d plus _i, is refused instead of being placed beside
  // the image.
  p.section("d_i", Coff::romdata, 2);
  EXPECT_EQ(p.map(), "section 'd_i' has the name of the ROM image of section 'd'.");
}

TEST_F(Placement, TheLargestUnassignedSectionFailsFirstAndWhatWasPlacedStays) {
  hawk();
  // page holds 0x20 bytes, of which abs takes the first four; huge (0x40) is the largest
  // unassigned section, so it fails before small is tried.
  p.code("page", 0, 0x1f);
  p.absolute("abs", Coff::romdata, 0, 4);
  p.section("huge", Coff::romdata, 0x40);
  p.section("small", Coff::romdata, 2);
  EXPECT_EQ(p.map(), "section 'huge' can not fit the section. Section 'huge' length=0x00000040");
  // A failure does not undo earlier phases: abs keeps its region, while small is never placed.
  EXPECT_EQ(p.regionOf("abs"), "page");
  EXPECT_EQ(p.regionOf("small"), "");
}

TEST_F(Placement, ShareAndAccessSectionsUseTheirOwnLists) {
  hawk();
  p.data("gpr", 0x20, 0x3f);
  p.share("sh", 0x70, 0x7f);
  p.access("acc", 0x00, 0x0f);
  p.section("s", Coff::udata, 2);
  // shared() and inAccess() mark the sections so they go to the share and access lists; the idata
  // g goes to the data bank, and page is declared to hold g's image.
  p.shared("s");
  p.section("a", Coff::udata, 2);
  p.inAccess("a");
  p.section("g", Coff::idata, 2);
  p.code("page", 0, 0xff);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.regionOf("s"), "sh");
  EXPECT_EQ(p.regionOf("a"), "acc");
  EXPECT_EQ(p.regionOf("g"), "gpr");
}

// ---- region choice ----

TEST_F(Placement, TheRegionWithTheSmallestLargestHoleThatFitsFirst) {
  // narrow's largest hole is 0x40 and wide's is 0x100, so s30 goes to narrow. That leaves narrow a
  // 0x10 hole, too small for s80, which therefore goes to wide.
  hawk();
  p.code("wide", 0x100, 0x1ff);
  p.code("narrow", 0, 0x3f);
  std::string err;
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "s30", 0x30, err));
  EXPECT_EQ(p.regionOf("s30"), "narrow");
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "s80", 0x80, err));
  EXPECT_EQ(p.regionOf("s80"), "wide");
}

TEST_F(Placement, EqualLargestHolesKeepListOrder) {
  hawk();
  // Both largest holes are 0x100; one, declared first, wins.
  p.code("one", 0x100, 0x1ff);
  p.code("two", 0, 0xff);
  std::string err;
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "s", 0x10, err));
  EXPECT_EQ(p.regionOf("s"), "one");
}

TEST_F(Placement, CodeOnByteAddressedMemoryLosesTheAlignmentGap) {
  hawk();
  // oddpage spans 0x1-0x10, 16 bytes with an odd start. Code needs an even start, which loses the
  // byte at 0x1, so k does not fit and goes to page. The romdata r needs no alignment and takes
  // oddpage at 1, since its hole is the smaller one.
  p.code("oddpage", 0x1, 0x10);
  p.code("page", 0x100, 0x1ff);
  p.section("k", Coff::code, 16);
  p.section("r", Coff::romdata, 16);
  std::string err;
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "k", 16, err));
  EXPECT_EQ(p.regionOf("k"), "page");
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "r", 16, err));
  EXPECT_EQ(p.startOf("r"), 1u);
}

TEST_F(Placement, CodeIsAlignedToAWordInsideItsHole) {
  hawk();
  p.code("page", 0x0, 0xff);
  // One byte fixed at 0 leaves the hole starting at 1; the code section moves up to the even
  // address 2.
  p.absolute("one", Coff::romdata, 0, 1);
  p.section("k", Coff::code, 4);
  EXPECT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("k"), 2u);
}

TEST_F(Placement, ProtectedRegionsTakeOnlyWhatIsNamedOrFixed) {
  hawk();
  p.code("prot", 0, 0xff, true);
  std::string err;
  // An unassigned relocatable section is never given a PROTECTED region, even one that is empty.
  EXPECT_FALSE(p.relUnassigned(p.codePages(), "s", 4, err));
  EXPECT_EQ(err, "section 's' can not fit the section. Section 's' length=0x00000004");
  EXPECT_TRUE(p.relAssigned(p.codePages(), "prot", "s", 4, err));
  EXPECT_TRUE(p.absUnassigned(p.codePages(), "a", 0x80, 4, err));
  EXPECT_EQ(p.regionOf("s"), "prot");
  EXPECT_EQ(p.regionOf("a"), "prot");
}

TEST_F(Placement, CanNotFitMessages) {
  hawk();
  p.code("page", 0, 0xf);
  // k is declared as code, so its absolute starts are checked for word alignment on this
  // byte-addressed family.
  p.section("k", Coff::code, 2);
  struct Case {
    const char *what;
    std::function<bool(std::string &)> call;
    const char *message;
  };
  auto &pages = p.codePages();
  const Case cases[] = {
      {"named region missing", [&](std::string &e) { return p.relAssigned(pages, "nope", "s", 2, e); },
       "section 's' has a memory 'nope' which is not defined in the linker command file."},
      {"named region too small", [&](std::string &e) { return p.relAssigned(pages, "page", "s", 26, e); },
       "section 's' has a memory 'page' which can not fit the section. Section 's' length=0x0000001a."},
      {"no region fits", [&](std::string &e) { return p.relUnassigned(pages, "s", 26, e); },
       "section 's' can not fit the section. Section 's' length=0x0000001a"},
      {"absolute, named region missing", [&](std::string &e) { return p.absAssigned(pages, "nope", "s", 12, 26, e); },
       "section 's' has a memory 'nope' which is not defined in the linker command file."},
      {"absolute, named region too small",
       [&](std::string &e) { return p.absAssigned(pages, "page", "s", 12, 26, e); },
       "section 's' has a memory 'page' which can not fit the absolute section. Section 's' start=0x0000000c, "
       "length=0x0000001a."},
      {"absolute, no region holds it", [&](std::string &e) { return p.absUnassigned(pages, "s", 12, 26, e); },
       "section 's' can not fit the absolute section. Section 's' start=0x0000000c, length=0x0000001a"},
      {"odd code start, region missing", [&](std::string &e) { return p.absAssigned(pages, "nope", "k", 3, 2, e); },
       "Absolute code section 'k' must start at a word-aligned address."},
      {"odd code start", [&](std::string &e) { return p.absUnassigned(pages, "k", 3, 2, e); },
       "Absolute code section 'k' must start at a word-aligned address."},
  };
  for (const Case &c : cases) {
    // The buffer starts with other text, so the checks below prove that each failure overwrites it
    // rather than appending to it.
    std::string err = "earlier text";
    EXPECT_FALSE(c.call(err)) << c.what;
    EXPECT_EQ(err, c.message) << c.what;
  }
  // None of the failing calls leaves a section placed.
  EXPECT_EQ(p.regionOf("s"), "");
  EXPECT_EQ(p.regionOf("k"), "");
}

TEST_F(Placement, AbsoluteRangesOnlyPartlyFreeDoNotFit) {
  hawk();
  p.code("page", 0, 0xf);
  std::string err;
  ASSERT_TRUE(p.absUnassigned(p.codePages(), "a", 4, 4, err));
  // a occupies 4-7. b at 6-9 overlaps a, and c at 0xe-0x11 runs past the end at 0xf, so both fail;
  // d at 8-15 fills the rest exactly.
  EXPECT_FALSE(p.absUnassigned(p.codePages(), "b", 6, 4, err));
  EXPECT_FALSE(p.absUnassigned(p.codePages(), "c", 0xe, 4, err));
  EXPECT_TRUE(p.absUnassigned(p.codePages(), "d", 8, 8, err));
}

TEST_F(Placement, EvenCodeStartsOrWordAddressedMemoryNeedNoAlignmentTest) {
  p.family(InstSet::Kite);
  p.widths(16);
  p.code("page", 0, 0xff);
  p.section("k", Coff::code, 2);
  std::string err;
  // On word-addressed memory the odd start 3 is accepted for code.
  EXPECT_TRUE(p.absUnassigned(p.codePages(), "k", 3, 2, err)) << err;
}

TEST_F(Placement, EmptyRegionListsFail) {
  hawk();
  std::list<Memory> none;
  std::string err;
  EXPECT_FALSE(p.relUnassigned(none, "s", 2, err));
  EXPECT_EQ(err, "section 's' can not fit the section. Section 's' length=0x00000002");
  // With no regions at all, the assigned form reports the named region as not defined.
  EXPECT_FALSE(p.relAssigned(none, "r", "s", 2, err));
  EXPECT_EQ(err, "section 's' has a memory 'r' which is not defined in the linker command file.");
  EXPECT_FALSE(p.absUnassigned(none, "s", 0, 2, err));
  EXPECT_EQ(err, "section 's' can not fit the absolute section. Section 's' start=0x00000000, length=0x00000002");
}

TEST_F(Placement, RegionNamesMatchExactly) {
  hawk();
  p.code("Page", 0, 0xff);
  std::string err;
  // Page and page differ only in case, and the lookup treats them as different names.
  EXPECT_FALSE(p.relAssigned(p.codePages(), "page", "s", 2, err));
  EXPECT_EQ(err, "section 's' has a memory 'page' which is not defined in the linker command file.");
}

TEST_F(Placement, ASectionOfNoBytesAlwaysFits) {
  p.family(InstSet::Hawk);
  p.widths(8);
  p.code("full", 0, 0xf);
  p.code("prot", 0x100, 0x1ff, true);
  std::string err;
  // fill takes all 16 bytes of full, so the only room left is in the PROTECTED page, which
  // unassigned sections cannot use.
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "fill", 16, err));
  // Only the protected page has room; a section of no bytes takes none of it.
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "empty", 0, err)) << err;
  EXPECT_EQ(p.regionOf("empty"), "full");
  EXPECT_EQ(p.sizeOf("empty"), 0u);
  ASSERT_TRUE(p.relAssigned(p.codePages(), "full", "empty2", 0, err)) << err;
  // The absolute start 0x4000 lies in neither region, yet a zero-length section there succeeds and
  // is reported in full.
  ASSERT_TRUE(p.absUnassigned(p.codePages(), "empty3", 0x4000, 0, err)) << err;
  EXPECT_EQ(p.regionOf("empty3"), "full");

  std::list<Memory> none;
  // A zero-length section still fails when the list holds no region.
  EXPECT_FALSE(p.relUnassigned(none, "z", 0, err));
  EXPECT_EQ(err, "section 'z' can not fit the section. Section 'z' length=0x00000000");
  EXPECT_FALSE(p.absUnassigned(none, "z", 0x10, 0, err));
  EXPECT_EQ(err, "section 'z' can not fit the absolute section. Section 'z' start=0x00000010, length=0x00000000");
}

TEST_F(Placement, ZeroLengthFirstCandidateWithRoom) {
  hawk();
  p.code("big", 0x100, 0x1ff);
  p.code("small", 0, 0xf);
  std::string err;
  // small's largest hole (0x10) is smaller than big's (0x100), so it comes first among the
  // candidates.
  ASSERT_TRUE(p.relUnassigned(p.codePages(), "empty", 0, err));
  EXPECT_EQ(p.regionOf("empty"), "small");
}

// The region choice against the rule written out plainly: the candidates sorted
// afresh for every section, stable on equal largest holes.
TEST_F(Placement, RegionChoiceMatchesAFreshStableSortForEverySection) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // below(n) yields a value in 0..n-1 from the seeded generator, so every run with a given seed
    // repeats exactly.
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    Linker l;
    LinkerProbe q(l);
    q.family(InstSet::Hawk);
    q.widths(8);
    for (int i = 0; i < 12; ++i) {
      // Twelve pages 0x1000 apart with starts offset by 0-2, so some are odd; each holds 0x21-0x80
      // bytes, and every fifth page is PROTECTED.
      uint32_t start = 0x1000u * i + below(3);
      q.code(std::string("p").append(std::to_string(i)), start, start + 0x20 + below(0x60), i % 5 == 4);
    }
    for (int s = 0; s < 120; ++s) {
      const std::string name = std::string("s").append(std::to_string(s));
      // Declared only to give the section a type, with code on odd s; the length used for
      // placement is drawn on its own below.
      q.section(name, s % 2 ? Coff::code : Coff::romdata, 0);
      const uint32_t length = below(4) == 0 ? 0 : 1 + below(0x30);
      // Code needs an even start on this byte-addressed family, as
      // CodeOnByteAddressedMemoryLosesTheAlignmentGap shows.
      const uint16_t alignment = s % 2 ? 2 : 1;
      std::vector<std::pair<Memory *, uint32_t>> candidates;
      for (Memory &m : q.codePages())
        if (!m.isProtected() && m.largestHole() != 0) candidates.emplace_back(&m, m.largestHole());
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const auto &a, const auto &b) { return a.second < b.second; });
      std::string expected;
      for (const auto &[m, hole] : candidates)
        if (m->canFit(length, alignment)) {
          expected = m->getName();
          break;
        }
      std::string err;
      bool placed = q.relUnassigned(q.codePages(), name, length, err);
      // With no candidate, a section of non-zero length must fail. A zero-length one must still
      // succeed, and its region is checked only when a candidate exists.
      if (expected.empty() && length != 0) {
        EXPECT_FALSE(placed) << name;
      } else {
        ASSERT_TRUE(placed) << name << ": " << err;
        if (!expected.empty()) {
          EXPECT_EQ(q.regionOf(name), expected) << name;
        }
      }
      if (s % 7 == 3) {
        // An absolute section changes a region's holes behind the choice's back.
        Memory &m = *std::next(q.codePages().begin(), static_cast<long>(below(12)));
        std::string abs = std::string("a").append(std::to_string(s));
        // The result is ignored: the 2-byte absolute section at an even offset may well not fit,
        // and when it does it reshapes the holes for the sections that follow.
        q.absUnassigned(q.codePages(), abs, m.getPhysicalStart() + 2 * below(8), 2, err);
      }
    }
  }
}

// Sections of one size bound for one list of regions mostly follow each other into
// one region: mapSections must place every one where the search of the regions,
// made afresh for each section in mapSections' order, places it; also when a run
// fills its region, meets an alignment gap or changes type or bank.
TEST_F(Placement, RunsOfOneSizeGoWhereTheSearchForEachSectionPutsThem) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    Linker mapped, searched;
    LinkerProbe m(mapped), s(searched);
    struct Section {
      std::string name;
      Coff::ScnType type;
      uint32_t size;
    };
    std::vector<Section> sections;
    for (int i = 0; i < 90; ++i) {
      const Coff::ScnType types[] = {Coff::code, Coff::romdata, Coff::udata};
      // Sizes weighted toward 4, so runs of equal-sized sections form and follow one another into
      // one region.
      const uint32_t sizes[] = {1, 2, 3, 4, 4, 4, 6};
      sections.push_back({std::string("s").append(std::to_string(100 + i)), types[below(3)], sizes[below(7)]});
    }
    std::vector<std::pair<uint32_t, uint32_t>> pages, banks;
    for (int i = 0; i < 4; ++i) {
      const uint32_t start = 0x1000u * i + below(2);
      pages.emplace_back(start, start + 0x20 + below(0x60));
      // Four banks 0x100 apart, each 9-0x48 bytes long with a start offset of 0 or 1.
      banks.emplace_back(0x100u * i + below(2), 0x100u * i + 0x8 + below(0x40));
    }
    // Both linkers get identical declarations; only the way placement is driven differs between
    // them.
    for (LinkerProbe *q : {&m, &s}) {
      q->family(InstSet::Hawk);
      q->widths(8);
      q->code("tbl", 0x8000, 0x80ff, true);
      q->directive(".cinit", "tbl");
      for (size_t i = 0; i < pages.size(); ++i) {
        q->code(std::string("p").append(std::to_string(i)), pages[i].first, pages[i].second);
        q->data(std::string("b").append(std::to_string(i)), banks[i].first, banks[i].second);
      }
      for (const Section &section : sections) q->section(section.name, section.type, static_cast<int32_t>(section.size));
    }
    // m places everything through one full map; s below replays the region search one section at a
    // time.
    std::string mapErr = m.map();
    // mapSections' order: largest first, equal sizes in descending name order.
    std::vector<Section> order = sections;
    std::stable_sort(order.begin(), order.end(), [](const Section &a, const Section &b) {
      return a.size != b.size ? a.size > b.size : a.name > b.name;
    });
    std::string err;
    for (const Section &section : order) {
      // udata goes to the data banks; code and romdata go to the code pages.
      std::list<Memory> &regions = section.type == Coff::udata ? s.dataBanks() : s.codePages();
      // The replay stops at the first failure, as the full map does; err stays empty when
      // everything fits, which matches the empty string from a successful map.
      if (!s.relUnassigned(regions, section.name, section.size, err)) break;
    }
    EXPECT_EQ(mapErr, err);
    for (const Section &section : sections) {
      EXPECT_EQ(m.regionOf(section.name), s.regionOf(section.name)) << section.name;
      // Start addresses are compared only for sections the replay placed.
      if (!s.regionOf(section.name).empty()) {
        EXPECT_EQ(m.startOf(section.name), s.startOf(section.name)) << section.name;
      }
    }
  }
}

}  // namespace
