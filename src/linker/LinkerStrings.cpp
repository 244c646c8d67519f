// One string table for the whole link: every distinct string of every input,
// sorted, at consecutive offsets from 4, held once, in the output. Each input's
// strings move into the name pool when the input is loaded, which empties its own
// table; the merge moves them on into the output's table and every input's names
// to their merged offsets, so from then on every name of every input reads
// through the merged table (Linker::nameOf).
#include <algorithm>
#include <iostream>
#include <iterator>
#include <utility>
#include <vector>

#include "common/Assert.h"
#include "common/Debug.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

const char *const kSource = "src/Linker";

}  // namespace

void Linker::adoptNames(Coff &coff) { cInputNames.push_back(cNamePool.adopt(coff.cStrTbl)); }

// The inputs' strings are in the name pool already, each held once since its input
// was loaded: the merge sorts them into the output's table without copying one, and
// moves each input's offsets by the places its strings took.
void Linker::mergeStringTbls() {
  // Inputs that came in without the loading steps give their strings now.
  auto unadopted = cCoff.begin();
  std::advance(unadopted, static_cast<std::ptrdiff_t>(std::min(cInputNames.size(), cCoff.size())));
  for (; unadopted != cCoff.end(); ++unadopted) adoptNames(**unadopted);

  // The merged table holds exactly the merged names, in their order.
  std::vector<uint32_t> offsets;
  cMergedNames = cNamePool.moveInto(cOutput.cStrTbl, &offsets);
  cNames = linkwalk::NameTable(cOutput.cStrTbl, std::move(offsets));
  if (Debug("Linker::mergeStringTbls")) {
    std::cout << "Linker::mergeStringTbls() - cOutput=";
    cOutput.print(std::cout);
  }
  const uint32_t file = cNamePool.find(".file");
  const int32_t fileName = file == NamePool::kNone ? -1 : cNamePool.offsetOf(file);
  auto names = cInputNames.cbegin();
  std::vector<std::pair<int, int32_t>> moves;
  cSourceNames.clear();
  for (Coff *coff : cCoff) {
    moves.clear();
    for (const auto &[from, number] : *names++) moves.emplace_back(from, cNamePool.offsetOf(number));
    replaceStringTbl(*coff, moves, fileName, cSourceNames);
  }
  std::vector<std::vector<std::pair<int, uint32_t>>>().swap(cInputNames);
}

namespace {

// The entry whose key is key among entries ascending by key, or none (end). Names
// are mostly asked for in the order they lie in: the entry at place next is tried
// before a search, and next then moves past the entry found.
template <class Value>
auto findInOrder(const std::vector<std::pair<int, Value>> &entries, int key, size_t &next) {
  auto it = next < entries.size() && entries[next].first == key
                ? entries.begin() + static_cast<std::ptrdiff_t>(next)
                : std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const std::pair<int, Value> &entry, int k) { return entry.first < k; });
  if (it != entries.end() && it->first == key) next = static_cast<size_t>(it - entries.begin()) + 1;
  return it;
}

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
    auto it = findInOrder(cMoves, key, cNext);
    if (it == cMoves.end() || it->first != key) Coff::getName(named, cCoff.cStrTbl);
    TOVA_ASSERT(kSource, it != cMoves.end() && it->first == key);
    return static_cast<uint32_t>(it->second);
  }

private:
  const Coff &cCoff;
  const std::vector<std::pair<int, int32_t>> &cMoves;
  mutable size_t cNext = 0;
};

}  // namespace

void Linker::replaceStringTbl(Coff &coff, const std::vector<std::pair<int, int32_t>> &moves, int32_t fileName,
                              std::vector<uint32_t> &sources) {
  const OffsetMap moved(coff, moves);
  const bool trace = static_cast<bool>(Debug("Linker::replaceStringTbl"));

  for (auto &[name, hdr] : coff.cScnHdr.anyOrder())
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
      // The listing takes a source only from an entry of the file class.
      if (sym.n_sclass == C_FILE) sources.push_back(aux.x_offset);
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

uint32_t Linker::inputNameNumber(size_t input, const syment &sym) {
  if (!Coff::needsString(sym)) return cNamePool.intern(linkwalk::nameView(sym, cOutput.cStrTbl));
  const std::vector<std::pair<int, uint32_t>> &names = cInputNames[input];
  const int offset = static_cast<int>(sym.n_offset());
  auto it = findInOrder(names, offset, cInputNameNext);
  // The input's table held no string there: reported as the name lookup reports it.
  if (sym.n_offset() > static_cast<uint32_t>(INT32_MAX) || it == names.end() || it->first != offset)
    Coff::getName(sym, {});
  TOVA_ASSERT(kSource, it != names.end() && it->first == offset);
  return it->second;
}

uint32_t Linker::nameNumber(const syment &sym) {
  if (Coff::needsString(sym)) {
    const size_t place = cNames.placeOf(sym.n_offset());
    if (place < cMergedNames.size()) return cMergedNames[place];
  }
  return cNamePool.intern(nameOf(sym));
}
