#include "cod/SourceText.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/FileInfo.h"

namespace {

const char kSourceFile[] = "Source file";

// Why the call that set errno failed; empty for a name that leads nowhere.
std::string failure(int error) { return error == ENOENT || error == ENOTDIR ? std::string() : std::strerror(error); }

}  // namespace

bool SourceText::open(const std::string &name, const std::string &listing, uint64_t room, std::string &reason) {
  reason.clear();
  // Not blocking: a FIFO must not hold the run up before it is found out.
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = failure(errno);
    return false;
  }
  tova::Descriptor opened(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  if (tova::sameFile(name, listing)) return false;
  tova::FileVersion version(kSourceFile, name, tova::stampOf(st));
  cSize = static_cast<uint64_t>(st.st_size);
  if (cSize > room) {
    // Read as it is listed, in a window of one piece.
    cHeld = std::min(cSize, tova::kReadPiece);
    cBytes = std::make_unique_for_overwrite<uint8_t[]>(cHeld);
    cFd = std::move(opened);
    cVersion.emplace(std::move(version));
    return true;
  }
  cHeld = cSize;
  cBytes = std::make_unique_for_overwrite<uint8_t[]>(cHeld);
  cEnd = tova::readWhole(fd, version, cBytes.get(), cSize, cError);
  cNext = cSize;
  return true;
}

bool SourceText::refill() {
  if (!cVersion || cError != 0) return false;
  if (cNext == cSize) {
    // Read in more than one read, it must be one version of the file: none of its
    // bytes is held to prove it the same when its status changed.
    cVersion->check(cFd.get());
    cVersion.reset();
    cFd.reset();
    return false;
  }
  const uint64_t piece = std::min(cSize - cNext, cHeld);
  const uint64_t got = tova::readAt(cFd.get(), cNext, cBytes.get(), piece, cError);
  // A read that failed on a file changed meanwhile is a change, as for a file held
  // whole; on the version opened, what came before the failure is listed.
  if (cError != 0) cVersion->check(cFd.get());
  if (got == 0 && cError != 0) return false;
  if (got < piece && cError == 0) cVersion->endedEarly();
  cNext += got;
  cPos = 0;
  cEnd = got;
  return true;
}

bool SourceText::nextLine(std::string &text) {
  text.clear();
  bool any = false;
  bool ended = false;  // by its LF
  while (!ended && (cPos < cEnd || refill())) {
    any = true;
    const uint8_t *at = cBytes.get() + cPos;
    const auto left = static_cast<size_t>(cEnd - cPos);
    const auto *lf = static_cast<const uint8_t *>(std::memchr(at, '\n', left));
    const size_t length = lf ? static_cast<size_t>(lf - at) : left;
    // One character more than kept, so that a CR ending a line of kMaxLine
    // characters is still seen as part of its line end.
    text.append(reinterpret_cast<const char *>(at), std::min(length, kMaxLine + 1 - text.size()));
    cPos += length + (lf ? 1 : 0);
    ended = lf != nullptr;
  }
  if (!any || (!ended && cError != 0)) {
    text.clear();
    return false;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > kMaxLine) text.resize(kMaxLine);
  return true;
}
