#pragma once
// A name made of a prefix and a number, as the tests make names by the thousand:
// appended, as GCC 12 takes "prefix" + std::to_string(n) for an overlapping copy
// (-Wrestrict) where it inlines it.

#include <string>

namespace testsupport {

inline std::string numbered(const char *prefix, long long n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

}  // namespace testsupport
