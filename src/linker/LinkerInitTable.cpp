// The initialisation table ".cinit": for every initialised data section, where
// its ROM image lies in program memory, where the section lies in data memory and
// how many bytes it has. The start-up code on the target reads it, so its layout
// binds: a 16-bit count, then per entry three fields, all little-endian, of 2
// bytes (narrow) or of 4 bytes when the device has addresses above 0xffff (wide).
#include <string>

#include "LanguageToolShared/mgproc.h"
#include "common/ByteIO.h"
#include "linker/HasName.h"
#include "linker/Linker.h"

bool Linker::isInitTableAssigned() const {
  for (const SectionDesc &desc : cSectionDescs)
    if (desc.getName() == cInitTableScnName) return true;
  return false;
}

bool Linker::wideInitTable() const { return getMaxROMAddr(cProcessor) > 0xFFFF || getMaxRAMAddr(cProcessor) > 0xFFFF; }

// Empty sections count here although the table leaves them out, so the
// reservation can be made before any data section has its place.
uint32_t Linker::getInitTableSize() const {
  // A count, which the names' order does not change: taken by number.
  uint32_t count = 0;
  for (uint32_t scn = 0; scn < cScnIndex.size(); ++scn)
    if (cScnType.valueOr(scn) == Coff::idata) ++count;
  return getInitImageSize(2 + count * (wideInitTable() ? 12 : 6));
}

bool Linker::allocateInitTable(std::string &err) {
  const uint32_t size = getInitTableSize();
  std::list<SectionDesc>::iterator desc;
  bool placed;
  if (hasName(cSectionDescs, desc, cInitTableScnName)) {
    if (!desc->getRunMemory().empty()) {
      err = "section '" + desc->getName() +
            "' contains initialized rom data and can not have a 'RAM' memory attribute specified in the linker command "
            "file.";
      return false;
    }
    placed = allocateRelAssigned(cCodePage, desc->getLoadMemory(), cInitTableScnName, size, false, err);
  } else {
    placed = allocateRelUnassigned(cCodePage, cInitTableScnName, size, false, err);
  }
  if (!placed) return false;
  cCinitSym.n_value = cScnMem.at(cInitTableScnName)->getAllocatedStart(cInitTableScnName);
  return true;
}

bool Linker::buildInitTable(std::string &err) {
  const bool wide = wideInitTable();
  tova::ByteWriter entries;
  uint16_t count = 0;
  auto field = [&](uint32_t value) {
    if (wide)
      entries.u32(value);
    else
      entries.u16(static_cast<uint16_t>(value));
  };
  for (const auto &[name, type] : cScnType) {
    if (type != Coff::idata) continue;
    const std::string image = getInitImageName(name);
    auto imageRegion = cScnMem.find(image);
    auto dataRegion = cScnMem.find(name);
    if (imageRegion == cScnMem.end() || dataRegion == cScnMem.end()) {
      err = "section '" + (dataRegion == cScnMem.end() ? name : image) + "' has no place in memory for the '" +
            cInitTableScnName + "' table.";
      return false;
    }
    uint32_t size = dataRegion->second->getAllocatedSize(name);
    if ((wide ? size : (size & 0xFFFFu)) == 0) continue;
    field(imageRegion->second->getAllocatedStart(image));
    field(dataRegion->second->getAllocatedStart(name));
    field(size);
    ++count;
  }
  tova::ByteWriter table;
  table.u16(count);
  table.bytes(entries.buffer());
  cInitTable = Data(static_cast<uint32_t>(table.size()), table.buffer().data());
  return true;
}
