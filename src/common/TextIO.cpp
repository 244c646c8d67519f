#include "TextIO.h"

#include <cstdarg>
#include <fstream>

#include "FileInfo.h"

namespace tova {

bool readLine(std::istream &in, std::string &line) {
  line.clear();
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool readFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &reason) {
  bytes.clear();
  if (!entryExists(path)) {
    reason = "no such file";
    return false;
  }
  if (!isRegularFile(path)) {
    reason = "not a regular file";
    return false;
  }
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    reason = "cannot open";
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) reason = "read error";
  return ok;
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

bool OutFile::printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  bool ok;
  if (n < 0) {
    cFailed = true;
    ok = false;
  } else if (static_cast<size_t>(n) < sizeof small) {
    ok = write(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, copy);
    ok = write(big.data(), static_cast<size_t>(n));
  }
  va_end(copy);
  return ok;
}

bool OutFile::close() {
  if (!cFile) return !cFailed;
  if (std::fflush(cFile) != 0) cFailed = true;
  if (std::fclose(cFile) != 0) cFailed = true;
  cFile = nullptr;
  return !cFailed;
}

}  // namespace tova
