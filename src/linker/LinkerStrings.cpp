// One string table for the whole link: every distinct string of every input,
// sorted, at consecutive offsets from 4. The output holds the whole table; each
// input holds the entries of that table that are its own strings, at the same
// offsets, so every name of every input reads the same through either table and
// the inputs together hold each string no more often than they did before.
#include <iostream>
#include <set>

#include "common/Assert.h"
#include "common/Debug.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

const char *const kSource = "src/Linker";

int32_t translated(const std::map<std::string, int32_t> &translation, const std::string &name) {
  auto it = translation.find(name);
  // Every name an input holds comes from its own table, and each of those strings
  // is in the merged table.
  TOVA_ASSERT(kSource, it != translation.end());
  return it->second;
}

}  // namespace

void Linker::mergeStringTbls() {
  std::set<std::string> strings;
  for (const Coff *coff : cCoff)
    for (const auto &[offset, text] : coff->cStrTbl) strings.insert(text);

  std::map<std::string, int32_t> translation;
  std::map<int, std::string> &merged = cOutput.cStrTbl;
  merged.clear();
  int32_t offset = 4;
  for (const std::string &text : strings) {
    merged.emplace_hint(merged.end(), offset, text);
    translation.emplace_hint(translation.end(), text, offset);
    offset += static_cast<int32_t>(text.size()) + 1;
  }

  if (Debug("Linker::mergeStringTbls")) {
    std::cout << "Linker::mergeStringTbls() - cOutput=";
    cOutput.print(std::cout);
  }
  for (Coff *coff : cCoff) replaceStringTbl(*coff, merged, translation);
}

void Linker::replaceStringTbl(Coff &coff, const std::map<int, std::string> &mergedTbl,
                              const std::map<std::string, int32_t> &translation) {
  const std::map<int, std::string> &own = coff.cStrTbl;
  const bool trace = static_cast<bool>(Debug("Linker::replaceStringTbl"));

  for (auto &[name, hdr] : coff.cScnHdr)
    if (Coff::needsString(hdr)) hdr.set_s_offset(static_cast<uint32_t>(translated(translation, Coff::getName(hdr, own))));

  const size_t n = coff.cSymbols.size();
  linkwalk::forEachSymbol(coff, [&](size_t slot, syment &sym) {
    const std::string name = Coff::getName(sym, own);
    // A ".file" entry names its source file in the aux_file slot that follows it;
    // the loading step has made sure that the slot exists.
    if (name == ".file" && numAux(sym) > 0 && slot + 1 < n) {
      syment &auxSlot = coff.cSymbols[slot + 1];
      aux_file aux = auxOf<aux_file>(auxSlot);
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName << "';    updating aux_file:" << aux.x_offset
                  << '\n';
      aux.x_offset = static_cast<uint32_t>(translated(translation, Coff::getName(aux, own)));
      auxSlot = toSyment(aux);
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName << "'; updated aux_file: " << aux.x_offset
                  << '\n';
    }
    // A name held in the string table is moved to the merged offset whatever the
    // name is; a ".file" entry's own long name would otherwise point at some
    // other string of the merged table.
    if (Coff::needsString(sym)) {
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName << "';    updating symbol:" << name
                  << '\n';
      sym.set_n_offset(static_cast<uint32_t>(translated(translation, name)));
      if (trace)
        std::cout << "Linker::replaceStringTbl() - in file '" << coff.cName << "'; updated symbol '" << name << "'\n";
    }
  });

  std::map<int, std::string> mine;
  for (const auto &[offset, text] : own) {
    auto entry = mergedTbl.find(translated(translation, text));
    TOVA_ASSERT(kSource, entry != mergedTbl.end());
    mine.emplace(entry->first, entry->second);
  }
  coff.cStrTbl = std::move(mine);
}
