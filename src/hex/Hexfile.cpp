#include "hex/Hexfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "common/Error.h"
#include "common/OutputNames.h"
#include "common/TextIO.h"
#include "common/TextUtil.h"

namespace {

// The two upper-case digits of every byte value, so a byte costs one lookup.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  const char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (size_t v = 0; v < pairs.size(); ++v) pairs[v] = {digits[v >> 4], digits[v & 0xF]};
  return pairs;
}();

// Longest record: ':', count, address, type, 16 data bytes, checksum, CR LF.
constexpr size_t kMaxRecord = 1 + 2 + 4 + 2 + 2 * 16 + 2 + 2;
constexpr uint32_t kMaxRecordBytes = 16;
// Records gather in blocks of this size before they go to the file.
constexpr size_t kBlockBytes = 256 * 1024;

const char kEndRecord[] = ":00000001FF\r\n";
const char kAbove64K[] = "Selected hex format does not support byte addresses above 64kb; use INHX32 format!";

char *putHex2(char *p, unsigned value) {
  std::memcpy(p, kHexPairs[value & 0xFF].data(), 2);
  return p + 2;
}

char *putHex4(char *p, unsigned value) { return putHex2(putHex2(p, value >> 8), value); }

char *putText(char *p, const char *text) {
  while (*text) *p++ = *text++;
  return p;
}

char *putLineEnd(char *p) {
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

// The checksum makes the sum of every byte of the record, itself included, 0 mod 256.
unsigned checksum(unsigned sum) { return (256 - sum % 256) % 256; }

// Formats one data record at p (room for kMaxRecord bytes) and returns its end.
char *formatDataRecord(char *p, uint32_t count, uint32_t address, const uint8_t *bytes) {
  unsigned field = address & 0xFFFF;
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
  return putLineEnd(p);
}

}  // namespace

// One output file of the writer. Records are formatted straight into a block that
// goes to the file whole when it fills, so a file costs a few large writes rather
// than one for every line. The file is binary: each record carries its own CR LF.
class HexOutput {
public:
  HexOutput() : cBlock(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

  bool open(const std::string &name) {
    if (cFile.replace(name, tova::OutFile::binary, ".vorlan-")) return true;
    Error::report(Error::error, "Hex::write()", tova::cannotOpenForWriting("hex file", name, cFile.createError()));
    return false;
  }
  const std::string &path() const { return cFile.path(); }
  bool failed() const { return cFile.failed(); }

  // Room for one record; put() then takes what was formatted there.
  char *room() {
    if (kBlockBytes - cUsed < kMaxRecord) flush();
    return cBlock.get() + cUsed;
  }
  void put(const char *end) { cUsed = static_cast<size_t>(end - cBlock.get()); }

  // The file, written whole, waits beside its name for place(); one that could not
  // be written whole never takes it.
  bool finish() {
    flush();
    if (cFile.finish()) return true;
    Error::report(Error::error, "Hex::write()", tova::cannotWrite("hex file", path()));
    return false;
  }
  // The files of one format take their places together, or none does: a pair is never
  // half old, half new.
  static bool place(std::initializer_list<HexOutput *> outputs) {
    std::vector<tova::OutFile *> files;
    for (HexOutput *out : outputs) files.push_back(&out->cFile);
    // Held past the renames only where an old file is kept: a signal then ends the run
    // once the report below has said where, as it goes.
    tova::SignalsHeld held;
    const size_t placed = tova::OutFile::placeTogether(files, held);
    if (placed == files.size()) {
      for (const tova::OutFile *file : files)
        if (file->dropRefused()) reportOldLeft(*file);
      return true;
    }
    reportUnplaced(files, placed);
    return false;
  }

private:
  // The run goes on: the new file is whole and in place, and its old one is merely left.
  [[gnu::cold, gnu::noinline]] static void reportOldLeft(const tova::OutFile &file) {
    Error::warnAlways("Hex::write()", tova::leftOld("hex file", file.path(), file.oldKept()));
  }

  // Out of line: every run that places its files would otherwise carry it.
  [[gnu::cold, gnu::noinline]] static void reportUnplaced(const std::vector<tova::OutFile *> &files, size_t placed) {
    const tova::OutFile &unplaced = *files[placed];
    Error::report(Error::error, "Hex::write()", tova::cannotWrite("hex file", unplaced.path(), unplaced.placeError()));
    if (unplaced.undoRefused())
      Error::report(Error::error, "Hex::write()", tova::keptAside("hex file", unplaced.path(), unplaced.oldKept()));
    for (size_t i = 0; i < placed; ++i)
      if (files[i]->undoRefused())
        Error::report(Error::error, "Hex::write()", tova::keptNew("hex file", files[i]->path(), files[i]->oldKept()));
  }

  void flush() {
    cFile.write(cBlock.get(), cUsed);
    cUsed = 0;
  }

  tova::OutFile cFile;
  std::unique_ptr<char[]> cBlock;
  size_t cUsed = 0;
};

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
    case INHX8S:
      return tova::hexFileNames(cFileBaseName, format == INHX8S);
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
  return true;
}

void Hex::doLinearAddressRecord(HexOutput &out, uint32_t address, HexFormat format, bool first) {
  if (first) cUpperAddress = address;
  uint32_t upper = address >> 16;
  uint32_t saved = cUpperAddress >> 16;
  if ((format == INHX8M || format == INHX8S) && upper != 0)
    Error::report(Error::error, "Hex::doLinearAddressRecord()", kAbove64K, true);
  if (format == INHX32 && (first || upper != saved)) {
    cUpperAddress = address;
    char *p = putHex4(putText(out.room(), ":02000004"), upper);
    p = putHex2(p, checksum(6 + (upper >> 8) + (upper & 0xFF)));
    out.put(putLineEnd(p));
  }
}

bool Hex::writeSingle(const std::string &name, HexFormat format) {
  HexOutput out;
  if (!out.open(name)) return false;
  bool first = true;
  for (const HexRange &range : cRanges) {
    const uint8_t *bytes = range.cData.bytes();
    uint64_t size = range.cData.size();
    uint32_t address = range.cStart;
    for (uint64_t offset = 0; offset < size && !out.failed();) {
      doLinearAddressRecord(out, address, format, first);
      first = false;
      // A record never crosses a multiple of 16, so none crosses a 64K boundary either.
      uint32_t count = kMaxRecordBytes - address % kMaxRecordBytes;
      if (count > size - offset) count = static_cast<uint32_t>(size - offset);
      out.put(formatDataRecord(out.room(), count, address, bytes + offset));
      address += count;
      offset += count;
    }
  }
  out.put(putText(out.room(), kEndRecord));
  return out.finish() && HexOutput::place({&out});
}

bool Hex::writeSplit(const std::string &lowName, const std::string &highName) {
  // Each file is written whole and closed before the next is opened, so that a
  // conversion needs one descriptor however low the limit of open files; both are
  // written before either replaces its old one.
  HexOutput low;
  HexOutput high;
  return writeHalf(low, lowName, 0) && writeHalf(high, highName, 1) && HexOutput::place({&low, &high});
}

bool Hex::writeHalf(HexOutput &out, const std::string &name, unsigned half) {
  if (!out.open(name)) return false;
  uint8_t halfBytes[kMaxRecordBytes];
  bool first = true;
  for (const HexRange &range : cRanges) {
    // The half's bytes are every other byte from the first whose address has the
    // half's parity. A stretch that starts at an odd address thus gives its first byte
    // to the high file alone, and one that ends at an even address its last byte to the
    // low file alone: the other byte of such a word lies outside the stretch, and no
    // value may stand for it there.
    uint64_t size = range.cData.size();
    uint64_t lead = (range.cStart ^ half) & 1;
    if (lead >= size) continue;
    const uint8_t *bytes = range.cData.bytes();
    uint64_t at = lead;
    uint64_t left = (size - lead + 1) / 2;
    uint32_t word = static_cast<uint32_t>((uint64_t{range.cStart} + lead) >> 1);
    while (left > 0 && !out.failed()) {
      doLinearAddressRecord(out, word, INHX8S, first);
      first = false;
      uint32_t count = kMaxRecordBytes - word % kMaxRecordBytes;
      if (count > left) count = static_cast<uint32_t>(left);
      for (uint32_t k = 0; k < count; ++k) halfBytes[k] = bytes[at + 2 * k];
      out.put(formatDataRecord(out.room(), count, word, halfBytes));
      at += 2 * uint64_t{count};
      word += count;
      left -= count;
    }
  }
  out.put(putText(out.room(), kEndRecord));
  return out.finish();
}

void Hex::print(std::ostream &out) const {
  out << "Hex: cFileBaseName=" << cFileBaseName << ", cRanges:\n";
  for (const HexRange &range : cRanges) range.print(out);
}
