#pragma once
// The objects every link benchmark generates: built for one Hawk device, each naming
// its own source file, so that the links exercise the family's patcher.
#include <cstdint>
#include <string>

#include "CoffBuilder.h"

namespace benchgen {

constexpr uint32_t kHawkEval = 0x801C;
constexpr uint32_t kHawkRomWidthBits = 8;

inline testsupport::CoffBuilder hawkObject(const std::string &name) {
  testsupport::CoffBuilder b(name);
  b.processor(kHawkEval, kHawkRomWidthBits, 8);
  b.file(name + ".asm");
  return b;
}

}  // namespace benchgen
