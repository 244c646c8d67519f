#pragma once
// One memory region of the target declared in a linker script (CODEPAGE,
// DATABANK, SHAREBANK or ACCESSBANK): its free holes and the ranges allocated
// to sections. Allocation is best fit; the region never reports a user error,
// so callers ask canFit before they allocate.

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linker/Range.h"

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
  void sortHoles();
  // Best fit: the first hole, after sorting, that passes the test.
  template <typename Fits>
  std::list<Range>::iterator bestHole(const Fits &fits);
  // Cuts the hole at start into 'range' with 'allocate' and puts its pieces back;
  // a region without holes gives an allocation of no location an empty range at start.
  template <typename Allocate>
  void cutHole(Range &range, std::list<Range>::iterator hole, uint32_t start, uint32_t length,
               const Allocate &allocate);
  // The section's range; an internal error when it is not allocated, loaded, or
  // free for the file's part, as each says.
  const Range &allocatedRange(const std::string &secName) const;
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
  std::list<Range> cUnallocatedRanges;
  // By section name, hashed: a region may hold tens of thousands of sections, each
  // looked up several times while loading, relocating and patching. The tables
  // that show them sort them themselves.
  std::unordered_map<std::string, Range> cAllocatedRanges;
  // The pieces of the last cut hole, kept so that a cut allocates nothing for them.
  std::vector<Range> cPieces;
};

using MemSize = std::pair<Memory *, uint32_t>;
bool memsize_less(const MemSize &a, const MemSize &b);
bool memsize_greater(const MemSize &a, const MemSize &b);
