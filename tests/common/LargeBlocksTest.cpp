#include "common/LargeBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

namespace {

// Every byte of a block can be written and read back, and the block is aligned as asked.
void expectUsable(void *block, size_t bytes, size_t alignment, uint8_t fill) {
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
  auto *b = static_cast<uint8_t *>(block);
  std::memset(b, fill, bytes);
  EXPECT_EQ(b[0], fill);
  EXPECT_EQ(b[bytes / 2], fill);
  EXPECT_EQ(b[bytes - 1], fill);
}

TEST(LargeBlocks, ResourceGivesSmallAndLargeBlocksAndTakesThemBack) {
  std::pmr::memory_resource *r = tova::largeBlockResource();
  ASSERT_EQ(r, tova::largeBlockResource());
  EXPECT_TRUE(r->is_equal(*tova::largeBlockResource()));
  EXPECT_FALSE(r->is_equal(*std::pmr::new_delete_resource()));
  struct Case {
    size_t bytes, alignment;
  };
  // Below, at and beyond the size that is mapped, at sizes that are not whole pages.
  const Case cases[] = {{1, 1},
                        {4096, 64},
                        {tova::kLargeBlock - 1, 8},
                        {tova::kLargeBlock, 8},
                        {tova::kLargeBlock + 1, 16},
                        {3 * tova::kLargeBlock + 12345, alignof(std::max_align_t)}};
  std::vector<void *> blocks;
  uint8_t fill = 1;
  for (const Case &c : cases) {
    void *block = r->allocate(c.bytes, c.alignment);
    expectUsable(block, c.bytes, c.alignment, fill++);
    blocks.push_back(block);
  }
  // Blocks held together do not overlap: each still holds its own fill.
  for (size_t k = 0; k < blocks.size(); ++k) EXPECT_EQ(static_cast<uint8_t *>(blocks[k])[cases[k].bytes - 1], k + 1);
  for (size_t k = 0; k < blocks.size(); ++k) r->deallocate(blocks[k], cases[k].bytes, cases[k].alignment);
}

TEST(LargeBlocks, ArenaOverTheResourceGrowsPastALargeBlock) {
  std::pmr::monotonic_buffer_resource arena(tova::kLargeBlock + 100, tova::largeBlockResource());
  std::pmr::vector<uint32_t> numbers(&arena);
  for (uint32_t k = 0; k < 3 * tova::kLargeBlock / sizeof(uint32_t); ++k) numbers.push_back(k);
  EXPECT_EQ(numbers.front(), 0u);
  EXPECT_EQ(numbers.back(), 3 * tova::kLargeBlock / sizeof(uint32_t) - 1);
}

TEST(LargeBlocks, BufferIsWritableWholeAndGoesWithItsLastOwner) {
  const uint64_t n = tova::kLargeBlock + 3;
  std::shared_ptr<uint8_t> buffer = tova::largeBuffer(n);
  expectUsable(buffer.get(), n, 4096, 0xA5);
  std::shared_ptr<uint8_t> second = buffer;
  buffer.reset();
  EXPECT_EQ(second.get()[n - 1], 0xA5);
}

}  // namespace
