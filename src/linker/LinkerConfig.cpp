// The configuration callbacks: every declaration is checked against what was
// declared before it, then kept as a copy.
#include <iterator>
#include <tuple>

#include "linker/Linker.h"

namespace {

// Shared by the single-value setters: a second map file 'b.map' after 'a.map' gives "multiple map
// files declared: 'a.map', 'b.map'".
std::string multipleDeclared(const std::string &what, const std::string &stored, const std::string &given) {
  return "multiple " + what + " declared: '" + stored + "', '" + given + "'";
}

// A file name that a run may declare only once.
bool storeOnce(std::string &stored, const std::string &name, const std::string &what, std::string &err) {
  // An empty stored name means nothing is declared yet, so a declared empty name leaves the slot
  // open to a later one.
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
  // The set is checked before the list is touched, so a refused name leaves the list as it was;
  // "./a.o" and "a.o" count as different names.
  if (!named.insert(name).second) {
    err = "mutliple inclusion of " + kind + " file '" + name + "' ";
    return false;
  }
  names.push_back(name);
  return true;
}

}  // namespace

bool Linker::AddMinHeapSize(uint32_t size, std::string &err) {
  // A flag rather than a zero size marks the declaration, so a first declaration of 0 still blocks
  // any later one.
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

// Code pages, data banks and access banks share one name space through the two name sets; passing
// excludeShareBanks lets a share-bank name repeat.
bool Linker::verifyUnique(const Memory &memory, bool excludeShareBanks, std::string &err) const {
  const std::string name = memory.getName();
  if (cCodePageNames.count(name) != 0 || cBankNames.count(name) != 0 ||
      (!excludeShareBanks && cShareBankSizes.count(name) != 0)) {
    err = "duplicate definition of memory '" + name + "' ";
    return false;
  }
  return true;
}

const Memory *Linker::AddressSpace::firstOverlap(const Memory &memory) const {
  // Regions that begin before the new one reach no further than the last of them.
  auto it = cByStart.upper_bound(memory.getPhysicalStart());
  // upper_bound finds the first region starting after the new start, and stepping back takes in
  // the region that starts at or before it if they overlap. For a new region 0x20–0x7F, with
  // 0x00–0x2F in list 1 and 0x40 in list 0, both are visited and the 0x40 region is reported,
  // because list 0 sorts first.
  if (it != cByStart.begin() && std::prev(it)->second.region->overlap(memory)) --it;
  const Entry *first = nullptr;
  for (; it != cByStart.end() && it->first <= memory.getPhysicalEnd(); ++it)
    if (!first || std::tie(it->second.list, it->second.order) < std::tie(first->list, first->order))
      first = &it->second;
  return first ? first->region : nullptr;
}

void Linker::AddressSpace::add(const Memory &region, int list) {
  // The running count orders regions added to one list and breaks ties between lists' equal
  // entries in firstOverlap.
  cByStart.emplace(region.getPhysicalStart(), Entry{&region, list, cAdded++});
}

bool Linker::verifyNonoverlap(const Memory &memory, const AddressSpace &space, std::string &err) const {
  if (const Memory *region = space.firstOverlap(memory)) {
    err = "memory '" + memory.getName() + "' overlaps memory '" + region->getName() + "' ";
    return false;
  }
  return true;
}

bool Linker::AddCodePage(const Memory &memory, std::string &err) {
  // Code pages are checked for overlap only against other code pages, never against the data
  // banks.
  if (!verifyUnique(memory, false, err) || !verifyNonoverlap(memory, cCodeSpace, err)) return false;
  cCodePage.push_back(memory);
  cCodePageNames.insert(memory.getName());
  cCodeSpace.add(cCodePage.back(), 0);
  return true;
}

// Data, share and access banks lie in one data address space.
bool Linker::verifyBank(const Memory &memory, bool isShareBank, std::string &err) const {
  return verifyUnique(memory, isShareBank, err) && verifyNonoverlap(memory, cDataSpace, err);
}

// std::list keeps element addresses stable, so the region pointer handed to cDataSpace stays valid
// as more banks are appended.
void Linker::addBank(std::list<Memory> &banks, const Memory &memory, DataList list) {
  banks.push_back(memory);
  if (list == kShareBanks)
    cShareBankSizes.emplace(memory.getName(), memory.size());
  else
    cBankNames.insert(memory.getName());
  cDataSpace.add(banks.back(), list);
}

bool Linker::AddDataBank(const Memory &memory, std::string &err) {
  if (!verifyBank(memory, false, err)) return false;
  addBank(cDataBanks, memory, kDataBanks);
  return true;
}

bool Linker::AddShareBank(const Memory &memory, std::string &err) {
  // One share bank may be declared several times, each time the same size.
  if (!verifyBank(memory, true, err)) return false;
  // The name check passed with share banks excluded, so only a size that differs from the first
  // declaration stops a repeat.
  auto size = cShareBankSizes.find(memory.getName());
  if (size != cShareBankSizes.end() && size->second != memory.size()) {
    err = "inconsistent length definitions of SHAREBANK '" + memory.getName() + "' ";
    return false;
  }
  addBank(cShareBanks, memory, kShareBanks);
  return true;
}

bool Linker::AddAccessBank(const Memory &memory, std::string &err) {
  if (!verifyBank(memory, false, err)) return false;
  addBank(cAccessBanks, memory, kAccessBanks);
  return true;
}

bool Linker::isDataRegion(const std::string &name) const {
  // Access banks are recorded in cBankNames as well, so sections and the stack may name them as
  // run memory.
  return cBankNames.count(name) != 0 || cShareBankSizes.count(name) != 0;
}

bool Linker::AddSectionDesc(const SectionDesc &desc, std::string &err) {
  if (cSectionDescNames.count(desc.getName()) != 0) {
    err = "duplicate definitions of SECTION '" + desc.getName() + "' ";
    return false;
  }
  // An empty load or run memory skips its check. A refused descriptor is not recorded, so its name
  // may be declared again.
  if (!desc.getLoadMemory().empty() && cCodePageNames.count(desc.getLoadMemory()) == 0) {
    err = "undefined CODEPAGE '" + desc.getLoadMemory() + "' for SECTION '" + desc.getName() + "' ";
    return false;
  }
  if (!desc.getRunMemory().empty() && !isDataRegion(desc.getRunMemory())) {
    err = "undefined DATABANK/SHAREBANK '" + desc.getRunMemory() + "' for SECTION '" + desc.getName() + "' ";
    return false;
  }
  cSectionDescs.push_back(desc);
  cSectionDescNames.insert(desc.getName());
  return true;
}

bool Linker::AddStackDesc(const StackDesc &desc, std::string &err) {
  if (cStackDescSet) {
    err = "multiple STACK definitions ";
    return false;
  }
  // Only one STACK is accepted, and it may name a data, access or share bank, or none.
  if (!desc.getRunMemory().empty() && !isDataRegion(desc.getRunMemory())) {
    err = "undefined DATABANK/SHAREBANK '" + desc.getRunMemory() + "' for STACK. ";
    return false;
  }
  cStackDesc = desc;
  cStackDescSet = true;
  return true;
}

bool Linker::AddLibPath(const std::string &dir, std::string &) {
  // Directories are kept in declaration order, repeats included; findFiles searches them in that
  // order after an optional ".".
  cLibPath.push_back(dir);
  return true;
}

bool Linker::AddStrip(bool strip, std::string &) {
  // Unlike the other setters, a later declaration simply replaces an earlier one.
  cStrip = strip;
  return true;
}
