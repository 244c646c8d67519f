// Relocation patching: the walk over every input's relocation records, the call
// check of the Wren family that runs before it, and the bit-level writes that
// every family patcher goes through.
#include <iostream>
#include <sstream>

#include "common/Assert.h"
#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/PatchTable.h"
#include "linker/SymbolWalk.h"

namespace {

const char *const kSource = "src/Linker";

std::string recordAt(const reloc &r) { return "relocation at offset " + hexPrint(r.r_vaddr, 4); }

std::string inFileAndSection(const Coff &coff, const std::string &scnName) {
  return "file '" + coff.cName + "', section '" + scnName + "', ";
}

// The slots of an input's symbol table that the linker's walk takes for symbols:
// the ones whose names the string merge moved. Every other slot is an aux slot.
// A byte a slot rather than a bit: every record reads its slot.
std::vector<uint8_t> symbolSlots(const Coff &coff) {
  std::vector<uint8_t> slots(coff.cSymbols.size());
  linkwalk::forEachSymbol(coff, [&](size_t slot, const syment &) { slots[slot] = 1; });
  return slots;
}

// Records name symbols of their own input's symbol table; a corrupt object may
// name a slot past its end, or an aux slot, whose bytes are no symbol at all.
std::string notASymbol(const reloc &r, const std::vector<uint8_t> &symbols) {
  std::ostringstream out;
  if (r.r_symndx >= symbols.size()) {
    out << recordAt(r) << " names symbol " << r.r_symndx << ", past the end of the symbol table ("
        << symbols.size() << " entries).";
  } else {
    out << recordAt(r) << " names symbol " << r.r_symndx << ", an aux entry of the symbol table.";
  }
  return out.str();
}

// The message is built only for a record that names no symbol.
inline bool namesSymbol(const reloc &r, const std::vector<uint8_t> &symbols, std::string &err) {
  if (r.r_symndx < symbols.size() && symbols[r.r_symndx]) [[likely]]
    return true;
  err = notASymbol(r, symbols);
  return false;
}

void traceRecord(const char *where, const Coff &coff, const std::string &scnName, const reloc &r) {
  std::cout << where << " - file '" << coff.cName << "', section '" << scnName << "'\n";
  print(r, std::cout);
}

// The family patcher doPatch hands the records to: the name of its trace switch.
const char *patcherName(InstSet family) {
  switch (family) {
    case InstSet::Hawk: return "Linker::doPatchHawk";
    case InstSet::Kite: return "Linker::doPatchKite";
    case InstSet::Wren: return "Linker::doPatchWren";
    case InstSet::Lark: return "Linker::doPatchLark";
  }
  return "Linker::doPatch";
}

}  // namespace

void Linker::wordOutside(const Data &d, const reloc &r, uint32_t rawOffset, std::string &err) {
  std::ostringstream out;
  out << recordAt(r) << (rawOffset == r.r_vaddr ? " lies" : " writes its second word") << " outside the section's "
      << d.size() << " bytes of data.";
  err = out.str();
}

// On Wren a call reaches only the lower half of a page; checked for every record
// before any word is patched, so a refused link leaves every word as it was.
bool Linker::verifyRelocations(std::string &err) {
  if (cInstSet != InstSet::Wren) return true;
  const uint32_t page = getLocationsPerPage(cProcessor);
  const uint32_t half = page / 2;
  const bool trace = static_cast<bool>(Debug("Linker::verifyRelocations"));
  for (const Coff *coff : cCoff) {
    std::vector<uint8_t> symbols;
    for (const InputScn &scn : scnsOf(*coff)) {
      if (!scn.relocs) continue;
      const std::string &name = *scn.name;
      for (const reloc &r : *scn.relocs) {
        if (trace) traceRecord("Linker::verifyRelocations()", *coff, name, r);
        if (r.r_type != RELOCT_CALL) continue;
        if (symbols.empty()) symbols = symbolSlots(*coff);
        std::string msg;
        if (!namesSymbol(r, symbols, msg)) {
          err = inFileAndSection(*coff, name) + msg;
          return false;
        }
        if (relocValue(r, coff->cSymbols) % page >= half) {
          err = inFileAndSection(*coff, name) + "performs a call to \n symbol '" +
                std::string(nameOf(coff->cSymbols[r.r_symndx])) + "' which is not in the lower half of a page.";
          return false;
        }
      }
    }
  }
  return true;
}

// Only patchSections hands records to the family patchers.
inline bool Linker::doPatch(uint32_t partStart, Data &d, const reloc &r, const std::vector<syment> &symbols,
                            const StrTbl &strtbl, std::string &err) {
  switch (cInstSet) {
    case InstSet::Hawk: return doPatchHawk(partStart, d, r, symbols, strtbl, err);
    case InstSet::Kite: return doPatchKite(d, r, symbols, err);
    case InstSet::Wren: return doPatchWren(d, r, symbols, err);
    case InstSet::Lark: return doPatchLark(d, r, symbols, err);
  }
  return false;
}

// The region, the part's start and the raw data are looked up once per section;
// every record is checked against the symbol table and the section's data before
// its patcher runs, so nothing is ever written outside the data.
bool Linker::patchSections(std::string &err) {
  const bool trace = static_cast<bool>(Debug("Linker::patchSections"));
  cPatchTrace = static_cast<bool>(Debug(patcherName(cInstSet)));
  // A section without raw data has no word to patch; an empty stand-in keeps the
  // input's tables as they are and fails every record's bounds check.
  Data none;
  std::string msg;
  for (Coff *coff : cCoff) {
    std::vector<uint8_t> symbols;
    for (InputScn &scn : scnsOf(*coff)) {
      if (!scn.relocs || scn.relocs->empty()) continue;
      const std::string &name = *scn.name;
      if (symbols.empty()) symbols = symbolSlots(*coff);

      const uint32_t partStart = startsOf(scn, *coff).partStart;
      Data &d = scn.data ? *scn.data : none;

      for (const reloc &r : *scn.relocs) {
        if (trace) traceRecord("Linker::patchSections()", *coff, name, r);
        if (!namesSymbol(r, symbols, msg) || !holdsWord(d, r, r.r_vaddr, msg) ||
            !doPatch(partStart, d, r, coff->cSymbols, cOutput.cStrTbl, msg)) {
          err = inFileAndSection(*coff, name) + msg;
          return false;
        }
      }
    }
  }
  // The relocations live in their object's arena, which returns nothing before the
  // object goes: they stay with the inputs, whose peak is reached before this step.
  return true;
}

std::ostream *Linker::patchTrace(const reloc &r) const {
  if (!cPatchTrace) return nullptr;
  std::cout << patcherName(cInstSet) << "() - " << relocTypeName(r.r_type);
  return &std::cout;
}

uint16_t Linker::patchInst(Data &d, uint32_t rawOffset, InstType type, uint32_t operandOne,
                           uint32_t operandTwo) const {
  uint16_t word = 0;
  setInstType(&word, type, cInstSet);
  setOperandOne(&word, operandOne, cInstSet);
  setOperandTwo(&word, operandTwo, cInstSet);
  patch(d, rawOffset, word, 0, 0, 16);
  return word;
}

void Linker::patchAny(Data &d, uint32_t rawOffset, uint32_t value, uint16_t srcBegin, uint16_t dstBegin,
                      uint16_t width) {
  TOVA_ASSERT(kSource, width <= 16);
  TOVA_ASSERT(kSource, srcBegin < 32);
  TOVA_ASSERT(kSource, dstBegin < 16);
  TOVA_ASSERT(kSource, (srcBegin + width) < 32);
  TOVA_ASSERT(kSource, rawOffset <= d.size());
  // The field's bits within the little-endian word; each byte the field touches is
  // written whole, keeping its bits outside the field, and must lie inside d.
  const uint32_t mask = ((1u << width) - 1u) << dstBegin;
  const uint32_t field = ((value >> srcBegin) << dstBegin) & mask;
  uint8_t *bytes = d.bytes();
  // Nearly every field lies within the word, and the word within d: both its
  // bytes are rewritten, a byte outside the field with the value it had.
  if (mask <= 0xFFFFu && static_cast<uint64_t>(rawOffset) + 2 <= d.size()) {
    uint8_t *word = bytes + rawOffset;
    word[0] = static_cast<uint8_t>((word[0] & ~mask) | field);
    word[1] = static_cast<uint8_t>((word[1] & ~(mask >> 8)) | (field >> 8));
    return;
  }
  for (uint32_t k = 0; (mask >> (8 * k)) != 0; ++k) {
    const uint8_t keep = static_cast<uint8_t>(~(mask >> (8 * k)));
    if (keep == 0xFF) continue;
    TOVA_ASSERT(kSource, static_cast<uint64_t>(rawOffset) + k < d.size());
    uint8_t &byte = bytes[rawOffset + k];
    byte = static_cast<uint8_t>((byte & keep) | (field >> (8 * k)));
  }
}

void Linker::traceField(const reloc &r, uint32_t value, uint16_t srcBegin, uint16_t dstBegin,
                        uint16_t width) const {
  if (std::ostream *out = patchTrace(r))
    *out << ": srcBegin=" << srcBegin << ", dstBegin=" << dstBegin << ", width=" << width
         << ", rawOffset=" << hexPrint(r.r_vaddr, 4) << ", value=" << hexPrint(value, 4) << '\n';
}

bool Linker::patchBitSelect(Data &d, const reloc &r, uint32_t value, unsigned words, const BitSelect &select,
                            std::string &err) const {
  if (words >= 2 && !holdsWord(d, r, r.r_vaddr + 2, err)) return false;
  uint16_t built[2] = {};
  for (unsigned k = 0; k < words; ++k)
    built[k] = patchInst(d, r.r_vaddr + 2 * k, setOrClear(relocBit(value, select.valueBit + k)), select.reg,
                         select.regBit + k);
  if (std::ostream *out = patchTrace(r)) {
    if (words == 0 && select.tooFew) {
      *out << " encountered for a device with " << select.tooFew << "!\n";
    } else {
      *out << ": value=" << hexPrint(value, 4);
      for (unsigned k = 0; k < words; ++k)
        *out << ", " << select.label[k] << '=' << relocBit(value, select.valueBit + k);
      for (unsigned k = 0; k < words; ++k) *out << ", opcode" << k + 1 << '=' << hexPrint(built[k], 2);
      *out << '\n';
    }
  }
  return true;
}

bool Linker::patchWregPageSelect(Data &d, const reloc &r, uint32_t value, uint32_t pclath, std::string &err) const {
  // Two words whatever the number of pages.
  if (!holdsWord(d, r, r.r_vaddr + 2, err)) return false;
  const uint32_t literal = (value >> 8) & 0xFF;
  const uint16_t first = patchInst(d, r.r_vaddr, InstType::MOVLW, literal);
  const uint16_t second = patchInst(d, r.r_vaddr + 2, InstType::MOVWF, pclath);
  if (std::ostream *out = patchTrace(r))
    *out << ": value=" << hexPrint(value, 4) << ", literal=" << hexPrint(literal, 1)
         << ", opcode1=" << hexPrint(first, 2) << ", opcode2=" << hexPrint(second, 2) << '\n';
  return true;
}

void Linker::bitToggle(Data &d, uint32_t bitPos, bool value) {
  // Compared by bytes: eight times the size would wrap for data of 512 MiB.
  if (bitPos / 8 >= d.size()) tova::assertFailed("bitPos < 8 * d.size ()", kSource, __LINE__);
  uint8_t &byte = d.bytes()[bitPos / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bitPos % 8));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}
