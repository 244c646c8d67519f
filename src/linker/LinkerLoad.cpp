// Where each input's part of a section lies inside the section's range: the
// parts follow one another in link order, or all start at the range's start for
// an overlay or absolute section.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/Assert.h"
#include "linker/Linker.h"

const Linker::InputScn &Linker::findStarts(InputScn &scn, const Coff &coff) const {
  const Memory *region = cScnMem.valueOr(scn.scn);
  TOVA_ASSERT("src/Linker", region != nullptr);
  std::tie(scn.scnStart, scn.partStart) = region->getStarts(cScnIndex, partKey(coff), scn.scn);
  scn.startsKnown = true;
  return scn;
}

namespace {
// The starts startsOf would find, known without a search right after the part is loaded.
void noteStarts(Linker::InputScn &scn, const Range &range) {
  std::tie(scn.scnStart, scn.partStart) = range.latestStarts(*scn.name);
  scn.startsKnown = true;
}
}  // namespace

bool Linker::loadSections(std::string &err) {
  // Locations that the parts of each relocatable section have taken so far: a
  // part of an odd number of bytes in two-byte locations rounds up by itself, so
  // the parts can need more than the section's range, which holds their sum
  // rounded once. The check below keeps each sum within the range's 32 bits.
  std::vector<uint32_t> used(cScnIndex.size());
  assignPartKeys();
  // Bytes a location, by the region's type (rom, ram), asked once for each type.
  uint32_t perLocationOf[2] = {0, 0};
  // Each input's name is held once, by every range it loads a part in; one block
  // holds them all, so that an input costs no allocation of its own.
  auto parts = std::make_shared<std::vector<std::string>>();
  parts->reserve(cCoff.size());
  for (const Coff *coff : cCoff) parts->push_back(partKey(*coff));
  size_t input = 0;
  for (const Coff *coff : cCoff) {
    const std::string &file = coff->cName;
    const Range::FileName part(parts, &(*parts)[input++]);
    for (InputScn &scn : scnsOf(*coff)) {
      const std::string &name = *scn.name;
      Memory *region = cScnMem.valueOr(scn.scn);
      if (!scn.hdr || !region) {
        err = "section '" + name + "' of '" + file + "' has no place in memory.";
        return false;
      }
      Memory &memory = *region;
      const scnhdr &hdr = *scn.hdr;
      // Every question below is about the one range placement gave the section.
      Range &range = memory.allocated(cScnIndex, scn.scn);
      // The object reader keeps one header per name, so a name listed twice in one
      // input would load the same part twice. Only this input loads while its
      // sections are walked, so a part of it in the range is the one loaded last.
      if (range.loadedLast(part)) {
        err = "section '" + name + "' occurs more than once in '" + file + "'.";
        return false;
      }
      if (cScnAbs.valueOr(scn.scn)) {
        range.load(part, hdr.s_paddr, hdr.s_size);
        noteStarts(scn, range);
        continue;
      }
      const bool isOverlay = cScnOverlay.valueOr(scn.scn);
      uint32_t &perLocation = perLocationOf[memory.type() == rom ? 0 : 1];
      if (perLocation == 0) perLocation = bytesPerLocation(memory.type());
      uint64_t locations = (uint64_t{hdr.s_size} + perLocation - 1) / perLocation;
      if (scn.scn >= used.size()) used.resize(cScnIndex.size());
      uint32_t &taken = used[scn.scn];
      // The range's room is reckoned only for a part that takes some of it.
      if (!isOverlay && hdr.s_size != 0 && uint64_t{taken} + locations > range.size() / perLocation) {
        err = "section '" + name + "' can not hold the part of '" + file +
              "': its parts, each rounded up to whole locations, need more than the section's size.";
        return false;
      }
      range.load(part, hdr.s_size);
      noteStarts(scn, range);
      if (!isOverlay) taken += static_cast<uint32_t>(locations);
    }
  }
  return true;
}
