// A stand-in child of the build shell. Copied into a directory under the name of
// one of the shell's programs, it writes where it ran and what it received to
// NAME.args beside itself (the working directory, then each argument, each ended by
// a NUL), prints "NAME ran", then follows the lines of NAME.end beside it:
// "copy FROM TO" copies a file (paths without blanks), "exit N" ends with N,
// "signal N" ends by that signal, "sleep N" writes its process id to NAME.pid beside
// it and sleeps N seconds; at the end of the lines it exits with 0.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {
std::string selfPath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) std::exit(99);
  return std::string(buffer.data(), static_cast<size_t>(n));
}
}  // namespace

int main(int argc, char **argv) {
  const std::string self = selfPath();
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  const std::string name = self.substr(dir.size());

  std::vector<char> cwd(4096);
  if (!::getcwd(cwd.data(), cwd.size())) return 98;
  std::ofstream args(dir + name + ".args", std::ios::binary);
  args << cwd.data() << '\0';
  for (int i = 0; i < argc; ++i) args << argv[i] << '\0';
  args.close();

  std::printf("%s ran\n", name.c_str());
  std::fflush(stdout);

  std::ifstream endFile(dir + name + ".end");
  std::string how;
  while (endFile >> how) {
    if (how == "copy") {
      std::string from, to;
      endFile >> from >> to;
      std::ifstream in(from, std::ios::binary);
      std::ofstream out(to, std::ios::binary);
      out << in.rdbuf();
      if (!in || !out) return 97;
      continue;
    }
    int value = 0;
    endFile >> value;
    if (how == "sleep") {
      std::ofstream(dir + name + ".pid") << ::getpid() << '\n';
      ::sleep(static_cast<unsigned>(value));
      continue;
    }
    if (how == "signal") {
      std::signal(value, SIG_DFL);
      std::raise(value);
    }
    return value;
  }
  return 0;
}
