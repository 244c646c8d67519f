// A reader's descriptor is closed once, however the setting up of the reader ends:
// each allocation made while a file is opened and read is made to fail in turn, and
// the closes of the file's descriptor are counted.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"
#include "coff/ImageIO.h"

namespace {

// The allocations still to be made before one fails; none fails at 0.
unsigned gAllocationsLeft = 0;
// The descriptor whose closes are counted, and their count.
int gWatched = -1;
unsigned gCloses = 0;

void *allocate(size_t n) {
  if (gAllocationsLeft != 0 && --gAllocationsLeft == 0) throw std::bad_alloc();
  if (void *p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void *allocateOrNull(size_t n) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

void *operator new(size_t n) { return allocate(n); }
void *operator new[](size_t n) { return allocate(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return allocateOrNull(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return allocateOrNull(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

extern "C" int close(int fd) {
  if (fd == gWatched) ++gCloses;
  return static_cast<int>(::syscall(SYS_close, fd));
}

namespace {

// A file that begins with its magic and goes on past the first piece read: read whole,
// or taken on by a reader of its own, read on demand or passing. Every allocation
// between the open and the end of the read, the reader's own and those of its parts,
// fails in one round, until a round in which none is left to fail.
TEST(CoffFileBytes, AFailedAllocationClosesTheDescriptorOnce) {
  testsupport::TempDir dir;
  const std::string path = dir.file("big.o");
  std::vector<uint8_t> bytes(200000, 0x5A);
  bytes[0] = 'M';
  bytes[1] = 'G';
  testsupport::writeBytes(path, bytes);
  const std::pair<const char *, coffio::FileBytes::Loading> loadings[] = {
      {"whole", coffio::FileBytes::whole}, {"onDemand", coffio::FileBytes::onDemand},
      {"passing", coffio::FileBytes::passing}};
  for (const auto &[name, loading] : loadings) {
    bool read = false;
    for (unsigned failing = 1; !read && failing < 1000; ++failing) {
      SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(failing));
      // The reader's open takes the lowest descriptor free.
      const int next = ::open("/dev/null", O_RDONLY);
      ASSERT_GE(next, 0);
      ::close(next);
      gWatched = next;
      gCloses = 0;
      gAllocationsLeft = failing;
      try {
        const coffio::FileBytes file(path, "MG", loading);
        read = gAllocationsLeft != 0;
        gAllocationsLeft = 0;
        EXPECT_TRUE(file.valid());
      } catch (const std::bad_alloc &) {
      }
      gAllocationsLeft = 0;
      gWatched = -1;
      EXPECT_EQ(gCloses, 1u);
    }
    EXPECT_TRUE(read);
  }
}

}  // namespace
