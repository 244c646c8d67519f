// Fill sections: every free hole of a CODEPAGE with FILL becomes a code section of
// its own whose contents repeat the FILL value.
#include <cctype>
#include <iostream>
#include <vector>

#include "common/Assert.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"

namespace {

// Hexadecimal digits from the start of text; reading stops at the first other character.
uint16_t hexGroup(const std::string &text) {
  uint16_t value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    value = static_cast<uint16_t>((value << 4) | digit);
  }
  return value;
}

// Decimal digits from the start of text, kept to their low 16 bits.
uint16_t decimalValue(const std::string &text) {
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return static_cast<uint16_t>(value);
}

bool isHexFill(const std::string &fill) { return fill.size() > 2 && (fill[1] == 'x' || fill[1] == 'X'); }

std::vector<uint16_t> fillPattern(const std::string &fill) {
  if (!isHexFill(fill)) return {decimalValue(fill)};
  TOVA_ASSERT("src/Linker", ((fill.length() - 2) % 4) == 0);
  std::vector<uint16_t> groups;
  for (size_t at = 2; at + 4 <= fill.size(); at += 4) groups.push_back(hexGroup(fill.substr(at, 4)));
  return groups;
}

void put(Data &data, size_t at, uint16_t value) {
  data.bytes()[at] = static_cast<uint8_t>(value & 0xFF);
  data.bytes()[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Repeats the pattern over the buffer, each value low byte first; false when the
// buffer ends inside a repetition, the last value then cut to its low byte. A
// single decimal value is a pattern of one group.
bool fillWith(Data &data, const std::vector<uint16_t> &pattern) {
  size_t length = data.size();
  size_t at = 0;
  if (pattern.empty()) return true;
  while (at < length) {
    size_t group = 0;
    while (group < pattern.size() && length - at >= 2) {
      put(data, at, pattern[group]);
      at += 2;
      ++group;
    }
    bool cutShort = group < pattern.size();
    if (cutShort || length - at == 1) {
      if (length - at == 1) data.bytes()[at] = static_cast<uint8_t>(pattern[cutShort ? group : 0] & 0xFF);
      return false;
    }
  }
  return true;
}

}  // namespace

void Linker::fillCB(void *context, const std::string &memName, uint32_t start, uint32_t end,
                    const std::string &fill) {
  static_cast<Linker *>(context)->buildOutputHole(memName, start, end, fill);
}

void Linker::buildOutputHoles() {
  cTraces.outputHole = static_cast<bool>(Debug("Linker::buildOutputHole"));
  for (const Memory &page : cCodePage) page.fillHoles(&Linker::fillCB, this);
}

void Linker::buildOutputHole(const std::string &memName, uint32_t start, uint32_t end, const std::string &fill) {
  TOVA_ASSERT("src/Linker", end >= start);
  if (cTraces.outputHole)
    std::cout << "Linker::buildOutputHole() - memory '" << memName << "' hole " << hexPrint(start, 4) << " to "
              << hexPrint(end, 4) << " fill '" << fill << "'\n";
  // A section holds at most 0xFFFFFFFF bytes; the script may declare a page whose
  // unused locations take more.
  uint64_t length = (uint64_t{end} - start + 1) * bytesPerLocation(rom);
  if (length > 0xFFFFFFFFu) {
    if (cFillError.empty())
      cFillError = "Fill of memory '" + memName + "' from " + hexPrint(start, 4) + " to " + hexPrint(end, 4) +
                   " is too large for one section.";
    return;
  }

  // An input section that already carries a fill name keeps it; the fill section
  // takes the next free number instead of overwriting that section.
  std::string name;
  do {
    ++cFillScnCount;
    name = ".fill_" + std::to_string(cFillScnCount);
  } while (cOutput.cScnHdr.count(name) != 0);
  cOutput.cScnNum[static_cast<int>(cOutput.cScnNum.size()) + 1] = name;

  Data &data = cOutput.cRawData[name];
  data = Data(static_cast<uint32_t>(length));
  if (!fillWith(data, fillPattern(fill))) {
    Error::report(Error::warning, "Linker::buildOutputHole()",
                  "Fill pattern for memory '" + memName +
                      "' doesn't divide evenly into\n"
                      "          unused program locations.  Last value was truncated.");
  }

  // From the hundredth on the name no longer fits the header and goes to the string table.
  if (name.size() > 8) appendOutputString(name);
  scnhdr &hdr = cOutput.cScnHdr[name];
  hdr = scnhdr{};
  Coff::setName(hdr, cOutput.cStrTbl, name);
  hdr.s_paddr = start;
  hdr.s_vaddr = 0;
  Coff::setScnFlags(hdr, Coff::code, false, false, false);
}
