#include "coff/ImageIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>

#include "common/LargeBlocks.h"

namespace coffio {

namespace {

// Never zero-filled: every byte used is read first. Memory that runs out throws
// std::bad_alloc, as any other allocation does.
std::shared_ptr<uint8_t> bufferFor(uint64_t n) {
  if (n >= tova::kLargeBlock) {
    if (auto large = tova::largeBuffer(n)) return large;
  }
  if (n > SIZE_MAX) throw std::bad_alloc();
  return std::shared_ptr<uint8_t>(new uint8_t[static_cast<size_t>(std::max<uint64_t>(n, 1))],
                                  std::default_delete<uint8_t[]>());
}

// The number of bytes the file holds now, or -1; whether it is a regular file, and
// which file it is.
off_t sizeOf(int fd, bool &regular, FileBytes::Id &id) {
  struct stat st;
  regular = false;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  regular = S_ISREG(st.st_mode);
  id = {st.st_dev, st.st_ino};
  return regular ? st.st_size : ::lseek(fd, 0, SEEK_END);
}

// Reads up to n bytes from file offset pos; gives the number read before the end or
// an error.
uint64_t readFrom(int fd, uint64_t pos, uint8_t *bytes, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 30));
    ssize_t got = ::pread(fd, bytes + done, chunk, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

// How much of a file is read before it is known to be of the kind asked for; a file
// read on demand reads at least this much each time too.
constexpr uint64_t kFirstPiece = 64u << 10;
// The most a file read on demand reads beyond what was asked for: reached by a
// reader that goes forward through the file, as the index of a library does.
constexpr uint64_t kMostAhead = tova::kLargeBlock;

// What an empty part gives: an address that is never read.
const uint8_t kNoBytes = 0;

}  // namespace

// A file read on demand. Each part asked for is read with what follows it (more, the
// longer a reader stays near the parts it read before) into a buffer of its own, kept
// while the file is: what was got from it may still be in use. Buffers may hold the
// same bytes twice (a part that runs over the end of one is read anew whole), so once
// they would hold half as much again as the file, the whole file is read instead, and
// the buffers hold no more.
class FileBytes::Parts {
public:
  Parts(int fd, uint64_t size, std::shared_ptr<uint8_t> first, uint64_t firstSize)
      : cFd(fd), cSize(size), cHeld(firstSize) {
    if (firstSize != 0) cRuns.emplace(0, Run{firstSize, first.get(), first});
    cBuffers.push_back(std::move(first));
    cNear = {0, firstSize};
  }
  Parts(const Parts &) = delete;
  Parts &operator=(const Parts &) = delete;
  ~Parts() { ::close(cFd); }

  // The n bytes at pos, n not zero, which lie inside the file, read now unless they
  // lie in one buffer already; null when they cannot be read. owner, when given, gets
  // a share of the buffer that holds them, and window, when given, the bytes that lie
  // with them.
  const uint8_t *get(uint64_t pos, uint64_t n, std::shared_ptr<const uint8_t> *owner, Window *window) {
    const Found found = find(pos, n);
    if (!found.buffer) return nullptr;
    const uint8_t *bytes = found.bytes + (pos - found.start);
    if (owner) *owner = std::shared_ptr<const uint8_t>(found.buffer, bytes);
    if (window) *window = Window{found.start, found.end, found.bytes};
    return bytes;
  }

private:
  // Bytes of one buffer from a start to end: the runs lie apart, in start order.
  struct Run {
    uint64_t end;
    const uint8_t *bytes;  // the byte at the run's start
    std::shared_ptr<uint8_t> buffer;
  };
  struct Found {
    uint64_t start;
    uint64_t end;
    const uint8_t *bytes;
    const std::shared_ptr<uint8_t> &buffer;
  };
  using RunAt = std::map<uint64_t, Run>::iterator;

  Found find(uint64_t pos, uint64_t n) {
    const uint64_t end = pos + n;
    if (cWhole) return Found{0, cWholeSize, cWhole.get(), end <= cWholeSize ? cWhole : cNone};
    // A reader mostly asks again of the run it asked of last.
    if (cLast != cRuns.end() && cLast->first <= pos && end <= cLast->second.end) return found(cLast);
    RunAt next = cRuns.upper_bound(pos);
    if (next != cRuns.begin()) {
      RunAt run = std::prev(next);
      if (end <= run->second.end) return found(cLast = run);
    }
    return read(pos, end, next);
  }

  Found found(RunAt run) const { return Found{run->first, run->second.end, run->second.bytes, run->second.buffer}; }

  // Reads from pos to end, and ahead of it up to the next run, into a new run; next
  // is the first run that starts after pos.
  Found read(uint64_t pos, uint64_t end, RunAt next) {
    // A part near the stretch read last (a library's next members, or what a member
    // holds before the last part read of it) reads further ahead each time, and the
    // stretch grows by it; one far from it starts again from a piece, and a stretch
    // of its own.
    const bool near = pos + cAhead >= cNear.first && pos <= cNear.second + cAhead;
    cAhead = near ? std::min(2 * cAhead, kMostAhead) : kFirstPiece;
    const uint64_t limit = next == cRuns.end() ? cSize : next->first;
    const uint64_t to = std::max(end, std::min({pos + cAhead, limit, cSize}));
    if (cHeld + (to - pos) > cSize + cSize / 2 + kMostAhead) return readWhole(end);
    std::shared_ptr<uint8_t> buffer = room(to - pos);
    const uint64_t got = readFrom(cFd, pos, buffer.get(), to - pos);
    if (got < end - pos) return Found{0, 0, nullptr, cNone};
    cHeld += got;
    cNear = near ? std::make_pair(std::min(cNear.first, pos), std::max(cNear.second, pos + got))
                 : std::make_pair(pos, pos + got);
    RunAt run = place(pos, pos + got, next);
    run->second.bytes = buffer.get();
    run->second.buffer = buffer;
    cBuffers.push_back(std::move(buffer));
    return found(cLast = run);
  }

  // Makes room for a run from pos to end among the others and gives it: a run before
  // it ends where it starts, runs inside it go, and one that reaches past it starts
  // where it ends. Their bytes stay in their buffers for whoever got them.
  RunAt place(uint64_t pos, uint64_t end, RunAt next) {
    if (next != cRuns.begin()) {
      RunAt before = std::prev(next);
      if (before->second.end > pos) before->second.end = pos;
      if (before->first == pos) cRuns.erase(before);
    }
    while (next != cRuns.end() && next->first < end) {
      Run rest = next->second;
      const uint64_t start = next->first;
      next = cRuns.erase(next);
      if (rest.end <= end) continue;
      rest.bytes += end - start;
      next = cRuns.emplace_hint(next, end, std::move(rest));
      break;
    }
    return cRuns.emplace_hint(next, pos, Run{end, nullptr, nullptr});
  }

  // Memory for a run. One of a large block's size or more is a block of its own;
  // smaller ones are cut from such blocks one after another, so that the pages of a
  // block, huge where the system allows, serve many runs: a page of memory costs a
  // fault the first time it is touched, and a huge page one for all of it.
  std::shared_ptr<uint8_t> room(uint64_t n) {
    if (n >= tova::kLargeBlock) return bufferFor(n);
    if (!cBlock || tova::kLargeBlock - cBlockUsed < n) {
      cBlock = bufferFor(tova::kLargeBlock);
      cBlockUsed = 0;
    }
    std::shared_ptr<uint8_t> run(cBlock, cBlock.get() + cBlockUsed);
    cBlockUsed += n;
    return run;
  }

  Found readWhole(uint64_t end) {
    cWhole = bufferFor(cSize);
    cWholeSize = readFrom(cFd, 0, cWhole.get(), cSize);
    return Found{0, cWholeSize, cWhole.get(), end <= cWholeSize ? cWhole : cNone};
  }

  int cFd;
  uint64_t cSize;
  std::vector<std::shared_ptr<uint8_t>> cBuffers;  // every buffer read
  std::map<uint64_t, Run> cRuns;                   // by start
  RunAt cLast = cRuns.end();
  uint64_t cHeld;  // bytes read into the buffers
  uint64_t cAhead = kFirstPiece;
  std::pair<uint64_t, uint64_t> cNear;  // the stretch of the file read last
  std::shared_ptr<uint8_t> cBlock;          // the block runs are cut from
  uint64_t cBlockUsed = 0;                  // its bytes given to runs
  std::shared_ptr<uint8_t> cWhole;          // the whole file, once read whole
  uint64_t cWholeSize = 0;
  const std::shared_ptr<uint8_t> cNone;
};

// A file read passing through it. A part asked for is read with what follows it, up
// to a window's size, unless it lies in a window read since the last release; at a
// release the windows go back to be read into again, but the last one, which holds
// what the reader will most likely ask for next, and those shared with someone. A
// library's listing thus goes through the file in a few windows of memory that stay
// in the caches, not in fresh memory as large as the file. A reader that asks for far
// more than the file holds before it lets go (parts scattered over a damaged file)
// gets the whole file read once instead, as a file read on demand does.
class FileBytes::Passing {
public:
  Passing(int fd, uint64_t size, std::shared_ptr<uint8_t> first, uint64_t firstSize) : cFd(fd), cSize(size) {
    hold(0, firstSize, std::move(first));
  }
  Passing(const Passing &) = delete;
  Passing &operator=(const Passing &) = delete;
  ~Passing() { ::close(cFd); }

  // As Parts::get, the n bytes at pos, n not zero, lying inside the file.
  const uint8_t *get(uint64_t pos, uint64_t n, std::shared_ptr<const uint8_t> *owner) {
    const Held *held = find(pos, pos + n);
    if (!held) return nullptr;
    const uint8_t *bytes = held->buffer.get() + (pos - held->start);
    if (owner) *owner = std::shared_ptr<const uint8_t>(held->buffer, bytes);
    return bytes;
  }

  void release() {
    if (cHeld.size() < 2) return;
    for (size_t k = 0; k + 1 < cHeld.size(); ++k)
      if (cHeld[k].size == kWindow && cHeld[k].buffer.use_count() == 1) cSpare.push_back(std::move(cHeld[k].buffer));
    cHeld.erase(cHeld.begin(), cHeld.end() - 1);
    cHeldBytes = cHeld.back().end - cHeld.back().start;
  }

private:
  // Big enough that most members lie in one, small enough to stay in the caches; one
  // huge page, which costs one page fault the first time it is filled.
  static constexpr uint64_t kWindow = tova::kHugePage;

  struct Held {
    uint64_t start;
    uint64_t end;
    uint64_t size;  // of the buffer
    std::shared_ptr<uint8_t> buffer;
  };

  const Held *find(uint64_t pos, uint64_t end) {
    if (cWhole) return end <= cHeld.back().end ? &cHeld.back() : nullptr;
    // The window read last is the one asked of most: it is looked at first.
    for (size_t k = cHeld.size(); k-- > 0;)
      if (cHeld[k].start <= pos && end <= cHeld[k].end) return &cHeld[k];
    return read(pos, end);
  }

  const Held *read(uint64_t pos, uint64_t end) {
    const uint64_t size = std::max(end - pos, std::min(kWindow, cSize - pos));
    if (cHeldBytes + size > cSize + kWindow) return readWhole(end);
    std::shared_ptr<uint8_t> buffer = room(size);
    const uint64_t got = readFrom(cFd, pos, buffer.get(), size);
    if (got < end - pos) return nullptr;
    hold(pos, got, std::move(buffer), std::max(size, kWindow));
    return &cHeld.back();
  }

  // A spare window when the bytes fit one: a window becomes spare only once nobody
  // shares it, and nobody can get a share of it after.
  std::shared_ptr<uint8_t> room(uint64_t n) {
    if (n > kWindow) return bufferFor(n);
    if (!cSpare.empty()) {
      std::shared_ptr<uint8_t> spare = std::move(cSpare.back());
      cSpare.pop_back();
      return spare;
    }
    if (auto large = tova::largeBuffer(kWindow)) return large;
    return bufferFor(kWindow);
  }

  void hold(uint64_t pos, uint64_t got, std::shared_ptr<uint8_t> buffer, uint64_t size = 0) {
    cHeld.push_back(Held{pos, pos + got, size, std::move(buffer)});
    cHeldBytes += got;
  }

  const Held *readWhole(uint64_t end) {
    std::shared_ptr<uint8_t> all = bufferFor(cSize);
    const uint64_t got = readFrom(cFd, 0, all.get(), cSize);
    cWhole = true;
    cSpare.clear();
    hold(0, got, std::move(all));
    return end <= got ? &cHeld.back() : nullptr;
  }

  int cFd;
  uint64_t cSize;
  std::vector<Held> cHeld;  // read since the last release, the last one read last
  uint64_t cHeldBytes = 0;
  std::vector<std::shared_ptr<uint8_t>> cSpare;  // windows to read into again
  bool cWhole = false;                           // the last window holds the whole file
};

FileBytes::FileBytes(std::FILE *file) {
  // What the caller wrote through the stream goes out before the file is read.
  if (!file || std::fflush(file) != 0) return;
  bool regular = false;
  int fd = fileno(file);
  readAll(fd, sizeOf(fd, regular, cId), {}, whole);
}

FileBytes::FileBytes(const std::string &path, std::string_view magic, Loading loading) {
  // Not blocking: a FIFO must not hold the program up before it is found out.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  bool regular = false;
  off_t end = sizeOf(fd, regular, cId);
  try {
    if (regular) readAll(fd, end, magic, loading);
  } catch (...) {
    if (!cParts && !cPassing) ::close(fd);
    throw;
  }
  if (!cParts && !cPassing) ::close(fd);
}

void FileBytes::readAll(int fd, off_t end, std::string_view magic, Loading loading) {
  if (end < 0) return;
  auto size = static_cast<uint64_t>(end);
  if (size > kMaxSize) {
    cSize = size;
    cTooLarge = true;
    return;
  }
  // The first piece alone, when the file is larger: a file that does not begin with
  // magic is read no further, however large it is.
  uint64_t first = std::min(size, kFirstPiece);
  std::shared_ptr<uint8_t> buffer = bufferFor(first);
  uint64_t got = readFrom(fd, 0, buffer.get(), first);
  bool wanted = magic.empty() || (got >= magic.size() && std::memcmp(buffer.get(), magic.data(), magic.size()) == 0);
  if (wanted && got == first && first < size) {
    if (loading == onDemand) {
      // The rest is read as it is asked for.
      cWindow = Window{0, first, buffer.get()};
      cParts = std::make_shared<Parts>(fd, size, std::move(buffer), first);
      cSize = size;
      cValid = true;
      return;
    }
    if (loading == passing) {
      // No window here: what it shows may be read over at a release. An empty one
      // at the start still gives the part of no bytes there.
      cWindow = Window{0, 0, &kNoBytes};
      cPassing = std::make_shared<Passing>(fd, size, std::move(buffer), first);
      cSize = size;
      cValid = true;
      return;
    }
    std::shared_ptr<uint8_t> all = bufferFor(size);
    std::memcpy(all.get(), buffer.get(), static_cast<size_t>(first));
    got += readFrom(fd, first, all.get() + first, size - first);
    buffer = std::move(all);
  }
  cSize = got;
  cBytes = std::move(buffer);
  cWindow = Window{0, got, cBytes.get()};
  cValid = true;
}

std::string FileBytes::tooLargeMessage(const std::string &what, const std::string &path) const {
  return what + " '" + path + "' is too large to read: it holds " + std::to_string(cSize) +
         " bytes, more than the " + std::to_string(kMaxSize) + " a file may hold.";
}

const uint8_t *FileBytes::fetch(uint64_t pos, uint64_t n) const {
  // Read whole, the window holds the file.
  if (!fits(pos, n)) return nullptr;
  if (n == 0) return &kNoBytes;
  if (cPassing) return cPassing->get(pos, n, nullptr);
  return cParts ? cParts->get(pos, n, nullptr, &cWindow) : nullptr;
}

std::shared_ptr<const uint8_t> FileBytes::share(uint64_t pos, uint64_t n) const {
  if (!fits(pos, n)) return nullptr;
  if (!cParts && !cPassing) return std::shared_ptr<const uint8_t>(cBytes, cBytes.get() + pos);
  if (n == 0) return std::shared_ptr<const uint8_t>(std::shared_ptr<const uint8_t>(), &kNoBytes);
  std::shared_ptr<const uint8_t> owner;
  if (cPassing) return cPassing->get(pos, n, &owner) ? owner : nullptr;
  return cParts->get(pos, n, &owner, &cWindow) ? owner : nullptr;
}

void FileBytes::release() const {
  if (cPassing) cPassing->release();
}

uint64_t writeAt(int fd, uint64_t pos, const std::vector<Piece> &pieces) {
  std::vector<iovec> rest;
  rest.reserve(pieces.size());
  for (const Piece &piece : pieces)
    if (piece.size != 0) rest.push_back({const_cast<uint8_t *>(piece.bytes), piece.size});
  uint64_t done = 0;
  size_t first = 0;
  while (first < rest.size()) {
    int count = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
    ssize_t put = ::pwritev(fd, rest.data() + first, count, static_cast<off_t>(pos + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<uint64_t>(put);
    // Past the pieces written whole, and into the one written in part.
    auto left = static_cast<size_t>(put);
    while (first < rest.size() && left >= rest[first].iov_len) left -= rest[first++].iov_len;
    if (left != 0) {
      rest[first].iov_base = static_cast<uint8_t *>(rest[first].iov_base) + left;
      rest[first].iov_len -= left;
    }
  }
  return done;
}

}  // namespace coffio
