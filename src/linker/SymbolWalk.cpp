#include "linker/SymbolWalk.h"

namespace linkwalk {

std::string_view nameView(const syment &sym, const std::map<int, std::string> &strtbl) {
  if (!Coff::needsString(sym)) {
    size_t len = 0;
    while (len < sizeof sym._n_name && sym._n_name[len] != '\0') ++len;
    return std::string_view(sym._n_name, len);
  }
  auto it = strtbl.find(static_cast<int>(sym.n_offset()));
  if (it == strtbl.end()) Coff::getName(sym, strtbl);
  return it == strtbl.end() ? std::string_view() : std::string_view(it->second);
}

bool isFileSymbol(const syment &sym, const std::map<int, std::string> &strtbl) {
  if (!Coff::needsString(sym)) return inlineName(sym._n_name) == ".file";
  auto it = strtbl.find(static_cast<int>(sym.n_offset()));
  return it != strtbl.end() && it->second == ".file";
}

bool checkSymbolWalk(const Coff &coff, std::string &problem) {
  const size_t n = coff.cSymbols.size();
  auto fail = [&](size_t slot, const char *what) {
    problem = "Coff file '" + coff.cName + "' symbol[" + std::to_string(slot) + "] " + what;
    return false;
  };
  bool ok = true;
  forEachSymbol(coff, [&](size_t slot, const syment &sym) {
    if (!ok) return;
    // The walk steps over such a symbol as if it had no aux entries, but the
    // output would copy the count as read and announce entries that are not there.
    if (sym.n_numaux < 0)
      ok = fail(slot, "has a negative n_numaux.");
    else if (slot + static_cast<size_t>(numAux(sym)) >= n)
      ok = fail(slot, "has aux entries past the end of the symbol table.");
    else if (Coff::needsString(sym) && !Coff::hasString(coff.cStrTbl, sym.n_offset()))
      ok = fail(slot, "has an invalid n_offset.");
    else if (isFileSymbol(sym, coff.cStrTbl)) {
      if (numAux(sym) == 0)
        ok = fail(slot, "is a .file entry without its aux_file entry.");
      else if (!Coff::hasString(coff.cStrTbl, auxOf<aux_file>(coff.cSymbols[slot + 1]).x_offset))
        ok = fail(slot + 1, "has an invalid x_offset.");
    }
  });
  return ok;
}

}  // namespace linkwalk
