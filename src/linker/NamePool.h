#pragma once
// Every name of a link, held once and known by a number: the strings of the
// inputs' string tables, which move in from the inputs as they are loaded, and the
// inline names of their symbols. One hashed index finds a name's number; steps
// that keep something per name keep it in a vector by that number.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coff/StrTbl.h"

// Eight bytes at a time with one multiply each: a link's names are short, and the
// general string hash spends more on one than the probe that follows.
inline uint32_t hashOf(std::string_view name) {
  uint64_t h = name.size() * 0x9E3779B97F4A7C15u;
  size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + at, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
  }
  if (at < name.size()) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, name.size() - at);
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
  }
  h ^= h >> 31;
  h *= 0x94D049BB133111EBu;
  return static_cast<uint32_t>(h ^ h >> 32);
}

// Names numbered 0, 1, 2 ... in the order they come, found by their hashes: open
// addressing over the numbers (a slot holds a number plus one, or 0 when free, and
// is never more than half full), with each number's hash kept so that growing the
// table reads no name again. The names themselves are kept by the user, who gives
// a number's name through textOf(number).
class NameNumbers {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t size() const { return static_cast<uint32_t>(cHashes.size()); }
  // The number of the name, or kNone.
  template <class TextOf>
  uint32_t find(std::string_view name, uint32_t hash, const TextOf &textOf) const {
    if (cSlots.empty()) return kNone;
    const uint32_t held = cSlots[slotOf(name, hash, textOf)];
    return held == 0 ? kNone : held - 1;
  }
  // The number of the name. A new name takes the next number, size() before the
  // call, under which the user then keeps it.
  template <class TextOf>
  uint32_t add(std::string_view name, uint32_t hash, const TextOf &textOf) {
    reserve(cHashes.size() + 1);
    uint32_t &slot = cSlots[slotOf(name, hash, textOf)];
    if (slot != 0) return slot - 1;
    cHashes.push_back(hash);
    slot = size();
    return slot - 1;
  }

private:
  template <class TextOf>
  size_t slotOf(std::string_view name, uint32_t hash, const TextOf &textOf) const {
    const size_t mask = cSlots.size() - 1;
    size_t slot = hash & mask;
    while (cSlots[slot] != 0) {
      const uint32_t number = cSlots[slot] - 1;
      if (cHashes[number] == hash && textOf(number) == name) break;
      slot = (slot + 1) & mask;
    }
    return slot;
  }
  void reserve(size_t names) {
    if (2 * names <= cSlots.size()) return;
    size_t count = std::max<size_t>(64, 2 * cSlots.size());
    while (2 * names > count) count *= 2;
    std::vector<uint32_t> slots(count);
    const size_t mask = count - 1;
    for (uint32_t number = 0; number < cHashes.size(); ++number) {
      size_t slot = cHashes[number] & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = number + 1;
    }
    cSlots = std::move(slots);
  }

  std::vector<uint32_t> cHashes;  // by number
  std::vector<uint32_t> cSlots;
};

class NamePool {
public:
  using Table = StrTbl;
  static constexpr uint32_t kNone = UINT32_MAX;

  // Moves the strings of a string table into the pool and empties the table; a
  // string the pool holds already is dropped. Gives each offset the table held,
  // ascending, with the number of its string.
  std::vector<std::pair<int, uint32_t>> adopt(Table &table);
  // The number of a name, which is added when new: it is viewed where it is, and
  // must stay there while the pool is used.
  uint32_t intern(std::string_view name);
  // The number of a name, or kNone.
  uint32_t find(std::string_view name) const;
  std::string_view text(uint32_t number) const { return cTexts[number]; }
  uint32_t size() const { return static_cast<uint32_t>(cTexts.size()); }

  // Puts the strings that came from string tables into merged, which is emptied
  // first: sorted byte-wise (as unsigned characters, a proper prefix first), at
  // consecutive offsets from 4. Gives their numbers in that order. The pool keeps
  // its own copy of merged's strings and lets the input tables' go, so merged may
  // grow afterwards.
  std::vector<uint32_t> moveInto(Table &merged);
  // The offset that moveInto gave a name, or -1 for a name no string table held.
  int32_t offsetOf(uint32_t number) const { return number < cOffsets.size() ? cOffsets[number] : -1; }

private:
  std::vector<std::string_view> cTexts;  // by number
  NameNumbers cNumbers;
  // The buffers of the string tables adopted, which hold the strings that came
  // from them, and those strings with their numbers, until they are merged; then
  // the merged strings, in their table's order.
  std::vector<std::vector<char>> cTables;
  std::vector<std::string_view> cStrings;
  std::vector<uint32_t> cStringNumbers;
  std::vector<char> cMerged;
  std::vector<bool> cFromTable;  // by number
  std::vector<int32_t> cOffsets;  // by number, once moved
};
