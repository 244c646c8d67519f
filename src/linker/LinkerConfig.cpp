// The configuration callbacks: every declaration is checked against what was
// declared before it, then kept as a copy.
#include <algorithm>

#include "linker/Linker.h"

namespace {

bool hasName(const std::list<Memory> &regions, const std::string &name) {
  return std::any_of(regions.begin(), regions.end(), [&](const Memory &m) { return m.getName() == name; });
}

std::string multipleDeclared(const std::string &what, const std::string &stored, const std::string &given) {
  return "multiple " + what + " declared: '" + stored + "', '" + given + "'";
}

// A file name that a run may declare only once.
bool storeOnce(std::string &stored, const std::string &name, const std::string &what, std::string &err) {
  if (!stored.empty()) {
    err = multipleDeclared(what, stored, name);
    return false;
  }
  stored = name;
  return true;
}

// An input file may be named only once, compared as written. The set holds the
// list's names, so that a script naming thousands of files is checked in linear time.
bool appendOnce(std::list<std::string> &names, std::unordered_set<std::string> &named, const std::string &name,
                const std::string &kind, std::string &err) {
  if (!named.insert(name).second) {
    err = "mutliple inclusion of " + kind + " file '" + name + "' ";
    return false;
  }
  names.push_back(name);
  return true;
}

}  // namespace

bool Linker::AddMinHeapSize(uint32_t size, std::string &err) {
  if (cMinHeapSizeSet) {
    err = multipleDeclared("min heap sizes", std::to_string(cMinHeapSize), std::to_string(size));
    return false;
  }
  cMinHeapSize = size;
  cMinHeapSizeSet = true;
  return true;
}

bool Linker::AddMapFile(const std::string &name, std::string &err) {
  return storeOnce(cMapFile, name, "map files", err);
}

bool Linker::AddOutputFile(const std::string &name, std::string &err) {
  return storeOnce(cOutputFile, name, "output files", err);
}

bool Linker::AddObjectFile(const std::string &name, std::string &err) {
  return appendOnce(cObjectFile, cObjectFileNames, name, "object", err);
}

bool Linker::AddLibraryFile(const std::string &name, std::string &err) {
  return appendOnce(cLibraryFile, cLibraryFileNames, name, "library", err);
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

// The first region of the lists, in their order, that shares a location with the new one.
bool Linker::verifyNonoverlap(const Memory &memory, std::initializer_list<const std::list<Memory> *> lists,
                              std::string &err) const {
  for (const auto *regions : lists) {
    for (const auto &region : *regions) {
      if (region.overlap(memory)) {
        err = "memory '" + memory.getName() + "' overlaps memory '" + region.getName() + "' ";
        return false;
      }
    }
  }
  return true;
}

bool Linker::AddCodePage(const Memory &memory, std::string &err) {
  if (!verifyUnique(memory, false, err) || !verifyNonoverlap(memory, {&cCodePage}, err)) return false;
  cCodePage.push_back(memory);
  return true;
}

// Data, share and access banks lie in one data address space.
bool Linker::verifyBank(const Memory &memory, bool isShareBank, std::string &err) const {
  return verifyUnique(memory, isShareBank, err) &&
         verifyNonoverlap(memory, {&cDataBanks, &cShareBanks, &cAccessBanks}, err);
}

bool Linker::AddDataBank(const Memory &memory, std::string &err) {
  if (!verifyBank(memory, false, err)) return false;
  cDataBanks.push_back(memory);
  return true;
}

bool Linker::AddShareBank(const Memory &memory, std::string &err) {
  // One share bank may be declared several times, each time the same size.
  if (!verifyBank(memory, true, err)) return false;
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
  if (!verifyBank(memory, false, err)) return false;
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
