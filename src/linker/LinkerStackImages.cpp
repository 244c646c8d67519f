// The two sections that no input holds: the ROM image that carries the initial
// contents of an initialised data section, and the stack.
#include <string>

#include "linker/HasName.h"
#include "linker/Linker.h"

// On 12- and 14-bit program memory every data byte takes a program word of two bytes.
uint32_t Linker::getInitImageSize(uint32_t dataSize) const { return (cRomWidthBits & 7) ? dataSize * 2 : dataSize; }

std::string Linker::getInitImageName(const std::string &dataName) const { return dataName + "_i"; }

std::string Linker::getInitRamName(const std::string &imageName) const {
  const size_t n = imageName.size();
  if (n > 2 && imageName[n - 2] == '_' && imageName[n - 1] == 'i') return imageName.substr(0, n - 2);
  return imageName;
}

bool Linker::allocateInitSection(const std::string &imageName, std::string &err) {
  const std::string dataName = getInitRamName(imageName);
  auto dataSize = cScnSize.find(dataName);
  uint32_t size = getInitImageSize(dataSize == cScnSize.end() ? 0 : static_cast<uint32_t>(dataSize->second));
  const std::string image = getInitImageName(dataName);
  std::list<SectionDesc>::iterator desc;
  bool placed;
  if (hasName(cSectionDescs, desc, image)) {
    if (!desc->getRunMemory().empty()) {
      err = "section '" + image + "' can not have a 'RAM' memory attribute specified in the linker command file.";
      return false;
    }
    placed = allocateRelAssigned(cCodePage, desc->getLoadMemory(), image, size, false, err);
  } else {
    placed = allocateRelUnassigned(cCodePage, image, size, false, err);
  }
  if (placed) cScnType[imageName] = Coff::romdata;
  return placed;
}

bool Linker::isStackAssigned() const { return cStackDescSet && !cStackDesc.getRunMemory().empty(); }

bool Linker::allocateStack(std::string &err) {
  if (!cStackDescSet) return true;
  const std::string ram = cStackDesc.getRunMemory();
  if (ram.empty()) return allocateRelUnassigned(cDataBanks, cStackScnName, cStackDesc.getSize(), false, err);
  for (std::list<Memory> *banks : {&cDataBanks, &cShareBanks, &cAccessBanks}) {
    std::list<Memory>::iterator region;
    if (hasName(*banks, region, ram)) return allocateRelAssigned(*banks, ram, cStackScnName, cStackDesc.getSize(), false, err);
  }
  // The STACK directive's own check names a declared bank; this is its message all the same.
  return allocateRelAssigned(cDataBanks, ram, cStackScnName, cStackDesc.getSize(), false, err);
}
