#pragma once
// What the family patchers share: a row of a family's table of plain bit-field
// transfers, and the small pieces of the selects they build.
#include <cstdint>

#include "LanguageToolShared/mginst.h"
#include "coff/coff_records.h"
#include "linker/Linker.h"

struct RelocTransfer {
  uint16_t type;
  uint16_t srcBegin;
  uint16_t dstBegin;
  uint16_t width;
};

// A family's table of plain bit-field transfers, indexed by type: every record
// asks it for its row, so the lookup is one load rather than a walk of the rows.
// A row whose type lies outside the types known fails the build.
template <unsigned N>
class TransferTable {
public:
  constexpr explicit TransferTable(const RelocTransfer (&rows)[N]) {
    for (unsigned k = 0; k < N; ++k) {
      if (rows[k].type >= kTypes) throw "relocation type out of range";
      cRows[k] = rows[k];
      cIndex[rows[k].type] = static_cast<uint8_t>(k + 1);
    }
  }
  // The row of the type, or null when the table has none.
  const RelocTransfer *find(uint16_t type) const {
    if (type >= kTypes || cIndex[type] == 0) return nullptr;
    return &cRows[cIndex[type] - 1];
  }

private:
  static constexpr unsigned kTypes = RELOCT_SCNEND_LFSR2 + 1;
  RelocTransfer cRows[N] = {};
  uint8_t cIndex[kTypes] = {};  // one past the row's place; 0 for no row
};

inline bool relocBit(uint32_t value, unsigned n) { return ((value >> n) & 1u) != 0; }

// A select of bit set or bit clear words: word k copies bit valueBit + k of the
// value into bit regBit + k of register reg. The trace shows bit k under label[k];
// tooFew ends the note written when the device needs no select word at all.
struct BitSelect {
  unsigned valueBit;
  uint32_t reg;
  unsigned regBit;
  const char *label[2];
  const char *tooFew;
};

// The name of a relocation type as the traces show it.
inline const char *relocTypeName(uint16_t type) {
  static constexpr const char *kNames[] = {
      "RELOCT_CALL",        "RELOCT_GOTO",         "RELOCT_HIGH",         "RELOCT_LOW",
      "RELOCT_P",           "RELOCT_BANKSEL",      "RELOCT_PAGESEL",      "RELOCT_ALL",
      "RELOCT_IBANKSEL",    "RELOCT_F",            "RELOCT_TRIS",         "RELOCT_MOVLR",
      "RELOCT_MOVLB",       "RELOCT_CALL2",        "RELOCT_FF1",          "RELOCT_FF2",
      "RELOCT_LFSR1",       "RELOCT_LFSR2",        "RELOCT_BRA",          "RELOCT_CONDBRA",
      "RELOCT_UPPER",       "RELOCT_ACCESS",       "RELOCT_PAGESEL_WREG", "RELOCT_PAGESEL_BITS",
      "RELOCT_SCNSZ_LOW",   "RELOCT_SCNSZ_HIGH",   "RELOCT_SCNSZ_UPPER",  "RELOCT_SCNEND_LOW",
      "RELOCT_SCNEND_HIGH", "RELOCT_SCNEND_UPPER", "RELOCT_SCNEND_LFSR1", "RELOCT_SCNEND_LFSR2",
  };
  return type >= 1 && type <= 32 ? kNames[type - 1] : "RELOCT_UNKNOWN";
}

// The bit set or bit clear instruction that copies one bit into a register.
inline InstType setOrClear(bool set) { return set ? InstType::BSF : InstType::BCF; }

inline bool Linker::patchTransfer(const RelocTransfer *row, Data &d, const reloc &r, uint32_t value) const {
  if (!row) return false;
  patchField(d, r, value, row->srcBegin, row->dstBegin, row->width);
  return true;
}
