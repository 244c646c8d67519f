#include "ChildProcess.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char **environ;

namespace shell {

std::string ownDirectory() {
  // The link's target may be any length: grow the buffer until the whole path fits.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      auto slash = path.rfind('/');
      return slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

ChildResult runAndWait(const std::string &program, const std::vector<std::string> &argv) {
  std::vector<char *> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string &arg : argv) pointers.push_back(const_cast<char *>(arg.c_str()));
  pointers.push_back(nullptr);

  // The child writes to the same console: what we printed must come first.
  std::fflush(stdout);
  ChildResult result;
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, pointers.data(), environ) != 0) return result;

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return result;
  if (WIFEXITED(status)) {
    result.kind = ChildResult::Exited;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.kind = ChildResult::Signalled;
    result.status = WTERMSIG(status);
  }
  return result;
}

}  // namespace shell
