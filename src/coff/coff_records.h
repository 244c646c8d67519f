#pragma once
// Records of the object-file format, as plain structures held in memory. Their file
// form is packed little-endian; readRecord/writeRecord convert field by field, so
// the in-memory layout never matters. Every field starts at zero, so a record that
// a file does not supply (the optional header of an older-variant object) reads 0.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/ByteIO.h"

// ---- enumerations carried in the records ----

enum FileFlags : uint16_t {
  F_RELOC_STRIPPED = 0x0001,
  F_EXECUTABLE = 0x0002,
  F_LINES_STRIPPED = 0x0004,
  F_LOCALS_STRIPPED = 0x0080,
  F_FAMILY_ONLY = 0x8000,
};

enum ScnFlags : uint32_t {
  STYP_TEXT = 0x20,
  STYP_DATA = 0x40,
  STYP_BSS = 0x80,
  STYP_ROMDATA = 0x100,
  STYP_ABS = 0x1000,
  STYP_SHARED = 0x2000,
  STYP_OVERLAY = 0x4000,
  STYP_ACCESS = 0x8000,
  STYP_ACTREC = 0x10000,
};

enum SpecialScnNum : int16_t {
  N_UNDEF = 0,
  N_ABS = -1,
  N_DEBUG = -2,
};

enum SymType : uint16_t {
  T_STRUCT = 8,
  T_UNION = 9,
  T_ENUM = 10,
  DT_FCN = 2,
  DT_ARY = 3,
};

enum SymClass : int8_t {
  C_EXT = 2,
  C_STAT = 3,
  C_LABEL = 6,
  C_STRTAG = 10,
  C_UNTAG = 12,
  C_ENTAG = 15,
  C_BLOCK = 100,
  C_FCN = 101,
  C_EOS = 102,
  C_FILE = 103,
  C_SECTION = 109,
};

enum LinenoFlags : uint16_t { LINENO_HASFCN = 0x0001 };

// Relocation types as carried in r_type; what each patches belongs to the linker.
enum RelocType : uint16_t {
  RELOCT_CALL = 1,
  RELOCT_GOTO = 2,
  RELOCT_HIGH = 3,
  RELOCT_LOW = 4,
  RELOCT_P = 5,
  RELOCT_BANKSEL = 6,
  RELOCT_PAGESEL = 7,
  RELOCT_ALL = 8,
  RELOCT_IBANKSEL = 9,
  RELOCT_F = 10,
  RELOCT_TRIS = 11,
  RELOCT_MOVLR = 12,
  RELOCT_MOVLB = 13,
  RELOCT_CALL2 = 14,
  RELOCT_FF1 = 15,
  RELOCT_FF2 = 16,
  RELOCT_LFSR1 = 17,
  RELOCT_LFSR2 = 18,
  RELOCT_BRA = 19,
  RELOCT_CONDBRA = 20,
  RELOCT_UPPER = 21,
  RELOCT_ACCESS = 22,
  RELOCT_PAGESEL_WREG = 23,
  RELOCT_PAGESEL_BITS = 24,
  RELOCT_SCNSZ_LOW = 25,
  RELOCT_SCNSZ_HIGH = 26,
  RELOCT_SCNSZ_UPPER = 27,
  RELOCT_SCNEND_LOW = 28,
  RELOCT_SCNEND_HIGH = 29,
  RELOCT_SCNEND_UPPER = 30,
  RELOCT_SCNEND_LFSR1 = 31,
  RELOCT_SCNEND_LFSR2 = 32,
};

// Kind of a symbol-table slot; never stored in a file, derived from the owning symbol.
enum AuxKind : int {
  AUX_NONE = 0,  // a symbol, not an aux entry
  AUX_FILE = 1,
  AUX_SCN = 2,
  AUX_TAG = 3,
  AUX_EOS = 4,
  AUX_FCN = 5,
  AUX_ARR = 6,
  AUX_EOBF = 7,
  AUX_BOBF = 8,
  AUX_VAR = 9,
  AUX_FCN_CALLS = 10,
};

constexpr uint16_t COFF_MAGIC = 0x1234;
constexpr uint16_t OPTHDR_SIZE = 16;

// ---- records ----

struct filehdr {
  static constexpr size_t kSize = 20;
  uint16_t f_magic = 0;
  uint16_t f_nscns = 0;
  uint32_t f_timdat = 0;
  uint32_t f_symptr = 0;
  uint32_t f_nsyms = 0;
  uint16_t f_opthdr = 0;
  uint16_t f_flags = 0;
};

struct opthdr {
  static constexpr size_t kSize = 16;
  uint16_t magic = 0;
  uint16_t vstamp = 0;
  uint32_t proc_type = 0;
  uint32_t rom_width_bits = 0;
  uint32_t ram_width_bits = 0;
};

// The first (word 0) or second (word 1) little-endian 32-bit word of a name field:
// zero and the string table offset when the name lives in the table.
inline uint32_t nameWord(const char *name, int word) {
  return tova::le32(reinterpret_cast<const uint8_t *>(name) + 4 * word);
}

// The 8 name bytes hold either the name inline or a zero word and a string-table
// offset; the accessors read and write that second form.
struct scnhdr {
  static constexpr size_t kSize = 40;
  char _s_name[8] = {};
  uint32_t s_paddr = 0;
  uint32_t s_vaddr = 0;
  uint32_t s_size = 0;
  uint32_t s_scnptr = 0;
  uint32_t s_relptr = 0;
  uint32_t s_lnnoptr = 0;
  uint16_t s_nreloc = 0;
  uint16_t s_nlnno = 0;
  uint32_t s_flags = 0;

  uint32_t s_zeroes() const { return nameWord(_s_name, 0); }
  uint32_t s_offset() const { return nameWord(_s_name, 1); }
  // Marks the name as held in the string table at offset.
  void set_s_offset(uint32_t offset);
};

struct reloc {
  static constexpr size_t kSize = 12;
  uint32_t r_vaddr = 0;
  uint32_t r_symndx = 0;
  int16_t r_offset = 0;
  uint16_t r_type = 0;
};

struct coff_lineno {
  static constexpr size_t kSize = 16;
  uint32_t l_srcndx = 0;
  uint16_t l_lnno = 0;
  uint32_t l_paddr = 0;
  uint16_t l_flags = 0;
  uint32_t l_fcnndx = 0;
};

struct syment {
  static constexpr size_t kSize = 18;
  char _n_name[8] = {};
  uint32_t n_value = 0;
  int16_t n_scnum = 0;
  uint16_t n_type = 0;
  int8_t n_sclass = 0;
  int8_t n_numaux = 0;

  uint32_t n_zeroes() const { return nameWord(_n_name, 0); }
  uint32_t n_offset() const { return nameWord(_n_name, 1); }
  void set_n_offset(uint32_t offset);
};

// Aux records: 18 bytes each. Bytes that nothing interprets are kept in x_unused
// arrays so that a slot converted to a record and back is unchanged.
struct aux_file {
  uint32_t x_offset = 0;
  uint32_t x_incline = 0;
  uint8_t x_unused[10] = {};
};

struct aux_scn {
  uint32_t x_scnlen = 0;
  uint16_t x_nreloc = 0;
  uint16_t x_nlinno = 0;
  uint8_t x_unused[10] = {};
};

struct aux_tag {
  uint8_t x_unused1[6] = {};
  uint16_t x_size = 0;
  uint8_t x_unused2[4] = {};
  uint32_t x_endndx = 0;
  uint8_t x_unused3[2] = {};
};

struct aux_eos {
  uint32_t x_tagndx = 0;
  uint8_t x_unused1[2] = {};
  uint16_t x_size = 0;
  uint8_t x_unused2[10] = {};
};

struct aux_fcn {
  uint32_t x_tagndx = 0;
  uint32_t x_size = 0;
  uint32_t x_lnnoptr = 0;
  uint32_t x_endndx = 0;
  int16_t x_actscnum = 0;
};

struct aux_arr {
  uint32_t x_tagndx = 0;
  uint16_t x_lnno = 0;
  uint16_t x_size = 0;
  uint16_t x_dimen[4] = {};
  uint8_t x_unused[2] = {};
};

struct aux_eobf {
  uint32_t x_srcndx = 0;
  uint16_t x_lnno = 0;
  uint8_t x_unused[12] = {};
};

struct aux_bobf {
  uint32_t x_srcndx = 0;
  uint16_t x_lnno = 0;
  uint8_t x_unused1[6] = {};
  uint32_t x_endndx = 0;
  uint8_t x_unused2[2] = {};
};

struct aux_var {
  uint32_t x_tagndx = 0;
  uint8_t x_unused1[2] = {};
  uint16_t x_size = 0;
  uint8_t x_unused2[10] = {};
};

struct aux_fcn_calls {
  uint32_t x_calleendx = 0;
  uint32_t x_is_interrupt = 0;
  uint8_t x_unused[10] = {};
};

// Older variant (input only). The u32 is the function's symbol slot when l_lnno is 0
// (a function marker), otherwise the line's address.
struct gnu_lineno {
  static constexpr size_t kSize = 6;
  uint32_t l_symndx_or_paddr = 0;
  uint16_t l_lnno = 0;
};

struct old_reloc {
  static constexpr size_t kSize = 10;
  uint32_t r_vaddr = 0;
  uint32_t r_symndx = 0;
  uint16_t r_type = 0;
};

// ---- the 8 name bytes of a section header or symbol ----

// The inline name: up to the first NUL, at most 8 characters.
std::string inlineName(const char *field);
// Marks the name as held in the string table at offset: a zero word, then the offset.
void setNameOffset(char *field, uint32_t offset);
// Stores text, at most 8 characters, as the inline name; zeros fill the rest.
void setInlineName(char *field, std::string_view text);

// ---- serialisation, field by field, little-endian ----

bool readRecord(tova::ByteReader &in, filehdr &r);
bool readRecord(tova::ByteReader &in, opthdr &r);
bool readRecord(tova::ByteReader &in, scnhdr &r);
bool readRecord(tova::ByteReader &in, reloc &r);
bool readRecord(tova::ByteReader &in, coff_lineno &r);
bool readRecord(tova::ByteReader &in, syment &r);
bool readRecord(tova::ByteReader &in, aux_file &r);
bool readRecord(tova::ByteReader &in, aux_scn &r);
bool readRecord(tova::ByteReader &in, aux_tag &r);
bool readRecord(tova::ByteReader &in, aux_eos &r);
bool readRecord(tova::ByteReader &in, aux_fcn &r);
bool readRecord(tova::ByteReader &in, aux_arr &r);
bool readRecord(tova::ByteReader &in, aux_eobf &r);
bool readRecord(tova::ByteReader &in, aux_bobf &r);
bool readRecord(tova::ByteReader &in, aux_var &r);
bool readRecord(tova::ByteReader &in, aux_fcn_calls &r);
bool readRecord(tova::ByteReader &in, gnu_lineno &r);
bool readRecord(tova::ByteReader &in, old_reloc &r);

// The records a file holds by the thousand, also written into bytes set aside for
// many of them at once (ByteWriter::fixed), each advancing the writer past it.
void writeRecord(tova::FixedWriter &out, const filehdr &r);
void writeRecord(tova::FixedWriter &out, const opthdr &r);
void writeRecord(tova::FixedWriter &out, const scnhdr &r);
void writeRecord(tova::FixedWriter &out, const reloc &r);
void writeRecord(tova::FixedWriter &out, const coff_lineno &r);
void writeRecord(tova::FixedWriter &out, const syment &r);
void writeRecord(tova::ByteWriter &out, const filehdr &r);
void writeRecord(tova::ByteWriter &out, const opthdr &r);
void writeRecord(tova::ByteWriter &out, const scnhdr &r);
void writeRecord(tova::ByteWriter &out, const reloc &r);
void writeRecord(tova::ByteWriter &out, const coff_lineno &r);
void writeRecord(tova::ByteWriter &out, const syment &r);
void writeRecord(tova::ByteWriter &out, const aux_file &r);
void writeRecord(tova::ByteWriter &out, const aux_scn &r);
void writeRecord(tova::ByteWriter &out, const aux_tag &r);
void writeRecord(tova::ByteWriter &out, const aux_eos &r);
void writeRecord(tova::ByteWriter &out, const aux_fcn &r);
void writeRecord(tova::ByteWriter &out, const aux_arr &r);
void writeRecord(tova::ByteWriter &out, const aux_eobf &r);
void writeRecord(tova::ByteWriter &out, const aux_bobf &r);
void writeRecord(tova::ByteWriter &out, const aux_var &r);
void writeRecord(tova::ByteWriter &out, const aux_fcn_calls &r);
void writeRecord(tova::ByteWriter &out, const gnu_lineno &r);
void writeRecord(tova::ByteWriter &out, const old_reloc &r);

// An aux slot is held in the symbol table as a raw syment; these reinterpret its 18
// bytes as an aux record and back:
//   aux_fcn a = auxOf<aux_fcn>(coff.cSymbols[i + 1]);
//   a.x_lnnoptr = p;  coff.cSymbols[i + 1] = toSyment(a);
template <class Aux>
Aux auxOf(const syment &slot) {
  tova::ByteWriter w;
  writeRecord(w, slot);
  tova::ByteReader r(w.buffer());
  Aux a;
  readRecord(r, a);
  return a;
}

template <class Aux>
syment toSyment(const Aux &aux) {
  tova::ByteWriter w;
  writeRecord(w, aux);
  tova::ByteReader r(w.buffer());
  syment s;
  readRecord(r, s);
  return s;
}

// ---- predicates ----

// Any of the six derived types an array: a pair of bits both set (DT_ARY is 3), all
// six looked at at once.
inline bool isAry(const syment &s) {
  static_assert(DT_ARY == 3);
  const unsigned t = static_cast<unsigned>(s.n_type) >> 4;
  return (t & (t >> 1) & 0x555u) != 0;
}
inline bool isFcn(const syment &s) { return ((s.n_type >> 4) & 3u) == DT_FCN; }
bool isTag(const syment &s);
bool isVar(const syment &s);
bool isScn(const syment &s);
bool isRelocatable(const syment &s);
bool hasRelocation(const filehdr &h);
bool isExecutable(const filehdr &h);
bool hasLineNumbers(const filehdr &h);
bool hasLocalSymbols(const filehdr &h);
bool hasFcnIndex(const coff_lineno &l);
bool isTextScn(const scnhdr &h);
bool isDataScn(const scnhdr &h);
bool isBssScn(const scnhdr &h);
bool isRomDataScn(const scnhdr &h);
bool isActRecScn(const scnhdr &h);

// hasAux for a symbol with aux entries that is no file, array or function.
int otherAux(const syment &s);

// The AuxKind of the symbol's first aux entry; 0 when it has none. Every reader asks
// it of each symbol with aux entries, mostly files and functions.
inline int hasAux(const syment &s) {
  if (s.n_numaux == 0) return AUX_NONE;
  if (s.n_sclass == C_FILE) return AUX_FILE;
  if (s.n_sclass == C_EOS) return AUX_EOS;
  if (isAry(s)) return AUX_ARR;
  if (isFcn(s)) return AUX_FCN;
  return otherAux(s);
}

// The number of aux slots that follow a symbol, never negative: walks over the
// symbol table step by 1 + numAux so that they always advance.
inline int numAux(const syment &s) { return s.n_numaux > 0 ? s.n_numaux : 0; }

// ---- orderings ----

bool operator<(const reloc &a, const reloc &b);
bool operator==(const reloc &a, const reloc &b);
bool operator<(const coff_lineno &a, const coff_lineno &b);
bool operator==(const coff_lineno &a, const coff_lineno &b);

// ---- debug dumps ----

void print(const filehdr &r, std::ostream &out);
void print(const opthdr &r, std::ostream &out);
void print(const scnhdr &r, std::ostream &out);
void print(const reloc &r, std::ostream &out);
void print(const gnu_lineno &r, std::ostream &out);
void print(const coff_lineno &r, std::ostream &out);
void print(const syment &r, std::ostream &out);
void print(const aux_file &r, std::ostream &out);
void print(const aux_scn &r, std::ostream &out);
void print(const aux_tag &r, std::ostream &out);
void print(const aux_eos &r, std::ostream &out);
void print(const aux_fcn &r, std::ostream &out);
void print(const aux_arr &r, std::ostream &out);
void print(const aux_eobf &r, std::ostream &out);
void print(const aux_bobf &r, std::ostream &out);
void print(const aux_var &r, std::ostream &out);
void print(const aux_fcn_calls &r, std::ostream &out);
