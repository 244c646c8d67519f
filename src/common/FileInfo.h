#pragma once
// A path split into directory part, base name and extension. Only a backslash
// splits a directory off; an extension is looked for only after the last '/'.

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
// True when writing both names would write one file: sameFile, or two names of which
// neither exists yet that are one name in one directory.
bool sameOutput(const std::string &a, const std::string &b);
}  // namespace tova
