#pragma once
// A run of consecutive locations inside one memory region: either a free hole
// or the range allocated to one section (or one block of activation records),
// which then records where each input file's part of the section lies.
//
// Starts, ends and sizes count locations; lengths of sections count bytes.

#include <cstdint>
#include <map>
#include <memory>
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
  bool isAllocated() const { return cAllocated || (actRecs && !actRecs->empty()); }
  bool isLoaded(const std::string &file) const;
  bool loadComplete() const { return cLoadComplete; }

  uint32_t getStart(const std::string &name) const;
  uint32_t getStart(const std::string &file, const std::string &name) const;
  uint32_t size(const std::string &file) const;

  bool canFit(uint32_t length, uint16_t alignment) const;
  bool canFit(uint32_t start, uint32_t length) const;

  // Both cut the hole to the allocated part and append the unused pieces to newHoles.
  // A section's range keeps no name: its region knows the section by number.
  void allocate(uint32_t start, uint32_t length, std::vector<Range> &newHoles, bool overlay);
  void allocateActRecs(ActRecSet records, uint32_t start, uint32_t length, std::vector<Range> &newHoles);

  bool load(const std::string &file, uint32_t length);
  bool load(const std::string &file, uint32_t start, uint32_t length);

  // name: the section a section's range belongs to, which only its region knows.
  void print(std::ostream &os, std::string_view name = {}) const;

private:
  void cut(uint32_t start, uint32_t length, std::vector<Range> &newHoles);
  uint32_t actRecOffset(const std::string &name) const;
  void addLoad(const std::string &file, uint32_t start, uint32_t size);

  // Every record of a block holds a copy of the block's range; the copies share
  // one table of offsets rather than each copying all of it.
  std::shared_ptr<const std::map<std::string, uint32_t>> actRecs;
  uint32_t cStart = 0;
  uint32_t cSize = 0;
  uint32_t pc = 0;
  MemType type = ram;
  uint16_t cWidthBits = 8;
  bool isOverlay = false;
  bool cLoadComplete = false;
  bool cAllocated = false;  // to a section; a block of activation records has actRecs
  // One entry per file whose part has been laid, in the order of the loads, with
  // its first location and its size in bytes. Nearly every section has one part:
  // a list and two trees keyed by file cost a few hundred bytes per section where
  // the first part is held in the range itself and only later parts take a block.
  // A section that many files share gets an index by file, so that finding a part
  // stays cheap.
  struct Load {
    std::string file;
    uint32_t start = 0;
    uint32_t size = 0;
  };
  const Load *findLoad(const std::string &file) const;
  size_t loadCount() const { return cLoadedFiles.size() + (cHasFirstLoad ? 1 : 0); }
  const Load &loadAt(size_t i) const { return i == 0 ? cFirstLoad : cLoadedFiles[i - 1]; }
  class LoadIndex {
  public:
    LoadIndex() = default;
    LoadIndex(const LoadIndex &other)
        : cByFile(other.cByFile ? std::make_unique<std::unordered_map<std::string, uint32_t>>(*other.cByFile)
                                : nullptr) {}
    LoadIndex &operator=(const LoadIndex &other) {
      if (this != &other) *this = LoadIndex(other);
      return *this;
    }
    LoadIndex(LoadIndex &&) noexcept = default;
    LoadIndex &operator=(LoadIndex &&) noexcept = default;
    std::unique_ptr<std::unordered_map<std::string, uint32_t>> cByFile;
  };
  static constexpr size_t kIndexedLoads = 8;
  bool cHasFirstLoad = false;
  Load cFirstLoad;
  std::vector<Load> cLoadedFiles;  // the parts after the first
  LoadIndex cLoadIndex;
};
