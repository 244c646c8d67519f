/*
 * Converts each object-file record between its packed little-endian file bytes and its in-memory
 * structure, one field at a time in file order. It also answers questions about symbols and
 * headers from their fields. Readers return false when the input holds fewer bytes than the
 * record, and they check the whole size before any field is read. Writers of the fixed-size
 * records fill room set aside for the whole record through a FixedWriter, while aux and
 * older-variant records go straight to a ByteWriter. The predicates decode flag bits, class and
 * type codes, and the 8-byte name field, which the debug dumps also print.
 */
#include "coff/coff_records.h"

#include <cstring>
#include <string>

#include "common/DateText.h"
#include "common/TextUtil.h"

using tova::ByteReader;
using tova::ByteWriter;
using tova::FixedReader;
using tova::FixedWriter;

namespace {

// Takes the byte unsigned and reinterprets it as signed: 0xFF gives -1, 0x80 gives -128 and 0x7F
// stays 127. A failed read returns false before v is touched.
template <class Reader>
bool readI8(Reader &in, int8_t &v) {
  uint8_t u;
  if (!in.u8(u)) return false;
  v = static_cast<int8_t>(u);
  return true;
}

}  // namespace

// Stops at 8 bytes or the first NUL, so an 8-character name that fills the field without a
// terminator still ends at 8. A field holding abc followed by NULs gives abc, and a field whose
// first byte is 0 gives an empty string.
std::string inlineName(const char *field) {
  size_t n = 0;
  while (n < 8 && field[n] != '\0') ++n;
  return std::string(field, n);
}

// Clears the first word so readers see zero there and take the name from the string table, then
// stores the offset little-endian in bytes 4 to 7; offset 4 becomes bytes 04 00 00 00.
void setNameOffset(char *field, uint32_t offset) {
  std::memset(field, 0, 4);
  tova::putLe32(reinterpret_cast<uint8_t *>(field) + 4, offset);
}

// Zeroing all 8 bytes first pads a shorter name with NULs and leaves nothing of an earlier name
// behind. The copy takes text.size() bytes, so text must be at most 8 bytes long.
void setInlineName(char *field, std::string_view text) {
  std::memset(field, 0, 8);
  std::memcpy(field, text.data(), text.size());
}

// Both accessors go through setNameOffset, so section headers and symbols encode a name held in
// the string table the same way.
void scnhdr::set_s_offset(uint32_t offset) { setNameOffset(_s_name, offset); }
void syment::set_n_offset(uint32_t offset) { setNameOffset(_n_name, offset); }

// ---- reading ----

bool readRecord(ByteReader &in, filehdr &r) {
  // The whole 20 bytes are checked up front, so a short input fails before any field is read and r
  // keeps its previous values.
  if (!in.has(filehdr::kSize)) return false;
  return in.u16(r.f_magic) && in.u16(r.f_nscns) && in.u32(r.f_timdat) && in.u32(r.f_symptr) &&
         in.u32(r.f_nsyms) && in.u16(r.f_opthdr) && in.u16(r.f_flags);
}

bool readRecord(ByteReader &in, opthdr &r) {
  if (!in.has(opthdr::kSize)) return false;
  return in.u16(r.magic) && in.u16(r.vstamp) && in.u32(r.proc_type) && in.u32(r.rom_width_bits) &&
         in.u32(r.ram_width_bits);
}

bool readRecord(ByteReader &in, scnhdr &r) {
  // A null from take means the record's bytes were not all there, and r is left untouched;
  // otherwise a FixedReader reads the fields from the returned bytes in file order.
  const uint8_t *at = in.take(scnhdr::kSize);
  if (!at) return false;
  FixedReader f(at);
  // The field widths add up to kSize: 8 + 6 × 4 + 2 + 2 + 4 = 40.
  return f.bytes(r._s_name, 8) && f.u32(r.s_paddr) && f.u32(r.s_vaddr) && f.u32(r.s_size) &&
         f.u32(r.s_scnptr) && f.u32(r.s_relptr) && f.u32(r.s_lnnoptr) && f.u16(r.s_nreloc) &&
         f.u16(r.s_nlnno) && f.u32(r.s_flags);
}

bool readRecord(ByteReader &in, reloc &r) {
  const uint8_t *at = in.take(reloc::kSize);
  if (!at) return false;
  FixedReader f(at);
  // r_offset is read signed; 4 + 4 + 2 + 2 = 12 bytes in all.
  return f.u32(r.r_vaddr) && f.u32(r.r_symndx) && f.i16(r.r_offset) && f.u16(r.r_type);
}

bool readRecord(ByteReader &in, coff_lineno &r) {
  const uint8_t *at = in.take(coff_lineno::kSize);
  if (!at) return false;
  FixedReader f(at);
  return f.u32(r.l_srcndx) && f.u16(r.l_lnno) && f.u32(r.l_paddr) && f.u16(r.l_flags) &&
         f.u32(r.l_fcnndx);
}

bool readRecord(ByteReader &in, syment &r) {
  const uint8_t *at = in.take(syment::kSize);
  if (!at) return false;
  FixedReader f(at);
  // n_sclass and n_numaux are single signed bytes, making 8 + 4 + 2 + 2 + 1 + 1 = 18 bytes, the
  // same size as every aux slot.
  return f.bytes(r._n_name, 8) && f.u32(r.n_value) && f.i16(r.n_scnum) && f.u16(r.n_type) &&
         readI8(f, r.n_sclass) && readI8(f, r.n_numaux);
}

bool readRecord(ByteReader &in, aux_file &r) {
  // Every aux record is checked against syment::kSize because an aux entry occupies one 18-byte
  // symbol slot; here 4 + 4 + 10 = 18.
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_offset) && in.u32(r.x_incline) && in.bytes(r.x_unused, sizeof r.x_unused);
}

bool readRecord(ByteReader &in, aux_scn &r) {
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_scnlen) && in.u16(r.x_nreloc) && in.u16(r.x_nlinno) &&
         in.bytes(r.x_unused, sizeof r.x_unused);
}

bool readRecord(ByteReader &in, aux_tag &r) {
  if (!in.has(syment::kSize)) return false;
  return in.bytes(r.x_unused1, sizeof r.x_unused1) && in.u16(r.x_size) &&
         in.bytes(r.x_unused2, sizeof r.x_unused2) && in.u32(r.x_endndx) &&
         in.bytes(r.x_unused3, sizeof r.x_unused3);
}

bool readRecord(ByteReader &in, aux_eos &r) {
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_tagndx) && in.bytes(r.x_unused1, sizeof r.x_unused1) && in.u16(r.x_size) &&
         in.bytes(r.x_unused2, sizeof r.x_unused2);
}

bool readRecord(ByteReader &in, aux_fcn &r) {
  if (!in.has(syment::kSize)) return false;
  // aux_fcn has no unused array; its fields alone fill the slot, 4 × 4 + 2 = 18 bytes.
  return in.u32(r.x_tagndx) && in.u32(r.x_size) && in.u32(r.x_lnnoptr) && in.u32(r.x_endndx) &&
         in.i16(r.x_actscnum);
}

bool readRecord(ByteReader &in, aux_arr &r) {
  if (!in.has(syment::kSize)) return false;
  // The four dimensions are read as separate u16 fields: 4 + 2 + 2 + 4 × 2 + 2 = 18.
  return in.u32(r.x_tagndx) && in.u16(r.x_lnno) && in.u16(r.x_size) && in.u16(r.x_dimen[0]) &&
         in.u16(r.x_dimen[1]) && in.u16(r.x_dimen[2]) && in.u16(r.x_dimen[3]) &&
         in.bytes(r.x_unused, sizeof r.x_unused);
}

bool readRecord(ByteReader &in, aux_eobf &r) {
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_srcndx) && in.u16(r.x_lnno) && in.bytes(r.x_unused, sizeof r.x_unused);
}

bool readRecord(ByteReader &in, aux_bobf &r) {
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_srcndx) && in.u16(r.x_lnno) && in.bytes(r.x_unused1, sizeof r.x_unused1) &&
         in.u32(r.x_endndx) && in.bytes(r.x_unused2, sizeof r.x_unused2);
}

bool readRecord(ByteReader &in, aux_var &r) {
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_tagndx) && in.bytes(r.x_unused1, sizeof r.x_unused1) && in.u16(r.x_size) &&
         in.bytes(r.x_unused2, sizeof r.x_unused2);
}

bool readRecord(ByteReader &in, aux_fcn_calls &r) {
  if (!in.has(syment::kSize)) return false;
  return in.u32(r.x_calleendx) && in.u32(r.x_is_interrupt) && in.bytes(r.x_unused, sizeof r.x_unused);
}

bool readRecord(ByteReader &in, gnu_lineno &r) {
  // The older-variant line entry is 6 bytes, 4 + 2, with no flag or function-index fields.
  if (!in.has(gnu_lineno::kSize)) return false;
  return in.u32(r.l_symndx_or_paddr) && in.u16(r.l_lnno);
}

bool readRecord(ByteReader &in, old_reloc &r) {
  // The older-variant relocation has no r_offset: 4 + 4 + 2 = 10 bytes instead of 12.
  if (!in.has(old_reloc::kSize)) return false;
  return in.u32(r.r_vaddr) && in.u32(r.r_symndx) && in.u16(r.r_type);
}

// ---- writing ----

void writeRecord(FixedWriter &out, const filehdr &r) {
  // Works on a local copy in the same way as the section-header writer. Assigning the copy back at
  // the end moves the caller's writer past the 20 bytes written.
  FixedWriter f = out;
  f.u16(r.f_magic);
  f.u16(r.f_nscns);
  f.u32(r.f_timdat);
  f.u32(r.f_symptr);
  f.u32(r.f_nsyms);
  f.u16(r.f_opthdr);
  f.u16(r.f_flags);
  out = f;
}

void writeRecord(FixedWriter &out, const opthdr &r) {
  FixedWriter f = out;
  f.u16(r.magic);
  f.u16(r.vstamp);
  f.u32(r.proc_type);
  f.u32(r.rom_width_bits);
  f.u32(r.ram_width_bits);
  out = f;
}

void writeRecord(FixedWriter &out, const scnhdr &r) {
  // A copy whose address no byte store can reach keeps the position in a register.
  FixedWriter f = out;
  f.bytes(r._s_name, 8);
  f.u32(r.s_paddr);
  f.u32(r.s_vaddr);
  f.u32(r.s_size);
  f.u32(r.s_scnptr);
  f.u32(r.s_relptr);
  f.u32(r.s_lnnoptr);
  f.u16(r.s_nreloc);
  f.u16(r.s_nlnno);
  f.u32(r.s_flags);
  // Without this assignment the caller's writer would stay at the record's start, and the next
  // record would overwrite this one.
  out = f;
}

void writeRecord(FixedWriter &out, const reloc &r) {
  FixedWriter f = out;
  f.u32(r.r_vaddr);
  f.u32(r.r_symndx);
  f.i16(r.r_offset);
  f.u16(r.r_type);
  out = f;
}

void writeRecord(FixedWriter &out, const coff_lineno &r) {
  FixedWriter f = out;
  f.u32(r.l_srcndx);
  f.u16(r.l_lnno);
  f.u32(r.l_paddr);
  f.u16(r.l_flags);
  f.u32(r.l_fcnndx);
  out = f;
}

void writeRecord(FixedWriter &out, const syment &r) {
  FixedWriter f = out;
  f.bytes(r._n_name, 8);
  f.u32(r.n_value);
  f.i16(r.n_scnum);
  f.u16(r.n_type);
  // The signed class and aux count are written as their raw byte, so -1 goes out as 0xFF and reads
  // back as -1.
  f.u8(static_cast<uint8_t>(r.n_sclass));
  f.u8(static_cast<uint8_t>(r.n_numaux));
  out = f;
}

namespace {
// A record of fixed size goes into room set aside for it at once.
template <class Record>
void writeFixed(ByteWriter &out, const Record &r) {
  // The reserved room is exactly kSize bytes, so the fields writeRecord emits must add up to
  // kSize; a syment writes 8 + 4 + 2 + 2 + 1 + 1 = 18.
  FixedWriter f = out.fixed(Record::kSize);
  writeRecord(f, r);
}
}  // namespace

void writeRecord(ByteWriter &out, const filehdr &r) { writeFixed(out, r); }
void writeRecord(ByteWriter &out, const opthdr &r) { writeFixed(out, r); }
void writeRecord(ByteWriter &out, const scnhdr &r) { writeFixed(out, r); }
void writeRecord(ByteWriter &out, const reloc &r) { writeFixed(out, r); }
void writeRecord(ByteWriter &out, const coff_lineno &r) { writeFixed(out, r); }
void writeRecord(ByteWriter &out, const syment &r) { writeFixed(out, r); }

// Aux records have no kSize and are appended field by field to the ByteWriter. Each writes 18
// bytes, its x_unused bytes included, so a record written here fills exactly one symbol slot.
void writeRecord(ByteWriter &out, const aux_file &r) {
  out.u32(r.x_offset);
  out.u32(r.x_incline);
  out.bytes(r.x_unused, sizeof r.x_unused);
}

void writeRecord(ByteWriter &out, const aux_scn &r) {
  out.u32(r.x_scnlen);
  out.u16(r.x_nreloc);
  out.u16(r.x_nlinno);
  out.bytes(r.x_unused, sizeof r.x_unused);
}

void writeRecord(ByteWriter &out, const aux_tag &r) {
  out.bytes(r.x_unused1, sizeof r.x_unused1);
  out.u16(r.x_size);
  out.bytes(r.x_unused2, sizeof r.x_unused2);
  out.u32(r.x_endndx);
  out.bytes(r.x_unused3, sizeof r.x_unused3);
}

void writeRecord(ByteWriter &out, const aux_eos &r) {
  out.u32(r.x_tagndx);
  out.bytes(r.x_unused1, sizeof r.x_unused1);
  out.u16(r.x_size);
  out.bytes(r.x_unused2, sizeof r.x_unused2);
}

void writeRecord(ByteWriter &out, const aux_fcn &r) {
  out.u32(r.x_tagndx);
  out.u32(r.x_size);
  out.u32(r.x_lnnoptr);
  out.u32(r.x_endndx);
  out.i16(r.x_actscnum);
}

void writeRecord(ByteWriter &out, const aux_arr &r) {
  out.u32(r.x_tagndx);
  out.u16(r.x_lnno);
  out.u16(r.x_size);
  // The dimensions go out in index order, matching the four separate reads in readRecord.
  for (uint16_t d : r.x_dimen) out.u16(d);
  out.bytes(r.x_unused, sizeof r.x_unused);
}

void writeRecord(ByteWriter &out, const aux_eobf &r) {
  out.u32(r.x_srcndx);
  out.u16(r.x_lnno);
  out.bytes(r.x_unused, sizeof r.x_unused);
}

void writeRecord(ByteWriter &out, const aux_bobf &r) {
  out.u32(r.x_srcndx);
  out.u16(r.x_lnno);
  out.bytes(r.x_unused1, sizeof r.x_unused1);
  out.u32(r.x_endndx);
  out.bytes(r.x_unused2, sizeof r.x_unused2);
}

void writeRecord(ByteWriter &out, const aux_var &r) {
  out.u32(r.x_tagndx);
  out.bytes(r.x_unused1, sizeof r.x_unused1);
  out.u16(r.x_size);
  out.bytes(r.x_unused2, sizeof r.x_unused2);
}

void writeRecord(ByteWriter &out, const aux_fcn_calls &r) {
  out.u32(r.x_calleendx);
  out.u32(r.x_is_interrupt);
  out.bytes(r.x_unused, sizeof r.x_unused);
}

void writeRecord(ByteWriter &out, const gnu_lineno &r) {
  out.u32(r.l_symndx_or_paddr);
  out.u16(r.l_lnno);
}

void writeRecord(ByteWriter &out, const old_reloc &r) {
  out.u32(r.r_vaddr);
  out.u32(r.r_symndx);
  out.u16(r.r_type);
}

// ---- predicates ----

bool isTag(const syment &s) {
  // A tag is recognised by its storage class alone: structure, union or enumeration tag.
  return s.n_sclass == C_STRTAG || s.n_sclass == C_UNTAG || s.n_sclass == C_ENTAG;
}

bool isVar(const syment &s) {
  // The low 4 bits of n_type hold the basic type, and the derived-type bits above them are
  // ignored. So 0x28, a function whose basic type is 8, counts here as T_STRUCT.
  unsigned basic = s.n_type & 0xFu;
  return basic == T_STRUCT || basic == T_UNION || basic == T_ENUM;
}

bool isScn(const syment &s) {
  // A static symbol counts as a section only when its inline name starts with a dot. A name kept
  // in the string table has a zero first byte and never matches.
  return s.n_sclass == C_SECTION || (s.n_sclass == C_STAT && s._n_name[0] == '.');
}

bool isRelocatable(const syment &s) {
  // Section numbers 0, -1 and -2 (N_UNDEF, N_ABS, N_DEBUG) and anything lower are refused. Only a
  // symbol in section 1 or higher that has one of the five classes below counts.
  if (s.n_scnum <= 0) return false;
  switch (s.n_sclass) {
    case C_EXT:
    case C_STAT:
    case C_LABEL:
    case C_BLOCK:
    case C_FCN:
      return true;
    default:
      return false;
  }
}

// These flags record what was stripped, so each has... test is true when its bit is clear. For
// example, f_flags 0x0005 means no relocation and no line numbers, local symbols kept (0x0080
// clear), and isExecutable false (0x0002 clear).
bool hasRelocation(const filehdr &h) { return (h.f_flags & F_RELOC_STRIPPED) == 0; }
bool isExecutable(const filehdr &h) { return (h.f_flags & F_EXECUTABLE) != 0; }
bool hasLineNumbers(const filehdr &h) { return (h.f_flags & F_LINES_STRIPPED) == 0; }
bool hasLocalSymbols(const filehdr &h) { return (h.f_flags & F_LOCALS_STRIPPED) == 0; }
bool hasFcnIndex(const coff_lineno &l) { return (l.l_flags & LINENO_HASFCN) != 0; }
bool isTextScn(const scnhdr &h) { return (h.s_flags & STYP_TEXT) != 0; }
bool isDataScn(const scnhdr &h) { return (h.s_flags & STYP_DATA) != 0; }
bool isBssScn(const scnhdr &h) { return (h.s_flags & STYP_BSS) != 0; }
bool isRomDataScn(const scnhdr &h) { return (h.s_flags & STYP_ROMDATA) != 0; }
bool isActRecScn(const scnhdr &h) { return (h.s_flags & STYP_ACTREC) != 0; }

// By the name, then the class and type.
int otherAux(const syment &s) {
  // A long name (zero first byte) reads as empty here and matches none of these.
  std::string name = inlineName(s._n_name);
  // Block and function markers are matched by name first. .bf and .bb both carry the begin layout,
  // and .ef and .eb both carry the end layout.
  if (name == ".bf") return AUX_BOBF;
  if (name == ".ef") return AUX_EOBF;
  if (name == ".bb") return AUX_BOBF;
  if (name == ".eb") return AUX_EOBF;
  // The tests run in this order: tags, then structure, union or enumeration variables, then
  // sections. A symbol that matches several gets the first, so a structure tag whose basic type is
  // T_STRUCT gets AUX_TAG.
  if (isTag(s)) return AUX_TAG;
  if (isVar(s)) return AUX_VAR;
  if (isScn(s)) return AUX_SCN;
  return AUX_NONE;
}

// ---- orderings ----

bool operator<(const reloc &a, const reloc &b) { return a.r_vaddr < b.r_vaddr; }

// Equality leaves out r_offset. operator< orders by r_vaddr alone, so relocations at one address
// are equivalent for sorting whatever their symbol or type.
bool operator==(const reloc &a, const reloc &b) {
  return a.r_vaddr == b.r_vaddr && a.r_symndx == b.r_symndx && a.r_type == b.r_type;
}

// Orders by line number only, so entries on the same line from different files or addresses are
// equivalent for sorting.
bool operator<(const coff_lineno &a, const coff_lineno &b) { return a.l_lnno < b.l_lnno; }

// Equality compares source index, line and address, but not l_flags or l_fcnndx.
bool operator==(const coff_lineno &a, const coff_lineno &b) {
  return a.l_srcndx == b.l_srcndx && a.l_lnno == b.l_lnno && a.l_paddr == b.l_paddr;
}

// ---- debug dumps ----

namespace {

void printName(const char *name, const char *inlineLabel, const char *offsetLabel, std::ostream &out) {
  // A nonzero first word means the 8 bytes hold the name inline. A zero first word means the
  // second word is a string-table offset, which is printed as a number and not looked up.
  if (nameWord(name, 0) != 0)
    out << inlineLabel << inlineName(name);
  else
    out << offsetLabel << nameWord(name, 1);
}

}  // namespace

void print(const filehdr &r, std::ostream &out) {
  out << "File Header: \n";
  out << "f_magic=" << r.f_magic << '\n';
  out << "f_nscns=" << r.f_nscns << '\n';
  // The timestamp is shown both raw and as text, treated as a time_t count.
  out << "f_timdat=" << r.f_timdat << " (" << tova::ctimeText(static_cast<std::time_t>(r.f_timdat))
      << ") \n";
  out << "f_symptr=" << hexPrint(r.f_symptr, 4) << '\n';
  out << "f_nsyms=" << r.f_nsyms << '\n';
  out << "f_opthdr=" << r.f_opthdr << '\n';
  out << "f_flags=" << hexPrint(r.f_flags, 2) << '\n';
}

void print(const opthdr &r, std::ostream &out) {
  out << "Optional Header: \n";
  out << "magic=" << r.magic << '\n';
  out << "vstamp=" << r.vstamp << '\n';
  out << "proc_type=" << hexPrint(r.proc_type, 4) << '\n';
  out << "rom_width_bits=" << r.rom_width_bits << '\n';
  out << "ram_width_bits=" << r.ram_width_bits << '\n';
}

void print(const scnhdr &r, std::ostream &out) {
  out << "Section Header: \n";
  printName(r._s_name, "_s_name=", "_s_offset=", out);
  out << '\n';
  out << "s_paddr=" << hexPrint(r.s_paddr, 4) << '\n';
  out << "s_vaddr=" << hexPrint(r.s_vaddr, 4) << '\n';
  out << "s_size=" << hexPrint(r.s_size, 4) << '\n';
  out << "s_scnptr=" << hexPrint(r.s_scnptr, 4) << '\n';
  out << "s_relptr=" << hexPrint(r.s_relptr, 4) << '\n';
  out << "s_lnnoptr=" << hexPrint(r.s_lnnoptr, 4) << '\n';
  out << "s_nreloc=" << r.s_nreloc << '\n';
  out << "s_nlnno=" << r.s_nlnno << '\n';
  out << "s_flags=" << hexPrint(r.s_flags, 4) << '\n';
}

void print(const reloc &r, std::ostream &out) {
  out << "Relocation: r_vaddr=" << hexPrint(r.r_vaddr, 4) << ", r_symndx=" << r.r_symndx
      << ", r_offset=" << r.r_offset << ", r_type=" << r.r_type << '\n';
}

void print(const gnu_lineno &r, std::ostream &out) {
  out << "Gnu Line Number: \n";
  // A zero line number marks a function, so the word is printed as a symbol slot and the line is
  // left out. Otherwise the word is an address, followed by the line.
  if (r.l_lnno == 0) {
    out << "l_symndx=" << r.l_symndx_or_paddr << '\n';
  } else {
    out << "l_paddr=" << hexPrint(r.l_symndx_or_paddr, 4) << '\n';
    out << "l_lnno=" << r.l_lnno << '\n';
  }
}

void print(const coff_lineno &r, std::ostream &out) {
  out << "Line Number: l_srcndx=" << r.l_srcndx << ", l_lnno=" << r.l_lnno
      << ", l_paddr=" << hexPrint(r.l_paddr, 4) << ", l_flags=" << hexPrint(r.l_flags, 2)
      << ", l_fcnndx=" << r.l_fcnndx << '\n';
}

void print(const syment &r, std::ostream &out) {
  out << "Symbol: ";
  printName(r._n_name, "_n_name=", "_n_offset=", out);
  // n_sclass and n_numaux are cast to int because an int8_t would stream as a character rather
  // than a number.
  out << ", n_value=" << hexPrint(r.n_value, 4) << ", n_scnum=" << r.n_scnum
      << ", n_type=" << hexPrint(r.n_type, 2) << ", n_sclass=" << static_cast<int>(r.n_sclass)
      << ", n_numaux=" << static_cast<int>(r.n_numaux) << '\n';
}

// Only the interpreted fields are printed; x_unused bytes are left out of every aux dump.
void print(const aux_file &r, std::ostream &out) {
  out << "Aux File: x_offset=" << r.x_offset << ", x_incline=" << r.x_incline << '\n';
}

void print(const aux_scn &r, std::ostream &out) {
  out << "Aux Scn: x_scnlen=" << r.x_scnlen << ", x_nreloc=" << r.x_nreloc
      << ", x_nlinno=" << r.x_nlinno << '\n';
}

void print(const aux_tag &r, std::ostream &out) {
  out << "Aux Tag: x_size=" << r.x_size << ", x_endndx=" << r.x_endndx << '\n';
}

void print(const aux_eos &r, std::ostream &out) {
  out << "Aux Eos: x_tagndx=" << r.x_tagndx << ", x_size=" << r.x_size << '\n';
}

void print(const aux_fcn &r, std::ostream &out) {
  out << "Aux Fcn: x_tagndx=" << r.x_tagndx << " (unused?), x_size=" << r.x_size
      << " (unused?), x_lnnoptr=" << hexPrint(r.x_lnnoptr, 4) << ", x_endndx=" << r.x_endndx
      << ", x_actscnum=" << r.x_actscnum << '\n';
}

void print(const aux_arr &r, std::ostream &out) {
  out << "Aux Arr: x_tagndx=" << r.x_tagndx << " (unused?), x_lnno=" << r.x_lnno
      << " (unused?), x_size=" << r.x_size << ", x_dimen=" << r.x_dimen[0] << ", " << r.x_dimen[1]
      << ", " << r.x_dimen[2] << ", " << r.x_dimen[3] << '\n';
}

void print(const aux_eobf &r, std::ostream &out) {
  out << "Aux Eobf: x_srcndx=" << r.x_srcndx << "x_lnno=" << r.x_lnno << '\n';
}

void print(const aux_bobf &r, std::ostream &out) {
  out << "Aux Bobf: x_srcndx=" << r.x_srcndx << "x_lnno=" << r.x_lnno << ", x_endndx=" << r.x_endndx
      << '\n';
}

void print(const aux_var &r, std::ostream &out) {
  out << "Aux Var: x_tagndx=" << r.x_tagndx << ", x_size=" << r.x_size << '\n';
}

void print(const aux_fcn_calls &r, std::ostream &out) {
  out << "Aux Calls: x_calleendx=" << r.x_calleendx << ", x_is_interrupt=" << r.x_is_interrupt << '\n';
}
