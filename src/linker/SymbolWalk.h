#pragma once
// The linker's walk over a symbol table: from the first slot, each symbol entry
// followed by its whole aux run, so that aux slots are never taken for symbols.
// numAux never gives a negative count, so the walk always moves forward and
// ends at the table's end even when the last run claims more slots than remain.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
std::string_view nameView(const syment &sym, const StrTbl &strtbl);

// A string table's offsets in one sorted array, which numbers its strings by their
// places: the link keeps what it knows of each merged name in a vector by place.
// Names are read in the table itself, which must stay in place while this is used.
class NameTable {
public:
  NameTable() = default;
  explicit NameTable(const StrTbl &strtbl);
  // For a table whose maker knows its entries' offsets, ascending, and gives them
  // rather than have the table read again.
  NameTable(const StrTbl &strtbl, std::vector<uint32_t> offsets) : cTable(&strtbl), cOffsets(std::move(offsets)) {}
  // As nameView with the table: a name it lacks ends the program.
  std::string_view nameOf(const syment &sym) const;
  std::string_view nameOf(const aux_file &aux) const;
  // The place of the entry at offset among the table's entries when the index was
  // made, in offset order; kNowhere when there was none.
  static constexpr size_t kNowhere = SIZE_MAX;
  size_t placeOf(uint32_t offset) const;
  // From here on every name is found in the table itself.
  void dropIndex() { std::vector<uint32_t>().swap(cOffsets); }

private:
  const StrTbl *cTable = nullptr;
  std::vector<uint32_t> cOffsets;
};

// The first 24 bytes of a name as big-endian numbers, zero-padded, and its length.
// Names hold no NUL, so two names whose heads differ sort as their heads do, and
// two whose heads are equal are equal unless one is longer than the head: sorting
// by heads reads the names themselves only for names that share 24 bytes.
struct NameHead {
  static constexpr size_t kBytes = 24;
  uint64_t word[kBytes / 8] = {};
  uint32_t length = 0;
  NameHead() = default;
  explicit NameHead(std::string_view name);
};

// Whether a's name sorts before b's (byte-wise, as unsigned characters, a proper
// prefix first); whole(), which compares the names themselves, is called only
// when the heads cannot tell.
template <class Whole>
bool headLess(const NameHead &a, const NameHead &b, Whole whole) {
  for (size_t i = 0; i < NameHead::kBytes / 8; ++i)
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
  if (a.length <= NameHead::kBytes && b.length <= NameHead::kBytes) return false;
  return whole();
}

// Checks that the walk can read every name it meets: no symbol has a negative aux
// count, every aux run ends inside the table, every ".file" entry has its aux_file
// slot, and every string-table offset that a walked symbol or an aux_file holds is
// in the table. On the first problem
// it puts a message naming the input's file and the slot into problem.
bool checkSymbolWalk(const Coff &coff, std::string &problem);

}  // namespace linkwalk
