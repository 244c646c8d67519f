// One string table for the whole link: every distinct string of every input,
// sorted, at consecutive offsets from 4, held once, in the output. Every input's
// names move to their merged offsets and its own table is emptied, so from then
// on every name of every input reads through the merged table (Linker::nameOf).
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

// Each string is hashed once, to learn whether an earlier entry held it. Only the
// distinct strings are sorted; the first entry of each string moves into the
// merged table as it is, re-keyed, so no string is copied; and each input's
// offsets move by the positions its strings took, without a second lookup.
void Linker::mergeStringTbls() {
  using Table = std::map<int, std::string>;
  struct Distinct {
    std::string_view text;  // viewed in its first entry, which moves but stays whole
    uint32_t id;
  };
  struct FirstEntry {
    Table *table;
    Table::iterator entry;
  };
  size_t entries = 0;
  for (const Coff *coff : cCoff) entries += coff->cStrTbl.size();
  std::unordered_map<std::string_view, uint32_t> ids;
  ids.reserve(entries);
  std::vector<Distinct> distinct;
  std::vector<FirstEntry> firsts;
  // Every input's entries in offset order: the offset and the id of its string.
  std::vector<std::pair<int, uint32_t>> held;
  held.reserve(entries);
  for (Coff *coff : cCoff)
    for (auto entry = coff->cStrTbl.begin(); entry != coff->cStrTbl.end(); ++entry) {
      auto [it, fresh] = ids.try_emplace(entry->second, static_cast<uint32_t>(distinct.size()));
      if (fresh) {
        distinct.push_back({entry->second, it->second});
        firsts.push_back({&coff->cStrTbl, entry});
      }
      held.emplace_back(entry->first, it->second);
    }
  ids = {};
  // Byte-wise order of unsigned characters; a proper prefix sorts first.
  std::sort(distinct.begin(), distinct.end(), [](const Distinct &a, const Distinct &b) { return a.text < b.text; });

  // The inputs' entries in order, each input's counted before any moves away.
  std::vector<size_t> counts;
  counts.reserve(cCoff.size());
  for (const Coff *coff : cCoff) counts.push_back(coff->cStrTbl.size());

  std::vector<int32_t> mergedOffset(distinct.size());
  Table &merged = cOutput.cStrTbl;
  merged.clear();
  int32_t offset = 4;
  int32_t fileName = -1;
  for (const Distinct &d : distinct) {
    auto node = firsts[d.id].table->extract(firsts[d.id].entry);
    node.key() = offset;
    merged.insert(merged.end(), std::move(node));
    mergedOffset[d.id] = offset;
    if (d.text == ".file") fileName = offset;
    offset += static_cast<int32_t>(d.text.size()) + 1;
  }
  distinct = {};
  firsts = {};
  cNames = linkwalk::NameTable(merged);

  if (Debug("Linker::mergeStringTbls")) {
    std::cout << "Linker::mergeStringTbls() - cOutput=";
    cOutput.print(std::cout);
  }
  auto next = held.cbegin();
  auto count = counts.cbegin();
  std::vector<std::pair<int, int32_t>> moves;
  for (Coff *coff : cCoff) {
    moves.clear();
    for (size_t i = 0; i < *count; ++i, ++next) moves.emplace_back(next->first, mergedOffset[next->second]);
    ++count;
    replaceStringTbl(*coff, moves, fileName);
  }
}

namespace {

// An input's string offsets, ascending, each with the offset of the same string
// in the merged table.
class OffsetMap {
public:
  OffsetMap(const Coff &coff, const std::vector<std::pair<int, int32_t>> &moves) : cCoff(coff), cMoves(moves) {}

  // An offset the input's table never held ends the program through the name
  // lookup, which reports it as a missing name.
  template <class Named>
  uint32_t operator()(uint32_t offset, const Named &named) const {
    const int key = static_cast<int>(offset);
    auto it = std::lower_bound(cMoves.begin(), cMoves.end(), key,
                               [](const std::pair<int, int32_t> &move, int k) { return move.first < k; });
    if (it == cMoves.end() || it->first != key) Coff::getName(named, cCoff.cStrTbl);
    TOVA_ASSERT(kSource, it != cMoves.end() && it->first == key);
    return static_cast<uint32_t>(it->second);
  }

private:
  const Coff &cCoff;
  const std::vector<std::pair<int, int32_t>> &cMoves;
};

}  // namespace

void Linker::replaceStringTbl(Coff &coff, const std::vector<std::pair<int, int32_t>> &moves, int32_t fileName) {
  const OffsetMap moved(coff, moves);
  const bool trace = static_cast<bool>(Debug("Linker::replaceStringTbl"));

  for (auto &[name, hdr] : coff.cScnHdr)
    if (Coff::needsString(hdr)) hdr.set_s_offset(moved(hdr.s_offset(), hdr));

  const size_t n = coff.cSymbols.size();
  linkwalk::forEachSymbol(coff, [&](size_t slot, syment &sym) {
    // A ".file" entry names its source file in the aux_file slot that follows it;
    // the loading step has made sure that the slot exists. A long ".file" name is
    // known by the merged offset it moves to.
    const bool isFile = Coff::needsString(sym) ? fileName >= 0 && moved(sym.n_offset(), sym) == uint32_t(fileName)
                                               : linkwalk::nameView(sym, coff.cStrTbl) == ".file";
    if (isFile && numAux(sym) > 0 && slot + 1 < n) {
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

  // Every string the input held now lives in the merged table.
  coff.cStrTbl.clear();
}

std::string_view Linker::nameOf(const syment &sym) const { return cNames.nameOf(sym); }
