/*
 * Keeps one process-wide map of trace levels by key; a key first asked about is added at level 0,
 * so it reads as off.
 */
#include "Debug.h"

std::map<std::string, int> &Debug::cSwitch() {
  static std::map<std::string, int> switches;
  return switches;
}

Debug::Debug(const std::string &key) : cKey(key) { cSwitch().emplace(key, 0); }

Debug::Debug(const std::string &key, int level) : cKey(key) { cSwitch()[key] = level; }

Debug::operator bool() const {
  auto it = cSwitch().emplace(cKey, 0).first;
  return it->second != 0;
}

void Debug::cleanup() { cSwitch().clear(); }
