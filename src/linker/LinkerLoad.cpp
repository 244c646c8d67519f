// Where each input's part of a section lies inside the section's range: the
// parts follow one another in link order, or all start at the range's start for
// an overlay or absolute section.
#include <map>
#include <set>
#include <string>

#include "linker/Linker.h"

bool Linker::loadSections(std::string &err) {
  // Locations that the parts of each relocatable section have taken so far: a
  // part of an odd number of bytes in two-byte locations rounds up by itself, so
  // the parts can need more than the section's range, which holds their sum
  // rounded once.
  std::map<std::string, uint64_t> used;
  assignPartKeys();
  for (const Coff *coff : cCoff) {
    const std::string &file = coff->cName;
    const std::string &part = partKey(*coff);
    for (const auto &[number, name] : coff->cScnNum) {
      auto header = coff->cScnHdr.find(name);
      auto region = cScnMem.find(name);
      if (header == coff->cScnHdr.end() || region == cScnMem.end() || !region->second) {
        err = "section '" + name + "' of '" + file + "' has no place in memory.";
        return false;
      }
      Memory &memory = *region->second;
      const scnhdr &hdr = header->second;
      // The object reader keeps one header per name, so a name listed twice in one
      // input would load the same part twice.
      if (memory.isLoaded(part, name)) {
        err = "section '" + name + "' occurs more than once in '" + file + "'.";
        return false;
      }
      auto abs = cScnAbs.find(name);
      if (abs != cScnAbs.end() && abs->second) {
        memory.loadAbsSection(part, name, hdr.s_paddr, hdr.s_size);
        continue;
      }
      auto overlay = cScnOverlay.find(name);
      bool isOverlay = overlay != cScnOverlay.end() && overlay->second;
      const uint32_t perLocation = bytesPerLocation(memory.type());
      uint64_t locations = (uint64_t{hdr.s_size} + perLocation - 1) / perLocation;
      uint64_t capacity = memory.getAllocatedSize(name) / perLocation;
      uint64_t &taken = used[name];
      if (!isOverlay && hdr.s_size != 0 && taken + locations > capacity) {
        err = "section '" + name + "' can not hold the part of '" + file +
              "': its parts, each rounded up to whole locations, need more than the section's size.";
        return false;
      }
      memory.loadSection(part, name, hdr.s_size);
      if (!isOverlay) taken += locations;
    }
  }
  return true;
}
