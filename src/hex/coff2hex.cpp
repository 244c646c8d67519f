#include "hex/coff2hex.h"

#include <cstring>
#include <utility>

#include "coff/ProgramSections.h"
#include "common/Error.h"
#include "common/OutputNames.h"
#include "common/TextUtil.h"

namespace {

// Bytes of one program-memory location; false after a reported error when the
// executable does not say how wide its locations are.
bool bytesPerWordOf(const Coff &coff, uint64_t &bytesPerWord) {
  if (coff.cFileHdr.f_opthdr != 16) {
    Error::report(Error::error, "coff2hex::transform()",
                  "Coff file '" + coff.cName + "' has no optional file header, so its program memory width is unknown.");
    return false;
  }
  bytesPerWord = (uint64_t{coff.cOptHdr.rom_width_bits} + 7) / 8;
  if (bytesPerWord == 0) {
    Error::report(Error::error, "coff2hex::transform()",
                  "Coff file '" + coff.cName + "' gives a program memory width of 0 bits.");
    return false;
  }
  return true;
}

}  // namespace

void AddrRange::print(std::ostream &out) const {
  out << "AddrRange:  cStart=" << hexPrint(cStart, 4) << "cEnd=" << hexPrint(cEnd, 4) << '\n';
}

bool coff2hex::isValidAddr(uint64_t address, const AddrRangeList &ranges) {
  if (address > 0xFFFFFFFFu) return false;
  for (const AddrRange &range : ranges)
    if (range.contains(static_cast<uint32_t>(address))) return true;
  return false;
}

Hex *coff2hex::transform(Coff &coff, const AddrRangeList &ranges) {
  uint64_t bytesPerWord = 0;
  if (!bytesPerWordOf(coff, bytesPerWord)) return nullptr;
  std::vector<ProgramSection> sections = programSections(coff);
  std::vector<SectionSpan> spans;
  spans.reserve(sections.size());
  for (const ProgramSection &s : sections) spans.push_back({s.cName, s.cHdr->s_paddr * bytesPerWord, s.cData->size()});
  // Two records for one address would leave the programmer to pick a byte.
  if (!checkSpansApart(spans, coff.cName, "coff2hex::transform()")) return nullptr;
  // Locations of one byte are taken byte by byte; wider ones as byte pairs, an odd
  // last byte completed with a zero byte.
  uint32_t step = bytesPerWord == 1 ? 1 : 2;
  for (const ProgramSection &s : sections) {
    const std::string &name = *s.cName;
    uint64_t byteAddress = s.cHdr->s_paddr * bytesPerWord;
    uint64_t size = s.cData->size();
    uint64_t padded = size + size % step;
    if (byteAddress + padded - 1 > 0xFFFFFFFFu) {
      Error::report(Error::error, "coff2hex::transform()",
                    "Section '" + name + "' of Coff file '" + coff.cName + "' lies beyond the 32-bit address space.");
      cRanges.clear();
      return nullptr;
    }
    // With an odd number of bytes per location the zero byte may fall where the next
    // section begins; that byte is the section's, not the padding's.
    uint32_t padding = padded != size && !spanStartsAt(spans, byteAddress + size) ? 1 : 0;
    if (ranges.empty())
      addRange(byteAddress, *s.cData, 0, static_cast<uint32_t>(size), padding);
    else
      addRuns(s.cHdr->s_paddr, *s.cData, step, bytesPerWord, padding, ranges);
  }
  if (!ranges.empty() && cRanges.empty()) return nullptr;
  cFileBaseName = tova::outputBase(coff.cName);
  return this;
}

// A run is a maximal stretch of selected locations inside one section; each becomes
// one range, so runs never join across sections.
void coff2hex::addRuns(uint64_t location, const Data &contents, uint32_t step, uint64_t bytesPerWord,
                       uint32_t padding, const AddrRangeList &ranges) {
  uint32_t size = contents.size();
  bool open = false;
  uint32_t runOffset = 0;
  uint64_t runLocation = 0;
  for (uint64_t offset = 0; offset < size; offset += step, ++location) {
    if (isValidAddr(location, ranges)) {
      if (!open) {
        open = true;
        runOffset = static_cast<uint32_t>(offset);
        runLocation = location;
      }
    } else if (open) {
      open = false;
      addRange(runLocation * bytesPerWord, contents, runOffset, static_cast<uint32_t>(offset) - runOffset, 0);
    }
  }
  if (open) addRange(runLocation * bytesPerWord, contents, runOffset, size - runOffset, padding);
}

// A whole section without padding shares the section's bytes rather than copying them.
void coff2hex::addRange(uint64_t byteAddress, const Data &contents, uint32_t offset, uint32_t size,
                        uint32_t padding) {
  if (offset == 0 && size == contents.size() && padding == 0) {
    cRanges.emplace_back(static_cast<uint32_t>(byteAddress), contents);
    return;
  }
  Data data(size + padding);
  std::memcpy(data.bytes(), contents.bytes() + offset, size);
  cRanges.emplace_back(static_cast<uint32_t>(byteAddress), std::move(data));
}
