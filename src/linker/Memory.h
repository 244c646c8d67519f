#pragma once
// One memory region of the target declared in a linker script (CODEPAGE,
// DATABANK, SHAREBANK or ACCESSBANK): its free holes and the ranges allocated
// to sections. Allocation is best fit; the region never reports a user error,
// so callers ask canFit before they allocate.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "linker/Range.h"
#include "linker/ScnIndex.h"

class Memory {
public:
  using FillCallback = void (*)(void *context, const std::string &region, uint32_t holeStart, uint32_t holeEnd,
                                const std::string &fill);

  Memory();
  Memory(const std::string &name, uint32_t start, uint32_t end, MemType memType, bool isProtected, bool hasFill,
         const std::string &fill);

  std::string getName() const { return cName; }
  uint32_t getPhysicalStart() const { return cPhysicalStart; }
  uint32_t getPhysicalEnd() const { return cPhysicalEnd; }
  MemType type() const { return cType; }
  bool isProtected() const { return cProtected; }
  bool hasFill() const { return cHasFill; }
  const std::string &getFill() const { return cFill; }
  uint32_t size() const { return cPhysicalEnd - cPhysicalStart + 1; }

  bool overlap(const Memory &other) const;
  void setRangeWidths(uint16_t widthBits);

  // The numbering the region knows its sections by: the link's section index, taken
  // while the region holds no section. A region used on its own numbers the names
  // it is given in an index of its own.
  void numberSectionsBy(ScnIndex &index);

  bool isAllocated(const std::string &secName) const;
  bool isLoaded(const std::string &file, const std::string &secName) const;

  bool canFit(uint32_t length, uint16_t alignment) const;
  bool canFit(uint32_t start, uint32_t length) const;

  void allocateSection(const std::string &secName, uint32_t length, bool isOverlay, uint16_t alignment);
  void allocateAbsSection(const std::string &secName, uint32_t start, uint32_t length, bool isOverlay);
  void allocateActRecs(ActRecSet records, uint32_t length);

  // The range allocated to the section, which must be allocated: a caller that asks
  // several things of one section finds it once.
  Range &allocated(const std::string &secName);

  // The same by the section's number in index: no name is hashed or copied when
  // index is the region's own numbering, as it is for every region of a link.
  void allocateSection(ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment);
  // The same when a hole can take the section, with the one search of the holes that
  // both answers canFit and finds the best; false, changing nothing, when none can.
  bool allocateSectionIfFits(ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment);
  Range &allocated(const ScnIndex &index, uint32_t scn);
  // The next section of a run of one length and alignment whose last section went
  // into the region's one hole: it goes where that hole starts when it fits there
  // with no gap before it, as the search of every region would place it; false,
  // changing nothing, otherwise (the search then decides). A run of thousands of
  // sections pays neither the search nor a test of the holes for each.
  bool allocateNextInOnlyHole(const ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay,
                              uint16_t alignment);
  std::pair<uint32_t, uint32_t> getStarts(const ScnIndex &index, const std::string &file, uint32_t scn) const;

  bool loadSection(const std::string &file, const std::string &secName, uint32_t length);
  bool loadAbsSection(const std::string &file, const std::string &secName, uint32_t start, uint32_t length);

  uint32_t getAllocatedStart(const std::string &secName) const;
  uint32_t getAllocatedSize(const std::string &secName) const;
  uint32_t getLoadedStart(const std::string &file, const std::string &secName) const;
  uint32_t getLoadedSize(const std::string &file, const std::string &secName) const;
  // Where the section starts and where the file's part of it starts, found with one
  // lookup of the section.
  std::pair<uint32_t, uint32_t> getStarts(const std::string &file, const std::string &secName) const;

  bool loadComplete() const;
  uint32_t largestHole() const;
  void fillHoles(FillCallback callback, void *context) const;
  void display(std::ostream &os, bool header) const;
  void print(std::ostream &os) const;

  // The free holes in their current order (first location, last location).
  std::list<std::pair<uint32_t, uint32_t>> holes() const;

private:
  // A free hole: its first location and its number of locations. Every hole has
  // the region's type and width, so the pair is all that a hole, cut and moved
  // for each section placed, carries.
  struct Hole {
    uint32_t start;
    uint32_t size;
  };
  static constexpr size_t kNoHole = SIZE_MAX;
  uint16_t bytesPerLocation() const;
  uint32_t bytesOf(const Hole &hole) const;
  bool fits(const Hole &hole, uint32_t length, uint16_t alignment) const;
  bool fits(const Hole &hole, uint32_t start, uint32_t length) const;
  Range::Span spanOf(const Hole &hole) const { return {hole.start, hole.size, bytesPerLocation()}; }
  // The hole as a range, for what shows or hands out holes.
  Range rangeOf(const Hole &hole) const { return Range(hole.start, hole.size, cType, cWidthBits); }
  // Stable by size; true when it moved a hole.
  bool sortHoles();
  // Best fit: the first hole, after sorting, that passes the test.
  template <typename Fits>
  size_t bestHole(const Fits &fits);
  // The hole bestHole would choose for the section, found without sorting the holes.
  size_t bestHoleFor(uint32_t length, uint16_t alignment) const;
  // The hole gives way to its unused pieces, which go to the end.
  void replaceHole(size_t hole, const Hole *pieces, size_t count);
  // Cuts the hole at start into 'range' with 'allocate' and puts its pieces back;
  // a region without holes gives an allocation of no location an empty range at start.
  template <typename Allocate>
  void cutHole(Range &range, size_t hole, uint32_t start, uint32_t length, const Allocate &allocate);
  // The section's number in the region's numbering, kNone when it has none; adding
  // numbers the name.
  uint32_t numberOf(const std::string &secName) const;
  uint32_t addNumber(const std::string &secName);
  uint32_t numberOf(const ScnIndex &index, uint32_t scn) const;
  const std::string &nameOf(uint32_t scn) const { return cIndex->name(scn); }
  // The section's range, null when it has none; or a new one, unallocated.
  const Range *find(uint32_t scn) const;
  Range &rangeFor(uint32_t scn);
  void growPlaces(uint32_t scn);
  void allocateSection(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment);
  // Places the section in the hole bestHoleFor finds; false, changing nothing, when none fits.
  bool allocateInBestHole(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment);
  // The same for a region of one hole and a section of some bytes, the most common case.
  bool allocateInOnlyHole(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment);
  void allocateInHole(Range &entry, size_t hole, uint32_t length, bool isOverlay, uint16_t alignment);
  // The section's range; an internal error when it is not allocated, loaded, or
  // free for the file's part, as each says.
  const Range &allocatedRange(uint32_t scn) const;
  static std::pair<uint32_t, uint32_t> startsOf(const Range *range, const std::string &file,
                                                const std::string &secName);
  const Range &loadedRange(const std::string &file, const std::string &secName) const;
  Range &unloadedRange(const std::string &file, const std::string &secName);

  std::string cName;
  MemType cType = ram;
  bool cProtected = false;
  bool cHasFill = false;
  std::string cFill;
  uint32_t cPhysicalStart = 0;
  uint32_t cPhysicalEnd = 0;
  // Kept beside the holes so that a region without holes can still hand out empty ranges.
  uint16_t cWidthBits = 0;
  std::vector<Hole> cUnallocatedRanges;
  // The numbering of the sections: the link's index, or one of the region's own,
  // which copies of the region share (numbers only ever get added).
  ScnIndex *cIndex = nullptr;
  std::shared_ptr<ScnIndex> cOwnIndex;
  // The allocated ranges in the order they were made, each with its section's
  // number, found through a table by section number of their places plus one (0
  // is none): a region may hold tens of thousands of sections, each looked up
  // several times while loading, relocating and patching, and a node, a name copy
  // or a probe for each would cost more than the section's placement. Numbers
  // are dense, so the table costs a word per section of the numbering. The tables
  // that show the ranges sort them themselves.
  struct Allocation {
    uint32_t scn;
    Range range;
  };
  // The ranges in chunks that never grow once made, so that no range moves as
  // more come: one vector of tens of thousands would move each several times.
  class Allocations {
  public:
    bool empty() const { return cCount == 0; }
    size_t size() const { return cCount; }
    Allocation &operator[](size_t i) { return cChunks[i / kChunk][i % kChunk]; }
    const Allocation &operator[](size_t i) const { return cChunks[i / kChunk][i % kChunk]; }
    // A new entry for the section, its range made in place.
    Allocation &emplace(uint32_t scn) {
      if (cCount % kChunk == 0) cChunks.emplace_back();
      std::vector<Allocation> &chunk = cChunks.back();
      // A copied chunk holds no spare room: it gets its full size once.
      if (chunk.capacity() < kChunk) chunk.reserve(kChunk);
      Allocation &entry = chunk.emplace_back();
      entry.scn = scn;
      ++cCount;
      return entry;
    }

  private:
    static constexpr size_t kChunk = 256;
    std::vector<std::vector<Allocation>> cChunks;
    size_t cCount = 0;
  };
  Allocations cAllocatedRanges;
  std::vector<uint32_t> cPlaces;
  // The pieces of the last cut hole, kept so that a cut allocates nothing for them.
  std::vector<Range> cPieces;
};

using MemSize = std::pair<Memory *, uint32_t>;
bool memsize_less(const MemSize &a, const MemSize &b);
bool memsize_greater(const MemSize &a, const MemSize &b);
