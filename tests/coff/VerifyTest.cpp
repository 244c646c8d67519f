/*
 * Checks Coff::verify, which prints one error line per fault to stdout and returns false if any
 * was found. tenSlots builds a valid object; each test then damages the built object directly and
 * compares the captured text with messages built by err.
 */
#include <gtest/gtest.h>

#include "CoffBuilder.h"
#include "coff/Coff.h"
#include "common/Error.h"

using testsupport::CoffBuilder;

namespace {

// verify's result goes to clean, while its printed output is captured and returned.
std::string verifyPrinting(const Coff &c, bool &clean) {
  testing::internal::CaptureStdout();
  clean = c.verify();
  return testing::internal::GetCapturedStdout();
}

std::string err(const std::string &rest) { return "Error - Coff file 'v.o'" + rest + "\n"; }

// Ten slots: 0-1 .file, 2-4 function with one call slot, 5..9 plain symbols.
CoffBuilder tenSlots() {
  CoffBuilder b("v.o");
  b.section(".text", STYP_TEXT, {1, 2, 3, 4});
  b.file("v.c");
  b.function("f", 1, 0, C_EXT, aux_fcn{}, {2});
  for (const char *n : {"a", "b", "c", "d", "e"}) b.symbol(n, 0, 1, C_STAT);
  return b;
}

}  // namespace

TEST(CoffVerify, CleanObjectSaysNothing) {
  Coff c = tenSlots().build();
  int errors = Error::errors();
  bool clean = false;
  EXPECT_EQ(verifyPrinting(c, clean), "");
  EXPECT_TRUE(clean);
  EXPECT_EQ(Error::errors(), errors);
}

// Reports come grouped by check in a fixed order: symbol n_scnum, n_offset, section s_offset,
// relocation indexes, aux indexes, line entries, and then the section count. Within each check
// they come in index order.
TEST(CoffVerify, EveryPassReportsInOrder) {
  CoffBuilder b = tenSlots();
  b.section("a_long_section", STYP_DATA, {1});
  // Index 10 is one past the last of the ten slots.
  b.reloc(".text", 0, 9).reloc(".text", 2, 10);                           // reloc[1] bad
  // Source index 10 and function index 50 are both out of range, so line[0] gets two reports.
  b.line(".text", 10, 1, 0, 50).line(".text", 0, 2, 0, 9).line(".text", 0, 3, 0);  // line[0] twice
  Coff c = b.build();
  ASSERT_EQ(c.cSymbols.size(), 10u);
  c.cSymbols[9].n_scnum = -3;                        // pass 1
  c.cSymbols[8].n_scnum = 5;                         // pass 1
  c.cSymbols[8].set_n_offset(999);                   // pass 2 (and still pass 1)
  c.cSymbols[6].n_scnum = 77;                        // an aux-looking value in a symbol is checked...
  c.cSymbols[4].n_scnum = 77;                        // ...but never in an aux slot
  c.cScnHdr.at("a_long_section").set_s_offset(3);    // pass 3, section[1] in name order
  aux_fcn fcn = auxOf<aux_fcn>(c.cSymbols[3]);
  fcn.x_tagndx = 12;
  fcn.x_endndx = 12;
  c.cSymbols[3] = toSyment(fcn);                     // pass 5: one report for both
  aux_fcn_calls call;
  call.x_calleendx = 10;
  c.cSymbols[4] = toSyment(call);                    // pass 5
  scnhdr extra;
  extra._s_name[0] = 'x';
  // A header with no section number makes cScnHdr larger than cScnNum.
  c.cScnHdr["x"] = extra;                            // pass 7
  bool clean = true;
  std::string out = verifyPrinting(c, clean);
  EXPECT_FALSE(clean);
  EXPECT_EQ(out, err(" symbol[6] has an invalid n_scnum.") + err(" symbol[8] has an invalid n_scnum.") +
                     err(" symbol[9] has an invalid n_scnum.") + err(" symbol[8] has an invalid n_offset.") +
                     err(" section[1] has an invalid s_offset.") +
                     err(", section '.text' reloc[1] has an invalid r_symndx.") +
                     err(" symbol[3] has an invalid index.") + err(" symbol[4] has an invalid index.") +
                     err(", section '.text' line[0] has an invalid l_srcndx.") +
                     err(", section '.text' line[0] has an invalid l_fcnndx.") +
                     err(", cScnHdr.size() != cScnNum.size() . "));
}

// Index 9, the last slot, is accepted, and so is 0xFFFFFFFF as a callee index.
TEST(CoffVerify, IndexBoundsAreTheLastSlot) {
  Coff c = tenSlots().build();
  aux_fcn_calls call;
  call.x_calleendx = 0xFFFFFFFFu;  // a call through a pointer
  c.cSymbols[4] = toSyment(call);
  c.cRelocs[".text"].push_back(reloc{0, 9, 0, RELOCT_LOW});
  bool clean = false;
  EXPECT_EQ(verifyPrinting(c, clean), "");
  EXPECT_TRUE(clean);
}

TEST(CoffVerify, AuxKindsCheckTheirOwnFields) {
  struct Case {
    int kind;
    syment slot;
    bool bad;
  };
  // Each case marks slot 6 with a kind through cSymKinds, and that kind chooses which fields are
  // checked. Index 10 in a field the kind does not check, or in a kind with no index fields,
  // passes.
  auto withTag = [](auto aux, uint32_t v) { aux.x_tagndx = v; return toSyment(aux); };
  auto withEnd = [](auto aux, uint32_t v) { aux.x_endndx = v; return toSyment(aux); };
  const std::vector<Case> cases = {
      {AUX_TAG, withEnd(aux_tag{}, 10), true},   {AUX_EOS, withTag(aux_eos{}, 10), true},
      {AUX_ARR, withTag(aux_arr{}, 10), true},   {AUX_BOBF, withEnd(aux_bobf{}, 10), true},
      {AUX_VAR, withTag(aux_var{}, 10), true},   {AUX_FCN, withEnd(aux_fcn{}, 10), true},
      {AUX_FILE, withTag(aux_var{}, 10), false}, {AUX_SCN, withTag(aux_var{}, 10), false},
      {AUX_EOBF, withTag(aux_var{}, 10), false}, {AUX_TAG, withTag(aux_var{}, 10), false},
  };
  for (const Case &k : cases) {
    Coff c = tenSlots().build();
    c.cSymbols[6] = k.slot;
    c.cSymKinds[6] = k.kind;
    bool clean = true;
    std::string out = verifyPrinting(c, clean);
    EXPECT_EQ(out, k.bad ? err(" symbol[6] has an invalid index.") : "") << k.kind;
  }
}

// Only the empty-symbol-table report is printed, even though the line entry also names slot 7.
TEST(CoffVerify, EmptySymbolTable) {
  CoffBuilder b("v.o");
  b.section(".a", STYP_TEXT, {1});
  b.section(".b", STYP_TEXT, {1});
  b.reloc(".a", 0, 0).reloc(".a", 2, 5);
  b.line(".b", 7, 1, 0, 7);
  Coff c = b.build();
  c.cRelocs[".b"];  // an empty list says nothing
  bool clean = true;
  EXPECT_EQ(verifyPrinting(c, clean), err(" has relocation entries but an empty symbol table."));
  EXPECT_FALSE(clean);
  // What the linker writes with stripped symbols passes.
  CoffBuilder s("v.o");
  s.section(".code", STYP_TEXT, {1, 2});
  Coff stripped = s.build();
  // An empty relocation list in an object without symbols is accepted.
  stripped.cRelocs[".code"];
  EXPECT_EQ(verifyPrinting(stripped, clean), "");
  EXPECT_TRUE(clean);
}
