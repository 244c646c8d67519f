// The call graph with the edges interrupts add, the interference between
// functions with overlay locals, and the owner of every activation record.
//
// Functions are identified by their symbol entries, which stay in place for the
// whole link. Every walk keeps its own stack: a call chain may be as long as the
// firmware has functions.
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Debug.h"
#include "common/Error.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

constexpr uint32_t kCallThroughPointer = 0xFFFFFFFFu;

[[noreturn]] void refuse(const char *where, const std::string &message) {
  Error::report(Error::error, where, message);
  Error::terminate(-1);
}

// The defined functions of one input, slot by slot; aux slots are never read as
// symbols, and a count of aux slots running past the table stops at its end.
template <typename Visit>
void eachDefinedFunction(const Coff &coff, Visit visit) {
  const size_t count = coff.cSymbols.size();
  linkwalk::forEachSymbol(coff, [&](size_t slot, const syment &sym) {
    if (!isFcn(sym) || Coff::isExtReference(sym)) return;
    visit(slot, std::min<size_t>(numAux(sym), count - slot - 1));
  });
}

}  // namespace

bool Linker::InterferenceGraph::reaches(const syment *from, const syment *to) const {
  auto row = index.find(from);
  auto column = index.find(to);
  if (row == index.end() || column == index.end()) return false;
  return (reach[row->second][column->second / 64] >> (column->second % 64)) & 1u;
}

void Linker::buildCallGraph() {
  cFuncs.clear();
  cCallGraph.clear();
  bool overlayLocals = false;
  bool callThroughPointer = false;

  size_t input = 0;
  for (const Coff *coff : cCoff) {
    eachDefinedFunction(*coff, [&](size_t slot, size_t auxCount) {
      const syment &sym = coff->cSymbols[slot];
      Func func;
      func.sym = &sym;
      func.name = Coff::getName(sym, cOutput.cStrTbl);
      // A function without its aux_fcn slot has no activation record and no calls.
      func.hasActRec = auxCount > 0 && auxOf<aux_fcn>(coff->cSymbols[slot + 1]).x_actscnum != 0;
      overlayLocals = overlayLocals || func.hasActRec;
      for (size_t a = 2; a <= auxCount; ++a) {
        const auto call = auxOf<aux_fcn_calls>(coff->cSymbols[slot + a]);
        if (call.x_is_interrupt != 0) {
          func.interruptKind = static_cast<int32_t>(call.x_is_interrupt);
          continue;
        }
        if (call.x_calleendx == kCallThroughPointer) {
          callThroughPointer = true;
          continue;
        }
        if (call.x_calleendx >= coff->cSymbols.size())
          refuse("Linker::buildCallGraph", "function '" + func.name + "' of '" + coff->cName + "' calls symbol " +
                                               std::to_string(call.x_calleendx) + ", which lies past the end of its symbol table");
        const syment *callee = &coff->cSymbols[call.x_calleendx];
        if (Coff::isExtReference(*callee)) callee = boundDefinition(input, callee);
        cCallGraph[&sym].insert(callee);
      }
      cFuncs.push_back(std::move(func));
    });
    ++input;
  }

  const syment *mainSym = nullptr;
  for (const Func &func : cFuncs)
    if (func.name == "main") mainSym = func.sym;
  if (overlayLocals && !mainSym) refuse("Linker::buildCallGraph", "unable to resolve symbol 'main'");

  std::vector<const syment *> kind1;
  std::vector<const syment *> kind2;
  for (const Func &func : cFuncs) {
    if (func.interruptKind == 1) kind1.push_back(func.sym);
    if (func.interruptKind == 2) kind2.push_back(func.sym);
  }
  // Propagation follows the calls as they were before any interrupt edge.
  const CallGraph direct = cCallGraph;
  std::set<const syment *> visited;
  auto propagate = [&](const syment *root, const syment *handler) {
    visited.clear();
    propagateInterruptCalls(visited, direct, root, handler);
  };
  // Without 'main' (possible only without overlay locals) nothing is rooted there.
  for (const syment *h1 : kind1)
    if (mainSym) propagate(mainSym, h1);
  for (const syment *h2 : kind2) {
    if (mainSym) propagate(mainSym, h2);
    for (const syment *h1 : kind1) propagate(h1, h2);
  }

  Debug("Linker::buildCallGraph", 0);

  if (overlayLocals && callThroughPointer)
    refuse("Linker::buildCallGraph", "higher order function calls not supported yet in the presence of the overlay storage class");
}

// The handler becomes a direct callee of the root and of everything the root
// reaches through direct calls. An unbound callee (null) calls nothing.
void Linker::propagateInterruptCalls(std::set<const syment *> &visited, const CallGraph &callGraph,
                                     const syment *root, const syment *handler) {
  std::vector<const syment *> pending{root};
  visited.insert(root);
  while (!pending.empty()) {
    const syment *func = pending.back();
    pending.pop_back();
    cCallGraph[func].insert(handler);
    auto calls = callGraph.find(func);
    if (calls == callGraph.end()) continue;
    for (const syment *callee : calls->second)
      if (callee && visited.insert(callee).second) pending.push_back(callee);
  }
}

// Only functions with overlay locals are ever asked about (the recursion check
// and the packing of their records), so reachability is worked out from those
// alone, one walk each over the numbered call graph.
void Linker::buildInterferenceGraph() {
  cInterferenceGraph = InterferenceGraph{};

  std::unordered_map<const syment *, uint32_t> number;
  std::vector<const syment *> funcs;
  auto numberOf = [&](const syment *sym) {
    auto [it, added] = number.emplace(sym, static_cast<uint32_t>(funcs.size()));
    if (added) funcs.push_back(sym);
    return it->second;
  };
  for (const Func &func : cFuncs) numberOf(func.sym);
  std::vector<std::vector<uint32_t>> callees(funcs.size());
  for (const auto &[caller, calls] : cCallGraph) {
    if (!caller) continue;
    uint32_t from = numberOf(caller);
    callees.resize(funcs.size());
    for (const syment *callee : calls)
      if (callee) callees[from].push_back(numberOf(callee));
  }
  callees.resize(funcs.size());

  std::vector<uint32_t> rowOf(funcs.size(), UINT32_MAX);
  for (const Func &func : cFuncs)
    if (func.hasActRec) {
      uint32_t row = static_cast<uint32_t>(cInterferenceGraph.reach.size());
      rowOf[number.at(func.sym)] = row;
      cInterferenceGraph.index.emplace(func.sym, row);
      cInterferenceGraph.reach.emplace_back();
    }
  const size_t words = (cInterferenceGraph.reach.size() + 63) / 64;

  // Each walk marks with its own stamp, so the marks need no clearing.
  std::vector<uint32_t> seen(funcs.size(), 0);
  std::vector<uint32_t> pending;
  uint32_t stamp = 0;
  for (const Func &func : cFuncs) {
    if (!func.hasActRec) continue;
    auto &bits = cInterferenceGraph.reach[rowOf[number.at(func.sym)]];
    bits.assign(words, 0);
    ++stamp;
    pending.assign(1, number.at(func.sym));
    // The function itself is reached only through a call back to it.
    while (!pending.empty()) {
      uint32_t at = pending.back();
      pending.pop_back();
      for (uint32_t next : callees[at]) {
        if (seen[next] == stamp) continue;
        seen[next] = stamp;
        pending.push_back(next);
        if (rowOf[next] != UINT32_MAX) bits[rowOf[next] / 64] |= uint64_t{1} << (rowOf[next] % 64);
      }
    }
  }

  // Interference runs both ways: the packing asks it of every pair it compares.
  auto &either = cInterferenceGraph.either;
  either = cInterferenceGraph.reach;
  for (size_t row = 0; row < either.size(); ++row)
    for (size_t word = 0; word < words; ++word)
      for (uint64_t bits = cInterferenceGraph.reach[row][word]; bits; bits &= bits - 1) {
        size_t column = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        either[column][row / 64] |= uint64_t{1} << (row % 64);
      }

  Debug("Linker::buildInterferenceGraph", 0);

  for (const Func &func : cFuncs)
    if (func.hasActRec && cInterferenceGraph.reaches(func.sym, func.sym))
      refuse("Linker::buildInterferenceGraph",
             "Recursion not supported for functions with locals of \"overlay\" storage class: " + func.name);
  cFuncs.clear();
  cFuncs.shrink_to_fit();
}

// An x_actscnum must name an activation-record section of the function's own
// input; anything else is refused here rather than placed as a nameless section.
void Linker::buildScnActivationRecordMap() {
  cScnActRec.clear();
  cScnActRecOwners.clear();
  for (const Coff *coff : cCoff) {
    eachDefinedFunction(*coff, [&](size_t slot, size_t auxCount) {
      if (auxCount == 0) return;
      int16_t number = auxOf<aux_fcn>(coff->cSymbols[slot + 1]).x_actscnum;
      if (number == 0) return;
      const syment &sym = coff->cSymbols[slot];
      auto section = coff->cScnNum.find(number);
      auto header = section == coff->cScnNum.end() ? coff->cScnHdr.end() : coff->cScnHdr.find(section->second);
      if (header == coff->cScnHdr.end() || Coff::getScnType(header->second) != Coff::actrec)
        refuse("Linker::buildScnActivationRecordMap",
               "function '" + Coff::getName(sym, cOutput.cStrTbl) + "' of '" + coff->cName +
                   "' names section number " + std::to_string(number) + ", which is no activation-record section");
      cScnActRec[section->second] = &sym;
      cScnActRecOwners[section->second].push_back(&sym);
    });
  }
}
