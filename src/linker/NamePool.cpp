#include "linker/NamePool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kHeadBytes = 24;

unsigned headByte(std::string_view text, size_t at) {
  return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
}

std::string_view headOf(std::string_view text) { return text.substr(0, kHeadBytes); }

// Two distinct names share their heads only when both fill them.
bool sameLongHead(std::string_view a, std::string_view b) {
  return a.size() >= kHeadBytes && b.size() >= kHeadBytes && std::memcmp(a.data(), b.data(), kHeadBytes) == 0;
}

// How many bytes of their heads all n texts at places share, knowing that they
// share the first known; every text is at least that long. Eight bytes at a
// time, where the texts hold them.
size_t sharedHead(const std::vector<std::string_view> &texts, const uint32_t *places, size_t n, size_t known) {
  const std::string_view lead = texts[places[0]];
  size_t until = std::min(lead.size(), kHeadBytes);
  for (size_t i = 1; i < n && until > known; ++i) {
    const std::string_view text = texts[places[i]];
    const size_t limit = std::min(until, text.size());
    size_t same = known;
    // The first byte that differs is the lowest of the eight read as one
    // little-endian number.
    if constexpr (std::endian::native == std::endian::little) {
      while (same + 8 <= std::min(lead.size(), text.size()) && same < limit) {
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
  return std::max(until, known);
}

// Puts places, n of them, in the byte-wise order of their texts (as unsigned
// characters, a proper prefix first). A radix sort on the first 24 bytes,
// zero-padded, from the last byte to the first: the bytes that all texts share
// from the first (at least shared of them) cost neither a count nor a pass, any
// other byte every text has alike one count and no pass. Names hold no NUL, so
// texts whose heads are alike are in order once those longer than the head are
// sorted whole among themselves.
void sortByHeads(const std::vector<std::string_view> &texts, uint32_t *places, size_t n, size_t shared,
                 std::vector<uint32_t> &spare) {
  if (n < 2) return;
  shared = sharedHead(texts, places, n, shared);
  std::vector<std::array<uint32_t, 256>> counts(kHeadBytes);
  // The padding's zeros are counted by the lengths of the heads.
  std::array<uint32_t, kHeadBytes + 1> lengths{};
  for (size_t i = 0; i < n; ++i) {
    const std::string_view head = headOf(texts[places[i]]);
    for (size_t at = shared; at < head.size(); ++at) ++counts[at][static_cast<unsigned char>(head[at])];
    ++lengths[head.size()];
  }
  uint32_t shorter = 0;
  for (size_t at = 0; at < kHeadBytes; ++at) counts[at][0] += shorter += lengths[at];
  uint32_t *from = places, *to = spare.data();
  for (size_t at = kHeadBytes; at-- > shared;) {
    std::array<uint32_t, 256> &count = counts[at];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    uint32_t start = 0;
    for (uint32_t &c : count) start += std::exchange(c, start);
    for (size_t i = 0; i < n; ++i) to[count[headByte(texts[from[i]], at)]++] = from[i];
    std::swap(from, to);
  }
  if (from != places) std::copy(from, from + n, places);
  for (size_t first = 0; first < n;) {
    size_t end = first + 1;
    while (end < n && sameLongHead(texts[places[first]], texts[places[end]])) ++end;
    if (end - first > 1)
      std::sort(places + first, places + end, [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
    first = end;
  }
}

// Where the texts first differ, or the shortest ends.
size_t agreeUntil(const std::vector<std::string_view> &texts) {
  const std::string_view lead = texts.front();
  size_t until = lead.size();
  for (size_t i = 1; i < texts.size() && until > 0; ++i) {
    const std::string_view text = texts[i];
    const size_t limit = std::min(until, text.size());
    size_t same = 0;
    while (same < limit && text[same] == lead[same]) ++same;
    until = same;
  }
  return until;
}

// The places of the texts in byte-wise order (as unsigned characters, a proper
// prefix first). A link's names mostly share their first bytes and differ in a
// few, but a few names unlike the rest (the source files') would make every byte
// differ somewhere: the texts are first split by the first byte in which they
// differ, and each part is sorted by its heads on its own, where the bytes its
// texts share cost no pass.
std::vector<uint32_t> byteWiseOrder(const std::vector<std::string_view> &texts) {
  const size_t n = texts.size();
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  if (n < 2) return order;
  const size_t at = agreeUntil(texts);
  // Part 0 holds the text that ends there: alike so far, the texts hold it once.
  auto partOf = [&](uint32_t i) { return at < texts[i].size() ? 1u + static_cast<unsigned char>(texts[i][at]) : 0u; };
  std::array<uint32_t, 257> start{};
  for (uint32_t i = 0; i < n; ++i) ++start[partOf(i)];
  uint32_t next = 0;
  for (uint32_t &s : start) next += std::exchange(s, next);
  std::array<uint32_t, 257> fill = start;
  std::vector<uint32_t> spare(n);
  for (uint32_t i = 0; i < n; ++i) order[fill[partOf(i)]++] = i;
  for (size_t part = 1; part < start.size(); ++part)
    sortByHeads(texts, order.data() + start[part], fill[part] - start[part], at + 1, spare);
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
  return cNumbers.find(name, hashOf(name), [this](uint32_t number) { return cTexts[number]; });
}

uint32_t NamePool::intern(std::string_view name) {
  const uint32_t number = cNumbers.add(name, hashOf(name), [this](uint32_t n) { return cTexts[n]; });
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
std::vector<uint32_t> NamePool::moveInto(Table &merged) {
  merged.clear();
  const std::vector<uint32_t> order = byteWiseOrder(cStrings);
  size_t bytes = 0;
  for (std::string_view text : cStrings) bytes += text.size() + 1;
  std::vector<uint32_t> numbers;
  numbers.reserve(order.size());
  cOffsets.assign(size(), -1);
  // Reserved whole, so that the views into it stay where they are.
  cMerged.clear();
  cMerged.reserve(bytes);
  int32_t offset = StrTbl::kFirst;
  for (uint32_t i : order) {
    const uint32_t number = cStringNumbers[i];
    const std::string_view text = cStrings[i];
    const char *at = cMerged.data() + cMerged.size();
    cMerged.insert(cMerged.end(), text.begin(), text.end());
    cMerged.push_back('\0');
    cTexts[number] = std::string_view(at, text.size());
    numbers.push_back(number);
    cOffsets[number] = offset;
    offset += static_cast<int32_t>(text.size()) + 1;
  }
  merged.appendBytes(cMerged.data(), cMerged.size());
  std::vector<std::string_view>().swap(cStrings);
  std::vector<uint32_t>().swap(cStringNumbers);
  std::vector<std::vector<char>>().swap(cTables);
  return numbers;
}
