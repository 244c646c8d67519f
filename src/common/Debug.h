#pragma once
// Named trace switches; every key is off unless a program sets its level.

#include <map>
#include <string>

class Debug {
public:
  explicit Debug(const std::string &key);
  Debug(const std::string &key, int level);
  explicit operator bool() const;
  static void cleanup();

private:
  static std::map<std::string, int> &cSwitch();
  std::string cKey;
};
