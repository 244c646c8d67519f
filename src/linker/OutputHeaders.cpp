// The output's section headers, file header and optional header, and the two
// counts the other output steps share: program-memory size and bytes per location.
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Assert.h"
#include "linker/Linker.h"

namespace {

// String to its first offset, as a name lookup in the table would find it; built
// once, so naming many sections costs no walk of the table per name.
std::map<std::string, uint32_t> offsetsOf(const StrTbl &table) {
  std::map<std::string, uint32_t> offsets;
  for (const auto &[offset, text] : table) offsets.emplace(text, offset);
  return offsets;
}

}  // namespace

uint16_t Linker::bytesPerLocation(MemType memType) const {
  TOVA_ASSERT("src/Linker", (memType == rom) || (memType == ram));
  if (memType == rom) {
    TOVA_ASSERT("src/Linker", cRomWidthBits);
    return static_cast<uint16_t>((cRomWidthBits + 7) / 8);
  }
  TOVA_ASSERT("src/Linker", cRamWidthBits);
  return static_cast<uint16_t>((cRamWidthBits + 7) / 8);
}

uint32_t Linker::calcProgMemSize() const {
  uint32_t size = 0;
  for (const Memory &page : cCodePage) size += page.size();
  return size;
}

// strOffsets is built at the first name that lives in the string table: a link
// whose section names all fit in their headers never builds it.
void Linker::buildOutputScnHdr(uint32_t scn, uint32_t start, Coff::ScnType type, bool abs, bool shared, bool access,
                               std::map<std::string, uint32_t> &strOffsets) {
  const std::string &name = cScnIndex.name(scn);
  if (scn >= cOutputParts.size()) cOutputParts.resize(cScnIndex.size());
  // The contents step made the header's part of most sections with their contents:
  // the part is the output's own, held read-only only for the writer.
  const scnhdr *made = cOutputParts[scn].hdr;
  scnhdr &hdr = made ? const_cast<scnhdr &>(*made) : cOutput.cScnHdr[SectionKey(name)];
  cOutputParts[scn].hdr = &hdr;
  hdr.s_paddr = start;
  hdr.s_vaddr = 0;
  Coff::setScnFlags(hdr, type, abs, shared, access);
  // A name that fits the header is stored there (cut at its first NUL, as
  // Coff::setName cuts it), with no search of the strings.
  if (name.size() <= 8) {
    setInlineName(hdr._s_name, name.c_str());
    return;
  }
  if (strOffsets.empty()) strOffsets = offsetsOf(cOutput.cStrTbl);
  auto found = strOffsets.find(name);
  if (found != strOffsets.end())
    setNameOffset(hdr._s_name, found->second);
  else
    Coff::setName(hdr, cOutput.cStrTbl, name);
}

uint32_t Linker::allocatedStartOf(const std::string &name) const {
  const Memory *mem = cScnMem.valueOr(name);
  TOVA_ASSERT("src/Linker", mem != nullptr);
  return mem->getAllocatedStart(name);
}

bool Linker::buildOutputScnHdrs(std::string &) {
  // The start of each section that loading found for an input's part, by the
  // section's number; the linker's own sections are asked of their regions.
  // A start is read only where known says it was written: it needs no zeroing.
  const auto starts = std::make_unique_for_overwrite<uint32_t[]>(cScnIndex.size());
  std::vector<uint8_t> known(cScnIndex.size());
  for (const Coff *coff : cCoff)
    for (const InputScn &scn : scnsOf(*coff))
      if (scn.startsKnown) {
        starts[scn.scn] = scn.scnStart;
        known[scn.scn] = true;
      }
  std::map<std::string, uint32_t> strOffsets;
  // No room is set aside: the contents step made every section's header beside its
  // contents but the few it had no contents for, and the table's room counts
  // entries, which those headers already have.
  // The sections' attributes by their numbers, which the walk in name order carries.
  for (auto it = cScnType.begin(); it != cScnType.end(); ++it) {
    const uint32_t scn = it.number();
    const Coff::ScnType type = it->second;
    buildOutputScnHdr(scn, known[scn] ? starts[scn] : allocatedStartOf(cScnIndex.name(scn)), type,
                      cScnAbs.valueOr(scn), cScnShare.valueOr(scn), cScnAccess.valueOr(scn), strOffsets);
    if (type == Coff::idata) {
      const std::string image = getInitImageName(cScnIndex.name(scn));
      buildOutputScnHdr(cScnIndex.add(image), allocatedStartOf(image), Coff::romdata, false, false, false,
                        strOffsets);
    }
  }
  buildOutputScnHdr(cScnIndex.add(cInitTableScnName), allocatedStartOf(cInitTableScnName), Coff::romdata, false,
                    false, false, strOffsets);
  if (cStackDescSet)
    buildOutputScnHdr(cScnIndex.add(cStackScnName), allocatedStartOf(cStackScnName), Coff::udata, false, false,
                      false, strOffsets);
  return true;
}

bool Linker::buildOutputHdrs(std::string &) {
  const Coff *first = cCoff.empty() ? nullptr : cCoff.front();
  cOutput.cFileHdr.f_magic = first ? first->cFileHdr.f_magic : COFF_MAGIC;
  cOutput.cFileHdr.f_opthdr = OPTHDR_SIZE;
  cOutput.cFileHdr.f_flags = cStrip ? (F_EXECUTABLE | F_LINES_STRIPPED | F_LOCALS_STRIPPED) : F_EXECUTABLE;
  if (first) {
    cOutput.cOptHdr.magic = first->cOptHdr.magic;
    cOutput.cOptHdr.vstamp = first->cOptHdr.vstamp;
  }
  cOutput.cOptHdr.proc_type = getTovaProcType(cProcessor);
  cOutput.cOptHdr.rom_width_bits = cRomWidthBits;
  cOutput.cOptHdr.ram_width_bits = cRamWidthBits;
  cOutput.cName = cOutputFile;
  return true;
}
