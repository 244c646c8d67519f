#pragma once
// Reading a file as one version of it. A reader takes the file's stamp when it opens
// it and asks FileVersion after its last read (and after every read in between,
// where it reads in many) whether the file is still the version it opened; an input
// rewritten meanwhile by a build step running beside is refused, never half taken.
// The stamp decides where it can: a file whose size or modification time moved has
// changed. A file of which only the change time moved (a chmod, a new link, an
// attribute, an access time set; or a rewrite whose writer set the modification time
// back) may hold the same bytes: a reader that still holds every byte it read compares
// them with the file's, and goes on when they are the same; one that does not says
// what it saw, never more.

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

// What bytes a reader holds of a file tell of the file now: that it still holds them,
// that it holds others, nothing (the reader keeps none), or nothing because the file
// could not be read again to compare them.
enum class Held { same, differ, unknown, unread };
// Whether the n bytes at offset pos of fd are bytes, byte for byte; read a piece at a
// time, so that a large file costs no second copy of it. A read that fails gives
// Held::unread, with error set to its errno.
Held compareHeld(int fd, uint64_t pos, const uint8_t *bytes, uint64_t n, int &error);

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
  // A file that no name leads to any more (removed, or renamed over) is not. When
  // only its change time moved, held(fd, error) tells whether every byte taken from
  // it is still the file's (error getting the errno of a read that failed, for
  // Held::unread); proven, the file goes on under its new stamp. Otherwise the run
  // ends with a tova::ReadFailure that says what was seen: changed, removed, its
  // status changed (and nothing to tell its bytes by, or why they could not be read
  // again), or why its status could not be read again.
  template <class HeldBytes>
  void check(int fd, HeldBytes held) {
    FileStamp now;
    Seen seen = look(fd, now);
    if (seen == Seen::same) return;
    if (seen == Seen::statusOnly) {
      int error = 0;
      const Held bytes = held(fd, error);
      if (bytes == Held::same) {
        cStamp = now;
        return;
      }
      if (bytes == Held::differ) seen = Seen::changed;
      if (bytes == Held::unread) {
        seen = Seen::statusUnread;
        cError = error;
      }
    }
    fail(seen);
  }
  // The same for a reader that keeps none of the bytes it read.
  void check(int fd) {
    check(fd, [](int, int &) { return Held::unknown; });
  }

  // For a reader that let the descriptor go and opens the file again by its path: fd
  // is the new descriptor, or -1 with errno telling why there is none. Returns when it
  // is the same file, still the version opened (held as for check); otherwise the run
  // ends, saying the file was removed, changed (another file by that name now), or
  // why it could not be opened.
  template <class HeldBytes>
  void checkReopened(int fd, HeldBytes held) {
    if (fd < 0) failToReopen();
    check(fd, held);
  }

  // A read that met the end of the file before the size it had when opened: the file
  // was cut or is being rewritten.
  [[noreturn]] void endedEarly() const { fail(Seen::changed); }

  // After reading the file open as fd from its start into bytes, for a reader that
  // holds them all: got bytes of the asked, the reading ended by error (an errno, or
  // 0). Every byte read is held: they prove the file the same when only its status
  // moved. A failed read ends the file early, where a part that lies beyond is one
  // that cannot be read; the end of the file before its size at open is a file cut or
  // rewritten.
  void checkFromStart(int fd, const uint8_t *bytes, uint64_t got, uint64_t asked, int error) {
    check(fd, [&](int file, int &failure) { return compareHeld(file, 0, bytes, got, failure); });
    if (got < asked && error == 0) endedEarly();
  }

private:
  // statusUnread: only the status moved, and the bytes held could not be read again;
  // unknown: the status itself could not be read again.
  enum class Seen { same, changed, statusOnly, statusUnread, removed, unknown };
  // How the file open as fd compares with the stamp; now gets its stamp.
  Seen look(int fd, FileStamp &now);
  [[noreturn]] void fail(Seen seen) const;
  [[noreturn]] void failToReopen() const;

  std::string cWhat;
  std::string cPath;
  FileStamp cStamp;
  int cError = 0;  // why the system could not tell, for Seen::unknown and Seen::statusUnread
};

}  // namespace tova
