// Layout and writing. The layout is computed from the contents alone, section by
// numbered section, exactly as the stream writer walks them, so size() always equals
// the number of bytes written.

#include <sys/types.h>

#include <iostream>
#include <unordered_map>

#include "coff/Coff.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/TextUtil.h"

using tova::ByteWriter;

namespace {

constexpr uint32_t kSecHdrStart = filehdr::kSize + opthdr::kSize;  // 36
constexpr size_t kMaxCount16 = 0xFFFF;

template <class Map>
const typename Map::mapped_type *lookup(const Map &map, const std::string &name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

struct Section {
  const std::string &name;
  const scnhdr *hdr;
  const Data *data;
  const std::list<reloc> *relocs;
  const std::list<coff_lineno> *lines;

  bool isBss() const { return hdr && isBssScn(*hdr); }
  uint32_t dataSize() const { return data ? data->size() : 0; }
  size_t relocCount() const { return relocs ? relocs->size() : 0; }
  size_t lineCount() const { return lines ? lines->size() : 0; }
};

Section sectionOf(const Coff &coff, const std::string &name) {
  return Section{name, lookup(coff.cScnHdr, name), lookup(coff.cRawData, name), lookup(coff.cRelocs, name),
                 lookup(coff.cLineNums, name)};
}

struct Layout {
  uint32_t secHdrLength = 0;
  uint32_t rawDataLength = 0;
  uint32_t relocLength = 0;
  uint32_t lineLength = 0;
  uint32_t symbolLength = 0;
  uint32_t stringLength = 4;

  uint32_t rawDataStart() const { return kSecHdrStart + secHdrLength; }
  uint32_t relocStart() const { return rawDataStart() + rawDataLength; }
  uint32_t lineStart() const { return relocStart() + relocLength; }
  uint32_t symbolStart() const { return lineStart() + lineLength; }
  uint32_t stringStart() const { return symbolStart() + symbolLength; }
  uint32_t fileLength() const { return stringStart() + stringLength; }
};

Layout layoutOf(const Coff &coff) {
  Layout l;
  l.secHdrLength = static_cast<uint32_t>(scnhdr::kSize * coff.cScnNum.size());
  for (const auto &[number, name] : coff.cScnNum) {
    Section s = sectionOf(coff, name);
    if (!s.isBss()) l.rawDataLength += s.dataSize();
    l.relocLength += static_cast<uint32_t>(reloc::kSize * s.relocCount());
    l.lineLength += static_cast<uint32_t>(coff_lineno::kSize * s.lineCount());
  }
  l.symbolLength = static_cast<uint32_t>(syment::kSize * coff.cSymbols.size());
  for (const auto &[offset, text] : coff.cStrTbl) l.stringLength += static_cast<uint32_t>(text.size() + 1);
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
  Layout l = layoutOf(*this);
  if (Debug("Coff::size")) traceLayout(l, std::cout);
  return l.fileLength();
}

void Coff::preWrite() {
  Debug trace("Coff::preWrite");
  Layout l = layoutOf(*this);
  if (trace) traceLayout(l, std::cout);

  cFileHdr.f_nscns = static_cast<uint16_t>(cScnNum.size());
  cFileHdr.f_timdat = static_cast<uint32_t>(tova::now());
  cFileHdr.f_symptr = cSymbols.empty() ? 0 : l.symbolStart();
  cFileHdr.f_nsyms = static_cast<uint32_t>(cSymbols.size());

  uint32_t raw = l.rawDataStart();
  uint32_t rel = l.relocStart();
  uint32_t line = l.lineStart();
  for (const auto &[number, name] : cScnNum) {
    Section s = sectionOf(*this, name);
    scnhdr &h = cScnHdr[name];
    h.s_size = s.dataSize();
    bool bss = isBssScn(h);
    h.s_scnptr = (h.s_size != 0 && !bss) ? raw : 0;
    if (!bss) raw += h.s_size;
    size_t n = s.relocCount();
    h.s_nreloc = static_cast<uint16_t>(n);
    h.s_relptr = n ? rel : 0;
    rel += static_cast<uint32_t>(reloc::kSize * n);
    size_t m = s.lineCount();
    h.s_nlnno = static_cast<uint16_t>(m);
    h.s_lnnoptr = m ? line : 0;
    line += static_cast<uint32_t>(coff_lineno::kSize * m);
    if (trace)
      std::cout << "section " << number << " '" << name << "' s_size=" << h.s_size
                << " s_scnptr=" << h.s_scnptr << " s_relptr=" << h.s_relptr << " s_nreloc=" << h.s_nreloc
                << " s_lnnoptr=" << h.s_lnnoptr << " s_nlnno=" << h.s_nlnno << '\n';
  }
  fixupAuxFcns();
  cFileHdr.f_magic = COFF_MAGIC;
}

void Coff::fixupAuxFcns() {
  Debug trace("Coff::fixupAuxFcns");
  // For each section, the file position of the last line entry that names each
  // function slot; one pass over the lines keeps the whole walk linear.
  std::unordered_map<std::string, std::unordered_map<uint32_t, uint32_t>> lastLine;
  auto positionsOf = [&](const std::string &name) -> const std::unordered_map<uint32_t, uint32_t> & {
    auto found = lastLine.find(name);
    if (found != lastLine.end()) return found->second;
    auto &positions = lastLine[name];
    const scnhdr *h = lookup(cScnHdr, name);
    const auto *lines = lookup(cLineNums, name);
    if (h && lines) {
      uint32_t pos = h->s_lnnoptr;
      for (const coff_lineno &l : *lines) {
        if (hasFcnIndex(l)) positions[l.l_fcnndx] = pos;
        pos += coff_lineno::kSize;
      }
    }
    return positions;
  };

  size_t n = cSymbols.size();
  size_t s = 0;
  while (s < n) {
    const syment &sym = cSymbols[s];
    size_t numaux = static_cast<size_t>(numAux(sym));
    if (numaux > 0 && s + 1 < n && hasAux(sym) == AUX_FCN) {
      auto scn = cScnNum.find(sym.n_scnum);
      if (scn != cScnNum.end()) {
        const auto &positions = positionsOf(scn->second);
        auto hit = positions.find(static_cast<uint32_t>(s));
        if (hit != positions.end()) {
          aux_fcn aux = auxOf<aux_fcn>(cSymbols[s + 1]);
          if (trace)
            std::cout << "symbol '" << getName(sym, cStrTbl) << "' section '" << scn->second
                      << "' x_lnnoptr " << aux.x_lnnoptr << " -> " << hit->second << '\n';
          aux.x_lnnoptr = hit->second;
          cSymbols[s + 1] = toSyment(aux);
        }
      }
    }
    // Always step over the whole aux run, so the walk never lands inside one.
    s += 1 + numaux;
  }
}

// ---- writing ----

namespace {

class StreamWriter {
public:
  StreamWriter(std::FILE *file, const std::string &name) : cFile(file), cName(name) {}

  // Writes the bytes and pushes them out, so a failure is seen at the part it hits.
  bool put(const void *bytes, size_t n, const char *ending) {
    if (n != 0 && std::fwrite(bytes, n, 1, cFile) != 1) return fail(ending);
    if (std::fflush(cFile) != 0) return fail(ending);
    return true;
  }
  bool put(const ByteWriter &w, const char *ending) { return put(w.buffer().data(), w.size(), ending); }

  bool fail(const char *ending) {
    Error::report(Error::error, "Coff::write()", "Coff file '" + cName + "' " + ending);
    return false;
  }

private:
  std::FILE *cFile;
  const std::string &cName;
};

// Counts that the 16-bit header fields cannot hold are refused rather than cut.
bool countsFit(const Coff &coff) {
  auto refuse = [&](const std::string &what) {
    Error::report(Error::error, "Coff::write()", "Coff file '" + coff.cName + "'" + what);
    return false;
  };
  if (coff.cScnNum.size() > kMaxCount16) return refuse(" has too many sections to write.");
  for (const auto &[number, name] : coff.cScnNum) {
    Section s = sectionOf(coff, name);
    if (s.relocCount() > kMaxCount16)
      return refuse(", section '" + name + "' has too many relocation entries to write.");
    if (s.lineCount() > kMaxCount16)
      return refuse(", section '" + name + "' has too many line numbers to write.");
  }
  return true;
}

}  // namespace

bool Coff::write(std::FILE *file, int offset) const {
  if (!countsFit(*this)) return false;
  StreamWriter out(file, cName);
  if (offset < 0 || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
    return out.fail("could not write file header.");

  ByteWriter w;
  writeRecord(w, cFileHdr);
  if (!out.put(w, "could not write file header.")) return false;
  w.buffer().clear();
  writeRecord(w, cOptHdr);
  if (!out.put(w, "could not write optional file header.")) return false;

  w.buffer().clear();
  for (const auto &[number, name] : cScnNum) {
    const scnhdr *h = lookup(cScnHdr, name);
    writeRecord(w, h ? *h : scnhdr{});
  }
  if (!out.put(w, "could not write section header.")) return false;

  for (const auto &[number, name] : cScnNum) {
    Section s = sectionOf(*this, name);
    if (!s.isBss() && s.dataSize() != 0 && !out.put(s.data->bytes(), s.dataSize(), "could not write raw data."))
      return false;
  }

  w.buffer().clear();
  for (const auto &[number, name] : cScnNum) {
    Section s = sectionOf(*this, name);
    if (s.relocs)
      for (const reloc &r : *s.relocs) writeRecord(w, r);
  }
  if (!out.put(w, "could not write reloc.")) return false;

  w.buffer().clear();
  for (const auto &[number, name] : cScnNum) {
    Section s = sectionOf(*this, name);
    if (s.lines)
      for (const coff_lineno &l : *s.lines) writeRecord(w, l);
  }
  if (!out.put(w, "could not write lineinfo.")) return false;

  w.buffer().clear();
  w.buffer().reserve(syment::kSize * cSymbols.size());
  for (const syment &sym : cSymbols) writeRecord(w, sym);
  if (!out.put(w, "could not write symbol.")) return false;

  w.buffer().clear();
  uint32_t length = 4;
  for (const auto &[key, text] : cStrTbl) length += static_cast<uint32_t>(text.size() + 1);
  w.u32(length);
  if (!out.put(w, "could not write string table length.")) return false;

  w.buffer().clear();
  for (const auto &[key, text] : cStrTbl) {
    w.bytes(text.data(), text.size());
    w.u8(0);
  }
  return out.put(w, "could not write string.");
}

bool Coff::write() const {
  if (!countsFit(*this)) return false;
  std::FILE *file = std::fopen(cName.c_str(), "wb");
  if (!file) {
    Error::report(Error::error, "Coff::write()", "Could not open Coff file '" + cName + "' for writing.");
    return false;
  }
  bool ok = write(file, 0);
  if (std::fclose(file) != 0 && ok) {
    Error::report(Error::error, "Coff::write()", "Coff file '" + cName + "' could not write string.");
    ok = false;
  }
  return ok;
}
