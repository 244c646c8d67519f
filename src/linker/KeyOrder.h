#pragma once
// The order of rows by one number each, for the tables of the map files: a sort of
// the numbers by their digits, which costs a fraction of a sort of the rows by
// comparison.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace keyorder {

// The places of the keys in ascending order of the keys; places of equal keys
// ascending. Keys already in order are only checked; others are sorted by a pass
// over each group of eleven bits in which they differ, lowest first.
inline std::vector<uint32_t> ascending(const std::vector<uint32_t> &keys) {
  const size_t n = keys.size();
  std::vector<uint32_t> order(n);
  for (size_t place = 0; place < n; ++place) order[place] = static_cast<uint32_t>(place);
  if (std::is_sorted(keys.begin(), keys.end())) return order;
  uint32_t differ = 0;
  for (const uint32_t key : keys) differ |= key ^ keys[0];
  constexpr unsigned kBits = 11;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  std::vector<uint32_t> spare(n);
  for (unsigned shift = 0; shift < 32; shift += kBits) {
    if ((differ >> shift & kMask) == 0) continue;
    std::array<uint32_t, 1u << kBits> count{};
    for (const uint32_t key : keys) ++count[key >> shift & kMask];
    uint32_t start = 0;
    for (uint32_t &c : count) start += std::exchange(c, start);
    for (const uint32_t place : order) spare[count[keys[place] >> shift & kMask]++] = place;
    order.swap(spare);
  }
  return order;
}

}  // namespace keyorder
