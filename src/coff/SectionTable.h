#pragma once
// The parts of an object's sections by section name: one store of entries, one per
// name, and for each kind of part a table that reads and writes as a map from name to
// part. An object of tens of thousands of sections enters each name once and finds
// it by one hash, where a tree per kind of part paid a node, a rebalance and a dozen
// string comparisons per name and kind. The entries stay where they were made until
// their last part is erased, as a tree's nodes do, and come from the owner's memory
// resource; the name order that a walk follows is put together only when a walk asks
// for it, and kept while names join in that order.

#include <algorithm>
#include <array>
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
#include "common/RunSort.h"

// A section name with its hash: a name looked up or entered in several tables is
// hashed once.
struct SectionKey {
  std::string_view name;
  uint32_t hash;
  explicit SectionKey(std::string_view n) : name(n), hash(tova::nameHash(n)) {}
  SectionKey(std::string_view n, uint32_t h) : name(n), hash(h) {}
};


// A kind of part that few entries hold (line numbers): given as HeldApart<T> among a
// store's parts, it is a part of type T that an entry keeps behind a pointer, so that
// the many entries without one do not carry its room.
template <class T>
struct HeldApart {};

namespace sectionstore {
template <class P>
struct PartOf {
  using type = P;
};
template <class T>
struct PartOf<HeldApart<T>> {
  using type = T;
};

// Room for one part with its name, made only when the entry holds it.
template <class P>
union Slot {
  using Entry = std::pair<const std::string, typename PartOf<P>::type>;
  Slot() {}
  ~Slot() {}
  Entry &get() { return entry; }
  const Entry &get() const { return entry; }
  Entry *room(std::pmr::memory_resource *) { return &entry; }
  void release(std::pmr::memory_resource *) {}
  Entry entry;
};
template <class T>
union Slot<HeldApart<T>> {
  using Entry = std::pair<const std::string, T>;
  Entry &get() { return *at; }
  const Entry &get() const { return *at; }
  Entry *room(std::pmr::memory_resource *resource) {
    at = std::pmr::polymorphic_allocator<Entry>(resource).allocate(1);
    return at;
  }
  void release(std::pmr::memory_resource *resource) {
    std::pmr::polymorphic_allocator<Entry>(resource).deallocate(at, 1);
  }
  Entry *at = nullptr;
};
}  // namespace sectionstore

template <class... Parts>
class SectionStore {
  static_assert(sizeof...(Parts) <= 32, "a part is held by a bit");

public:
  template <size_t I>
  using Part = typename sectionstore::PartOf<std::tuple_element_t<I, std::tuple<Parts...>>>::type;
  template <size_t I>
  using value_type = std::pair<const std::string, Part<I>>;

private:
  template <class P>
  using Slot = sectionstore::Slot<P>;

  struct Node {
    Node(uint32_t h, bool block) : hash(h), inBlock(block) {}
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    template <size_t I>
    bool holds() const {
      return (held >> I) & 1u;
    }
    template <size_t I>
    value_type<I> &entry() {
      return std::get<I>(slots).get();
    }
    template <size_t I>
    const value_type<I> &entry() const {
      return std::get<I>(slots).get();
    }
    template <size_t I>
    Part<I> *part() {
      return holds<I>() ? &entry<I>().second : nullptr;
    }

    template <size_t I>
    void destroyPart(std::pmr::memory_resource *resource) {
      std::destroy_at(&entry<I>());
      std::get<I>(slots).release(resource);
    }
    template <size_t... I>
    void destroyHeld(std::pmr::memory_resource *resource, std::index_sequence<I...>) {
      ((holds<I>() ? destroyPart<I>(resource) : void()), ...);
    }
    // The name of a part other than `except` that the entry holds, or none.
    template <size_t... I>
    std::string_view otherName(size_t except, std::index_sequence<I...>) const {
      std::string_view found;
      bool seen = false;
      ((!seen && I != except && holds<I>() ? (found = entry<I>().first, seen = true) : false), ...);
      return found;
    }

    uint32_t hash;
    uint32_t place = 0;  // in cOrder, while it is in name order
    uint32_t held = 0;   // bit I: holds part I
    bool inBlock;        // its memory goes back with its block
    // The name, as a held part keeps it: the entry is never without a part.
    std::string_view name;
    std::tuple<Slot<Parts>...> slots;
  };

public:
  // The memory an entry takes from the resource.
  static constexpr size_t kEntryBytes = sizeof(Node);
  // What an entry takes besides, at most, of the store's order and slots.
  static constexpr size_t kIndexBytes = 5 * sizeof(Node *);

  explicit SectionStore(std::pmr::memory_resource *resource = std::pmr::get_default_resource())
      : cResource(resource) {}
  SectionStore(const SectionStore &other) : cResource(std::pmr::get_default_resource()) { copyFrom(other); }
  SectionStore(SectionStore &&other) noexcept
      : cResource(other.cResource), cSlots(std::move(other.cSlots)), cOrder(std::move(other.cOrder)),
        cBlocks(std::move(other.cBlocks)), cSpare(other.cSpare), cSpareCount(other.cSpareCount),
        cCounts(other.cCounts), cOrdered(other.cOrdered) {
    other.forget();
  }
  // Like a polymorphic allocator's container, a store keeps its own resource: the
  // entries of another move in only when the two share one.
  SectionStore &operator=(const SectionStore &other) {
    if (this != &other) {
      clear();
      copyFrom(other);
    }
    return *this;
  }
  SectionStore &operator=(SectionStore &&other) {
    if (this == &other) return *this;
    clear();
    if (cResource == other.cResource || *cResource == *other.cResource) {
      cSlots = std::move(other.cSlots);
      cOrder = std::move(other.cOrder);
      cBlocks = std::move(other.cBlocks);
      cSpare = other.cSpare;
      cSpareCount = other.cSpareCount;
      cCounts = other.cCounts;
      cOrdered = other.cOrdered;
      other.forget();
      return *this;
    }
    reserve(other.cOrder.size());
    for (Node *node : other.cOrder) enterAll(*node, true, std::index_sequence_for<Parts...>{});
    other.clear();
    return *this;
  }
  ~SectionStore() { clear(); }

  // Room for n entries. A large store also takes the entries' memory in one block,
  // rather than one call to the resource per entry.
  void reserve(size_t n) {
    cOrder.reserve(n);
    if (n <= kSearchedMost) return;
    if (2 * n > cSlots.size()) rehash(slotsFor(n));
    const size_t ready = cOrder.size() + cSpareCount;
    if (n > ready + kSearchedMost) {
      std::pmr::polymorphic_allocator<Node> alloc(cResource);
      cBlocks.reserve(cBlocks.size() + 1);
      cSpare = alloc.allocate(n - ready);
      cSpareCount = n - ready;
      cBlocks.push_back({cSpare, cSpareCount});
    }
  }
  void clear() {
    for (Node *node : cOrder) destroy(node);
    std::pmr::polymorphic_allocator<Node> alloc(cResource);
    for (const auto &[block, count] : cBlocks) alloc.deallocate(block, count);
    cBlocks.clear();
    cSpare = nullptr;
    cSpareCount = 0;
    cOrder.clear();
    cSlots.clear();
    cCounts = {};
    cOrdered = true;
  }

  // The parts held under key: part<I>() of the result gives each, or null; the
  // result itself is null when no part is held under key.
  Node *find(SectionKey key) const { return nodeOf(key); }

  // The map from name to part I.
  template <size_t I>
  class Table {
    using T = Part<I>;

    template <class Value>
    class Iter {
    public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = SectionStore::value_type<I>;
      using difference_type = std::ptrdiff_t;
      using pointer = Value *;
      using reference = Value &;

      Iter() = default;
      Iter(const SectionStore *store, Node *node) : cStore(store), cNode(node) {}
      // An iterator reads as a const one, not the other way round.
      template <class V>
        requires std::is_const_v<Value> || std::is_same_v<V, Value>
      Iter(const Iter<V> &other) : cStore(other.cStore), cNode(other.cNode) {}

      reference operator*() const { return cNode->template entry<I>(); }
      pointer operator->() const { return &cNode->template entry<I>(); }
      // Past an entry made or erased since this one was reached, the walk goes on in
      // the name order of the table as it stands, as a tree's would.
      Iter &operator++() {
        cNode = cStore->template nextOf<I>(cNode);
        return *this;
      }
      Iter operator++(int) {
        Iter was = *this;
        ++*this;
        return was;
      }
      friend bool operator==(const Iter &a, const Iter &b) { return a.cNode == b.cNode; }

    private:
      template <class V>
      friend class Iter;
      template <size_t>
      friend class Table;
      const SectionStore *cStore = nullptr;
      Node *cNode = nullptr;
    };

  public:
    using key_type = std::string;
    using mapped_type = T;
    using value_type = SectionStore::value_type<I>;
    using size_type = size_t;
    using iterator = Iter<value_type>;
    using const_iterator = Iter<const value_type>;

    explicit Table(SectionStore &store) : cStore(&store) {}
    // A table is a view of its owner's store: the owner copies and moves the store.
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    size_t size() const { return cStore->cCounts[I]; }
    bool empty() const { return size() == 0; }
    void reserve(size_t n) { cStore->reserve(n); }
    void clear() { cStore->template clearPart<I>(); }

    iterator begin() { return {cStore, cStore->template first<I>()}; }
    iterator end() { return {cStore, nullptr}; }
    const_iterator begin() const { return {cStore, cStore->template first<I>()}; }
    const_iterator end() const { return {cStore, nullptr}; }

    // The entries in no particular order, for a walk whose outcome does not depend
    // on it: unlike a walk in name order, it never has to put the names in order first.
    template <class Value>
    class AnyOrder {
    public:
      class iterator {
      public:
        iterator(Node *const *at, Node *const *end) : cAt(at), cEnd(end) { skip(); }
        Value &operator*() const { return (*cAt)->template entry<I>(); }
        iterator &operator++() {
          ++cAt;
          skip();
          return *this;
        }
        friend bool operator==(const iterator &a, const iterator &b) { return a.cAt == b.cAt; }

      private:
        void skip() {
          while (cAt != cEnd && !(*cAt)->template holds<I>()) ++cAt;
        }
        Node *const *cAt;
        Node *const *cEnd;
      };
      explicit AnyOrder(const std::pmr::vector<Node *> &nodes, bool none) : cNodes(nodes), cNone(none) {}
      iterator begin() const { return cNone ? end() : iterator(cNodes.data(), end_()); }
      iterator end() const { return iterator(end_(), end_()); }

    private:
      Node *const *end_() const { return cNodes.data() + cNodes.size(); }
      const std::pmr::vector<Node *> &cNodes;
      bool cNone;
    };
    AnyOrder<value_type> anyOrder() { return AnyOrder<value_type>(cStore->cOrder, empty()); }
    AnyOrder<const value_type> anyOrder() const { return AnyOrder<const value_type>(cStore->cOrder, empty()); }

    T *find(SectionKey key) {
      Node *node = cStore->nodeOf(key);
      return node ? node->template part<I>() : nullptr;
    }
    const T *find(SectionKey key) const {
      Node *node = cStore->nodeOf(key);
      return node ? node->template part<I>() : nullptr;
    }

    iterator find(std::string_view name) { return {cStore, held(SectionKey(name))}; }
    const_iterator find(std::string_view name) const { return {cStore, held(SectionKey(name))}; }
    size_t count(std::string_view name) const { return held(SectionKey(name)) ? 1 : 0; }

    T &at(std::string_view name) { return entryAt(name).second; }
    const T &at(std::string_view name) const { return entryAt(name).second; }
    T &operator[](std::string_view name) { return try_emplace(SectionKey(name)).first->second; }
    T &operator[](SectionKey key) { return try_emplace(key).first->second; }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(SectionKey key, Args &&...args) {
      auto [node, made] = cStore->template emplace<I>(key, std::forward<Args>(args)...);
      return {{cStore, node}, made};
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view name, Args &&...args) {
      return try_emplace(SectionKey(name), std::forward<Args>(args)...);
    }
    // Part I under the name of the entry that another table of this store reached at:
    // made from args unless held, with no search.
    template <class Other, class... Args>
    std::pair<iterator, bool> try_emplace_at(Other at, Args &&...args) {
      const bool made = cStore->template emplaceAt<I>(at.cNode, std::forward<Args>(args)...);
      return {{cStore, at.cNode}, made};
    }
    template <class Value>
    std::pair<iterator, bool> insert_or_assign(SectionKey key, Value &&value) {
      auto [at, made] = try_emplace(key, std::forward<Value>(value));
      if (!made) at->second = std::forward<Value>(value);
      return {at, made};
    }

    size_t erase(std::string_view name) {
      Node *node = held(SectionKey(name));
      if (!node) return 0;
      cStore->template erasePart<I>(node);
      return 1;
    }
    iterator erase(const_iterator at) {
      Node *next = cStore->template nextOf<I>(at.cNode);
      cStore->template erasePart<I>(at.cNode);
      return {cStore, next};
    }

    friend bool operator==(const Table &a, const Table &b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    Node *held(SectionKey key) const {
      Node *node = cStore->nodeOf(key);
      return node && node->template holds<I>() ? node : nullptr;
    }
    value_type &entryAt(std::string_view name) const {
      Node *node = held(SectionKey(name));
      if (!node) throw std::out_of_range("SectionTable::at");
      return node->template entry<I>();
    }

    SectionStore *cStore;
  };

private:
  // Most objects hold a handful of sections: a store of up to this many entries is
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
    cBlocks.clear();
    cSpare = nullptr;
    cSpareCount = 0;
    cCounts = {};
    cOrdered = true;
  }

  void copyFrom(const SectionStore &other) {
    reserve(other.cOrder.size());
    for (Node *node : other.cOrder) enterAll(*node, false, std::index_sequence_for<Parts...>{});
  }

  // Enters the parts another store holds under one name, which this store does not
  // hold: copied, or moved when move is set.
  template <size_t... I>
  void enterAll(Node &from, bool move, std::index_sequence<I...>) {
    const SectionKey key(from.name, from.hash);
    size_t slot = 0;
    nodeOf(key, slot);
    Node *node = nullptr;
    auto enter = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (!from.template holds<J>()) return;
      Part<J> &part = from.template entry<J>().second;
      if (!node) {
        node = move ? emplaceNew<J>(key, slot, std::move(part)) : emplaceNew<J>(key, slot, std::as_const(part));
      } else if (move) {
        makePart<J>(node, key, std::move(part));
      } else {
        makePart<J>(node, key, std::as_const(part));
      }
    };
    (enter(std::integral_constant<size_t, I>{}), ...);
  }

  // The entry of key, or null; slot is then where a new entry of key goes, while the
  // store keeps slots.
  Node *nodeOf(SectionKey key, size_t &slot) const {
    if (cSlots.empty()) {
      for (Node *node : cOrder)
        if (node->hash == key.hash && tova::sameName(node->name, key.name)) return node;
      return nullptr;
    }
    const size_t mask = cSlots.size() - 1;
    for (size_t k = key.hash & mask;; k = (k + 1) & mask) {
      Node *node = cSlots[k];
      if (!node) {
        slot = k;
        return nullptr;
      }
      if (node->hash == key.hash && tova::sameName(node->name, key.name)) return node;
    }
  }
  Node *nodeOf(SectionKey key) const {
    size_t slot = 0;
    return nodeOf(key, slot);
  }

  // Part I of key, made from args unless held already; whether it was made.
  template <size_t I, class... Args>
  std::pair<Node *, bool> emplace(SectionKey key, Args &&...args) {
    size_t slot = 0;
    Node *node = nodeOf(key, slot);
    if (!node) return {emplaceNew<I>(key, slot, std::forward<Args>(args)...), true};
    if (node->template holds<I>()) return {node, false};
    makePart<I>(node, key, std::forward<Args>(args)...);
    return {node, true};
  }

  template <size_t I, class... Args>
  bool emplaceAt(Node *node, Args &&...args) {
    if (node->template holds<I>()) return false;
    makePart<I>(node, SectionKey(node->name, node->hash), std::forward<Args>(args)...);
    return true;
  }

  // The part is made through the allocator, so that one that takes an allocator (a
  // relocation list) takes the store's resource too.
  template <size_t I, class... Args>
  void makePart(Node *node, SectionKey key, Args &&...args) {
    std::pmr::polymorphic_allocator<value_type<I>> alloc(cResource);
    auto &slot = std::get<I>(node->slots);
    value_type<I> *room = slot.room(cResource);
    try {
      std::uninitialized_construct_using_allocator(room, alloc, std::piecewise_construct,
                                                   std::forward_as_tuple(key.name),
                                                   std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
      slot.release(cResource);
      throw;
    }
    node->held |= 1u << I;
    ++cCounts[I];
  }

  template <size_t I, class... Args>
  Node *emplaceNew(SectionKey key, size_t slot, Args &&...args) {
    const bool inBlock = cSpareCount != 0;
    Node *node = inBlock ? cSpare : std::pmr::polymorphic_allocator<Node>(cResource).allocate(1);
    if (inBlock) {
      ++cSpare;
      --cSpareCount;
    }
    ::new (static_cast<void *>(node)) Node(key.hash, inBlock);
    try {
      makePart<I>(node, key, std::forward<Args>(args)...);
    } catch (...) {
      destroy(node);
      throw;
    }
    node->name = node->template entry<I>().first;
    // A name past the last one keeps the name order whole.
    if (cOrdered && !cOrder.empty() && !tova::nameBefore(cOrder.back()->name, node->name)) cOrdered = false;
    node->place = static_cast<uint32_t>(cOrder.size());
    cOrder.push_back(node);
    if (cOrder.size() > kSearchedMost && 2 * cOrder.size() > cSlots.size())
      rehash(slotsFor(cOrder.size()));
    else if (!cSlots.empty())
      cSlots[slot] = node;
    return node;
  }

  template <size_t I>
  void erasePart(Node *node) {
    if (node->held == (1u << I)) {
      --cCounts[I];
      eraseNode(node);
      return;
    }
    // The entry keeps its other parts, and takes its name from one of them.
    if (node->name.data() == node->template entry<I>().first.data())
      node->name = node->otherName(I, std::index_sequence_for<Parts...>{});
    node->template destroyPart<I>(cResource);
    node->held &= ~(1u << I);
    --cCounts[I];
  }

  // Entries left without a part go in one pass, not one by one.
  template <size_t I>
  void clearPart() {
    if (cCounts[I] == 0) return;
    size_t kept = 0;
    for (Node *node : cOrder) {
      if (node->held == (1u << I)) {
        destroy(node);
        continue;
      }
      if (node->template holds<I>()) erasePart<I>(node);
      node->place = static_cast<uint32_t>(kept);
      cOrder[kept++] = node;
    }
    const bool removed = kept != cOrder.size();
    cOrder.resize(kept);
    cCounts[I] = 0;
    if (removed && !cSlots.empty()) rehash(cSlots.size());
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
    const bool inBlock = node->inBlock;
    node->destroyHeld(cResource, std::index_sequence_for<Parts...>{});
    std::destroy_at(node);
    if (!inBlock) std::pmr::polymorphic_allocator<Node>(cResource).deallocate(node, 1);
  }

  void eraseNode(Node *node) {
    unslot(node);
    ordered();
    cOrder.erase(cOrder.begin() + static_cast<std::ptrdiff_t>(node->place));
    for (size_t k = node->place; k < cOrder.size(); ++k) cOrder[k]->place = static_cast<uint32_t>(k);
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
    sortByRuns(cOrder, [](const Node *a, const Node *b) { return tova::nameBefore(a->name, b->name); });
    for (size_t k = 0; k < cOrder.size(); ++k) cOrder[k]->place = static_cast<uint32_t>(k);
    cOrdered = true;
  }

  // The first entry in name order from place on that holds part I, or null.
  template <size_t I>
  Node *heldFrom(size_t place) const {
    if (cCounts[I] == 0) return nullptr;
    ordered();
    for (; place < cOrder.size(); ++place)
      if (cOrder[place]->template holds<I>()) return cOrder[place];
    return nullptr;
  }
  template <size_t I>
  Node *first() const {
    return heldFrom<I>(0);
  }
  template <size_t I>
  Node *nextOf(const Node *node) const {
    ordered();
    return heldFrom<I>(node->place + 1);
  }

  std::pmr::memory_resource *cResource;
  // Both from the resource too: a small object's tables then make no heap allocation.
  std::pmr::vector<Node *> cSlots{cResource};          // open addressing by hash, a power of two long
  mutable std::pmr::vector<Node *> cOrder{cResource};  // every entry, in name order when cOrdered
  std::pmr::vector<std::pair<Node *, size_t>> cBlocks{cResource};  // entries' memory taken whole
  Node *cSpare = nullptr;  // the unused rest of the last block
  size_t cSpareCount = 0;
  std::array<size_t, sizeof...(Parts)> cCounts{};       // of the entries that hold each part
  mutable bool cOrdered = true;
};
