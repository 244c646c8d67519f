// The linker's operator new: blocks of a megabyte or more mapped apart for huge
// pages and given back when deleted, every other block from the heap, and the heap
// grown once by a step advised for huge pages.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "linker/LinkMemory.h"

using tova::isMappedNew;
using tova::kMappedNew;

namespace {

// True when the page holding address is mapped in this process. The tests ask after
// blocks they have deleted, so they keep the address as a number: a pointer to a
// deleted block may no longer be used, not even its value.
bool pageMapped(uintptr_t address) {
  const long page = ::sysconf(_SC_PAGESIZE);
  auto *start = reinterpret_cast<void *>(address / page * page);
  unsigned char resident = 0;
  return ::mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

class LinkMemory : public ::testing::Test {
protected:
  void SetUp() override {
    if (!tova::kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator stands in for the linker's";
  }
};

}  // namespace

TEST_F(LinkMemory, LargeBlocksAreMappedApartAndGoBackWhenDeleted) {
  for (size_t size : {kMappedNew, kMappedNew + 1, size_t{3} << 20, size_t{9} << 20}) {
    auto *bytes = static_cast<uint8_t *>(::operator new(size));
    ASSERT_TRUE(isMappedNew(bytes)) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    bytes[size - 1] = 0x5A;
    for (size_t i = 0; i + 1 < size; i += 4096) bytes[i] = static_cast<uint8_t>(i >> 12);
    for (size_t i = 0; i + 1 < size; i += 4096) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i >> 12)) << size;
    ASSERT_EQ(bytes[size - 1], 0x5A) << size;
    const auto address = reinterpret_cast<uintptr_t>(bytes);
    ::operator delete(bytes);
    EXPECT_FALSE(isMappedNew(reinterpret_cast<const void *>(address))) << size;
    EXPECT_FALSE(pageMapped(address)) << size;
    EXPECT_FALSE(pageMapped(address + size - 1)) << size;
  }
  // Every form of new and delete, the sized and array ones included.
  auto *array = new uint64_t[kMappedNew / 8];
  EXPECT_TRUE(isMappedNew(array));
  const auto arrayAddress = reinterpret_cast<uintptr_t>(array);
  delete[] array;
  EXPECT_FALSE(pageMapped(arrayAddress));
  void *quiet = ::operator new(kMappedNew, std::nothrow);
  ASSERT_TRUE(isMappedNew(quiet));
  const auto quietAddress = reinterpret_cast<uintptr_t>(quiet);
#ifdef __cpp_sized_deallocation
  ::operator delete(quiet, kMappedNew);
#else
  ::operator delete(quiet);  // clang declares the sized form only when asked to
#endif
  EXPECT_FALSE(pageMapped(quietAddress));
}

TEST_F(LinkMemory, SmallerBlocksComeFromTheHeap) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, kMappedNew - 64, kMappedNew - 1}) {
    void *p = ::operator new(size);
    EXPECT_FALSE(isMappedNew(p)) << size;
    ::operator delete(p);
  }
}

// A vector grown past the bound moves into a mapped block with its elements, and out
// of it again when it shrinks to fit.
TEST_F(LinkMemory, AGrowingVectorKeepsItsElements) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < 3'000'000; ++i) v.push_back(i * 2654435761u);
  EXPECT_TRUE(isMappedNew(v.data()));
  for (uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;
  v.resize(1000);
  v.shrink_to_fit();
  EXPECT_FALSE(isMappedNew(v.data()));
  for (uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;
}

// More live blocks than the table of mapped blocks holds: the rest come from the
// heap, every one is deleted as what it is, and the freed slots serve again.
TEST_F(LinkMemory, BlocksBeyondTheTableComeFromTheHeap) {
  std::vector<void *> blocks;
  size_t mapped = 0;
  for (int i = 0; i < 4500; ++i) {
    blocks.push_back(::operator new(kMappedNew));
    mapped += isMappedNew(blocks.back());
  }
  EXPECT_GE(mapped, 4000u);
  EXPECT_LT(mapped, blocks.size());
  for (void *p : blocks) ::operator delete(p);
  for (int round = 0; round < 3; ++round) {
    blocks.clear();
    for (int i = 0; i < 4000; ++i) blocks.push_back(::operator new(kMappedNew + 4096 * round));
    for (void *p : blocks) EXPECT_TRUE(isMappedNew(p));
    for (void *p : blocks) ::operator delete(p);
  }
}

namespace {

// adviseHeap as the first call of a program: 0 when the heap grows by the step, the
// blocks below the bound then come from the grown heap, and freeing them does not
// shrink it; otherwise 1, each fault told on the standard error.
int adviseFreshHeap() {
  bool good = true;
  auto expect = [&good](bool holds, const std::string &fault) {
    if (!holds) std::fprintf(stderr, "%s\n", fault.c_str());
    good = good && holds;
  };
  const auto before = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t heapStart = before - mallinfo2().arena;
  tova::adviseHeap();
  const auto after = reinterpret_cast<uintptr_t>(::sbrk(0));
  expect(after - before >= tova::kHeapStep, "the heap grew by " + std::to_string(after - before) + " bytes");
  std::vector<void *> blocks;
  for (int i = 0; i < 20; ++i) {
    blocks.push_back(std::malloc(kMappedNew - 4096));
    const auto at = reinterpret_cast<uintptr_t>(blocks.back());
    expect(at >= heapStart && at + kMappedNew - 4096 <= after,
           "block " + std::to_string(i) + " lies outside the grown heap");
  }
  for (void *p : blocks) std::free(p);
  expect(reinterpret_cast<uintptr_t>(::sbrk(0)) == after, "the heap's end moved when its blocks were freed");
  return good ? 0 : 1;
}

}  // namespace

// The linker advises its heap first thing, when the heap has next to no free room.
// The heap of this process holds what the tests before this one freed, some of it
// below blocks still in use, where no trim reaches: the advice is taken in a process
// of its own, started afresh for it.
TEST_F(LinkMemory, TheHeapGrowsOnceByAStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(adviseFreshHeap()), ::testing::ExitedWithCode(0), "");
}
