#include "common/ReplacingFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "common/FileInfo.h"
#include "common/TextUtil.h"

namespace tova {
namespace {

// ---------------------------------------------------------------- the name to write

// As many links as the system itself follows before it calls the chain a loop.
constexpr int kMaxLinks = 40;

// The name a symbolic link holds, read against the link's own directory.
bool linkTarget(const std::string &link, std::string &target) {
  char text[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
  target.assign(text, static_cast<size_t>(n));
  auto slash = link.rfind('/');
  if (target[0] != '/' && slash != std::string::npos) target.insert(0, link, 0, slash + 1);
  return true;
}

// Where other users may plant links (a sticky directory that every user may write,
// as /tmp), a link is followed only when it belongs to the user that runs or to the
// directory's owner: the system's own rule for the links an open follows. The rename
// that puts an output in place follows no link, so the rule is kept here, whether or
// not the system is set to keep it for opens.
bool mayFollow(const std::string &link, const struct stat &st) {
  if (st.st_uid == ::geteuid()) return true;
  struct stat dir;
  if (::stat(directoryOf(link).c_str(), &dir) != 0) return false;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (dir.st_mode & kShared) != kShared || dir.st_uid == st.st_uid;
}

// The permissions of the file replaced, or those a newly created file would get.
mode_t modeFor(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Gives the temporary file the permissions it is to have. A file system that refuses
// them (some network and FUSE file systems answer EPERM or EIO) would leave the output
// with the temporary file's own, 0600, which the rest of a team cannot read: a wrong
// result that nothing shows. Such a file is refused, unless it has every permission
// asked for already, as on a FAT file system, which gives its files those it was
// mounted with and refuses any other.
bool giveMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return true;
  struct stat st;
  return ::fstat(fd, &st) == 0 && (mode & ~st.st_mode & 07777) == 0;
}

// A rename would put a plain file where a directory or a device is, or replace a
// file the user may not write: such a name is refused as opening it would be.
bool canReplace(const std::string &target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return !entryExists(target);
  return S_ISREG(st.st_mode) && ::access(target.c_str(), W_OK) == 0;
}

// ---------------------------------------------------------------- removal on a signal

// Every signal whose default action ends the process and that a handler may take:
// a temporary file must not outlive the process, whatever ends it (a closed pipe, a
// timer, a user's signal, an abort). SIGKILL cannot be taken; the signals that stop,
// continue or are ignored by default leave the process running.
const int kSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The signals above and the real-time ones, whose default action ends the process too.
template <class Visit>
void forEachRemovalSignal(Visit visit) {
  for (int signal : kSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

// The temporary files that exist now, in storage the signal handler may read. A
// slot changes only while the signals are held off, so the handler never sees a
// half-written name. More files at once than slots is not a case of these programs;
// one beyond them is simply not removed on a signal.
constexpr int kSlots = 8;
struct LiveTemp {
  volatile std::sig_atomic_t used;
  char path[PATH_MAX];
};
LiveTemp gLive[kSlots];

void removeTempsAndRaise(int signal) {
  for (const LiveTemp &temp : gLive)
    if (temp.used) ::unlink(temp.path);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

sigset_t removalSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  forEachRemovalSignal([&set](int signal) { ::sigaddset(&set, signal); });
  return set;
}

// Taken with the first temporary file and kept: with no temporary file left the
// handler does just what the default action does, and programs that never make one
// are not touched. Only a signal at its default action is taken: one the process
// ignores stays ignored (a run under nohup), one it handles itself stays its own.
void takeSignals() {
  static bool taken = false;
  if (taken) return;
  taken = true;
  struct sigaction action {};
  action.sa_handler = removeTempsAndRaise;
  action.sa_mask = removalSignals();
  forEachRemovalSignal([&action](int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0) return;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) ::sigaction(signal, &action, nullptr);
  });
}

// Call with the signals held.
int track(const std::string &path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (gLive[slot].used) continue;
    std::memcpy(gLive[slot].path, path.c_str(), path.size() + 1);
    gLive[slot].used = 1;
    return slot;
  }
  return -1;
}

// Call with the signals held.
void untrack(int &slot) {
  if (slot >= 0) gLive[slot].used = 0;
  slot = -1;
}

}  // namespace

void SignalsHeld::hold() {
  if (cHolding) return;
  sigset_t set = removalSignals();
  ::sigprocmask(SIG_BLOCK, &set, &cBefore);
  cHolding = true;
}

void SignalsHeld::release() {
  if (!cHolding) return;
  cHolding = false;
  ::sigprocmask(SIG_SETMASK, &cBefore, nullptr);
}

bool finalPath(const std::string &name, std::string &path) {
  path = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target;
    if (!mayFollow(path, st) || !linkTarget(path, target)) return false;
    path = std::move(target);
  }
  return false;
}

ReplacingFile::~ReplacingFile() {
  if (cTemp.empty()) return;
  SignalsHeld held;
  held.hold();
  if (!cRenamed) ::unlink(cTemp.c_str());
  untrack(cSlot);
}

std::string cannotOpenForWriting(const std::string &kind, const std::string &path, int createError) {
  return withReason("Could not open " + kind + " '" + path + "' for writing", createError);
}

std::string cannotWrite(const std::string &kind, const std::string &path, int renameError) {
  return withReason("Could not write " + kind + " '" + path + "'", renameError);
}

namespace {

// "<Kind> '<path>' ", the kind as writers name it in the middle of a message.
std::string startingWith(const std::string &kind, const std::string &path) {
  std::string message = kind + " '" + path + "' ";
  message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  return message;
}

std::string oldKeptIn(const std::string &oldKept) {
  return "its old contents could not be put back and are kept in '" + oldKept + "'.";
}

}  // namespace

std::string keptNew(const std::string &kind, const std::string &path, const std::string &oldKept) {
  const std::string message = startingWith(kind, path) + "holds the new output: ";
  if (oldKept.empty()) return message + "there was no old file, and the new one could not be removed.";
  return message + oldKeptIn(oldKept);
}

std::string keptAside(const std::string &kind, const std::string &path, const std::string &oldKept) {
  return startingWith(kind, path) + "has no file now: " + oldKeptIn(oldKept);
}

std::string leftOld(const std::string &kind, const std::string &path, const std::string &oldLeft) {
  return startingWith(kind, path) + "holds the new output; its old contents could not be removed and are left in '" +
         oldLeft + "'.";
}

bool ReplacingFile::create(const std::string &name, const std::string &tempPrefix) {
  cError = 0;
  if (!finalPath(name, cTarget) || !canReplace(cTarget)) return false;
  auto slash = cTarget.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : cTarget.substr(0, slash + 1)) + tempPrefix + "XXXXXX";
  takeSignals();
  SignalsHeld held;
  held.hold();
  cFd = ::mkstemp(temp.data());
  if (cFd < 0) {
    if (errno == ENOMEM) throw std::bad_alloc();
    if (errno == EMFILE || errno == ENFILE) cError = errno;
    return false;
  }
  if (!giveMode(cFd, modeFor(cTarget))) {
    ::close(cFd);
    cFd = -1;
    ::unlink(temp.c_str());
    return false;
  }
  cTemp = temp;
  cSlot = track(cTemp);
  return true;
}

bool ReplacingFile::rename() {
  ReplacingFile *self = this;
  SignalsHeld held;
  return renameTogether({&self, 1}, held) == 1;
}

size_t ReplacingFile::renameTogether(std::span<ReplacingFile *const> files, SignalsHeld &held) {
  if (files.empty()) return 0;
  const size_t last = files.size() - 1;
  // A signal that comes meanwhile ends the process only once every target holds its
  // new file, or every one its old.
  held.hold();
  size_t placed = 0;
  while (placed < files.size() &&
         (placed == last ? files[placed]->renameOver() : files[placed]->renameKeepingOld()))
    ++placed;
  for (size_t i = std::min(placed, last); i-- > 0;) {
    if (placed == files.size())
      files[i]->dropOld();
    else
      files[i]->restoreOld();
  }
  // They go through now, unless an old file is kept under a name that nothing removes:
  // the caller lets them through once it has said where, as a process ended before that
  // would leave the file there unnamed.
  const size_t looked = std::min(placed + 1, files.size());
  if (std::ranges::none_of(files.first(looked),
                           [](const ReplacingFile *file) { return file->cUndoRefused || file->cDropRefused; }))
    held.release();
  return placed;
}

// The reason is kept as the refusal comes: the steps that undo a group's renames make
// calls of their own, which may set errno again.
bool ReplacingFile::refused(int error) {
  cRenameError = error;
  return false;
}

bool ReplacingFile::renameOver() {
  if (std::rename(cTemp.c_str(), cTarget.c_str()) != 0) return refused(errno);
  cRenamed = true;
  untrack(cSlot);
  return true;
}

// The old file and the new one swap names, so the target never goes missing and
// restoreOld can swap them back; a file system that cannot swap names has the old file
// renamed aside first.
bool ReplacingFile::renameKeepingOld() {
  cOld.clear();
  struct stat st;
  if (cTemp.empty() || ::lstat(cTarget.c_str(), &st) != 0) return renameOver();
  if (::renameat2(AT_FDCWD, cTemp.c_str(), AT_FDCWD, cTarget.c_str(), RENAME_EXCHANGE) == 0) {
    cOld = cTemp;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return refused(errno);
  return renameAside();
}

bool ReplacingFile::renameAside() {
  // A name beside the temporary file, made as that was.
  std::string old = cTemp.substr(0, cTemp.size() - 6) + "XXXXXX";
  int fd = ::mkstemp(old.data());
  if (fd < 0) return refused(errno);
  ::close(fd);
  if (std::rename(cTarget.c_str(), old.c_str()) != 0) {
    refused(errno);
    ::unlink(old.c_str());
    return false;
  }
  if (!renameOver()) {
    // Refused back too: the target has no file now, and the old one, the only copy of
    // what it held, stays where it was set aside (untracked: nothing removes it).
    if (std::rename(old.c_str(), cTarget.c_str()) != 0) {
      cOld = old;
      cUndoRefused = true;
    }
    return false;
  }
  cOld = old;
  return true;
}

void ReplacingFile::restoreOld() {
  if (cOld.empty() ? ::unlink(cTarget.c_str()) == 0 : putOldBack()) {
    cOld.clear();
    return;
  }
  // Refused: the target keeps its new file. Its old one, where it had one, is the only
  // copy of what the target held: it stays where it waits, for the user to take back,
  // and neither the destructor nor a signal removes it.
  cUndoRefused = true;
  cRenamed = true;
  untrack(cSlot);
}

bool ReplacingFile::putOldBack() {
  if (cOld == cTemp)  // the new file is the temporary one again, and goes with it
    return ::renameat2(AT_FDCWD, cTemp.c_str(), AT_FDCWD, cTarget.c_str(), RENAME_EXCHANGE) == 0;
  return std::rename(cOld.c_str(), cTarget.c_str()) == 0;
}

void ReplacingFile::dropOld() {
  if (cOld.empty()) return;
  // Refused, the old file stays where it waits (a file already gone is no refusal).
  const bool dropped = ::unlink(cOld.c_str()) == 0 || errno == ENOENT;
  if (cOld == cTemp) {
    cRenamed = true;
    untrack(cSlot);
  }
  if (dropped)
    cOld.clear();
  else
    cDropRefused = true;
}

}  // namespace tova
