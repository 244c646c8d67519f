#pragma once
// The order of rows by one number each, for the tables of the map files: a sort of
// the numbers by their digits, which costs a fraction of a sort of the rows by
// comparison.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace keyorder {

// Sorts n items by their keys, items of equal keys kept in their order: a pass
// over each group of eleven bits in which the keys differ (differ has those bits
// set), lowest first, each moving the items from one of two sides to the other.
// item(side, i) is the i-th item of a side, 0 or 1, which the caller holds; keyOf
// an item gives its key. The items start on side 0; the side they end on is
// returned.
template <class Item, class KeyOf>
int radixSort(size_t n, uint32_t differ, Item item, KeyOf keyOf) {
  constexpr unsigned kBits = 11;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  int side = 0;
  for (unsigned shift = 0; shift < 32; shift += kBits) {
    if ((differ >> shift & kMask) == 0) continue;
    std::array<uint32_t, 1u << kBits> count{};
    for (size_t i = 0; i < n; ++i) ++count[keyOf(item(side, i)) >> shift & kMask];
    uint32_t start = 0;
    for (uint32_t &c : count) start += std::exchange(c, start);
    for (size_t i = 0; i < n; ++i) {
      const auto moved = item(side, i);
      item(1 - side, count[keyOf(moved) >> shift & kMask]++) = moved;
    }
    side = 1 - side;
  }
  return side;
}

// The places of the keys in ascending order of the keys; places of equal keys
// ascending. Keys already in order are only checked; the places of others are
// sorted by radixSort.
inline std::vector<uint32_t> ascending(const std::vector<uint32_t> &keys) {
  const size_t n = keys.size();
  std::vector<uint32_t> order(n);
  for (size_t place = 0; place < n; ++place) order[place] = static_cast<uint32_t>(place);
  if (std::is_sorted(keys.begin(), keys.end())) return order;
  uint32_t differ = 0;
  for (const uint32_t key : keys) differ |= key ^ keys[0];
  std::vector<uint32_t> spare(n);
  uint32_t *const sides[] = {order.data(), spare.data()};
  const int side = radixSort(
      n, differ, [&sides](int s, size_t i) -> uint32_t & { return sides[s][i]; },
      [&keys](uint32_t place) { return keys[place]; });
  if (side == 1) order.swap(spare);
  return order;
}

}  // namespace keyorder
