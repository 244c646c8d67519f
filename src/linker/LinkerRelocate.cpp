// Moves every input's symbols and line numbers from the addresses its sections
// assumed (s_paddr) to where its part of each section was loaded.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <vector>

#include "common/Assert.h"
#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

const char *const kSource = "src/Linker";

}  // namespace

bool Linker::relocateSymbols(std::string &err) {
  if (cStackDescSet) {
    auto mem = cScnMem.find(cStackScnName);
    TOVA_ASSERT(kSource, mem != cScnMem.end());
    cStackSym.n_value = mem->second->getAllocatedStart(cStackScnName);
    cStksizeSym.n_value = mem->second->getAllocatedSize(cStackScnName);
  }

  const bool trace = static_cast<bool>(Debug("Linker::relocateSymbols"));
  std::vector<uint32_t> shifts;
  std::vector<bool> shifted;
  for (Coff *coff : cCoff) {
    // The shift of each section of the input, by the input's section number;
    // unsigned arithmetic wraps as the addresses of the object format do. A symbol
    // names its section by a 16-bit number, so larger numbers need no entry.
    const size_t count = coff->cScnNum.empty() ? 0 : std::clamp(coff->cScnNum.rbegin()->first + 1, 0, INT16_MAX + 1);
    shifts.assign(count, 0);
    shifted.assign(count, false);
    auto scn = scnsOf(*coff).begin();
    for (const auto &entry : coff->cScnNum) {
      // Placement and loading give every section of every input a region and a
      // loaded part before this step runs, so a missing one is the linker's own fault.
      TOVA_ASSERT(kSource, scn->hdr);
      const uint32_t shift = startsOf(*scn, *coff).partStart - scn->hdr->s_paddr;
      if (entry.first >= 0 && static_cast<size_t>(entry.first) < count) {
        shifts[static_cast<size_t>(entry.first)] = shift;
        shifted[static_cast<size_t>(entry.first)] = true;
      }
      ++scn;
    }
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!isRelocatable(sym)) return;
      if (sym.n_scnum < 0 || static_cast<size_t>(sym.n_scnum) >= count || !shifted[static_cast<size_t>(sym.n_scnum)])
        return;
      uint32_t old = sym.n_value;
      sym.n_value = old + shifts[static_cast<size_t>(sym.n_scnum)];
      if (trace)
        std::cout << "Linker::relocateSymbols() - symbol '" << Coff::getName(sym, cOutput.cStrTbl)
                  << "' in section '" << coff->cScnNum.at(sym.n_scnum) << "'  from " << hexPrint(old, 4) << " to "
                  << hexPrint(sym.n_value, 4) << '\n';
    });
  }
  return true;
}

bool Linker::relocateLineInfo(std::string &err) {
  const bool trace = static_cast<bool>(Debug("Linker::relocateLineInfo"));
  for (Coff *coff : cCoff) {
    for (InputScn &scn : scnsOf(*coff)) {
      if (!cScnType.has(scn.scn) || cScnType.at(scn.scn) != Coff::code) continue;
      if (!scn.lines || scn.lines->empty()) continue;
      const std::string &name = *scn.name;
      TOVA_ASSERT(kSource, scn.hdr);
      uint32_t shift = startsOf(scn, *coff).partStart - scn.hdr->s_paddr;
      for (coff_lineno &line : *scn.lines) {
        uint32_t old = line.l_paddr;
        line.l_paddr = old + shift;
        if (trace)
          std::cout << "Linker::relocateLineInfo() - line num '" << line.l_lnno << "' in section '" << name
                    << "'  from " << hexPrint(old, 4) << " to " << hexPrint(line.l_paddr, 4) << '\n';
      }
    }
  }
  return true;
}
