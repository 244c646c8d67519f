#include "TextIO.h"

#include <unistd.h>

#include "Entry.h"

namespace tova {

bool readLine(std::istream &in, std::string &line) {
  line.clear();
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

OutFile::~OutFile() {
  if (cFile) std::fclose(cFile);
}

bool OutFile::open(const std::string &path, Mode mode) {
  if (cFile) close();
  cPath = path;
  cMode = mode;
  cFailed = false;
  cFile = std::fopen(path.c_str(), "wb");
  if (cFile) OutputGuard::opened(path);
  return cFile != nullptr;
}

bool OutFile::replace(const std::string &path, Mode mode, const std::string &tempPrefix) {
  if (cFile) close();
  cPath = path;
  cMode = mode;
  cFailed = false;
  cReplacing = std::make_unique<ReplacingFile>();
  if (cReplacing->create(path, tempPrefix)) cFile = ::fdopen(cReplacing->fd(), "wb");
  if (!cFile) {
    if (cReplacing->fd() >= 0) ::close(cReplacing->fd());
    cReplacing.reset();
  }
  return cFile != nullptr;
}

bool OutFile::rawWrite(const void *data, size_t n) {
  if (!cFile || cFailed) return false;
  if (n && std::fwrite(data, 1, n, cFile) != n) cFailed = true;
  return !cFailed;
}

bool OutFile::write(const void *data, size_t n) {
  if (cMode == binary) return rawWrite(data, n);
  const char *p = static_cast<const char *>(data);
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    if (!rawWrite(p + start, i - start) || !rawWrite("\r\n", 2)) return false;
    start = i + 1;
  }
  return rawWrite(p + start, n - start);
}

bool OutFile::close() {
  if (!cFile) return !cFailed;
  if (std::fflush(cFile) != 0) cFailed = true;
  if (std::fclose(cFile) != 0) cFailed = true;
  cFile = nullptr;
  if (cReplacing) {
    if (!cFailed && !cReplacing->rename()) cFailed = true;
    if (!cFailed) OutputGuard::opened(cPath);
    cReplacing.reset();
  }
  return !cFailed;
}

}  // namespace tova
