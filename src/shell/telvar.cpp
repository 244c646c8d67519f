// telvar: links with _telvar, then converts the executable with sandril and vorlan,
// all three taken from the directory that holds this program.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Entry.h"

#include "shell/ChildProcess.h"
#include "shell/LnkShell.h"

namespace {

// A status of -1 reaches us as 255, the same as a program that could not start, and
// both are reported alike. A program killed by a signal has no status of its own.
// Returns the status that ends the chain, or 0 to go on.
int outcome(const char *name, const shell::ChildResult &result) {
  switch (result.kind) {
    case shell::ChildResult::NotStarted:
      break;
    case shell::ChildResult::Exited:
      if (result.status != 255) return result.status;
      break;
    case shell::ChildResult::Signalled:
      std::printf("Error running %s: ended by signal %d (%s)\n", name, result.status,
                  ::strsignal(result.status));
      return 1;
  }
  std::printf("Error spawning %s\n", name);
  return 1;
}

int run(const std::string &directory, const char *name, std::vector<std::string> argv) {
  // Without a directory nothing can be found; that is a failed start like any other.
  if (directory.empty()) return outcome(name, shell::ChildResult{});
  return outcome(name, shell::runAndWait(directory + name, argv));
}

std::vector<std::string> withProgram(const std::string &program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return args;
}

int runChain(int argc, char **argv) {
  std::vector<std::string> linkerArgs(argv, argv + argc);
  if (linkerArgs.empty()) linkerArgs.push_back("telvar");
  const ShellOptions options = scanArguments({linkerArgs.begin() + 1, linkerArgs.end()});
  const std::string directory = shell::ownDirectory();

  // Refused before the link, which would otherwise write what a converter then
  // writes over (or refuses to convert).
  const std::string clash = convertedOverExecutable(options);
  if (!clash.empty()) {
    if (!options.quiet) std::printf("Error - %s\n", clash.c_str());
    return 1;
  }

  if (int status = run(directory, "_telvar", linkerArgs)) return status;
  if (int status = run(directory, "sandril", withProgram(directory + "sandril", codArguments(options))))
    return status;
  return run(directory, "vorlan", withProgram(directory + "vorlan", hexArguments(options)));
}

// Running out of memory ends the chain as any other failure does.
int build(int argc, char **argv) {
  try {
    return runChain(argc, argv);
  } catch (const std::bad_alloc &) {
  } catch (const std::length_error &) {
  }
  std::printf("Error - %s\n", tova::kOutOfMemory);
  return 1;
}

}  // namespace

// Each message of the shell ends the chain, so it is left for the flush at the end,
// where a write of it that fails still gives the system's reason. The programs of the
// chain inherit the stand-ins for closed standard descriptors.
int main(int argc, char **argv) {
  if (!tova::holdStandardDescriptors()) return 1;
  return tova::endStandardOutput(build(argc, argv));
}
