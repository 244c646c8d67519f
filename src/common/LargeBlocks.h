#pragma once
// Blocks of several megabytes, mapped so that the system may back them with huge
// pages where it allows: filling one then costs a page fault per 2 MB instead of one
// per 4 KB page. An object of tens of thousands of sections fills blocks like these
// at once, and there a fresh page costs more than the work done on it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

namespace tova {

// The smallest block that is mapped apart; smaller ones come from the heap.
constexpr uint64_t kLargeBlock = uint64_t{4} << 20;

// The size of a huge page, and the boundary every block below starts at.
constexpr uint64_t kHugePage = uint64_t{2} << 20;

// length bytes mapped from a huge page's boundary, zero-filled, with the system asked
// to back every whole huge page of them with one; null when they cannot be mapped.
// They go back through unmapAtHugePage with the same length.
void *mapAtHugePage(uint64_t length);
void unmapAtHugePage(void *block, uint64_t length);

// n bytes, not zero-filled, that go back when the last owner lets go; null when they
// cannot be mapped. Mapped as above, but for the bytes past the whole huge pages when
// they fill less than half of one: those take pages of their own size.
std::shared_ptr<uint8_t> largeBuffer(uint64_t n);

// An arena for a great many small records, given back all at once: its first blocks
// come from the heap, small and growing, so that a small arena costs little, and every
// later one is mapped as above, so that a large one costs a page fault per 2 MB rather
// than one per 4 KB page. It throws std::bad_alloc when memory runs out.
class Arena final : public std::pmr::memory_resource {
public:
  // The largest block taken from the heap by default: an arena of a few hundred
  // members fits the heap's blocks.
  static constexpr size_t kLastHeapBlock = size_t{64} << 10;

  // lastHeapBlock: the largest block taken from the heap, before blocks are mapped.
  explicit Arena(size_t lastHeapBlock = kLastHeapBlock) : cLastHeapBlock(lastHeapBlock) {}
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() override { release(); }

  // Gives back every block; what was allocated is gone.
  void release();

private:
  struct Block {
    void *start;
    uint64_t size;
    bool mapped;  // else from the heap
  };

  void *do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void *, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

  size_t cLastHeapBlock;
  std::vector<Block> cBlocks;
  void *cNext = nullptr;  // the first free byte of the last block
  size_t cLeft = 0;       // free bytes from there
};

// A memory resource for arenas: blocks of kLargeBlock or more are mapped as above,
// others come from the default resource. It throws std::bad_alloc when memory runs
// out, as the default does.
std::pmr::memory_resource *largeBlockResource();

}  // namespace tova
