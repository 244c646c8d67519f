#pragma once
// Names, each with a value, in the order they were added: the index of a library
// (name to the member that defines it) and the index that the libraries of one link
// share. A library of many small members defines a great many names, each added once
// and most never looked up: one hash each finds its slot in one open table, and the
// entries lie in pages that never move, so that the index costs no allocation per
// name and adding one copies none of the others.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/LargeBlocks.h"
#include "common/NameHash.h"

// Copies of names, one after another in pieces of a memory resource, each twice the
// last up to a most, so that a copy costs no call. The copies go with the memory.
class NameCopies {
public:
  explicit NameCopies(std::pmr::memory_resource &memory) : cMemory(memory) {}

  // An empty name is copied as any other, and copies no byte: it views no bytes, and
  // may come before the first piece.
  [[gnu::always_inline]] std::string_view copy(std::string_view name) {
    if (static_cast<size_t>(cEnd - cNext) < name.size()) {
      const size_t piece = std::max(cPiece, name.size());
      cNext = static_cast<char *>(cMemory.allocate(piece, 1));
      cEnd = cNext + piece;
      cPiece = std::min(2 * cPiece, kLastPiece);
    }
    tova::nameBytes::copy(cNext, name.data(), name.size());
    const std::string_view copy(cNext, name.size());
    cNext += name.size();
    return copy;
  }
  // Gives back the room of copy when it is the last copy made.
  void drop(std::string_view copy) {
    if (copy.data() + copy.size() == cNext) cNext -= copy.size();
  }
  // For memory that has let go of every piece.
  void clear() {
    cNext = cEnd = nullptr;
    cPiece = kFirstPiece;
  }

private:
  static constexpr size_t kFirstPiece = 512;
  static constexpr size_t kLastPiece = size_t{64} << 10;

  std::pmr::memory_resource &cMemory;
  char *cNext = nullptr;  // where the next copy goes
  char *cEnd = nullptr;   // the end of its piece
  size_t cPiece = kFirstPiece;
};

template <class Value>
class NameIndex {
  struct Entry {
    const char *name;
    uint32_t length;
    uint32_t hash;
    Value value;
  };

public:
  using value_type = std::pair<std::string_view, Value>;

  NameIndex() = default;
  // The entries' memory comes from the heap up to blocks of lastHeapBlock bytes (see
  // tova::Arena).
  explicit NameIndex(size_t lastHeapBlock) : cEntryMemory(lastHeapBlock) {}

  // Gives the entries by value, in the order they were added.
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NameIndex::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    const_iterator(const NameIndex *index, size_t at) : cIndex(index), cAt(at) {}
    value_type operator*() const {
      const Entry &e = cIndex->entry(cAt);
      return {std::string_view(e.name, e.length), e.value};
    }
    const_iterator &operator++() {
      ++cAt;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++cAt;
      return was;
    }
    bool operator==(const const_iterator &other) const { return cAt == other.cAt; }

  private:
    const NameIndex *cIndex = nullptr;
    size_t cAt = 0;
  };

  size_t size() const { return cEntryCount; }
  bool empty() const { return cEntryCount == 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, cEntryCount); }

  // The value of the name; null when the index does not hold it.
  Value *lookup(std::string_view name) const {
    const uint64_t slot = cSlotCount == 0 ? 0 : cSlots[slotOf(name, tova::nameHash(name))];
    return slot ? &entry(entryIn(slot)).value : nullptr;
  }
  // The value of a name whose tova::nameHash is hash, and true, after adding the name
  // with value when the index did not hold it; the value it holds, and false, when it
  // did. The name's bytes must stay in place while the index holds it, unless copy
  // is true: a name added is then copied into the index's own memory.
  std::pair<Value *, bool> insert(std::string_view name, uint32_t hash, const Value &value, bool copy = false) {
    if (cEntryCount >= cSlotCount / 2) grow();
    const size_t slot = slotOf(name, hash);
    if (cSlots[slot] != 0) return {&entry(entryIn(cSlots[slot])).value, false};
    if (copy) name = cCopies.copy(name);
    return {&add(name, hash, value, slot), true};
  }
  // Asks for the slot where a name of the hash is looked for first to be brought
  // into the caches: a large table is read at random, and the slots of several
  // names are best fetched together, before they are looked at.
  void prefetch(uint32_t hash) const {
    if (cSlotCount != 0) __builtin_prefetch(&cSlots[hash & (cSlotCount - 1)]);
  }
  void clear() {
    cPages.clear();
    cEntryMemory.release();
    cCopies.clear();
    cNext = cPageEnd = nullptr;
    cSlots.reset();
    cSlotCount = 0;
    cEntryCount = 0;
  }

private:
  // A page is small, so that the index of a small library, of which a link may name a
  // thousand, costs little more than its entries.
  static constexpr size_t kPageBits = 8;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;

  Entry &entry(size_t e) const { return cPages[e >> kPageBits][e & (kPageSize - 1)]; }
  // A slot holds the hash of its entry's name and the entry's number plus one; 0
  // when free.
  static uint32_t hashIn(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static size_t entryIn(uint64_t slot) { return static_cast<uint32_t>(slot) - 1u; }
  // The slot that holds the name, or the free one where it would go; the table
  // has slots.
  size_t slotOf(std::string_view name, uint32_t hash) const {
    const size_t mask = cSlotCount - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t slot = cSlots[at];
      if (slot == 0) return at;
      if (hashIn(slot) != hash) continue;
      const Entry &e = entry(entryIn(slot));
      if (tova::sameName(std::string_view(e.name, e.length), name)) return at;
    }
  }
  // Puts a new entry in the free slot.
  Value &add(std::string_view name, uint32_t hash, const Value &value, size_t slot) {
    if (cNext == cPageEnd) addPage();
    Entry &added = *cNext++;
    added = Entry{name.data(), static_cast<uint32_t>(name.size()), hash, value};
    cSlots[slot] = uint64_t{hash} << 32 | ++cEntryCount;
    return added.value;
  }
  void addPage() {
    cPages.reserve(cPages.size() + 1);
    cNext = cPages.emplace_back(
        static_cast<Entry *>(cEntryMemory.allocate(kPageSize * sizeof(Entry), alignof(Entry))));
    cPageEnd = cNext + kPageSize;
  }
  // The table stays at most half full, so that a probe ends soon at a free slot; it
  // doubles when it would not, every entry finding its slot anew by the hash it keeps.
  // The entries keep every hash: the old table goes before the new one is made, so
  // that the two are never held together. Until the new one is there the index holds
  // no table, and looks as if it had to grow.
  void grow() {
    size_t count = 16;
    while (count / 2 <= cEntryCount) count *= 2;
    cSlots.reset();
    cSlotCount = 0;
    // From a quarter of a huge page on, a table costs one page fault instead of 128 or more.
    const size_t bytes = count * sizeof(uint64_t);
    const size_t mapped = bytes >= tova::kHugePage / 4 ? std::max<size_t>(bytes, tova::kHugePage) : 0;
    void *memory = mapped ? tova::mapAtHugePage(mapped) : std::calloc(count, sizeof(uint64_t));
    std::unique_ptr<uint64_t[], Free> slots(static_cast<uint64_t *>(memory), Free{memory ? mapped : 0});
    if (!slots) throw std::bad_alloc();
    const size_t mask = count - 1;
    // Page by page, as the entries lie.
    size_t e = 0;
    for (const Entry *page : cPages) {
      const Entry *end = page + std::min(kPageSize, cEntryCount - e);
      for (const Entry *at = page; at != end; ++at) {
        size_t slot = at->hash & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = uint64_t{at->hash} << 32 | ++e;
      }
    }
    cSlots = std::move(slots);
    cSlotCount = count;
  }

  // Slots come zeroed from calloc, which has fresh pages zeroed for it, rather than
  // from a vector that would write every one of them; a large table is mapped for
  // huge pages (mapped is its length then), as it is filled at random.
  struct Free {
    size_t mapped;
    void operator()(uint64_t *slots) const {
      if (mapped != 0)
        tova::unmapAtHugePage(slots, mapped);
      else
        std::free(slots);
    }
  };

  tova::Arena cEntryMemory;
  NameCopies cCopies{cEntryMemory};  // of names added with copy
  std::vector<Entry *> cPages;  // of kPageSize entries
  Entry *cNext = nullptr;       // where the next entry goes
  Entry *cPageEnd = nullptr;    // the end of its page
  std::unique_ptr<uint64_t[], Free> cSlots;
  size_t cSlotCount = 0;   // a power of two, or 0
  size_t cEntryCount = 0;  // at most half cSlotCount
};
