#pragma once
// A path split into directory part, base name and extension. Only a backslash
// splits a directory off; an extension is looked for only after the last '/'.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

class FileInfo {
public:
  explicit FileInfo(const std::string &path);

  std::string path() const { return cPath; }
  std::string basename() const { return cBasename; }
  std::string ext() const { return cExt; }
  std::string name() const { return cBasename + cExt; }
  std::string fullName() const { return cPath + "/" + name(); }
  bool hasPath() const { return !cPath.empty(); }
  bool hasName() const { return !cBasename.empty(); }
  bool pathExists() const;
  bool fileExists() const;
  std::ostream &print(std::ostream &out) const;

private:
  std::string cPath;
  std::string cBasename;
  std::string cExt;
};

class DirInfo {
public:
  explicit DirInfo(const std::string &name) : cName(name) {}
  std::string name() const { return cName; }
  bool dirExists() const;
  std::ostream &print(std::ostream &out) const;

private:
  std::string cName;
};

namespace tova {
// What tells one state of a file from another: which file it is, its size, and when
// its contents and its inode last changed. A file written between two reads of it has
// another stamp after the second: the change time moves with every write, and no
// program can set it back. (Two writes within one tick of the file system's clock
// may leave the times as they were; the size and the identity still tell most.)
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds since the epoch
  int64_t changed = 0;
  bool operator==(const FileStamp &) const = default;
};
// The stamp of a file as the system describes it; whether a file is still the version
// a reader took is for tova::FileVersion to tell.
FileStamp stampOf(const struct stat &st);

// True when the path names an existing regular file (readers refuse anything else).
bool isRegularFile(const std::string &path);
// True when any file-system entry of that name exists.
bool entryExists(const std::string &path);
// The path without its extension, for output names beside the input: the directory
// part and a backslash (when there is a directory part), then the base name.
std::string withoutExtension(const FileInfo &info);
// The directory part of a path, split at its last '/': "." for a bare name.
std::string directoryOf(const std::string &path);
// True when both names are equal or denote one file (through links or other paths).
bool sameFile(const std::string &a, const std::string &b);

// The file that writing a name writes, as one key for every name of it: the file that
// the name's links end in (see finalPath), by device and inode, or for a file yet to be
// made, its directory's device and inode and its own name.
struct OutputId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for a file that exists
  bool operator==(const OutputId &) const = default;
};
struct OutputIdHash {
  size_t operator()(const OutputId &id) const;
};
// False when the name leads nowhere that could be written: a chain of links that does
// not end or may not be followed, or a directory that does not exist.
bool outputIdOf(const std::string &path, OutputId &id);
// True when writing both names would write one file: equal names, or names whose
// links end in one file, or in one name of one directory for a file yet to be made.
bool sameOutput(const std::string &a, const std::string &b);
}  // namespace tova
