#include "librarian/LibraryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "common/Error.h"
#include "common/FileInfo.h"
#include "common/ReplacingFile.h"

namespace {

void cannotLock(const std::string &library, const std::string &why) {
  Error::report(Error::error, "Archiver::lock", "Could not lock library file '" + library + "': " + why);
}

}  // namespace

LibraryLock::~LibraryLock() {
  // Closing the descriptor lets the lock go.
  if (cFd >= 0) ::close(cFd);
}

bool LibraryLock::acquire(const std::string &library) {
  // Through links, the directory where the writer puts the library; a chain that does
  // not end is left as it is, and the writer refuses it.
  std::string target;
  if (!tova::finalPath(library, target)) target = library;
  const std::string directory = tova::directoryOf(target);
  cFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cFd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return true;
    if (error == ENOMEM) throw std::bad_alloc();
    // A system out of descriptors is no fault of the directory.
    cannotLock(library, error == EMFILE || error == ENFILE ? std::string(std::strerror(error)) + "."
                                                           : "its directory cannot be opened.");
    return false;
  }
  // Polled rather than waited for in flock, so that the wait has an end; a waiter
  // looks again at least every 50 ms, so it starts soon after the lock is let go.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(kWait);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(cFd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      cannotLock(library, "the system refuses the lock.");
      return false;
    }
    if (Clock::now() >= deadline) {
      cannotLock(library, "another command has held it for " + std::to_string(kWait) + " seconds.");
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}
