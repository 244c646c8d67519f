/*
 * Reads input lines and writes checked output files. readLine strips one CR before the LF. An
 * OutFile writes through a stdio stream opened on the temporary descriptor of a ReplacingFile,
 * widening LF to CR LF in text mode and keeping the first write failure. close runs finish, which
 * flushes and closes the stream, and then place. placeTogether passes the finished files to
 * ReplacingFile::renameTogether and registers every path with OutputGuard once all of them are in
 * place.
 */
#include "TextIO.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Entry.h"

namespace tova {

bool readLine(std::istream &in, std::string &line) {
  line.clear();
  if (!std::getline(in, line)) return false;
  // getline has already dropped the LF; only one CR, the one a CR LF line end leaves, is removed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

OutFile::~OutFile() {
  if (cFile) std::fclose(cFile);
}

bool OutFile::replace(const std::string &path, Mode mode, const std::string &tempPrefix) {
  // An open file is closed first, which also puts it in its path's place; the result of that is
  // not checked.
  if (cFile) close();
  cPath = path;
  cMode = mode;
  cFailed = false;
  cPlaceError = 0;
  cReplacing = std::make_unique<ReplacingFile>();
  cFile = createStream(*cReplacing, path, tempPrefix);
  cCreateError = cReplacing->createError();
  // Without a stream, the ReplacingFile is dropped here, so place has nothing to rename.
  if (!cFile) cReplacing.reset();
  return cFile != nullptr;
}

std::FILE *createStream(ReplacingFile &file, const std::string &path, const std::string &tempPrefix) {
  if (!file.create(path, tempPrefix)) return nullptr;
  std::FILE *stream = ::fdopen(file.fd(), "wb");
  if (stream) return stream;
  // errno is read before ::close, which may change it.
  const bool noMemory = errno == ENOMEM;
  ::close(file.fd());
  if (noMemory) throw std::bad_alloc();
  return nullptr;
}

bool OutFile::rawWrite(const void *data, size_t n) {
  if (!cFile || cFailed) return false;
  // A failure sticks: every later call returns false without writing.
  if (n && std::fwrite(data, 1, n, cFile) != n) cFailed = true;
  return !cFailed;
}

// Text goes out through a buffer in large writes, its line ends widened on the way,
// rather than as two writes for every line.
bool OutFile::write(const void *data, size_t n) {
  if (cMode == binary) return rawWrite(data, n);
  const char *p = static_cast<const char *>(data);
  const char *const end = p + n;
  // Each line needs its length plus 2 bytes for CR LF. With 65000 bytes used and a 600-byte line,
  // 65602 exceeds 65536, so the 65000 bytes are written out first.
  char buffer[1 << 16];
  size_t used = 0;
  while (p != end) {
    const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const size_t line = static_cast<size_t>((lf ? lf : end) - p);
    if (used + line + 2 > sizeof buffer) {
      if (!rawWrite(buffer, used)) return false;
      used = 0;
      // A line longer than the buffer goes out by itself.
      if (line + 2 > sizeof buffer) {
        if (!rawWrite(p, line) || (lf && !rawWrite("\r\n", 2))) return false;
        p = lf ? lf + 1 : end;
        continue;
      }
    }
    std::memcpy(buffer + used, p, line);
    used += line;
    if (lf) {
      buffer[used++] = '\r';
      buffer[used++] = '\n';
    }
    p = lf ? lf + 1 : end;
  }
  // A final piece with no '\n' gets no CR LF. When used is 0, this only reports the failure state.
  return rawWrite(buffer, used);
}

bool OutFile::close() { return finish() && place(); }

bool OutFile::finish() {
  // A second finish, or one after a failed replace, repeats the earlier result.
  if (!cFile) return !cFailed;
  if (std::fflush(cFile) != 0) cFailed = true;
  if (std::fclose(cFile) != 0) cFailed = true;
  cFile = nullptr;
  return !cFailed;
}

bool OutFile::place() {
  OutFile *self = this;
  SignalsHeld held;
  // This is a group of one, so it succeeds only when the returned index is 1.
  return placeTogether({&self, 1}, held) == 1;
}

size_t OutFile::placeTogether(std::span<OutFile *const> files, SignalsHeld &held) {
  std::vector<ReplacingFile *> replacing;
  replacing.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const OutFile &file = *files[i];
    // A file still open, already failed, or already placed stops the group before any rename
    // happens. Its placeError stays 0.
    if (file.cFile || file.cFailed || !file.cReplacing) return i;
    replacing.push_back(file.cReplacing.get());
  }
  const size_t placed = ReplacingFile::renameTogether(replacing, held);
  if (placed < files.size()) {
    files[placed]->cFailed = true;
    files[placed]->cPlaceError = replacing[placed]->renameError();
  }
  for (OutFile *file : files) {
    // ReplacingFile is kept only where oldKept must stay readable. Otherwise it is reset, which
    // removes a temporary file that was never renamed.
    if (!file->cReplacing->undoRefused() && !file->cReplacing->dropRefused()) file->cReplacing.reset();
    if (placed == files.size()) OutputGuard::opened(file->cPath);
  }
  return placed;
}

}  // namespace tova
