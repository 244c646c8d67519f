#pragma once
// A run of consecutive locations inside one memory region: either a free hole
// or the range allocated to one section (or one block of activation records),
// which then records where each input file's part of the section lies.
//
// Starts, ends and sizes count locations; lengths of sections count bytes.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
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
  bool isAllocated() const { return !allocName.empty() || (actRecs && !actRecs->empty()); }
  bool isLoaded(const std::string &file) const;
  bool loadComplete() const { return cLoadComplete; }

  uint32_t getStart(const std::string &name) const;
  uint32_t getStart(const std::string &file, const std::string &name) const;
  uint32_t size(const std::string &file) const;

  bool canFit(uint32_t length, uint16_t alignment) const;
  bool canFit(uint32_t start, uint32_t length) const;

  // Both cut the hole to the allocated part and append the unused pieces to newHoles.
  void allocate(const std::string &name, uint32_t start, uint32_t length, std::vector<Range> &newHoles,
                bool overlay);
  void allocateActRecs(ActRecSet records, uint32_t start, uint32_t length, std::vector<Range> &newHoles);

  bool load(const std::string &file, uint32_t length);
  bool load(const std::string &file, uint32_t start, uint32_t length);

  void print(std::ostream &os) const;

private:
  void cut(uint32_t start, uint32_t length, std::vector<Range> &newHoles);
  uint32_t actRecOffset(const std::string &name) const;

  std::string allocName;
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
  std::list<std::string> cLoadedFiles;
  std::map<std::string, uint32_t> cLoadStart;
  std::map<std::string, uint32_t> cLoadSize;
};
