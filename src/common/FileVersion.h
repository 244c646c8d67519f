#pragma once
// Reading a file as one version of it. A reader takes the file's stamp when it opens
// it and asks FileVersion after its last read (and after every read in between,
// where it reads in many) whether the file is still the version it opened; an input
// rewritten meanwhile by a build step running beside is refused, never half taken.
// The stamp decides where it can: a file whose size or modification time moved has
// changed. A file of which only the change time moved (a chmod, a new link, an
// attribute, an access time set) may hold the same bytes: a reader that still holds
// every byte it read proves them the same by reading them again, and goes on; one
// that does not says what it saw, never more.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/FileInfo.h"

namespace tova {

// Reads up to n bytes of fd from offset pos, going on after a short read or an
// interruption; the number read before the file's end or a failure. error gets the
// failure's errno, or 0 when the reading reached the end or n bytes.
uint64_t readAt(int fd, uint64_t pos, uint8_t *bytes, uint64_t n, int &error);

// True when the n bytes at offset pos of fd are bytes, byte for byte; read a piece at
// a time, so that a large file costs no second copy of it.
bool holdsBytes(int fd, uint64_t pos, const uint8_t *bytes, uint64_t n);

class FileVersion {
public:
  // what names the kind of file in messages ("Library file"), path the file as the
  // user named it; stamp is the file's when it was opened.
  FileVersion(std::string what, std::string path, const FileStamp &stamp)
      : cWhat(std::move(what)), cPath(std::move(path)), cStamp(stamp) {}

  const FileStamp &stamp() const { return cStamp; }
  const std::string &what() const { return cWhat; }
  const std::string &path() const { return cPath; }

  // After a read of the file open as fd: returns when it is still the version opened.
  // When only its change time moved, sameBytes(fd) is asked to prove that every byte
  // taken from it is still the file's (false when it cannot tell); proven, the file
  // goes on under its new stamp. Otherwise the run ends with a tova::ReadFailure that
  // says what was seen: changed, removed, its status changed, or why the system could
  // not tell.
  template <class SameBytes>
  void check(int fd, SameBytes sameBytes) {
    FileStamp now;
    const Seen seen = look(fd, now);
    if (seen == Seen::same) return;
    if (seen == Seen::statusOnly) {
      if (sameBytes(fd)) {
        cStamp = now;
        return;
      }
      fail(cRemoved ? Seen::removed : seen);
    }
    fail(seen);
  }
  // The same for a reader that keeps none of the bytes it read.
  void check(int fd) {
    check(fd, [](int) { return false; });
  }

  // For a reader that let the descriptor go and opens the file again by its path: fd
  // is the new descriptor, or -1 with errno telling why there is none. Returns when it
  // is the same file, still the version opened (sameBytes as for check); otherwise the
  // run ends, saying the file was removed, changed (another file by that name now), or
  // why it could not be opened.
  template <class SameBytes>
  void checkReopened(int fd, SameBytes sameBytes) {
    if (fd < 0) failToReopen();
    check(fd, sameBytes);
  }

  // A read that met the end of the file before the size it had when opened: the file
  // was cut or is being rewritten.
  [[noreturn]] void endedEarly() const { fail(Seen::changed); }

private:
  enum class Seen { same, changed, statusOnly, removed, unknown };
  // How the file open as fd compares with the stamp; now gets its stamp.
  Seen look(int fd, FileStamp &now);
  [[noreturn]] void fail(Seen seen) const;
  [[noreturn]] void failToReopen() const;

  std::string cWhat;
  std::string cPath;
  FileStamp cStamp;
  int cError = 0;         // why the system could not tell, for Seen::unknown
  bool cRemoved = false;  // the file has no name left, for Seen::statusOnly
};

}  // namespace tova
