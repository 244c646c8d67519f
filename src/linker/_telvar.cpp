// The linker's entry point: parse the command line and the linker scripts into
// the one Linker, run the link, report and leave with its status.
#include <cstring>
#include <iostream>
#include <string>

#include "common/Debug.h"
#include "common/Entry.h"
#include "common/Error.h"
#include "common/Version.h"
#include "linker/LinkMemory.h"
#include "linker/Linker.h"
#include "linker/Parser.h"

namespace {

bool isQuietSwitch(const char *arg) {
  for (const char *q : {"-q", "/q", "-Q", "/Q"})
    if (std::strcmp(arg, q) == 0) return true;
  return false;
}

int runLink(int argc, char **argv) {
  tova::adviseHeap();
  Debug("debug", 0);
  // The link's objects go with the process when it ends: releasing them one by
  // one would only take time.
  static Linker &linker = *new Linker;
  Parser parser;

  bool quiet = false;
  for (int i = 0; i < argc; ++i)
    if (isQuietSwitch(argv[i])) quiet = true;
  if (quiet) Error::quiet(true);
  if (!quiet) std::cout << Version::linker() << '\n' << Version::notice() << '\n';

  parser.parse(argc, argv, linker);
  linker.setCmdFiles(parser.cmdFilePaths());

  std::string err;
  bool linked = linker.run(err);
  if (Debug("debug")) linker.print(std::cout);
  if (!linked) {
    if (!err.empty()) Error::report(Error::error, "main()", err);
    return Error::summarize(1);
  }
  return Error::summarize(0);
}

}  // namespace

int main(int argc, char **argv) { return tova::runMain(argc, argv, runLink); }
