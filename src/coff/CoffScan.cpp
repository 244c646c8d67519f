// Scanning one image for a library's index. Every check of the reader (CoffRead.cpp)
// is made here in the same order and ends in the same message, so that a library
// read by its index refuses exactly the members a whole read refuses; what the
// reader would build is only counted, to give the image's length.

#include "coff/CoffScan.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "coff/Coff.h"
#include "common/ByteIO.h"
#include "common/Error.h"
#include "common/TextUtil.h"

using tova::ByteReader;

namespace coffio {

namespace {

// The reader's bounds on sections that take no file space.
constexpr uint32_t kMaxUnbackedSection = 16u << 20;
constexpr uint64_t kMaxUnbackedImage = Coff::kMaxUnbackedBytes;
constexpr uint32_t kSecHdrStart = filehdr::kSize + opthdr::kSize;
// Positions of fields inside a symbol slot.
constexpr size_t kScnum = 12;
constexpr size_t kType = 14;
constexpr size_t kSclass = 16;
constexpr size_t kNumaux = 17;

std::string_view inlineView(const uint8_t *field) {
  const void *nul = std::memchr(field, 0, 8);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - field) : 8;
  return std::string_view(reinterpret_cast<const char *>(field), n);
}

}  // namespace

class ImageScanner::Scan {
public:
  Scan(const FileBytes &file, uint64_t offset, std::string_view name, DefinitionSink &sink, bool again,
       Scratch &scratch)
      : cFile(file), cBase(offset), cName(name), cSink(sink), cAgain(again), cMoved(scratch.moved),
        cDefinitions(scratch.definitions), cNames(scratch.names), cSections(scratch.sections), cOrder(scratch.order),
        cHeaders(scratch.headers) {
    cMoved.clear();
    cSections.clear();
  }

  bool run(ImageScan &scan) {
    if (!readHeaders() || !readStringTable() || !readSymbolTable() || !sectionsApart()) return false;
    for (uint32_t k = 0; k < cFileHdr.f_nscns; ++k)
      if (!readSection(k)) return false;
    giveDefinitions();
    scan.size = length();
    scan.date = cFileHdr.f_timdat;
    return true;
  }

private:
  using Section = Scratch::Section;

  // Out of line: the scan's loops stay as small as they were before any message.
  [[gnu::cold, gnu::noinline]] bool fail(std::string_view ending) {
    Error::report(Error::error, "Coff::make()", "Coff file '" + std::string(cName) + "' " + std::string(ending));
    return false;
  }

  // As the reader says of a part of n bytes at pos that could not be got. A member
  // lies inside a library, far from the end of the offsets.
  [[gnu::cold, gnu::noinline]] bool unread(const char *part, uint64_t pos, uint64_t n) {
    return fail(withReason(std::string("could not read ") + part, cFile.whyUnread(cBase + pos, n)));
  }

  bool fits(uint64_t pos, uint64_t n) const {
    return cFile.fits(cBase, 0) && tova::rangeFits(pos, n, cFile.size() - cBase);
  }
  uint64_t available(uint64_t pos) const { return fits(pos, 0) ? cFile.size() - cBase - pos : 0; }
  const uint8_t *get(uint64_t pos, uint64_t n) const { return fits(pos, n) ? cFile.get(cBase + pos, n) : nullptr; }

  template <class Record>
  bool readAt(uint64_t pos, Record &record) {
    const uint8_t *bytes = get(pos, Record::kSize);
    if (!bytes) return false;
    ByteReader in(bytes, Record::kSize);
    return readRecord(in, record);
  }

  uint64_t sectionHeaderPos(uint32_t k) const {
    return filehdr::kSize + uint64_t{cFileHdr.f_opthdr} + uint64_t{scnhdr::kSize} * k;
  }
  uint64_t relocSize() const { return cOlder ? old_reloc::kSize : reloc::kSize; }
  uint64_t lineSize() const { return cOlder ? gnu_lineno::kSize : coff_lineno::kSize; }

  bool readHeaders() {
    if (!readAt(0, cFileHdr)) return unread("file header", 0, filehdr::kSize);
    if (cFileHdr.f_magic != COFF_MAGIC) return fail("does not appear to be a valid COFF file.");
    if (cFileHdr.f_opthdr == OPTHDR_SIZE) {
      opthdr optional;
      if (!readAt(filehdr::kSize, optional)) return unread("optional file header", filehdr::kSize, opthdr::kSize);
    } else {
      if (!cAgain) fail("missing optional file header.");
      cOlder = true;
    }
    return true;
  }

  bool readSectionHeader(uint32_t k, scnhdr &hdr) {
    if (!cHeadersLoaded) loadSectionHeaders();
    if (k >= cHeaders.size()) return false;
    hdr = cHeaders[k];
    return true;
  }

  // The headers are decoded once, as many as lie wholly inside the file; their bytes
  // stay in view for the names held inline.
  void loadSectionHeaders() {
    cHeadersLoaded = true;
    uint64_t start = sectionHeaderPos(0);
    uint64_t count = std::min<uint64_t>(cFileHdr.f_nscns, available(start) / scnhdr::kSize);
    cHeaderBytes = get(start, count * scnhdr::kSize);
    cHeaders.clear();
    if (!cHeaderBytes) return;
    ByteReader in(cHeaderBytes, static_cast<size_t>(count * scnhdr::kSize));
    cHeaders.resize(static_cast<size_t>(count));
    for (scnhdr &h : cHeaders) readRecord(in, h);
  }

  bool endOfParts(uint64_t &end) {
    auto headerOf = [this](uint32_t k, scnhdr &h) { return readSectionHeader(k, h); };
    const uint32_t count = cFileHdr.f_nscns;
    if (coffio::endOfParts(count, sectionHeaderPos(count), relocSize(), lineSize(), headerOf, end)) return true;
    return unreadSectionHeader();
  }

  // The first section header that could not be read: the one after those decoded.
  [[gnu::cold, gnu::noinline]] bool unreadSectionHeader() {
    return unread("section header", sectionHeaderPos(static_cast<uint32_t>(cHeaders.size())), scnhdr::kSize);
  }

  // The strings are checked as the reader parses them, but stay where they lie.
  bool readStringTable() {
    uint64_t pos = cFileHdr.f_symptr + uint64_t{syment::kSize} * cFileHdr.f_nsyms;
    bool stripped = cFileHdr.f_symptr == 0 && cFileHdr.f_nsyms == 0;
    if (stripped && !endOfParts(pos)) return false;
    const uint8_t *lengthBytes = get(pos, 4);
    if (!lengthBytes) return unread("string table length", pos, 4);
    uint32_t length = 0;
    ByteReader lr(lengthBytes, 4);
    lr.u32(length);
    uint64_t n = length > 4 ? length - 4u : 0u;
    if (n > static_cast<uint64_t>(INT_MAX) - 4) return fail("could not read string table.");
    const uint8_t *bytes = get(pos + 4, n);
    if (!bytes) return unread("string table", pos + 4, n);
    size_t at = 0;
    if (!coffio::takenStrings(bytes, static_cast<size_t>(n), at)) return fail("could not read string table.");
    cStrings = bytes;
    cStringsParsed = at;
    cNextFree = 4 + at;
    return true;
  }

  // The string at a string-table offset, as the reader's table would hold it.
  bool stringAt(uint32_t offset, std::string_view &text) const {
    if (offset > static_cast<uint32_t>(INT32_MAX)) return false;
    if (StrTbl::startsString(reinterpret_cast<const char *>(cStrings), cStringsParsed, offset)) {
      const char *start = reinterpret_cast<const char *>(cStrings + (offset - 4));
      text = std::string_view(start, std::strlen(start));
      return true;
    }
    for (const auto &[key, moved] : cMoved)
      if (key == offset) {
        text = moved;
        return true;
      }
    return false;
  }

  // Most slots have no aux run and are not definitions: only the three fields that
  // tell are read from them.
  bool readSymbolTable() {
    uint64_t count = cFileHdr.f_nsyms;
    const uint8_t *bytes = get(cFileHdr.f_symptr, count * syment::kSize);
    if (!bytes) return unread("symbol table", cFileHdr.f_symptr, count * syment::kSize);
    cSymbols = bytes;
    uint64_t i = 0;
    while (i < count) {
      const uint8_t *field = bytes + i * syment::kSize;
      const auto scnum = static_cast<int16_t>(tova::le16(field + kScnum));
      const auto sclass = static_cast<int8_t>(field[kSclass]);
      const auto numaux = static_cast<int8_t>(field[kNumaux]);
      if (sclass == C_EXT && scnum > 0) addDefinition(i);
      if (numaux == 0) {
        ++i;
        continue;
      }
      int kind = hasAux(classOf(field));
      if (kind == AUX_NONE) {
        ++i;
        continue;
      }
      int n = numaux;
      if (n < 0 || i + n >= count) return fail("could not read symbol table.");
      if (cOlder && kind == AUX_FILE && !moveFileName(i + 1)) return false;
      i += 1 + static_cast<uint64_t>(n);
    }
    return true;
  }

  // The scratch keeps its room from image to image: a slot is stored without a call,
  // and the room grows only past the most definitions an image held so far.
  void addDefinition(uint64_t slot) {
    if (cDefinitionCount == cDefinitions.size()) [[unlikely]]
      cDefinitions.resize(std::max<size_t>(16, 2 * cDefinitionCount));
    cDefinitions[cDefinitionCount++] = slot;
  }

  // Of a slot, what hasAux looks at: its name, type, class and count of aux slots.
  static syment classOf(const uint8_t *field) {
    syment s;
    std::memcpy(s._n_name, field, sizeof s._n_name);
    s.n_type = tova::le16(field + kType);
    s.n_sclass = static_cast<int8_t>(field[kSclass]);
    s.n_numaux = static_cast<int8_t>(field[kNumaux]);
    return s;
  }

  syment slot(uint64_t i) const {
    ByteReader in(cSymbols + i * syment::kSize, syment::kSize);
    syment s;
    readRecord(in, s);
    return s;
  }

  // The older variant's file name moves behind the last string, as in the reader.
  bool moveFileName(uint64_t i) {
    const uint8_t *raw = cSymbols + i * syment::kSize;
    const void *nul = std::memchr(raw, 0, syment::kSize);
    if (!nul) return fail("could not read symbol table.");
    size_t len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - raw);
    if (len == 0) return fail("could not read symbol table.");
    if (cNextFree + len + 1 > static_cast<uint64_t>(INT_MAX)) return fail("could not read symbol table.");
    cMoved.emplace_back(static_cast<uint32_t>(cNextFree), std::string_view(reinterpret_cast<const char *>(raw), len));
    cNextFree += len + 1;
    return true;
  }

  // Once the whole table is read, as the index takes the definitions of a read member:
  // all of them at once, and then the one whose name is missing, if any.
  void giveDefinitions() {
    cNames.resize(cDefinitionCount);
    std::string_view *names = cNames.data();
    for (size_t d = 0; d < cDefinitionCount; ++d) {
      const uint64_t i = cDefinitions[d];
      const uint8_t *field = cSymbols + i * syment::kSize;
      const uint32_t zeroes = tova::le32(field), offset = tova::le32(field + 4);
      if (zeroes != 0) {
        names[d] = inlineView(field);
      } else if (!stringAt(offset, names[d])) {
        cNames.resize(d);
        cSink.define(cNames);
        cSink.unnamed(slot(i));
        return;
      }
    }
    cSink.define(cNames);
  }

  // Section k's name, as the reader finds it: a missing one ends the run.
  std::string_view nameOf(uint32_t k, const scnhdr &hdr) const {
    std::string_view name;
    if (!Coff::needsString(hdr)) return inlineView(cHeaderBytes + size_t{k} * scnhdr::kSize);
    if (stringAt(hdr.s_offset(), name)) return name;
    Error::report(Error::error, "Coff::make()",
                  "Coff file '" + std::string(cName) + "' names a section that its string table does not hold.");
    Coff::getName(hdr, {});  // the missing name ends the run
    return name;
  }

  bool readSection(uint32_t k) {
    Section s;
    if (!readSectionHeader(k, s.hdr)) return unreadSectionHeader();
    s.name = nameOf(k, s.hdr);
    if (s.hdr.s_size != 0 && !(readRawData(s.hdr) && readLineNumbers(s) && readRelocations(s.hdr))) return false;
    cSections.push_back(s);
    return true;
  }

  // Checked on the headers before any section's parts are looked at, as the reader
  // checks them.
  bool sectionsApart() {
    if (!cHeadersLoaded) loadSectionHeaders();
    // The parts of one section share bytes with no other's: most members of a library
    // of small objects have one, and the check would cost them more than their names.
    if (cHeaders.size() < 2) return true;
    uint32_t first = 0, second = 0;
    const char *parts = "";
    auto headerOf = [&](uint32_t k) -> const scnhdr & { return cHeaders[k]; };
    if (!coffio::sharedBytes(static_cast<uint32_t>(cHeaders.size()), headerOf, relocSize(), lineSize(), first, second,
                             parts))
      return true;
    Error::report(Error::error, "Coff::make()",
                  "Coff file '" + std::string(cName) + "' has sections '" +
                      std::string(nameOf(first, cHeaders[first])) + "' and '" +
                      std::string(nameOf(second, cHeaders[second])) + "' whose " + parts + " share bytes of the file.");
    return false;
  }

  bool readRawData(const scnhdr &hdr) {
    if (hdr.s_scnptr == 0) {
      cUnbacked += hdr.s_size;
      if (hdr.s_size > kMaxUnbackedSection || cUnbacked > kMaxUnbackedImage) return fail("could not read raw data.");
      return true;
    }
    if (!fits(hdr.s_scnptr, hdr.s_size)) return unread("raw data", hdr.s_scnptr, hdr.s_size);
    return true;
  }

  bool readLineNumbers(Section &s) {
    const scnhdr &hdr = s.hdr;
    if (hdr.s_nlnno == 0) return true;
    uint64_t length = lineSize() * hdr.s_nlnno;
    // Entries of the current variant are only counted: where they lie is enough, and
    // the index reads no more of the file than it needs.
    if (!cOlder) {
      if (!fits(hdr.s_lnnoptr, length)) return unread("line numbers", hdr.s_lnnoptr, length);
      s.lines = hdr.s_nlnno;
      return true;
    }
    const uint8_t *bytes = get(hdr.s_lnnoptr, length);
    if (!bytes) return unread("line numbers", hdr.s_lnnoptr, length);
    // Function markers of the older variant are dropped by the reader.
    ByteReader in(bytes, static_cast<size_t>(length));
    for (uint32_t j = 0; j < hdr.s_nlnno; ++j) {
      gnu_lineno old;
      readRecord(in, old);
      if (old.l_lnno != 0) ++s.lines;
    }
    return true;
  }

  bool readRelocations(const scnhdr &hdr) {
    if (hdr.s_nreloc == 0) return true;
    const uint64_t length = relocSize() * hdr.s_nreloc;
    if (!fits(hdr.s_relptr, length)) return unread("relocation info", hdr.s_relptr, length);
    return true;
  }

  // The length Coff::size gives for the object the reader would build. Sections of
  // one name share one header (the last), one contents (the last that has a size)
  // and all their relocations and lines, and each of them counts all of that.
  uint32_t length() const {
    std::vector<uint32_t> &order = cOrder;
    order.resize(cSections.size());
    for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    if (order.size() > 1)
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return cSections[a].name < cSections[b].name; });
    uint32_t raw = 0, relocs = 0, lines = 0;
    for (size_t first = 0; first < order.size();) {
      size_t end = first + 1;
      while (end < order.size() && cSections[order[end]].name == cSections[order[first]].name) ++end;
      const scnhdr &last = cSections[order[end - 1]].hdr;
      uint32_t data = 0;
      size_t relocCount = 0, lineCount = 0;
      for (size_t g = first; g < end; ++g) {
        const Section &s = cSections[order[g]];
        if (s.hdr.s_size == 0) continue;
        data = s.hdr.s_size;
        relocCount += s.hdr.s_nreloc;
        lineCount += s.lines;
      }
      for (size_t g = first; g < end; ++g) {
        if (!isBssScn(last)) raw += data;
        relocs += static_cast<uint32_t>(reloc::kSize * relocCount);
        lines += static_cast<uint32_t>(coff_lineno::kSize * lineCount);
      }
      first = end;
    }
    uint32_t headers = static_cast<uint32_t>(scnhdr::kSize * cSections.size());
    uint32_t symbols = static_cast<uint32_t>(syment::kSize * uint64_t{cFileHdr.f_nsyms});
    return kSecHdrStart + headers + raw + relocs + lines + symbols + static_cast<uint32_t>(cNextFree);
  }

  const FileBytes &cFile;
  uint64_t cBase;
  std::string_view cName;
  DefinitionSink &cSink;
  bool cAgain;
  filehdr cFileHdr;
  bool cOlder = false;
  bool cHeadersLoaded = false;
  const uint8_t *cHeaderBytes = nullptr;
  const uint8_t *cStrings = nullptr;
  size_t cStringsParsed = 0;  // bytes of whole strings behind the length field
  uint64_t cNextFree = 4;     // the reader's table length, moved names included
  std::vector<std::pair<uint32_t, std::string_view>> &cMoved;
  const uint8_t *cSymbols = nullptr;
  std::vector<uint64_t> &cDefinitions;  // slots of external definitions outside aux runs
  size_t cDefinitionCount = 0;          // how many of cDefinitions are this image's
  std::vector<std::string_view> &cNames;  // their names
  std::vector<Section> &cSections;
  std::vector<uint32_t> &cOrder;
  std::vector<scnhdr> &cHeaders;  // the section headers, decoded once
  uint64_t cUnbacked = 0;
};

bool ImageScanner::scan(const FileBytes &file, uint64_t offset, std::string_view name, ImageScan &scan,
                        DefinitionSink &definitions, bool again) {
  return Scan(file, offset, name, definitions, again, cScratch).run(scan);
}

}  // namespace coffio
