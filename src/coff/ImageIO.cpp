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
#include <functional>
#include <map>
#include <new>

#include "common/Entry.h"
#include "common/FileInfo.h"
#include "common/FileVersion.h"
#include "common/WholeRead.h"
#include "common/LargeBlocks.h"

namespace coffio {

std::shared_ptr<uint8_t> bufferFor(uint64_t n) {
  if (n >= tova::kHugePage / 2) {
    if (auto large = tova::largeBuffer(n)) return large;
  }
  if (n > SIZE_MAX) throw std::bad_alloc();
  return std::shared_ptr<uint8_t>(new uint8_t[static_cast<size_t>(std::max<uint64_t>(n, 1))],
                                  std::default_delete<uint8_t[]>());
}

struct FileBytes::Described {
  bool regular = false;
  off_t size = -1;  // the number of bytes it holds now, or -1
  tova::FileStamp stamp;
  int error = 0;  // why its status could not be read, or 0
};

FileBytes::Described FileBytes::describe(int fd) {
  Described file;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    file.error = errno;
    return file;
  }
  file.regular = S_ISREG(st.st_mode);
  file.size = file.regular ? st.st_size : ::lseek(fd, 0, SEEK_END);
  file.stamp = tova::stampOf(st);
  return file;
}

namespace {

// How much of a file is read before it is known to be of the kind asked for; a file
// read on demand reads at least this much each time too.
constexpr uint64_t kFirstPiece = 64u << 10;
// The most a file read on demand reads beyond what was asked for: reached by a
// reader that goes forward through the file, as the index of a library does.
constexpr uint64_t kMostAhead = tova::kLargeBlock;

// What an empty part gives: an address that is never read.
const uint8_t kNoBytes = 0;


// A file read in more than one read (onDemand or passing), by its descriptor while
// that is open. After every read the file must still be the version first opened
// (see tova::FileVersion): otherwise what was read may mix two versions of it, and
// the run ends with a ReadFailure. The descriptors of all such files together are at
// most kMostOpen, however many files a run reads (a link may name a thousand
// libraries): the one read least recently is closed, and its file opened again by
// path when it is read next.
// Not thread-safe: the programs read on one thread.
class OpenFile {
public:
  // Tells whether the bytes a reader of the file holds are still the file's, open as
  // fd, when only its change time moved (see tova::FileVersion::check); error gets
  // the errno of a read of them that failed.
  using HeldSame = std::function<tova::Held(int fd, int &error)>;

  // Takes the descriptor; version is the file's as it was opened.
  OpenFile(tova::Descriptor fd, tova::FileVersion version) : cVersion(std::move(version)) {
    if (gOpen >= kMostOpen) closeOldest();
    cFd = fd.release();
    link();
  }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  ~OpenFile() { closeFd(); }

  void setHeldSame(HeldSame heldSame) { cHeldSame = std::move(heldSame); }
  const tova::FileStamp &stamp() const { return cVersion.stamp(); }

  // Reads up to n bytes from file offset pos, n no more than the file held when it
  // was opened from there, as tova::readAt does, from the version first opened. One
  // that gives fewer than n failed: failure() tells why.
  uint64_t read(uint64_t pos, uint8_t *bytes, uint64_t n) {
    const int fd = descriptor();
    int error = 0;
    const uint64_t got = tova::readAt(fd, pos, bytes, n, error);
    cVersion.check(fd, [&](int file, int &failure) {
      const tova::Held read = tova::compareHeld(file, pos, bytes, got, failure);
      return read == tova::Held::same ? heldSame(file, failure) : read;
    });
    if (got < n) {
      if (error == 0) cVersion.endedEarly();
      cFailure = error;
    }
    return got;
  }
  // The errno of the last read that failed, or 0.
  int failure() const { return cFailure; }

  // Lets the descriptor go, for a reader done with the file for a while.
  void close() { closeFd(); }

  // Closes the descriptor read least recently; false when none is open.
  static bool closeOldest() {
    if (!gOldest) return false;
    gOldest->closeFd();
    return true;
  }

private:
  static constexpr size_t kMostOpen = 16;

  // The open descriptor, opened again when it was closed; it becomes the one read
  // most recently.
  int descriptor();

  void closeFd() {
    if (cFd < 0) return;
    unlink();
    ::close(cFd);
    cFd = -1;
  }
  void link() {
    cOlder = gNewest;
    cNewer = nullptr;
    (gNewest ? gNewest->cNewer : gOldest) = this;
    gNewest = this;
    ++gOpen;
  }
  void unlink() {
    (cNewer ? cNewer->cOlder : gNewest) = cOlder;
    (cOlder ? cOlder->cNewer : gOldest) = cNewer;
    cNewer = cOlder = nullptr;
    --gOpen;
  }

  tova::Held heldSame(int fd, int &error) const { return cHeldSame ? cHeldSame(fd, error) : tova::Held::unknown; }

  tova::FileVersion cVersion;
  HeldSame cHeldSame;
  int cFd = -1;
  int cFailure = 0;
  // Among the open files, in the order they were last read.
  OpenFile *cNewer = nullptr;
  OpenFile *cOlder = nullptr;
  static inline OpenFile *gNewest = nullptr;
  static inline OpenFile *gOldest = nullptr;
  static inline size_t gOpen = 0;
};

}  // namespace

int openForReading(const std::string &path, const char *what) {
  for (;;) {
    // Not blocking: a FIFO must not hold the program up before it is found out.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EMFILE || error == ENFILE) {
      if (OpenFile::closeOldest()) continue;
      throw tova::ReadFailure{std::string(what) + " '" + path + "' was not read: " + std::strerror(error) + "."};
    }
    if (error == ENOMEM) throw std::bad_alloc();
    errno = error;
    return -1;
  }
}

namespace {

int OpenFile::descriptor() {
  if (cFd < 0) {
    if (gOpen >= kMostOpen) closeOldest();
    tova::Descriptor fd(openForReading(cVersion.path(), cVersion.what().c_str()));
    // Gone, or another file by that name now, or this one changed.
    cVersion.checkReopened(fd.get(), [&](int file, int &error) { return heldSame(file, error); });
    cFd = fd.release();
  } else {
    if (gNewest == this) return cFd;
    unlink();
  }
  link();
  return cFd;
}

}  // namespace
// A file read on demand. Each part asked for is read with what follows it (more, the
// longer a reader stays near the parts it read before) into a buffer of its own, kept
// while the file is: what was got from it may still be in use. Buffers may hold the
// same bytes twice (a part that runs over the end of one is read anew whole), so once
// they would hold half as much again as the file, the whole file is read instead, and
// the buffers hold no more.
class FileBytes::Parts {
public:
  Parts(std::unique_ptr<OpenFile> file, uint64_t size, std::shared_ptr<uint8_t> first, uint64_t firstSize)
      : cFile(std::move(file)), cSize(size), cHeld(firstSize) {
    if (firstSize != 0) cRuns.emplace(0, Run{firstSize, first.get(), first});
    cBuffers.push_back(std::move(first));
    cNear = {0, firstSize};
    cFile->setHeldSame([this](int fd, int &error) { return holdsAll(fd, error); });
  }
  Parts(const Parts &) = delete;
  Parts &operator=(const Parts &) = delete;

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

  const tova::FileStamp &stamp() const { return cFile->stamp(); }
  void close() { cFile->close(); }
  // Why a part inside the file could not be got: the last read of it failed.
  int failure() const { return cFile->failure(); }

private:
  // Whether every byte read so far is still the file's, open as fd: the reader may
  // hold any of them. error as for tova::compareHeld.
  tova::Held holdsAll(int fd, int &error) const {
    if (cWhole) return tova::compareHeld(fd, 0, cWhole.get(), cWholeSize, error);
    tova::Held held = tova::Held::same;
    for (auto run = cRuns.begin(); run != cRuns.end() && held == tova::Held::same; ++run)
      held = tova::compareHeld(fd, run->first, run->second.bytes, run->second.end - run->first, error);
    return held;
  }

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
    const uint64_t got = cFile->read(pos, buffer.get(), to - pos);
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
  // fault the first time it is touched, and a huge page one for all of it. A file
  // smaller than a large block has blocks of its own size: a small file costs what it
  // holds, and a huge page only where it fills half of one (see bufferFor).
  std::shared_ptr<uint8_t> room(uint64_t n) {
    if (n >= tova::kLargeBlock) return bufferFor(n);
    if (!cBlock || cBlockSize - cBlockUsed < n) {
      cBlockSize = std::clamp(cSize, n, tova::kLargeBlock);
      cBlock = bufferFor(cBlockSize);
      cBlockUsed = 0;
    }
    std::shared_ptr<uint8_t> run(cBlock, cBlock.get() + cBlockUsed);
    cBlockUsed += n;
    return run;
  }

  Found readWhole(uint64_t end) {
    // Taken only once read: the check after the read compares the runs read before.
    std::shared_ptr<uint8_t> whole = bufferFor(cSize);
    cWholeSize = cFile->read(0, whole.get(), cSize);
    cWhole = std::move(whole);
    return Found{0, cWholeSize, cWhole.get(), end <= cWholeSize ? cWhole : cNone};
  }

  std::unique_ptr<OpenFile> cFile;
  uint64_t cSize;
  std::vector<std::shared_ptr<uint8_t>> cBuffers;  // every buffer read
  std::map<uint64_t, Run> cRuns;                   // by start
  RunAt cLast = cRuns.end();
  uint64_t cHeld;  // bytes read into the buffers
  uint64_t cAhead = kFirstPiece;
  std::pair<uint64_t, uint64_t> cNear;  // the stretch of the file read last
  std::shared_ptr<uint8_t> cBlock;          // the block runs are cut from
  uint64_t cBlockSize = 0;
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
// A read that ends before a whole window, at the end of a smaller file or at a bound,
// takes memory of its own size (a huge page only where it fills half of one, see
// bufferFor), so that a small library costs what it holds and gives it back at once
// when let go of.
class FileBytes::Passing {
public:
  Passing(std::unique_ptr<OpenFile> file, uint64_t size, std::shared_ptr<uint8_t> first, uint64_t firstSize)
      : cFile(std::move(file)), cSize(size), cBound(size) {
    hold(0, firstSize, std::move(first), firstSize);
  }
  Passing(const Passing &) = delete;
  Passing &operator=(const Passing &) = delete;

  // As Parts::get, the n bytes at pos, n not zero, lying inside the file.
  const uint8_t *get(uint64_t pos, uint64_t n, std::shared_ptr<const uint8_t> *owner, Window *window) {
    const Held *held = find(pos, pos + n);
    if (!held) return nullptr;
    const uint8_t *bytes = held->buffer.get() + (pos - held->start);
    if (owner) *owner = std::shared_ptr<const uint8_t>(held->buffer, bytes);
    if (window) *window = Window{held->start, held->end, held->buffer.get(), &cReleases, cReleases};
    return bytes;
  }

  void release() {
    cBound = cSize;
    cBounded = false;
    // The last window stays: a window on it stays good.
    if (cHeld.size() < 2) return;
    ++cReleases;
    for (size_t k = 0; k + 1 < cHeld.size(); ++k) spare(cHeld[k]);
    cHeld.erase(cHeld.begin(), cHeld.end() - 1);
    cHeldBytes = cHeld.back().end - cHeld.back().start;
  }

  void bound(uint64_t end) {
    cBound = std::min(end, cSize);
    cBounded = true;
  }

  const tova::FileStamp &stamp() const { return cFile->stamp(); }
  void close() { cFile->close(); }
  int failure() const { return cFile->failure(); }

  void letGo() {
    ++cReleases;
    cBound = cSize;
    cBounded = false;
    cHeld.clear();
    cHeldBytes = 0;
    cSpare.clear();
    cWhole = false;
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
    // A bounded stretch (a member about to be decoded) is read whole at once, however
    // large: its parts are all wanted, and one read of them costs one buffer.
    const uint64_t ahead = pos >= cBound ? 0 : cBounded ? cBound - pos : std::min(kWindow, cBound - pos);
    const uint64_t size = std::max(end - pos, ahead);
    if (cHeldBytes + size > cSize + kWindow) return readWhole(end);
    uint64_t room = size;
    std::shared_ptr<uint8_t> buffer = roomFor(room);
    const uint64_t got = cFile->read(pos, buffer.get(), size);
    if (got < end - pos) return nullptr;
    hold(pos, got, std::move(buffer), room);
    return &cHeld.back();
  }

  // Memory for room bytes: a spare window when they fit one, else memory of their
  // own (see bufferFor). room gets the buffer's size.
  std::shared_ptr<uint8_t> roomFor(uint64_t &room) {
    if (room <= kWindow && !cSpare.empty()) {
      std::shared_ptr<uint8_t> spare = std::move(cSpare.back());
      cSpare.pop_back();
      room = kWindow;
      return spare;
    }
    return bufferFor(room);
  }

  // A window becomes spare only once nobody shares it, and nobody can get a share of
  // it after; other buffers go.
  void spare(Held &held) {
    if (held.size == kWindow && held.buffer.use_count() == 1) cSpare.push_back(std::move(held.buffer));
  }

  void hold(uint64_t pos, uint64_t got, std::shared_ptr<uint8_t> buffer, uint64_t size) {
    cHeld.push_back(Held{pos, pos + got, size, std::move(buffer)});
    cHeldBytes += got;
  }

  const Held *readWhole(uint64_t end) {
    std::shared_ptr<uint8_t> all = bufferFor(cSize);
    const uint64_t got = cFile->read(0, all.get(), cSize);
    cWhole = true;
    cSpare.clear();
    hold(0, got, std::move(all), cSize);
    return end <= got ? &cHeld.back() : nullptr;
  }

  std::unique_ptr<OpenFile> cFile;
  uint64_t cSize;
  uint64_t cBound;         // reads go no further ahead than this
  bool cBounded = false;   // and up to it, once bound
  std::vector<Held> cHeld;  // read since the last release, the last one read last
  uint64_t cHeldBytes = 0;
  std::vector<std::shared_ptr<uint8_t>> cSpare;  // windows to read into again
  bool cWhole = false;                           // the last window holds the whole file
  uint64_t cReleases = 0;  // windows got before the last release may be read over
};

FileBytes::FileBytes(std::FILE *file) {
  // What the caller wrote through the stream goes out before the file is read.
  if (!file || std::fflush(file) != 0) return;
  const int fd = fileno(file);
  const FileBytes::Described described = describe(fd);
  cStamp = described.stamp;
  uint64_t size = 0;
  if (!sized(described, size)) return;
  // The caller's own stream, which it may be writing: no version of it to keep to, and
  // it is read whole, whatever it holds.
  std::shared_ptr<uint8_t> bytes = bufferFor(size);
  int error = 0;
  const uint64_t got = tova::readAt(fd, 0, bytes.get(), size, error);
  hold(std::move(bytes), got, size, error);
}

FileBytes::FileBytes(const std::string &path, std::string_view magic, Loading loading, const char *what) {
  tova::Descriptor fd(openForReading(path, what));
  if (fd.get() < 0) return;
  const FileBytes::Described described = describe(fd.get());
  if (described.error != 0) throw tova::ReadFailure{tova::statusUnread(what, path, described.error)};
  cStamp = described.stamp;
  uint64_t size = 0;
  if (described.regular && sized(described, size))
    readFile(std::move(fd), size, magic, loading, tova::FileVersion(what, path, described.stamp));
}

bool FileBytes::sized(const Described &file, uint64_t &size) {
  if (file.size < 0) return false;
  size = static_cast<uint64_t>(file.size);
  if (size <= kMaxSize) return true;
  cSize = size;
  cTooLarge = true;
  return false;
}

void FileBytes::hold(std::shared_ptr<uint8_t> bytes, uint64_t got, uint64_t size, int error) {
  cSize = got;
  cBytes = std::move(bytes);
  cWindow = Window{0, got, cBytes.get()};
  cValid = true;
  cOpenedSize = size;
  cFailure = error;
}

void FileBytes::readFile(tova::Descriptor fd, uint64_t size, std::string_view magic, Loading loading,
                         tova::FileVersion version) {
  // The first piece alone, when the file is larger: a file that does not begin with
  // magic is read no further, however large it is.
  const uint64_t first = std::min(size, kFirstPiece);
  std::shared_ptr<uint8_t> buffer = bufferFor(first);
  int error = 0;
  uint64_t got = tova::readAt(fd.get(), 0, buffer.get(), first, error);
  const bool wanted =
      magic.empty() || (got >= magic.size() && std::memcmp(buffer.get(), magic.data(), magic.size()) == 0);
  const bool more = wanted && got == first && first < size;
  // Read further, the file is read in more than one read: the first is checked here,
  // each one after it by the file's reader, which takes the descriptor.
  if (more && loading != whole) {
    version.checkFromStart(fd.get(), buffer.get(), got, first, error);
    auto reader = std::make_unique<OpenFile>(std::move(fd), std::move(version));
    cSize = size;
    cValid = true;
    if (loading == onDemand) {
      // The rest is read as it is asked for.
      cWindow = Window{0, first, buffer.get()};
      cParts = std::make_shared<Parts>(std::move(reader), size, std::move(buffer), first);
      return;
    }
    // An empty window at the start gives the part of no bytes there.
    cWindow = Window{0, 0, &kNoBytes};
    cPassing = std::make_shared<Passing>(std::move(reader), size, std::move(buffer), first);
    return;
  }
  if (more) {
    std::shared_ptr<uint8_t> all = bufferFor(size);
    std::memcpy(all.get(), buffer.get(), static_cast<size_t>(first));
    got += tova::readAt(fd.get(), first, all.get() + first, size - first, error);
    buffer = std::move(all);
  }
  version.checkFromStart(fd.get(), buffer.get(), got, more ? size : first, error);
  cStamp = version.stamp();
  hold(std::move(buffer), got, size, error);
}

tova::FileStamp FileBytes::stamp() const {
  if (cParts) return cParts->stamp();
  if (cPassing) return cPassing->stamp();
  return cStamp;
}

void FileBytes::closeFile() const {
  if (cParts) cParts->close();
  if (cPassing) cPassing->close();
}

std::string FileBytes::tooLargeMessage(const std::string &what, const std::string &path) const {
  return tova::tooLargeToRead(what, path, cSize, kMaxSize);
}

const uint8_t *FileBytes::fetch(uint64_t pos, uint64_t n) const {
  // Read whole, the window holds the file.
  if (!fits(pos, n)) return nullptr;
  if (n == 0) return &kNoBytes;
  if (cPassing) return cPassing->get(pos, n, nullptr, &cWindow);
  return cParts ? cParts->get(pos, n, nullptr, &cWindow) : nullptr;
}

int FileBytes::whyUnread(uint64_t pos, uint64_t n) const {
  if (cParts) return fits(pos, n) ? cParts->failure() : 0;
  if (cPassing) return fits(pos, n) ? cPassing->failure() : 0;
  // Read whole, the file ends where a read of it failed: what lies from there up to
  // its size could not be read.
  return pos < cOpenedSize && !tova::rangeFits(pos, n, cSize) ? cFailure : 0;
}

std::shared_ptr<const uint8_t> FileBytes::share(uint64_t pos, uint64_t n) const {
  if (!fits(pos, n)) return nullptr;
  if (!cParts && !cPassing) return std::shared_ptr<const uint8_t>(cBytes, cBytes.get() + pos);
  if (n == 0) return std::shared_ptr<const uint8_t>(std::shared_ptr<const uint8_t>(), &kNoBytes);
  std::shared_ptr<const uint8_t> owner;
  if (cPassing) return cPassing->get(pos, n, &owner, &cWindow) ? owner : nullptr;
  return cParts->get(pos, n, &owner, &cWindow) ? owner : nullptr;
}

void FileBytes::release() const {
  if (cPassing) cPassing->release();
}

void FileBytes::bound(uint64_t end) const {
  if (cPassing) cPassing->bound(end);
}

void FileBytes::letGo() const {
  if (cPassing) cPassing->letGo();
}

const FileBytes *FilesRead::find(const std::string &name) const {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? find(tova::stampOf(st)) : nullptr;
}

const FileBytes *FilesRead::find(const tova::FileStamp &now) const {
  auto read = cByInode.find({now.dev, now.ino});
  return read != cByInode.end() && read->second->stamp() == now ? read->second : nullptr;
}

const FileBytes &FilesRead::add(FileBytes bytes) {
  const FileBytes &file = cFiles.emplace_back(std::move(bytes));
  const tova::FileStamp stamp = file.stamp();
  cByInode[{stamp.dev, stamp.ino}] = &file;
  return file;
}

size_t FilesRead::InodeHash::operator()(const Inode &inode) const {
  return std::hash<uint64_t>()((uint64_t{inode.dev} * 0x9E3779B97F4A7C15u) ^ uint64_t{inode.ino});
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
