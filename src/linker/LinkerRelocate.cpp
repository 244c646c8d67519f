// Moves every input's symbols and line numbers from the addresses its sections
// assumed (s_paddr) to where its part of each section was loaded.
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
  BySymbolScnNum<uint32_t> shifts;
  for (Coff *coff : cCoff) {
    // The shift of each section of the input; unsigned arithmetic wraps as the
    // addresses of the object format do.
    shifts.fill(*coff, scnsOf(*coff), [&](InputScn &scn) {
      // Placement and loading give every section of every input a region and a
      // loaded part before this step runs, so a missing one is the linker's own fault.
      TOVA_ASSERT(kSource, scn.hdr);
      return startsOf(scn, *coff).partStart - scn.hdr->s_paddr;
    });
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!isRelocatable(sym)) return;
      const uint32_t *shift = shifts.of(sym.n_scnum);
      if (!shift) return;
      uint32_t old = sym.n_value;
      sym.n_value = old + *shift;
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
      // Few sections carry line numbers: asked first, before the section's type.
      if (!scn.lines || scn.lines->empty()) continue;
      if (!cScnType.has(scn.scn) || cScnType.at(scn.scn) != Coff::code) continue;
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
