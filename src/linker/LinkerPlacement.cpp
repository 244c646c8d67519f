// Placement of every section: the order of the phases decides the layout, since
// every placement takes space that later ones can no longer use. Fixed addresses
// come first, then what the linker script places by name, then the rest, largest
// first, and last the activation records that may share memory.
#include <algorithm>
#include <deque>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/HasName.h"
#include "linker/Linker.h"

namespace {

std::string unknownType(const std::string &name) { return "unknown section type for section '" + name + "'."; }

template <typename T>
T valueOr(const ScnTable<T> &table, const std::string &key) {
  return table.valueOr(key);
}

bool bySize(const std::pair<std::string, uint32_t> &a, const std::pair<std::string, uint32_t> &b) {
  return a.second < b.second;
}

// A SECTION directive as the linker script writes it.
void traceDirective(const char *kind, const SectionDesc &desc) {
  std::cout << "Linker::mapSections() - " << kind << " SECTION NAME=" << desc.getName();
  if (!desc.getLoadMemory().empty()) std::cout << " ROM=" << desc.getLoadMemory();
  if (!desc.getRunMemory().empty()) std::cout << " RAM=" << desc.getRunMemory();
  std::cout << '\n';
}

// The sections each phase placed, with their sizes; filled only while the trace
// is on and printed when the step ends, whichever way: after a failure it shows
// what was placed before it.
class PlacementDump {
public:
  using List = std::vector<std::pair<std::string, uint32_t>>;
  explicit PlacementDump(bool on) : cOn(on) {}
  PlacementDump(const PlacementDump &) = delete;
  PlacementDump &operator=(const PlacementDump &) = delete;
  ~PlacementDump() {
    if (!cOn) return;
    std::cout << "Linker::mapSections() - section dump:\n";
    print("  absolute dump: ", absolute);
    print("  relocatable assigned dump: ", assigned);
    print("  relocatable unassigned dump: ", unassigned);
    print("  activation record dump: ", records);
  }
  // The size is worked out only while the trace is on.
  template <typename Size>
  void note(List &list, const std::string &name, Size size) {
    if (cOn) list.emplace_back(name, size());
  }

  List absolute, assigned, unassigned, records;

private:
  static void print(const char *title, const List &list) {
    std::cout << title;
    const char *separator = "";
    for (const auto &[name, size] : list) {
      std::cout << separator << name << '=' << hexPrint(size, 4);
      separator = ", ";
    }
    std::cout << '\n';
  }
  bool cOn;
};

}  // namespace

Linker::SizeSet Linker::makeSizeSet() { return SizeSet(&bySize); }

std::list<Memory> *Linker::regionsFor(const std::string &name) { return regionsFor(cScnIndex.find(name)); }

std::list<Memory> *Linker::regionsFor(uint32_t scn) {
  if (!cScnType.has(scn)) return nullptr;
  switch (cScnType.at(scn)) {
  case Coff::code:
  case Coff::romdata:
    return &cCodePage;
  case Coff::idata:
  case Coff::udata:
    if (cScnShare.valueOr(scn)) return &cShareBanks;
    if (cScnAccess.valueOr(scn)) return &cAccessBanks;
    return &cDataBanks;
  default:
    return nullptr;
  }
}

std::string Linker::directiveMemory(const SectionDesc &desc, const std::string &name) const {
  auto type = cScnType.find(name);
  bool rom = type != cScnType.end() && (type->second == Coff::code || type->second == Coff::romdata);
  return rom ? desc.getLoadMemory() : desc.getRunMemory();
}

bool Linker::placeAbsolute(const std::string &name, std::string &err) {
  std::list<Memory> *regions = regionsFor(name);
  if (!regions) {
    err = unknownType(name);
    return false;
  }
  auto start = static_cast<uint32_t>(valueOr(cScnAbsStart, name));
  auto size = static_cast<uint32_t>(valueOr(cScnAbsSize, name));
  bool overlay = valueOr(cScnOverlay, name);
  std::list<SectionDesc>::iterator desc;
  if (hasName(cSectionDescs, desc, name)) {
    if (cTraces.mapSections) traceDirective("absolute", *desc);
    return allocateAbsAssigned(*regions, directiveMemory(*desc, name), name, start, size, overlay, err);
  }
  return allocateAbsUnassigned(*regions, name, start, size, overlay, err);
}

bool Linker::placeAssigned(const std::string &name, std::string &err) {
  std::list<Memory> *regions = regionsFor(name);
  if (!regions) {
    err = unknownType(name);
    return false;
  }
  std::list<SectionDesc>::iterator desc;
  hasName(cSectionDescs, desc, name);
  return allocateRelAssigned(*regions, directiveMemory(*desc, name), name,
                             static_cast<uint32_t>(valueOr(cScnSize, name)), valueOr(cScnOverlay, name), err);
}

bool Linker::placeUnassigned(uint32_t scn, uint32_t size, std::string &err) {
  std::list<Memory> *regions = regionsFor(scn);
  if (!regions) {
    err = unknownType(cScnIndex.name(scn));
    return false;
  }
  return allocateRelUnassigned(*regions, scn, size, cScnOverlay.valueOr(scn), err);
}

// An activation record belongs to the function that names it; one that no
// function names has no place among the records and none among the data.
bool Linker::checkActRecOwners(const std::vector<uint32_t> &records, std::string &err) const {
  for (const uint32_t scn : records) {
    if (cScnActRec.has(scn)) continue;
    const std::string &name = cScnIndex.name(scn);
    std::string file;
    for (const Coff *coff : cCoff)
      if (coff->cScnHdr.count(name)) {
        file = coff->cName;
        break;
      }
    err = "activation record section '" + name + "' of '" + file + "' belongs to no function.";
    return false;
  }
  return true;
}

bool Linker::mapSections(std::string &err) {
  cTraces.mapSections = static_cast<bool>(Debug("Linker::mapSections"));
  cTraces.relAssigned = static_cast<bool>(Debug("Linker::allocateRelAssigned"));
  cTraces.relUnassigned = static_cast<bool>(Debug("Linker::allocateRelUnassigned"));
  cTraces.absAssigned = static_cast<bool>(Debug("Linker::allocateAbsAssigned"));
  cTraces.absUnassigned = static_cast<bool>(Debug("Linker::allocateAbsUnassigned"));
  PlacementDump dump(cTraces.mapSections);
  // Every region knows its sections by their numbers in the link's index.
  for (std::list<Memory> *regions : {&cCodePage, &cDataBanks, &cShareBanks, &cAccessBanks})
    for (Memory &region : *regions) region.numberSectionsBy(cScnIndex);
  std::set<std::string> directives;
  for (const SectionDesc &desc : cSectionDescs) directives.insert(desc.getName());
  auto isDirective = [&](const std::string &name) { return !directives.empty() && directives.count(name) != 0; };

  // One walk of the sections in name order gathers what the phases below take
  // in that order; placing adds no input section nor changes one's attributes.
  std::vector<uint32_t> absolute;
  std::vector<uint32_t> actRecs;
  // Each initialised data section with the name of its ROM image, which the list
  // of phase 5 points at: a deque keeps it in place as it grows.
  std::deque<std::pair<uint32_t, std::string>> initialised;
  // Phase 5: a section by its number, an image by its name, which no section has.
  struct Unassigned {
    uint32_t size;
    uint32_t scn;
    const std::string *name;
  };
  std::vector<Unassigned> unassigned;
  unassigned.reserve(cScnIndex.size());
  // The walk adds no name to the index, so its order stays as read here.
  for (const uint32_t scn : cScnIndex.order()) {
    if (!cScnAbs.has(scn)) continue;
    const std::string &name = cScnIndex.name(scn);
    const bool isAbsolute = cScnAbs.at(scn);
    const bool typed = cScnType.has(scn);
    const Coff::ScnType type = typed ? cScnType.at(scn) : Coff::ScnType{};
    if (isAbsolute) absolute.push_back(scn);
    if (typed && type == Coff::actrec) actRecs.push_back(scn);
    if (!isAbsolute && !(typed && type == Coff::actrec) && !isDirective(name))
      unassigned.push_back({static_cast<uint32_t>(cScnSize.valueOr(scn)), scn, &name});
    if (typed && type == Coff::idata) {
      initialised.emplace_back(scn, getInitImageName(name));
      if (!isDirective(initialised.back().second))
        unassigned.push_back({getInitImageSize(static_cast<uint32_t>(cScnSize.valueOr(scn))), ScnIndex::kNone,
                              &initialised.back().second});
    }
  }

  // 1. Absolute sections, in name order.
  for (const uint32_t scn : absolute) {
    const std::string &name = cScnIndex.name(scn);
    if (!placeAbsolute(name, err)) return false;
    dump.note(dump.absolute, name, [&] { return static_cast<uint32_t>(valueOr(cScnAbsSize, name)); });
  }

  // An image is made by the link; an input section of its name would be placed twice.
  std::set<std::string> images;
  for (const auto &[scn, image] : initialised) {
    if (cScnAbs.count(image)) {
      err = "section '" + image + "' has the name of the ROM image of section '" + cScnIndex.name(scn) + "'.";
      return false;
    }
    images.insert(image);
  }

  // 2. The stack and the table where the script places them.
  if (isStackAssigned()) {
    if (!allocateStack(err)) return false;
    dump.note(dump.assigned, cStackScnName, [&] { return cStackDesc.getSize(); });
  }
  if (isInitTableAssigned()) {
    std::list<SectionDesc>::iterator desc;
    if (cTraces.mapSections && hasName(cSectionDescs, desc, cInitTableScnName)) traceDirective("relocatable", *desc);
    if (!allocateInitTable(err)) return false;
    dump.note(dump.assigned, cInitTableScnName, [&] { return getInitTableSize(); });
  }

  // 3. What the SECTION directives name, in their order. A name given by two
  // directives is placed once.
  std::set<std::string> assigned;
  for (const SectionDesc &desc : cSectionDescs) {
    const std::string name = desc.getName();
    auto abs = cScnAbs.find(name);
    bool relocatable = abs != cScnAbs.end() && !abs->second;
    bool image = images.count(name) != 0;
    if ((!relocatable && !image) || !assigned.insert(name).second) continue;
    if (cTraces.mapSections) traceDirective("relocatable", desc);
    if (image ? !allocateInitSection(name, err) : !placeAssigned(name, err)) return false;
    dump.note(dump.assigned, name, [&] {
      if (!image) return static_cast<uint32_t>(valueOr(cScnSize, name));
      return getInitImageSize(static_cast<uint32_t>(valueOr(cScnSize, getInitRamName(name))));
    });
  }

  // 4. The stack and the table where the script does not place them.
  if (!isStackAssigned()) {
    if (!allocateStack(err)) return false;
    if (cStackDescSet) dump.note(dump.unassigned, cStackScnName, [&] { return cStackDesc.getSize(); });
  }
  if (!isInitTableAssigned()) {
    if (!allocateInitTable(err)) return false;
    dump.note(dump.unassigned, cInitTableScnName, [&] { return getInitTableSize(); });
  }

  // 5. Everything else, largest first; equal sizes in descending name order, an
  // image just before its data section.
  // Stable, so that sections of one size keep the order above, which is walked backwards.
  // Sections of one size, as many links have, are in order already.
  auto bySize = [](const Unassigned &a, const Unassigned &b) { return a.size < b.size; };
  if (!std::is_sorted(unassigned.begin(), unassigned.end(), bySize))
    std::stable_sort(unassigned.begin(), unassigned.end(), bySize);
  // A run of sections of one size bound for one list of regions goes, while it fits
  // there, into the one hole of the region the first of them chose: the search would
  // choose that region again for each, since the regions before it could not take
  // the size and still can not. The index of the regions learns of the run once,
  // when it ends. A trace of every choice needs the search, so it takes no runs.
  struct Run {
    uint32_t first = ScnIndex::kNone;
    uint32_t size = 0;
    Memory *region = nullptr;  // found when a second section of the size comes
    uint16_t alignment = 0;
    bool grown = false;
  } run;
  auto endRun = [&] {
    if (run.grown) noteRegionChanged(*run.region);
    run = Run{};
  };
  auto joinRun = [&](uint32_t scn, uint32_t size) {
    if (run.first == ScnIndex::kNone || scn == ScnIndex::kNone || size != run.size) return false;
    if (!run.region) {
      run.region = cScnMem.at(run.first);
      run.alignment = alignmentFor(run.first);
    }
    // A section of the first one's type, and for data of its bank kind too, has its
    // list of regions and its alignment.
    if (!cScnType.has(scn) || cScnType.at(scn) != cScnType.at(run.first)) return false;
    const Coff::ScnType type = cScnType.at(scn);
    if ((type == Coff::idata || type == Coff::udata) &&
        (cScnShare.valueOr(scn) != cScnShare.valueOr(run.first) ||
         cScnAccess.valueOr(scn) != cScnAccess.valueOr(run.first)))
      return false;
    if (!run.region->allocateNextInOnlyHole(cScnIndex, scn, size, cScnOverlay.valueOr(scn), run.alignment))
      return false;
    cScnMem.set(scn) = run.region;
    run.grown = true;
    return true;
  };
  for (auto it = unassigned.rbegin(); it != unassigned.rend(); ++it) {
    if (!joinRun(it->scn, it->size)) {
      endRun();
      bool placed = it->scn == ScnIndex::kNone ? allocateInitSection(*it->name, err)
                                               : placeUnassigned(it->scn, it->size, err);
      if (!placed) return false;
      if (it->scn != ScnIndex::kNone && it->size != 0 && !cTraces.relUnassigned) run = Run{it->scn, it->size};
    }
    dump.note(dump.unassigned, *it->name, [&] { return it->size; });
  }
  endRun();

  // 6. The activation records, into the data banks only.
  if (!checkActRecOwners(actRecs, err)) return false;
  SizeSet records = makeSizeSet();
  // Every record has its function now, so the records gathered above, in name order
  // too, are the ones the owners name: no walk of every section for them.
  for (const uint32_t scn : actRecs)
    records.emplace(cScnIndex.name(scn), static_cast<uint32_t>(cScnSize.valueOr(scn)));
  // The packing takes the records out of the set as it places them.
  const SizeSet wanted = cTraces.mapSections ? records : makeSizeSet();
  if (!allocateActUnassigned(records, cDataBanks, err)) return false;
  for (auto it = wanted.rbegin(); it != wanted.rend(); ++it)
    dump.note(dump.records, it->first, [&] { return it->second; });
  return true;
}

uint16_t Linker::alignmentFor(const std::string &name) const { return alignmentFor(cScnIndex.find(name)); }

uint16_t Linker::alignmentFor(uint32_t scn) const {
  return cRomWidthBits == 8 && cScnType.has(scn) && cScnType.at(scn) == Coff::code ? 2 : 1;
}

namespace {

// One line of a region choice's trace.
void traceLine(const char *operation, const std::string &text) {
  std::cout << "Linker::" << operation << "() - " << text << '\n';
}

void tracePlaced(const char *operation, const std::string &section, const Memory &region) {
  traceLine(operation, "section '" + section + "' placed in memory '" + region.getName() + "' at " +
                           hexPrint(region.getAllocatedStart(section), 4));
}

std::string notDefined(const std::string &section, const std::string &region) {
  return "section '" + section + "' has a memory '" + region + "' which is not defined in the linker command file.";
}

bool oddCodeStart(uint16_t romWidthBits, const ScnTable<Coff::ScnType> &types, const std::string &name,
                  uint32_t start) {
  auto type = types.find(name);
  return romWidthBits == 8 && type != types.end() && type->second == Coff::code && start % 2 != 0;
}

}  // namespace

bool Linker::allocateRelAssigned(std::list<Memory> &regions, const std::string &memName, const std::string &scnName,
                                 uint32_t length, bool overlay, std::string &err) {
  if (cTraces.relAssigned)
    traceLine("allocateRelAssigned", "placing section '" + scnName + "' length=" + hexPrint(length, 4) +
                                         " in memory '" + memName + "'");
  std::list<Memory>::iterator region;
  if (!hasName(regions, region, memName)) {
    err = notDefined(scnName, memName);
    return false;
  }
  uint16_t alignment = alignmentFor(scnName);
  if (!region->canFit(length, alignment)) {
    err = "section '" + scnName + "' has a memory '" + memName + "' which can not fit the section. " + "Section '" +
          scnName + "' length=" + hexPrint(length, 4) + ".";
    return false;
  }
  region->allocateSection(scnName, length, overlay, alignment);
  recordPlacement(scnName, *region, cTraces.relAssigned, "allocateRelAssigned");
  return true;
}

Linker::RegionIndex &Linker::regionIndex(std::list<Memory> &regions) {
  RegionIndex &index = cLastRegionIndex.first == &regions ? *cLastRegionIndex.second : cRegionIndex[&regions];
  cLastRegionIndex = {&regions, &index};
  if (index.listSize == regions.size() && regions.size() != 0) return index;
  index = RegionIndex{};
  index.listSize = regions.size();
  uint32_t position = 0;
  for (Memory &region : regions) {
    if (!region.isProtected()) index.byHole.push_back({region.largestHole(), position, &region});
    ++position;
  }
  std::sort(index.byHole.begin(), index.byHole.end());
  return index;
}

std::vector<Linker::RegionIndex::Key>::iterator Linker::RegionIndex::from(uint32_t size) {
  return std::lower_bound(byHole.begin(), byHole.end(), size,
                          [](const Key &key, uint32_t wanted) { return key.largestHole < wanted; });
}

void Linker::RegionIndex::update(size_t place) {
  Key key = byHole[place];
  key.largestHole = key.region->largestHole();
  if (key.largestHole == byHole[place].largestHole) return;
  // A hole that shrank a little mostly leaves the region where it was.
  for (; place > 0 && key < byHole[place - 1]; --place) byHole[place] = byHole[place - 1];
  for (; place + 1 < byHole.size() && byHole[place + 1] < key; ++place) byHole[place] = byHole[place + 1];
  byHole[place] = key;
}

void Linker::recordPlacement(const std::string &scnName, Memory &region, bool trace, const char *operation) {
  recordPlacement(cScnIndex.add(scnName), region, trace, operation);
}

void Linker::recordPlacement(uint32_t scn, Memory &region, bool trace, const char *operation) {
  cScnMem.set(scn) = &region;
  noteRegionChanged(region);
  if (trace) tracePlaced(operation, cScnIndex.name(scn), region);
}

void Linker::noteRegionChanged(Memory &region) {
  for (auto &[list, index] : cRegionIndex)
    for (size_t place = 0; place < index.byHole.size(); ++place)
      if (index.byHole[place].region == &region) {
        index.update(place);
        break;
      }
}

// The region with the smallest largest hole that can take the section, regions
// of equal largest holes in list order; PROTECTED regions and regions without a
// free hole take nothing here.
bool Linker::allocateRelUnassigned(std::list<Memory> &regions, const std::string &scnName, uint32_t length,
                                   bool overlay, std::string &err) {
  return allocateRelUnassigned(regions, cScnIndex.add(scnName), length, overlay, err);
}

bool Linker::allocateRelUnassigned(std::list<Memory> &regions, uint32_t scn, uint32_t length, bool overlay,
                                   std::string &err) {
  const std::string &scnName = cScnIndex.name(scn);
  RegionIndex &index = regionIndex(regions);
  const bool trace = cTraces.relUnassigned;
  if (trace) {
    traceLine("allocateRelUnassigned", "placing section '" + scnName + "' length=" + hexPrint(length, 4));
    // Every candidate: a region with a free hole, smallest largest hole first.
    for (auto it = index.from(1); it != index.byHole.end(); ++it) {
      std::cout << "Linker::allocateRelUnassigned() - candidate ";
      it->region->print(std::cout);
    }
  }
  uint16_t alignment = alignmentFor(scn);
  // A region whose largest hole is shorter than the section can not take it.
  for (auto it = index.from(std::max<uint32_t>(length, 1)); it != index.byHole.end(); ++it) {
    Memory &region = *it->region;
    if (!region.allocateSectionIfFits(cScnIndex, scn, length, overlay, alignment)) continue;
    // The region's place is known here: no search of the index for it.
    cScnMem.set(scn) = &region;
    index.update(static_cast<size_t>(it - index.byHole.begin()));
    if (trace) tracePlaced("allocateRelUnassigned", scnName, region);
    return true;
  }
  if (length == 0 && !regions.empty()) {
    // Every region is full or protected: a section of no bytes takes no location, so
    // an empty range in the first one serves rather than failing the link over nothing.
    regions.front().allocateSection(cScnIndex, scn, 0, overlay, alignment);
    recordPlacement(scn, regions.front(), trace, "allocateRelUnassigned");
    return true;
  }
  err = "section '" + scnName + "' can not fit the section. " + "Section '" + scnName + "' length=" + hexPrint(length, 4);
  return false;
}

bool Linker::allocateAbsAssigned(std::list<Memory> &regions, const std::string &memName, const std::string &scnName,
                                 uint32_t start, uint32_t length, bool overlay, std::string &err) {
  if (cTraces.absAssigned)
    traceLine("allocateAbsAssigned", "placing absolute section '" + scnName + "' start=" + hexPrint(start, 4) +
                                         " length=" + hexPrint(length, 4) + " in memory '" + memName + "'");
  if (oddCodeStart(cRomWidthBits, cScnType, scnName, start)) {
    err = "Absolute code section '" + scnName + "' must start at a word-aligned address.";
    return false;
  }
  std::list<Memory>::iterator region;
  if (!hasName(regions, region, memName)) {
    err = notDefined(scnName, memName);
    return false;
  }
  if (!region->canFit(start, length)) {
    err = "section '" + scnName + "' has a memory '" + memName + "' which can not fit the absolute section. " +
          "Section '" + scnName + "' start=" + hexPrint(start, 4) + ", length=" + hexPrint(length, 4) + ".";
    return false;
  }
  region->allocateAbsSection(scnName, start, length, overlay);
  recordPlacement(scnName, *region, cTraces.absAssigned, "allocateAbsAssigned");
  return true;
}

bool Linker::allocateAbsUnassigned(std::list<Memory> &regions, const std::string &scnName, uint32_t start,
                                   uint32_t length, bool overlay, std::string &err) {
  if (cTraces.absUnassigned)
    traceLine("allocateAbsUnassigned", "placing absolute section '" + scnName + "' start=" + hexPrint(start, 4) +
                                           " length=" + hexPrint(length, 4));
  if (oddCodeStart(cRomWidthBits, cScnType, scnName, start)) {
    err = "Absolute code section '" + scnName + "' must start at a word-aligned address.";
    return false;
  }
  for (Memory &region : regions) {
    if (!region.canFit(start, length)) continue;
    region.allocateAbsSection(scnName, start, length, overlay);
    recordPlacement(scnName, region, cTraces.absUnassigned, "allocateAbsUnassigned");
    return true;
  }
  err = "section '" + scnName + "' can not fit the absolute section. " + "Section '" + scnName + "' start=" +
        hexPrint(start, 4) + ", length=" + hexPrint(length, 4);
  return false;
}
