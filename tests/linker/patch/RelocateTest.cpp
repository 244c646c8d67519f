// Symbols and line numbers move from the addresses an object assumed to where its
// part of each section was loaded.
#include <gtest/gtest.h>

#include "CoffBuilder.h"
#include "LinkerProbe.h"

using testsupport::CoffBuilder;

namespace {

// Section contents play no part in relocation, so each section is just n zero bytes of the size
// the test needs.
std::vector<uint8_t> bytes(size_t n) { return std::vector<uint8_t>(n, 0); }

// Reads a symbol's value by the slot the builder returned; at() throws on a bad slot instead of
// reading past the table.
uint32_t valueOf(const Coff &coff, uint32_t slot) { return coff.cSymbols.at(slot).n_value; }

class RelocateTest : public ::testing::Test {
protected:
  // probe is built from linker, which is declared before it and so is already constructed when
  // this initializer runs.
  RelocateTest() : probe(linker) { probe.device("LARKEVAL"); }

  // The error text must also be empty, so a relocation that reports a message fails the test even
  // when it returns true.
  bool relocate() {
    std::string err;
    bool ok = probe.relocate(err);
    EXPECT_EQ(err, "");
    return ok;
  }

  Linker linker;
  LinkerProbe probe;
};

TEST_F(RelocateTest, SymbolsAndLinesOfACodeSectionMoveToItsPart) {
  CoffBuilder b("a.o");
  b.section(".code", STYP_TEXT, bytes(0x40));
  uint32_t file = b.file("a.c");
  // .code is assumed at 0 and placed at 0x100, so lab at 0x12 becomes 0x112; the C_STAT symbol
  // moves the same way.
  uint32_t label = b.symbol("lab", 0x12, 1, C_LABEL);
  uint32_t stat = b.symbol("st", 0x14, 1, C_STAT);
  // The line entry at 0x12 lies in a text section, so it moves by the same 0x100 to 0x112.
  b.line(".code", file, 7, 0x12);
  Coff &a = probe.addInput(b.build());
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  probe.place(page, ".code", 0x100, 0x40);
  probe.load(a, ".code");

  ASSERT_TRUE(relocate());
  EXPECT_EQ(valueOf(a, label), 0x112u);
  EXPECT_EQ(valueOf(a, stat), 0x114u);
  EXPECT_EQ(a.cLineNums.at(".code").front().l_paddr, 0x112u);
}

TEST_F(RelocateTest, TheShiftIsTheLoadedStartLessTheAssumedAddress) {
  CoffBuilder b("a.o");
  // .udata is assumed at 0x40 and placed at 0x200, a shift of 0x1C0, so var at 0x44 (offset 4)
  // ends at 0x204.
  b.bss(".udata", 0x10, 0x40);
  uint32_t var = b.symbol("var", 0x44, 1, C_EXT);
  Coff &a = probe.addInput(b.build());
  Memory &bank = probe.dataBank("gpr0", 0x20, 0x27F);
  probe.place(bank, ".udata", 0x200, 0x10, false, Coff::udata);
  probe.load(a, ".udata");

  ASSERT_TRUE(relocate());
  EXPECT_EQ(valueOf(a, var), 0x204u);
}

TEST_F(RelocateTest, AbsoluteSectionsKeepTheirSymbolsAndLines) {
  CoffBuilder b("a.o");
  // The absolute section is assumed at 0x80 and placed at 0x80, and loadAbs is used instead of
  // load; its label and line stay at 0x81.
  b.section(".reset", STYP_TEXT | STYP_ABS, bytes(4), 0x80);
  uint32_t file = b.file("a.c");
  uint32_t label = b.symbol("reset", 0x81, 1, C_LABEL);
  b.line(".reset", file, 3, 0x81);
  Coff &a = probe.addInput(b.build());
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  probe.place(page, ".reset", 0x80, 4);
  probe.loadAbs(a, ".reset");

  ASSERT_TRUE(relocate());
  EXPECT_EQ(valueOf(a, label), 0x81u);
  EXPECT_EQ(a.cLineNums.at(".reset").front().l_paddr, 0x81u);
}

TEST_F(RelocateTest, ASecondInputMovesPastTheFirstUnlessTheSectionIsAnOverlay) {
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  Memory &bank = probe.dataBank("gpr0", 0x20, 0x7F);
  uint32_t code[2], shared[2];
  Coff *inputs[2];
  for (int i = 0; i < 2; ++i) {
    CoffBuilder b(i == 0 ? "a.o" : "b.o");
    b.section(".code", STYP_TEXT, bytes(6));
    b.bss(".ovr", i == 0 ? 4 : 8);
    code[i] = b.symbol("c", 2, 1, C_LABEL);
    // Symbol section numbers follow the order sections were added, so 1 is .code and 2 is .ovr.
    shared[i] = b.symbol("o", 1, 2, C_STAT);
    inputs[i] = &probe.addInput(b.build());
  }
  probe.place(page, ".code", 0x100, 12);
  // With true here, both inputs' parts of .ovr start at 0x30, so o at 1 is 0x31 in each, and the 8
  // locations cover the larger of the two parts (4 and 8).
  probe.place(bank, ".ovr", 0x30, 8, true, Coff::udata);
  for (Coff *c : inputs) {
    probe.load(*c, ".code");
    probe.load(*c, ".ovr");
  }

  ASSERT_TRUE(relocate());
  // Six bytes are three locations of 14-bit program memory.
  EXPECT_EQ(valueOf(*inputs[0], code[0]), 0x102u);
  // b.o's part of .code starts after a.o's three locations, at 0x103, so its label at 2 lands at
  // 0x105.
  EXPECT_EQ(valueOf(*inputs[1], code[1]), 0x105u);
  EXPECT_EQ(valueOf(*inputs[0], shared[0]), 0x31u);
  EXPECT_EQ(valueOf(*inputs[1], shared[1]), 0x31u);
}

TEST_F(RelocateTest, EachSymbolMovesByTheSectionItNames) {
  CoffBuilder b("a.o");
  b.section(".code", STYP_TEXT, bytes(8));
  b.bss(".udata", 4);
  b.section(".more", STYP_TEXT, bytes(2), 0x10);
  // Numbers 1, 2 and 3 name .code, .udata and .more in the order they were added; each symbol
  // moves by its own section's shift.
  uint32_t inData = b.symbol("d", 1, 2, C_EXT);
  uint32_t inCode = b.symbol("c", 1, 1, C_EXT);
  // .more is assumed at 0x10, so m at 0x11 is offset 1 and lands at 0x301.
  uint32_t inMore = b.symbol("m", 0x11, 3, C_EXT);
  Coff &a = probe.addInput(b.build());
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  Memory &bank = probe.dataBank("gpr0", 0x20, 0x7F);
  probe.place(page, ".code", 0x200, 8);
  probe.place(bank, ".udata", 0x40, 4, false, Coff::udata);
  probe.place(page, ".more", 0x300, 2);
  for (const char *scn : {".code", ".udata", ".more"}) probe.load(a, scn);

  ASSERT_TRUE(relocate());
  EXPECT_EQ(valueOf(a, inCode), 0x201u);
  EXPECT_EQ(valueOf(a, inData), 0x41u);
  EXPECT_EQ(valueOf(a, inMore), 0x301u);
}

TEST_F(RelocateTest, ReferencesAbsoluteDebugFileSectionEntriesAndAuxSlotsStay) {
  CoffBuilder b("a.o");
  b.section(".code", STYP_TEXT, bytes(8));
  uint32_t file = b.file("a.c");
  uint32_t ref = b.symbol("ext", 0x5, N_UNDEF, C_EXT);
  uint32_t abs = b.symbol("k", 0x6, N_ABS, C_EXT);
  uint32_t dbg = b.symbol("t", 0x7, N_DEBUG, C_STAT);
  uint32_t scn = b.symbol(".code", 0x8, 1, C_SECTION);
  // An aux slot whose bytes read as a relocatable symbol of section 1.
  syment fake;
  fake.n_value = 0x9;
  fake.n_scnum = 1;
  fake.n_sclass = C_EXT;
  // f carries the fake entry as its aux slot owner + 1, which must not be moved as a symbol, while
  // f itself goes from 0x3 to 0x103.
  uint32_t owner = b.symbol("f", 0x3, 1, C_EXT, DT_FCN << 4, {fake});
  Coff &a = probe.addInput(b.build());
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  probe.place(page, ".code", 0x100, 8);
  probe.load(a, ".code");

  // A copy taken before relocation, to compare each listed slot against.
  std::vector<syment> before = a.cSymbols;
  ASSERT_TRUE(relocate());
  for (uint32_t slot : {file, file + 1, ref, abs, dbg, scn, owner + 1})
    EXPECT_EQ(valueOf(a, slot), before[slot].n_value) << "slot " << slot;
  EXPECT_EQ(valueOf(a, owner), 0x103u);
}

TEST_F(RelocateTest, LinesOfDataSectionsStay) {
  CoffBuilder b("a.o");
  b.section(".idata", STYP_DATA, bytes(4));
  b.section(".romdata", STYP_ROMDATA, bytes(4));
  uint32_t file = b.file("a.c");
  b.line(".idata", file, 1, 0x2).line(".romdata", file, 2, 0x3);
  Coff &a = probe.addInput(b.build());
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  Memory &bank = probe.dataBank("gpr0", 0x20, 0x7F);
  probe.place(bank, ".idata", 0x40, 4, false, Coff::idata);
  probe.place(page, ".romdata", 0x200, 4, false, Coff::romdata);
  probe.load(a, ".idata");
  probe.load(a, ".romdata");

  ASSERT_TRUE(relocate());
  // Unlike the .code lines above, lines of .idata and .romdata keep 0x2 and 0x3 although those
  // sections sit at 0x40 and 0x200.
  EXPECT_EQ(a.cLineNums.at(".idata").front().l_paddr, 0x2u);
  EXPECT_EQ(a.cLineNums.at(".romdata").front().l_paddr, 0x3u);
}

TEST_F(RelocateTest, TheStackSymbolsTakeTheStacksStartAndSize) {
  Memory &bank = probe.dataBank("gpr0", 0x20, 0x7F);
  probe.place(bank, ".stack", 0x60, 0x20, false, Coff::udata);
  // The stack placed at 0x60 with 0x20 locations gives the two symbols 0x60 and 0x20.
  probe.declareStack();

  ASSERT_TRUE(relocate());
  EXPECT_EQ(probe.stackSym().n_value, 0x60u);
  EXPECT_EQ(probe.stksizeSym().n_value, 0x20u);
}

TEST_F(RelocateTest, WithoutAStackTheStackSymbolsStayUnset) {
  // With no stack declared, both symbols stay 0.
  ASSERT_TRUE(relocate());
  EXPECT_EQ(probe.stackSym().n_value, 0u);
  EXPECT_EQ(probe.stksizeSym().n_value, 0u);
}

TEST_F(RelocateTest, ShiftsWrapAroundAt32Bits) {
  CoffBuilder b("a.o");
  // .code is assumed at 0x300 but placed at 0x100, a shift of -0x200, which is 0xFFFFFE00 as an
  // unsigned 32-bit value; low at 0x2 therefore wraps to 0xFFFFFE02.
  b.section(".code", STYP_TEXT, bytes(4), 0x300);
  uint32_t low = b.symbol("low", 0x2, 1, C_LABEL);
  Coff &a = probe.addInput(b.build());
  Memory &page = probe.codePage("page0", 0, 0x7FF);
  probe.place(page, ".code", 0x100, 4);
  probe.load(a, ".code");

  ASSERT_TRUE(relocate());
  EXPECT_EQ(valueOf(a, low), 0xFFFFFE02u);
}

}  // namespace
