#include "linker/LinkMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "common/LargeBlocks.h"

namespace tova {

namespace {

// A mapped block starts at a huge page's boundary with its length in front of the
// bytes handed out, which keep the alignment every new must give.
constexpr uintptr_t kHeader = 64;
// The heap's usual step, once it has grown by kHeapStep. It and the three functions
// of new and delete go unused where a sanitizer's allocator stands in.
[[maybe_unused]] constexpr int kDefaultTopPad = 128 << 10;

// The blocks mapped apart, by their start; 0 is a free slot, 1 one that was used.
// The linker runs on one thread. A block that finds no slot comes from the heap.
constexpr size_t kSlots = 4096;
uintptr_t gMapped[kSlots];

size_t slotOf(uintptr_t start) { return (start / kHugePage) % kSlots; }

bool enter(uintptr_t start) {
  for (size_t i = 0, s = slotOf(start); i < kSlots; ++i, s = (s + 1) % kSlots) {
    if (gMapped[s] <= 1) {
      gMapped[s] = start;
      return true;
    }
  }
  return false;
}

// The slot that holds start, or kSlots.
size_t find(uintptr_t start) {
  for (size_t i = 0, s = slotOf(start); i < kSlots && gMapped[s] != 0; ++i, s = (s + 1) % kSlots)
    if (gMapped[s] == start) return s;
  return kSlots;
}

bool remove(uintptr_t start) {
  const size_t s = find(start);
  if (s == kSlots) return false;
  gMapped[s] = 1;
  return true;
}

// Only a pointer a header's length past a huge page's boundary can be one.
bool mayBeMapped(uintptr_t p) { return p % kHugePage == kHeader; }

[[maybe_unused]] void *mapNew(size_t n) {
  if (n > SIZE_MAX - kHeader) return nullptr;
  const uint64_t length = n + kHeader;
  void *block = mapAtHugePage(length);
  if (!block) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(block);
  if (!enter(start)) {
    unmapAtHugePage(block, length);
    return nullptr;
  }
  *static_cast<uint64_t *>(block) = length;
  return reinterpret_cast<void *>(start + kHeader);
}

[[maybe_unused]] void *heapNew(size_t n) {
  for (;;) {
    if (void *p = std::malloc(n == 0 ? 1 : n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

[[maybe_unused]] void deleteAny(void *p) noexcept {
  const auto at = reinterpret_cast<uintptr_t>(p);
  if (mayBeMapped(at) && remove(at - kHeader)) {
    void *block = reinterpret_cast<void *>(at - kHeader);
    unmapAtHugePage(block, *static_cast<const uint64_t *>(block));
    return;
  }
  std::free(p);
}

}  // namespace

bool isMappedNew(const void *p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  return mayBeMapped(at) && find(at - kHeader) != kSlots;
}

void adviseHeap() {
#ifndef TOVA_SYSTEM_ALLOCATOR
  // A block larger than all the heap's free room makes it grow, by the step; it must
  // be small enough not to be mapped apart.
  const size_t grow = mallinfo2().fordblks + 4096;
  if (grow > kMappedNew / 2) return;
  // Blocks below kMappedNew come from the heap, whatever their size, and a heap that
  // has grown stays grown up to two steps.
  constexpr int kStep = static_cast<int>(kHeapStep);
  if (!mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedNew)) || !mallopt(M_TRIM_THRESHOLD, 2 * kStep) ||
      !mallopt(M_TOP_PAD, kStep))
    return;
  void *const failed = reinterpret_cast<void *>(-1);
  void *const before = ::sbrk(0);
  // Through a volatile pointer: the compiler would drop a block freed unused.
  void *volatile block = std::malloc(grow);
  std::free(block);
  mallopt(M_TOP_PAD, kDefaultTopPad);
  void *const after = ::sbrk(0);
  if (before == failed || after == failed) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(before) + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t to = reinterpret_cast<uintptr_t>(after) / kHugePage * kHugePage;
  if (to > from) ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace tova

#ifndef TOVA_SYSTEM_ALLOCATOR

void *operator new(size_t n) {
  if (n >= tova::kMappedNew) {
    if (void *p = tova::mapNew(n)) return p;
  }
  return tova::heapNew(n);
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { tova::deleteAny(p); }
void operator delete[](void *p) noexcept { tova::deleteAny(p); }
void operator delete(void *p, size_t) noexcept { tova::deleteAny(p); }
void operator delete[](void *p, size_t) noexcept { tova::deleteAny(p); }

#endif
