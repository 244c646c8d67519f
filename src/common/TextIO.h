#pragma once
// Line-oriented text input that accepts CR LF, and checked file output.

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/ReplacingFile.h"

namespace tova {

// Reads one line of any length; drops the LF and a CR before it. False at end of input
// when nothing was read.
bool readLine(std::istream &in, std::string &line);

// The stream of a new file beside path that takes its place when renamed (see
// ReplacingFile::create); null, with nothing left open, when there is none. A stream
// that finds no memory throws std::bad_alloc: the run is out of memory, which is no
// file that cannot be opened.
std::FILE *createStream(ReplacingFile &file, const std::string &path, const std::string &tempPrefix);

// Output file whose every write and final close are checked, so a full disk is seen.
// In text mode each '\n' is written as CR LF.
// It is written under a temporary name beside its path (see ReplacingFile) and takes
// that path only once every byte is written: a failed write leaves the old file as it
// was. A file put in place is registered with the current OutputGuard (common/Entry.h).
class OutFile {
public:
  enum Mode { binary, text };
  OutFile() = default;
  ~OutFile();
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;

  // False when path may not be replaced (it names something other than a regular
  // file, a link to one or a new name, or one the user may not write) or no
  // temporary file can be made beside it.
  // A system without a descriptor left for it: createError() tells why (see
  // ReplacingFile::createError).
  bool replace(const std::string &path, Mode mode, const std::string &tempPrefix);
  int createError() const { return cCreateError; }
  bool isOpen() const { return cFile != nullptr; }
  const std::string &path() const { return cPath; }

  // Each returns false once any write has failed; the failure sticks until close.
  bool write(const void *data, size_t n);
  bool write(const std::string &s) { return write(s.data(), s.size()); }
  bool write(const std::vector<uint8_t> &v) { return write(v.data(), v.size()); }

  // finish and place; false when any write, the close or the rename failed.
  bool close();
  // Flushes and closes the temporary file, which waits for place: outputs that go
  // together are all written before any of them replaces its old file. False when
  // any write or the close failed.
  bool finish();
  // Puts a finished file in its path's place; false when it was not finished whole
  // or the rename failed. The temporary file of one never placed goes with the object.
  bool place();
  // Puts finished files that go together in their paths' places, all or none (see
  // ReplacingFile::renameTogether): a failed group leaves every old file as it was. The
  // index of the file that was not finished whole or could not take its place, or
  // files.size() when all did. held, which must hold nothing yet, holds the signals that
  // end a process while the files take their places and, where the system refused an
  // undo or the removal of an old file (see undoRefused, dropRefused), after the call
  // still: the caller lets them through once it has said, and written out, where the
  // old files are kept.
  static size_t placeTogether(std::span<OutFile *const> files, SignalsHeld &held);
  bool failed() const { return cFailed; }
  // After a close or a place that failed: why the finished file could not take its
  // path's place (see ReplacingFile::renameError); 0 when it was not finished whole.
  int placeError() const { return cPlaceError; }
  // After a placeTogether that failed, of a file before the one that could not take its
  // place: the system would not undo its rename, so its path holds the new file, and
  // oldKept() names where the old one is kept (empty where there was none; see
  // ReplacingFile::undoRefused). Of the file that could not, where the system would not
  // put back the old file it had set aside: its path has no file, and oldKept() names
  // where the old one is kept.
  bool undoRefused() const { return cReplacing && cReplacing->undoRefused(); }
  // After a placeTogether that succeeded, of a file whose old one waited under a
  // temporary name while the others took their places: the system would not remove it,
  // and oldKept() names where it is left (see ReplacingFile::dropRefused).
  bool dropRefused() const { return cReplacing && cReplacing->dropRefused(); }
  const std::string &oldKept() const { return cReplacing->oldKept(); }

private:
  bool rawWrite(const void *data, size_t n);
  std::FILE *cFile = nullptr;
  std::string cPath;
  Mode cMode = binary;
  bool cFailed = false;
  int cCreateError = 0;
  int cPlaceError = 0;
  // Until the file takes its place; kept after, only by a file of a group whose undo,
  // or the removal of whose old file, the system refused, to tell where its old contents
  // are.
  std::unique_ptr<ReplacingFile> cReplacing;
};

}  // namespace tova
