#pragma once
// A source file that the listing shows, read as one version of the file and handed
// out line by line. One that may be held is read whole when it is opened, and is
// checked to be one version before a line of it is listed; a larger one is read
// through a window, a piece at a time, and checked once it has been read to its end,
// or where a read of it failed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/FileVersion.h"
#include "common/WholeRead.h"

class SourceText {
public:
  // The most of a line that nextLine gives; the rest of a longer line is skipped.
  static constexpr size_t kMaxLine = 1023;

  // Opens the source name for reading, and reads it whole when it holds no more than
  // room bytes. False when it cannot be read: reason is then empty for a source that
  // is not there (its name leads nowhere), and otherwise says why one that is there
  // cannot be read. A source that is the listing itself is not read either: the
  // listing would list its own rows. A source that changes while it is read ends the
  // run (tova::ReadFailure).
  bool open(const std::string &name, const std::string &listing, uint64_t room, std::string &reason);

  // The next line, without its line end (LF or CR LF), of at most kMaxLine
  // characters. False at the end of the file, or where it could not be read further
  // (error() then tells why): what was read of a line that a failed read cut is no
  // line. A source read through a window that turns out to have changed ends the run.
  bool nextLine(std::string &text);
  // The errno of the read that ended the file early, or 0.
  int error() const { return cError; }
  // The bytes of the file held in memory.
  uint64_t held() const { return cHeld; }

private:
  // The next piece of a file read through a window; false at its end or a failure.
  bool refill();

  std::optional<tova::FileVersion> cVersion;  // of a file read through a window
  tova::Descriptor cFd;                       // of a file read through a window
  std::unique_ptr<uint8_t[]> cBytes;          // the file, or the window
  uint64_t cHeld = 0;                         // the size of cBytes
  uint64_t cSize = 0;                         // of the file, when opened
  uint64_t cNext = 0;                         // the file offset of the next piece
  uint64_t cPos = 0;                          // of the next byte in cBytes
  uint64_t cEnd = 0;                          // of the bytes read into cBytes
  int cError = 0;
};
