#pragma once
// How a program ends. A fatal error deep inside a reader does not leave the process
// on the spot: it throws ExitRequest, which unwinds to the program's entry wrapper,
// so every destructor on the way runs, every file is closed, and an in-process
// caller (a test or a fuzz harness) may go on after it.

#include <ostream>
#include <string>
#include <vector>

namespace tova {

// The status the program ends with, carried from where the run was ended.
struct ExitRequest {
  int status;
};

// Ends the run with status: throws ExitRequest.
[[noreturn]] void exitWith(int status);

// What a run that ran out of memory reports.
inline constexpr char kOutOfMemory[] = "Out of memory.";

// A read that cannot go on and leaves nothing sound to report from: an input that
// changed between two reads of it, or one that could not be opened again to go on
// reading it. Whatever was made of the input so far is of no use, so the run is
// unwound as for an ExitRequest; runMain reports the message as an error and ends
// with status 1.
struct ReadFailure {
  std::string message;
};

// Puts /dev/null, opened read-only, in the place of each standard descriptor (0, 1, 2)
// the program was started with closed, so that no file the run opens takes that place
// and takes in what is printed: a write to such a standard output or error still fails
// with EBADF, at the same points as on the closed descriptor (stdout's buffer keeps the
// size it had), and a read of such an input finds its end. The stand-ins are inherited
// by the programs a run starts, which start alike. When /dev/null cannot be opened it
// prints on standard error, if that is open,
//   <program>: could not open /dev/null: <the system's reason>
// and returns false: the run must end with status 1 before it touches a file. Called
// first thing in main; with all three open it costs three fstat calls.
bool holdStandardDescriptors();

// Runs body and returns its status, or that of the ExitRequest that ended it, as
// endStandardOutput leaves it; 1 without running it when holdStandardDescriptors, called
// first, fails. Every program's main is only this call. (A request that no caller
// catches still ends the process with its status, but without unwinding.)
// A body that runs out of memory (std::bad_alloc, or std::length_error from a
// container asked to grow past its limit) is unwound too, so its outputs go as on any
// failure; the run then reports kOutOfMemory as an error, prints the summary and
// ends with status 1. A ReadFailure is unwound and reported the same way.
int runMain(int argc, char **argv, int (*body)(int, char **));

// Ends a run's writes to standard output: flushes them, and when that flush or any
// write to standard output before it failed, prints on standard error
//   <program>: could not write to standard output: <the system's reason>
// (the program named as it was started, argv[0] without its directory) and returns 1
// in place of a status of 0; any other status is returned as it is. The reason is that
// of this flush. A failure met earlier that left nothing for it to write again has lost
// its reason by now; it is given as "Input/output error".
int endStandardOutput(int status);

// std::cout for the last lines of a run (the summary, a help screen, a usage message),
// which end it unflushed. A failed write to standard output before them marked the
// stream bad, and would drop them: cleared of that, they are written all the same and
// meet the failure again in the flush of endStandardOutput, which then gives its reason.
std::ostream &lastOutput();

// Removes, when it ends, every file that an OutFile opened for writing while it was
// the current guard, unless keep() was called first: a run that fails leaves none of
// the outputs it had started behind. Guards nest; the newest one is current.
class OutputGuard {
public:
  OutputGuard();
  ~OutputGuard();
  OutputGuard(const OutputGuard &) = delete;
  OutputGuard &operator=(const OutputGuard &) = delete;

  // The run succeeded: its outputs stay.
  void keep() { cKeep = true; }
  // Called by OutFile for every file it opened; a no-op without a current guard.
  static void opened(const std::string &path);

private:
  OutputGuard *cOuter;
  std::vector<std::string> cPaths;
  bool cKeep = false;
};

}  // namespace tova
