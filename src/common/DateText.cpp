#include "DateText.h"

#include <clocale>
#include <cstdio>

namespace tova {

std::time_t now() { return std::time(nullptr); }

namespace {
bool localTime(std::time_t t, std::tm &out) { return ::localtime_r(&t, &out) != nullptr; }
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string ctimeText(std::time_t t) {
  std::tm tm{};
  if (!localTime(t, tm)) return "??? ??? ?? ??:??:?? ????";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
  return buf;
}

std::string formatTime(const char *format, std::time_t t) {
  std::tm tm{};
  if (!localTime(t, tm)) return "";
  // Month and day names must not follow the user's locale; programs never call
  // setlocale, so the C locale is in force, and we keep it so.
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace tova
