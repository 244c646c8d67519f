// Replaces one file the way the programs replace their outputs, so that tests can
// send it a signal half-way:
//   replace_driver NAME [SIGNAL]
// makes the temporary file for NAME, writes "new\n" to it, raises SIGNAL (a number)
// when given, then puts the file in place; status 0 when it is in place.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "common/ReplacingFile.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  tova::ReplacingFile file;
  if (!file.create(argv[1], ".replace-")) return 1;
  bool written = ::write(file.fd(), "new\n", 4) == 4;
  if (argc > 2) ::raise(std::atoi(argv[2]));
  written = ::close(file.fd()) == 0 && written;
  return written && file.rename() ? 0 : 1;
}
