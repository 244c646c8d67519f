#pragma once
// The lock that a command changing a library holds from before it reads the library
// until the new one has taken its name, so that commands run at once on one library
// apply one after the other and none loses what another wrote.
//
// It is an flock on the directory that holds the library file (through symbolic links,
// the file the last link names), not on the library itself: the library is replaced
// by a rename, and a command waiting on the old file would go on to read a library
// that is no longer there. Every library of a directory shares the one lock.

#include <string>

class LibraryLock {
public:
  LibraryLock() = default;
  LibraryLock(const LibraryLock &) = delete;
  LibraryLock &operator=(const LibraryLock &) = delete;
  ~LibraryLock();

  // Waits for the lock up to kWait seconds. False, after a message naming the
  // library, when it cannot be had. A directory that does not exist holds no library
  // to guard: no lock is taken then, and the command fails on its own.
  bool acquire(const std::string &library);

  static constexpr int kWait = 120;

private:
  int cFd = -1;
};
