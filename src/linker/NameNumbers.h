#pragma once
// Names numbered in the order they come and found again by a hash of their bytes:
// the link's name pool and its section index both number names this way.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/NameHash.h"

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
    growFor(cHashes.size() + 1);
    uint32_t &slot = cSlots[slotOf(name, hash, textOf)];
    if (slot != 0) return slot - 1;
    cHashes.push_back(hash);
    slot = size();
    return slot - 1;
  }

  // Room for names in all, grown at once rather than as they come; by at least
  // half again, so that many small reservations stay linear.
  void reserve(size_t names) {
    if (names > cHashes.capacity()) cHashes.reserve(std::max(names, cHashes.capacity() + cHashes.capacity() / 2));
    growFor(names);
  }

private:
  // Asked before every name is added: the question stays inline, the growing is a call.
  void growFor(size_t names) {
    if (2 * names > cSlots.size()) [[unlikely]]
      rehashFor(names);
  }
  [[gnu::noinline]] void rehashFor(size_t names) {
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
  std::vector<uint32_t> cHashes;  // by number
  std::vector<uint32_t> cSlots;
};
