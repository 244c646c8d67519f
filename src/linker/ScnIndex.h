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
#include <iterator>
#include <map>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linker/NameNumbers.h"

class ScnIndex {
public:
  // Names are never dropped while the index lives: the tree's nodes come from one
  // growing arena, not one allocation each.
  using ByName =
      std::map<std::string, uint32_t, std::less<>, std::pmr::polymorphic_allocator<std::pair<const std::string, uint32_t>>>;
  static constexpr uint32_t kNone = UINT32_MAX;

  ScnIndex() = default;
  ScnIndex(const ScnIndex &) = delete;
  ScnIndex &operator=(const ScnIndex &) = delete;

  // The name's number, numbering it when it has none yet.
  uint32_t add(std::string_view name) {
    const uint32_t number = cNumbers.add(name, hashOf(name), TextOf{this});
    // An input's sections mostly come in name order: a name past the last joins at
    // the end without a search of the tree, and any other finds its place.
    if (number == cNames.size()) cNames.push_back(cByName.emplace_hint(cByName.end(), std::string(name), number));
    return number;
  }
  // The name's number; kNone when it has none.
  uint32_t find(std::string_view name) const { return cNumbers.find(name, hashOf(name), TextOf{this}); }
  ByName::const_iterator entry(uint32_t number) const { return cNames[number]; }
  const std::string &name(uint32_t number) const { return cNames[number]->first; }
  size_t size() const { return cNames.size(); }
  const ByName &byName() const { return cByName; }

private:
  // A number's name, for the index of the numbers.
  struct TextOf {
    const ScnIndex *index;
    std::string_view operator()(uint32_t number) const { return index->cNames[number]->first; }
  };

  std::pmr::monotonic_buffer_resource cArena;
  ByName cByName{&cArena};
  std::vector<ByName::const_iterator> cNames;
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

  template <typename Table, typename E>
  class Iter {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = E;
    Iter(Table *table, ScnIndex::ByName::const_iterator at) : cTable(table), cAt(at) { skip(); }
    E operator*() const { return E(cAt->first, cTable->cSlots[cAt->second].value); }
    struct Arrow {
      E entry;
      const E *operator->() const { return &entry; }
    };
    Arrow operator->() const { return Arrow{**this}; }
    Iter &operator++() {
      ++cAt;
      skip();
      return *this;
    }
    bool operator==(const Iter &other) const { return cAt == other.cAt; }
    bool operator!=(const Iter &other) const { return cAt != other.cAt; }
    uint32_t number() const { return cAt->second; }

  private:
    void skip() {
      while (cAt != cTable->cIndex->byName().end() && !cTable->has(cAt->second)) ++cAt;
    }
    Table *cTable;
    ScnIndex::ByName::const_iterator cAt;
  };
  using iterator = Iter<ScnTable, Entry>;
  using const_iterator = Iter<const ScnTable, ConstEntry>;

  iterator begin() { return iterator(this, cIndex->byName().begin()); }
  iterator end() { return iterator(this, cIndex->byName().end()); }
  const_iterator begin() const { return const_iterator(this, cIndex->byName().begin()); }
  const_iterator end() const { return const_iterator(this, cIndex->byName().end()); }

  // By number.
  bool has(uint32_t number) const { return number < cSlots.size() && cSlots[number].has; }
  T &at(uint32_t number) { return cSlots[number].value; }
  const T &at(uint32_t number) const { return cSlots[number].value; }
  // The value, or T{} when the section lacks the attribute.
  T valueOr(uint32_t number) const { return has(number) ? cSlots[number].value : T{}; }
  T &set(uint32_t number) {
    // Sized to the whole index at once: the steps that fill a table go through
    // most of the sections.
    if (number >= cSlots.size()) cSlots.resize(std::max<size_t>(number + 1, cIndex->size()));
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
  iterator iterAt(uint32_t number) { return has(number) ? iterator(this, cIndex->entry(number)) : end(); }
  const_iterator iterAt(uint32_t number) const {
    return has(number) ? const_iterator(this, cIndex->entry(number)) : end();
  }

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
