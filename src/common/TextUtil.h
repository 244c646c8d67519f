#pragma once
// Small text helpers: numbers, quoting, splitting, token reading, hex printing.

#include <cstdint>
#include <istream>
#include <list>
#include <string>
#include <string_view>

uint32_t str2ul(const std::string &text);
std::string quote(const std::string &text);
std::string unquote(const std::string &text);
std::list<std::string> split(const std::string &text, char delimiter);
bool extractToken(std::istream &in, std::string &token);
int32_t swapBytes(int32_t value);
std::string hexPrint(uint32_t value, int bytes);
// Equal texts when letters are compared without their case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// A message, ended by the system's reason for error where there is one:
// "<message>: <reason>.", or "<message>." when error is 0.
std::string withReason(const std::string &message, int error);
