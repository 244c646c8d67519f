// Consistency of the references inside one object. Every pass runs to its end and
// reports each finding on its own, so one run shows every problem.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "coff/Coff.h"
#include "common/Error.h"

namespace {

class Checker {
public:
  explicit Checker(const Coff &coff)
      : cCoff(coff),
        cLast(static_cast<uint32_t>(coff.cSymbols.size()) - 1u),
        // A reader numbers the sections 1 to n: then a number is checked by its range.
        cOneToN(coff.cScnNum.empty() || (coff.cScnNum.begin()->first == 1 &&
                                         static_cast<size_t>(coff.cScnNum.rbegin()->first) == coff.cScnNum.size())) {}

  bool run() {
    if (isClean()) return true;
    checkSectionNumbers();
    checkSymbolNames();
    checkSectionNames();
    checkRelocations();
    checkAuxIndices();
    checkLineNumbers();
    checkSectionMaps();
    return cClean;
  }

private:
  // Whether every check below passes, found in one pass over each table: an object
  // that is clean, as nearly every one is, is not walked once for each check. The
  // checks themselves run only for an object that fails one, to report in order.
  bool isClean() const {
    if (!cCoff.sectionMapsAgree()) return false;
    const size_t kinds = cCoff.cSymKinds.size();
    for (size_t i = 0; i < cCoff.cSymbols.size(); ++i) {
      const syment &s = cCoff.cSymbols[i];
      if (i < kinds && cCoff.cSymKinds[i] != AUX_NONE) {
        if (auxIndicesBad(s, cCoff.cSymKinds[i])) return false;
        continue;
      }
      if (scnumBad(s) || nameBad(s)) return false;
    }
    for (const auto &[name, hdr] : cCoff.cScnHdr.anyOrder())
      if (nameBad(hdr)) return false;
    for (const auto &[name, list] : cCoff.cRelocs.anyOrder()) {
      if (relocsWithoutSymbols(list)) return false;
      for (const reloc &r : list)
        if (outOfRange(r.r_symndx)) return false;
    }
    for (const auto &[name, list] : cCoff.cLineNums.anyOrder())
      for (const coff_lineno &l : list)
        if (outOfRange(l.l_srcndx) || outOfRange(l.l_fcnndx)) return false;
    return true;
  }

  // An index is out of range when it exceeds the last slot; nothing is out of range
  // in an empty table.
  bool outOfRange(uint32_t index) const { return !cCoff.cSymbols.empty() && index > cLast; }

  std::ostringstream &begin() {
    // Made at the first finding: a clean object builds no stream.
    if (!cMessage) cMessage = std::make_unique<std::ostringstream>();
    cMessage->str("");
    *cMessage << "Coff file '" << cCoff.cName << "'";
    return *cMessage;
  }

  void report() {
    Error::report(Error::error, "Coff::verify()", *cMessage);
    cClean = false;
  }

  bool isSymbol(size_t i) const { return i >= cCoff.cSymKinds.size() || cCoff.cSymKinds[i] == AUX_NONE; }

  // Each finding, as both the one-pass check and the reports test it.
  bool scnumBad(const syment &s) const {
    const int scnum = s.n_scnum;
    if (scnum == N_UNDEF || scnum == N_ABS || scnum == N_DEBUG) return false;
    if (cOneToN) return scnum < 1 || static_cast<size_t>(scnum) > cCoff.cScnNum.size();
    return cCoff.cScnNum.count(scnum) == 0;
  }
  bool nameBad(const syment &s) const { return Coff::needsString(s) && !cCoff.cStrTbl.has(s.n_offset()); }
  bool nameBad(const scnhdr &h) const { return Coff::needsString(h) && !cCoff.cStrTbl.has(h.s_offset()); }
  bool relocsWithoutSymbols(const Coff::RelocList &list) const { return cCoff.cSymbols.empty() && !list.empty(); }

  void checkSectionNumbers() {
    for (size_t i = 0; i < cCoff.cSymbols.size(); ++i) {
      if (isSymbol(i) && scnumBad(cCoff.cSymbols[i])) {
        begin() << " symbol[" << i << "] has an invalid n_scnum.";
        report();
      }
    }
  }

  void checkSymbolNames() {
    for (size_t i = 0; i < cCoff.cSymbols.size(); ++i) {
      if (isSymbol(i) && nameBad(cCoff.cSymbols[i])) {
        begin() << " symbol[" << i << "] has an invalid n_offset.";
        report();
      }
    }
  }

  void checkSectionNames() {
    size_t k = 0;
    for (const auto &[name, hdr] : cCoff.cScnHdr) {
      if (nameBad(hdr)) {
        begin() << " section[" << k << "] has an invalid s_offset.";
        report();
      }
      ++k;
    }
  }

  void checkRelocations() {
    for (const auto &[name, list] : cCoff.cRelocs) {
      if (relocsWithoutSymbols(list)) {
        begin() << " has relocation entries but an empty symbol table.";
        report();
      }
      size_t j = 0;
      for (const reloc &r : list) {
        if (outOfRange(r.r_symndx)) {
          begin() << ", section '" << name << "' reloc[" << j << "] has an invalid r_symndx.";
          report();
        }
        ++j;
      }
    }
  }

  bool auxIndicesBad(const syment &slot, int kind) const {
    switch (kind) {
      case AUX_TAG: return outOfRange(auxOf<aux_tag>(slot).x_endndx);
      case AUX_EOS: return outOfRange(auxOf<aux_eos>(slot).x_tagndx);
      case AUX_FCN: {
        aux_fcn a = auxOf<aux_fcn>(slot);
        return outOfRange(a.x_tagndx) || outOfRange(a.x_endndx);
      }
      case AUX_ARR: return outOfRange(auxOf<aux_arr>(slot).x_tagndx);
      case AUX_BOBF: return outOfRange(auxOf<aux_bobf>(slot).x_endndx);
      case AUX_VAR: return outOfRange(auxOf<aux_var>(slot).x_tagndx);
      case AUX_FCN_CALLS: {
        uint32_t callee = auxOf<aux_fcn_calls>(slot).x_calleendx;
        return callee != 0xFFFFFFFFu && outOfRange(callee);
      }
      default: return false;
    }
  }

  void checkAuxIndices() {
    size_t n = std::min(cCoff.cSymbols.size(), cCoff.cSymKinds.size());
    for (size_t i = 0; i < n; ++i) {
      if (auxIndicesBad(cCoff.cSymbols[i], cCoff.cSymKinds[i])) {
        begin() << " symbol[" << i << "] has an invalid index.";
        report();
      }
    }
  }

  void checkLineNumbers() {
    for (const auto &[name, list] : cCoff.cLineNums) {
      size_t j = 0;
      for (const coff_lineno &l : list) {
        if (outOfRange(l.l_srcndx)) {
          begin() << ", section '" << name << "' line[" << j << "] has an invalid l_srcndx.";
          report();
        }
        if (outOfRange(l.l_fcnndx)) {
          begin() << ", section '" << name << "' line[" << j << "] has an invalid l_fcnndx.";
          report();
        }
        ++j;
      }
    }
  }

  void checkSectionMaps() {
    if (!cCoff.sectionMapsAgree()) {
      begin() << ", cScnHdr.size() != cScnNum.size() . ";
      report();
    }
  }

  const Coff &cCoff;
  uint32_t cLast;
  bool cOneToN;
  std::unique_ptr<std::ostringstream> cMessage;
  bool cClean = true;
};

}  // namespace

bool Coff::verify() const { return Checker(*this).run(); }
