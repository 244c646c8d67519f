#pragma once
// A hash of a name's bytes, for the tables that find names by hash: the link's name
// pool and section index, and an object's section tables.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tova {

// Eight bytes at a time with one multiply each: a link's names are short, and the
// general string hash spends more on one than the probe that follows.
inline uint32_t nameHash(std::string_view name) {
  uint64_t h = name.size() * 0x9E3779B97F4A7C15u;
  size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + at, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
  }
  if (at < name.size()) {
    // The last one to seven bytes, as a copy of them into a zeroed word would read
    // them, without a copy of a length known only here.
    const unsigned char *tail = reinterpret_cast<const unsigned char *>(name.data()) + at;
    const size_t left = name.size() - at;
    uint64_t word;
    if (left >= 4) {
      uint32_t low, high;
      std::memcpy(&low, tail, 4);
      std::memcpy(&high, tail + left - 4, 4);
      word = low | uint64_t{high} << (8 * (left - 4));
    } else {
      word = tail[0] | uint64_t{tail[left / 2]} << (8 * (left / 2)) | uint64_t{tail[left - 1]} << (8 * (left - 1));
    }
    h = (h ^ word) * 0xBF58476D1CE4E5B9u;
  }
  h ^= h >> 31;
  h *= 0x94D049BB133111EBu;
  return static_cast<uint32_t>(h ^ h >> 32);
}

}  // namespace tova
