#include "linker/NamePool.h"

#include <algorithm>
#include <array>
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

// The places of the texts in byte-wise order (as unsigned characters, a proper
// prefix first). A radix sort on the first 24 bytes, zero-padded, from the last
// byte to the first: a link's names mostly share their first bytes and differ in a
// few, and a byte every text has alike costs one count and no pass. Names hold no
// NUL, so texts whose heads are alike are in order once those longer than the head
// are sorted whole among themselves.
std::vector<uint32_t> byteWiseOrder(const std::vector<std::string_view> &texts) {
  const size_t n = texts.size();
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  if (n < 2) return order;
  std::vector<std::array<uint32_t, 256>> counts(kHeadBytes);
  // The padding's zeros are counted by the lengths of the heads.
  std::array<uint32_t, kHeadBytes + 1> lengths{};
  for (std::string_view text : texts) {
    const std::string_view head = headOf(text);
    for (size_t at = 0; at < head.size(); ++at) ++counts[at][static_cast<unsigned char>(head[at])];
    ++lengths[head.size()];
  }
  uint32_t shorter = 0;
  for (size_t at = 0; at < kHeadBytes; ++at) counts[at][0] += shorter += lengths[at];
  std::vector<uint32_t> moved(n);
  for (size_t at = kHeadBytes; at-- > 0;) {
    std::array<uint32_t, 256> &count = counts[at];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    uint32_t start = 0;
    for (uint32_t &c : count) start += std::exchange(c, start);
    for (uint32_t i : order) moved[count[headByte(texts[i], at)]++] = i;
    order.swap(moved);
  }
  for (size_t first = 0; first < n;) {
    size_t end = first + 1;
    while (end < n && sameLongHead(texts[order[first]], texts[order[end]])) ++end;
    if (end - first > 1)
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(end),
                [&](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
    first = end;
  }
  return order;
}

}  // namespace

uint32_t NamePool::slotOf(std::string_view name, uint32_t hash) const {
  const size_t mask = cSlots.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = cSlots[slot];
    if (held == 0) return static_cast<uint32_t>(slot);
    if (cHashes[held - 1] == hash && cTexts[held - 1] == name) return static_cast<uint32_t>(slot);
  }
}

uint32_t NamePool::find(std::string_view name) const {
  if (cSlots.empty()) return kNone;
  const uint32_t held = cSlots[slotOf(name, hashOf(name))];
  return held == 0 ? kNone : held - 1;
}

// Grown before it is half full, with the hashes kept: no name is read again.
void NamePool::reserve(size_t names) {
  if (2 * names <= cSlots.size()) return;
  size_t count = std::max<size_t>(1024, cSlots.size());
  while (2 * names > count) count *= 2;
  std::vector<uint32_t> slots(count);
  const size_t mask = slots.size() - 1;
  for (uint32_t number = 0; number < cTexts.size(); ++number) {
    size_t slot = cHashes[number] & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = number + 1;
  }
  cSlots = std::move(slots);
}

uint32_t NamePool::add(std::string_view name, uint32_t hash) {
  reserve(cTexts.size() + 1);
  const uint32_t slot = slotOf(name, hash);
  if (cSlots[slot] != 0) return cSlots[slot] - 1;
  const uint32_t number = static_cast<uint32_t>(cTexts.size());
  cSlots[slot] = number + 1;
  cTexts.push_back(name);
  cHashes.push_back(hash);
  return number;
}

uint32_t NamePool::intern(std::string_view name) { return add(name, hashOf(name)); }

std::vector<std::pair<int, uint32_t>> NamePool::adopt(Table &table) {
  std::vector<std::pair<int, uint32_t>> offsets;
  const size_t added = cStrings.size();
  for (const auto &[offset, text] : table) {
    const uint32_t number = intern(text);
    offsets.emplace_back(static_cast<int>(offset), number);
    // A new string stays in the table's buffer, which the pool keeps; one the pool
    // held already is dropped. A name first met inline is viewed again, in the
    // string that stays. Grown once for every string the table can add, not once
    // for each.
    if (cFromTable.size() < size()) cFromTable.resize(size() + table.byteSize() / 2);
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
