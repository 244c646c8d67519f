// External symbols: every definition of the link by name (the inputs' and the
// linker's own), every reference bound to its definition, and after placement
// the final value written into every reference.
#include <iostream>

#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

// The linker's own symbols live in no symbol table: named inline (every one has
// eight characters or fewer), undefined, external, no aux entries. Their values
// come from placement and relocation.
void Linker::defineLinkerSymbol(syment &sym, const std::string &name) {
  const uint32_t value = sym.n_value;
  sym = syment{};
  Coff::setName(sym, cOutput.cStrTbl, name);
  sym.n_value = value;
  sym.n_scnum = N_UNDEF;
  sym.n_type = 0;
  sym.n_sclass = C_EXT;
  sym.n_numaux = 0;
  cExtSymDef[name] = &sym;
}

bool Linker::buildExtSymDef(std::string &err) {
  defineLinkerSymbol(cCinitSym, "_cinit");
  if (cStackDescSet) {
    defineLinkerSymbol(cStackSym, "_stack");
    defineLinkerSymbol(cStksizeSym, "_stksize");
  }
  const bool trace = static_cast<bool>(Debug("Linker::buildExtSymDef"));
  for (Coff *coff : cCoff) {
    bool ok = true;
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!ok || !Coff::isExtDefinition(sym)) return;
      std::string name = Coff::getName(sym, coff->cStrTbl);
      if (!cExtSymDef.emplace(name, &sym).second) {
        err = "symbol '" + name + "' has multiple definitions.";
        ok = false;
        return;
      }
      if (trace)
        std::cout << "Linker::buildExtSymDef() - adding external definition symbol '" << name << "' in file '"
                  << coff->cName << "'\n";
    });
    if (!ok) return false;
  }
  return true;
}

bool Linker::buildExtRefDef(std::string &err) {
  const bool trace = static_cast<bool>(Debug("Linker::buildExtRefDef"));
  for (Coff *coff : cCoff) {
    bool ok = true;
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!ok || !Coff::isExtReference(sym)) return;
      std::string name = Coff::getName(sym, coff->cStrTbl);
      if (!name.empty() && name[0] == '.') return;
      auto def = cExtSymDef.find(name);
      if (def == cExtSymDef.end()) {
        err = "could not find definition of symbol '" + name + "' in file '" + coff->cName + "'.";
        ok = false;
        return;
      }
      cExtRefDef[&sym] = def->second;
      if (trace)
        std::cout << "Linker::buildExtRefDef() - found definition of external reference symbol '" << name
                  << "' in file '" << coff->cName << "'\n";
    });
    if (!ok) return false;
  }
  return true;
}

bool Linker::resolveExternals(std::string &err) {
  const bool trace = static_cast<bool>(Debug("Linker::resolveExternals"));
  for (Coff *coff : cCoff) {
    bool ok = true;
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!ok || !Coff::isExtReference(sym)) return;
      const std::string name = Coff::getName(sym, coff->cStrTbl);
      uint32_t value = 0;
      if (name.empty() || name[0] != '.') {
        auto def = cExtSymDef.find(name);
        if (def == cExtSymDef.end()) {
          err = "could not resolve symbol '" + name + "' in file '" + coff->cName + "'.";
          ok = false;
          return;
        }
        value = def->second->n_value;
      } else {
        const std::string section = name.substr(1);
        auto region = cScnMem.find(section);
        if (cScnSize.count(section) == 0) {
          err = "could not resolve section reference '" + section + "' in file '" + coff->cName + "'.";
          ok = false;
          return;
        }
        // Placement gives every section a region; one without is reported, not followed.
        if (region == cScnMem.end() || region->second == nullptr) {
          err = "section '" + section + "' referenced in file '" + coff->cName + "' has not been placed.";
          ok = false;
          return;
        }
        value = region->second->getAllocatedStart(section);
      }
      if (trace)
        std::cout << "Linker::resolveExternals() - resolving external reference symbol '" << name << "' from "
                  << hexPrint(sym.n_value, 4) << " to address " << hexPrint(value, 4) << '\n';
      sym.n_value = value;
    });
    if (!ok) return false;
  }
  return true;
}
