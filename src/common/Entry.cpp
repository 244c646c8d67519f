#include "Entry.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace tova {

namespace {
OutputGuard *gCurrentGuard = nullptr;
}

void exitWith(int status) { throw ExitRequest{status}; }

int runMain(int argc, char **argv, int (*body)(int, char **)) {
  int status;
  try {
    status = body(argc, argv);
  } catch (const ExitRequest &request) {
    status = request.status;
  }
  std::cout.flush();
  std::fflush(stdout);
  return status;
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
