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
#include <new>

#include "common/LargeBlocks.h"

namespace coffio {

namespace {

// Never zero-filled: every byte used is read first. Null when memory runs out.
std::shared_ptr<uint8_t> bufferFor(uint64_t n) {
  if (n >= tova::kLargeBlock) {
    if (auto large = tova::largeBuffer(n)) return large;
  }
  if (n > SIZE_MAX) return nullptr;
  uint8_t *bytes = new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(n, 1))];
  if (!bytes) return nullptr;
  return std::shared_ptr<uint8_t>(bytes, std::default_delete<uint8_t[]>());
}

// The number of bytes the file holds now, or -1; and whether it is a regular file.
off_t sizeOf(int fd, bool &regular) {
  struct stat st;
  regular = false;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  regular = S_ISREG(st.st_mode);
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
// read on demand is read in pieces of this size too.
constexpr uint64_t kFirstPiece = 64u << 10;

}  // namespace

struct FileBytes::Pieces {
  explicit Pieces(int file, uint64_t size) : fd(file), read((size + kFirstPiece - 1) / kFirstPiece, false) {}
  Pieces(const Pieces &) = delete;
  Pieces &operator=(const Pieces &) = delete;
  ~Pieces() { ::close(fd); }

  int fd;
  std::vector<bool> read;  // by piece of kFirstPiece bytes
};

FileBytes::FileBytes(std::FILE *file) {
  // What the caller wrote through the stream goes out before the file is read.
  if (!file || std::fflush(file) != 0) return;
  bool regular = false;
  int fd = fileno(file);
  readAll(fd, sizeOf(fd, regular), {}, whole);
}

FileBytes::FileBytes(const std::string &path, std::string_view magic, Loading loading) {
  // Not blocking: a FIFO must not hold the program up before it is found out.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  bool regular = false;
  off_t end = sizeOf(fd, regular);
  if (regular) readAll(fd, end, magic, loading);
  if (!cPieces) ::close(fd);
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
  if (!buffer) return;
  uint64_t got = readFrom(fd, 0, buffer.get(), first);
  bool wanted = magic.empty() || (got >= magic.size() && std::memcmp(buffer.get(), magic.data(), magic.size()) == 0);
  if (wanted && got == first && first < size) {
    std::shared_ptr<uint8_t> all = bufferFor(size);
    if (!all) return;
    std::memcpy(all.get(), buffer.get(), static_cast<size_t>(first));
    if (loading == onDemand) {
      // The rest is read as it is asked for; the pages of the buffer that are never
      // filled are never touched either.
      cPieces = std::make_shared<Pieces>(fd, size);
      cPieces->read[0] = true;
      got = size;
    } else {
      got += readFrom(fd, first, all.get() + first, size - first);
    }
    buffer = std::move(all);
  }
  cSize = got;
  cBytes = std::move(buffer);
  cValid = true;
}

std::string FileBytes::tooLargeMessage(const std::string &what, const std::string &path) const {
  return what + " '" + path + "' is too large to read: it holds " + std::to_string(cSize) +
         " bytes, more than the " + std::to_string(kMaxSize) + " a file may hold.";
}

const uint8_t *FileBytes::get(uint64_t pos, uint64_t n) const {
  if (cPieces ? !load(pos, n) : !fits(pos, n)) return nullptr;
  return cBytes.get() + pos;
}

bool FileBytes::load(uint64_t pos, uint64_t n) const {
  if (!fits(pos, n)) return false;
  if (!cPieces || n == 0) return true;
  std::vector<bool> &read = cPieces->read;
  const uint64_t last = (pos + n - 1) / kFirstPiece;
  // Each run of pieces not read yet takes one read.
  for (uint64_t k = pos / kFirstPiece; k <= last;) {
    if (read[k]) {
      ++k;
      continue;
    }
    uint64_t end = k + 1;
    while (end <= last && !read[end]) ++end;
    const uint64_t from = k * kFirstPiece, to = std::min(end * kFirstPiece, cSize);
    auto *bytes = const_cast<uint8_t *>(cBytes.get());
    if (readFrom(cPieces->fd, from, bytes + from, to - from) != to - from) return false;
    std::fill(read.begin() + static_cast<std::ptrdiff_t>(k), read.begin() + static_cast<std::ptrdiff_t>(end), true);
    k = end;
  }
  return true;
}

std::shared_ptr<const uint8_t> FileBytes::share(uint64_t pos) const {
  if (!fits(pos, 0)) return nullptr;
  return std::shared_ptr<const uint8_t>(cBytes, cBytes.get() + pos);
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
