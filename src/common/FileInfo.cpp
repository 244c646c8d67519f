/*
 * Answers questions about files by path: existence through stat or opendir, and whether two names
 * reach one file by device and inode. outputIdOf also identifies a file that does not exist yet,
 * by its directory and last name, so sameOutput can match two names for one output. FileInfo
 * splits a name at its last backslash into a path, a base name and an extension.
 */
#include "FileInfo.h"

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

#include "common/ReplacingFile.h"

namespace tova {
namespace {
// Whole nanoseconds; a signed 64-bit count holds about 292 years of them.
int64_t nanoseconds(const struct timespec &t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
}  // namespace

FileStamp stampOf(const struct stat &st) {
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

bool isRegularFile(const std::string &path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts; an empty path is refused before any
  // system call.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entryExists(const std::string &path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}
std::string withoutExtension(const FileInfo &info) {
  // Joined with a backslash, the separator FileInfo splits at, so the result parses back to the
  // same path and base name.
  return info.hasPath() ? info.path() + "\\" + info.basename() : info.basename();
}

std::string directoryOf(const std::string &path) {
  auto slash = path.rfind('/');
  // Examples: "a/b/c" gives "a/b", "/x" gives "/", and "c" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {
// The directory part of a path and its last name.
void splitLast(const std::string &path, std::string &dir, std::string &name) {
  auto slash = path.rfind('/');
  dir = directoryOf(path);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

bool sameFile(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa, sb;
  // A name that cannot be stat'ed matches no other name.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

size_t OutputIdHash::operator()(const OutputId &id) const {
  return (std::hash<dev_t>()(id.dev) * 31 + std::hash<ino_t>()(id.ino)) * 31 + std::hash<std::string>()(id.name);
}

bool outputIdOf(const std::string &path, OutputId &id) {
  // A link whose file does not exist yet names the file it makes: resolved as the write
  // resolves it, two names that meet only in that file are still one output.
  std::string final;
  if (!finalPath(path, final)) return false;
  struct stat st;
  if (::stat(final.c_str(), &st) == 0) {
    // An existing file is known by its own inode alone, with no name.
    id = {st.st_dev, st.st_ino, std::string()};
    return true;
  }
  std::string dir, name;
  splitLast(final, dir, name);
  // A missing file is known by its directory's inode and its last name; a path ending in '/' has
  // an empty name and is refused.
  if (name.empty() || ::stat(dir.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino, std::move(name)};
  return true;
}

bool sameOutput(const std::string &a, const std::string &b) {
  if (a == b) return true;
  OutputId idA, idB;
  return outputIdOf(a, idA) && outputIdOf(b, idB) && idA == idB;
}
}  // namespace tova

FileInfo::FileInfo(const std::string &path) {
  std::string file = path;
  auto slash = path.rfind('\\');
  if (slash != std::string::npos) {
    cPath = path.substr(0, slash);
    file = path.substr(slash + 1);
  }
  // A dot inside a directory written with '/' is no extension.
  auto nameStart = file.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  auto dot = file.rfind('.');
  // Example: "dir/a.b/file" has no extension; "x.tar.gz" gives base name "x.tar" and ".gz"; ".rc"
  // is all extension with an empty base name.
  if (dot != std::string::npos && dot >= nameStart) {
    cExt = file.substr(dot);
    cBasename = file.substr(0, dot);
  } else {
    cBasename = file;
  }
}

bool FileInfo::pathExists() const { return hasPath() && DirInfo(cPath).dirExists(); }

bool FileInfo::fileExists() const {
  if (!hasName()) return false;
  return tova::entryExists(hasPath() ? fullName() : name());
}

std::ostream &FileInfo::print(std::ostream &out) const {
  out << "path()='" << path() << "' \n";
  out << "name()='" << name() << "' \n";
  out << "ext()='" << ext() << "' \n";
  out << "fullName()='" << fullName() << "' \n";
  out << "hasName()=" << hasName() << "\n";
  out << "hasPath()=" << hasPath() << "\n";
  out << "pathExists()=" << pathExists() << "\n";
  out << "fileExists()=" << fileExists() << "\n";
  return out;
}

bool DirInfo::dirExists() const {
  if (cName.empty()) return false;
  // Opening the directory is the test, so one that exists but cannot be read reports false.
  DIR *dir = ::opendir(cName.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

std::ostream &DirInfo::print(std::ostream &out) const {
  out << "name()='" << cName << "' \n";
  out << "dirExists()=" << dirExists() << "\n";
  return out;
}
