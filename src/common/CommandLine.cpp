#include "CommandLine.h"

#include "FileInfo.h"

namespace tova {
bool isSwitch(const std::string &arg) {
  if (arg.empty()) return false;
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  if (arg.find('/', 1) != std::string::npos) return false;
  return !entryExists(arg);
}
}  // namespace tova
