#include "common/ReplacingFile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "common/FileInfo.h"

namespace tova {
namespace {

// As many links as the system itself follows before it calls the chain a loop.
constexpr int kMaxLinks = 40;

// The name a symbolic link holds, read against the link's own directory.
bool linkTarget(const std::string &link, std::string &target) {
  char text[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
  target.assign(text, static_cast<size_t>(n));
  auto slash = link.rfind('/');
  if (target[0] != '/' && slash != std::string::npos) target.insert(0, link, 0, slash + 1);
  return true;
}

// The file a name stands for: the name itself, or the one the last link of a chain
// names, whether or not that exists yet. False for a chain that does not end.
bool finalPath(const std::string &name, std::string &path) {
  path = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target;
    if (!linkTarget(path, target)) return false;
    path = std::move(target);
  }
  return false;
}

// The permissions of the file replaced, or those a newly created file would get.
mode_t modeFor(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A rename would put a plain file where a directory or a device is, or replace a
// file the user may not write: such a name is refused as opening it would be.
bool canReplace(const std::string &target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return !entryExists(target);
  return S_ISREG(st.st_mode) && ::access(target.c_str(), W_OK) == 0;
}

}  // namespace

ReplacingFile::~ReplacingFile() {
  if (!cTemp.empty() && !cRenamed) ::unlink(cTemp.c_str());
}

bool ReplacingFile::create(const std::string &name, const std::string &tempPrefix) {
  if (!finalPath(name, cTarget) || !canReplace(cTarget)) return false;
  auto slash = cTarget.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : cTarget.substr(0, slash + 1)) + tempPrefix + "XXXXXX";
  cFd = ::mkstemp(temp.data());
  if (cFd < 0) return false;
  cTemp = temp;
  ::fchmod(cFd, modeFor(cTarget));
  return true;
}

bool ReplacingFile::rename() {
  cRenamed = std::rename(cTemp.c_str(), cTarget.c_str()) == 0;
  return cRenamed;
}

}  // namespace tova
