/*
 * Holds the reading helpers and the private steps behind FileVersion's checks. readAt fills a
 * buffer with pread from a fixed offset, and compareHeld uses it to test held bytes a piece at a
 * time. look stats the open descriptor and sorts what moved against the stored stamp. fail and
 * failToReopen turn that verdict, or an errno, into a ReadFailure.
 */
#include "common/FileVersion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Entry.h"

namespace tova {

uint64_t readAt(int fd, uint64_t pos, uint8_t *bytes, uint64_t n, int &error) {
  error = 0;
  uint64_t done = 0;
  while (done < n) {
    // Each request is at most 1 GiB, so the cast to size_t cannot cut a larger remainder.
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 30));
    const ssize_t got = ::pread(fd, bytes + done, chunk, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    // A return of 0 is the file's end: the loop stops with error still 0, as after n bytes.
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

Held compareHeld(int fd, uint64_t pos, const uint8_t *bytes, uint64_t n, int &error) {
  uint8_t piece[1 << 16];
  for (uint64_t done = 0; done < n;) {
    const uint64_t size = std::min<uint64_t>(n - done, sizeof piece);
    const uint64_t got = readAt(fd, pos + done, piece, size, error);
    if (error != 0) return Held::unread;
    // A short read without error means the file is now shorter than the bytes held, so they
    // differ.
    if (got != size || std::memcmp(piece, bytes + done, size) != 0) return Held::differ;
    done += size;
  }
  return Held::same;
}

FileVersion::Seen FileVersion::look(int fd, FileStamp &now) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    cError = errno;
    return Seen::unknown;
  }
  now = stampOf(st);
  if (now == cStamp) return Seen::same;
  // The opening stamp with only the change time taken from now: a chmod leaves now equal to it,
  // while a new size or modification time does not.
  FileStamp statusMoved = cStamp;
  statusMoved.changed = now.changed;
  if (now != statusMoved) return Seen::changed;
  // Removed, or renamed over by a new version, the file is one no name leads to: the
  // user meant the new one, or none.
  return st.st_nlink == 0 ? Seen::removed : Seen::statusOnly;
}

void FileVersion::fail(Seen seen) const {
  const std::string file = cWhat + " '" + cPath + "'";
  switch (seen) {
  case Seen::removed:
    throw ReadFailure{file + " was removed while it was being read."};
  case Seen::statusOnly:
    throw ReadFailure{file + " had its status changed while it was being read."};
  case Seen::statusUnread:
    throw ReadFailure{file + " had its status changed while it was being read and could not be read again: " +
                      std::strerror(cError) + "."};
  case Seen::unknown:
    throw ReadFailure{file + " was being read but its status could not be read again: " + std::strerror(cError) +
                      "."};
  case Seen::same:
  case Seen::changed:
    break;
  }
  // Seen::changed reaches here with the plain message.
  throw ReadFailure{file + " changed while it was being read."};
}

void FileVersion::failToReopen() const {
  // Saved before the message is built, since building it may set errno again.
  const int error = errno;
  // A name that no longer leads to a file is reported as removed; fail never returns.
  if (error == ENOENT || error == ENOTDIR) fail(Seen::removed);
  throw ReadFailure{cWhat + " '" + cPath + "' could not be read again: " + std::strerror(error) + "."};
}

}  // namespace tova
