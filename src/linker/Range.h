#pragma once
// A run of consecutive locations inside one memory region: either a free hole
// or the range allocated to one section (or one block of activation records),
// which then records where each input file's part of the section lies.
//
// Starts, ends and sizes count locations; lengths of sections count bytes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

enum MemType { rom = 0, ram = 1 };

const char *memTypeText(MemType type);

// (activation-record name, offset in locations), ordered by name then offset.
using ActRecSet = std::multiset<std::pair<std::string, uint32_t>>;

class Range {
public:
  Range() = default;
  Range(uint32_t start, uint32_t size, MemType memType, uint16_t widthBits);

  uint32_t getStart() const { return cStart; }
  uint32_t getEnd() const;
  uint16_t getWidth() const;
  void setWidth(uint16_t widthBits) { cWidthBits = widthBits; }
  uint16_t bytesPerLocation() const;
  // Size in bytes; a range larger than 32 bits of bytes reports the largest value.
  uint32_t size() const;
  uint32_t locs(uint32_t bytes) const;
  // The same sums and tests for a span of locations given by its first location and
  // count, in a memory of perLocation bytes a location: the form a region keeps its
  // free holes in.
  struct Span {
    uint32_t start;
    uint32_t count;
    uint16_t perLocation;
    // Asked for every hole at every placement: kept inline.
    uint32_t bytes() const {
      uint64_t total = uint64_t{perLocation} * count;
      return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    }
    uint32_t locs(uint32_t bytes) const { return bytes / perLocation + (bytes % perLocation ? 1 : 0); }
    bool canFit(uint32_t length, uint16_t alignment) const {
      if (length == 0) return true;
      if (bytes() == 0) return false;
      if (alignment == 0) alignment = 1;
      uint32_t gap = start % alignment == 0 ? 0 : alignment - start % alignment;
      // Counted in 64 bits so that no region size or length can wrap the test.
      return gap < count && uint64_t{count - gap} * perLocation >= length;
    }
    bool canFit(uint32_t at, uint32_t length) const {
      if (length == 0) return true;
      if (bytes() == 0 || at < start) return false;
      return uint64_t{at} + locs(length) - 1 <= uint64_t{start} + count - 1;
    }
  };
  bool isAllocated() const {
    return cAllocated || (cRare.get() && cRare.get()->actRecs && !cRare.get()->actRecs->empty());
  }
  // A file's name as the parts loaded from it hold it: every range that takes a part
  // of the file shares the one string rather than copying it.
  using FileName = std::shared_ptr<const std::string>;

  bool isLoaded(const std::string &file) const;
  bool loadComplete() const { return cLoadComplete; }
  // Whether the part loaded last is the file's, found without a search of the parts.
  bool loadedLast(const FileName &file) const {
    const size_t count = loadCount();
    if (count == 0) return false;
    const FileName &last = loadAt(count - 1).file;
    return last == file || *last == *file;
  }

  uint32_t getStart(const std::string &name) const;
  uint32_t getStart(const std::string &file, const std::string &name) const;
  uint32_t size(const std::string &file) const;
  // Where the range (the named record's part of a block) and the file's part start,
  // found with one search of the parts; nothing when the file has no part.
  std::optional<std::pair<uint32_t, uint32_t>> starts(const std::string &file, const std::string &name) const;
  // The same for the part loaded last, which needs no search.
  std::pair<uint32_t, uint32_t> latestStarts(const std::string &name) const {
    // A section's range of one part, as nearly every range is, needs no name.
    if (!cRare.get() && cFirstLoad.file) return {cStart, cFirstLoad.start};
    return rareLatestStarts(name);
  }

  bool canFit(uint32_t length, uint16_t alignment) const;
  bool canFit(uint32_t start, uint32_t length) const;

  // Both cut the hole to the allocated part and append the unused pieces to newHoles.
  // A section's range keeps no name: its region knows the section by number.
  void allocate(uint32_t start, uint32_t length, std::vector<Range> &newHoles, bool overlay);
  void allocateActRecs(ActRecSet records, uint32_t start, uint32_t length, std::vector<Range> &newHoles);
  // The same for a region that keeps its holes itself and has cut 'locations' at
  // start for a section: the range, which must be unused, takes them.
  // Inline: it is all of a section's placement that a run of them leaves.
  void allocatePlaced(uint32_t start, uint32_t locations, MemType memType, uint16_t widthBits, bool overlay) {
    if (isAllocated()) notUnused();
    cStart = pc = start;
    cSize = locations;
    type = memType;
    cWidthBits = widthBits;
    cAllocated = true;
    isOverlay = overlay;
  }

  bool load(const FileName &file, uint32_t length);
  bool load(const FileName &file, uint32_t start, uint32_t length);
  bool load(const std::string &file, uint32_t length) { return load(std::make_shared<const std::string>(file), length); }
  bool load(const std::string &file, uint32_t start, uint32_t length) {
    return load(std::make_shared<const std::string>(file), start, length);
  }

  // name: the section a section's range belongs to, which only its region knows.
  void print(std::ostream &os, std::string_view name = {}) const;

private:
  [[noreturn]] static void notUnused();
  void cut(uint32_t start, uint32_t length, std::vector<Range> &newHoles);
  uint32_t actRecOffset(const std::string &name) const;
  std::pair<uint32_t, uint32_t> rareLatestStarts(const std::string &name) const;
  // Records the file's part; false, recording nothing, when the file has one.
  bool addLoad(const FileName &file, uint32_t start, uint32_t size);

  uint32_t cStart = 0;
  uint32_t cSize = 0;
  uint32_t pc = 0;
  MemType type = ram;
  uint16_t cWidthBits = 8;
  bool isOverlay = false;
  bool cLoadComplete = false;
  bool cAllocated = false;  // to a section; a block of activation records has actRecs
  // One entry per file whose part has been laid, in the order of the loads, with
  // its first location and its size in bytes. Nearly every section has one part,
  // held in the range itself; a region moves its ranges about as it cuts holes and
  // grows its tables, so whatever few ranges have lies behind one pointer.
  struct Load {
    FileName file;
    uint32_t start = 0;
    uint32_t size = 0;
  };
  // The first part; its file is null until the first load.
  Load cFirstLoad;
  struct Rare {
    // Every record of a block holds a copy of the block's range; the copies share
    // one table of offsets rather than each copying all of it.
    std::shared_ptr<const std::map<std::string, uint32_t>> actRecs;
    std::vector<Load> laterLoads;  // the parts after the first
    // The place of each part by file, made once a section has many parts, so that
    // finding a part stays cheap.
    std::unordered_map<std::string, uint32_t> byFile;
  };
  // A copy of a range copies what its pointer holds.
  class RarePtr {
  public:
    RarePtr() = default;
    RarePtr(const RarePtr &other) : cRare(other.cRare ? std::make_unique<Rare>(*other.cRare) : nullptr) {}
    RarePtr &operator=(const RarePtr &other) {
      if (this != &other) *this = RarePtr(other);
      return *this;
    }
    RarePtr(RarePtr &&) noexcept = default;
    RarePtr &operator=(RarePtr &&) noexcept = default;
    const Rare *get() const { return cRare.get(); }
    Rare &make() {
      if (!cRare) cRare = std::make_unique<Rare>();
      return *cRare;
    }

  private:
    std::unique_ptr<Rare> cRare;
  };
  static constexpr size_t kIndexedLoads = 8;
  RarePtr cRare;
  const Load *findLoad(const std::string &file) const;
  size_t loadCount() const {
    return (cFirstLoad.file ? 1 : 0) + (cRare.get() ? cRare.get()->laterLoads.size() : 0);
  }
  const Load &loadAt(size_t i) const { return i == 0 ? cFirstLoad : cRare.get()->laterLoads[i - 1]; }
};
