#include "common/LargeBlocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <new>

namespace tova {

namespace {

uint64_t pagesOf(uint64_t n) { return (n + 4095) / 4096 * 4096; }

}  // namespace

// The slack mapped to find the boundary goes back at once, so the block alone is
// unmapped later.
void *mapAtHugePage(uint64_t length) {
  const uint64_t size = pagesOf(length);
  if (size == 0 || size > SIZE_MAX - kHugePage) return nullptr;
  const size_t mapped = static_cast<size_t>(size + kHugePage);
  void *map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(map);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned != start) ::munmap(map, aligned - start);
  const uintptr_t end = aligned + static_cast<uintptr_t>(size);
  if (end != start + mapped) ::munmap(reinterpret_cast<void *>(end), start + mapped - end);
  ::madvise(reinterpret_cast<void *>(aligned), static_cast<size_t>(size), MADV_HUGEPAGE);
  return reinterpret_cast<void *>(aligned);
}

void unmapAtHugePage(void *block, uint64_t length) { ::munmap(block, static_cast<size_t>(pagesOf(length))); }

namespace {

uint64_t roundedUp(uint64_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

// A mapping of whole huge pages, starting at a huge page's boundary, with the
// system asked to back it with huge pages; null when it cannot be had.
void *mapBlock(uint64_t n) { return mapAtHugePage(roundedUp(n)); }

void unmapBlock(void *block, uint64_t n) { unmapAtHugePage(block, roundedUp(n)); }

class LargeBlockResource final : public std::pmr::memory_resource {
  void *do_allocate(size_t bytes, size_t alignment) override {
    if (bytes < kLargeBlock || alignment > kHugePage) return heap()->allocate(bytes, alignment);
    if (void *block = mapBlock(bytes)) return block;
    throw std::bad_alloc();
  }
  void do_deallocate(void *p, size_t bytes, size_t alignment) override {
    if (bytes < kLargeBlock || alignment > kHugePage) return heap()->deallocate(p, bytes, alignment);
    unmapBlock(p, bytes);
  }
  bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
  static std::pmr::memory_resource *heap() { return std::pmr::new_delete_resource(); }
};

}  // namespace

// The heap's blocks grow from the first, each twice the one before up to the last
// heap block the arena was given: an arena of a few records (the index of a small
// library, of which a link may hold a thousand) costs a few kB.
constexpr size_t kFirstArenaBlock = size_t{1} << 10;

void *Arena::do_allocate(size_t bytes, size_t alignment) {
  void *at = cNext;
  if (at && std::align(alignment, bytes, at, cLeft)) {
    cNext = static_cast<char *>(at) + bytes;
    cLeft -= bytes;
    return at;
  }
  if (bytes > SIZE_MAX - alignment - kLargeBlock) throw std::bad_alloc();
  cBlocks.reserve(cBlocks.size() + 1);
  Block block{nullptr, 0, false};
  const uint64_t heapBlock = cBlocks.empty() ? kFirstArenaBlock : 2 * cBlocks.back().size;
  if (heapBlock <= cLastHeapBlock) {
    block.size = std::max<uint64_t>(heapBlock, bytes + alignment);
    block.start = ::operator new(static_cast<size_t>(block.size));
  } else {
    block.mapped = true;
    block.size = roundedUp(std::max<uint64_t>(kLargeBlock, bytes + alignment));
    block.start = mapAtHugePage(block.size);
    if (!block.start) throw std::bad_alloc();
  }
  cBlocks.push_back(block);
  cNext = block.start;
  cLeft = static_cast<size_t>(block.size);
  at = cNext;
  std::align(alignment, bytes, at, cLeft);
  cNext = static_cast<char *>(at) + bytes;
  cLeft -= bytes;
  return at;
}

void Arena::release() {
  for (const Block &block : cBlocks) {
    if (block.mapped)
      unmapAtHugePage(block.start, block.size);
    else
      ::operator delete(block.start);
  }
  cBlocks.clear();
  cNext = nullptr;
  cLeft = 0;
}

std::shared_ptr<uint8_t> largeBuffer(uint64_t n) {
  // The bytes past the whole huge pages take one more only when they fill half of it:
  // a buffer a little larger than a huge page costs no second one, and one a little
  // smaller no more than its bytes.
  const uint64_t size = n % kHugePage >= kHugePage / 2 ? roundedUp(n) : n;
  void *block = mapAtHugePage(size);
  if (!block) return nullptr;
  return std::shared_ptr<uint8_t>(static_cast<uint8_t *>(block), [size](uint8_t *b) { unmapAtHugePage(b, size); });
}

std::pmr::memory_resource *largeBlockResource() {
  // Never destroyed: an arena that outlives static destruction still gives its
  // blocks back through it.
  alignas(LargeBlockResource) static unsigned char storage[sizeof(LargeBlockResource)];
  static LargeBlockResource *resource = new (storage) LargeBlockResource;
  return resource;
}

}  // namespace tova
