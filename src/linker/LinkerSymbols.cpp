// External symbols: every definition of the link by name (the inputs' and the
// linker's own), every reference bound to its definition, and after placement
// the final value written into every reference.
#include <algorithm>
#include <iostream>

#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

bool isSectionReference(std::string_view name) { return !name.empty() && name[0] == '.'; }

// How many entries of the inputs' symbol tables the predicate accepts.
template <class Accept>
size_t countSymbols(const std::list<Coff *> &inputs, Accept accept) {
  size_t count = 0;
  for (const Coff *coff : inputs)
    linkwalk::forEachSymbol(*coff, [&](size_t, const syment &sym) { count += accept(sym) ? 1 : 0; });
  return count;
}

}  // namespace

// The name numbers of one input's external symbols, met in walk order: those the
// import step kept, or for an input that did not come in through it, looked up.
class Linker::ExternalNames {
public:
  ExternalNames(Linker &linker, size_t input) : cLinker(linker), cKept(linker.externalNamesOf(input)) {}
  uint32_t next(const syment &sym) { return cNext < cKept.size() ? cKept[cNext++] : cLinker.nameNumber(sym); }

private:
  Linker &cLinker;
  std::span<const uint32_t> cKept;
  size_t cNext = 0;
};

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
  definitionOf(nameNumber(sym)) = &sym;
}

syment *&Linker::definitionOf(uint32_t number) {
  if (cExtSymDef.size() <= number) cExtSymDef.resize(std::max<size_t>(number + 1, cNamePool.size()), nullptr);
  return cExtSymDef[number];
}

bool Linker::buildExtSymDef(std::string &err) {
  cExtSymDef.assign(cNamePool.size(), nullptr);
  defineLinkerSymbol(cCinitSym, "_cinit");
  if (cStackDescSet) {
    defineLinkerSymbol(cStackSym, "_stack");
    defineLinkerSymbol(cStksizeSym, "_stksize");
  }
  const bool trace = static_cast<bool>(Debug("Linker::buildExtSymDef"));
  size_t input = 0;
  for (Coff *coff : cCoff) {
    ExternalNames names(*this, input++);
    bool ok = true;
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!ok) return;
      const bool isDef = Coff::isExtDefinition(sym);
      if (!isDef && !Coff::isExtReference(sym)) return;
      const uint32_t number = names.next(sym);
      if (!isDef) return;
      syment *&def = definitionOf(number);
      if (def) {
        err = "symbol '" + std::string(cNamePool.text(number)) + "' has multiple definitions.";
        ok = false;
        return;
      }
      def = &sym;
      if (trace)
        std::cout << "Linker::buildExtSymDef() - adding external definition symbol '" << cNamePool.text(number)
                  << "' in file '" << coff->cName << "'\n";
    });
    if (!ok) return false;
  }
  return true;
}

// Each reference is looked up by name here, once; every later step takes its
// definition from the binding.
bool Linker::buildExtRefDef(std::string &err) {
  const bool trace = static_cast<bool>(Debug("Linker::buildExtRefDef"));
  cExtRefDef.clear();
  cExtRefDef.reserve(countSymbols(cCoff, Coff::isExtReference));
  cExtRefFirst.clear();
  cExtRefFirst.reserve(cCoff.size());
  size_t input = 0;
  for (Coff *coff : cCoff) {
    cExtRefFirst.push_back(cExtRefDef.size());
    ExternalNames names(*this, input++);
    bool ok = true;
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!ok) return;
      const bool isRef = Coff::isExtReference(sym);
      if (!isRef && !Coff::isExtDefinition(sym)) return;
      const uint32_t number = names.next(sym);
      if (!isRef) return;
      const std::string_view name = cNamePool.text(number);
      if (isSectionReference(name)) return;
      syment *def = cExtSymDef.size() > number ? cExtSymDef[number] : nullptr;
      if (!def) {
        err = "could not find definition of symbol '" + std::string(name) + "' in file '" + coff->cName + "'.";
        ok = false;
        return;
      }
      cExtRefDef.push_back({&sym, def});
      if (trace)
        std::cout << "Linker::buildExtRefDef() - found definition of external reference symbol '" << name
                  << "' in file '" << coff->cName << "'\n";
    });
    if (!ok) return false;
  }
  return true;
}

std::span<const uint32_t> Linker::externalNamesOf(size_t input) const {
  if (input >= cExternalFirst.size()) return {};
  const size_t end = input + 1 < cExternalFirst.size() ? cExternalFirst[input + 1] : cExternalNames.size();
  return std::span<const uint32_t>(cExternalNames).subspan(cExternalFirst[input], end - cExternalFirst[input]);
}

std::span<const Linker::RefBinding> Linker::bindingsOf(size_t input) const {
  if (input >= cExtRefFirst.size()) return {};
  const size_t end = input + 1 < cExtRefFirst.size() ? cExtRefFirst[input + 1] : cExtRefDef.size();
  return std::span<const RefBinding>(cExtRefDef).subspan(cExtRefFirst[input], end - cExtRefFirst[input]);
}

// An input's references lie in its own symbol table, so its bindings are ordered
// by address too.
const syment *Linker::boundDefinition(size_t input, const syment *ref) const {
  const std::span<const RefBinding> bindings = bindingsOf(input);
  auto it = std::lower_bound(bindings.begin(), bindings.end(), ref,
                             [](const RefBinding &b, const syment *r) { return b.ref < r; });
  return it != bindings.end() && it->ref == ref ? it->def : nullptr;
}

// The references of each input meet its bindings in slot order: a bound one takes
// its definition's value without a lookup; only section references are looked up
// by name.
bool Linker::resolveExternals(std::string &err) {
  const bool trace = static_cast<bool>(Debug("Linker::resolveExternals"));
  size_t input = 0;
  for (Coff *coff : cCoff) {
    const std::span<const RefBinding> bindings = bindingsOf(input++);
    auto next = bindings.begin();
    bool ok = true;
    linkwalk::forEachSymbol(*coff, [&](size_t, syment &sym) {
      if (!ok || !Coff::isExtReference(sym)) return;
      uint32_t value = 0;
      if (next != bindings.end() && next->ref == &sym) {
        value = (next++)->def->n_value;
      } else if (const std::string_view name = nameOf(sym); !isSectionReference(name)) {
        // The binding step bound every reference that has a definition.
        err = "could not resolve symbol '" + std::string(name) + "' in file '" + coff->cName + "'.";
        ok = false;
        return;
      } else {
        const std::string section(name.substr(1));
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
        std::cout << "Linker::resolveExternals() - resolving external reference symbol '"
                  << nameOf(sym) << "' from " << hexPrint(sym.n_value, 4) << " to address "
                  << hexPrint(value, 4) << '\n';
      sym.n_value = value;
    });
    if (!ok) return false;
  }
  // Resolving is the last step that reads the names' numbers and the bindings.
  releaseBindings();
  return true;
}

void Linker::releaseBindings() {
  // Assigning {} to a vector would keep its memory.
  cNamePool = NamePool();
  std::vector<uint32_t>().swap(cMergedNames);
  std::vector<syment *>().swap(cExtSymDef);
  std::vector<RefBinding>().swap(cExtRefDef);
  std::vector<size_t>().swap(cExtRefFirst);
  std::vector<uint32_t>().swap(cExternalNames);
  std::vector<size_t>().swap(cExternalFirst);
}
