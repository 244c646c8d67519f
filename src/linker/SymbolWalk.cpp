/*
 * Reads symbol names in place and validates a COFF symbol table for the linker's symbol walk.
 * NameTable numbers string-table entries by their place among the sorted offsets. NameHead packs a
 * name's first bytes for cheap ordering. checkSymbolWalk runs the same walk ahead of time and
 * stops at the first slot that nameView or nameOf could not read.
 */
#include "linker/SymbolWalk.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace linkwalk {

std::string_view nameView(const syment &sym, const StrTbl &strtbl) {
  if (!Coff::needsString(sym)) {
    // An inline name ends at its first NUL or fills the whole field without one, so the field's
    // size bounds the scan, not a terminator.
    size_t len = 0;
    while (len < sizeof sym._n_name && sym._n_name[len] != '\0') ++len;
    return std::string_view(sym._n_name, len);
  }
  if (strtbl.has(sym.n_offset())) return strtbl.text(sym.n_offset());
  // Reached only for an offset the table lacks: getName is called for its report, and the empty
  // view is not a name.
  Coff::getName(sym, strtbl);
  return {};
}

NameHead::NameHead(std::string_view name) : length(static_cast<uint32_t>(name.size())) {
  unsigned char bytes[kBytes] = {};
  // An empty name copies no byte, as it may view none.
  if (!name.empty()) std::memcpy(bytes, name.data(), std::min(name.size(), kBytes));
  // The bytes go in high first, so comparing the words as unsigned numbers orders the names as
  // their bytes do; "ab" gives word[0] = 0x6162000000000000.
  for (size_t i = 0; i < kBytes / 8; ++i) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8; ++k) w = w << 8 | bytes[8 * i + k];
    word[i] = w;
  }
}

NameTable::NameTable(const StrTbl &strtbl) : cTable(&strtbl) {
  // placeOf's binary search needs cOffsets ascending, and they are pushed in the table's own walk
  // order.
  for (const auto &[offset, text] : strtbl) cOffsets.push_back(offset);
}

size_t NameTable::placeOf(uint32_t offset) const {
  // An offset inside a string, or past the last entry, matches no entry and gives kNowhere.
  auto it = std::lower_bound(cOffsets.begin(), cOffsets.end(), offset);
  return it != cOffsets.end() && *it == offset ? static_cast<size_t>(it - cOffsets.begin()) : kNowhere;
}

std::string_view NameTable::nameOf(const syment &sym) const {
  // A default-made NameTable has no table, so its names are read against an empty one.
  static const StrTbl kEmpty;
  return nameView(sym, cTable ? *cTable : kEmpty);
}

std::string_view NameTable::nameOf(const aux_file &aux) const {
  if (cTable && cTable->has(aux.x_offset)) return cTable->text(aux.x_offset);
  static const StrTbl kEmpty;
  Coff::getName(aux, cTable ? *cTable : kEmpty);
  return {};
}

bool checkSymbolWalk(const Coff &coff, std::string &problem) {
  const size_t n = coff.cSymbols.size();
  auto fail = [&](size_t slot, const char *what) {
    problem = "Coff file '" + coff.cName + "' symbol[" + std::to_string(slot) + "] " + what;
    return false;
  };
  // Whether the symbol's name can be read, and whether it is ".file".
  auto fileName = [&](const syment &sym, bool &isFile) {
    if (!Coff::needsString(sym)) {
      isFile = nameView(sym, coff.cStrTbl) == ".file";
      return true;
    }
    // A string-table name is compared with ".file" in place rather than through nameView, which
    // would end the program on a bad offset.
    if (!coff.cStrTbl.has(sym.n_offset())) return false;
    isFile = coff.cStrTbl.textIs(sym.n_offset(), ".file");
    return true;
  };
  bool ok = true;
  bool isFile = false;
  forEachSymbol(coff, [&](size_t slot, const syment &sym) {
    // After the first problem, every later visit returns at once, so problem keeps that first
    // message.
    if (!ok) return;
    // The walk steps over such a symbol as if it had no aux entries, but the
    // output would copy the count as read and announce entries that are not there.
    if (sym.n_numaux < 0)
      ok = fail(slot, "has a negative n_numaux.");
    else if (slot + static_cast<size_t>(numAux(sym)) >= n)
      ok = fail(slot, "has aux entries past the end of the symbol table.");
    else if (!fileName(sym, isFile))
      ok = fail(slot, "has an invalid n_offset.");
    else if (isFile) {
      // The aux_file entry is the slot after the symbol; the bound check above keeps slot + 1
      // inside the table.
      if (numAux(sym) == 0)
        ok = fail(slot, "is a .file entry without its aux_file entry.");
      else if (!coff.cStrTbl.has(auxOf<aux_file>(coff.cSymbols[slot + 1]).x_offset))
        ok = fail(slot + 1, "has an invalid x_offset.");
    }
  });
  return ok;
}

}  // namespace linkwalk
