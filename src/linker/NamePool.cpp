#include "linker/NamePool.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/NameHash.h"
#include "linker/NameOrder.h"

namespace {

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
  const std::vector<uint32_t> order = nameorder::byteWise(cStrings);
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
    tova::nameBytes::copy(base + at, text.data(), text.size() + 1);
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
