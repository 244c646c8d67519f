/*
 * Small text helpers: parsing a 32-bit unsigned number as strtoul would, quoting and unquoting,
 * splitting on a delimiter, reading blank-separated tokens that may be double-quoted, swapping
 * bytes, zero-padded hex printing, case-blind comparison, and adding an errno reason to a message.
 */
#include "TextUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above any base up to 36, so the digit loop stops at such a character.
  return 99;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// strtoul for a 32-bit unsigned long: sign, "0x" prefix in base 16, saturation.
uint32_t strtoul32(const std::string &text, size_t pos, int base) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // As with strtoul, the negation wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
    negative = text[pos] == '-';
    ++pos;
  }
  // "0x" is skipped only when a hex digit follows it; in "0x" alone, parsing stops at 'x' and
  // gives 0.
  if (base == 16 && pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
      digitValue(text[pos + 2]) < 16)
    pos += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (; pos < text.size() && digitValue(text[pos]) < base; ++pos) {
    value = value * base + digitValue(text[pos]);
    // The clamp keeps the 64-bit value from overflowing while the remaining digits are consumed.
    // An overflowing "-" number still gives 0xFFFFFFFF.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace

uint32_t str2ul(const std::string &text) {
  // When the second character is x or X and more text follows, the rest is read in base 16: "0x1F"
  // gives 31.
  if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X')) return strtoul32(text, 2, 16);
  return strtoul32(text, 0, 10);
}

std::string quote(const std::string &text) { return "\"" + text + "\""; }

std::string unquote(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

std::list<std::string> split(const std::string &text, char delimiter) {
  std::list<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == delimiter) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // Empty pieces between delimiters are kept, but a trailing one is not: "a,,b," gives "a", "",
  // "b".
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

bool extractToken(std::istream &in, std::string &token) {
  token.clear();
  while (in.good()) {
    int next = in.peek();
    if (next == std::char_traits<char>::eof() || !isBlank(static_cast<char>(next))) break;
    in.get();
  }
  bool inQuotes = false;
  bool collected = false;
  char c;
  while (in.get(c)) {
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
        continue;
      }
    } else {
      if (c == '"') {
        inQuotes = true;
        continue;
      }
      // The blank that ends the token is consumed. A lone "" yields false.
      if (isBlank(c)) return collected;
    }
    token += c;
    collected = true;
  }
  // An unclosed quote at end of input gives false, even if characters were collected.
  return inQuotes ? false : collected;
}

int32_t swapBytes(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  // 0x12345678 becomes 0x78563412.
  v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  return static_cast<int32_t>(v);
}

std::string hexPrint(uint32_t value, int bytes) {
  if (bytes < 1 || bytes > 4) return "<NaN>";
  // 4 bytes are handled on their own because 1u << 32 is undefined. With 2 bytes, 0x12345 prints
  // as "0x2345".
  uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*lx", bytes * 2, static_cast<unsigned long>(value & mask));
  return buf;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string withReason(const std::string &message, int error) {
  // With error 0 the message only gets a full stop.
  return error != 0 ? message + ": " + std::strerror(error) + "." : message + ".";
}
