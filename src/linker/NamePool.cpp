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
// differ is sorted by a pass over each of those bytes.
constexpr size_t kTailBytes = 8;
// Such a pass clears and sums counts for every byte value: for fewer texts than
// this a split costs less.
constexpr size_t kTailGroup = 256;

// Puts places, n of them, whose texts share their first from bytes and are no
// longer than to, in byte-wise order: a radix pass over each byte from the last
// to the first, zero-padded (names hold no NUL, so a proper prefix comes first).
// A byte every text has alike costs one count and no pass.
void sortTails(const std::vector<std::string_view> &texts, uint32_t *places, size_t n, size_t from, size_t to,
               std::vector<uint32_t> &spare) {
  std::array<std::array<uint32_t, 256>, kTailBytes> counts{};
  // The padding's zeros are counted by the lengths of the tails.
  std::array<uint32_t, kTailBytes + 1> lengths{};
  for (size_t i = 0; i < n; ++i) {
    const std::string_view text = texts[places[i]];
    for (size_t at = from; at < text.size(); ++at) ++counts[at - from][static_cast<unsigned char>(text[at])];
    ++lengths[text.size() - from];
  }
  uint32_t shorter = 0;
  for (size_t at = 0; at < to - from; ++at) counts[at][0] += shorter += lengths[at];
  uint32_t *in = places, *out = spare.data();
  for (size_t at = to - from; at-- > 0;) {
    std::array<uint32_t, 256> &count = counts[at];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    uint32_t start = 0;
    for (uint32_t &c : count) start += std::exchange(c, start);
    for (size_t i = 0; i < n; ++i) {
      const std::string_view text = texts[in[i]];
      out[count[from + at < text.size() ? static_cast<unsigned char>(text[from + at]) : 0u]++] = in[i];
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
              std::vector<uint32_t> &spare) {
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
      sortTails(texts, at, group.n, split, longest, spare);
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
    std::copy(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(group.n), at);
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
  std::vector<uint32_t> spare(n);
  if (n > 1) sortFrom(texts, order.data(), n, 0, spare);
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

uint32_t NamePool::intern(std::string_view name) {
  const uint32_t number = cNumbers.add(name, tova::nameHash(name), [this](uint32_t n) { return cTexts[n]; });
  if (number == cTexts.size()) cTexts.push_back(name);
  return number;
}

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
    const uint32_t number = intern(text);
    offsets.emplace_back(static_cast<int>(offset), number);
    // A new string stays in the table's buffer, which the pool keeps; one the pool
    // held already is dropped. A name first met inline is viewed again, in the
    // string that stays.
    if (cFromTable.size() < size()) [[unlikely]]
      cFromTable.resize(size() + cFromTable.size() / 2);
    if (!cFromTable[number]) {
      cFromTable[number] = true;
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
std::vector<uint32_t> NamePool::moveInto(Table &merged, std::vector<uint32_t> *offsets) {
  merged.clear();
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
  // Taken whole, so that the views into it stay where they are, and left unset
  // until each string is copied to its place with its NUL.
  cMerged = std::make_unique_for_overwrite<char[]>(bytes);
  char *const base = cMerged.get();
  size_t at = 0;
  for (uint32_t i : order) {
    const uint32_t number = cStringNumbers[i];
    const std::string_view text = cStrings[i];
    std::memcpy(base + at, text.data(), text.size());
    base[at + text.size()] = '\0';
    cTexts[number] = std::string_view(base + at, text.size());
    numbers.push_back(number);
    const auto offset = static_cast<uint32_t>(StrTbl::kFirst + at);
    cOffsets[number] = static_cast<int32_t>(offset);
    if (offsets) offsets->push_back(offset);
    at += text.size() + 1;
  }
  merged.appendBytes(base, bytes);
  std::vector<std::string_view>().swap(cStrings);
  std::vector<uint32_t>().swap(cStringNumbers);
  std::vector<std::vector<char>>().swap(cTables);
  return numbers;
}
