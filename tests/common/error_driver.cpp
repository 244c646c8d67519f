// Drives Error from its arguments so that tests can watch output and exit status:
//   [bare] q | v | e:TEXT | w:TEXT | a:TEXT (a warning shown always) | x:TEXT (kind 7)
//   | E:TEXT / W:TEXT / X:TEXT (fatal) | t:N (terminate)
//   | m (memory runs out) | l (a container is asked to grow past its limit)
//   | s (memory runs out while standard output grows)
//   | o:N (N bytes to standard output, a line, left in its buffer)
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "common/Entry.h"
#include "common/Error.h"

namespace {

int drive(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string text = a.size() > 2 ? a.substr(2) : "";
    switch (a[0]) {
      case 'q': Error::quiet(true); break;
      case 'v': Error::verbose(true); break;
      case 'e': Error::report(Error::error, "driver()", text, false); break;
      case 'w': Error::report(Error::warning, "driver()", text, false); break;
      case 'a': Error::warnAlways("driver()", text); break;
      case 'x': Error::report(static_cast<Error::Type>(7), "driver()", text, false); break;
      case 'E': Error::report(Error::error, "driver()", text, true); break;
      case 'W': Error::report(Error::warning, "driver()", text, true); break;
      case 'X': Error::report(static_cast<Error::Type>(7), "driver()", text, true); break;
      case 't': Error::terminate(std::atoi(text.c_str()));
      case 'm': throw std::bad_alloc();
      case 'l': std::vector<char>().reserve(std::vector<char>().max_size() + 1); break;
      case 'o': std::cout << std::string(std::stoul(text) - 1, 'x') << '\n'; break;
      case 's':
        std::cout.setstate(std::ios::badbit);
        throw std::bad_alloc();
    }
  }
  return 42;
}

}  // namespace

// "bare" first: a main without the entry wrapper, as a program not yet converted has.
int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "bare") return drive(argc - 1, argv + 1);
  return tova::runMain(argc, argv, drive);
}
