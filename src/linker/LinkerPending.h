#pragma once
// Steps whose code has not landed yet stop the link here with one message; a
// link never succeeds without its executable.
#include <string>

inline bool linkStopsBefore(const char *step, std::string &err) {
  err = std::string("The link stops before ") + step + ": this step is not built yet.";
  return false;
}
