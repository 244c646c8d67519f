#include "linker/NamePool.h"

#include <algorithm>
#include <functional>

#include "linker/SymbolWalk.h"

namespace {

uint32_t hashOf(std::string_view name) { return static_cast<uint32_t>(std::hash<std::string_view>{}(name)); }

}  // namespace

uint32_t NamePool::slotOf(std::string_view name, uint32_t hash) const {
  const size_t mask = cSlots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = cSlots[slot];
    if (held == 0) return static_cast<uint32_t>(slot);
    if (cHashes[held - 1] == hash && cTexts[held - 1] == name) return static_cast<uint32_t>(slot);
  }
}

uint32_t NamePool::find(std::string_view name) const {
  if (cSlots.empty()) return kNone;
  const uint32_t held = cSlots[slotOf(name, hashOf(name))];
  return held == 0 ? kNone : held - 1;
}

uint32_t NamePool::add(std::string_view name, uint32_t hash) {
  // Grown before it is half full, with the hashes kept: no name is read again.
  if (2 * (cTexts.size() + 1) > cSlots.size()) {
    std::vector<uint32_t> slots(std::max<size_t>(1024, 2 * cSlots.size()));
    const size_t mask = slots.size() - 1;
    for (uint32_t number = 0; number < cTexts.size(); ++number) {
      size_t slot = cHashes[number] & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = number + 1;
    }
    cSlots = std::move(slots);
  }
  const uint32_t slot = slotOf(name, hash);
  if (cSlots[slot] != 0) return cSlots[slot] - 1;
  const uint32_t number = static_cast<uint32_t>(cTexts.size());
  cSlots[slot] = number + 1;
  cTexts.push_back(name);
  cHashes.push_back(hash);
  return number;
}

uint32_t NamePool::intern(std::string_view name) { return add(name, hashOf(name)); }

std::vector<std::pair<int, uint32_t>> NamePool::adopt(Table &table) {
  std::vector<std::pair<int, uint32_t>> offsets;
  offsets.reserve(table.size());
  while (!table.empty()) {
    Table::node_type entry = table.extract(table.begin());
    const uint32_t number = intern(entry.mapped());
    offsets.emplace_back(entry.key(), number);
    // A new string stays in its entry, which the pool now holds; one the pool held
    // already goes with the entry. A name first met inline is viewed again here,
    // in the string that will stay.
    if (cFromTable.size() < size()) cFromTable.resize(size());
    if (!cFromTable[number]) {
      cFromTable[number] = true;
      cTexts[number] = entry.mapped();
      cEntries.push_back(std::move(entry));
      cEntryNumbers.push_back(number);
    }
  }
  return offsets;
}

std::vector<uint32_t> NamePool::moveInto(Table &merged) {
  merged.clear();
  std::vector<linkwalk::NameHead> heads;
  heads.reserve(cEntries.size());
  for (const Table::node_type &entry : cEntries) heads.emplace_back(entry.mapped());
  std::vector<uint32_t> order(cEntries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return linkwalk::headLess(heads[a], heads[b], [&] { return cEntries[a].mapped() < cEntries[b].mapped(); });
  });
  std::vector<uint32_t> numbers;
  numbers.reserve(order.size());
  cOffsets.assign(size(), -1);
  int32_t offset = 4;
  for (uint32_t i : order) {
    Table::node_type &entry = cEntries[i];
    const int32_t next = offset + static_cast<int32_t>(entry.mapped().size()) + 1;
    entry.key() = offset;
    merged.insert(merged.end(), std::move(entry));
    numbers.push_back(cEntryNumbers[i]);
    cOffsets[cEntryNumbers[i]] = offset;
    offset = next;
  }
  cEntries.clear();
  cEntryNumbers.clear();
  return numbers;
}
