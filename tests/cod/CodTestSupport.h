#pragma once
// Helpers shared by the COD tests: fixed clock and zone, byte access, quiet errors.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/Error.h"

namespace codtest {

// Local time is UTC in every COD test, so dates and times are known.
inline void useUtc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

inline std::time_t utcTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return ::timegm(&tm);
}

inline uint16_t le16(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline void putLe16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

inline void putText(std::vector<uint8_t> &b, size_t at, const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) b.at(at + i) = static_cast<uint8_t>(text[i]);
}

// Counts the errors reported while it lives, printing none of them.
class QuietErrors {
public:
  QuietErrors() : cStart(Error::errors()), cWasQuiet(Error::isQuiet()) { Error::quiet(true); }
  ~QuietErrors() { Error::quiet(cWasQuiet); }
  int count() const { return Error::errors() - cStart; }

private:
  int cStart;
  bool cWasQuiet;
};

}  // namespace codtest
