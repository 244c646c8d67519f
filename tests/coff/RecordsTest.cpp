/*
 * Checks the COFF record types against their file form: writeRecord emits each record packed and
 * little-endian at a fixed size, and every aux view of an 18-byte symbol slot keeps all its bytes
 * on the way back through toSyment. Parameterized cases fix which hasAux rule wins when several
 * match, and further tests cover the type and flag predicates, the comparison operators and the
 * printers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "CaseName.h"
#include "coff/coff_records.h"
#include "common/ByteIO.h"

namespace {

// strncpy copies at most 8 bytes and pads a shorter name with NULs, so an 8-character name fills
// the field with no terminator and a longer one is cut.
syment sym(const char *name, int8_t sclass, uint16_t type, int8_t numaux) {
  syment s;
  std::strncpy(s._n_name, name, 8);
  s.n_sclass = sclass;
  s.n_type = type;
  s.n_numaux = numaux;
  return s;
}

// An empty short name followed by set_n_offset(4) gives the string-table form of the name, which
// the printer test shows as _n_offset=4.
syment longNamed(int8_t sclass, uint16_t type, int8_t numaux) {
  syment s = sym("", sclass, type, numaux);
  s.set_n_offset(4);
  return s;
}

template <class R>
std::vector<uint8_t> bytesOf(const R &r) {
  tova::ByteWriter w;
  writeRecord(w, r);
  return w.buffer();
}

// Shifting by 4 puts a derived-type value in the first 2-bit derived field, just above the low
// four bits.
constexpr uint16_t kFcn = DT_FCN << 4;
constexpr uint16_t kAry = DT_ARY << 4;

}  // namespace

TEST(CoffRecords, FileLayoutIsPackedLittleEndian) {
  filehdr fh;
  fh.f_magic = 0x1234;
  fh.f_nscns = 0x0102;
  fh.f_timdat = 0x03040506;
  fh.f_flags = 0x8002;
  auto b = bytesOf(fh);
  // f_magic sits at 0 with 0x34 first, f_timdat at 4 with its low byte 0x06 first, and f_flags at
  // 18 with its high byte 0x80 at 19.
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(b[4], 0x06);
  EXPECT_EQ(b[19], 0x80);

  coff_lineno l;
  l.l_paddr = 0xAABBCCDD;  // unaligned, at 6
  l.l_fcnndx = 0x11223344;
  auto lb = bytesOf(l);
  ASSERT_EQ(lb.size(), 16u);
  // l_paddr spans bytes 6 to 9, so 0xDD comes first and 0xAA last; l_fcnndx starts at 12.
  EXPECT_EQ(lb[6], 0xDD);
  EXPECT_EQ(lb[9], 0xAA);
  EXPECT_EQ(lb[12], 0x44);

  syment s = sym("abc", C_EXT, 0, 2);
  s.n_scnum = -2;
  auto sb = bytesOf(s);
  ASSERT_EQ(sb.size(), 18u);
  // n_scnum -2 is stored in two's complement at 12 as 0xFE 0xFF; bytes 16 and 17 hold the class
  // and aux count, both 2 here.
  EXPECT_EQ(sb[12], 0xFE);
  EXPECT_EQ(sb[13], 0xFF);
  EXPECT_EQ(sb[16], 2);
  EXPECT_EQ(sb[17], 2);

  EXPECT_EQ(bytesOf(opthdr{}).size(), 16u);
  EXPECT_EQ(bytesOf(scnhdr{}).size(), 40u);
  EXPECT_EQ(bytesOf(reloc{}).size(), 12u);
  EXPECT_EQ(bytesOf(gnu_lineno{}).size(), 6u);
  EXPECT_EQ(bytesOf(old_reloc{}).size(), 10u);
}

TEST(CoffRecords, AuxSlotsKeepEveryByte) {
  syment slot;
  std::vector<uint8_t> raw(18);
  for (size_t i = 0; i < 18; ++i) raw[i] = static_cast<uint8_t>(0x41 + i);
  tova::ByteReader r(raw);
  ASSERT_TRUE(readRecord(r, slot));
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_file>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_scn>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_tag>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_eos>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_fcn>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_arr>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_eobf>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_bobf>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_var>(slot))), raw);
  EXPECT_EQ(bytesOf(toSyment(auxOf<aux_fcn_calls>(slot))), raw);
  // Fields sit where the format puts them.
  EXPECT_EQ(auxOf<aux_fcn>(slot).x_lnnoptr, 0x4C4B4A49u);
  EXPECT_EQ(auxOf<aux_fcn>(slot).x_actscnum, 0x5251);
  EXPECT_EQ(auxOf<aux_tag>(slot).x_endndx, 0x504F4E4Du);
  EXPECT_EQ(auxOf<aux_tag>(slot).x_size, 0x4847);
  EXPECT_EQ(auxOf<aux_arr>(slot).x_dimen[3], 0x504F);
}

TEST(CoffRecords, LongNameAccessors) {
  scnhdr h;
  std::memcpy(h._s_name, "abcdefgh", 8);
  // A short name keeps its first four bytes non-zero; set_s_offset zeroes them and stores the
  // offset in bytes 4 to 7, low byte first.
  EXPECT_NE(h.s_zeroes(), 0u);
  h.set_s_offset(0x01020304);
  EXPECT_EQ(h.s_zeroes(), 0u);
  EXPECT_EQ(h.s_offset(), 0x01020304u);
  EXPECT_EQ(bytesOf(h)[4], 0x04);
}

struct AuxCase {
  const char *name;
  syment s;
  // The value hasAux must return; 0 means no aux kind.
  int kind;
};

class CoffHasAux : public ::testing::TestWithParam<AuxCase> {};

// Each case matches several rules at once: .file beats function type, .eos beats array, array
// (even in the fourth derived field) beats function, and function type beats .bf. A zero aux count
// gives 0 whatever matches, while a negative count is still classified.
TEST_P(CoffHasAux, FirstMatchingRuleDecides) { EXPECT_EQ(hasAux(GetParam().s), GetParam().kind); }

INSTANTIATE_TEST_SUITE_P(
    Rules, CoffHasAux,
    ::testing::Values(AuxCase{"NoAux", sym(".file", C_FILE, kFcn, 0), 0},
                      AuxCase{"FileBeatsFunction", sym(".file", C_FILE, kFcn | kAry, 1), 1},
                      AuxCase{"EosBeatsArray", sym(".eos", C_EOS, kAry, 1), 4},
                      AuxCase{"ArrayBeatsFunction", sym("a", C_EXT, kFcn | (DT_ARY << 10), 1), 6},
                      AuxCase{"StructArray", sym("v", C_EXT, T_STRUCT | kAry, 1), 6},
                      AuxCase{"Function", sym("f", C_EXT, kFcn, 1), 5},
                      AuxCase{"BfOfFunctionType", sym(".bf", C_FCN, kFcn, 1), 5},
                      AuxCase{"Bf", sym(".bf", C_FCN, 0, 1), 8},
                      AuxCase{"Ef", sym(".ef", C_FCN, 0, 1), 7},
                      AuxCase{"Bb", sym(".bb", C_BLOCK, 0, 1), 8},
                      AuxCase{"Eb", sym(".eb", C_BLOCK, 0, 1), 7},
                      AuxCase{"BfPrefixOnly", sym(".bfx", C_FCN, 0, 1), 0},
                      AuxCase{"Tag", sym("t", C_STRTAG, T_STRUCT, 1), 3},
                      AuxCase{"EnumTag", sym("e", C_ENTAG, 0, 1), 3},
                      AuxCase{"UnionVar", sym("u", C_EXT, T_UNION, 1), 9},
                      AuxCase{"SectionByName", sym(".text", C_STAT, 0, 1), 2},
                      AuxCase{"SectionByClass", sym("text", C_SECTION, 0, 1), 2},
                      AuxCase{"LongNamedStatic", longNamed(C_STAT, 0, 1), 0},
                      AuxCase{"NegativeCountStillClassified", sym("f", C_EXT, kFcn, -1), 5},
                      AuxCase{"Plain", sym("x", C_EXT, 0, 1), 0}),
    testsupport::caseName);

TEST(CoffPredicates, TypeFields) {
  // isFcn reads only the first derived field: value 2 there counts, but in the second field it
  // does not.
  EXPECT_FALSE(isFcn(sym("f", C_EXT, (1 << 4) | (2 << 6), 0)));
  EXPECT_TRUE(isFcn(sym("f", C_EXT, (2 << 4) | (3 << 6) | (1 << 14), 0)));
  // Value 3 in any of the six derived fields marks an array; 2 and 1 in the first two fields, with
  // the low bits all set, do not.
  for (int field = 0; field < 6; ++field)
    EXPECT_TRUE(isAry(sym("a", C_EXT, static_cast<uint16_t>(3 << (4 + 2 * field)), 0))) << field;
  EXPECT_FALSE(isAry(sym("a", C_EXT, 0xF | (2 << 4) | (1 << 6), 0)));
  EXPECT_TRUE(isVar(sym("v", C_EXT, T_ENUM, 0)));
  EXPECT_FALSE(isVar(sym("v", C_EXT, 11, 0)));
}

TEST(CoffPredicates, Relocatable) {
  syment s = sym("x", C_EXT, 0, 0);
  s.n_scnum = 0;
  // The section number must be positive, so 0 and -1 fail; with section 1 the listed classes pass
  // but C_FILE does not.
  EXPECT_FALSE(isRelocatable(s));
  s.n_scnum = -1;
  EXPECT_FALSE(isRelocatable(s));
  s.n_scnum = 1;
  EXPECT_TRUE(isRelocatable(s));
  for (int8_t cls : {C_STAT, C_LABEL, C_BLOCK, C_FCN}) {
    s.n_sclass = cls;
    EXPECT_TRUE(isRelocatable(s));
  }
  s.n_sclass = C_FILE;
  EXPECT_FALSE(isRelocatable(s));
}

TEST(CoffPredicates, FlagBitsAreIndependent) {
  scnhdr h;
  // 0x60 sets both the text and data bits, because each predicate tests its own bit and the kinds
  // do not exclude each other.
  h.s_flags = 0x60;
  EXPECT_TRUE(isTextScn(h));
  EXPECT_TRUE(isDataScn(h));
  EXPECT_FALSE(isBssScn(h));
  h.s_flags = 0x10180;
  EXPECT_TRUE(isBssScn(h) && isRomDataScn(h) && isActRecScn(h));
  filehdr f;
  f.f_flags = 0x0086;
  EXPECT_TRUE(hasRelocation(f));
  EXPECT_TRUE(isExecutable(f));
  EXPECT_FALSE(hasLineNumbers(f));
  EXPECT_FALSE(hasLocalSymbols(f));
  coff_lineno l;
  // Every bit except bit 0 is set and hasFcnIndex stays false, so it needs bit 0.
  l.l_flags = 0xFFFE;
  EXPECT_FALSE(hasFcnIndex(l));
}

TEST(CoffOrderings, CompareOnlyTheirFields) {
  reloc a{10, 3, 1, RELOCT_LOW};
  reloc b{10, 3, 7, RELOCT_LOW};
  // Equality leaves out the third field, r_offset, but compares r_type.
  EXPECT_TRUE(a == b);
  b.r_type = RELOCT_HIGH;
  EXPECT_FALSE(a == b);
  reloc c{0xFFFFFFF0u, 0, 0, 0};
  // r_vaddr is compared unsigned, so 10 sorts before 0xFFFFFFF0.
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(c < a);
  coff_lineno x{1, 5, 100, 0, 0};
  coff_lineno y{1, 5, 100, 1, 9};
  // Line entries compare on their first three fields; the second decides before the third, so 4
  // with 999 sorts before 5 with 100.
  EXPECT_TRUE(x == y);
  coff_lineno z{1, 4, 999, 0, 0};
  EXPECT_TRUE(z < x);
  EXPECT_FALSE(x < z);
}

TEST(CoffPrinters, DumpFieldsWithLabels) {
  std::ostringstream out;
  reloc r{0x10, 2, -3, RELOCT_CALL};
  print(r, out);
  EXPECT_EQ(out.str(), "Relocation: r_vaddr=0x00000010, r_symndx=2, r_offset=-3, r_type=1\n");
  out.str("");
  syment s = longNamed(C_EXT, 0x20, -1);
  print(s, out);
  EXPECT_EQ(out.str(), "Symbol: _n_offset=4, n_value=0x00000000, n_scnum=0, n_type=0x0020, n_sclass=2, n_numaux=-1\n");
  out.str("");
  aux_bobf bb;
  bb.x_srcndx = 1;
  bb.x_lnno = 2;
  print(bb, out);
  // rfind from position 0 checks only the prefix; the aux fields are printed with no separator
  // between them.
  EXPECT_EQ(out.str().rfind("Aux Bobf: x_srcndx=1x_lnno=2", 0), 0u);
}

// The older variant's line entry names the function's slot in a marker and the
// address in a line, each under its own label.
TEST(CoffPrinters, OlderLineEntryDumpsMarkerOrLine) {
  std::ostringstream out;
  // A zero second field selects the marker form, which prints l_symndx; a non-zero one prints
  // l_paddr and l_lnno.
  print(gnu_lineno{7, 0}, out);
  EXPECT_EQ(out.str(), "Gnu Line Number: \nl_symndx=7\n");
  out.str("");
  print(gnu_lineno{0x1234, 12}, out);
  EXPECT_EQ(out.str(), "Gnu Line Number: \nl_paddr=0x00001234\nl_lnno=12\n");
}
