#include "common/WholeRead.h"

#include <unistd.h>

#include <algorithm>

namespace tova {

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept {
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
  for (uint64_t done = 0; done < size;) {
    const uint64_t piece = std::min(size - done, kReadPiece);
    const uint64_t got = readAt(fd, done, bytes + done, piece, error);
    if (error != 0) return done + got;
    if (got < piece) version.endedEarly();
    done += piece;
  }
  version.check(fd, [&](int again) { return compareHeld(again, 0, bytes, size); });
  return size;
}

std::string tooLargeToRead(const std::string &what, const std::string &path, uint64_t size, uint64_t most) {
  return what + " '" + path + "' is too large to read: it holds " + std::to_string(size) + " bytes, more than the " +
         std::to_string(most) + " a file may hold.";
}

}  // namespace tova
