#pragma once
// Starting the shell's sibling programs and waiting for them.

#include <string>
#include <vector>

namespace shell {

// How a child ended.
struct ChildResult {
  enum Kind { NotStarted, Exited, Signalled } kind = NotStarted;
  int status = 0;  // exit status (0..255) for Exited, signal number for Signalled
};

// The directory of the running executable with its trailing '/', or empty when the
// system cannot tell.
std::string ownDirectory();

// Starts program with the argument vector argv (argv[0] included) and waits for it.
// No shell sees the arguments: each reaches the child exactly as given.
//
// SIGINT, SIGTERM or SIGHUP sent to this process is passed on to the child; once the
// child has ended, this process ends by that signal, as it would have without a child
// (it does not return then). One that arrives while no child runs ends the process
// before the next child starts.
ChildResult runAndWait(const std::string &program, const std::vector<std::string> &argv);

}  // namespace shell
