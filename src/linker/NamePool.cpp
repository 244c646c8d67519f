#include "linker/NamePool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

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

// Groups this small are put in order by comparing their texts: a pass costs more.
constexpr size_t kSmallGroup = 16;
// A large group whose texts end within this many bytes of where they first
// differ is sorted by passes over the bits in which those bytes differ.
constexpr size_t kTailBytes = 8;
// Such a pass clears and sums thousands of counts: for fewer texts than this a
// split costs less.
constexpr size_t kTailGroup = 256;

// The bytes of text from from, at most eight of them, as one number whose order is
// their byte-wise order: the first byte highest, zeros after the last (names hold
// no NUL, so a proper prefix comes first). Only the text's own bytes are read.
uint64_t tailWord(std::string_view text, size_t from) {
  const unsigned char *at = reinterpret_cast<const unsigned char *>(text.data()) + from;
  const size_t left = text.size() - from;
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
}

// Puts places, n of them, whose texts share their first depth bytes, in the
// byte-wise order of their texts (as unsigned characters, a proper prefix first).
// From the first byte in which they differ, a group is split by that byte, the
// text that ends there first (names hold no NUL, and the texts are distinct, so
// there is at most one), and each part is sorted on from the byte after, till
// the texts of a part end within a few bytes: only the bytes that tell texts
// apart cost a pass, and the bytes a group shares one comparison. The groups wait on a stack of their own, so that long names make
// steps, not calls.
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

// The places of the texts in byte-wise order (as unsigned characters, a proper
// prefix first).
std::vector<uint32_t> byteWiseOrder(const std::vector<std::string_view> &texts) {
  const size_t n = texts.size();
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  // Every place of it is written before it is read.
  const auto spare = std::make_unique_for_overwrite<uint32_t[]>(n);
  if (n > 1) sortFrom(texts, order.data(), n, 0, spare.get());
  return order;
}

// Room for n in all, grown by at least half again: an input at a time, many
// small reservations stay linear.
template <class T>
void growFor(std::vector<T> &v, size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, v.capacity() + v.capacity() / 2));
}

}  // namespace

uint32_t NamePool::find(std::string_view name) const {
  return cNumbers.find(name, tova::nameHash(name), [this](uint32_t number) { return cTexts[number]; });
}

// Inline in adopt's loop too, which calls it for every string of every table.
[[gnu::always_inline]] inline uint32_t NamePool::add(std::string_view name) {
  const uint32_t number = cNumbers.add(name, tova::nameHash(name), [this](uint32_t n) { return cTexts[n]; });
  if (number == cTexts.size()) cTexts.push_back(name);
  return number;
}

uint32_t NamePool::intern(std::string_view name) { return add(name); }

std::vector<std::pair<int, uint32_t>> NamePool::adopt(Table &table) {
  // Names of eight characters or fewer are held inline, so a table's strings
  // mostly take ten bytes or more with their NUL: a guess at how many the table
  // holds, for which everything the pool keeps per name grows at once. A table of
  // shorter strings only grows them again.
  const size_t strings = table.byteSize() / 10;
  const size_t most = size() + strings;
  cNumbers.reserve(most);
  growFor(cTexts, most);
  growFor(cStrings, cStrings.size() + strings);
  growFor(cStringNumbers, cStringNumbers.size() + strings);
  if (cFromTable.size() < most) cFromTable.resize(most);
  std::vector<std::pair<int, uint32_t>> offsets;
  offsets.reserve(strings);
  const size_t added = cStrings.size();
  for (const auto &[offset, text] : table) {
    const uint32_t number = add(text);
    offsets.emplace_back(static_cast<int>(offset), number);
    // A new string stays in the table's buffer, which the pool keeps; one the pool
    // held already is dropped. A name first met inline is viewed again, in the
    // string that stays.
    if (cFromTable.size() < size()) [[unlikely]]
      cFromTable.resize(size() + cFromTable.size() / 2);
    if (!cFromTable[number]) {
      cFromTable[number] = 1;
      cTexts[number] = text;
      cStrings.push_back(text);
      cStringNumbers.push_back(number);
    }
  }
  // The buffer moves with its strings in place; a table that gave none is let go.
  std::vector<char> bytes = table.release();
  if (cStrings.size() > added) cTables.push_back(std::move(bytes));
  return offsets;
}

// The entries are made in the order of the table, one after another, so that the
// many walks of the whole table that follow meet them in the order they lie in.
// The pool's names stay where they are, in the input tables' buffers, which it
// keeps: the merged table is built once, in the buffer it takes whole.
std::vector<uint32_t> NamePool::moveInto(Table &merged, std::vector<uint32_t> *offsets) {
  const std::vector<uint32_t> order = byteWiseOrder(cStrings);
  size_t bytes = 0;
  for (std::string_view text : cStrings) bytes += text.size() + 1;
  std::vector<uint32_t> numbers;
  numbers.reserve(order.size());
  if (offsets) {
    offsets->clear();
    offsets->reserve(order.size());
  }
  cOffsets.assign(size(), -1);
  std::vector<char> table(bytes);
  char *const base = table.data();
  size_t at = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t place = order[i];
    const uint32_t number = cStringNumbers[place];
    const std::string_view text = cStrings[place];
    // Each string lies in its input's table with its NUL behind it.
    std::memcpy(base + at, text.data(), text.size() + 1);
    numbers.push_back(number);
    const auto offset = static_cast<uint32_t>(StrTbl::kFirst + at);
    cOffsets[number] = static_cast<int32_t>(offset);
    if (offsets) offsets->push_back(offset);
    at += text.size() + 1;
  }
  merged.take(std::move(table));
  std::vector<std::string_view>().swap(cStrings);
  std::vector<uint32_t>().swap(cStringNumbers);
  return numbers;
}
