/*
 * Output names are the executable's name with its extension stripped through FileInfo, then a
 * fixed extension appended.
 */
#include "common/OutputNames.h"

#include "common/FileInfo.h"

namespace tova {
std::string outputBase(const std::string &coffName) { return withoutExtension(FileInfo(coffName)); }

std::string codFileName(const std::string &coffName) { return outputBase(coffName) + ".cod"; }

std::string listFileName(const std::string &coffName) { return outputBase(coffName) + ".lst"; }

std::vector<std::string> hexFileNames(const std::string &base, bool splitBytes) {
  // A base of "prog" gives "prog.hxl" and "prog.hxh".
  if (splitBytes) return {base + ".hxl", base + ".hxh"};
  return {base + ".hex"};
}
}  // namespace tova
