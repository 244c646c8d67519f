#pragma once
// A text input (a linker script, a listed source) read whole into memory as one
// version of the file, before anything is made of it: a file rewritten while it is
// read is refused as changed, never taken as lines of two versions.

#include <cstdint>
#include <string>
#include <utility>

#include "common/FileVersion.h"

namespace tova {

// A descriptor closed when it goes, unless it was handed on.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : cFd(fd) {}
  Descriptor(Descriptor &&other) noexcept : cFd(other.release()) {}
  Descriptor &operator=(Descriptor &&other) noexcept;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { reset(); }
  int get() const { return cFd; }
  int release() { return std::exchange(cFd, -1); }
  // Closes the descriptor now.
  void reset();

private:
  int cFd;
};

// The most read in one read. A file is read a piece at a time, held whole or read
// through a window of one piece (a listed source too large to hold), so that a read
// that fails partway leaves the same bytes read before it either way.
inline constexpr uint64_t kReadPiece = 64u << 10;

// Reads the size bytes that the file open as fd held when version's stamp was taken
// into bytes, from its start, and checks that it is still that version (see
// FileVersion::checkFromStart). Returns size; or, when a read failed, the number of
// bytes read before it, with error set to its errno (error is 0 otherwise). A file
// that ends before size bytes, or is another version after its read, ends the run as
// a tova::ReadFailure.
uint64_t readWhole(int fd, FileVersion &version, uint8_t *bytes, uint64_t size, int &error);

// "<what> '<path>' is too large to read: it holds <size> bytes, more than the <most>
// a file may hold.": for a reader that takes no file larger than most.
std::string tooLargeToRead(const std::string &what, const std::string &path, uint64_t size, uint64_t most);

// "<what> '<path>' was opened but its status could not be read: <reason>.": for a
// reader whose fstat of a file it opened failed with error, which then ends the run as
// a tova::ReadFailure: a file that opens and cannot be looked at is one the system
// fails on, not one that is missing or of another kind.
std::string statusUnread(const std::string &what, const std::string &path, int error);

}  // namespace tova
