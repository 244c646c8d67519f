// The configuration callbacks: every declaration is checked against what was
// declared before it, then kept as a copy.
#include <algorithm>

#include "linker/Linker.h"

namespace {

bool hasName(const std::list<Memory> &regions, const std::string &name) {
  return std::any_of(regions.begin(), regions.end(), [&](const Memory &m) { return m.getName() == name; });
}

const Memory *firstOverlap(const std::list<Memory> &regions, const Memory &memory) {
  for (const auto &region : regions)
    if (region.overlap(memory)) return &region;
  return nullptr;
}

}  // namespace

bool Linker::AddMinHeapSize(uint32_t size, std::string &err) {
  if (cMinHeapSizeSet) {
    err = "multiple min heap sizes declared: '" + std::to_string(cMinHeapSize) + "', '" + std::to_string(size) + "'";
    return false;
  }
  cMinHeapSize = size;
  cMinHeapSizeSet = true;
  return true;
}

bool Linker::AddMapFile(const std::string &name, std::string &err) {
  if (!cMapFile.empty()) {
    err = "multiple map files declared: '" + cMapFile + "', '" + name + "'";
    return false;
  }
  cMapFile = name;
  return true;
}

bool Linker::AddOutputFile(const std::string &name, std::string &err) {
  if (!cOutputFile.empty()) {
    err = "multiple output files declared: '" + cOutputFile + "', '" + name + "'";
    return false;
  }
  cOutputFile = name;
  return true;
}

bool Linker::AddObjectFile(const std::string &name, std::string &err) {
  if (std::find(cObjectFile.begin(), cObjectFile.end(), name) != cObjectFile.end()) {
    err = "mutliple inclusion of object file '" + name + "' ";
    return false;
  }
  cObjectFile.push_back(name);
  return true;
}

bool Linker::AddLibraryFile(const std::string &name, std::string &err) {
  if (std::find(cLibraryFile.begin(), cLibraryFile.end(), name) != cLibraryFile.end()) {
    err = "mutliple inclusion of library file '" + name + "' ";
    return false;
  }
  cLibraryFile.push_back(name);
  return true;
}

bool Linker::verifyUnique(const Memory &memory, bool excludeShareBanks, std::string &err) const {
  const std::string name = memory.getName();
  if (hasName(cCodePage, name) || hasName(cDataBanks, name) || hasName(cAccessBanks, name) ||
      (!excludeShareBanks && hasName(cShareBanks, name))) {
    err = "duplicate definition of memory '" + name + "' ";
    return false;
  }
  return true;
}

bool Linker::verifyCodeNonoverlap(const Memory &memory, std::string &err) const {
  if (const Memory *other = firstOverlap(cCodePage, memory)) {
    err = "memory '" + memory.getName() + "' overlaps memory '" + other->getName() + "' ";
    return false;
  }
  return true;
}

bool Linker::verifyDataNonoverlap(const Memory &memory, std::string &err) const {
  for (const auto *regions : {&cDataBanks, &cShareBanks, &cAccessBanks}) {
    if (const Memory *other = firstOverlap(*regions, memory)) {
      err = "memory '" + memory.getName() + "' overlaps memory '" + other->getName() + "' ";
      return false;
    }
  }
  return true;
}

bool Linker::AddCodePage(const Memory &memory, std::string &err) {
  if (!verifyUnique(memory, false, err) || !verifyCodeNonoverlap(memory, err)) return false;
  cCodePage.push_back(memory);
  return true;
}

bool Linker::AddDataBank(const Memory &memory, std::string &err) {
  if (!verifyUnique(memory, false, err) || !verifyDataNonoverlap(memory, err)) return false;
  cDataBanks.push_back(memory);
  return true;
}

bool Linker::AddShareBank(const Memory &memory, std::string &err) {
  // One share bank may be declared several times, each time the same size.
  if (!verifyUnique(memory, true, err) || !verifyDataNonoverlap(memory, err)) return false;
  for (const auto &bank : cShareBanks) {
    if (bank.getName() == memory.getName() && bank.size() != memory.size()) {
      err = "inconsistent length definitions of SHAREBANK '" + memory.getName() + "' ";
      return false;
    }
  }
  cShareBanks.push_back(memory);
  return true;
}

bool Linker::AddAccessBank(const Memory &memory, std::string &err) {
  if (!verifyUnique(memory, false, err) || !verifyDataNonoverlap(memory, err)) return false;
  cAccessBanks.push_back(memory);
  return true;
}

bool Linker::isDataRegion(const std::string &name) const {
  return hasName(cDataBanks, name) || hasName(cShareBanks, name) || hasName(cAccessBanks, name);
}

bool Linker::AddSectionDesc(const SectionDesc &desc, std::string &err) {
  if (std::find(cSectionDescs.begin(), cSectionDescs.end(), desc) != cSectionDescs.end()) {
    err = "duplicate definitions of SECTION '" + desc.getName() + "' ";
    return false;
  }
  if (!desc.getLoadMemory().empty() && !hasName(cCodePage, desc.getLoadMemory())) {
    err = "undefined CODEPAGE '" + desc.getLoadMemory() + "' for SECTION '" + desc.getName() + "' ";
    return false;
  }
  if (!desc.getRunMemory().empty() && !isDataRegion(desc.getRunMemory())) {
    err = "undefined DATABANK/SHAREBANK '" + desc.getRunMemory() + "' for SECTION '" + desc.getName() + "' ";
    return false;
  }
  cSectionDescs.push_back(desc);
  return true;
}

bool Linker::AddStackDesc(const StackDesc &desc, std::string &err) {
  if (cStackDescSet) {
    err = "multiple STACK definitions ";
    return false;
  }
  if (!desc.getRunMemory().empty() && !isDataRegion(desc.getRunMemory())) {
    err = "undefined DATABANK/SHAREBANK '" + desc.getRunMemory() + "' for STACK. ";
    return false;
  }
  cStackDesc = desc;
  cStackDescSet = true;
  return true;
}

bool Linker::AddLibPath(const std::string &dir, std::string &) {
  cLibPath.push_back(dir);
  return true;
}

bool Linker::AddStrip(bool strip, std::string &) {
  cStrip = strip;
  return true;
}
