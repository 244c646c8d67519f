#include "hex/Hexfile.h"

#include <algorithm>
#include <cstdio>

#include "common/Error.h"
#include "common/TextIO.h"
#include "common/TextUtil.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

// Longest record: ':', count, address, type, 16 data bytes, checksum, line end.
constexpr size_t kMaxRecord = 1 + 2 + 4 + 2 + 2 * 16 + 2 + 1;
constexpr uint32_t kMaxRecordBytes = 16;

const char kEndRecord[] = ":00000001FF\n";
const char kAbove64K[] = "Selected hex format does not support byte addresses above 64kb; use INHX32 format!";

char *putHex2(char *p, unsigned value) {
  *p++ = kDigits[(value >> 4) & 0xF];
  *p++ = kDigits[value & 0xF];
  return p;
}

char *putHex4(char *p, unsigned value) { return putHex2(putHex2(p, value >> 8), value); }

// The checksum makes the sum of every byte of the record, itself included, 0 mod 256.
unsigned checksum(unsigned sum) { return (256 - sum % 256) % 256; }

// Formats one data record into buf (kMaxRecord bytes) and returns its length.
size_t formatDataRecord(char *buf, uint32_t count, uint32_t address, const uint8_t *bytes) {
  unsigned field = address & 0xFFFF;
  char *p = buf;
  *p++ = ':';
  p = putHex2(p, count);
  p = putHex4(p, field);
  p = putHex2(p, 0);
  unsigned sum = count + (field >> 8) + (field & 0xFF);
  for (uint32_t i = 0; i < count; ++i) {
    p = putHex2(p, bytes[i]);
    sum += bytes[i];
  }
  p = putHex2(p, checksum(sum));
  *p++ = '\n';
  return static_cast<size_t>(p - buf);
}

bool openOutput(tova::OutFile &file, const std::string &name) {
  if (file.open(name, tova::OutFile::text)) return true;
  Error::report(Error::error, "Hex::write()", "Could not open hex file '" + name + "' for writing.");
  return false;
}

// A file that could not be written whole is removed, so no truncated image is left behind.
bool closeOutput(tova::OutFile &file) {
  std::string name = file.path();
  if (file.close()) return true;
  Error::report(Error::error, "Hex::write()", "Could not write hex file '" + name + "'.");
  std::remove(name.c_str());
  return false;
}

}  // namespace

void HexRange::print(std::ostream &out) const {
  out << "HexRange: cStart=" << hexPrint(cStart & 0xFFFF, 2) << ", cData=\n";
  cData.print(out);
  out << '\n';
}

bool hexrange_less(const HexRange &a, const HexRange &b) { return a.cStart < b.cStart; }

std::vector<std::string> Hex::fileNames(HexFormat format) const {
  switch (format) {
    case INHX8M:
    case INHX32:
      return {cFileBaseName + ".hex"};
    case INHX8S:
      return {cFileBaseName + ".hxl", cFileBaseName + ".hxh"};
  }
  return {};
}

void Hex::sortRanges() { std::sort(cRanges.begin(), cRanges.end(), hexrange_less); }

bool Hex::write(HexFormat format) {
  std::vector<std::string> names = fileNames(format);
  if (names.empty()) return false;
  sortRanges();
  if (!checkAddresses(format)) return false;
  return format == INHX8S ? writeSplit(names[0], names[1]) : writeSingle(names[0], format);
}

// Every limit of the format is checked before a file is opened, so a refused image
// leaves no partial output.
bool Hex::checkAddresses(HexFormat format) const {
  for (const HexRange &range : cRanges) {
    if (range.cData.size() == 0) continue;
    uint64_t last = uint64_t{range.cStart} + range.cData.size() - 1;
    if (last > 0xFFFFFFFFu) {
      Error::report(Error::error, "Hex::write()",
                    "Hex range at " + hexPrint(range.cStart, 4) + " runs past the 32-bit address space.");
      return false;
    }
    uint64_t lastRecordAddress = format == INHX8S ? last >> 1 : last;
    if (format != INHX32 && lastRecordAddress > 0xFFFF) Error::report(Error::error, "Hex::write()", kAbove64K, true);
  }
  if (format != INHX8S) return true;
  for (const HexRange &range : cRanges) {
    // Both files hold whole words; a range starting inside a word has no place there.
    if (range.cData.size() != 0 && range.cStart % 2 != 0) {
      Error::report(Error::error, "Hex::write()",
                    "Selected hex format INHX8S cannot start a range at the odd byte address " +
                        hexPrint(range.cStart, 4) + "; use INHX32 or INHX8M format!");
      return false;
    }
  }
  return true;
}

void Hex::doLinearAddressRecord(tova::OutFile &file, uint32_t address, HexFormat format, bool first) {
  if (first) cUpperAddress = address;
  uint32_t upper = address >> 16;
  uint32_t saved = cUpperAddress >> 16;
  if ((format == INHX8M || format == INHX8S) && upper != 0)
    Error::report(Error::error, "Hex::doLinearAddressRecord()", kAbove64K, true);
  if (format == INHX32 && (first || upper != saved)) {
    cUpperAddress = address;
    char record[kMaxRecord];
    char *p = record;
    for (const char *q = ":02000004"; *q; ++q) *p++ = *q;
    p = putHex4(p, upper);
    p = putHex2(p, checksum(6 + (upper >> 8) + (upper & 0xFF)));
    *p++ = '\n';
    file.write(record, static_cast<size_t>(p - record));
  }
}

bool Hex::writeSingle(const std::string &name, HexFormat format) {
  tova::OutFile file;
  if (!openOutput(file, name)) return false;
  char record[kMaxRecord];
  bool first = true;
  for (HexRange &range : cRanges) {
    const uint8_t *bytes = range.cData.bytes();
    uint64_t size = range.cData.size();
    uint32_t address = range.cStart;
    for (uint64_t offset = 0; offset < size && !file.failed();) {
      doLinearAddressRecord(file, address, format, first);
      first = false;
      // A record never crosses a multiple of 16, so none crosses a 64K boundary either.
      uint32_t count = kMaxRecordBytes - address % kMaxRecordBytes;
      if (count > size - offset) count = static_cast<uint32_t>(size - offset);
      file.write(record, formatDataRecord(record, count, address, bytes + offset));
      address += count;
      offset += count;
    }
  }
  file.write(kEndRecord);
  return closeOutput(file);
}

bool Hex::writeSplit(const std::string &lowName, const std::string &highName) {
  tova::OutFile low;
  tova::OutFile high;
  if (!openOutput(low, lowName)) return false;
  if (!openOutput(high, highName)) {
    low.close();
    std::remove(lowName.c_str());
    return false;
  }
  char record[kMaxRecord];
  uint8_t lowBytes[kMaxRecordBytes];
  uint8_t highBytes[kMaxRecordBytes];
  bool first = true;
  for (HexRange &range : cRanges) {
    const uint8_t *bytes = range.cData.bytes();
    uint64_t size = range.cData.size();
    uint32_t word = range.cStart >> 1;
    for (uint64_t offset = 0; offset < size && !low.failed() && !high.failed();) {
      doLinearAddressRecord(low, word, INHX8S, first);
      doLinearAddressRecord(high, word, INHX8S, first);
      first = false;
      // A last byte without a partner still forms a word, its high byte 0.
      uint64_t wordsLeft = (size - offset + 1) / 2;
      uint32_t count = kMaxRecordBytes - word % kMaxRecordBytes;
      if (count > wordsLeft) count = static_cast<uint32_t>(wordsLeft);
      for (uint32_t k = 0; k < count; ++k) {
        uint64_t at = offset + 2 * k;
        lowBytes[k] = bytes[at];
        highBytes[k] = at + 1 < size ? bytes[at + 1] : 0;
      }
      low.write(record, formatDataRecord(record, count, word, lowBytes));
      high.write(record, formatDataRecord(record, count, word, highBytes));
      word += count;
      offset += 2 * uint64_t{count};
    }
  }
  low.write(kEndRecord);
  high.write(kEndRecord);
  bool lowOk = closeOutput(low);
  bool highOk = closeOutput(high);
  if (lowOk != highOk) std::remove((lowOk ? low : high).path().c_str());
  return lowOk && highOk;
}

void Hex::print(std::ostream &out) const {
  out << "Hex: cFileBaseName=" << cFileBaseName << ", cRanges:\n";
  for (const HexRange &range : cRanges) range.print(out);
}
