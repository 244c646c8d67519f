#pragma once
// What the family patchers share: a row of a family's table of plain bit-field
// transfers, and the small pieces of the selects they build.
#include <cstdint>

#include "LanguageToolShared/mginst.h"

struct RelocTransfer {
  uint16_t type;
  uint16_t srcBegin;
  uint16_t dstBegin;
  uint16_t width;
};

// The row of the type, or null when the family's table has none.
template <unsigned N>
const RelocTransfer *findTransfer(const RelocTransfer (&table)[N], uint16_t type) {
  for (const RelocTransfer &row : table)
    if (row.type == type) return &row;
  return nullptr;
}

inline bool relocBit(uint32_t value, unsigned n) { return ((value >> n) & 1u) != 0; }

// The bit set or bit clear instruction that copies one bit into a register.
inline InstType setOrClear(bool set) { return set ? InstType::BSF : InstType::BCF; }
