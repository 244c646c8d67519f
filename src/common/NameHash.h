#pragma once
// A hash of a name's bytes, and comparisons of names, for the tables that find names
// by hash: the link's name pool and section index, and an object's section tables.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tova {

// Byte comparisons of names, a word at a time: a link's names are mostly shorter
// than a call to memcmp costs, and the tables compare one on every hit.
namespace nameBytes {

inline uint64_t load8(const char *at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}
inline uint32_t load4(const char *at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}
// The n bytes at `at` (at most eight) as a copy of them into a zeroed word would
// read them, reading no byte past them and making no copy of a length known only here.
inline uint64_t loadFew(const unsigned char *at, size_t n) {
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + n - 4, 4);
    return low | uint64_t{high} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return at[0] | uint64_t{at[n / 2]} << (8 * (n / 2)) | uint64_t{at[n - 1]} << (8 * (n - 1));
}
// Copies n bytes of a name to bytes apart from them, reading and writing no others,
// nothing at all when n is 0: most names are shorter than a call to memcpy costs, and
// up to 32 bytes go as two copies of fixed size that overlap when n is not their sum.
[[gnu::always_inline]] inline void copy(char *to, const char *from, size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    const uint64_t head = load8(from), tail = load8(from + n - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    const uint32_t head = load4(from), tail = load4(from + n - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
// A word whose order as a number is the order of its bytes as text.
inline uint64_t textOrder(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}
inline uint32_t textOrder(uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
  return word;
}

}  // namespace nameBytes

// Eight bytes at a time with one multiply each: a link's names are short, and the
// general string hash spends more on one than the probe that follows. Inline
// wherever a name is hashed: a call costs a third of the hash of a short name.
[[gnu::always_inline]] inline uint32_t nameHash(std::string_view name) {
  uint64_t h = name.size() * 0x9E3779B97F4A7C15u;
  size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) h = (h ^ nameBytes::load8(name.data() + at)) * 0xBF58476D1CE4E5B9u;
  if (at < name.size())
    h = (h ^ nameBytes::loadFew(reinterpret_cast<const unsigned char *>(name.data()) + at, name.size() - at)) *
        0xBF58476D1CE4E5B9u;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBu;
  return static_cast<uint32_t>(h ^ h >> 32);
}

// Whether a and b hold the same bytes.
[[gnu::always_inline]] inline bool sameName(std::string_view a, std::string_view b) {
  using namespace nameBytes;
  const size_t size = a.size();
  if (size != b.size()) return false;
  const char *x = a.data();
  const char *y = b.data();
  if (size >= 8) {
    // Whole words, then the last eight bytes, which may overlap the words before.
    for (size_t at = 0; at + 8 <= size; at += 8)
      if (load8(x + at) != load8(y + at)) return false;
    return load8(x + size - 8) == load8(y + size - 8);
  }
  if (size >= 4) return load4(x) == load4(y) && load4(x + size - 4) == load4(y + size - 4);
  for (size_t at = 0; at < size; ++at)
    if (x[at] != y[at]) return false;
  return true;
}

// Whether a comes before b, as their bytes compare unsigned.
[[gnu::always_inline]] inline bool nameBefore(std::string_view a, std::string_view b) {
  using namespace nameBytes;
  const size_t common = std::min(a.size(), b.size());
  const char *x = a.data();
  const char *y = b.data();
  size_t at = 0;
  for (; at + 8 <= common; at += 8) {
    const uint64_t p = load8(x + at), q = load8(y + at);
    if (p != q) return textOrder(p) < textOrder(q);
  }
  const size_t left = common - at;
  if (left >= 4) {
    // The first four bytes left, then the last four, which may overlap them.
    uint32_t p = load4(x + at), q = load4(y + at);
    if (p != q) return textOrder(p) < textOrder(q);
    p = load4(x + common - 4);
    q = load4(y + common - 4);
    if (p != q) return textOrder(p) < textOrder(q);
  } else {
    for (; at < common; ++at)
      if (x[at] != y[at]) return static_cast<unsigned char>(x[at]) < static_cast<unsigned char>(y[at]);
  }
  return a.size() < b.size();
}

}  // namespace tova
