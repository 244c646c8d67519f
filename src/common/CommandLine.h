#pragma once
// The switch-or-path rule shared by every program's command line.

#include <string>

namespace tova {
// A switch begins with '-' or '/'; but an argument beginning with '/' that holds a
// further '/' or names an existing file (not a directory) is a path, so absolute paths work.
bool isSwitch(const std::string &arg);
// The letter of a switch of one letter, lowered, as switches match in either case;
// 0 for any other argument ("/?" keeps its '?').
char switchLetter(const std::string &arg);
// True for a name that must be used as given, never joined to a search directory.
inline bool isAbsolutePath(const std::string &name) { return !name.empty() && name[0] == '/'; }
}  // namespace tova
