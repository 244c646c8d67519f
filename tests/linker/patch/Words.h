#pragma once
// Instruction words as raw data holds them: 16 bits, low byte first.
#include <cstdint>
#include <vector>

#include "coff/Data.h"

namespace patchtest {

using Words = std::vector<uint16_t>;

inline std::vector<uint8_t> bytesOf(const Words &words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w & 0xFF));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

inline Words wordsOf(const Data &d) {
  Words out;
  for (uint32_t i = 0; i + 1 < d.size(); i += 2)
    out.push_back(static_cast<uint16_t>(d.bytes()[i] | (d.bytes()[i + 1] << 8)));
  return out;
}

}  // namespace patchtest
