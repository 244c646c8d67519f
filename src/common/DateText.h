#pragma once
// Date and time as text in the C locale, whatever the user's locale.

#include <ctime>
#include <string>

namespace tova {
// The current time; every time stamp of the tool chain comes from here.
std::time_t now();
// ctime text without its trailing newline: "Mon Dec 14 10:28:25 2026".
std::string ctimeText(std::time_t t);
// strftime of local time with the C locale's names.
std::string formatTime(const char *format, std::time_t t);
}  // namespace tova
