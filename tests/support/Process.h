#pragma once
// Runs a program as a child process and captures what it prints and its status.

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <sys/resource.h>
#include <functional>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -999;      // exit status as the parent sees it (255 for -1), or -999 if killed
  int signal = 0;         // terminating signal, 0 when it exited
  std::string out;        // standard output
  std::string err;        // standard error
  // The most memory the program held at once (its peak resident set), in KiB, as
  // runMeasuringPeak finds it; 0 from any other run. The system's own figure for a
  // child is not the program's: it is the larger of the program's and that of the
  // copy of the test process which the program replaced.
  long peakKb = 0;
};

// Runs in the child just before the program starts, to set what it alone should
// have (a resource limit, a signal disposition).
using PreExec = std::function<void()>;

// Runs program with args (argv[0] is the program path) in directory cwd (empty: the
// current one), with standard input closed and TZ set to UTC.
RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "",
              const PreExec &preExec = {});

// Runs program as run does (standard signals) and gives it limit to end: one that
// has not ended by then is killed, and inTime is false.
RunResult runWithin(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                    std::chrono::milliseconds limit, bool &inTime);

// System calls that fail in a program that runs under runFailingCalls, without being
// made, as a file system or the system fails them now and then (EIO, EPERM, EMFILE).
struct FailedCall {
  FailedCall(long number, int errorNumber, std::string file = "", unsigned first = 0)
      : call(number), error(errorNumber), path(std::move(file)), skip(first) {}

  long call;  // the call's number: SYS_fchmod, SYS_openat, SYS_read
  int error;  // the errno it fails with
  // When not empty, only the calls on this file: its opens by this name, the calls on a
  // descriptor that such an open gave, the renames of another file onto this name, and
  // its removal.
  // It may be a pattern, as the shell's ('*' for any characters), for a name not known
  // beforehand (a temporary file's).
  std::string path;
  // Of these calls, the first ones go through; every one after them fails.
  unsigned skip;
};

// The call that rename(3) makes: an output alone takes its name by it, and so does the
// last of outputs that go together (the others, where there is an old file, swap names
// with it by renameat2).
#if defined(SYS_rename)
constexpr long kRenameCall = SYS_rename;
#elif defined(SYS_renameat)
constexpr long kRenameCall = SYS_renameat;
#else
constexpr long kRenameCall = SYS_renameat2;
#endif

// The call that unlink(3) makes: a file that is to go goes by it.
#if defined(SYS_unlink)
constexpr long kUnlinkCall = SYS_unlink;
#else
constexpr long kUnlinkCall = SYS_unlinkat;
#endif

// A program's stop at a system call's entry or exit (Process.cpp).
struct CallStop;

// A program started as run starts it, watched while it runs. One that is neither
// waited for nor ended by then is killed by the destructor.
class Child {
public:
  Child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "",
        const PreExec &preExec = {});
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Sends the signal.
  void signal(int sig) const;
  // Stops the program (SIGSTOP) and waits until it is; false when it ended first.
  bool stop();
  // True once the program has ended.
  bool ended();
  // Waits for the end; what it printed and how it ended.
  RunResult wait();
  // For a program started with traceMe: follows its system calls until its first
  // rename of a file has returned, sends it sig there, and lets it go on untraced (a
  // program that makes no rename is followed to its end and gets no signal). False
  // when it could not be followed: the system lets no process be traced here.
  bool signalAfterFirstRename(int sig);

  // For a program started with traceMe: follows its system calls to its end and fails
  // those that failures name (see runFailingCalls). False when it could not be followed.
  bool failCalls(const std::vector<FailedCall> &failures);
  // As failCalls, and sends the program sig right after its first rename of a file that
  // went through, as signalAfterFirstRename does.
  bool failCallsSignalling(const std::vector<FailedCall> &failures, int sig);
  // A read of a file: the how-manieth (from 1), and from which byte offset (for a
  // read that names none, read(2), kNoOffset).
  struct FileRead {
    static constexpr uint64_t kNoOffset = ~uint64_t{0};
    unsigned nth;
    uint64_t offset;
  };
  // As failCalls, and runs then() right before the program's read of the file it
  // opened as path for which at is true, as beforeReading does (at a read that is
  // failed too, before it is failed).
  bool failCalls(const FailedCall &failure, const std::string &path, const std::function<bool(const FileRead &)> &at,
                 const std::function<void()> &then);
  // For a program started with traceMe: follows its system calls until it is about to
  // make a read of the file it opened as path for which at is true, runs then()
  // there, and lets the program go on untraced; one that makes no such read is
  // followed to its end. False when it could not be followed.
  bool beforeReading(const std::string &path, const std::function<bool(const FileRead &)> &at,
                     const std::function<void()> &then);
  // A file the program opened: the name it gave and the descriptor it got.
  struct OpenedFile {
    std::string name;
    int fd;
  };
  // For a program started with traceMe: follows its system calls to its end and keeps
  // every file it opened, in order, in opened. False when it could not be followed.
  bool recordOpens(std::vector<OpenedFile> &opened);
  // For a program started with traceMe: lets it run to its end and keeps in peakKb the
  // most memory it held at once, as it stands right before the end. False when it
  // could not be followed.
  bool measurePeak();

private:
  class ReadOfFile;
  bool failCalls(const std::vector<FailedCall> &failures, ReadOfFile *before, int sig);
  // Where a traced program is once it has gone on.
  enum class Next { kStop, kEnd, kLost };
  // Waits for the traced program's stop at its start and sets the tracing options.
  // False when the program was not traced (it has ended) or could not be followed.
  bool startTracing(int options);
  // Lets the traced program go on by request (PTRACE_SYSCALL, PTRACE_CONT) to its next
  // stop at a system call or an event, handing on the signals of its own; one that
  // cannot be followed on is lost.
  Next next(__ptrace_request request);
  // Lets the traced program go on from its start, handing every stop at a system call's
  // entry or exit to stop, until stop returns false (the program then goes on
  // untraced) or the program ends. False when it could not be followed.
  bool follow(const std::function<bool(const CallStop &)> &stop);
  // Ends a program that cannot be followed on, rather than leave it stopped: false.
  bool giveUp();
  void reaped(int waitStatus);
  pid_t cPid = -1;
  int cOutFd = -1;
  int cErrFd = -1;
  std::vector<char> cOutPath;
  std::vector<char> cErrPath;
  bool cEnded = false;
  RunResult cResult;
};

// For a PreExec: the program is traced by the test (see Child::signalAfterFirstRename).
void traceMe();

// Runs program as run does (standard signals) and sends it sig right after its first
// rename of a file: between the renames of outputs that go together. followed is false
// when no process can be followed here, and a test then skips.
RunResult signalAfterFirstRename(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &cwd, int sig, bool &followed);

// Runs program as run does (preExec too) and fails the calls that failure names.
// followed is false when no process can be followed here, or its calls cannot be
// failed on this machine (x86-64 only), and a test then skips.
RunResult runFailingCalls(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                          const FailedCall &failure, bool &followed, const PreExec &preExec = {});
// As runFailingCalls, with the calls that each of failures names failing at once (as
// every rename from some point on, of whatever kind). Each counts the calls it names on
// its own; a call that two name fails as the first of them says.
RunResult runFailingCalls(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                          const std::vector<FailedCall> &failures, bool &followed, const PreExec &preExec = {});

// Runs program as run does (preExec too) and keeps every file it opened (see
// Child::recordOpens) in opened. followed is false when no process can be followed
// here, and a test then skips.
RunResult runRecordingOpens(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                            std::vector<Child::OpenedFile> &opened, bool &followed, const PreExec &preExec = {});

// The ways the undo of a pair's first rename can be refused, for outputs whose first
// file is first (a name in the run's directory): its names swapped with its old file's
// and the swap back failing; its old file renamed aside (no names swap) and the rename
// back failing; and, with no old file, its new one that cannot be removed.
struct UndoRefusal {
  const char *name;
  bool oldExists;  // the first file has an old version, which the run keeps
  std::vector<FailedCall> failures;
};
std::vector<UndoRefusal> undoRefusals(const std::string &first);
// What a run says of the first file of such a pair after "holds the new output: ": where
// its old contents are kept (kept, the one temporary file left), or that it was new.
std::string undoRefusedHeld(const std::vector<std::string> &kept);

// Runs program as run does (standard signals) and fails the calls that failures name, as
// runFailingCalls does, and sends it sig right after its first rename of a file that went
// through, as signalAfterFirstRename does: a signal while outputs that go together take
// their names, and fail.
RunResult runFailingCallsSignalled(const std::string &program, const std::vector<std::string> &args,
                                   const std::string &cwd, const std::vector<FailedCall> &failures, int sig,
                                   bool &followed);

// Runs program as run does (preExec too) and measures the most memory it held at once
// (peakKb). measured is false when no process can be followed here: the program then
// runs to its end unmeasured.
RunResult runMeasuringPeak(const std::string &program, const std::vector<std::string> &args,
                           const std::string &cwd, bool &measured, const PreExec &preExec = {});

// Runs program in cwd as run does, and right before the read of the file it opens as
// path (relative to cwd) for which at is true, calls change with that file's path (as
// cwd/path). changed is false when no such read came; followed is false when no
// process can be followed here, and a test then skips.
RunResult changeBeforeReading(const std::string &program, const std::vector<std::string> &args,
                              const std::string &cwd, const std::string &path,
                              const std::function<bool(const Child::FileRead &)> &at,
                              const std::function<void(const std::string &)> &change, bool &followed,
                              bool &changed);

// As changeBeforeReading, and fails the calls that failure names as runFailingCalls
// does, following the program to its end: a change, and a failure after it (or of the
// very read it came before).
RunResult changeBeforeReadingFailing(const std::string &program, const std::vector<std::string> &args,
                                     const std::string &cwd, const std::string &path,
                                     const std::function<bool(const Child::FileRead &)> &at,
                                     const std::function<void(const std::string &)> &change,
                                     const FailedCall &failure, bool &followed, bool &changed);

// As changeBeforeReading, writing bytes over the file in place (see rewriteInPlace).
RunResult rewriteBeforeReading(const std::string &program, const std::vector<std::string> &args,
                               const std::string &cwd, const std::string &path,
                               const std::function<bool(const Child::FileRead &)> &at,
                               const std::vector<uint8_t> &bytes, bool &followed, bool &rewritten);

// The names of the entries of dir that begin with prefix, sorted.
std::vector<std::string> entriesStartingWith(const std::string &dir, const std::string &prefix);

// Watches dir while child runs and stops the child at a moment when an entry whose
// name begins with prefix exists (a file it is writing). False when the child ended
// first, or after a minute without such a moment.
bool stopWhilePresent(Child &child, const std::string &dir, const std::string &prefix);

// Runs program in dir and ends it by sig while it writes a file whose name begins
// with prefix: SIGXFSZ through a file-size limit of 1 MiB, which the file must
// outgrow; any other signal sent at a moment the file exists. before() runs ahead of
// every start: a run that was done with the file before it could be stopped is run
// again. caught is false when no run could be caught.
RunResult endBySignalWhileWriting(const std::string &program, const std::vector<std::string> &args,
                                  const std::string &dir, const std::string &prefix, int sig,
                                  const std::function<void()> &before, bool &caught);

// For a PreExec: the signals that end a program while it writes (SIGINT, SIGTERM,
// SIGHUP, SIGXFSZ and the others below) at their default actions and not blocked, as
// from a shell, and no core file.
void defaultSignals();
// Signals besides those four whose default action ends a program, some with a core
// file: from a closed pipe, a timer, a user, an abort, a power failure, real time.
std::vector<int> otherEndingSignals();
// For a PreExec: the program may hold no more than count descriptors at once, its
// standard input, output and error among them; the test's own others are closed.
void limitDescriptors(unsigned count);
// For a PreExec: no file may grow beyond bytes. With SIGXFSZ ignored a write past the
// limit fails as on a full disk; at its default action the signal ends the program.
void limitFileSize(uint64_t bytes);
// The signals above by name, for test names.
std::string signalName(int sig);

// For a PreExec: standard output is /dev/full, which refuses every write for want of
// space (ENOSPC).
void outputToFullDevice();
// For a PreExec: standard output is a pipe that nobody reads any more, with SIGPIPE
// at its default action (a write ends the program) or ignored (a write fails, EPIPE).
void outputToClosedPipe(bool ignoreSigpipe);

// Symbolic links in front of an output named "out" in a directory whose subdirectory
// "sub" holds "old": the output must land in written, and every link stay a link.
struct LinkShape {
  std::string name;
  std::vector<std::pair<std::string, std::string>> links;  // link, what it holds ("$" for the directory)
  std::string written;
};
// A relative, an absolute and a dangling link, and a chain whose second link's name is
// read against its own directory.
std::vector<LinkShape> outputLinkShapes();
// Makes sub/old (holding "old\n") and the shape's links in dir, with suffix added to
// every name (as ".cof" to "out" and to what it holds).
void makeLinks(const std::string &dir, const LinkShape &shape, const std::string &suffix = "");
// True when every link of the shape (with suffix) is a symbolic link still.
bool linksStay(const std::string &dir, const LinkShape &shape, const std::string &suffix = "");
bool isSymlink(const std::string &path);
inline void PrintTo(const LinkShape &shape, std::ostream *os) { *os << shape.name; }

// Path of a built program of the tool chain.
std::string programPath(const std::string &name);

// A fresh, empty temporary directory, removed by the destructor.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return cPath; }
  std::string file(const std::string &name) const { return cPath + "/" + name; }

private:
  std::string cPath;
};

// In this process, for its lifetime: SIGXFSZ ignored and no file may grow beyond
// bytes, so that a write past the limit fails as on a full disk.
class FileSizeLimit {
public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
  void (*cOldHandler)(int);
  struct rlimit cOld;
};

// A fresh directory with a file system of its own of about bytes (a tmpfs), which
// fills up as a disk does. Only root may mount one: mounted() is false elsewhere,
// and a test that needs it is skipped.
class SmallDisk {
public:
  explicit SmallDisk(uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return cMounted; }
  const std::string &path() const { return cDir.path(); }
  std::string file(const std::string &name) const { return cDir.file(name); }

private:
  TempDir cDir;
  bool cMounted = false;
};

// The file source mounted on the file target (which must exist) while the object lives:
// a name that no rename may replace. Only root may mount: mounted() is false
// elsewhere, and a test that needs it is skipped.
class BindMount {
public:
  BindMount(const std::string &source, const std::string &target);
  ~BindMount();
  BindMount(const BindMount &) = delete;
  BindMount &operator=(const BindMount &) = delete;
  bool mounted() const { return cMounted; }

private:
  std::string cTarget;
  bool cMounted = false;
};

// Gives a link (not what it names) to another user, as though that user had made it.
// Only root may: false elsewhere.
bool giveLinkTo(const std::string &link, uid_t uid);
// The unprivileged user that tests use as a second user.
inline constexpr uid_t kOtherUser = 65534;

std::vector<uint8_t> readBytes(const std::string &path);
std::string readText(const std::string &path);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);
void writeText(const std::string &path, const std::string &text);
// Writes bytes over the file at path where it lies, as cp onto an existing file does:
// the same file, its contents changed. It waits first for longer than a tick of a file
// system's clock, so that the file's times move.
void rewriteInPlace(const std::string &path, const std::vector<uint8_t> &bytes);
bool exists(const std::string &path);

// A change of a file's status that leaves its bytes as they were, and moves its change
// time: a chmod, an access time set (as touch -a), a new link to it. Each waits first,
// as rewriteInPlace does, so that the time moves.
struct StatusChange {
  const char *name;
  std::function<void(const std::string &path)> apply;
};
const std::vector<StatusChange> &statusChanges();

// Runs a program of the tool chain as an unprivileged user (uid 65534) when the tests
// run as root, who may read and write anything, and as it is otherwise. As root it
// runs a copy of the program that the user can reach wherever the build tree lies,
// and opens dir (where the run works) to every user.
class Unprivileged {
public:
  Unprivileged(const std::string &name, const std::string &dir);
  Unprivileged(const Unprivileged &) = delete;
  Unprivileged &operator=(const Unprivileged &) = delete;
  // False as root without a way to change users: a test then skips.
  bool possible() const { return !cProgram.empty(); }
  RunResult run(const std::vector<std::string> &args, const std::string &cwd) const;

private:
  TempDir cBin;
  std::string cProgram;
  std::vector<std::string> cPrefix;
};

}  // namespace testsupport
