/*
 * Owns a descriptor, reads a file whole and builds two refusal messages. readWhole asks readAt for
 * kReadPiece bytes at a time at rising offsets, and a piece that comes back short ends the loop.
 * Whatever count was reached then goes to version.checkFromStart with the caller's error.
 */
#include "common/WholeRead.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tova {

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
  // Without this guard a self-move would close the descriptor in reset and then take -1 from
  // release, losing it.
  if (this != &other) {
    reset();
    cFd = other.release();
  }
  return *this;
}

void Descriptor::reset() {
  if (cFd >= 0) ::close(cFd);
  cFd = -1;
}

uint64_t readWhole(int fd, FileVersion &version, uint8_t *bytes, uint64_t size, int &error) {
  error = 0;
  uint64_t done = 0;
  while (done < size) {
    const uint64_t piece = std::min(size - done, kReadPiece);
    const uint64_t got = readAt(fd, done, bytes + done, piece, error);
    done += got;
    // A short piece ends the run. For example, size 100000 is read as 65536 bytes, then 34464.
    if (got < piece) break;
  }
  version.checkFromStart(fd, bytes, done, size, error);
  return done;
}

std::string tooLargeToRead(const std::string &what, const std::string &path, uint64_t size, uint64_t most) {
  return what + " '" + path + "' is too large to read: it holds " + std::to_string(size) + " bytes, more than the " +
         std::to_string(most) + " a file may hold.";
}

std::string statusUnread(const std::string &what, const std::string &path, int error) {
  return what + " '" + path + "' was opened but its status could not be read: " + std::strerror(error) + ".";
}

}  // namespace tova
