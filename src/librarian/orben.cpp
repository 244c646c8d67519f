// Entry point of the librarian.

#include <iostream>

#include "common/Entry.h"
#include "common/Error.h"
#include "common/Version.h"
#include "librarian/ArParser.h"
#include "librarian/Archiver.h"

namespace {

int librarian(int argc, char **argv) {
  Archiver archiver;
  ArParser parser;
  for (int i = 0; i < argc; ++i) {
    if (ArParser::isQuietSwitch(argv[i])) Error::quiet(true);
  }
  if (!Error::isQuiet()) {
    std::cout << Version::librarian() << '\n' << Version::notice() << "\n\n";
    std::cout.flush();
  }
  parser.parse(argc, argv, archiver);
  // The status follows the command alone, whatever the error count says.
  return Error::summarize(archiver.run() ? 0 : 1);
}

}  // namespace

int main(int argc, char **argv) { return tova::runMain(argc, argv, librarian); }
