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
  for (auto &[offset, text] : table) {
    const uint32_t number = intern(text);
    offsets.emplace_back(offset, number);
    // A new string moves into the pool; one the pool held already goes with the
    // table. A name first met inline is viewed again, in the string that stays.
    if (cFromTable.size() < size()) cFromTable.resize(size());
    if (!cFromTable[number]) {
      cFromTable[number] = true;
      cTexts[number] = cStrings.emplace_back(std::move(text));
      cStringNumbers.push_back(number);
    }
  }
  table.clear();
  return offsets;
}

// The entries are made in the order of the table, one after another, so that the
// many walks of the whole table that follow meet them in the order they lie in.
std::vector<uint32_t> NamePool::moveInto(Table &merged) {
  merged.clear();
  std::vector<linkwalk::NameHead> heads;
  heads.reserve(cStrings.size());
  for (const std::string &text : cStrings) heads.emplace_back(text);
  std::vector<uint32_t> order(cStrings.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return linkwalk::headLess(heads[a], heads[b], [&] { return cStrings[a] < cStrings[b]; });
  });
  std::vector<linkwalk::NameHead>().swap(heads);
  std::vector<uint32_t> numbers;
  numbers.reserve(order.size());
  cOffsets.assign(size(), -1);
  int32_t offset = 4;
  for (uint32_t i : order) {
    const uint32_t number = cStringNumbers[i];
    const int32_t next = offset + static_cast<int32_t>(cStrings[i].size()) + 1;
    cTexts[number] = merged.emplace_hint(merged.end(), offset, std::move(cStrings[i]))->second;
    numbers.push_back(number);
    cOffsets[number] = offset;
    offset = next;
  }
  cStrings.clear();
  cStringNumbers.clear();
  return numbers;
}
