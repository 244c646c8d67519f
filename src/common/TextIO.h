#pragma once
// Line-oriented text input that accepts CR LF, and checked file output.

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "common/ReplacingFile.h"

namespace tova {

// Reads one line of any length; drops the LF and a CR before it. False at end of input
// when nothing was read.
bool readLine(std::istream &in, std::string &line);
// The same, keeping at most max characters of the line: the rest of a longer line is
// skipped without being held in memory.
bool readLine(std::istream &in, std::string &line, size_t max);

// Output file whose every write and final close are checked, so a full disk is seen.
// In text mode each '\n' is written as CR LF.
// A file it opens (or puts in place, see replace) is registered with the current
// OutputGuard (common/Entry.h).
class OutFile {
public:
  enum Mode { binary, text };
  OutFile() = default;
  ~OutFile();
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;

  bool open(const std::string &path, Mode mode);
  // Writes a temporary file beside path instead (see ReplacingFile), which takes
  // path's place at close once every byte is written: a failed write leaves the old
  // file as it was. False when path may not be replaced or no temporary file can be
  // made.
  bool replace(const std::string &path, Mode mode, const std::string &tempPrefix);
  bool isOpen() const { return cFile != nullptr; }
  const std::string &path() const { return cPath; }

  // Each returns false once any write has failed; the failure sticks until close.
  bool write(const void *data, size_t n);
  bool write(const std::string &s) { return write(s.data(), s.size()); }
  bool write(const std::vector<uint8_t> &v) { return write(v.data(), v.size()); }

  // Flushes and closes (and puts a replacing file in place); false when any write,
  // the close or the rename failed.
  bool close();
  bool failed() const { return cFailed; }

private:
  bool rawWrite(const void *data, size_t n);
  std::FILE *cFile = nullptr;
  std::string cPath;
  Mode cMode = binary;
  bool cFailed = false;
  std::unique_ptr<ReplacingFile> cReplacing;
};

}  // namespace tova
