// Static activation records packed into the data banks. Records of functions
// that can be active together get disjoint locations; the others may share.
// Each pass packs the largest remaining records against the largest free hole,
// each record at the lowest offset where it overlaps no record it conflicts
// with, and hands the packed block to the bank as one allocation.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"

namespace {

std::string cannotFit(const std::string &name, uint32_t size) {
  return "section '" + name + "' can not fit the section. " + "Section '" + name + "' length=" + hexPrint(size, 4);
}

bool byHole(const MemSize &a, const MemSize &b) { return memsize_less(a, b); }

// A record placed in the current pass. Nearly every record has one owner, whose
// row is held here; a record of several owners names its list of rows instead.
struct Placed {
  uint32_t offset;
  uint32_t size;
  uint32_t row;
  uint32_t ownerList;
};
constexpr uint32_t kOneOwner = UINT32_MAX;

}  // namespace

// The rows of the interference graph of the functions that name a record. A
// record named by two functions stands for both: it conflicts with whatever
// interferes with either of them.
std::vector<uint32_t> Linker::actRecOwnerRows(const std::string &name) const {
  std::vector<uint32_t> rows;
  auto addRow = [&](const syment *owner) {
    auto row = cInterferenceGraph.index.find(owner);
    if (row != cInterferenceGraph.index.end()) rows.push_back(row->second);
  };
  auto owners = cScnActRecOwners.find(name);
  if (owners != cScnActRecOwners.end()) {
    for (const syment *owner : owners->second) addRow(owner);
  } else if (auto owner = cScnActRec.find(name); owner != cScnActRec.end()) {
    addRow(owner->second);
  }
  return rows;
}

bool Linker::actRecsConflict(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) const {
  const auto &either = cInterferenceGraph.either;
  for (uint32_t ra : a)
    for (uint32_t rb : b)
      if ((either[ra][rb / 64] >> (rb % 64)) & 1u) return true;
  return false;
}

bool Linker::allocateActUnassigned(SizeSet &records, std::list<Memory> &banks, std::string &err) {
  Debug("Linker::allocateActUnassigned", 0);
  // The largest hole last; equal sizes after those already queued.
  std::multiset<MemSize, bool (*)(const MemSize &, const MemSize &)> holes(&byHole);
  for (Memory &bank : banks)
    if (!bank.isProtected())
      if (uint32_t largest = bank.largestHole()) holes.emplace(&bank, largest);

  while (!records.empty() && !holes.empty()) {
    auto current = std::prev(holes.end());
    Memory *memory = current->first;
    const uint32_t holeSize = current->second;
    // Ascending offset, equal offsets in the order placed.
    std::vector<Placed> placed;
    std::vector<std::vector<uint32_t>> ownerLists;
    ActRecSet block;
    uint32_t extent = 0;
    const auto &either = cInterferenceGraph.either;
    while (!records.empty()) {
      auto largest = std::prev(records.end());
      const std::string name = largest->first;
      const uint32_t size = largest->second;
      std::vector<uint32_t> owners = actRecOwnerRows(name);
      auto conflicts = [&](const Placed &other) {
        if (owners.size() == 1 && other.ownerList == kOneOwner)
          return ((either[owners[0]][other.row / 64] >> (other.row % 64)) & 1u) != 0;
        return other.ownerList == kOneOwner ? actRecsConflict(owners, {other.row})
                                            : actRecsConflict(owners, ownerLists[other.ownerList]);
      };
      // The lowest offset at which it overlaps no record it conflicts with. The
      // placed records in offset order push it on one by one; none that starts
      // past its end can matter, nor can one it does not overlap.
      uint32_t offset = 0;
      if (size != 0)
        for (const Placed &other : placed) {
          if (uint64_t{other.offset} >= uint64_t{offset} + size) break;
          uint64_t end = uint64_t{other.offset} + other.size;
          if (other.size != 0 && end > offset && conflicts(other)) offset = static_cast<uint32_t>(end);
        }
      if (uint64_t{offset} + size > holeSize) {
        if (extent != 0) break;
        err = cannotFit(name, size);
        return false;
      }
      extent = std::max(extent, offset + size);
      Placed record{offset, size, owners.empty() ? 0 : owners[0], kOneOwner};
      if (owners.size() != 1) {
        record.ownerList = static_cast<uint32_t>(ownerLists.size());
        ownerLists.push_back(std::move(owners));
      }
      auto at = std::upper_bound(placed.begin(), placed.end(), offset,
                                 [](uint32_t value, const Placed &p) { return value < p.offset; });
      placed.insert(at, record);
      block.emplace(name, offset);
      cScnMem[name] = memory;
      records.erase(largest);
    }
    memory->allocateActRecs(block, extent);
    noteRegionChanged(*memory);
    holes.erase(current);
    if (uint32_t largest = memory->largestHole()) holes.emplace(memory, largest);
  }
  if (records.empty()) return true;
  // Records of no bytes take no location: a full bank gives them an empty range.
  if (std::prev(records.end())->second == 0 && !banks.empty()) {
    ActRecSet block;
    for (const auto &record : records) {
      block.emplace(record.first, 0);
      cScnMem[record.first] = &banks.front();
    }
    banks.front().allocateActRecs(block, 0);
    noteRegionChanged(banks.front());
    records.clear();
    return true;
  }
  err = cannotFit(records.begin()->first, records.begin()->second);
  return false;
}
