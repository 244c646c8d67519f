// Moves every input's symbols and line numbers from the addresses its sections
// assumed (s_paddr) to where its part of each section was loaded.
#include <iostream>
#include <vector>

#include "common/Assert.h"
#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

const char *const kSource = "src/Linker";

// Placement and loading give every section of every input a region and a loaded
// part before this step runs, so a missing one is the linker's own fault.
uint32_t loadedStart(const std::map<std::string, Memory *> &scnMem, const std::string &part,
                            const std::string &scnName) {
  auto mem = scnMem.find(scnName);
  TOVA_ASSERT(kSource, mem != scnMem.end());
  TOVA_ASSERT(kSource, mem->second->isLoaded(part, scnName));
  return mem->second->getLoadedStart(part, scnName);
}

// The shift of each section of one input, by section number; unsigned arithmetic
// wraps as the addresses of the object format do.
std::map<int, uint32_t> sectionShifts(const std::map<std::string, Memory *> &scnMem, const Coff &coff,
                                      const std::string &part) {
  std::map<int, uint32_t> shifts;
  for (const auto &[number, name] : coff.cScnNum) {
    auto hdr = coff.cScnHdr.find(name);
    TOVA_ASSERT(kSource, hdr != coff.cScnHdr.end());
    shifts[number] = loadedStart(scnMem, part, name) - hdr->second.s_paddr;
  }
  return shifts;
}

}  // namespace

bool Linker::relocateSymbols(std::string &err) {
  if (cStackDescSet) {
    auto mem = cScnMem.find(cStackScnName);
    TOVA_ASSERT(kSource, mem != cScnMem.end());
    cStackSym.n_value = mem->second->getAllocatedStart(cStackScnName);
    cStksizeSym.n_value = mem->second->getAllocatedSize(cStackScnName);
  }

  const bool trace = static_cast<bool>(Debug("Linker::relocateSymbols"));
  for (Coff *coff : cCoff) {
    std::map<int, uint32_t> shifts = sectionShifts(cScnMem, *coff, partKey(*coff));
    // One walk per input: each symbol carries the number of the one section that
    // moves it. Aux slots are stepped over, never read as symbols.
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!isRelocatable(sym)) return;
      auto shift = shifts.find(sym.n_scnum);
      if (shift == shifts.end()) return;
      uint32_t old = sym.n_value;
      sym.n_value = old + shift->second;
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
    for (const auto &[number, name] : coff->cScnNum) {
      auto type = cScnType.find(name);
      if (type == cScnType.end() || type->second != Coff::code) continue;
      auto lines = coff->cLineNums.find(name);
      if (lines == coff->cLineNums.end() || lines->second.empty()) continue;
      auto hdr = coff->cScnHdr.find(name);
      TOVA_ASSERT(kSource, hdr != coff->cScnHdr.end());
      uint32_t shift = loadedStart(cScnMem, partKey(*coff), name) - hdr->second.s_paddr;
      for (coff_lineno &line : lines->second) {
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
