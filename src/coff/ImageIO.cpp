#include "coff/ImageIO.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace coffio {

namespace {

// How far a load reads ahead of what was asked for: large enough that a library of
// small members costs a handful of reads, small enough to keep little of it in memory.
constexpr uint64_t kReadAhead = 1u << 20;

}  // namespace

FileWindow::FileWindow(std::FILE *file) {
  // What the caller wrote through the stream goes out before the file is read.
  if (!file || std::fflush(file) != 0) return;
  cFd = fileno(file);
  struct stat st;
  if (cFd < 0 || ::fstat(cFd, &st) != 0) return;
  off_t end = S_ISREG(st.st_mode) ? st.st_size : ::lseek(cFd, 0, SEEK_END);
  if (end < 0) return;
  cFileSize = static_cast<uint64_t>(end);
  cValid = true;
}

const uint8_t *FileWindow::get(uint64_t pos, uint64_t n) {
  static const uint8_t kNothing = 0;
  if (!fits(pos, n)) return nullptr;
  if (n == 0) return &kNothing;
  uint64_t end = pos + n;
  if ((pos < cStart || end > cStart + cLoaded) && !load(pos, end)) return nullptr;
  return cBuf.get() + (pos - cStart);
}

bool FileWindow::load(uint64_t pos, uint64_t end) {
  // What stays: the loaded bytes from the kept start on; a request before the loaded
  // bytes, or with nothing loaded, starts afresh at the request.
  uint64_t start = cLoaded == 0 || pos < cStart ? pos : std::max(cStart, std::min(cKeep, pos));
  uint64_t loadedEnd = cStart + cLoaded;
  size_t kept = start >= cStart && start < loadedEnd ? static_cast<size_t>(loadedEnd - start) : 0;
  uint64_t target = std::min(cFileSize, std::max(end, start + kReadAhead));
  size_t need = static_cast<size_t>(target - start);
  if (need > cCapacity) {
    uint64_t wanted = std::max<uint64_t>(need, 2 * uint64_t{cCapacity});
    size_t capacity = static_cast<size_t>(std::min(cFileSize - start, wanted));
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (kept) std::memcpy(grown.get(), cBuf.get() + (start - cStart), kept);
    cBuf = std::move(grown);
    cCapacity = capacity;
  } else if (kept && start != cStart) {
    std::memmove(cBuf.get(), cBuf.get() + (start - cStart), kept);
  }
  cStart = start;
  cLoaded = kept;
  while (cLoaded < need) {
    ssize_t got = ::pread(cFd, cBuf.get() + cLoaded, need - cLoaded, static_cast<off_t>(cStart + cLoaded));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    cLoaded += static_cast<size_t>(got);
  }
  return cStart + cLoaded >= end;
}

size_t writeAt(int fd, uint64_t pos, const uint8_t *bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(pos + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

}  // namespace coffio
