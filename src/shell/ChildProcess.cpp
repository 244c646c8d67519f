#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

extern char **environ;

namespace shell {
namespace {

// ---------------------------------------------------------------- passing signals on

const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};

// The child that runs now (0 when none) and the first signal the shell received;
// both are read by the handler.
volatile std::sig_atomic_t gChild = 0;
volatile std::sig_atomic_t gReceived = 0;

void forward(int signal) {
  if (!gReceived) gReceived = signal;
  if (gChild > 0) ::kill(static_cast<pid_t>(gChild), signal);
}

sigset_t forwardedSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kForwarded) ::sigaddset(&set, signal);
  return set;
}

// Taken before the first child starts. A signal the shell was started with ignored (a
// run under nohup) stays ignored, for the children too.
void takeSignals() {
  static bool taken = false;
  if (taken) return;
  taken = true;
  struct sigaction action {};
  action.sa_handler = forward;
  action.sa_mask = forwardedSet();
  for (int signal : kForwarded) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  }
}

// Ends the shell as the signal it received would have, had it no handler.
void endIfSignalled() {
  int signal = gReceived;
  if (!signal) return;
  std::fflush(stdout);
  ::signal(signal, SIG_DFL);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of each ends the process
}

class SignalsHeld {
public:
  SignalsHeld() {
    sigset_t set = forwardedSet();
    ::sigprocmask(SIG_BLOCK, &set, &cOld);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &cOld, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  const sigset_t &before() const { return cOld; }

private:
  sigset_t cOld;
};

// Starts the program with the signals as the shell had them before it held them off;
// records it as the running child before they can arrive again.
bool start(const std::string &program, char *const *argv, pid_t &pid) {
  SignalsHeld held;
  endIfSignalled();
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return false;
  ::posix_spawnattr_setsigmask(&attributes, &held.before());
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  bool started = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ) == 0;
  ::posix_spawnattr_destroy(&attributes);
  if (started) gChild = pid;
  return started;
}

// Waits for the child to end without reaping it, so that its number stays its own
// while a signal may still be passed on to it; then reaps it.
bool waitFor(pid_t pid, int &status) {
  siginfo_t info;
  int waited;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (waited < 0 && errno == EINTR);
  {
    SignalsHeld held;
    gChild = 0;
  }
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped == pid;
}

}  // namespace

std::string ownDirectory() {
  // The link's target may be any length: grow the buffer until the whole path fits.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      auto slash = path.rfind('/');
      return slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

ChildResult runAndWait(const std::string &program, const std::vector<std::string> &argv) {
  std::vector<char *> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string &arg : argv) pointers.push_back(const_cast<char *>(arg.c_str()));
  pointers.push_back(nullptr);

  // The child writes to the same console: what we printed must come first.
  std::fflush(stdout);
  takeSignals();
  ChildResult result;
  pid_t pid = 0;
  if (!start(program, pointers.data(), pid)) return result;

  int status = 0;
  bool reaped = waitFor(pid, status);
  endIfSignalled();
  if (!reaped) return result;
  if (WIFEXITED(status)) {
    result.kind = ChildResult::Exited;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.kind = ChildResult::Signalled;
    result.status = WTERMSIG(status);
  }
  return result;
}

}  // namespace shell
