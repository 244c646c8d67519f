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
// addressing over the numbers (a slot holds a number plus one, or 0 when free,
// beside that name's hash, and the table is never more than half full). The hash
// in the slot turns away most other names without a read of their text, and lets
// the table grow without reading a name again. The names themselves are kept by
// the user, who gives a number's name through textOf(number).
class NameNumbers {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t size() const { return cCount; }
  // The number of the name, or kNone.
  template <class TextOf>
  uint32_t find(std::string_view name, uint32_t hash, const TextOf &textOf) const {
    if (cSlots.empty()) return kNone;
    const uint32_t held = cSlots[slotOf(name, hash, textOf)].held;
    return held == 0 ? kNone : held - 1;
  }
  // The number of the name. A new name takes the next number, size() before the
  // call, under which the user then keeps it.
  template <class TextOf>
  uint32_t add(std::string_view name, uint32_t hash, const TextOf &textOf) {
    growFor(size_t{cCount} + 1);
    Slot &slot = cSlots[slotOf(name, hash, textOf)];
    if (slot.held != 0) return slot.held - 1;
    slot = Slot{++cCount, hash};
    return cCount - 1;
  }

  // Room for names in all, grown at once rather than as they come.
  void reserve(size_t names) { growFor(names); }

private:
  struct Slot {
    uint32_t held = 0;  // the number plus one; 0 when free
    uint32_t hash = 0;
  };
  // Asked before every name is added: the question stays inline, the growing is a
  // call. The table at least doubles, so that many small reservations stay linear.
  void growFor(size_t names) {
    if (2 * names > cSlots.size()) [[unlikely]]
      rehashFor(names);
  }
  [[gnu::noinline]] void rehashFor(size_t names) {
    size_t count = std::max<size_t>(64, 2 * cSlots.size());
    while (2 * names > count) count *= 2;
    std::vector<Slot> slots(count);
    const size_t mask = count - 1;
    for (const Slot &old : cSlots) {
      if (old.held == 0) continue;
      size_t slot = old.hash & mask;
      while (slots[slot].held != 0) slot = (slot + 1) & mask;
      slots[slot] = old;
    }
    cSlots = std::move(slots);
  }
  template <class TextOf>
  size_t slotOf(std::string_view name, uint32_t hash, const TextOf &textOf) const {
    const size_t mask = cSlots.size() - 1;
    size_t slot = hash & mask;
    while (cSlots[slot].held != 0) {
      if (cSlots[slot].hash == hash && tova::sameName(textOf(cSlots[slot].held - 1), name)) break;
      slot = (slot + 1) & mask;
    }
    return slot;
  }
  std::vector<Slot> cSlots;
  uint32_t cCount = 0;
};
