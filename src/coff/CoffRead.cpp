// Reading one image into a new Coff. Every position, count and length taken from the
// file is checked against the file's size before anything is allocated or read, so a
// damaged file ends in a message naming it, never in a huge allocation or a crash.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "coff/Coff.h"
#include "coff/ImageIO.h"
#include "common/Error.h"
#include "common/TextUtil.h"

using tova::ByteReader;

namespace {

// A section that takes no file space is still given zero bytes in memory; such
// sections hold uninitialised data memory, which is far smaller than these caps.
constexpr uint32_t kMaxUnbackedSection = 16u << 20;
constexpr uint64_t kMaxUnbackedTotal = Coff::kMaxUnbackedBytes;

// The bytes of one image: positions count from its first byte, and it reaches to the
// end of the file that holds it.
class ImageView {
public:
  // The image's first byte and length are taken once: of a file read whole, each
  // section's parts are then found without a call into the file.
  ImageView(const coffio::FileBytes &file, uint64_t base)
      : cFile(file), cBase(base), cInside(file.fits(base, 0)), cOnDemand(file.loadsOnDemand()),
        cStart(cInside && !cOnDemand ? file.get(base, 0) : nullptr), cLength(cInside ? file.size() - base : 0) {}

  // True when n bytes at image position pos lie inside the file.
  bool fits(uint64_t pos, uint64_t n) const { return cInside && tova::rangeFits(pos, n, cLength); }

  // The number of bytes from image position pos to the end of the file.
  uint64_t available(uint64_t pos) const { return fits(pos, 0) ? cLength - pos : 0; }

  // The n bytes at image position pos, or null.
  const uint8_t *get(uint64_t pos, uint64_t n) const {
    if (!fits(pos, n)) return nullptr;
    return cOnDemand ? cFile.get(cBase + pos, n) : cStart + pos;
  }

  // The n bytes at image position pos, sharing the memory that holds them; null when
  // they do not lie inside the file.
  std::shared_ptr<const uint8_t> share(uint64_t pos, uint64_t n) const {
    return fits(pos, n) ? cFile.share(cBase + pos, n) : nullptr;
  }

  // Why the n bytes at image position pos could not be got (see FileBytes::whyUnread).
  int whyUnread(uint64_t pos, uint64_t n) const {
    return pos <= UINT64_MAX - cBase ? cFile.whyUnread(cBase + pos, n) : 0;
  }

private:
  const coffio::FileBytes &cFile;
  uint64_t cBase;
  bool cInside;
  bool cOnDemand;
  const uint8_t *cStart;
  uint64_t cLength;
};

// Room for n more entries in a list that the sections of one name share: grown
// geometrically, so that many sections of one name do not copy the list once each.
template <class List>
void reserveFor(List &list, size_t n) {
  if (list.size() + n > list.capacity()) list.reserve(std::max(list.size() + n, 2 * list.capacity()));
}

// The relocation entries of one section where they lie in the file, each read as the
// list made from them takes it: the list takes its room once, and no entry is set twice.
class RelocRecords {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = reloc;
  using difference_type = std::ptrdiff_t;
  using pointer = const reloc *;
  using reference = reloc;

  RelocRecords() = default;
  RelocRecords(const uint8_t *at, bool older) : cAt(at), cOlder(older) {}

  reloc operator*() const {
    reloc r;
    if (cOlder) {
      old_reloc old;
      ByteReader in(cAt, old_reloc::kSize);
      readRecord(in, old);
      r.r_vaddr = old.r_vaddr;
      r.r_symndx = old.r_symndx;
      r.r_offset = 0;
      r.r_type = RELOCT_LOW;
    } else {
      ByteReader in(cAt, reloc::kSize);
      readRecord(in, r);
    }
    return r;
  }
  RelocRecords &operator++() {
    cAt += cOlder ? old_reloc::kSize : reloc::kSize;
    return *this;
  }
  RelocRecords operator++(int) {
    RelocRecords was = *this;
    ++*this;
    return was;
  }
  friend bool operator==(const RelocRecords &a, const RelocRecords &b) { return a.cAt == b.cAt; }

private:
  const uint8_t *cAt = nullptr;
  bool cOlder = false;
};

// The length of a name held in the 8 bytes of a header: up to its first NUL. The
// bytes are looked at as one word, where most names end.
size_t inlineLength(const char (&field)[8]) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t word = 0;
    std::memcpy(&word, field, sizeof word);
    constexpr uint64_t kLow = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    // The lowest byte flagged is the first NUL; flags above it may be false.
    const uint64_t zeros = (word - kLow) & ~word & kHigh;
    return zeros == 0 ? sizeof field : static_cast<size_t>(std::countr_zero(zeros)) / 8;
  } else {
    size_t n = 0;
    while (n < sizeof field && field[n] != '\0') ++n;
    return n;
  }
}

class CoffReader {
public:
  CoffReader(const coffio::FileBytes &file, uint64_t offset, const std::string &name, uint64_t *unbacked,
             Coff::Reading reading, bool again)
      : cImage(file, offset), cCoff(std::make_unique<Coff>()), cWhole(reading != Coff::contentsOnly),
        cKeepsBytes(reading == Coff::whole),
        cUnbackedOfFile(unbacked), cAgain(again) {
    cCoff->cName = name;
    if (unbacked) cUnbacked = *unbacked;
  }

  std::unique_ptr<Coff> run() {
    if (!readHeaders() || !readStringTable() || !readSymbolTable() || !sectionsApart()) return nullptr;
    sizeArena();
    for (uint32_t k = 0; k < cCoff->cFileHdr.f_nscns; ++k)
      if (!readSection(k)) return nullptr;
    if (cUnbackedOfFile) *cUnbackedOfFile = cUnbacked;
    uint32_t size = 0;
    if (cKeepsBytes && writesBackExactly(size)) {
      if (auto bytes = cImage.share(0, size)) cCoff->cAsRead = Coff::ReadBytes{std::move(bytes), size};
    }
    return std::move(cCoff);
  }

private:
  using HdrAt = decltype(Coff::cScnHdr)::iterator;

  bool fail(const std::string &ending) {
    Error::report(Error::error, "Coff::make()", "Coff file '" + cCoff->cName + "' " + ending);
    return false;
  }

  // The part of the image, of n bytes at pos, that could not be got: a file short of
  // it is damaged; a read of the file that failed gives its reason.
  // Out of line, as only a damaged or failing file takes it: the readers that call it
  // are the hot ones.
  [[gnu::cold, gnu::noinline]] bool unread(const char *part, uint64_t pos, uint64_t n) {
    return fail(withReason(std::string("could not read ") + part, cImage.whyUnread(pos, n)));
  }

  // Every record is read and written field for field, so the object writes back as
  // read when nothing else differs: its headers describe the writer's layout, its
  // string table holds its strings and nothing more, and no two sections share a
  // name (the writer would write one header twice).
  // size then holds the length the writer gives it.
  bool writesBackExactly(uint32_t &size) const {
    return !cOlder && cStringLength == cStringsEnd && cCoff->cScnHdr.size() == cCoff->cScnNum.size() &&
           coffio::describedSize(*cCoff, size);
  }

  // The tables are still empty: what was read so far moves to an object whose arena
  // fits the sections that the file holds headers for, and the relocations that will
  // be read, as far as the file can hold them (their parts lie apart by now).
  // The tables get their room at once too, rather than growing a step at a time.
  void sizeArena() {
    uint64_t relocations = 0;
    size_t sized = 0, relocated = 0;
    for (const scnhdr &h : cHeaders) {
      if (h.s_size == 0) continue;
      ++sized;
      if (cWhole && h.s_nreloc != 0) {
        relocations += h.s_nreloc;
        ++relocated;
      }
    }
    relocations = std::min(relocations, cImage.available(0) / relocSize());
    auto coff = std::make_unique<Coff>(cHeaders.size(), static_cast<size_t>(relocations));
    *coff = std::move(*cCoff);
    cCoff = std::move(coff);
    cCoff->cScnNum.reserve(cHeaders.size());
    cCoff->cScnHdr.reserve(cHeaders.size());
    cCoff->cRawData.reserve(sized);
    cCoff->cRelocs.reserve(relocated);
  }

  uint64_t sectionHeaderPos(uint32_t k) const {
    return filehdr::kSize + uint64_t{cCoff->cFileHdr.f_opthdr} + uint64_t{scnhdr::kSize} * k;
  }
  uint64_t relocSize() const { return cOlder ? old_reloc::kSize : reloc::kSize; }
  uint64_t lineSize() const { return cOlder ? gnu_lineno::kSize : coff_lineno::kSize; }

  template <class Record>
  bool readAt(uint64_t pos, Record &record) {
    const uint8_t *bytes = cImage.get(pos, Record::kSize);
    if (!bytes) return false;
    ByteReader in(bytes, Record::kSize);
    return readRecord(in, record);
  }

  bool readHeaders() {
    if (!readAt(0, cCoff->cFileHdr)) return unread("file header", 0, filehdr::kSize);
    if (cCoff->cFileHdr.f_magic != COFF_MAGIC) return fail("does not appear to be a valid COFF file.");
    if (cCoff->cFileHdr.f_opthdr == OPTHDR_SIZE) {
      if (!readAt(filehdr::kSize, cCoff->cOptHdr)) return unread("optional file header", filehdr::kSize, opthdr::kSize);
    } else {
      if (!cAgain) fail("missing optional file header.");
      cOlder = true;
    }
    return true;
  }

  // The section headers are read in one piece the first time one is needed, as many
  // as lie wholly inside the file; a header beyond them is one that cannot be read.
  bool readSectionHeader(uint32_t k, scnhdr &hdr) {
    if (!cHeadersLoaded) loadSectionHeaders();
    if (k >= cHeaders.size()) return false;
    hdr = cHeaders[k];
    return true;
  }

  void loadSectionHeaders() {
    cHeadersLoaded = true;
    uint64_t start = sectionHeaderPos(0);
    uint64_t count = std::min<uint64_t>(cCoff->cFileHdr.f_nscns, cImage.available(start) / scnhdr::kSize);
    const uint8_t *bytes = cImage.get(start, count * scnhdr::kSize);
    if (!bytes) return;
    ByteReader in(bytes, static_cast<size_t>(count * scnhdr::kSize));
    cHeaders.reserve(static_cast<size_t>(count));
    for (uint64_t k = 0; k < count; ++k) readRecord(in, cHeaders.emplace_back());
  }

  bool endOfParts(uint64_t &end) {
    auto headerOf = [this](uint32_t k, scnhdr &h) { return readSectionHeader(k, h); };
    const uint32_t count = cCoff->cFileHdr.f_nscns;
    if (coffio::endOfParts(count, sectionHeaderPos(count), relocSize(), lineSize(), headerOf, end)) return true;
    return unreadSectionHeader();
  }

  // The first section header that could not be read: the one after those loaded.
  [[gnu::cold, gnu::noinline]] bool unreadSectionHeader() {
    return unread("section header", sectionHeaderPos(static_cast<uint32_t>(cHeaders.size())), scnhdr::kSize);
  }

  bool readStringTable() {
    const filehdr &fh = cCoff->cFileHdr;
    uint64_t pos = fh.f_symptr + uint64_t{syment::kSize} * fh.f_nsyms;
    bool stripped = fh.f_symptr == 0 && fh.f_nsyms == 0;
    if (stripped && !endOfParts(pos)) return false;
    const uint8_t *lengthBytes = cImage.get(pos, 4);
    if (!lengthBytes) return unread("string table length", pos, 4);
    uint32_t length = 0;
    ByteReader lr(lengthBytes, 4);
    lr.u32(length);
    cStringLength = length;
    uint64_t n = length > 4 ? length - 4u : 0u;
    // Keys are ints; a table that large cannot come from a real object.
    if (n > static_cast<uint64_t>(INT_MAX) - 4) return fail("could not read string table.");
    // Unparsed strings are read the first time a section's name is looked up there.
    if (!cWhole) {
      if (!cImage.fits(pos + 4, n)) return unread("string table", pos + 4, n);
      cStringsAt = pos + 4;
      cStringsSize = static_cast<size_t>(n);
      return true;
    }
    const uint8_t *bytes = cImage.get(pos + 4, n);
    if (!bytes) return unread("string table", pos + 4, n);
    size_t taken = 0;
    if (!coffio::takenStrings(bytes, static_cast<size_t>(n), taken)) return fail("could not read string table.");
    cCoff->cStrTbl.appendBytes(reinterpret_cast<const char *>(bytes), taken);
    cStringsEnd = 4u + static_cast<uint64_t>(taken);
    return true;
  }

  // Of a table that is not parsed, the strings are loaded only as far as the
  // furthest section name asked for, so that each name is found where the whole
  // table's parse would have put it: at the start of a string that comes before the
  // table's first empty string.
  bool loadSectionString(uint32_t offset) {
    if (offset < 4 || offset - 4u >= cStringsSize) return true;
    if (!cStrings && !(cStrings = cImage.get(cStringsAt, cStringsSize)))
      return unread("string table", cStringsAt, cStringsSize);
    size_t pos = offset - 4u;
    if (pos != 0 && cStrings[pos - 1] != 0) return true;
    const size_t loaded = cWalked;
    while (cWalked <= pos && cWalked < cStringsSize && cStrings[cWalked] != 0) {
      const void *nul = std::memchr(cStrings + cWalked, 0, cStringsSize - cWalked);
      if (!nul) return fail("could not read string table.");
      cWalked = static_cast<size_t>(static_cast<const uint8_t *>(nul) - cStrings) + 1;
    }
    cCoff->cStrTbl.appendBytes(reinterpret_cast<const char *>(cStrings + loaded), cWalked - loaded);
    return true;
  }

  bool readSymbolTable() {
    const filehdr &fh = cCoff->cFileHdr;
    uint64_t count = fh.f_nsyms;
    const uint64_t length = count * syment::kSize;
    if (!cWhole) return cImage.fits(fh.f_symptr, length) || unread("symbol table", fh.f_symptr, length);
    const uint8_t *bytes = cImage.get(fh.f_symptr, length);
    if (!bytes) return unread("symbol table", fh.f_symptr, length);
    cCoff->cSymbols.reserve(static_cast<size_t>(count));
    cCoff->cSymKinds.reserve(static_cast<size_t>(count));
    uint64_t i = 0;
    while (i < count) {
      syment sym = slot(bytes, i);
      cCoff->cSymbols.push_back(sym);
      cCoff->cSymKinds.push_back(AUX_NONE);
      int kind = hasAux(sym);
      if (kind == AUX_NONE) {
        ++i;
        continue;
      }
      // A classified symbol owns its aux run: it must be a positive count that ends
      // inside the table, or the slots after it would be misread.
      int n = sym.n_numaux;
      if (n < 0 || i + n >= count) return fail("could not read symbol table.");
      for (int a = 1; a <= n; ++a) {
        syment aux = slot(bytes, i + a);
        if (a == 1 && cOlder && kind == AUX_FILE && !moveFileName(aux)) return false;
        cCoff->cSymbols.push_back(aux);
        cCoff->cSymKinds.push_back(a == 1 ? kind : AUX_FCN_CALLS);
      }
      i += 1 + static_cast<uint64_t>(n);
    }
    return true;
  }

  static syment slot(const uint8_t *bytes, uint64_t i) {
    ByteReader in(bytes + i * syment::kSize, syment::kSize);
    syment s;
    readRecord(in, s);
    return s;
  }

  // The older variant keeps a source file's name inside the aux slot; it moves
  // behind the last string and the slot refers to it like a current-variant one.
  bool moveFileName(syment &auxSlot) {
    tova::ByteWriter w;
    writeRecord(w, auxSlot);
    const auto &raw = w.buffer();
    const void *nul = std::memchr(raw.data(), 0, raw.size());
    if (!nul) return fail("could not read symbol table.");
    size_t len = static_cast<const uint8_t *>(nul) - raw.data();
    // An empty name would end the string table where it is written again, losing
    // every string behind it.
    if (len == 0) return fail("could not read symbol table.");
    // It goes behind the last string, where the table ends.
    if (4 + cCoff->cStrTbl.byteSize() + len + 1 > static_cast<uint64_t>(INT_MAX))
      return fail("could not read symbol table.");
    const uint32_t key = cCoff->cStrTbl.append(std::string_view(reinterpret_cast<const char *>(raw.data()), len));
    aux_file af = auxOf<aux_file>(auxSlot);
    af.x_offset = key;
    af.x_incline = 0;
    auxSlot = toSyment(af);
    return true;
  }

  // The section's name, viewed where it lies: in the header, or in the string table
  // until the table grows. A missing one ends the run; say first which file is at fault.
  bool nameOf(const scnhdr &hdr, std::string_view &name) {
    if (!Coff::needsString(hdr)) {
      name = std::string_view(hdr._s_name, inlineLength(hdr._s_name));
      return true;
    }
    if (!cWhole && !loadSectionString(hdr.s_offset())) return false;
    if (Coff::hasString(cCoff->cStrTbl, hdr.s_offset())) {
      name = cCoff->cStrTbl.text(hdr.s_offset());
      return true;
    }
    Error::report(Error::error, "Coff::make()",
                  "Coff file '" + cCoff->cName + "' names a section that its string table does not hold.");
    cMissingName = Coff::getName(hdr, cCoff->cStrTbl);
    name = cMissingName;
    return true;
  }

  bool readSection(uint32_t k) {
    scnhdr hdr;
    if (!readSectionHeader(k, hdr)) return unreadSectionHeader();
    std::string_view name;
    if (!nameOf(hdr, name)) return false;
    // A later section of a name replaces what an earlier one left. The other parts
    // join the header's entry.
    const HdrAt at = cCoff->cScnHdr.insert_or_assign(SectionKey(name), hdr).first;
    if (hdr.s_size != 0 && !(readRawData(hdr, at) && readLineNumbers(hdr, at) && readRelocations(hdr, at)))
      return false;
    // Numbers arrive in ascending order.
    cCoff->cScnNum.try_emplace(cCoff->cScnNum.end(), static_cast<int>(k) + 1, name);
    return true;
  }

  bool readRawData(const scnhdr &hdr, HdrAt at) {
    if (hdr.s_scnptr == 0) {
      cUnbacked += hdr.s_size;
      if (hdr.s_size > kMaxUnbackedSection || cUnbacked > kMaxUnbackedTotal)
        return fail("could not read raw data.");
      setRawData(at, hdr.s_size);
      return true;
    }
    const uint8_t *bytes = cImage.get(hdr.s_scnptr, hdr.s_size);
    if (!bytes) return unread("raw data", hdr.s_scnptr, hdr.s_size);
    // An object that keeps no bytes as read, for a link, takes its own copy at once,
    // rather than sharing the file's bytes until the link patches them; contents only
    // looked at keep sharing them.
    if (cKeepsBytes || !cWhole)
      setRawData(at, hdr.s_size, cImage.share(hdr.s_scnptr, hdr.s_size));
    else
      setRawData(at, hdr.s_size, static_cast<const void *>(bytes));
    return true;
  }

  // The contents are made in their place in the entry, unless an earlier section of
  // the name left some there to replace (try_emplace_at then leaves args untouched).
  template <class... Args>
  void setRawData(HdrAt at, Args &&...args) {
    auto [entry, made] = cCoff->cRawData.try_emplace_at(at, std::forward<Args>(args)...);
    if (!made) entry->second = Data(std::forward<Args>(args)...);
  }

  bool readLineNumbers(const scnhdr &hdr, HdrAt at) {
    if (hdr.s_nlnno == 0) return true;
    uint64_t length = lineSize() * hdr.s_nlnno;
    if (!cWhole) return cImage.fits(hdr.s_lnnoptr, length) || unread("line numbers", hdr.s_lnnoptr, length);
    const uint8_t *bytes = cImage.get(hdr.s_lnnoptr, length);
    if (!bytes) return unread("line numbers", hdr.s_lnnoptr, length);
    ByteReader in(bytes, static_cast<size_t>(length));
    auto &list = cCoff->cLineNums.try_emplace_at(at).first->second;
    reserveFor(list, hdr.s_nlnno);
    uint32_t function = 0;
    for (uint32_t j = 0; j < hdr.s_nlnno; ++j) {
      if (!cOlder) {
        coff_lineno l;
        readRecord(in, l);
        list.push_back(l);
        continue;
      }
      gnu_lineno old;
      readRecord(in, old);
      if (old.l_lnno == 0) {
        function = old.l_symndx_or_paddr;
        continue;
      }
      coff_lineno l;
      l.l_srcndx = 0;
      l.l_lnno = old.l_lnno;
      l.l_paddr = old.l_symndx_or_paddr;
      l.l_flags = LINENO_HASFCN;
      l.l_fcnndx = function;
      list.push_back(l);
    }
    return true;
  }

  bool readRelocations(const scnhdr &hdr, HdrAt at) {
    if (hdr.s_nreloc == 0) return true;
    uint64_t length = relocSize() * hdr.s_nreloc;
    if (!cWhole) return cImage.fits(hdr.s_relptr, length) || unread("relocation info", hdr.s_relptr, length);
    const uint8_t *bytes = cImage.get(hdr.s_relptr, length);
    if (!bytes) return unread("relocation info", hdr.s_relptr, length);
    const RelocRecords first(bytes, cOlder), last(bytes + length, cOlder);
    auto [entry, made] = cCoff->cRelocs.try_emplace_at(at, first, last);
    if (made) return true;
    // Behind those of an earlier section of the name.
    auto &list = entry->second;
    reserveFor(list, hdr.s_nreloc);
    list.insert(list.end(), first, last);
    return true;
  }

  // Checked on the headers before any section's parts are read: parts read once for
  // each of many sections laid over them would multiply the file.
  bool sectionsApart() {
    if (!cHeadersLoaded) loadSectionHeaders();
    uint32_t first = 0, second = 0;
    const char *parts = "";
    auto headerOf = [&](uint32_t k) -> const scnhdr & { return cHeaders[k]; };
    if (!coffio::sharedBytes(static_cast<uint32_t>(cHeaders.size()), headerOf, relocSize(), lineSize(), first,
                             second, parts))
      return true;
    // The first name is copied before the second is looked up: that may grow the table.
    std::string_view view;
    if (!nameOf(cHeaders[first], view)) return false;
    const std::string a(view);
    if (!nameOf(cHeaders[second], view)) return false;
    const std::string b(view);
    return fail("has sections '" + a + "' and '" + b + "' whose " + parts + " share bytes of the file.");
  }

  ImageView cImage;
  std::unique_ptr<Coff> cCoff;
  bool cWhole = true;  // false: the headers and the sections' contents alone
  bool cKeepsBytes = true;  // false: the object is never written back, so keeps no bytes as read
  bool cOlder = false;
  bool cHeadersLoaded = false;
  std::vector<scnhdr> cHeaders;
  std::string cMissingName;  // the name a section is given when its string is missing
  uint64_t cStringLength = 0;  // the string table's length field
  uint64_t cStringsEnd = 0;    // the length its strings take, the field included
  const uint8_t *cStrings = nullptr;  // the strings, when they are not parsed, once read
  uint64_t cStringsAt = 0;            // where they lie
  size_t cStringsSize = 0;
  size_t cWalked = 0;  // the strings before this position are loaded
  uint64_t cUnbacked = 0;            // of the file so far, this image's included
  uint64_t *cUnbackedOfFile = nullptr;  // the count shared by the images of one file
  bool cAgain = false;                  // read before: reports that refuse nothing are not repeated
};

}  // namespace

std::unique_ptr<Coff> Coff::make(const std::string &path, Reading reading) {
  const char magic[2] = {static_cast<char>(COFF_MAGIC & 0xFF), static_cast<char>(COFF_MAGIC >> 8)};
  // Only a part of the file is looked at when only contents are read.
  const auto loading = reading == contentsOnly ? coffio::FileBytes::onDemand : coffio::FileBytes::whole;
  coffio::FileBytes bytes(path, std::string_view(magic, sizeof magic), loading, "Coff file");
  if (bytes.tooLarge()) {
    Error::report(Error::error, "Coff::make()", bytes.tooLargeMessage("Coff file", path));
    return nullptr;
  }
  if (!bytes.valid()) {
    Error::report(Error::error, "Coff::make()", "Could not open Coff file '" + path + "' for reading.");
    return nullptr;
  }
  return coffio::readImage(bytes, 0, path, nullptr, reading);
}

std::unique_ptr<Coff> Coff::make(std::FILE *file, int offset, const std::string &name) {
  coffio::FileBytes bytes(file);
  if (bytes.tooLarge()) {
    Error::report(Error::error, "Coff::make()", bytes.tooLargeMessage("Coff file", name));
    return nullptr;
  }
  // A negative offset lies before the file: nothing of the image can be read.
  uint64_t start = offset < 0 ? UINT64_MAX : static_cast<uint64_t>(offset);
  return coffio::readImage(bytes, start, name);
}

std::unique_ptr<Coff> coffio::readImage(const FileBytes &file, uint64_t offset, const std::string &name,
                                        uint64_t *unbacked, Coff::Reading reading, bool again) {
  return CoffReader(file, offset, name, unbacked, reading, again).run();
}
