// Static activation records packed into the data banks. Records of functions
// that can be active together get disjoint locations; the others may share.
// Each pass packs the largest remaining records against the largest free hole,
// each record at the lowest offset where it overlaps no record it conflicts
// with, and hands the packed block to the bank as one allocation.
#include <algorithm>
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

struct Placed {
  std::string name;
  uint32_t offset;
  uint32_t size;
  std::vector<uint32_t> owners;
};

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
  const auto &reach = cInterferenceGraph.reach;
  auto bit = [&](uint32_t row, uint32_t column) { return (reach[row][column / 64] >> (column % 64)) & 1u; };
  for (uint32_t ra : a)
    for (uint32_t rb : b)
      if (bit(ra, rb) || bit(rb, ra)) return true;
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
    uint32_t extent = 0;
    std::vector<std::pair<uint32_t, uint32_t>> blocked;
    while (!records.empty()) {
      auto largest = std::prev(records.end());
      const std::string name = largest->first;
      const uint32_t size = largest->second;
      // The lowest offset past every conflicting record it would overlap: the
      // conflicting records in offset order, each one it touches pushes it on.
      uint32_t offset = 0;
      std::vector<uint32_t> owners = actRecOwnerRows(name);
      if (size != 0) {
        blocked.clear();
        for (const Placed &other : placed)
          if (other.size != 0 && actRecsConflict(owners, other.owners)) blocked.emplace_back(other.offset, other.size);
        for (const auto &[start, length] : blocked) {
          if (uint64_t{start} >= uint64_t{offset} + size) break;
          if (uint64_t{start} + length > offset) offset = start + length;
        }
      }
      if (uint64_t{offset} + size > holeSize) {
        if (extent != 0) break;
        err = cannotFit(name, size);
        return false;
      }
      extent = std::max(extent, offset + size);
      auto at = std::upper_bound(placed.begin(), placed.end(), offset,
                                 [](uint32_t value, const Placed &p) { return value < p.offset; });
      placed.insert(at, Placed{name, offset, size, std::move(owners)});
      cScnMem[name] = memory;
      records.erase(largest);
    }
    ActRecSet block;
    for (const Placed &record : placed) block.emplace(record.name, record.offset);
    memory->allocateActRecs(block, extent);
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
    records.clear();
    return true;
  }
  err = cannotFit(records.begin()->first, records.begin()->second);
  return false;
}
