#include "Entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include "Error.h"

namespace tova {

namespace {
OutputGuard *gCurrentGuard = nullptr;

// A main that does not go through runMain still ends with the status it was given, as
// an exit would have ended it, rather than aborting on the uncaught request.
std::terminate_handler gPreviousTerminate = nullptr;

[[noreturn]] void exitOnUncaughtRequest() {
  if (std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const ExitRequest &request) {
      std::exit(endStandardOutput(request.status));
    } catch (...) {
    }
  }
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

[[maybe_unused]] const bool gTerminateInstalled = (gPreviousTerminate = std::set_terminate(exitOnUncaughtRequest), true);

// By the time the failure is caught, everything the run held has been freed on the
// way out, so the message and the summary have the memory they need.
int endWithError(const char *message) {
  // A stream that failed to grow has marked itself bad; the message must still go out.
  std::cout.clear();
  try {
    Error::report(Error::error, "main()", message);
    Error::terminate(1);
  } catch (const ExitRequest &request) {
    return request.status;
  } catch (const std::bad_alloc &) {
    return 1;
  }
}

}  // namespace

void exitWith(int status) { throw ExitRequest{status}; }

bool holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // fstat rather than fcntl: every program that reads a file calls it anyway, so
    // asking it costs no symbol lookup of its own when the program starts.
    struct stat st;
    if (::fstat(fd, &st) == 0 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free descriptor is this one.
    // Read-only, a stand-in for standard output or error refuses writes with EBADF, as
    // the closed descriptor did; it stays open across exec for the programs we start.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held == -1) {
      // On a closed standard error the line is lost, as every other line would be.
      std::fprintf(stderr, "%s: could not open /dev/null: %s\n", program_invocation_short_name,
                   std::strerror(errno));
      return false;
    }
    if (fd == 1) {
      // stdio sizes a buffer by its descriptor: BUFSIZ for a closed one, the block size
      // (smaller) for /dev/null. Kept at BUFSIZ, writes fail where they failed before,
      // and the end of the run gives the reason it gave.
      static char closedOutputBuffer[BUFSIZ];
      std::setvbuf(stdout, closedOutputBuffer, _IOFBF, sizeof closedOutputBuffer);
    }
  }
  return true;
}

int runMain(int argc, char **argv, int (*body)(int, char **)) {
  if (!holdStandardDescriptors()) return 1;
  int status;
  try {
    status = body(argc, argv);
  } catch (const ExitRequest &request) {
    status = request.status;
  } catch (const std::bad_alloc &) {
    status = endWithError(kOutOfMemory);
  } catch (const std::length_error &) {
    status = endWithError(kOutOfMemory);
  } catch (const ReadFailure &failure) {
    status = endWithError(failure.message.c_str());
  }
  return endStandardOutput(status);
}

int endStandardOutput(int status) {
  // std::cout is synced with stdio (nothing turns that off), so what it wrote went into
  // stdout's buffer, and stdout's error flag marks a failed write of either, whatever
  // became of std::cout's own state: a run that ends in error clears that to print.
  const bool failedEarlier = std::ferror(stdout) != 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !failedEarlier) return status;
  const int reason = flushed ? EIO : errno;
  // The C library's name of the program: argv[0] after its last '/', as the program's
  // other messages name it, and known to a main that never passed argv on.
  std::fprintf(stderr, "%s: could not write to standard output: %s\n", program_invocation_short_name,
               std::strerror(reason));
  // Reported once: a caller in the same process starts its next run clean.
  std::clearerr(stdout);
  return status == 0 ? 1 : status;
}

std::ostream &lastOutput() {
  std::cout.clear();
  return std::cout;
}

OutputGuard::OutputGuard() : cOuter(gCurrentGuard) { gCurrentGuard = this; }

OutputGuard::~OutputGuard() {
  gCurrentGuard = cOuter;
  if (cKeep) return;
  for (const std::string &path : cPaths) std::remove(path.c_str());
}

void OutputGuard::opened(const std::string &path) {
  if (!gCurrentGuard) return;
  std::vector<std::string> &paths = gCurrentGuard->cPaths;
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

}  // namespace tova
