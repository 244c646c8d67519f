/*
 * Runs programs as children for tests and, when a PreExec calls traceMe, follows them system call
 * by system call with ptrace. A Child forks, sends standard output and error to two temporary
 * files and runs the PreExec in the child before execv; wait() reaps it and reads both files.
 * Tracing starts with startTracing, which takes the stop after exec; next() resumes and skips the
 * program's own signals, and follow() hands each system-call stop to a callback until it returns
 * false or the program ends. On top of that, failCalls makes chosen calls fail with a chosen
 * error, ReadOfFile and DescriptorsOf run a change just before a read of a named file, and
 * measurePeak reads peak memory. The rest sets up processes and files: signal defaults, limits,
 * mounts, links, temporary directories.
 */
#include "Process.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef TOVA_BIN_DIR
// programPath joins this directory and a program name, so without the definition programs are
// looked up relative to the working directory.
#define TOVA_BIN_DIR "."
#endif

namespace testsupport {

namespace {
// SYS_rename and SYS_unlink are absent on some architectures, hence the #ifdefs; the *at forms
// always exist.
bool isRename(long call) {
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
  return call == SYS_renameat || call == SYS_renameat2;
}

bool isRemoval(long call) {
#ifdef SYS_unlink
  if (call == SYS_unlink) return true;
#endif
  return call == SYS_unlinkat;
}

// Reads to end of file; a read error ends the text silently with what was read so far.
std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

Child::Child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
             const PreExec &preExec) {
  // Both paths start from the same template; the error path is copied before mkstemp fills in the
  // XXXXXX, so each call gets its own name.
  std::string tmpl = std::filesystem::temp_directory_path() / ("tova_out_XXXXXX");
  cOutPath.assign(tmpl.begin(), tmpl.end());
  cOutPath.push_back('\0');
  cErrPath = cOutPath;
  cOutFd = ::mkstemp(cOutPath.data());
  cErrFd = ::mkstemp(cErrPath.data());
  if (cOutFd < 0 || cErrFd < 0) throw std::runtime_error("mkstemp failed");
  cPid = ::fork();
  if (cPid < 0) throw std::runtime_error("fork failed");
  // In the child: a chdir failure and an exec failure both end with 127. stdin is /dev/null and TZ
  // is UTC before preExec runs, so a preExec sees the redirected descriptors and can still change
  // them.
  if (cPid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(cOutFd, 1);
    ::dup2(cErrFd, 2);
    ::setenv("TZ", "UTC", 1);
    if (preExec) preExec();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Child::~Child() {
  // A child never reaped is killed and waited for, so no zombie is left; the temporary files are
  // then closed and removed.
  if (!cEnded) {
    ::kill(cPid, SIGKILL);
    ::waitpid(cPid, nullptr, 0);
  }
  ::close(cOutFd);
  ::close(cErrFd);
  ::unlink(cOutPath.data());
  ::unlink(cErrPath.data());
}

void Child::signal(int sig) const {
  // Only while not yet reaped: a reaped pid can already belong to another process.
  if (!cEnded) ::kill(cPid, sig);
}

// At most one of status and signal is set, by how the child ended.
void Child::reaped(int waitStatus) {
  cEnded = true;
  if (WIFEXITED(waitStatus)) cResult.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) cResult.signal = WTERMSIG(waitStatus);
}

// Returns false when the child ended instead of stopping, after recording how.
bool Child::stop() {
  if (cEnded) return false;
  ::kill(cPid, SIGSTOP);
  int st = 0;
  if (::waitpid(cPid, &st, WUNTRACED) != cPid) return false;
  if (WIFSTOPPED(st)) return true;
  reaped(st);
  return false;
}

bool Child::ended() {
  int st = 0;
  // WNOHANG makes this a poll; once reaped, cEnded stays true.
  if (!cEnded && ::waitpid(cPid, &st, WNOHANG) == cPid) reaped(st);
  return cEnded;
}

// The child's descriptors share the file offset with cOutFd and cErrFd, which stands at the end of
// what it wrote, so both are rewound before reading.
RunResult Child::wait() {
  int st = 0;
  if (!cEnded && ::waitpid(cPid, &st, 0) == cPid) reaped(st);
  ::lseek(cOutFd, 0, SEEK_SET);
  ::lseek(cErrFd, 0, SEEK_SET);
  cResult.out = slurp(cOutFd);
  cResult.err = slurp(cErrFd);
  return cResult;
}

struct CallStop {
  pid_t pid;
  struct __ptrace_syscall_info info;
};

// Always false, so callers can write `ok || giveUp()`.
bool Child::giveUp() {
  ::kill(cPid, SIGKILL);
  return false;
}

// PTRACE_TRACEME makes the program stop after exec; this takes that stop before setting the
// options. A child that ends instead is reaped and reported as not traced.
bool Child::startTracing(int options) {
  int st = 0;
  // A traced program stops at its start; one that does not was not traced.
  if (cEnded || ::waitpid(cPid, &st, 0) != cPid) return false;
  if (!WIFSTOPPED(st)) {
    reaped(st);
    return false;
  }
  return ::ptrace(PTRACE_SETOPTIONS, cPid, nullptr, options) == 0 || giveUp();
}

Child::Next Child::next(__ptrace_request request) {
  int pass = 0;
  for (;;) {
    int st = 0;
    // pass is the signal held back at the last stop; resuming with it delivers it to the program.
    // A ptrace or waitpid failure kills the child and reports it lost.
    if (::ptrace(request, cPid, nullptr, pass) != 0 || ::waitpid(cPid, &st, 0) != cPid) {
      giveUp();
      return Next::kLost;
    }
    if (!WIFSTOPPED(st)) {
      reaped(st);
      return Next::kEnd;
    }
    // A stop at a system call or an event is the tracer's; a signal of the program's
    // own goes on to it.
    if (WSTOPSIG(st) == (SIGTRAP | 0x80) || st >> 16 != 0) return Next::kStop;
    // A stop by the program's own signal, e.g. SIGUSR1: it is passed on at the next resume and
    // waiting goes on.
    pass = WSTOPSIG(st);
  }
}

// True when the program was followed to its end or detached cleanly once the callback returned
// false; false when it was lost (and killed) or never traced.
bool Child::follow(const std::function<bool(const CallStop &)> &stop) {
  if (!startTracing(PTRACE_O_TRACESYSGOOD)) return false;
  for (;;) {
    const Next at = next(PTRACE_SYSCALL);
    if (at != Next::kStop) return at == Next::kEnd;
    CallStop call{cPid, {}};
    // The call returns the size of the data it filled, so 0 or less means no information.
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, cPid, sizeof call.info, &call.info) <= 0) return giveUp();
    if (!stop(call)) return ::ptrace(PTRACE_DETACH, cPid, nullptr, 0) == 0 || giveUp();
  }
}

namespace {
// The most memory the image of process pid has held at once, in KiB (0 when not told):
// the image the program's start made, without that of the process it replaced.
long highWaterKb(pid_t pid) {
  // VmHWM is reported in kB, and atol stops at the unit. rfind(key, 0) == 0 tests that the line
  // starts with the key.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = "VmHWM:";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}
}  // namespace

// PTRACE_O_TRACEEXIT stops each thread just before it exits, while /proc still shows the image, so
// the high-water mark is read at every such stop and the last one stands. True only when the
// program ended and a nonzero peak was read.
bool Child::measurePeak() {
  if (!startTracing(PTRACE_O_TRACEEXIT)) return false;
  for (;;) {
    // The only stops left are the program's threads ending, each with its image still
    // there; the last is the program's end.
    const Next at = next(PTRACE_CONT);
    if (at != Next::kStop) return at == Next::kEnd && cResult.peakKb > 0;
    cResult.peakKb = highWaterKb(cPid);
  }
}

bool Child::signalAfterFirstRename(int sig) {
  long call = -1;
  // A program that ends before any rename is followed to its end, and never sent the signal.
  return follow([&](const CallStop &at) {
    // The call number is kept from the entry, since the exit stop is matched against it; on the
    // first rename that returns 0 the signal is sent and the program detached.
    if (at.info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      call = static_cast<long>(at.info.entry.nr);
    } else if (at.info.op == PTRACE_SYSCALL_INFO_EXIT && isRename(call) && at.info.exit.rval == 0) {
      ::kill(at.pid, sig);
      return false;
    }
    return true;
  });
}

namespace {

bool isOpen(long call) {
#ifdef SYS_open
  if (call == SYS_open) return true;
#endif
  return call == SYS_openat;
}

// The string at address in the stopped program, read a page at most at a time so that
// no read runs past the page where the string ends.
std::string stringAt(pid_t pid, uint64_t address) {
  // Each read stops at the end of the page: with 4096-byte pages and address 0x1ffc only 4 bytes
  // are read first. Texts are cut at about 4096 characters, and a failed read returns what was
  // read so far.
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  std::string text;
  char buffer[512];
  while (text.size() < 4096) {
    const uint64_t n = std::min<uint64_t>(sizeof buffer, page - address % page);
    struct iovec local = {buffer, n};
    struct iovec remote = {reinterpret_cast<void *>(address), n};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    const auto end = std::find(buffer, buffer + got, '\0');
    text.append(buffer, end);
    if (end != buffer + got) break;
    address += static_cast<uint64_t>(got);
  }
  return text;
}

// At a call's entry: the call is not made. At its exit: it returns value.
#if defined(__x86_64__)
bool skipCall(pid_t pid) {
  // On x86-64, a system call number of -1 at entry makes the kernel skip the call; the value put
  // into rax at exit is what the program sees returned.
  return ::ptrace(PTRACE_POKEUSER, pid, offsetof(struct user_regs_struct, orig_rax), -1L) == 0;
}
bool setResult(pid_t pid, long value) {
  return ::ptrace(PTRACE_POKEUSER, pid, offsetof(struct user_regs_struct, rax), value) == 0;
}
constexpr bool kCanFailCalls = true;
#else
// Elsewhere calls cannot be failed: failCalls sees kCanFailCalls false and kills the program.
bool skipCall(pid_t) { return false; }
bool setResult(pid_t, long) { return false; }
constexpr bool kCanFailCalls = false;
#endif

}  // namespace

namespace {

// The name a rename gives its file: the second argument of rename, the fourth of the
// calls that take a directory with each name.
uint64_t renamedTo(const CallStop &at) {
  // rename(old, new) carries the new name in args[1]; renameat and renameat2 carry (dirfd, old,
  // dirfd, new), so args[3].
  const auto &args = at.info.entry.args;
#ifdef SYS_rename
  if (static_cast<long>(at.info.entry.nr) == SYS_rename) return args[1];
#endif
  return args[3];
}

// The descriptors that a followed program holds of the file it opens by one name
// (every file, for an empty name), told call by call.
class DescriptorsOf {
public:
  // cPath is used as an fnmatch pattern against the name as the program passed it. cHeld gets each
  // descriptor a matching open returned and loses it at close, so later calls can be matched by
  // descriptor.
  explicit DescriptorsOf(std::string path) : cPath(std::move(path)) {}

  // At a call's entry: true when it opens the file or works on one of its descriptors,
  // renames another file onto its name or removes it.
  bool enter(const CallStop &at) {
    const long call = static_cast<long>(at.info.entry.nr);
    const auto &args = at.info.entry.args;
    // openat's name is its second argument, open's its first. cOpening stays set until the exit
    // stop, where leave records the returned descriptor.
    cOpening = !cPath.empty() && isOpen(call) && named(at.pid, call == SYS_openat ? args[1] : args[0]);
    if (isRename(call)) return cPath.empty() || named(at.pid, renamedTo(at));
    if (isRemoval(call)) return cPath.empty() || named(at.pid, call == SYS_unlinkat ? args[1] : args[0]);
    // An open's args[0] is a name or a directory descriptor, not a held descriptor, so opens match
    // only by name.
    const bool onFile = cPath.empty() || cOpening || (!isOpen(call) && cHeld.count(args[0]));
    // The descriptor is dropped at the close's entry, so an unrelated open that later gets the
    // same number is not taken for the file.
    if (call == SYS_close) cHeld.erase(args[0]);
    return onFile;
  }
  // At the exit of a call that was made.
  void leave(const CallStop &at) {
    // A failed open returns a negative value and adds nothing.
    if (cOpening && at.info.exit.rval >= 0) cHeld.insert(static_cast<uint64_t>(at.info.exit.rval));
    cOpening = false;
  }

private:
  bool named(pid_t pid, uint64_t name) const { return ::fnmatch(cPath.c_str(), stringAt(pid, name).c_str(), 0) == 0; }

  std::string cPath;
  std::set<uint64_t> cHeld;  // the file's, while open
  bool cOpening = false;
};

}  // namespace

// Runs then, once, right before a followed program's read of the file it opens by a
// name for which at is true.
class Child::ReadOfFile {
public:
  // at and then are held by reference, so they must outlive this object; both callers keep them
  // alive for the whole follow.
  ReadOfFile(const std::string &path, const std::function<bool(const FileRead &)> &at,
             const std::function<void()> &then)
      : cFile(path), cAt(at), cThen(then) {}

  // At every stop of the program: true once then has run.
  bool stop(const CallStop &stop) {
    // Every exit goes to leave, so descriptors are learned even from calls that are not reads.
    if (cDone) return true;
    if (stop.info.op == PTRACE_SYSCALL_INFO_EXIT) {
      cFile.leave(stop);
      return false;
    }
    if (stop.info.op != PTRACE_SYSCALL_INFO_ENTRY || !cFile.enter(stop)) return false;
    const auto call = stop.info.entry.nr;
    if (call != SYS_read && call != SYS_pread64) return false;
    // cReads counts only the matching reads, from 1. A pread64 carries its file offset, a plain
    // read kNoOffset; when at says no, nothing runs and the next read is asked again.
    if (!cAt({++cReads, call == SYS_pread64 ? stop.info.entry.args[3] : FileRead::kNoOffset})) return false;
    cThen();
    cDone = true;
    return true;
  }

private:
  DescriptorsOf cFile;
  const std::function<bool(const FileRead &)> &cAt;
  const std::function<void()> &cThen;
  unsigned cReads = 0;
  bool cDone = false;
};

bool Child::failCalls(const std::vector<FailedCall> &failures) { return failCalls(failures, nullptr, 0); }

bool Child::failCallsSignalling(const std::vector<FailedCall> &failures, int sig) {
  return failCalls(failures, nullptr, sig);
}

bool Child::failCalls(const FailedCall &failure, const std::string &path,
                      const std::function<bool(const FileRead &)> &at, const std::function<void()> &then) {
  ReadOfFile read(path, at, then);
  return failCalls({failure}, &read, 0);
}

namespace {

// One of the failures of a followed program: its calls, told call by call.
class Failure {
public:
  // cCall refers into the caller's vector, which outlives the follow. cSkip counts matching calls
  // still to let through: with skip 1 the first is made and the second fails.
  explicit Failure(const FailedCall &call) : cCall(call), cSkip(call.skip), cFile(call.path) {}

  // At a call's entry: true when this failure fails the call. Every failure sees every
  // call, so that each knows its file's descriptors.
  bool enter(const CallStop &at) {
    // cFile.enter runs before the call number is checked, so descriptors are tracked from every
    // call, not only the failed kind.
    if (!cFile.enter(at) || static_cast<long>(at.info.entry.nr) != cCall.call) return false;
    if (cSkip == 0) return true;
    --cSkip;
    return false;
  }
  // At the exit of a call that was made.
  void leave(const CallStop &at) { cFile.leave(at); }
  int error() const { return cCall.error; }

private:
  const FailedCall &cCall;
  unsigned cSkip;
  DescriptorsOf cFile;
};

}  // namespace

// At each entry every failure sees the call, and the first that matches fails it: skipCall at
// entry, -error as the return at exit. A failed call never reaches leave, so an open that was
// failed adds no descriptor. sig is sent once, after the first rename that was made and returned
// 0. If a register could not be set, the program is detached and then killed.
bool Child::failCalls(const std::vector<FailedCall> &failures, ReadOfFile *before, int sig) {
  if (!kCanFailCalls) {
    signal(SIGKILL);
    return false;
  }
  std::vector<Failure> all(failures.begin(), failures.end());
  const Failure *failing = nullptr;
  long call = -1;
  bool lost = false;
  const bool followed = follow([&](const CallStop &at) {
    // before sees each stop first, so its change runs just before the read is made, or failed.
    if (before) before->stop(at);
    if (at.info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      call = static_cast<long>(at.info.entry.nr);
      failing = nullptr;
      for (Failure &failure : all)
        if (failure.enter(at) && !failing) failing = &failure;
      if (failing && !skipCall(at.pid)) lost = true;
    } else if (at.info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (failing && !setResult(at.pid, -failing->error())) lost = true;
      if (!failing) {
        for (Failure &failure : all) failure.leave(at);
        if (sig && isRename(call) && at.info.exit.rval == 0) {
          ::kill(at.pid, sig);
          sig = 0;
        }
      }
      failing = nullptr;
    }
    return !lost;
  });
  if (lost) signal(SIGKILL);
  return followed && !lost;
}

// Once then has run, read.stop returns true and the program is detached and runs on untraced.
bool Child::beforeReading(const std::string &path, const std::function<bool(const FileRead &)> &at,
                          const std::function<void()> &then) {
  ReadOfFile read(path, at, then);
  return follow([&](const CallStop &stop) { return !read.stop(stop); });
}

bool Child::recordOpens(std::vector<OpenedFile> &opened) {
  bool opening = false;
  std::string name;
  // The name is read at entry, while the argument still points at it; only an open that returned a
  // descriptor is recorded, with that descriptor.
  return follow([&](const CallStop &at) {
    if (at.info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      const long call = static_cast<long>(at.info.entry.nr);
      opening = isOpen(call);
      if (opening) name = stringAt(at.pid, call == SYS_openat ? at.info.entry.args[1] : at.info.entry.args[0]);
    } else if (at.info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (opening && at.info.exit.rval >= 0) opened.push_back({name, static_cast<int>(at.info.exit.rval)});
      opening = false;
    }
    return true;
  });
}

// Meant for a PreExec: every descriptor above 2 is closed, then the soft limit is set to count and
// the hard limit is kept.
void limitDescriptors(unsigned count) {
  for (int fd = 3, open = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < open; ++fd) ::close(fd);
  struct rlimit limit;
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = count;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The program stops after its exec, which is the stop startTracing waits for.
void traceMe() { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }

RunResult signalAfterFirstRename(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &cwd, int sig, bool &followed) {
  Child child(program, args, cwd, [] {
    defaultSignals();
    traceMe();
  });
  followed = child.signalAfterFirstRename(sig);
  return child.wait();
}

namespace {
// A PreExec for a program followed to its end: preExec, then traceMe.
PreExec tracedToItsEnd(const PreExec &preExec) {
  // preExec is captured by reference; the lambda runs only inside the Child constructor, while the
  // argument is still alive.
  return [&preExec] {
    if (preExec) preExec();
    // Followed to its end, the program could not be stopped by the leak checker of a
    // sanitizer build, which stops its threads as a tracer does: the checker stays
    // off (a program built without it pays the setting no heed).
    const char *options = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
    traceMe();
  };
}
}  // namespace

std::vector<UndoRefusal> undoRefusals(const std::string &first) {
  // Each case names the calls to fail: the system call, the error, a path pattern (empty for every
  // file) and how many matching calls to let through first.
  return {
      {"swapped", true, {{SYS_renameat2, EIO, "", 1}, {kRenameCall, EIO}}},
      {"aside", true, {{SYS_renameat2, EINVAL}, {kRenameCall, EIO, "", 2}}},
      {"new", false, {{kRenameCall, EIO, "", 1}, {kUnlinkCall, EIO, first}}},
  };
}

// The message ending that tests expect: the first kept name when there is one, otherwise that
// there was no old file.
std::string undoRefusedHeld(const std::vector<std::string> &kept) {
  return kept.empty() ? "there was no old file, and the new one could not be removed."
                      : "its old contents could not be put back and are kept in '" + kept[0] + "'.";
}

RunResult runFailingCalls(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                          const FailedCall &failure, bool &followed, const PreExec &preExec) {
  return runFailingCalls(program, args, cwd, std::vector<FailedCall>{failure}, followed, preExec);
}

RunResult runFailingCalls(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                          const std::vector<FailedCall> &failures, bool &followed, const PreExec &preExec) {
  // Traced to its end, with the leak checker off, so every call can be watched.
  Child child(program, args, cwd, tracedToItsEnd(preExec));
  followed = child.failCalls(failures);
  return child.wait();
}

RunResult runFailingCallsSignalled(const std::string &program, const std::vector<std::string> &args,
                                   const std::string &cwd, const std::vector<FailedCall> &failures, int sig,
                                   bool &followed) {
  const PreExec standard = defaultSignals;
  Child child(program, args, cwd, tracedToItsEnd(standard));
  followed = child.failCallsSignalling(failures, sig);
  return child.wait();
}

RunResult runRecordingOpens(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                            std::vector<Child::OpenedFile> &opened, bool &followed, const PreExec &preExec) {
  Child child(program, args, cwd, tracedToItsEnd(preExec));
  followed = child.recordOpens(opened);
  return child.wait();
}

RunResult runMeasuringPeak(const std::string &program, const std::vector<std::string> &args,
                           const std::string &cwd, bool &measured, const PreExec &preExec) {
  Child child(program, args, cwd, tracedToItsEnd(preExec));
  measured = child.measurePeak();
  return child.wait();
}

RunResult changeBeforeReading(const std::string &program, const std::vector<std::string> &args,
                              const std::string &cwd, const std::string &path,
                              const std::function<bool(const Child::FileRead &)> &at,
                              const std::function<void(const std::string &)> &change, bool &followed,
                              bool &changed) {
  // Traced by traceMe alone: beforeReading detaches once the change has run.
  Child child(program, args, cwd, traceMe);
  changed = false;
  followed = child.beforeReading(path, at, [&] {
    // The change gets the path joined to the working directory, so path must be relative to cwd.
    change(cwd + "/" + path);
    changed = true;
  });
  return child.wait();
}

RunResult changeBeforeReadingFailing(const std::string &program, const std::vector<std::string> &args,
                                     const std::string &cwd, const std::string &path,
                                     const std::function<bool(const Child::FileRead &)> &at,
                                     const std::function<void(const std::string &)> &change,
                                     const FailedCall &failure, bool &followed, bool &changed) {
  // An empty PreExec: tracedToItsEnd only turns the leak checker off and calls traceMe.
  const PreExec nothing;
  Child child(program, args, cwd, tracedToItsEnd(nothing));
  changed = false;
  followed = child.failCalls(failure, path, at, [&] {
    change(cwd + "/" + path);
    changed = true;
  });
  return child.wait();
}

RunResult rewriteBeforeReading(const std::string &program, const std::vector<std::string> &args,
                               const std::string &cwd, const std::string &path,
                               const std::function<bool(const Child::FileRead &)> &at,
                               const std::vector<uint8_t> &bytes, bool &followed, bool &rewritten) {
  return changeBeforeReading(
      program, args, cwd, path, at, [&bytes](const std::string &file) { rewriteInPlace(file, bytes); }, followed,
      rewritten);
}

RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
              const PreExec &preExec) {
  // The temporary Child is destroyed after wait(), which closes and removes its output files.
  return Child(program, args, cwd, preExec).wait();
}

RunResult runWithin(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                    std::chrono::milliseconds limit, bool &inTime) {
  Child child(program, args, cwd);
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 5 ms. inTime is taken before the kill, and the kill does nothing to a child
  // already reaped.
  while (!child.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  inTime = child.ended();
  child.signal(SIGKILL);
  return child.wait();
}

std::vector<std::string> entriesStartingWith(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing directory give no names instead of throwing; the names are
  // sorted so results compare in a fixed order.
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Polls every 100 µs, for at most a minute, for an entry starting with prefix; true leaves the
// child stopped while such an entry exists.
bool stopWhilePresent(Child &child, const std::string &dir, const std::string &prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!child.ended() && std::chrono::steady_clock::now() < deadline) {
    if (entriesStartingWith(dir, prefix).empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    // The entries are looked at again after the stop, since the child may have finished the file
    // in between.
    if (!child.stop()) return false;
    if (!entriesStartingWith(dir, prefix).empty()) return true;
    // It finished that file between the look and the stop: on to the next moment.
    child.signal(SIGCONT);
  }
  return false;
}

RunResult endBySignalWhileWriting(const std::string &program, const std::vector<std::string> &args,
                                  const std::string &dir, const std::string &prefix, int sig,
                                  const std::function<void()> &before, bool &caught) {
  caught = true;
  before();
  // SIGXFSZ is not sent by hand: a 1 MiB file-size limit makes the kernel send it when a write
  // goes past it, and defaultSignals leaves its action at the default.
  if (sig == SIGXFSZ) {
    return run(program, args, dir, [] {
      defaultSignals();
      limitFileSize(1 << 20);
    });
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    // before() runs again for each further attempt, before a new child is started.
    if (attempt > 0) before();
    Child child(program, args, dir, defaultSignals);
    if (!stopWhilePresent(child, dir, prefix)) continue;
    // The signal is sent while the child is stopped, and SIGCONT lets it run on to take that
    // signal. After 10 attempts that never catch the file, caught is false and an empty result is
    // returned.
    child.signal(sig);
    child.signal(SIGCONT);
    return child.wait();
  }
  caught = false;
  return RunResult{};
}

void defaultSignals() {
  // Ignored signals stay ignored across exec, so each is set back to its default; the mask is
  // emptied so none stays blocked, and a core size of 0 means signal deaths write no core files.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(sig, SIG_DFL);
  for (int sig : otherEndingSignals()) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

// SIGXFSZ is ignored while the limit holds, so a write past it fails with EFBIG instead of ending
// the test process; the destructor puts back both the limit and the handler.
FileSizeLimit::FileSizeLimit(uint64_t bytes) : cOldHandler(::signal(SIGXFSZ, SIG_IGN)) {
  ::getrlimit(RLIMIT_FSIZE, &cOld);
  limitFileSize(bytes);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &cOld);
  ::signal(SIGXFSZ, cOldHandler);
}

SmallDisk::SmallDisk(uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  // Mounting needs root: otherwise, or when the mount fails, cMounted is false and cDir is an
  // ordinary directory with no size limit.
  cMounted = ::geteuid() == 0 && ::mount("tova_test", cDir.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while files on the disk are still open.
  if (cMounted) ::umount2(cDir.path().c_str(), MNT_DETACH);
}

BindMount::BindMount(const std::string &source, const std::string &target) : cTarget(target) {
  // Like SmallDisk, this takes effect only as root; cMounted tells whether it did.
  cMounted = ::geteuid() == 0 && ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount() {
  if (cMounted) ::umount2(cTarget.c_str(), MNT_DETACH);
}

bool giveLinkTo(const std::string &link, uid_t uid) {
  // lchown changes the link itself rather than its target; a gid of -1 leaves the group unchanged.
  return ::geteuid() == 0 && ::lchown(link.c_str(), uid, static_cast<gid_t>(-1)) == 0;
}

std::vector<int> otherEndingSignals() {
  return {SIGQUIT, SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX};
}

void limitFileSize(uint64_t bytes) {
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

void outputToFullDevice() {
  int full = ::open("/dev/full", O_WRONLY);
  ::dup2(full, 1);
  ::close(full);
}

void outputToClosedPipe(bool ignoreSigpipe) {
  int ends[2];
  if (::pipe(ends) != 0) ::_exit(127);
  ::dup2(ends[1], 1);
  ::close(ends[0]);
  ::close(ends[1]);
  ::signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
}

std::string signalName(int sig) {
  // SIGRTMIN and SIGRTMAX are not constants, so they cannot be case labels; realtime signals are
  // named by their distance from SIGRTMIN, e.g. SIGRTMIN + 2 as "SIGRTMIN2". The names become test
  // names, so they keep to letters and digits.
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGQUIT: return "SIGQUIT";
    case SIGABRT: return "SIGABRT";
    case SIGPIPE: return "SIGPIPE";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
  }
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN" + std::to_string(sig - SIGRTMIN);
  return "signal" + std::to_string(sig);
}

std::vector<LinkShape> outputLinkShapes() {
  // Each shape lists links as (link, target), relative to the test directory, and last the file
  // the output name ends up at. A target starting with '$' has it replaced by the directory,
  // making it absolute.
  return {{"Relative", {{"out", "sub/old"}}, "sub/old"},
          {"Absolute", {{"out", "$/sub/old"}}, "sub/old"},
          {"Dangling", {{"out", "sub/new"}}, "sub/new"},
          {"Chain", {{"out", "sub/hop"}, {"sub/hop", "old"}}, "sub/old"}};
}

void makeLinks(const std::string &dir, const LinkShape &shape, const std::string &suffix) {
  // The suffix goes on both link and target, so several shapes can sit in one directory. In
  // "Chain" sub/hop points at "old", resolved inside sub; in "Dangling" sub/new is never made.
  std::filesystem::create_directories(dir + "/sub");
  writeText(dir + "/sub/old" + suffix, "old\n");
  for (auto [link, target] : shape.links) {
    if (target[0] == '$') target = dir + target.substr(1);
    std::filesystem::create_symlink(target + suffix, dir + "/" + link + suffix);
  }
}

bool linksStay(const std::string &dir, const LinkShape &shape, const std::string &suffix) {
  // lstat, so each link must still be a link rather than be followed.
  for (const auto &link : shape.links)
    if (!isSymlink(dir + "/" + link.first + suffix)) return false;
  return true;
}

bool isSymlink(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string programPath(const std::string &name) { return std::string(TOVA_BIN_DIR) + "/" + name; }

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path() / "tova_test_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp fills in the XXXXXX of the buffer, which is then kept as the path.
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  cPath = buf.data();
}

TempDir::~TempDir() {
  // Every step takes an error_code, so the destructor never throws; owner permissions are added to
  // every entry before removal.
  std::error_code ec;
  // Restore write permission first, so tests that make a directory read-only clean up.
  for (auto &e : std::filesystem::recursive_directory_iterator(cPath, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::permissions(cPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(cPath, ec);
}

std::vector<uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, as readText gives an empty string.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void rewriteInPlace(const std::string &path, const std::vector<uint8_t> &bytes) {
  // O_TRUNC rewrites the existing file and keeps its inode, unlike replacing it by a new file; a
  // short write throws.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) throw std::runtime_error("cannot rewrite " + path);
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot rewrite " + path);
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

const std::vector<StatusChange> &statusChanges() {
  // Each change waits 20 ms, then alters the file's status and leaves its contents alone. The list
  // is built once and kept for every caller.
  auto after = [](void (*change)(const std::string &)) {
    return [change](const std::string &path) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      change(path);
    };
  };
  static const std::vector<StatusChange> changes = {
      {"chmod", after([](const std::string &path) {
         struct stat st;
         // XOR flips the others-execute bit, so calling it again restores the old mode.
         if (::stat(path.c_str(), &st) != 0 || ::chmod(path.c_str(), (st.st_mode & 07777) ^ S_IXOTH) != 0)
           throw std::runtime_error("cannot chmod " + path);
       })},
      {"access time", after([](const std::string &path) {
         // Sets the access time to 1000000000 seconds and, with UTIME_OMIT, leaves the
         // modification time as it is.
         const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
         if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
           throw std::runtime_error("cannot set the access time of " + path);
       })},
      {"link", after([](const std::string &path) {
         // An old path.link is removed first, so the change can run more than once.
         const std::string link = path + ".link";
         ::unlink(link.c_str());
         if (::link(path.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + path);
       })},
  };
  return changes;
}

Unprivileged::Unprivileged(const std::string &name, const std::string &dir) {
  namespace fs = std::filesystem;
  const std::string program = programPath(name);
  // Without root the program runs directly. As root it is copied into cBin with every permission
  // and run through setpriv under user and group 65534 with no extra groups; dir is opened to all
  // so that user can work in it. Without setpriv, cProgram stays empty.
  if (::geteuid() != 0) {
    cProgram = program;
    return;
  }
  const std::string setpriv = "/usr/bin/setpriv";
  if (!exists(setpriv)) return;
  fs::permissions(dir, fs::perms::all);
  fs::permissions(cBin.path(), fs::perms::all);
  fs::copy_file(program, cBin.file(name));
  fs::permissions(cBin.file(name), fs::perms::all);
  cPrefix = {"--reuid=65534", "--regid=65534", "--clear-groups", cBin.file(name)};
  cProgram = setpriv;
}

// The setpriv prefix (empty without root) comes before the caller's arguments.
RunResult Unprivileged::run(const std::vector<std::string> &args, const std::string &cwd) const {
  std::vector<std::string> all = cPrefix;
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::run(cProgram, all, cwd);
}

}  // namespace testsupport
