// The output object's section numbering, symbol table, line numbers and the long
// names of the initialisation images. Symbol values and line addresses are taken
// over as relocation left them in the inputs; nothing is relocated here.
#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"

namespace {

// The first aux entry of a symbol with every symbol index it holds moved by base;
// the indices of the other kinds are not symbol indices.
syment shiftFirstAux(const syment &slot, int kind, uint32_t base) {
  switch (kind) {
    case AUX_TAG: {
      aux_tag a = auxOf<aux_tag>(slot);
      a.x_endndx += base;
      return toSyment(a);
    }
    case AUX_EOS: {
      aux_eos a = auxOf<aux_eos>(slot);
      a.x_tagndx += base;
      return toSyment(a);
    }
    case AUX_FCN: {
      aux_fcn a = auxOf<aux_fcn>(slot);
      a.x_tagndx += base;
      a.x_endndx += base;
      return toSyment(a);
    }
    case AUX_ARR: {
      aux_arr a = auxOf<aux_arr>(slot);
      a.x_tagndx += base;
      return toSyment(a);
    }
    case AUX_BOBF: {
      aux_bobf a = auxOf<aux_bobf>(slot);
      a.x_endndx += base;
      return toSyment(a);
    }
    case AUX_VAR: {
      aux_var a = auxOf<aux_var>(slot);
      a.x_tagndx += base;
      return toSyment(a);
    }
    default: return slot;
  }
}

// A callee index names a slot of the same input table, so it moves with the
// input; 0xFFFFFFFF marks a call through a pointer and names no slot.
syment shiftCallee(const syment &slot, uint32_t base) {
  aux_fcn_calls a = auxOf<aux_fcn_calls>(slot);
  if (a.x_calleendx == 0xFFFFFFFFu) return slot;
  a.x_calleendx += base;
  return toSyment(a);
}

bool holdsIndices(int kind) {
  return kind == AUX_TAG || kind == AUX_EOS || kind == AUX_FCN || kind == AUX_ARR || kind == AUX_BOBF ||
         kind == AUX_VAR;
}

void traceSymbolTbl(const std::string &text) { std::cout << "Linker::buildOutputSymbolTbl() - " << text << '\n'; }

}  // namespace

bool Linker::buildOutputScnNum(std::string &) {
  const bool trace = static_cast<bool>(Debug("Linker::buildOutputScnNum"));
  // By the names' numbers in cScnIndex: whether each already has its output number.
  std::vector<uint8_t> numbered;
  cOutputScns.clear();
  cOutputScns.reserve(cScnIndex.size());
  // A name that already has its number keeps it; only new names take the next one.
  auto numberAs = [&](uint32_t scn, const std::string &name) {
    if (scn >= numbered.size()) numbered.resize(cScnIndex.size());
    if (numbered[scn]) return;
    numbered[scn] = true;
    cOutputScns.push_back(scn);
    if (trace)
      std::cout << "Linker::buildOutputScnNum() - section '" << name << "' number "
                << hexPrint(static_cast<uint32_t>(cOutputScns.size()), 4) << '\n';
  };
  auto number = [&](const std::string &name) { numberAs(cScnIndex.add(name), name); };
  for (const Coff *coff : cCoff) {
    for (const InputScn &scn : scnsOf(*coff)) {
      if (scn.scn < numbered.size() && numbered[scn.scn]) continue;
      numberAs(scn.scn, *scn.name);
      if (cScnType.has(scn.scn) && cScnType.at(scn.scn) == Coff::idata) number(getInitImageName(*scn.name));
    }
  }
  number(cInitTableScnName);
  if (cStackDescSet) number(cStackScnName);
  fillOutputScnNum();
  return true;
}

// The output's numbers join its table in one pass in number order, each at the
// table's end; the later steps that ask by section number read cOutputScns.
void Linker::fillOutputScnNum() {
  cOutputParts.assign(cScnIndex.size(), coffio::ScnParts{});
  cOutput.cScnNum.reserve(cOutputScns.size());
  int number = 0;
  for (const uint32_t scn : cOutputScns) cOutput.cScnNum.try_emplace(++number, cScnIndex.name(scn));
}

bool Linker::buildOutputSymbolTbl(std::string &) {
  if (cStrip) return true;
  const bool trace = static_cast<bool>(Debug("Linker::buildOutputSymbolTbl"));
  // The output's number of each section, by its number in cScnIndex; every input
  // section has one, as buildOutputScnNum numbers them all.
  std::vector<int16_t> outputNumber(cScnIndex.size(), 0);
  for (size_t k = 0; k < cOutputScns.size(); ++k) outputNumber[cOutputScns[k]] = static_cast<int16_t>(k + 1);

  // Each input's entries start where the ones before end. Inputs mostly come in
  // name order: each name then joins the map at its end, past one comparison.
  size_t total = 0;
  for (const Coff *coff : cCoff) {
    cFileSymBase.insert_or_assign(cFileSymBase.end(), coff->cName, static_cast<int>(total));
    total += coff->cSymbols.size();
  }
  cOutput.cSymbols.reserve(total);
  cOutput.cSymKinds.reserve(total);

  uint32_t base = 0;
  BySymbolScnNum<int16_t> numberOf;  // the output's number of each input section
  for (const Coff *coff : cCoff) {
    if (trace) traceSymbolTbl("file '" + coff->cName + "' starts at index " + hexPrint(base, 4));
    numberOf.fill(*coff, scnsOf(*coff), [&](const InputScn &scn) { return outputNumber[scn.scn]; });
    const std::vector<syment> &symbols = coff->cSymbols;
    size_t n = symbols.size();
    size_t i = 0;
    auto named = [&](const std::string &text) {
      traceSymbolTbl("symbol '" + std::string(nameOf(symbols[i])) + "' " + text);
    };
    // The input's table goes over whole; only the slots that name sections or
    // symbol indices are then changed in place.
    const size_t first = cOutput.cSymbols.size();
    cOutput.cSymbols.insert(cOutput.cSymbols.end(), symbols.begin(), symbols.end());
    cOutput.cSymKinds.resize(first + n, AUX_NONE);
    syment *out = cOutput.cSymbols.data() + first;
    int *kinds = cOutput.cSymKinds.data() + first;
    while (i < n) {
      const syment &sym = symbols[i];
      if (sym.n_scnum > 0) {
        if (const int16_t *to = numberOf.of(sym.n_scnum)) {
          const int16_t number = *to;
          if (trace)
            named("section number " + hexPrint(static_cast<uint32_t>(sym.n_scnum), 4) + " to " +
                  hexPrint(static_cast<uint32_t>(number), 4));
          out[i].n_scnum = number;
        }
      }
      // A run of aux entries that the table cuts short ends with the table.
      size_t last = std::min(n - 1, i + static_cast<size_t>(numAux(sym)));
      if (i < last) {
        int kind = hasAux(symbols[i]);
        out[i + 1] = shiftFirstAux(symbols[i + 1], kind, base);
        kinds[i + 1] = kind;
        if (trace && holdsIndices(kind))
          named("aux kind " + std::to_string(kind) + " indices moved by " + hexPrint(base, 4));
      }
      for (size_t a = i + 2; a <= last; ++a) {
        out[a] = shiftCallee(symbols[a], base);
        kinds[a] = AUX_FCN_CALLS;
        if (trace)
          named("callee index " + hexPrint(auxOf<aux_fcn_calls>(symbols[a]).x_calleendx, 4) + " to " +
                hexPrint(auxOf<aux_fcn_calls>(out[a]).x_calleendx, 4));
      }
      i = last + 1;
    }
    base += static_cast<uint32_t>(n);
  }
  return true;
}

bool Linker::buildOutputLineInfo(std::string &) {
  if (cStrip) return true;
  const bool trace = static_cast<bool>(Debug("Linker::buildOutputLineInfo"));
  // Each input's base is the count of entries before it in the output table, as the
  // symbol step laid them out; inputs that share a file name still find their own.
  uint32_t base = 0;
  // The output's entries of each section, by its number in cScnIndex, once made.
  std::vector<std::vector<coff_lineno> *> outputLines(cScnIndex.size());
  if (cOutputParts.size() < cScnIndex.size()) cOutputParts.resize(cScnIndex.size());
  for (const Coff *coff : cCoff) {
    for (const InputScn &scn : scnsOf(*coff)) {
      if (!scn.lines || !cScnType.has(scn.scn) || cScnType.at(scn.scn) != Coff::code) continue;
      const std::string &name = *scn.name;
      std::vector<coff_lineno> *&out = outputLines[scn.scn];
      if (!out) {
        out = &cOutput.cLineNums[name];
        cOutputParts[scn.scn].lines = out;
      }
      for (coff_lineno line : *scn.lines) {
        line.l_srcndx += base;
        line.l_fcnndx += base;
        if (trace)
          std::cout << "Linker::buildOutputLineInfo() - line num '" << line.l_lnno << "' in section '" << name
                    << "' of file '" << coff->cName << "' srcndx " << hexPrint(line.l_srcndx - base, 4) << " to "
                    << hexPrint(line.l_srcndx, 4) << ", fcnndx " << hexPrint(line.l_fcnndx - base, 4) << " to "
                    << hexPrint(line.l_fcnndx, 4) << '\n';
        out->push_back(line);
      }
    }
    base += static_cast<uint32_t>(coff->cSymbols.size());
  }
  return true;
}

uint32_t Linker::appendOutputString(const std::string &text) { return cOutput.cStrTbl.append(text); }

bool Linker::addInitScnNames(std::string &) {
  for (const auto &[name, type] : cScnType) {
    if (type != Coff::idata) continue;
    std::string image = getInitImageName(name);
    if (image.size() > 8) appendOutputString(image);
  }
  return true;
}
