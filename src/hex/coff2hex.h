#pragma once
// Selection of an executable's program memory for the HEX writer.

#include <cstdint>
#include <ostream>
#include <vector>

#include "coff/Coff.h"
#include "hex/Hexfile.h"

// A range of program-memory locations given with /r, both ends inclusive.
class AddrRange {
public:
  AddrRange() = default;
  AddrRange(uint32_t start, uint32_t end) : cStart(start), cEnd(end) {}

  bool contains(uint32_t address) const { return cStart <= address && address <= cEnd; }
  void print(std::ostream &out) const;

  uint32_t cStart = 0;
  uint32_t cEnd = 0;
};

using AddrRangeList = std::vector<AddrRange>;

class coff2hex : public Hex {
public:
  // Fills this object with the code and ROM-data bytes of the executable, only the
  // locations inside the ranges when any are given. Null when ranges select nothing,
  // and after a reported error, such as sections that overlap (whatever the ranges).
  Hex *transform(Coff &coff, const AddrRangeList &ranges);
  static bool isValidAddr(uint64_t address, const AddrRangeList &ranges);

private:
  void addRuns(uint64_t location, const Data &contents, uint32_t step, uint64_t bytesPerWord, uint32_t padding,
               const AddrRangeList &ranges);
  // size bytes of contents from offset on, followed by padding zero bytes.
  void addRange(uint64_t byteAddress, const Data &contents, uint32_t offset, uint32_t size, uint32_t padding);
};
