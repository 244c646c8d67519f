/*
 * Builds COFF objects for tests by filling one Coff (cCoff) call by call: sections, relocations,
 * line entries and symbols go straight into its maps and symbol vector, and long names go into its
 * string table once each through cStringOffsets. build() works on a copy, so the builder stays
 * usable: it records the aux-slot kinds, lays the copy out with preWrite and stamps the time.
 * image() either writes that copy through Coff::write into a temporary file, or lays out the older
 * variant by hand from the same copy plus cOldLines and cOldFileNames. Free helpers read images
 * back through Coff::make and patch or read little-endian fields of an image.
 */
#include "CoffBuilder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Process.h"

namespace testsupport {

// Every object gets an optional header of OPTHDR_SIZE and the 14/8 word widths until processor()
// changes them; olderImage later clears f_opthdr on its own copy.
CoffBuilder::CoffBuilder(const std::string &name) {
  cCoff.cName = name;
  cCoff.cFileHdr.f_opthdr = OPTHDR_SIZE;
  cCoff.cOptHdr.rom_width_bits = 14;
  cCoff.cOptHdr.ram_width_bits = 8;
}

CoffBuilder &CoffBuilder::processor(uint32_t procType, uint32_t romWidthBits, uint32_t ramWidthBits) {
  cCoff.cOptHdr.proc_type = procType;
  cCoff.cOptHdr.rom_width_bits = romWidthBits;
  cCoff.cOptHdr.ram_width_bits = ramWidthBits;
  return *this;
}

CoffBuilder &CoffBuilder::fileFlags(uint16_t flags) {
  cCoff.cFileHdr.f_flags = flags;
  return *this;
}

CoffBuilder &CoffBuilder::timeStamp(uint32_t seconds) {
  cTimeStamp = seconds;
  return *this;
}

CoffBuilder &CoffBuilder::older() {
  cOlder = true;
  return *this;
}

// try_emplace puts a placeholder 0 in the map, and only a text not seen before is appended to the
// table, so a repeated name costs one map lookup and returns the same offset as its first use.
uint32_t CoffBuilder::string(const std::string &text) {
  auto [at, added] = cStringOffsets.try_emplace(text, 0);
  if (added) at->second = cCoff.cStrTbl.append(text);
  return at->second;
}

// The field is zeroed first, so a name shorter than 8 ends in NULs, while one of exactly 8 fills
// the field with no NUL; anything longer is stored as a string-table offset instead.
void CoffBuilder::setName(char *field, const std::string &name) {
  std::memset(field, 0, 8);
  if (name.size() <= 8)
    std::memcpy(field, name.data(), name.size());
  else
    setNameOffset(field, string(name));
}

// Numbers run from 1 in the order of calls: the first section is 1, the third is 3. An empty data
// vector stores no raw data at all, so such a section has no cRawData entry.
int CoffBuilder::section(const std::string &name, uint32_t flags, const std::vector<uint8_t> &data,
                         uint32_t paddr) {
  scnhdr h;
  setName(h._s_name, name);
  h.s_paddr = paddr;
  h.s_vaddr = paddr;
  h.s_flags = flags;
  int number = static_cast<int>(cCoff.cScnNum.size()) + 1;
  cCoff.cScnNum[number] = name;
  cCoff.cScnHdr[name] = h;
  if (!data.empty()) cCoff.cRawData[name] = Data(static_cast<uint32_t>(data.size()), data.data());
  return number;
}

// With size 0 no Data is stored, as for an empty section; otherwise a Data of size bytes is
// recorded and no bytes are passed.
int CoffBuilder::bss(const std::string &name, uint32_t size, uint32_t paddr) {
  int number = section(name, STYP_BSS, {}, paddr);
  if (size) cCoff.cRawData[name] = Data(size);
  return number;
}

CoffBuilder &CoffBuilder::reloc(const std::string &section, uint32_t vaddr, uint32_t symndx, uint16_t type,
                                int16_t offset) {
  ::reloc r;
  r.r_vaddr = vaddr;
  r.r_symndx = symndx;
  r.r_offset = offset;
  r.r_type = type;
  cCoff.cRelocs[section].push_back(r);
  return *this;
}

CoffBuilder &CoffBuilder::line(const std::string &section, uint32_t srcndx, uint16_t lnno, uint32_t paddr,
                               std::optional<uint32_t> fcnndx) {
  coff_lineno l;
  l.l_srcndx = srcndx;
  l.l_lnno = lnno;
  l.l_paddr = paddr;
  // The flag and the function index go together: without fcnndx the flag is clear and l_fcnndx is
  // 0.
  l.l_flags = fcnndx ? LINENO_HASFCN : 0;
  l.l_fcnndx = fcnndx.value_or(0);
  cCoff.cLineNums[section].push_back(l);
  return *this;
}

CoffBuilder &CoffBuilder::oldLine(const std::string &section, uint32_t value, uint16_t lnno) {
  cOldLines[section].emplace_back(value, lnno);
  return *this;
}

uint32_t CoffBuilder::symbol(const std::string &name, uint32_t value, int16_t scnum, int8_t sclass,
                             uint16_t type, const std::vector<syment> &aux) {
  // The index is taken before the push, so it is the symbol's own slot; its aux slots follow it. A
  // symbol placed at slot 3 with 2 aux slots makes the next symbol slot 6.
  syment s;
  setName(s._n_name, name);
  s.n_value = value;
  s.n_scnum = scnum;
  s.n_sclass = sclass;
  s.n_type = type;
  s.n_numaux = static_cast<int8_t>(aux.size());
  uint32_t index = nextSlot();
  cCoff.cSymbols.push_back(s);
  for (const syment &a : aux) cCoff.cSymbols.push_back(a);
  return index;
}

// In the older variant no string-table offset is set; the name is remembered against the aux slot
// (index + 1), which olderImage writes as inline text in place of the aux record.
uint32_t CoffBuilder::file(const std::string &sourceName) {
  aux_file af;
  if (!cOlder) af.x_offset = string(sourceName);
  uint32_t index = symbol(".file", 0, N_DEBUG, C_FILE, 0, {toSyment(af)});
  if (cOlder) cOldFileNames[index + 1] = sourceName;
  return index;
}

// n_numaux ends up as 1 + callees.size(): the aux_fcn slot comes first, then one aux_fcn_calls
// slot per callee, in the given order. DT_FCN << 4 puts DT_FCN in the first derived-type position
// of n_type.
uint32_t CoffBuilder::function(const std::string &name, int16_t scnum, uint32_t value, int8_t sclass,
                               const aux_fcn &fcn, const std::vector<uint32_t> &callees) {
  std::vector<syment> aux{toSyment(fcn)};
  for (uint32_t callee : callees) {
    aux_fcn_calls c;
    c.x_calleendx = callee;
    aux.push_back(toSyment(c));
  }
  return symbol(name, value, scnum, sclass, static_cast<uint16_t>(DT_FCN << 4), aux);
}

uint32_t CoffBuilder::rawSlot(const syment &slot) {
  uint32_t index = nextSlot();
  cCoff.cSymbols.push_back(slot);
  return index;
}

// Byte 1 of the name field is set, and the symbol is an external definition in section scnum.
uint32_t CoffBuilder::emptyNamed(int16_t scnum) {
  syment slot;
  slot._n_name[1] = 'x';
  slot.n_scnum = scnum;
  slot.n_sclass = C_EXT;
  return rawSlot(slot);
}

// The kinds the reader would record for the table as it stands; worked out once per
// build, as a table of many thousand slots is built one symbol at a time.
void CoffBuilder::computeKinds(Coff &coff) {
  // The first aux slot of a symbol gets the kind hasAux reports and every further one
  // AUX_FCN_CALLS. A symbol whose aux run would reach past the table is treated as having none: at
  // slot 0 with n_numaux 2 in a table of 3, slots 1 and 2 are marked; in a table of 2 nothing is,
  // and slot 1 is then read as a symbol.
  auto &kinds = coff.cSymKinds;
  const auto &syms = coff.cSymbols;
  kinds.assign(syms.size(), AUX_NONE);
  size_t i = 0;
  while (i < syms.size()) {
    int kind = hasAux(syms[i]);
    int n = syms[i].n_numaux;
    if (kind == AUX_NONE || n < 0 || i + n >= syms.size()) {
      ++i;
      continue;
    }
    for (int a = 1; a <= n; ++a) kinds[i + a] = a == 1 ? kind : AUX_FCN_CALLS;
    i += 1 + n;
  }
}

Coff CoffBuilder::build() const {
  // A copy, so build() is const and can be called again after more additions.
  Coff coff = cCoff;
  computeKinds(coff);
  coff.preWrite();
  // The time stamp is stored last, on the copy, after preWrite has laid it out.
  coff.cFileHdr.f_timdat = cTimeStamp;
  return coff;
}

// Both paths start from build(), so the older image has the same symbols, strings and section
// contents as the current one.
std::vector<uint8_t> CoffBuilder::image() const { return cOlder ? olderImage() : imageOf(build()); }

std::string CoffBuilder::writeTo(const std::string &path) const {
  writeBytes(path, image());
  return path;
}

std::vector<uint8_t> CoffBuilder::olderImage() const {
  Coff coff = build();
  // Parts follow each other as in the current variant, with the older record sizes.
  uint32_t nscns = static_cast<uint32_t>(coff.cScnNum.size());
  // Offsets follow the write order below: raw data right after the file header and section
  // headers, then relocations, line numbers, symbols. With 2 sections raw is filehdr::kSize + 2 *
  // scnhdr::kSize. Sections that isBssScn accepts add nothing to rawLength, but their relocations
  // still count.
  uint32_t raw = filehdr::kSize + scnhdr::kSize * nscns;
  uint32_t rawLength = 0, relocCount = 0, lineCount = 0;
  for (const auto &[n, name] : coff.cScnNum) {
    const scnhdr &h = coff.cScnHdr.at(name);
    if (!isBssScn(h)) rawLength += h.s_size;
    relocCount += h.s_nreloc;
    auto ol = cOldLines.find(name);
    if (ol != cOldLines.end()) lineCount += static_cast<uint32_t>(ol->second.size());
  }
  uint32_t rel = raw + rawLength;
  uint32_t line = rel + old_reloc::kSize * relocCount;
  uint32_t symptr = line + gnu_lineno::kSize * lineCount;

  tova::ByteWriter headers, data, relocs, lines;
  filehdr fh = coff.cFileHdr;
  fh.f_opthdr = 0;
  // An empty symbol table gets pointer 0 rather than the offset where it would have started.
  fh.f_symptr = coff.cSymbols.empty() ? 0 : symptr;
  writeRecord(headers, fh);
  for (const auto &[n, name] : coff.cScnNum) {
    scnhdr h = coff.cScnHdr.at(name);
    // A section keeps a data pointer only when build() gave it one, and it is moved to the place
    // its bytes take in the data buffer so far; the relocation and line pointers are found the
    // same way.
    h.s_scnptr = h.s_scnptr ? raw + static_cast<uint32_t>(data.size()) : 0;
    h.s_relptr = h.s_nreloc ? rel + static_cast<uint32_t>(relocs.size()) : 0;
    auto ol = cOldLines.find(name);
    h.s_nlnno = ol == cOldLines.end() ? 0 : static_cast<uint16_t>(ol->second.size());
    h.s_lnnoptr = h.s_nlnno ? line + static_cast<uint32_t>(lines.size()) : 0;
    writeRecord(headers, h);
    auto d = coff.cRawData.find(name);
    // Bytes are written only for a section with a data pointer, so the sections isBssScn accepts
    // add no bytes here, matching rawLength above.
    if (h.s_scnptr && d != coff.cRawData.end()) data.bytes(d->second.bytes(), d->second.size());
    auto rl = coff.cRelocs.find(name);
    if (rl != coff.cRelocs.end())
      for (const ::reloc &r : rl->second) writeRecord(relocs, old_reloc{r.r_vaddr, r.r_symndx, r.r_type});
    if (ol != cOldLines.end())
      for (const auto &[value, lnno] : ol->second) writeRecord(lines, gnu_lineno{value, lnno});
  }
  tova::ByteWriter out;
  out.bytes(headers.buffer());
  out.bytes(data.buffer());
  out.bytes(relocs.buffer());
  out.bytes(lines.buffer());
  for (size_t i = 0; i < coff.cSymbols.size(); ++i) {
    // An aux slot listed in cOldFileNames holds the source name as fixed-size text of one slot's
    // width instead of a symbol record.
    auto name = cOldFileNames.find(static_cast<uint32_t>(i));
    if (name == cOldFileNames.end()) {
      writeRecord(out, coff.cSymbols[i]);
    } else {
      out.fixedText(name->second, syment::kSize);
    }
  }
  // The string table's length word counts its own 4 bytes: 10 bytes of strings give a length of
  // 14.
  out.u32(static_cast<uint32_t>(4 + coff.cStrTbl.byteSize()));
  out.bytes(coff.cStrTbl.bytes(), coff.cStrTbl.byteSize());
  return out.buffer();
}

// Offsets become int keys, so tests can compare against a map literal of offset and text.
std::map<int, std::string> stringEntries(const StrTbl &table) {
  std::map<int, std::string> entries;
  for (const auto &[offset, text] : table) entries.emplace(static_cast<int>(offset), text);
  return entries;
}

std::vector<uint8_t> imageOf(const Coff &coff) {
  // The image goes through a temporary file because Coff::write writes to a FILE; its size comes
  // from seeking to the end. An empty image skips fread, and any failed step throws after the file
  // is closed.
  std::FILE *f = std::tmpfile();
  if (!f) throw std::runtime_error("tmpfile failed");
  bool ok = coff.write(f, 0);
  std::vector<uint8_t> bytes;
  if (ok) {
    long end = (std::fseek(f, 0, SEEK_END), std::ftell(f));
    std::rewind(f);
    bytes.resize(static_cast<size_t>(end));
    if (end > 0 && std::fread(bytes.data(), bytes.size(), 1, f) != 1) ok = false;
  }
  std::fclose(f);
  if (!ok) throw std::runtime_error("writing the image of " + coff.cName + " failed");
  return bytes;
}

// The bytes are written into a temporary file and flushed before Coff::make reads that file from
// offset 0; the file is closed once make returns, and whatever make gives back is returned.
std::unique_ptr<Coff> readImage(const std::vector<uint8_t> &bytes, const std::string &name) {
  std::FILE *f = std::tmpfile();
  if (!f) throw std::runtime_error("tmpfile failed");
  if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, f) != 1) {
    std::fclose(f);
    throw std::runtime_error("tmpfile write failed");
  }
  std::fflush(f);
  auto coff = Coff::make(f, 0, name);
  std::fclose(f);
  return coff;
}

// at() throws std::out_of_range for an offset past the image instead of writing beyond it.
void patchU8(std::vector<uint8_t> &bytes, size_t at, uint8_t value) { bytes.at(at) = value; }

// Little-endian, byte i holding bits 8i upward: 0x1234 at 10 makes bytes[10] 0x34 and bytes[11]
// 0x12.
void patchU16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
  for (size_t i = 0; i < 2; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void patchU32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of patchU32: bytes 0x78 0x56 0x34 0x12 read back as 0x12345678.
uint32_t readU32(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{bytes.at(at + i)} << (8 * i);
  return value;
}

}  // namespace testsupport
