#include "CommandLine.h"

#include "FileInfo.h"

namespace tova {
bool isSwitch(const std::string &arg) {
  if (arg.empty()) return false;
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  if (arg.find('/', 1) != std::string::npos) return false;
  // A directory is never an input, so "/tmp" stays the switch /t with its value.
  return !entryExists(arg) || DirInfo(arg).dirExists();
}
}  // namespace tova
