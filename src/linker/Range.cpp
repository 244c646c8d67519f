/*
 * Implements Range. A region's hole is cut by allocate or allocateActRecs into the allocated
 * range, and the unused pieces are appended to newHoles. After that, each load records one file's
 * part and advances pc. The first part lives in cFirstLoad and later ones in Rare::laterLoads;
 * once there are more than kIndexedLoads parts, a byFile index replaces the scan. findLoad serves
 * isLoaded, getStart, size and starts. Both load forms assert that the range is already allocated.
 */
#include "linker/Range.h"

#include "common/Assert.h"
#include "common/TextUtil.h"

namespace {
// Every assertion failure in this file reports this name.
const char *const kSource = "src/MemTarg";
}

const char *memTypeText(MemType type) { return type == rom ? "rom" : "ram"; }

Range::Range(uint32_t start, uint32_t size, MemType memType, uint16_t widthBits)
    : cStart(start), cSize(size), pc(start), type(memType), cWidthBits(widthBits) {}

uint32_t Range::getEnd() const {
  // An empty range has no last location: cStart + 0 - 1 would lie before its start.
  TOVA_ASSERT(kSource, cSize > 0);
  return cStart + cSize - 1;
}

uint16_t Range::getWidth() const {
  TOVA_ASSERT(kSource, cWidthBits);
  return cWidthBits;
}

uint16_t Range::bytesPerLocation() const {
  TOVA_ASSERT(kSource, cWidthBits);
  // Rounds the width up to whole bytes: 8 bits give 1, 12 or 14 bits give 2.
  return static_cast<uint16_t>((cWidthBits + 7) / 8);
}

uint32_t Range::size() const { return Span{cStart, cSize, bytesPerLocation()}.bytes(); }

// Rounds up: 5 bytes at 2 bytes a location take 3 locations.
uint32_t Range::locs(uint32_t bytes) const { return Span{cStart, cSize, bytesPerLocation()}.locs(bytes); }

const Range::Load *Range::findLoad(const std::string &file) const {
  const Rare *rare = cRare.get();
  // Once built, the index holds every part, so it alone answers; before that, the first part is
  // checked and then the later parts are scanned.
  if (rare && !rare->byFile.empty()) {
    auto it = rare->byFile.find(file);
    return it == rare->byFile.end() ? nullptr : &loadAt(it->second);
  }
  if (!cFirstLoad.file) return nullptr;
  if (*cFirstLoad.file == file) return &cFirstLoad;
  if (!rare) return nullptr;
  for (const Load &load : rare->laterLoads)
    if (*load.file == file) return &load;
  return nullptr;
}

bool Range::isLoaded(const std::string &file) const { return findLoad(file) != nullptr; }

uint32_t Range::actRecOffset(const std::string &name) const {
  // A range without activation records gives offset 0, so getStart(name) is then the range's
  // start.
  if (!cRare.get() || !cRare.get()->actRecs) return 0;
  const auto &actRecs = cRare.get()->actRecs;
  auto it = actRecs->find(name);
  return it == actRecs->end() ? 0 : it->second;
}

uint32_t Range::getStart(const std::string &name) const { return cStart + actRecOffset(name); }

uint32_t Range::getStart(const std::string &file, const std::string &name) const {
  const Load *load = findLoad(file);
  if (!load) tova::assertFailed("isLoaded (file)", kSource, __LINE__);
  return load->start + actRecOffset(name);
}

std::optional<std::pair<uint32_t, uint32_t>> Range::starts(const std::string &file, const std::string &name) const {
  const Load *load = findLoad(file);
  if (!load) return std::nullopt;
  const uint32_t offset = actRecOffset(name);
  return std::make_pair(cStart + offset, load->start + offset);
}

std::pair<uint32_t, uint32_t> Range::rareLatestStarts(const std::string &name) const {
  // The latest part is loadAt(loadCount() - 1), so at least one part must exist.
  if (loadCount() == 0) tova::assertFailed("loadCount () > 0", kSource, __LINE__);
  const uint32_t offset = actRecOffset(name);
  return std::make_pair(cStart + offset, loadAt(loadCount() - 1).start + offset);
}

uint32_t Range::size(const std::string &file) const {
  const Load *load = findLoad(file);
  if (!load) tova::assertFailed("isLoaded (file)", kSource, __LINE__);
  return load->size;
}

bool Range::canFit(uint32_t length, uint16_t alignment) const {
  // A zero length fits anywhere, even in an empty range.
  if (length == 0) return true;
  return Span{cStart, cSize, bytesPerLocation()}.canFit(length, alignment);
}

bool Range::canFit(uint32_t start, uint32_t length) const {
  if (length == 0) return true;
  return Span{cStart, cSize, bytesPerLocation()}.canFit(start, length);
}

void Range::cut(uint32_t start, uint32_t length, std::vector<Range> &newHoles) {
  uint32_t holeStart = cStart;
  uint32_t holeSize = cSize;
  if (length == 0) {
    // The section takes no location: the hole stays whole (a region without
    // holes hands out an empty range that has no hole to give back).
    if (holeSize > 0) newHoles.emplace_back(holeStart, holeSize, type, cWidthBits);
    // The range moves to start but keeps no locations.
    cStart = pc = start;
    cSize = 0;
    return;
  }
  // Read before cStart and cSize change, since getEnd depends on them.
  uint32_t holeEnd = getEnd();
  // Example: hole 0x100..0x1FF, 1 byte a location, start 0x120, length 0x10 gives n 0x10 and last
  // 0x12F. The leftover holes are 0x100 (size 0x20) and 0x130 (size 0xD0).
  uint32_t n = locs(length);
  uint32_t last = start + n - 1;
  cStart = pc = start;
  cSize = n;
  if (start != holeStart) newHoles.emplace_back(holeStart, start - holeStart, type, cWidthBits);
  if (last != holeEnd) newHoles.emplace_back(last + 1, holeEnd - (last + 1) + 1, type, cWidthBits);
}

void Range::allocate(uint32_t start, uint32_t length, std::vector<Range> &newHoles, bool overlay) {
  TOVA_ASSERT(kSource, !isAllocated ());
  // Tested against the whole hole, before cut shrinks it to the section.
  TOVA_ASSERT(kSource, canFit (start, length));
  cAllocated = true;
  isOverlay = overlay;
  cut(start, length, newHoles);
}

void Range::notUnused() { tova::assertFailed("!isAllocated ()", kSource, __LINE__); }

void Range::allocateActRecs(ActRecSet records, uint32_t start, uint32_t length, std::vector<Range> &newHoles) {
  TOVA_ASSERT(kSource, !isAllocated ());
  TOVA_ASSERT(kSource, canFit (start, length));
  auto offsets = std::make_shared<std::map<std::string, uint32_t>>();
  // For a repeated name, the multiset's order by offset leaves the largest offset in the map.
  for (const auto &record : records) (*offsets)[record.first] = record.second;
  // cAllocated stays false: only a non-empty table of offsets makes isAllocated true.
  cRare.make().actRecs = std::move(offsets);
  isOverlay = false;
  cut(start, length, newHoles);
}

bool Range::addLoad(const FileName &file, uint32_t start, uint32_t size) {
  TOVA_ASSERT(kSource, file != nullptr);
  if (!cFirstLoad.file) {
    cFirstLoad.file = file;
    cFirstLoad.start = start;
    cFirstLoad.size = size;
    return true;
  }
  Rare &rare = cRare.make();
  // The index's insert is the test for a second part of the file; without the
  // index a scan of the few parts is.
  if (!rare.byFile.empty()) {
    // The index value is the place the new part is about to take: loadAt(old loadCount()).
    if (!rare.byFile.emplace(*file, static_cast<uint32_t>(loadCount())).second) return false;
  } else if (findLoad(*file)) {
    return false;
  }
  rare.laterLoads.emplace_back(Load{file, start, size});
  // The ninth part builds the index from every part. It is built only once, since byFile is then
  // never empty.
  if (rare.byFile.empty() && loadCount() > kIndexedLoads)
    for (uint32_t i = 0; i < loadCount(); ++i) rare.byFile.emplace(*loadAt(i).file, i);
  return true;
}

bool Range::load(const FileName &file, uint32_t length) {
  TOVA_ASSERT(kSource, isAllocated ());
  // The first part of a section, as nearly every part is, needs no search of the others.
  if (!cFirstLoad.file && file) {
    // A first part starts at pc, which is still the range's start.
    cFirstLoad = Load{file, pc, length};
  } else if (!addLoad(file, pc, length)) {
    tova::assertFailed("!isLoaded (file)", kSource, __LINE__);
  }
  // Checked after the part is recorded: a non-empty part may not go into a range already complete.
  if (length != 0) TOVA_ASSERT(kSource, !loadComplete ());
  if (cSize > 0) {
    uint64_t newPc = uint64_t{pc} + locs(length);
    // Compared in 64 bits: a range ending at the last 32-bit address must not wrap.
    if (!(newPc <= uint64_t{getEnd()} + 1)) tova::assertFailed("newPc <= (getEnd () + 1)", kSource, __LINE__);
    // An overlay's parts all start at the range's start: pc never moves and the range is never
    // marked complete.
    if (!isOverlay) {
      pc = static_cast<uint32_t>(newPc);
      // Example: range 0x10..0x1F, pc 0x18, 8 bytes at 1 byte a location give newPc 0x20, which is
      // past 0x1F, so the range is full.
      if (newPc > getEnd()) cLoadComplete = true;
    }
  } else if (!isOverlay) {
    // An empty, non-overlay range is complete after its first load.
    cLoadComplete = true;
  }
  return true;
}

bool Range::load(const FileName &file, uint32_t start, uint32_t length) {
  TOVA_ASSERT(kSource, isAllocated ());
  // The recorded part spans the whole range, from cStart for size() bytes, whatever length is
  // passed.
  if (!addLoad(file, cStart, size())) tova::assertFailed("!isLoaded (file)", kSource, __LINE__);
  TOVA_ASSERT(kSource, !loadComplete ());
  TOVA_ASSERT(kSource, start == cStart);
  // A non-overlay part must fill exactly the range's locations.
  if (!isOverlay) TOVA_ASSERT(kSource, locs (length) == cSize);
  if (!isOverlay) {
    cLoadComplete = true;
    if (cSize > 0) pc = getEnd() + 1;
  }
  return true;
}

void Range::print(std::ostream &os, std::string_view name) const {
  // A hole may be dumped before the region's widths are set: show locations then.
  uint32_t bytes = cWidthBits ? size() : cSize;
  if (cAllocated) {
    os << "Range:   allocName=" << name << " start=" << hexPrint(cStart, 4) << " size=" << hexPrint(bytes, 4);
  } else {
    os << "Range:    actRecs=";
    const char *separator = "";
    if (cRare.get() && cRare.get()->actRecs)
      for (const auto &record : *cRare.get()->actRecs) {
        os << separator << record.first;
        separator = ", ";
      }
    os << " start=" << hexPrint(cStart, 4) << " size=" << hexPrint(bytes, 4);
  }
  // The end is shown only for a non-empty range, since getEnd asserts a size above zero.
  if (cSize > 0) os << " end=" << hexPrint(getEnd(), 4);
  os << " type=" << memTypeText(type) << " pc=" << hexPrint(pc, 4) << " isOverlay=" << (isOverlay ? 1 : 0) << '\n';
  for (size_t i = 0; i < loadCount(); ++i) {
    const Load &load = loadAt(i);
    uint32_t start = load.start;
    uint32_t length = load.size;
    os << "Loaded Section: file=" << *load.file << " start=" << hexPrint(start, 4) << " size=" << hexPrint(length, 4);
    // Without widths, a part's size is taken as its count of locations.
    uint32_t n = cWidthBits ? locs(length) : length;
    if (n > 0) os << " end=" << hexPrint(start + n - 1, 4);
    os << '\n';
  }
}
