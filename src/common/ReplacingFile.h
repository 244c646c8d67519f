#pragma once
// A file written under a temporary name beside the one it replaces, taking that
// name only once every byte is written and closed: a failed write never leaves a
// truncated file behind nor destroys the old one.

#include <signal.h>

#include <cstddef>
#include <span>
#include <string>

namespace tova {

// The file that writing name writes: the name itself, or the one the last link of a
// chain of symbolic links names, whether or not that exists yet (each link's name
// read against the link's own directory). False for a chain that does not end, and
// for one with a link that the system would not follow to open a file: one in a
// sticky directory that every user may write (as /tmp), owned neither by the user
// that runs nor by the directory's owner.
bool finalPath(const std::string &name, std::string &path);

// What a writer says of an output it could not open: "Could not open <kind> '<path>'
// for writing.", or, where createError (see ReplacingFile) tells that the system had no
// descriptor left, "Could not open <kind> '<path>' for writing: <reason>.".
std::string cannotOpenForWriting(const std::string &kind, const std::string &path, int createError);

// What a writer says of an output it opened but could not put in place: "Could not
// write <kind> '<path>'." after a write that failed, or, where renameError (see
// ReplacingFile) tells why the written file could not take its place, "Could not write
// <kind> '<path>': <reason>.".
std::string cannotWrite(const std::string &kind, const std::string &path, int renameError = 0);

// What a writer says of an output of a group that keeps its new file because another
// could not take its place and the system would not undo this one's rename (see
// ReplacingFile::undoRefused): "<Kind> '<path>' holds the new output: its old contents
// could not be put back and are kept in '<oldKept>'.", or, where it had no old file,
// "<Kind> '<path>' holds the new output: there was no old file, and the new one could
// not be removed.".
std::string keptNew(const std::string &kind, const std::string &path, const std::string &oldKept);
// What a writer says of an output whose old file was set aside (where names cannot be
// swapped) when the new one could not take its place and the old one could not be
// put back either: "<Kind> '<path>' has no file now: its old contents could not be put
// back and are kept in '<oldKept>'.".
std::string keptAside(const std::string &kind, const std::string &path, const std::string &oldKept);

// What a writer says of an output of a group whose old file waited under a temporary
// name while the others took their places, and which the system would not remove once
// all had (see ReplacingFile::dropRefused): "<Kind> '<path>' holds the new output; its
// old contents could not be removed and are left in '<oldLeft>'.".
std::string leftOld(const std::string &kind, const std::string &path, const std::string &oldLeft);

// The signals whose default action ends a process (those ReplacingFile::create takes)
// held off while the object holds them: one that comes meanwhile waits, and ends the
// process once they are let through. Made holding nothing; lets them through when it goes.
class SignalsHeld {
public:
  SignalsHeld() = default;
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  ~SignalsHeld() { release(); }

  // Holds them; while it holds them already, it does nothing.
  void hold();
  // Lets them through, leaving the signals blocked as they were before hold; while it
  // holds nothing, it does nothing.
  void release();

private:
  sigset_t cBefore;
  bool cHolding = false;
};

class ReplacingFile {
public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;
  // The temporary file goes unless the rename took place.
  ~ReplacingFile();

  // False when the name may not be replaced (it names something other than a
  // regular file, or one the user may not write) or no temporary file can be made
  // beside it with the permissions of the file it replaces (or, where there is none,
  // those the umask gives a new file). Through a symbolic link, or a chain of them,
  // the file the last link names is written (and made when it does not exist yet);
  // the links stay.
  //
  // A process ended by a signal while the temporary file exists (any signal whose
  // default action ends the process, SIGKILL aside) removes it before it ends as the
  // signal demands (unless the signal was ignored or taken by a handler of the
  // program's own when the first one was made).
  //
  // A system that has no descriptor left for the temporary file is no fault of the
  // name: createError() then tells why. One out of memory throws std::bad_alloc.
  bool create(const std::string &name, const std::string &tempPrefix);
  // After a create that failed: the errno of the system that could not make the
  // temporary file for want of descriptors (EMFILE, ENFILE); 0 for any other failure.
  int createError() const { return cError; }
  // The temporary file's descriptor, with the target's permissions; the caller
  // writes and closes it.
  int fd() const { return cFd; }
  // Puts the written file in the target's place.
  bool rename();
  // After a rename that failed, of this file alone or of this file as the one of a
  // group that could not take its place: the errno of the system's refusal.
  int renameError() const { return cRenameError; }
  // Puts the written files in their targets' places, in order, all or none: when one
  // cannot take its place, each before it gets its old file back (or loses its new one
  // where there was none), so every target is left as it was. Where the system refuses
  // that too, the target keeps its new file and its old one is kept, never removed (see
  // undoRefused). The index of the file that could not take its place (its renameError
  // tells why), or files.size() when all did.
  //
  // No signal ends the process between the first rename and the last: held, which must
  // hold nothing yet, holds the signals meanwhile. It lets them through again before the
  // call returns, unless the system refused an undo, or the removal of an old file once
  // all took their places (see dropRefused): it then holds them still, so that the
  // caller says where each old file kept is before a signal that came meanwhile ends the
  // process. The caller lets them through (release, or held going) once that is said
  // and written out.
  static size_t renameTogether(std::span<ReplacingFile *const> files, SignalsHeld &held);
  // After a group that could not take its places, of a file before the one refused: the
  // system would not give the target its old file back (nor, where there was none, rid
  // it of the new one). The target holds the new file; oldKept() names where its old
  // one is kept, under a name that nothing removes, or is empty where there was none.
  // Of the file refused itself, where its old file had been set aside: the target has
  // no file, and oldKept() names where the old one is kept.
  bool undoRefused() const { return cUndoRefused; }
  // After a group that took its places, of a file whose old one waited under a temporary
  // name meanwhile: the system would not remove that old file, which oldKept() names. It
  // stays there, under a name that nothing removes.
  bool dropRefused() const { return cDropRefused; }
  const std::string &oldKept() const { return cOld; }

private:
  bool renameOver();
  bool renameKeepingOld();
  bool renameAside();
  bool refused(int error);
  // Out of line: only a group that could not take its places undoes its renames.
  [[gnu::cold, gnu::noinline]] void restoreOld();
  bool putOldBack();
  void dropOld();

  std::string cTarget;
  std::string cTemp;
  // Where the target's old file waits while later files of a group take their places:
  // cTemp when the two were exchanged, a name of its own when they could not be, empty
  // when there was no old file.
  std::string cOld;
  int cFd = -1;
  int cError = 0;
  int cRenameError = 0;
  int cSlot = -1;  // in the table the signal handler reads, or -1
  bool cRenamed = false;
  bool cUndoRefused = false;
  bool cDropRefused = false;
};

}  // namespace tova
