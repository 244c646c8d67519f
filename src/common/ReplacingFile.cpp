#include "common/ReplacingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/FileInfo.h"

namespace tova {
namespace {

std::string finalPath(const std::string &name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char *real = ::realpath(name.c_str(), nullptr);
  if (!real) return name;
  std::string path = real;
  std::free(real);
  return path;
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
  cTarget = finalPath(name);
  if (!canReplace(cTarget)) return false;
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
