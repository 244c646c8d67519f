#pragma once
// The linker's walk over a symbol table: from the first slot, each symbol entry
// followed by its whole aux run, so that aux slots are never taken for symbols.
// numAux never gives a negative count, so the walk always moves forward and
// ends at the table's end even when the last run claims more slots than remain.
#include <cstddef>
#include <string>
#include <string_view>

#include "coff/Coff.h"

namespace linkwalk {

// Calls visit(slot, symbol) for every symbol entry of the table, in slot order;
// the symbol is mutable when the object is.
template <class AnyCoff, class Visit>
void forEachSymbol(AnyCoff &coff, Visit visit) {
  const size_t n = coff.cSymbols.size();
  for (size_t slot = 0; slot < n; slot += 1 + static_cast<size_t>(numAux(coff.cSymbols[slot])))
    visit(slot, coff.cSymbols[slot]);
}

// The symbol's name without a copy: a view of its inline bytes or of its entry in
// the input's string table, valid while the symbol and the table stay unchanged.
// A name the table lacks ends the program through Coff::getName's report.
std::string_view nameView(const syment &sym, const std::map<int, std::string> &strtbl);

// True when the entry is a ".file" symbol; a name the table lacks is none.
bool isFileSymbol(const syment &sym, const std::map<int, std::string> &strtbl);

// Checks that the walk can read every name it meets: no symbol has a negative aux
// count, every aux run ends inside the table, every ".file" entry has its aux_file
// slot, and every string-table offset that a walked symbol or an aux_file holds is
// in the table. On the first problem
// it puts a message naming the input's file and the slot into problem.
bool checkSymbolWalk(const Coff &coff, std::string &problem);

}  // namespace linkwalk
