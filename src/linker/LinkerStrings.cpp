// One string table for the whole link: every distinct string of every input,
// sorted, at consecutive offsets from 4. The output holds the whole table; each
// input holds the entries of that table that are its own strings, at the same
// offsets, so every name of every input reads the same through either table and
// the inputs together hold each string no more often than they did before.
#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include "common/Assert.h"
#include "common/Debug.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

const char *const kSource = "src/Linker";

}  // namespace

void Linker::mergeStringTbls() {
  std::vector<const std::string *> strings;
  for (const Coff *coff : cCoff)
    for (const auto &[offset, text] : coff->cStrTbl) strings.push_back(&text);
  // Byte-wise order of unsigned characters; a proper prefix sorts first.
  std::sort(strings.begin(), strings.end(), [](const std::string *a, const std::string *b) { return *a < *b; });
  strings.erase(
      std::unique(strings.begin(), strings.end(), [](const std::string *a, const std::string *b) { return *a == *b; }),
      strings.end());

  // The keys view the merged table's own strings, which stay in place.
  std::unordered_map<std::string_view, int32_t> translation;
  translation.reserve(strings.size());
  std::map<int, std::string> &merged = cOutput.cStrTbl;
  merged.clear();
  int32_t offset = 4;
  for (const std::string *text : strings) {
    auto entry = merged.emplace_hint(merged.end(), offset, *text);
    translation.emplace(entry->second, offset);
    offset += static_cast<int32_t>(text->size()) + 1;
  }

  if (Debug("Linker::mergeStringTbls")) {
    std::cout << "Linker::mergeStringTbls() - cOutput=";
    cOutput.print(std::cout);
  }
  for (Coff *coff : cCoff) replaceStringTbl(*coff, merged, translation);
}

namespace {

// An input's string offsets, ascending, each with the offset of the same string
// in the merged table.
class OffsetMap {
public:
  OffsetMap(const Coff &coff, const std::unordered_map<std::string_view, int32_t> &translation) : cCoff(coff) {
    cMoves.reserve(coff.cStrTbl.size());
    for (const auto &[offset, text] : coff.cStrTbl) {
      auto it = translation.find(text);
      // Every string of every input went into the merged table.
      TOVA_ASSERT(kSource, it != translation.end());
      cMoves.emplace_back(offset, it->second);
    }
  }

  // An offset the input's table lacks ends the program through the name lookup,
  // which reports it as a missing name.
  template <class Named>
  uint32_t operator()(uint32_t offset, const Named &named) const {
    const int key = static_cast<int>(offset);
    auto it = std::lower_bound(cMoves.begin(), cMoves.end(), key,
                               [](const std::pair<int, int32_t> &move, int k) { return move.first < k; });
    if (it == cMoves.end() || it->first != key) Coff::getName(named, cCoff.cStrTbl);
    TOVA_ASSERT(kSource, it != cMoves.end() && it->first == key);
    return static_cast<uint32_t>(it->second);
  }

  const std::vector<std::pair<int, int32_t>> &moves() const { return cMoves; }

private:
  const Coff &cCoff;
  std::vector<std::pair<int, int32_t>> cMoves;
};

}  // namespace

void Linker::replaceStringTbl(Coff &coff, const std::map<int, std::string> &mergedTbl,
                              const std::unordered_map<std::string_view, int32_t> &translation) {
  const OffsetMap moved(coff, translation);
  const bool trace = static_cast<bool>(Debug("Linker::replaceStringTbl"));

  for (auto &[name, hdr] : coff.cScnHdr)
    if (Coff::needsString(hdr)) hdr.set_s_offset(moved(hdr.s_offset(), hdr));

  const size_t n = coff.cSymbols.size();
  linkwalk::forEachSymbol(coff, [&](size_t slot, syment &sym) {
    // A ".file" entry names its source file in the aux_file slot that follows it;
    // the loading step has made sure that the slot exists.
    if (linkwalk::isFileSymbol(sym, coff.cStrTbl) && numAux(sym) > 0 && slot + 1 < n) {
      syment &auxSlot = coff.cSymbols[slot + 1];
      aux_file aux = auxOf<aux_file>(auxSlot);
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName
                  << "';    updating aux_file:" << aux.x_offset << '\n';
      aux.x_offset = moved(aux.x_offset, aux);
      auxSlot = toSyment(aux);
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName << "'; updated aux_file: " << aux.x_offset
                  << '\n';
    }
    // A name held in the string table moves to its merged offset whatever the name
    // is; a ".file" entry's own long name would otherwise point at some other
    // string of the merged table.
    if (Coff::needsString(sym)) {
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName
                  << "';    updating symbol:" << sym.n_offset() << '\n';
      sym.set_n_offset(moved(sym.n_offset(), sym));
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName << "'; updated symbol '" << sym.n_offset()
                  << "'\n";
    }
  });

  // The input's own strings, now at their merged offsets (a string it held twice
  // is held once).
  std::vector<std::pair<int32_t, int>> byNewOffset;
  byNewOffset.reserve(moved.moves().size());
  for (const auto &[from, to] : moved.moves()) byNewOffset.emplace_back(to, from);
  std::sort(byNewOffset.begin(), byNewOffset.end());
  std::map<int, std::string> mine;
  for (const auto &[to, from] : byNewOffset) {
    if (!mine.empty() && std::prev(mine.end())->first == to) continue;
    TOVA_ASSERT(kSource, mergedTbl.count(to) == 1);
    mine.emplace_hint(mine.end(), to, std::move(coff.cStrTbl[from]));
  }
  coff.cStrTbl = std::move(mine);
}
