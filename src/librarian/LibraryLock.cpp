#include "librarian/LibraryLock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/Error.h"

namespace {

// As many links as the system itself follows before it calls the chain a loop.
constexpr int kMaxLinks = 40;

// The file a name stands for: the name itself, or the one the last link of a chain
// names, whether or not that exists yet; the writer puts the library there. A chain
// that does not end is left as it is: the writer refuses it.
std::string finalPath(const std::string &name) {
  std::string path = name;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char text[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return name;
    std::string target(text, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    if (target[0] != '/' && slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    path = std::move(target);
  }
  return name;
}

std::string directoryOf(const std::string &path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void cannotLock(const std::string &library, const std::string &why) {
  Error::report(Error::error, "Archiver::lock", "Could not lock library file '" + library + "': " + why);
}

}  // namespace

LibraryLock::~LibraryLock() {
  // Closing the descriptor lets the lock go.
  if (cFd >= 0) ::close(cFd);
}

bool LibraryLock::acquire(const std::string &library) {
  const std::string directory = directoryOf(finalPath(library));
  cFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cFd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    cannotLock(library, "its directory cannot be opened.");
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
