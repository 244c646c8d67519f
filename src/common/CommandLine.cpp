#include "CommandLine.h"

#include <cctype>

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

char switchLetter(const std::string &arg) {
  if (arg.size() != 2 || !isSwitch(arg)) return 0;
  return static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
}
}  // namespace tova
