#pragma once
// File access shared by the object reader and writer and the library: an object or a
// library is read in one pass through one buffer and written in large pieces, while
// every message still names the part of the image at fault.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/ByteIO.h"

class Coff;

namespace coffio {

// Reads an open file through one buffer. Bytes from a chosen start on stay loaded and
// more are read, a large piece at a time, as they are asked for; bytes before the
// start are dropped. A library thus passes through memory a member at a time with
// each byte read once, and a small object file is read whole in one read.
class FileWindow {
public:
  // Takes the file's size now; pending output of the stream is flushed first. The
  // stream's own position is neither used nor moved.
  explicit FileWindow(std::FILE *file);
  FileWindow(const FileWindow &) = delete;
  FileWindow &operator=(const FileWindow &) = delete;

  bool valid() const { return cValid; }
  uint64_t fileSize() const { return cFileSize; }
  bool fits(uint64_t pos, uint64_t n) const { return cValid && tova::rangeFits(pos, n, cFileSize); }

  // The n bytes at file offset pos, or null when they do not lie wholly inside the
  // file or cannot be read. The pointer stays valid until the next call.
  const uint8_t *get(uint64_t pos, uint64_t n);
  // No byte before pos is asked for again.
  void keepFrom(uint64_t pos) { cKeep = pos; }

private:
  bool load(uint64_t pos, uint64_t end);

  int cFd = -1;
  uint64_t cFileSize = 0;
  bool cValid = false;
  std::unique_ptr<uint8_t[]> cBuf;  // never zero-filled: every byte used is read first
  size_t cCapacity = 0;
  uint64_t cStart = 0;   // file offset of cBuf[0]
  size_t cLoaded = 0;    // bytes of cBuf that hold the file
  uint64_t cKeep = 0;
};

// Reads the image whose file header starts at byte offset of the window's file, as
// Coff::make does; null after the message.
std::unique_ptr<Coff> readImage(FileWindow &window, uint64_t offset, const std::string &name);

// Writes n bytes at file offset pos of fd; gives the number written before the first
// failure (n when all went out).
size_t writeAt(int fd, uint64_t pos, const uint8_t *bytes, size_t n);

// What a failed write of an image is blamed on once the object itself is gone: the
// object's name and the lengths of the image's parts in the order they are written.
struct ImageParts {
  static constexpr size_t kCount = 9;
  std::string name;
  std::array<uint32_t, kCount> lengths{};
};

// Appends the image of coff as the writer lays it out to out and gives its parts.
// When its counts do not fit the header fields nothing is appended and the message
// that says so is given back, unreported; otherwise the result is empty.
std::string appendImage(const Coff &coff, tova::ByteWriter &out, ImageParts &parts);
// The message for a failed write of an image that reached byte pos of it, naming the
// part that byte belongs to.
std::string writeFailure(const ImageParts &parts, uint64_t pos);

}  // namespace coffio
