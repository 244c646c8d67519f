// Layout and writing. The layout is computed from the contents alone, section by
// numbered section, exactly as the stream writer walks them, so size() always equals
// the number of bytes written.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coff/Coff.h"
#include "coff/ImageIO.h"
#include "common/Assert.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/ReplacingFile.h"
#include "common/TextIO.h"

using tova::ByteWriter;

namespace {

constexpr uint32_t kSecHdrStart = filehdr::kSize + opthdr::kSize;  // 36
constexpr size_t kMaxCount16 = 0xFFFF;
// The most bytes an image may take: what a reader takes of one file, so that all that
// is written reads back, and no 32-bit position of the image wraps.
constexpr uint64_t kMaxImage = coffio::FileBytes::kMaxSize;

using Section = coffio::ScnParts;

// Every numbered section's parts, in number order, found once for all the passes of
// a layout or a write.
using Sections = std::vector<Section>;

Sections sectionsOf(const Coff &coff) {
  return numberedSections<Section>(
      coff, [](const std::string &name, uint32_t) { return Section{&name, nullptr, nullptr, nullptr, nullptr}; });
}

struct Layout {
  uint32_t secHdrLength = 0;
  uint32_t rawDataLength = 0;
  uint32_t relocLength = 0;
  uint32_t lineLength = 0;
  uint32_t symbolLength = 0;
  uint32_t stringLength = 4;
  // The most relocation entries and line numbers of one section, which their
  // header fields must hold.
  size_t mostRelocs = 0;
  size_t mostLines = 0;
  // The image's length without the wrap of the 32-bit lengths above.
  uint64_t extent = 0;

  bool fits() const { return extent <= kMaxImage; }

  uint32_t rawDataStart() const { return kSecHdrStart + secHdrLength; }
  uint32_t relocStart() const { return rawDataStart() + rawDataLength; }
  uint32_t lineStart() const { return relocStart() + relocLength; }
  uint32_t symbolStart() const { return lineStart() + lineLength; }
  uint32_t stringStart() const { return symbolStart() + symbolLength; }
  uint32_t fileLength() const { return stringStart() + stringLength; }
};

Layout layoutOf(const Coff &coff, const Sections &sections) {
  Layout l;
  const uint64_t headers = uint64_t{scnhdr::kSize} * coff.cScnNum.size();
  uint64_t raw = 0, relocs = 0, lines = 0;
  for (const Section &s : sections) {
    if (!s.isBss()) raw += s.dataSize();
    const size_t relocCount = s.relocCount();
    const size_t lineCount = s.lineCount();
    relocs += uint64_t{reloc::kSize} * relocCount;
    lines += uint64_t{coff_lineno::kSize} * lineCount;
    l.mostRelocs = std::max(l.mostRelocs, relocCount);
    l.mostLines = std::max(l.mostLines, lineCount);
  }
  const uint64_t symbols = uint64_t{syment::kSize} * coff.cSymbols.size();
  const uint64_t strings = 4 + uint64_t{coff.cStrTbl.byteSize()};
  l.secHdrLength = static_cast<uint32_t>(headers);
  l.rawDataLength = static_cast<uint32_t>(raw);
  l.relocLength = static_cast<uint32_t>(relocs);
  l.lineLength = static_cast<uint32_t>(lines);
  l.symbolLength = static_cast<uint32_t>(symbols);
  l.stringLength = static_cast<uint32_t>(strings);
  l.extent = kSecHdrStart + headers + raw + relocs + lines + symbols + strings;
  return l;
}

void traceLayout(const Layout &l, std::ostream &out) {
  out << "secHdrStart=" << kSecHdrStart << " secHdrLength=" << l.secHdrLength
      << " rawDataStart=" << l.rawDataStart() << " rawDataLength=" << l.rawDataLength
      << " relocStart=" << l.relocStart() << " relocLength=" << l.relocLength << " lineStart=" << l.lineStart()
      << " lineLength=" << l.lineLength << " symbolStart=" << l.symbolStart()
      << " symbolLength=" << l.symbolLength << " stringStart=" << l.stringStart()
      << " stringLength=" << l.stringLength << " fileLength=" << l.fileLength() << '\n';
}

}  // namespace

uint32_t Coff::size() const {
  Layout l = layoutOf(*this, sectionsOf(*this));
  if (Debug("Coff::size")) traceLayout(l, std::cout);
  return l.fileLength();
}

namespace {

// Where the writer puts one section's parts, given the running positions of the
// raw data, relocation and line-number parts, which it advances.
struct Placement {
  uint32_t s_size, s_scnptr, s_relptr, s_lnnoptr;
  uint16_t s_nreloc, s_nlnno;
};

Placement placeSection(const Section &s, uint32_t &raw, uint32_t &rel, uint32_t &line) {
  Placement p;
  p.s_size = s.dataSize();
  bool bss = s.isBss();
  p.s_scnptr = (p.s_size != 0 && !bss) ? raw : 0;
  if (!bss) raw += p.s_size;
  size_t n = s.relocCount();
  p.s_nreloc = static_cast<uint16_t>(n);
  p.s_relptr = n ? rel : 0;
  rel += static_cast<uint32_t>(reloc::kSize * n);
  size_t m = s.lineCount();
  p.s_nlnno = static_cast<uint16_t>(m);
  p.s_lnnoptr = m ? line : 0;
  line += static_cast<uint32_t>(coff_lineno::kSize * m);
  return p;
}

// Puts section s into image: its header h at at, and its parts at the positions h
// names, as placed for the layout. Gives the bytes of contents put.
inline uint32_t putSection(uint8_t *image, uint8_t *at, const Section &s, const scnhdr &h) {
  tova::FixedWriter f(at);
  writeRecord(f, h);
  // A header places contents only when the section holds some and they take room.
  const uint32_t size = h.s_scnptr != 0 ? h.s_size : 0;
  if (size != 0) tova::copyBytes(image + h.s_scnptr, s.data->bytes(), size);
  if (s.relocs) {
    tova::FixedWriter r(image + h.s_relptr);
    for (const reloc &entry : *s.relocs) writeRecord(r, entry);
  }
  if (s.lines) {
    tova::FixedWriter n(image + h.s_lnnoptr);
    for (const coff_lineno &entry : *s.lines) writeRecord(n, entry);
  }
  return size;
}

uint32_t symbolPointer(const Coff &coff, const Layout &l) { return coff.cSymbols.empty() ? 0 : l.symbolStart(); }

// Stores the counts and positions of the layout in the file and section headers. A
// section without a header gets one, which its entry then points at. With image,
// each section's header and parts also go into it as they are placed.
void placeParts(Coff &coff, Sections &sections, const Layout &l, bool trace, uint8_t *image = nullptr) {
  coff.cFileHdr.f_nscns = static_cast<uint16_t>(coff.cScnNum.size());
  coff.cFileHdr.f_symptr = symbolPointer(coff, l);
  coff.cFileHdr.f_nsyms = static_cast<uint32_t>(coff.cSymbols.size());
  uint32_t raw = l.rawDataStart();
  uint32_t rel = l.relocStart();
  uint32_t line = l.lineStart();
  uint8_t *header = image ? image + kSecHdrStart : nullptr;
  for (Section &s : sections) {
    // The sections were found in this very object, whose entries stay in place as
    // missing headers are made.
    scnhdr &h = s.hdr ? const_cast<scnhdr &>(*s.hdr) : coff.cScnHdr[*s.name];
    s.hdr = &h;
    Placement p = placeSection(s, raw, rel, line);
    h.s_size = p.s_size;
    h.s_scnptr = p.s_scnptr;
    h.s_nreloc = p.s_nreloc;
    h.s_relptr = p.s_relptr;
    h.s_nlnno = p.s_nlnno;
    h.s_lnnoptr = p.s_lnnoptr;
    if (image) {
      putSection(image, header, s, h);
      header += scnhdr::kSize;
    }
  }
  // Every part was put where it was placed, and the places fill each kind's space.
  TOVA_ASSERT("src/coff/CoffWrite", raw == l.relocStart() && rel == l.lineStart() && line == l.symbolStart());
  if (!trace) return;
  auto section = sections.begin();
  for (const auto &[number, name] : coff.cScnNum) {
    const scnhdr &h = *(section++)->hdr;
    std::cout << "section " << number << " '" << name << "' s_size=" << h.s_size << " s_scnptr=" << h.s_scnptr
              << " s_relptr=" << h.s_relptr << " s_nreloc=" << h.s_nreloc << " s_lnnoptr=" << h.s_lnnoptr
              << " s_nlnno=" << h.s_nlnno << '\n';
  }
}

// True when the file header names what the writer writes and where the symbols go.
bool fileHeaderMatchesLayout(const Coff &coff, const Layout &l) {
  const filehdr &fh = coff.cFileHdr;
  return fh.f_magic == COFF_MAGIC && fh.f_opthdr == OPTHDR_SIZE && fh.f_nscns == coff.cScnNum.size() &&
         fh.f_nsyms == coff.cSymbols.size() && fh.f_symptr == symbolPointer(coff, l);
}

// True when the stored headers already name the positions at which the writer puts
// every part, as after a layout or in an object read from a file so laid out.
bool headersMatchLayout(const Coff &coff, const Sections &sections, const Layout &l) {
  if (!fileHeaderMatchesLayout(coff, l)) return false;
  uint32_t raw = l.rawDataStart();
  uint32_t rel = l.relocStart();
  uint32_t line = l.lineStart();
  for (const Section &s : sections) {
    if (!s.hdr) return false;
    Placement p = placeSection(s, raw, rel, line);
    const scnhdr &h = *s.hdr;
    if (h.s_size != p.s_size || h.s_scnptr != p.s_scnptr || h.s_nreloc != p.s_nreloc ||
        h.s_relptr != p.s_relptr || h.s_nlnno != p.s_nlnno || h.s_lnnoptr != p.s_lnnoptr)
      return false;
  }
  return true;
}

// Points each function's aux_fcn at the last line entry of its section that names it.
void fixupFunctions(Coff &coff, bool trace) {
  // For each section, the file position of the last line entry that names each
  // function slot; one pass over the lines keeps the whole walk linear.
  std::unordered_map<std::string, std::unordered_map<uint32_t, uint32_t>> lastLine;
  auto positionsOf = [&](const std::string &name) -> const std::unordered_map<uint32_t, uint32_t> & {
    auto found = lastLine.find(name);
    if (found != lastLine.end()) return found->second;
    auto &positions = lastLine[name];
    const SectionKey key(name);
    const scnhdr *h = coff.cScnHdr.find(key);
    const auto *lines = coff.cLineNums.find(key);
    if (h && lines) {
      uint32_t pos = h->s_lnnoptr;
      for (const coff_lineno &l : *lines) {
        if (hasFcnIndex(l)) positions[l.l_fcnndx] = pos;
        pos += coff_lineno::kSize;
      }
    }
    return positions;
  };

  std::vector<syment> &symbols = coff.cSymbols;
  size_t n = symbols.size();
  size_t s = 0;
  while (s < n) {
    const syment &sym = symbols[s];
    size_t numaux = static_cast<size_t>(numAux(sym));
    if (numaux > 0 && s + 1 < n && hasAux(sym) == AUX_FCN) {
      auto scn = coff.cScnNum.find(sym.n_scnum);
      if (scn != coff.cScnNum.end()) {
        const auto &positions = positionsOf(scn->second);
        auto hit = positions.find(static_cast<uint32_t>(s));
        if (hit != positions.end()) {
          aux_fcn aux = auxOf<aux_fcn>(symbols[s + 1]);
          if (trace)
            std::cout << "symbol '" << Coff::getName(sym, coff.cStrTbl) << "' section '" << scn->second
                      << "' x_lnnoptr " << aux.x_lnnoptr << " -> " << hit->second << '\n';
          aux.x_lnnoptr = hit->second;
          symbols[s + 1] = toSyment(aux);
        }
      }
    }
    // Always step over the whole aux run, so the walk never lands inside one.
    s += 1 + numaux;
  }
}

}  // namespace

namespace {

// Coff::preWrite on the sections of coff found before; gives the layout. With
// image, it is given the room the image takes, and every section's header and parts
// go into it as they are placed: the file header, the symbols and the strings are
// left to write.
Layout layOut(Coff &coff, Sections &sections, std::shared_ptr<uint8_t> *image = nullptr) {
  Debug trace("Coff::preWrite");
  Layout l = layoutOf(coff, sections);
  if (trace) traceLayout(l, std::cout);
  // Its positions would wrap: the object stays as it is, and its write is refused.
  if (!l.fits()) return l;
  coff.cFileHdr.f_timdat = static_cast<uint32_t>(tova::now());
  // Not zero-filled first: every byte is written.
  if (image) *image = coffio::bufferFor(l.fileLength());
  placeParts(coff, sections, l, static_cast<bool>(trace), image ? image->get() : nullptr);
  coff.fixupAuxFcns();
  coff.cFileHdr.f_magic = COFF_MAGIC;
  return l;
}

}  // namespace

void Coff::preWrite() {
  Sections sections = sectionsOf(*this);
  layOut(*this, sections);
}

void Coff::fixupAuxFcns() { fixupFunctions(*this, static_cast<bool>(Debug("Coff::fixupAuxFcns"))); }

// ---- writing ----

namespace {

// Counts that the 16-bit header fields cannot hold, and an image larger than a file
// may hold, are refused rather than cut: the message that says so, or nothing when
// every count fits.
// l is the layout of these sections.
std::string countsRefusal(const Coff &coff, const Sections &sections, const Layout &l) {
  auto refuse = [&](const std::string &what) { return "Coff file '" + coff.cName + "'" + what; };
  if (coff.cScnNum.size() > kMaxCount16) return refuse(" has too many sections to write.");
  if (!l.fits())
    return refuse(" is too large to write: laid out, it takes more than the " + std::to_string(kMaxImage >> 20) +
                  " MiB a file may hold.");
  if (l.mostRelocs <= kMaxCount16 && l.mostLines <= kMaxCount16) return {};
  for (const Section &s : sections) {
    const std::string &name = *s.name;
    if (s.relocCount() > kMaxCount16)
      return refuse(", section '" + name + "' has too many relocation entries to write.");
    if (s.lineCount() > kMaxCount16)
      return refuse(", section '" + name + "' has too many line numbers to write.");
  }
  return {};
}

bool countsFit(const Coff &coff, const Sections &sections, const Layout &l) {
  std::string refusal = countsRefusal(coff, sections, l);
  if (refusal.empty()) return true;
  Error::report(Error::error, "Coff::write()", refusal);
  return false;
}

// The endings of the messages that a failed write of each part of an image gives, in
// the order the parts are written.
constexpr std::array<const char *, coffio::ImageParts::kCount> kPartEndings = {
    "could not write file header.",  "could not write optional file header.", "could not write section header.",
    "could not write raw data.",     "could not write reloc.",                "could not write lineinfo.",
    "could not write symbol.",       "could not write string table length.",  "could not write string."};

coffio::ImageParts partsOf(const std::string &name, const Layout &l) {
  return {name,
          {filehdr::kSize, opthdr::kSize, l.secHdrLength, l.rawDataLength, l.relocLength, l.lineLength,
           l.symbolLength, 4, l.stringLength - 4}};
}

// Writes what lies outside the sections' headers and parts into the
// layout.fileLength() bytes at image: the file and optional headers, the symbols and
// the string table; layout is the object's layout.
void putRest(const Coff &coff, const Layout &layout, uint8_t *image) {
  tova::FixedWriter f(image);
  writeRecord(f, coff.cFileHdr);
  writeRecord(f, coff.cOptHdr);
  tova::FixedWriter g(image + layout.symbolStart());
  for (const syment &sym : coff.cSymbols) writeRecord(g, sym);
  g.u32(layout.stringLength);
  if (coff.cStrTbl.byteSize() != 0) g.bytes(coff.cStrTbl.bytes(), coff.cStrTbl.byteSize());
  // The layout was computed from these very parts, so they fill the space exactly.
  TOVA_ASSERT("src/coff/CoffWrite", f.at() == image + kSecHdrStart && g.at() == image + layout.fileLength());
}

// Writes the parts in order, the headers as stored, into the layout.fileLength()
// bytes at image; layout is the object's layout.
void putImage(const Coff &coff, const Sections &sections, const Layout &layout, uint8_t *image) {
  // The headers name the places of the layout (headersMatchLayout, or placeParts on
  // a copy), so every section has one.
  uint8_t *header = image + kSecHdrStart;
  uint64_t contents = 0, relocs = 0, lines = 0;
  for (const Section &s : sections) {
    contents += putSection(image, header, s, *s.hdr);
    relocs += s.relocCount();
    lines += s.lineCount();
    header += scnhdr::kSize;
  }
  TOVA_ASSERT("src/coff/CoffWrite", contents == layout.rawDataLength &&
                                        reloc::kSize * relocs == layout.relocLength &&
                                        coff_lineno::kSize * lines == layout.lineLength);
  putRest(coff, layout, image);
}

// Space for an image of n bytes at the end of w.
uint8_t *spaceIn(ByteWriter &w, size_t n) {
  // Grown by doubling, so a buffer that gathers many images is not moved for each.
  std::vector<uint8_t> &buffer = w.buffer();
  size_t need = w.size() + n;
  if (need > buffer.capacity()) buffer.reserve(std::max(need, 2 * buffer.capacity()));
  const size_t at = w.size();
  w.fixed(n);
  return buffer.data() + at;
}

// Writes an object whose counts fit its header fields into the bytes space(n) sets
// aside for its n bytes; l is the object's layout. placed: the section headers were
// just given l (layOut), so only the file header is left to check.
template <class Space>
void putFitting(const Coff &coff, const Sections &sections, Space space, const Layout &l, bool placed) {
  if (placed ? fileHeaderMatchesLayout(coff, l) : headersMatchLayout(coff, sections, l)) {
    putImage(coff, sections, l, space(l.fileLength()));
    return;
  }
  // Stored headers that point elsewhere (an object read from an older-variant file,
  // or from one that keeps each section's relocations beside its data) would name
  // positions in a layout that is not the one written: write a laid-out copy, which
  // keeps the object's time stamp.
  Coff copy(coff);
  copy.cFileHdr.f_magic = COFF_MAGIC;
  copy.cFileHdr.f_opthdr = OPTHDR_SIZE;
  Sections copied = sectionsOf(copy);
  placeParts(copy, copied, l, false);
  fixupFunctions(copy, false);
  putImage(copy, copied, l, space(l.fileLength()));
}

// What a write starts from: the object's layout and, when layOut gave the section
// headers that layout, the image that already holds those headers and the sections'
// parts.
struct Placed {
  Layout layout;
  std::shared_ptr<uint8_t> image;
};

void reportCannotOpen(const Coff &coff, const tova::ReplacingFile &file) {
  Error::report(Error::error, "Coff::write()", tova::cannotOpenForWriting("Coff file", coff.cName, file.createError()));
}

void reportWrite(const Coff &coff, const char *ending) {
  Error::report(Error::error, "Coff::write()", "Coff file '" + coff.cName + "' " + ending);
}

// Writes the image at offset of an open file. The image is laid out in memory in one
// pass; each part is then pushed out on its own, so a failure is seen at the part it
// hits.
// The counts must fit (countsFit).
bool writeToFile(const Coff &coff, const Sections &sections, std::FILE *file, int offset, Placed &placed) {
  if (offset < 0 || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    reportWrite(coff, "could not write file header.");
    return false;
  }
  const Layout &l = placed.layout;
  const bool headersPlaced = placed.image != nullptr;
  std::shared_ptr<uint8_t> image = std::move(placed.image);
  if (headersPlaced && fileHeaderMatchesLayout(coff, l)) {
    putRest(coff, l, image.get());
  } else {
    // Not zero-filled first: every byte is written.
    auto space = [&image](size_t n) {
      image = coffio::bufferFor(n);
      return image.get();
    };
    putFitting(coff, sections, space, l, headersPlaced);
  }
  coffio::ImageParts parts = partsOf(coff.cName, l);
  const uint8_t *bytes = image.get();
  for (size_t k = 0; k < parts.lengths.size(); ++k) {
    uint32_t length = parts.lengths[k];
    if ((length != 0 && std::fwrite(bytes, length, 1, file) != 1) || std::fflush(file) != 0) {
      reportWrite(coff, kPartEndings[k]);
      return false;
    }
    bytes += length;
  }
  return true;
}

}  // namespace

namespace {

// True when the stored headers describe the writer's layout of coff, which l then is.
bool describedLayout(const Coff &coff, Layout &l) {
  const Sections sections = sectionsOf(coff);
  l = layoutOf(coff, sections);
  return headersMatchLayout(coff, sections, l);
}

}  // namespace

bool Coff::describesLayout() const {
  Layout l;
  return describedLayout(*this, l);
}

bool coffio::describedSize(const Coff &coff, uint32_t &size) {
  Layout l;
  if (!describedLayout(coff, l)) return false;
  if (Debug("Coff::size")) traceLayout(l, std::cout);
  size = l.fileLength();
  return true;
}

bool Coff::write(std::FILE *file, int offset) const {
  const Sections sections = sectionsOf(*this);
  Placed placed{layoutOf(*this, sections), nullptr};
  return countsFit(*this, sections, placed.layout) && writeToFile(*this, sections, file, offset, placed);
}

std::string coffio::appendImage(const Coff &coff, tova::ByteWriter &out, ImageParts &parts) {
  const Sections sections = sectionsOf(coff);
  const Layout l = layoutOf(coff, sections);
  std::string refusal = countsRefusal(coff, sections, l);
  if (refusal.empty()) {
    putFitting(coff, sections, [&out](size_t n) { return spaceIn(out, n); }, l, false);
    parts = partsOf(coff.cName, l);
  }
  return refusal;
}

coffio::ImageParts coffio::asReadParts(const Coff &coff) {
  return partsOf(coff.cName, layoutOf(coff, sectionsOf(coff)));
}

std::string coffio::writeFailure(const ImageParts &parts, uint64_t pos) {
  // The part that holds the first byte not written; an empty part is never at fault.
  uint64_t end = 0;
  for (size_t k = 0; k < parts.lengths.size(); ++k) {
    end += parts.lengths[k];
    if (pos < end) return "Coff file '" + parts.name + "' " + kPartEndings[k];
  }
  return "Coff file '" + parts.name + "' " + kPartEndings.back();
}

namespace {

// Coff::write on the sections of coff found before; placed as for writeToFile.
bool writeFile(const Coff &coff, const Sections &sections, const char *tempPrefix, Placed &placed) {
  // Checked before the file is created, so a refused object leaves no file behind.
  if (!countsFit(coff, sections, placed.layout)) return false;
  // Written beside its name under a temporary one and renamed only when every byte is
  // out, so a failed write leaves the old file whole; a name that is no regular file
  // (a FIFO, a device, a directory) is refused before anything is opened.
  tova::ReplacingFile replacing;
  std::FILE *file = tova::createStream(replacing, coff.cName, tempPrefix);
  if (!file) {
    reportCannotOpen(coff, replacing);
    return false;
  }
  bool ok = writeToFile(coff, sections, file, 0, placed);
  if (std::fclose(file) != 0 && ok) {
    reportWrite(coff, "could not write string.");
    ok = false;
  }
  if (ok && !replacing.rename()) {
    Error::report(Error::error, "Coff::write()", tova::cannotWrite("Coff file", coff.cName, replacing.renameError()));
    ok = false;
  }
  return ok;
}

}  // namespace

bool Coff::write(const char *tempPrefix) const {
  const Sections sections = sectionsOf(*this);
  Placed placed{layoutOf(*this, sections), nullptr};
  return writeFile(*this, sections, tempPrefix, placed);
}

bool coffio::layOutAndWrite(Coff &coff, const char *tempPrefix, const std::function<bool()> &check) {
  return layOutAndWrite(coff, sectionsOf(coff), tempPrefix, check);
}

bool coffio::layOutAndWrite(Coff &coff, Sections sections, const char *tempPrefix,
                            const std::function<bool()> &check) {
  Placed placed;
  placed.layout = layOut(coff, sections, &placed.image);
  return check() && writeFile(coff, sections, tempPrefix, placed);
}
