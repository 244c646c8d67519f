#pragma once
// A table of an object's section parts by section name, read and written as a map from
// name to part. An object of tens of thousands of sections adds an entry per section
// and table, and mostly looks one up by a name it already holds: a tree pays a
// rebalance and a dozen string comparisons for each, where this pays one hash. The
// entries stay where they were made until erased, as a tree's nodes do, and come from
// the owner's memory resource; the name order that a walk follows is put together
// only when a walk asks for it, and kept while entries join in that order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/NameHash.h"

// Sorts distinct entries by merging the runs they already form: rising runs as they
// are, falling ones reversed. Sections are numbered in name order, its reverse, or
// a few runs of either (an executable numbers them by address), so this is close to
// one linear pass where a sort would compare each entry dozens of times.
template <class Items, class Less = std::less<>>
void sortByRuns(Items &items, Less less = {}) {
  const size_t n = items.size();
  std::vector<size_t> bounds{0};
  for (size_t k = 0; k < n;) {
    size_t end = k + 1;
    if (end < n && less(items[end], items[k])) {
      while (end < n && less(items[end], items[end - 1])) ++end;
      std::reverse(items.begin() + k, items.begin() + end);
    } else {
      while (end < n && !(less(items[end], items[end - 1]))) ++end;
    }
    bounds.push_back(end);
    k = end;
  }
  while (bounds.size() > 2) {
    std::vector<size_t> merged{0};
    size_t r = 0;
    for (; r + 2 < bounds.size(); r += 2) {
      std::inplace_merge(items.begin() + bounds[r], items.begin() + bounds[r + 1], items.begin() + bounds[r + 2], less);
      merged.push_back(bounds[r + 2]);
    }
    if (r + 1 < bounds.size()) merged.push_back(bounds[r + 1]);
    bounds.swap(merged);
  }
}

// A section name with its hash: a name looked up or entered in several tables is
// hashed once.
struct SectionKey {
  std::string_view name;
  uint32_t hash;
  explicit SectionKey(std::string_view n) : name(n), hash(tova::nameHash(n)) {}
  SectionKey(std::string_view n, uint32_t h) : name(n), hash(h) {}
};

template <class T>
class SectionTable {
public:
  using key_type = std::string;
  using mapped_type = T;
  using value_type = std::pair<const std::string, T>;
  using size_type = size_t;

private:
  struct Node {
    // The part is made through the allocator, so that one that takes an allocator
    // (a relocation list) takes the table's resource too.
    template <class... Args>
    Node(const std::pmr::polymorphic_allocator<Node> &alloc, uint32_t h, std::string_view name, Args &&...args)
        : entry(std::make_obj_using_allocator<value_type>(alloc, std::piecewise_construct, std::forward_as_tuple(name),
                                                          std::forward_as_tuple(std::forward<Args>(args)...))),
          hash(h) {}
    value_type entry;
    uint32_t hash;
    size_t place = 0;  // in cOrder, while it is in name order
  };

  template <class Value, class Table>
  class Iter {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SectionTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = Value *;
    using reference = Value &;

    Iter() = default;
    Iter(Table *table, Node *node) : cTable(table), cNode(node) {}
    // An iterator reads as a const one, not the other way round.
    template <class V, class U>
      requires std::is_const_v<Value> || std::is_same_v<V, Value>
    Iter(const Iter<V, U> &other) : cTable(other.cTable), cNode(other.cNode) {}

    reference operator*() const { return cNode->entry; }
    pointer operator->() const { return &cNode->entry; }
    // Past an entry made or erased since this one was reached, the walk goes on in
    // the name order of the table as it stands, as a tree's would.
    Iter &operator++() {
      cNode = cTable->nextOf(cNode);
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iter &a, const Iter &b) { return a.cNode == b.cNode; }

  private:
    template <class V, class U>
    friend class Iter;
    friend class SectionTable;
    Table *cTable = nullptr;
    Node *cNode = nullptr;
  };

public:
  // The memory an entry takes from the resource.
  static constexpr size_t kEntryBytes = sizeof(Node);
  // What an entry takes besides, at most, of the table's order and slots.
  static constexpr size_t kIndexBytes = 5 * sizeof(Node *);

  using iterator = Iter<value_type, const SectionTable>;
  using const_iterator = Iter<const value_type, const SectionTable>;

  explicit SectionTable(std::pmr::memory_resource *resource = std::pmr::get_default_resource()) : cResource(resource) {}
  SectionTable(const SectionTable &other) : cResource(std::pmr::get_default_resource()) { copyFrom(other); }
  SectionTable(SectionTable &&other) noexcept
      : cResource(other.cResource), cSlots(std::move(other.cSlots)), cOrder(std::move(other.cOrder)),
        cOrdered(other.cOrdered) {
    other.forget();
  }
  // Like a polymorphic allocator's container, a table keeps its own resource: the
  // entries of another move in only when the two share one.
  SectionTable &operator=(const SectionTable &other) {
    if (this != &other) {
      clear();
      copyFrom(other);
    }
    return *this;
  }
  SectionTable &operator=(SectionTable &&other) {
    if (this == &other) return *this;
    clear();
    if (cResource == other.cResource || *cResource == *other.cResource) {
      cSlots = std::move(other.cSlots);
      cOrder = std::move(other.cOrder);
      cOrdered = other.cOrdered;
      other.forget();
      return *this;
    }
    reserve(other.size());
    for (Node *node : other.cOrder) enter(*node, std::move(node->entry.second));
    other.clear();
    return *this;
  }
  ~SectionTable() { clear(); }

  size_t size() const { return cOrder.size(); }
  bool empty() const { return cOrder.empty(); }
  void reserve(size_t n) {
    cOrder.reserve(n);
    if (n > kSearchedMost && 2 * n > cSlots.size()) rehash(slotsFor(n));
  }
  void clear() {
    for (Node *node : cOrder) destroy(node);
    cOrder.clear();
    cSlots.clear();
    cOrdered = true;
  }

  iterator begin() { return {this, first()}; }
  iterator end() { return {this, nullptr}; }
  const_iterator begin() const { return {this, first()}; }
  const_iterator end() const { return {this, nullptr}; }

  // The entries in no particular order, for a walk whose outcome does not depend on
  // it: unlike a walk in name order, it never has to put the names in order first.
  template <class Value>
  class AnyOrder {
  public:
    class iterator {
    public:
      explicit iterator(Node *const *at) : cAt(at) {}
      Value &operator*() const { return (*cAt)->entry; }
      iterator &operator++() {
        ++cAt;
        return *this;
      }
      friend bool operator==(const iterator &a, const iterator &b) { return a.cAt == b.cAt; }

    private:
      Node *const *cAt;
    };
    explicit AnyOrder(const std::pmr::vector<Node *> &nodes) : cNodes(nodes) {}
    iterator begin() const { return iterator(cNodes.data()); }
    iterator end() const { return iterator(cNodes.data() + cNodes.size()); }

  private:
    const std::pmr::vector<Node *> &cNodes;
  };
  AnyOrder<value_type> anyOrder() { return AnyOrder<value_type>(cOrder); }
  AnyOrder<const value_type> anyOrder() const { return AnyOrder<const value_type>(cOrder); }

  T *find(SectionKey key) {
    Node *node = nodeOf(key);
    return node ? &node->entry.second : nullptr;
  }
  const T *find(SectionKey key) const {
    Node *node = nodeOf(key);
    return node ? &node->entry.second : nullptr;
  }

  iterator find(std::string_view name) { return {this, nodeOf(SectionKey(name))}; }
  const_iterator find(std::string_view name) const { return {this, nodeOf(SectionKey(name))}; }
  size_t count(std::string_view name) const { return nodeOf(SectionKey(name)) ? 1 : 0; }

  T &at(std::string_view name) { return entryAt(name).second; }
  const T &at(std::string_view name) const { return entryAt(name).second; }
  T &operator[](std::string_view name) { return try_emplace(SectionKey(name)).first->second; }
  T &operator[](SectionKey key) { return try_emplace(key).first->second; }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(SectionKey key, Args &&...args) {
    size_t slot = 0;
    if (Node *node = nodeOf(key, slot)) return {{this, node}, false};
    return {{this, emplaceNew(key, slot, std::forward<Args>(args)...)}, true};
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args &&...args) {
    return try_emplace(SectionKey(name), std::forward<Args>(args)...);
  }
  template <class... Args>
  iterator try_emplace(const_iterator, std::string_view name, Args &&...args) {
    return try_emplace(SectionKey(name), std::forward<Args>(args)...).first;
  }
  template <class Value>
  std::pair<iterator, bool> emplace(std::string_view name, Value &&value) {
    return try_emplace(SectionKey(name), std::forward<Value>(value));
  }
  template <class Value>
  iterator emplace_hint(const_iterator, std::string_view name, Value &&value) {
    return try_emplace(SectionKey(name), std::forward<Value>(value)).first;
  }
  template <class Name, class... Args>
  iterator emplace_hint(const_iterator, std::piecewise_construct_t, std::tuple<Name> name, std::tuple<Args...> args) {
    const SectionKey key(std::get<0>(name));
    return std::apply([&](auto &&...a) { return try_emplace(key, std::forward<decltype(a)>(a)...); }, std::move(args))
        .first;
  }
  template <class Value>
  std::pair<iterator, bool> insert_or_assign(SectionKey key, Value &&value) {
    auto [at, made] = try_emplace(key, std::forward<Value>(value));
    if (!made) at->second = std::forward<Value>(value);
    return {at, made};
  }
  template <class Value>
  std::pair<iterator, bool> insert_or_assign(std::string_view name, Value &&value) {
    return insert_or_assign(SectionKey(name), std::forward<Value>(value));
  }

  size_t erase(std::string_view name) {
    Node *node = nodeOf(SectionKey(name));
    if (!node) return 0;
    eraseNode(node);
    return 1;
  }
  iterator erase(const_iterator at) {
    Node *next = nextOf(at.cNode);
    eraseNode(at.cNode);
    return {this, next};
  }

  friend bool operator==(const SectionTable &a, const SectionTable &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

private:
  // Most objects hold a handful of sections: a table of up to this many entries is
  // searched entry by entry and keeps no slots.
  static constexpr size_t kSearchedMost = 8;

  // Slots for n entries, at most half of them taken.
  static size_t slotsFor(size_t n) {
    size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    return slots;
  }

  void forget() {
    cSlots.clear();
    cOrder.clear();
    cOrdered = true;
  }

  void copyFrom(const SectionTable &other) {
    reserve(other.size());
    for (Node *node : other.cOrder) enter(*node, node->entry.second);
  }

  // The entry of key, or null; slot is then where a new entry of key goes, while the
  // table keeps slots.
  Node *nodeOf(SectionKey key, size_t &slot) const {
    if (cSlots.empty()) {
      for (Node *node : cOrder)
        if (node->hash == key.hash && node->entry.first == key.name) return node;
      return nullptr;
    }
    const size_t mask = cSlots.size() - 1;
    for (size_t k = key.hash & mask;; k = (k + 1) & mask) {
      Node *node = cSlots[k];
      if (!node) {
        slot = k;
        return nullptr;
      }
      if (node->hash == key.hash && node->entry.first == key.name) return node;
    }
  }
  Node *nodeOf(SectionKey key) const {
    size_t slot = 0;
    return nodeOf(key, slot);
  }

  // Enters a copy of another table's entry, whose name this table does not hold.
  template <class Value>
  void enter(const Node &from, Value &&value) {
    const SectionKey key(from.entry.first, from.hash);
    size_t slot = 0;
    nodeOf(key, slot);
    emplaceNew(key, slot, std::forward<Value>(value));
  }

  value_type &entryAt(std::string_view name) const {
    Node *node = nodeOf(SectionKey(name));
    if (!node) throw std::out_of_range("SectionTable::at");
    return node->entry;
  }

  template <class... Args>
  Node *emplaceNew(SectionKey key, size_t slot, Args &&...args) {
    std::pmr::polymorphic_allocator<Node> alloc(cResource);
    Node *node = alloc.allocate(1);
    try {
      ::new (static_cast<void *>(node)) Node(alloc, key.hash, key.name, std::forward<Args>(args)...);
    } catch (...) {
      alloc.deallocate(node, 1);
      throw;
    }
    // A name past the last one keeps the name order whole.
    if (cOrdered && !cOrder.empty() && !(cOrder.back()->entry.first < key.name)) cOrdered = false;
    node->place = cOrder.size();
    cOrder.push_back(node);
    if (size() > kSearchedMost && 2 * size() > cSlots.size())
      rehash(slotsFor(size()));
    else if (!cSlots.empty())
      cSlots[slot] = node;
    return node;
  }

  void place(Node *node) {
    const size_t mask = cSlots.size() - 1;
    size_t k = node->hash & mask;
    while (cSlots[k]) k = (k + 1) & mask;
    cSlots[k] = node;
  }

  void rehash(size_t slots) {
    cSlots.assign(slots, nullptr);
    for (Node *node : cOrder) place(node);
  }

  void destroy(Node *node) {
    std::pmr::polymorphic_allocator<Node> alloc(cResource);
    std::destroy_at(node);
    alloc.deallocate(node, 1);
  }

  void eraseNode(Node *node) {
    unslot(node);
    ordered();
    cOrder.erase(cOrder.begin() + static_cast<std::ptrdiff_t>(node->place));
    for (size_t k = node->place; k < cOrder.size(); ++k) cOrder[k]->place = k;
    destroy(node);
  }

  // Takes node out of its probe run, moving back the entries behind it that the gap
  // would otherwise hide.
  void unslot(Node *node) {
    if (cSlots.empty()) return;
    const size_t mask = cSlots.size() - 1;
    size_t gap = node->hash & mask;
    while (cSlots[gap] != node) gap = (gap + 1) & mask;
    cSlots[gap] = nullptr;
    for (size_t k = (gap + 1) & mask; cSlots[k]; k = (k + 1) & mask) {
      const size_t home = cSlots[k]->hash & mask;
      // Whether home lies cyclically in (gap, k]: then the entry stays.
      const bool stays = gap <= k ? (gap < home && home <= k) : (gap < home || home <= k);
      if (stays) continue;
      cSlots[gap] = cSlots[k];
      cSlots[k] = nullptr;
      gap = k;
    }
  }

  // The entries in name order, each knowing its place.
  void ordered() const {
    if (cOrdered) return;
    sortByRuns(cOrder, [](const Node *a, const Node *b) { return a->entry.first < b->entry.first; });
    for (size_t k = 0; k < cOrder.size(); ++k) cOrder[k]->place = k;
    cOrdered = true;
  }

  Node *first() const {
    ordered();
    return cOrder.empty() ? nullptr : cOrder.front();
  }
  Node *nextOf(const Node *node) const {
    ordered();
    const size_t next = node->place + 1;
    return next < cOrder.size() ? cOrder[next] : nullptr;
  }

  std::pmr::memory_resource *cResource;
  // Both from the resource too: a small object's tables then make no heap allocation.
  std::pmr::vector<Node *> cSlots{cResource};          // open addressing by hash, a power of two long
  mutable std::pmr::vector<Node *> cOrder{cResource};  // every entry, in name order when cOrdered
  mutable bool cOrdered = true;
};
