/*
 * Builds a string table by appending. Each string is copied onto the end of one byte buffer with a
 * NUL after it, and is known by an offset counted from kFirst.
 */
#include "coff/StrTbl.h"

#include "common/Assert.h"

StrTbl::StrTbl(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) append(text);
}

uint32_t StrTbl::append(std::string_view text) {
  // A NUL inside would split the string in two where the table is read again.
  TOVA_ASSERT("src/coff/StrTbl", text.find('\0') == std::string_view::npos);
  // The offset is taken before the copy: in an empty table the first string gets 4, and after "ab"
  // the next gets 4 + 3 = 7.
  const uint32_t offset = kFirst + static_cast<uint32_t>(cBytes.size());
  cBytes.insert(cBytes.end(), text.begin(), text.end());
  cBytes.push_back('\0');
  return offset;
}

void StrTbl::appendBytes(const char *bytes, size_t size) {
  TOVA_ASSERT("src/coff/StrTbl", size == 0 || bytes[size - 1] == '\0');
  cBytes.insert(cBytes.end(), bytes, bytes + size);
}

std::ostream &operator<<(std::ostream &out, const StrTbl &table) {
  out << '{';
  const char *separator = "";
  for (const auto &[offset, text] : table) {
    out << separator << offset << ": \"" << text << '"';
    separator = ", ";
  }
  return out << '}';
}
