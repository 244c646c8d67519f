/*
 * Copies, moves and names a Coff, reads its section flags, and prints it for debugging. Copy
 * construction and copy assignment go through init into assignFrom, which copies every member but
 * the arena and leaves the bytes as read empty. Move construction shares the source's arena and
 * moves the tables. A name of up to eight bytes sits inside its header or symbol; a longer one
 * refers to its offset in the string table and must already be there. print walks the sections in
 * number order, then the symbol and string tables.
 */
#include "coff/Coff.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "common/Error.h"

namespace {
// The bytes of one section's entry (its header, contents, relocation list and line
// numbers), with its place in the store's order and slots.
constexpr size_t kNodeBytesPerSection = Coff::SectionEntries::kEntryBytes + Coff::SectionEntries::kIndexBytes;
}  // namespace

// The first block is sized from the counts: 10 sections and 100 relocations give 10 *
// kNodeBytesPerSection + 100 * sizeof(reloc) bytes. Zero sections still count as one, so the block
// is never sized for relocations alone.
Coff::Coff(size_t sections, size_t relocations)
    : cArena(std::make_shared<std::pmr::monotonic_buffer_resource>(kNodeBytesPerSection * std::max<size_t>(sections, 1) +
                                                                  sizeof(reloc) * relocations,
                                                                  tova::largeBlockResource())) {}

// cArena is not named here, so its default initializer gives the copy an arena of its own.
Coff::Coff(const Coff &other) { init(other); }

Coff &Coff::operator=(const Coff &other) {
  if (this != &other) init(other);
  return *this;
}

// Every member but the arena, copied or moved as other is given. The bytes as read
// only move: a copy may be changed, and they would then be stale.
template <class Source>
void Coff::assignFrom(Source &&other) {
  // Each forward moves out only the member it names, so forwarding other several times touches
  // distinct members. cFileHdr and cOptHdr are plain records and are copied. cScnHdr, cRawData,
  // cRelocs and cLineNums are not assigned: each is built on this object's cSections.
  cName = std::forward<Source>(other).cName;
  cFileHdr = other.cFileHdr;
  cOptHdr = other.cOptHdr;
  cScnNum = std::forward<Source>(other).cScnNum;
  cSections = std::forward<Source>(other).cSections;
  cSymbols = std::forward<Source>(other).cSymbols;
  cSymKinds = std::forward<Source>(other).cSymKinds;
  cStrTbl = std::forward<Source>(other).cStrTbl;
  if constexpr (std::is_rvalue_reference_v<Source &&>)
    cAsRead = std::move(other.cAsRead);
  else
    cAsRead = {};
}

// The shared_ptr is copied rather than moved, so the moved-from object keeps the arena its tables
// still draw on.
Coff::Coff(Coff &&other) noexcept : cArena(other.cArena) { assignFrom(std::move(other)); }

Coff &Coff::operator=(Coff &&other) {
  if (this != &other) assignFrom(std::move(other));
  return *this;
}

void Coff::init(const Coff &other) {
  if (this != &other) assignFrom(other);
}

// ---- names ----

namespace {

// The first offset, in ascending order, whose string is the whole name.
bool offsetOf(const StrTbl &strtbl, std::string_view name, uint32_t &offset) {
  // The scan is linear and stops at the first match. A string held at two offsets is therefore
  // always stored as the lower offset.
  for (const auto &[at, text] : strtbl) {
    if (text == name) {
      offset = at;
      return true;
    }
  }
  return false;
}

// Stores name (cut at its first NUL) into the 8 name bytes, or refers to the string table.
bool storeName(char *field, const StrTbl &strtbl, const std::string &name) {
  // c_str() cuts the view at an embedded NUL, so "ab\0cd" is stored inline as "ab".
  const std::string_view text(name.c_str());
  // Exactly eight bytes fit with no terminating NUL: ".textbss" stays inline, while ".debug_info"
  // (11 bytes) must be found in the table.
  if (text.size() <= 8) {
    setInlineName(field, text);
    return true;
  }
  uint32_t offset = 0;
  if (!offsetOf(strtbl, text, offset)) return false;
  setNameOffset(field, offset);
  return true;
}

// The string at offset; a missing one ends the program, the message naming what
// the string would have named.
std::string tableName(const StrTbl &strtbl, uint32_t offset, const char *what) {
  if (strtbl.has(offset)) return std::string(strtbl.text(offset));
  Error::report(Error::error, "Coff::getName()", std::string("Unable to find ") + what + " name in string table.",
                true);
  // This is reached only if Error::report returns; the caller then gets an empty name.
  return std::string();
}

}  // namespace

const std::string *Coff::repeatedSection() const {
  if (sectionMapsAgree()) return nullptr;
  // The views point into cScnNum's own strings, which outlive this set.
  std::unordered_set<std::string_view> seen;
  seen.reserve(cScnNum.size());
  for (const auto &[number, name] : cScnNum)
    if (!seen.insert(name).second) return &name;
  return nullptr;
}

bool Coff::hasString(const StrTbl &strtbl, uint32_t offset) { return strtbl.has(offset); }

std::string Coff::getName(const scnhdr &hdr, const StrTbl &strtbl) {
  // A zero first word marks the eight bytes as an offset into the table rather than text.
  return needsString(hdr) ? tableName(strtbl, hdr.s_offset(), "section") : inlineName(hdr._s_name);
}

std::string Coff::getName(const syment &sym, const StrTbl &strtbl) {
  return needsString(sym) ? tableName(strtbl, sym.n_offset(), "symbol") : inlineName(sym._n_name);
}

std::string Coff::getName(const aux_file &aux, const StrTbl &strtbl) {
  return tableName(strtbl, aux.x_offset, "aux_file");
}

void Coff::setName(scnhdr &hdr, const StrTbl &strtbl, const std::string &name) {
  if (!storeName(hdr._s_name, strtbl, name))
    Error::report(Error::error, "Coff::setName()",
                  "Could not find section name '" + name + "' in string table.", true);
}

void Coff::setName(syment &sym, const StrTbl &strtbl, const std::string &name) {
  if (!storeName(sym._n_name, strtbl, name))
    Error::report(Error::error, "Coff::setName()",
                  "Could not find symbol name '" + name + "' in string table.", true);
}

// ---- classification ----

Coff::ScnType Coff::getScnType(const scnhdr &hdr) {
  // The first matching flag wins, so a header carrying both STYP_TEXT and STYP_DATA counts as
  // code.
  if (hdr.s_flags & STYP_TEXT) return code;
  if (hdr.s_flags & STYP_DATA) return idata;
  if (hdr.s_flags & STYP_BSS) return udata;
  if (hdr.s_flags & STYP_ROMDATA) return romdata;
  if (hdr.s_flags & STYP_ACTREC) return actrec;
  return unknown;
}

bool Coff::isAbs(const scnhdr &hdr) { return (hdr.s_flags & STYP_ABS) != 0; }
bool Coff::isShared(const scnhdr &hdr) { return (hdr.s_flags & STYP_SHARED) != 0; }
bool Coff::isOverlay(const scnhdr &hdr) { return (hdr.s_flags & STYP_OVERLAY) != 0; }
bool Coff::isAccess(const scnhdr &hdr) { return (hdr.s_flags & STYP_ACCESS) != 0; }

void Coff::setScnFlags(scnhdr &hdr, ScnType type, bool abs, bool shared, bool access) {
  // Every bit is rebuilt, and STYP_OVERLAY is never set. For example, (udata, abs, no shared,
  // access) gives STYP_ABS | STYP_ACCESS | STYP_BSS.
  hdr.s_flags = 0;
  if (abs) hdr.s_flags = STYP_ABS;
  if (shared) hdr.s_flags |= STYP_SHARED;
  if (access) hdr.s_flags |= STYP_ACCESS;
  switch (type) {
    case code: hdr.s_flags |= STYP_TEXT; break;
    case idata: hdr.s_flags |= STYP_DATA; break;
    case udata: hdr.s_flags |= STYP_BSS; break;
    case romdata: hdr.s_flags |= STYP_ROMDATA; break;
    case actrec: hdr.s_flags |= STYP_ACTREC; break;
    case unknown: break;
  }
}

// ---- debug dump ----

namespace {

// kind, taken from cSymKinds, chooses how the slot's bytes are viewed. AUX_NONE and any unlisted
// kind print the slot as a symbol.
void printSlot(const syment &slot, int kind, std::ostream &out) {
  switch (kind) {
    case AUX_FILE: print(auxOf<aux_file>(slot), out); break;
    case AUX_SCN: print(auxOf<aux_scn>(slot), out); break;
    case AUX_TAG: print(auxOf<aux_tag>(slot), out); break;
    case AUX_EOS: print(auxOf<aux_eos>(slot), out); break;
    case AUX_FCN: print(auxOf<aux_fcn>(slot), out); break;
    case AUX_ARR: print(auxOf<aux_arr>(slot), out); break;
    case AUX_EOBF: print(auxOf<aux_eobf>(slot), out); break;
    case AUX_BOBF: print(auxOf<aux_bobf>(slot), out); break;
    case AUX_VAR: print(auxOf<aux_var>(slot), out); break;
    case AUX_FCN_CALLS: print(auxOf<aux_fcn_calls>(slot), out); break;
    default: print(slot, out); break;
  }
}

}  // namespace

void Coff::print(std::ostream &out) const {
  out << "CoffFile: \n\n";
  ::print(cFileHdr, out);
  out << '\n';
  ::print(cOptHdr, out);
  out << '\n';
  // A name numbered twice prints its one set of parts twice.
  for (const auto &[number, name] : cScnNum) {
    auto hdr = cScnHdr.find(name);
    ::print(hdr != cScnHdr.end() ? hdr->second : scnhdr{}, out);
    out << '\n';
    auto lines = cLineNums.find(name);
    if (lines != cLineNums.end() && !lines->second.empty()) {
      for (const auto &l : lines->second) ::print(l, out);
      out << '\n';
    }
    auto relocs = cRelocs.find(name);
    if (relocs != cRelocs.end() && !relocs->second.empty()) {
      for (const auto &r : relocs->second) ::print(r, out);
      out << '\n';
    }
    out << "Raw Data: \n";
    auto data = cRawData.find(name);
    if (data != cRawData.end() && data->second.size() != 0) {
      data->second.print(out);
      out << "\n\n";
    }
  }
  out << "Symbol Table: \n";
  for (size_t i = 0; i < cSymbols.size(); ++i) {
    out << "Index[" << i << "]= ";
    // Slots beyond the end of cSymKinds print as plain symbols.
    printSlot(cSymbols[i], i < cSymKinds.size() ? cSymKinds[i] : AUX_NONE, out);
  }
  if (!cSymbols.empty()) out << '\n';
  out << "String Table: \n";
  // Strings print in the table's iteration order, each with its offset.
  for (const auto &[offset, text] : cStrTbl) out << "Offset[" << offset << "]= " << text << '\n';
  if (!cStrTbl.empty()) out << '\n';
}
