// The end of a link: lay out and check the executable, write it, then the full map
// file over the partial one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/Error.h"
#include "common/FileInfo.h"
#include "linker/Linker.h"
#include "linker/MapFile.h"

namespace {

// Through a symbolic link the file it names is replaced, not the link.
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

void cannotOpen(const Coff &coff) {
  Error::report(Error::error, "Coff::write()", "Could not open Coff file '" + coff.cName + "' for writing.");
}

// The executable goes to a temporary file beside its name and takes that name only
// when every byte is written and closed, so a failed write leaves no truncated
// executable behind.
bool writeExecutable(const Coff &coff) {
  std::string target = finalPath(coff.cName);
  if (tova::entryExists(target) && ::access(target.c_str(), W_OK) != 0) {
    cannotOpen(coff);
    return false;
  }
  auto slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".telvar-XXXXXX";
  int fd = ::mkstemp(temp.data());
  std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!file) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
    }
    cannotOpen(coff);
    return false;
  }
  ::fchmod(fd, modeFor(target));
  bool ok = coff.write(file, 0);
  if (std::fclose(file) != 0 && ok) {
    Error::report(Error::error, "Coff::write()", "Coff file '" + coff.cName + "' could not write string.");
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    cannotOpen(coff);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

bool Linker::writeOutput(std::string &err) {
  cOutput.preWrite();
  if (!cOutput.verify()) {
    err = "Internal Coff output file is corrupt.";
    return false;
  }
  if (!writeExecutable(cOutput)) return false;
  if (cMapFile.empty()) return true;
  return MapFile::write(cMapFile, cOutput, calcProgMemSize());
}
