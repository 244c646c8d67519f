// Sorts names byte-wise. Names that come in a few runs of that order, as numbered
// names do, are merged; others are sorted by the bytes that tell them apart: each
// group of names is split by its first byte that differs, and a large group whose
// names end within a few bytes of that place is sorted by radix passes over the
// bits in which those bytes differ.
#include "linker/NameOrder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "common/NameHash.h"
#include "common/RunSort.h"
#include "linker/LinkMemory.h"

namespace nameorder {

namespace {

// How many first bytes all n texts at places share, knowing that they share the
// first known; every text is at least that long. Eight bytes at a time where the
// texts hold them. The same walk finds the length of the longest text.
size_t sharedFrom(const std::vector<std::string_view> &texts, const uint32_t *places, size_t n, size_t known,
                  size_t &longest) {
  const std::string_view lead = texts[places[0]];
  size_t until = lead.size();
  longest = lead.size();
  size_t i = 1;
  for (; i < n && until > known; ++i) {
    const std::string_view text = texts[places[i]];
    longest = std::max(longest, text.size());
    const size_t limit = std::min(until, text.size());
    size_t same = known;
    // The first byte that differs is the lowest of the eight read as one
    // little-endian number.
    if constexpr (std::endian::native == std::endian::little) {
      while (same + 8 <= limit) {
        uint64_t a, b;
        std::memcpy(&a, lead.data() + same, 8);
        std::memcpy(&b, text.data() + same, 8);
        if (a != b) {
          same += static_cast<size_t>(std::countr_zero(a ^ b)) / 8;
          break;
        }
        same += 8;
      }
      same = std::min(same, limit);
    }
    while (same < limit && text[same] == lead[same]) ++same;
    until = same;
  }
  for (; i < n; ++i) longest = std::max(longest, texts[places[i]].size());
  return std::max(until, known);
}

// Texts in this many runs of byte-wise order or fewer, as numbered names come (one
// run per count of digits, and one per input), are merged rather than sorted.
constexpr size_t kFewRuns = 32;
// How many texts from the first show whether they come in few runs.
constexpr size_t kLook = 4096;
// Groups this small are put in order by comparing their texts: a pass costs more.
constexpr size_t kSmallGroup = 16;
// A large group whose texts end within this many bytes of where they first
// differ is sorted by passes over the bits in which those bytes differ.
constexpr size_t kTailBytes = 8;
// Such a pass clears and sums thousands of counts: for fewer texts than this a
// split costs less.
constexpr size_t kTailGroup = 256;

// The first eight bytes of text from from, or as many as it has, as one number
// whose order is their byte-wise order: the first byte highest, zeros after the
// last, so that a proper prefix comes first unless the longer text goes on in
// NULs. Only the text's own bytes are read.
uint64_t tailWord(std::string_view text, size_t from) {
  const unsigned char *at = reinterpret_cast<const unsigned char *>(text.data()) + from;
  const size_t left = std::min<size_t>(text.size() - from, 8);
  if constexpr (std::endian::native != std::endian::little) {
    uint64_t word = 0;
    for (size_t i = 0; i < left; ++i) word |= uint64_t{at[i]} << (56 - 8 * i);
    return word;
  } else {
    // Read as a little-endian number, then turned round.
    return __builtin_bswap64(tova::nameBytes::loadFew(at, left));
  }
}

// Puts places, n of them, whose texts share their first from bytes and are no
// longer than from + 8, in byte-wise order: each tail read as one word, and the
// words sorted by a radix pass over each run of the bits in which they differ.
// Numbers' digits differ in a few low bits of each byte, so a pass takes in more
// than one byte.
void sortTails(const std::vector<std::string_view> &texts, uint32_t *places, size_t n, size_t from,
               uint32_t *spare, std::unique_ptr<uint64_t[]> &words) {
  if (!words) words = std::make_unique_for_overwrite<uint64_t[]>(texts.size());
  const uint64_t first = tailWord(texts[places[0]], from);
  uint64_t differ = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t word = tailWord(texts[places[i]], from);
    words[places[i]] = word;
    differ |= word ^ first;
  }
  // Each pass sorts by the bits of one run, from its lowest bit that differs.
  constexpr unsigned kRun = 12;
  std::array<unsigned, 64 / kRun + 1> shifts;
  unsigned passes = 0;
  for (uint64_t left = differ; left != 0;) {
    const auto shift = static_cast<unsigned>(std::countr_zero(left));
    shifts[passes++] = shift;
    left = shift + kRun >= 64 ? 0 : left & ~uint64_t{0} << (shift + kRun);
  }
  constexpr uint32_t kMask = (1u << kRun) - 1;
  std::vector<std::array<uint32_t, 1u << kRun>> buckets(passes);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t word = words[places[i]];
    for (unsigned pass = 0; pass < passes; ++pass) ++buckets[pass][word >> shifts[pass] & kMask];
  }
  uint32_t *in = places, *out = spare;
  for (unsigned pass = 0; pass < passes; ++pass) {
    uint32_t start = 0;
    for (uint32_t &count : buckets[pass]) start += std::exchange(count, start);
    uint32_t *const count = buckets[pass].data();
    const unsigned shift = shifts[pass];
    for (size_t i = 0; i < n; ++i) {
      const uint32_t place = in[i];
      out[count[words[place] >> shift & kMask]++] = place;
    }
    std::swap(in, out);
  }
  if (in != places) std::copy(in, in + n, places);
  // Texts that differ only in NULs at their ends read as one word: such a run,
  // which names never make, is put in order by comparing the texts.
  for (size_t i = 1; i < n; ++i) {
    if (words[places[i]] != words[places[i - 1]]) [[likely]]
      continue;
    size_t end = i + 1;
    while (end < n && words[places[end]] == words[places[i]]) ++end;
    std::sort(places + i - 1, places + end, [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
    i = end - 1;
  }
}

// Puts places, n of them, whose texts share their first depth bytes, in the
// byte-wise order of their texts (as unsigned characters, a proper prefix first).
// From the first byte in which they differ, a group is split by that byte, the
// texts that end there first (one, or several equal ones, which stay as they
// are), and each part is sorted on from the byte after, till the texts of a part end
// within a few bytes: only the bytes that tell texts apart cost a pass, and the
// bytes a group shares one comparison. The groups wait on a stack of their own,
// so that long names make steps, not calls.
void sortFrom(const std::vector<std::string_view> &texts, uint32_t *places, size_t n, size_t depth,
              uint32_t *spare) {
  std::unique_ptr<uint64_t[]> words;
  struct Group {
    uint32_t *places;
    size_t n, depth;
  };
  std::vector<Group> groups{{places, n, depth}};
  // Zero between groups: each group clears the counts it used.
  std::array<uint32_t, 257> count{};
  while (!groups.empty()) {
    const Group group = groups.back();
    groups.pop_back();
    if (group.n < 2) continue;
    uint32_t *const at = group.places;
    if (group.n <= kSmallGroup) {
      std::sort(at, at + group.n, [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
      continue;
    }
    size_t longest = 0;
    const size_t split = sharedFrom(texts, at, group.n, group.depth, longest);
    if (longest - split <= kTailBytes && group.n >= kTailGroup) {
      sortTails(texts, at, group.n, split, spare, words);
      continue;
    }
    auto partOf = [&](uint32_t place) {
      const std::string_view text = texts[place];
      return split < text.size() ? 1u + static_cast<unsigned char>(text[split]) : 0u;
    };
    unsigned low = 256, high = 0;
    for (size_t i = 0; i < group.n; ++i) {
      const unsigned part = partOf(at[i]);
      ++count[part];
      low = std::min(low, part);
      high = std::max(high, part);
    }
    uint32_t start = 0;
    for (unsigned part = low; part <= high; ++part) start += std::exchange(count[part], start);
    for (size_t i = 0; i < group.n; ++i) spare[count[partOf(at[i])]++] = at[i];
    std::copy(spare, spare + group.n, at);
    uint32_t begin = 0;
    for (unsigned part = low; part <= high; ++part) {
      const uint32_t end = std::exchange(count[part], 0);
      if (part != 0 && end - begin > 1) groups.push_back({at + begin, end - begin, split + 1});
      begin = end;
    }
  }
}

// Whether the text at one place comes before the text at another. Inline in the
// merges, which compare texts more than anything else they do.
auto placeBefore(const std::vector<std::string_view> &texts) {
  return [&texts](uint32_t a, uint32_t b)
             __attribute__((always_inline)) { return tova::nameBefore(texts[a], texts[b]); };
}

// How many runs of byte-wise order the texts at places, n of them, form: a count
// that stops past most.
size_t runsOf(const std::vector<std::string_view> &texts, const uint32_t *places, size_t n, size_t most) {
  const std::span<const uint32_t> items(places, n);
  auto before = placeBefore(texts);
  size_t runs = 0;
  bool falling = false;
  for (size_t k = 0; k < n && runs <= most; ++runs) k = runsort::runEnd(items, k, before, falling);
  return runs;
}

// Sorts places, n of them, by merging the runs of byte-wise order they form, when
// they form few: false, with places in some order of their own, when they form
// more. Whether they do shows in the first few thousand. The merges compare the
// first sixteen bytes of two texts as two numbers each, read once per text, and
// the texts themselves only where those are the same. Those heads come from the
// heap, whose memory earlier steps have touched; heads that would fill a block the
// linker maps apart would be fresh memory, whose page faults cost more than the
// comparisons they spare: so many texts are compared by themselves alone.
bool mergeRuns(const std::vector<std::string_view> &texts, uint32_t *places, size_t n) {
  if (runsOf(texts, places, std::min(n, kLook), kFewRuns) > kFewRuns) return false;
  std::span<uint32_t> items(places, n);
  struct Head {
    uint64_t first, second;
  };
  if (texts.size() >= tova::kMappedNew / sizeof(Head)) return sortByRuns(items, placeBefore(texts), kFewRuns);
  // Every place of it that is read has been written.
  const auto heads = std::make_unique_for_overwrite<Head[]>(texts.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string_view text = texts[places[i]];
    heads[places[i]] = {tailWord(text, 0), text.size() > 8 ? tailWord(text, 8) : 0};
  }
  const auto textBefore = placeBefore(texts);
  auto before = [&](uint32_t a, uint32_t b) __attribute__((always_inline)) {
    const Head &x = heads[a], &y = heads[b];
    if (x.first != y.first) return x.first < y.first;
    if (x.second != y.second) return x.second < y.second;
    return textBefore(a, b);
  };
  return sortByRuns(items, before, kFewRuns);
}

}  // namespace

void sort(const std::vector<std::string_view> &texts, uint32_t *places, size_t n) {
  if (n < 2) return;
  if (mergeRuns(texts, places, n)) return;
  // Every place of it is written before it is read.
  const auto spare = std::make_unique_for_overwrite<uint32_t[]>(n);
  sortFrom(texts, places, n, 0, spare.get());
}

std::vector<uint32_t> byteWise(const std::vector<std::string_view> &texts) {
  std::vector<uint32_t> order(texts.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  sort(texts, order.data(), order.size());
  return order;
}

}  // namespace nameorder
