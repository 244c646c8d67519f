#pragma once
// Every section name of a link numbered once, and tables of one attribute of the
// sections kept by that number. A link of tens of thousands of sections asks
// about each of them dozens of times: a name is hashed once into its number,
// and the steps that walk an input's sections carry the number along, so that
// no question costs a walk of string comparisons through an ordered tree.
// Walking a table still visits its sections in ascending name order, as the
// layout and the printed tables depend on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coff/ScnNumbers.h"
#include "common/RunSort.h"
#include "linker/NameNumbers.h"
#include "linker/NameOrder.h"

class ScnIndex {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  ScnIndex() = default;
  ScnIndex(const ScnIndex &) = delete;
  ScnIndex &operator=(const ScnIndex &) = delete;

  // The name's number, numbering it when it has none yet.
  uint32_t add(std::string_view name) { return enter(name, tova::nameHash(name), nullptr); }
  // The same for a name of an input's table of section numbers, which the index
  // refers to rather than copies: the table stays where it is until its input goes,
  // and then the index keeps it (keep).
  uint32_t addOfInput(const std::string &name, uint32_t hash) { return enter(name, hash, &name); }
  // Takes an input's table of section numbers as the input goes, as the names that
  // addOfInput numbered may live in it. Its entries stay where they are.
  void keep(ScnNumbers &&table) { cKept.push_back(std::move(table)); }
  // Room for this many more names, taken at once rather than as they come; by at
  // least half again, so that many small reservations stay linear.
  void reserve(size_t more) {
    const size_t names = cNames.size() + more;
    cNumbers.reserve(names);
    if (names > cNames.capacity()) cNames.reserve(std::max(names, cNames.capacity() + cNames.capacity() / 2));
  }
  // The name's number; kNone when it has none.
  uint32_t find(std::string_view name) const { return cNumbers.find(name, tova::nameHash(name), TextOf{this}); }
  const std::string &name(uint32_t number) const { return *cNames[number]; }
  size_t size() const { return cNames.size(); }

  // Every number, in the ascending order of the names.
  const std::vector<uint32_t> &order() const {
    if (cOrder.size() != cNames.size()) settle();
    return cOrder;
  }
  // The number's place in order().
  size_t rank(uint32_t number) const {
    if (cOrder.size() != cNames.size()) settle();
    return cRank.empty() ? number : cRank[number];
  }
  // Changes when a name takes a place before names already in order().
  uint64_t changes() const { return cChanges; }

private:
  uint32_t enter(std::string_view name, uint32_t hash, const std::string *held) {
    const uint32_t number = cNumbers.add(name, hash, TextOf{this});
    if (number == cNames.size()) {
      cNames.push_back(held ? held : store(name));
      // An input's sections mostly come in name order: a name past the last joins
      // the order at its end, and any other waits until the order is next read.
      if (cOrdered == number && (number == 0 || before(*cNames[cLast], name))) {
        ++cOrdered;
        cLast = number;
        if (!cRank.empty()) cRank.push_back(number);
      } else {
        ++cChanges;
      }
    }
    return number;
  }

  // A number's name, for the index of the numbers.
  struct TextOf {
    const ScnIndex *index;
    std::string_view operator()(uint32_t number) const { return *index->cNames[number]; }
  };

  // Whether a comes before b, as their bytes compare.
  static bool before(std::string_view a, std::string_view b) { return tova::nameBefore(a, b); }

  // The run of names that came in order joins the order at its end; the names
  // numbered out of order are sorted and join it in one merge, or, when they are
  // as many, are sorted with it: numbered names such as .c9 and .c10 are not in
  // byte order, and a link may number tens of thousands of them.
  void settle() const {
    cOrder.reserve(cNames.size());
    for (size_t number = cOrder.size(); number < cOrdered; ++number) cOrder.push_back(static_cast<uint32_t>(number));
    if (cOrdered == cNames.size()) return;
    const size_t ordered = cOrder.size();
    auto byName = [this](uint32_t a, uint32_t b) { return before(*cNames[a], *cNames[b]); };
    for (size_t number = ordered; number < cNames.size(); ++number) cOrder.push_back(static_cast<uint32_t>(number));
    const size_t late = cOrder.size() - ordered;
    const size_t first = late >= ordered ? 0 : ordered;
    const auto middle = cOrder.begin() + static_cast<std::ptrdiff_t>(first);
    if (late < kManyLate) {
      std::sort(middle, cOrder.end(), byName);
    } else {
      std::vector<std::string_view> texts(cNames.size());
      for (size_t number = 0; number < cNames.size(); ++number) texts[number] = *cNames[number];
      nameorder::sort(texts, cOrder.data() + first, cOrder.size() - first);
    }
    runsort::mergeRuns(cOrder.begin(), middle, cOrder.end(), byName);
    cRank.resize(cOrder.size());
    for (size_t at = 0; at < cOrder.size(); ++at) cRank[cOrder[at]] = static_cast<uint32_t>(at);
    cOrdered = cOrder.size();
    cLast = cOrder.back();
  }
  // Fewer names than this out of order are sorted by comparing them.
  static constexpr size_t kManyLate = 256;

  // The names lie in blocks that never move, as the tables hand out references to
  // them; a block holds many, so that a name seldom costs an allocation. They are
  // read by number through cNames.
  static constexpr size_t kBlockNames = 1024;
  struct Block {
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { std::destroy_n(names(), count); }
    std::string *names() { return std::launder(reinterpret_cast<std::string *>(bytes)); }
    alignas(std::string) unsigned char bytes[sizeof(std::string) * kBlockNames];
    size_t count = 0;  // constructed so far
  };
  const std::string *store(std::string_view name) {
    if (cBlocks.empty() || cBlocks.back()->count == kBlockNames) [[unlikely]]
      addBlock();
    Block &block = *cBlocks.back();
    const std::string *stored = std::construct_at(block.names() + block.count, name);
    ++block.count;
    return stored;
  }
  [[gnu::noinline]] void addBlock() { cBlocks.push_back(std::make_unique_for_overwrite<Block>()); }
  std::vector<std::unique_ptr<Block>> cBlocks;
  std::vector<ScnNumbers> cKept;  // the tables of inputs gone, whose names cNames holds
  std::vector<const std::string *> cNames;
  mutable std::vector<uint32_t> cOrder;  // numbers by name
  // The names whose place in the order is known: those of cOrder, then a run of
  // the numbers after them, each of which came after the one before in name
  // order, which joins cOrder when it is next read. cLast is the last of them.
  mutable size_t cOrdered = 0;
  mutable uint32_t cLast = 0;
  // number -> its place in cOrder; empty while every name came in order, so that
  // each number is its own place.
  mutable std::vector<uint32_t> cRank;
  uint64_t cChanges = 0;
  NameNumbers cNumbers;
};

// One attribute of the sections of an index, by section number; a section has
// the attribute or not, as a key of a map would. Reads by name and walks in
// name order behave as those of a map keyed by the name.
template <typename T>
class ScnTable {
public:
  explicit ScnTable(ScnIndex &index) : cIndex(&index) {}

  using Entry = std::pair<const std::string &, T &>;
  using ConstEntry = std::pair<const std::string &, const T &>;

  // A walk in name order. The iterator holds its section's number, so that names
  // added during a walk, before or after it, leave it on its section as they would
  // leave a map's iterator on its entry.
  template <typename Table, typename E>
  class Iter {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = E;
    // The first section at or after place at in the order.
    Iter(Table *table, size_t at) : cTable(table) { skipFrom(at); }
    // The section of number, which the table has; kNone for the end.
    Iter(Table *table, uint32_t number, bool) : cTable(table), cNumber(number) {}
    E operator*() const { return E(cTable->cIndex->name(cNumber), cTable->cSlots[cNumber].value); }
    struct Arrow {
      E entry;
      const E *operator->() const { return &entry; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    Iter &operator++() {
      const ScnIndex &index = *cTable->cIndex;
      const size_t at = cChanges == index.changes() ? cAt : index.rank(cNumber);
      skipFrom(at + 1);
      return *this;
    }
    bool operator==(const Iter &other) const { return cNumber == other.cNumber; }
    bool operator!=(const Iter &other) const { return cNumber != other.cNumber; }
    uint32_t number() const { return cNumber; }

  private:
    void skipFrom(size_t at) {
      const ScnIndex &index = *cTable->cIndex;
      const std::vector<uint32_t> &order = index.order();
      while (at < order.size() && !cTable->has(order[at])) ++at;
      cAt = at;
      cChanges = index.changes();
      cNumber = at < order.size() ? order[at] : ScnIndex::kNone;
    }
    Table *cTable;
    uint32_t cNumber = ScnIndex::kNone;
    // cNumber's place in the order while the order has no names put before it since.
    size_t cAt = SIZE_MAX;
    uint64_t cChanges = UINT64_MAX;
  };
  using iterator = Iter<ScnTable, Entry>;
  using const_iterator = Iter<const ScnTable, ConstEntry>;

  iterator begin() { return iterator(this, size_t{0}); }
  iterator end() { return iterator(this, ScnIndex::kNone, true); }
  const_iterator begin() const { return const_iterator(this, size_t{0}); }
  const_iterator end() const { return const_iterator(this, ScnIndex::kNone, true); }

  // By number.
  bool has(uint32_t number) const { return number < cSlots.size() && cSlots[number].has; }
  T &at(uint32_t number) { return cSlots[number].value; }
  const T &at(uint32_t number) const { return cSlots[number].value; }
  // The value, or T{} when the section lacks the attribute.
  T valueOr(uint32_t number) const { return has(number) ? cSlots[number].value : T{}; }
  T &set(uint32_t number) {
    if (number >= cSlots.size()) [[unlikely]]
      growFor(number);
    return setWithin(number);
  }
  // Room for every number of the index, so that setWithin may follow.
  void cover() {
    if (cSlots.size() < cIndex->size()) growFor(static_cast<uint32_t>(cIndex->size() - 1));
  }
  // set for a number the table covers: a step that sets several attributes of every
  // section asks once for all of them.
  T &setWithin(uint32_t number) {
    cSlots[number].has = true;
    return cSlots[number].value;
  }

  // By name, as a map.
  iterator find(std::string_view name) { return iterAt(cIndex->find(name)); }
  const_iterator find(std::string_view name) const { return iterAt(cIndex->find(name)); }
  size_t count(std::string_view name) const { return has(cIndex->find(name)) ? 1 : 0; }
  T &operator[](std::string_view name) { return set(cIndex->add(name)); }
  T valueOr(std::string_view name) const { return valueOr(cIndex->find(name)); }
  const T &at(std::string_view name) const;
  void clear() { cSlots.clear(); }

  bool operator==(const ScnTable &other) const {
    return cIndex == other.cIndex && std::equal(begin(), end(), other.begin(), other.end(),
                                                [](const ConstEntry &a, const ConstEntry &b) {
                                                  return &a.first == &b.first && a.second == b.second;
                                                });
  }

private:
  // Sized to the whole index at once: the steps that fill a table go through most
  // of the sections. Apart from set, which stays small enough to be inlined where
  // a step sets the attributes of every section.
  [[gnu::noinline]] void growFor(uint32_t number) {
    cSlots.resize(std::max<size_t>(size_t{number} + 1, cIndex->size()));
  }
  iterator iterAt(uint32_t number) { return has(number) ? iterator(this, number, true) : end(); }
  const_iterator iterAt(uint32_t number) const { return has(number) ? const_iterator(this, number, true) : end(); }

  struct Slot {
    bool has = false;
    T value{};
  };
  ScnIndex *cIndex;
  std::vector<Slot> cSlots;
};

template <typename T>
const T &ScnTable<T>::at(std::string_view name) const {
  const uint32_t number = cIndex->find(name);
  if (!has(number)) throw std::out_of_range("ScnTable::at");
  return cSlots[number].value;
}
