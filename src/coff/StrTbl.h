#pragma once
// A string table held as its file holds it: the strings back to back, each ended by
// a NUL, the first at offset 4 (behind the table's 4-byte length field). A string is
// known by the offset of its first byte. One buffer rather than a node per string:
// a link's tables hold hundreds of thousands of names, and each is read, moved and
// written whole far more often than it is changed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

class StrTbl {
public:
  static constexpr uint32_t kFirst = 4;

  struct Entry {
    uint32_t offset;
    std::string_view text;
  };

  // Walks the strings in offset order.
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    const_iterator() = default;
    Entry operator*() const { return {kFirst + static_cast<uint32_t>(cAt - cBase), {cAt, cLength}}; }
    const_iterator &operator++() {
      cAt += cLength + 1;
      cLength = lengthAt();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator &other) const { return cAt == other.cAt; }

  private:
    friend class StrTbl;
    const_iterator(const char *base, const char *at, const char *end) : cBase(base), cAt(at), cEnd(end) {
      cLength = lengthAt();
    }
    size_t lengthAt() const { return cAt < cEnd ? std::strlen(cAt) : 0; }
    const char *cBase = nullptr;
    const char *cAt = nullptr;
    const char *cEnd = nullptr;
    size_t cLength = 0;
  };

  StrTbl() = default;
  // The strings, appended in this order.
  StrTbl(std::initializer_list<std::string_view> texts);

  const_iterator begin() const { return {cBytes.data(), cBytes.data(), cBytes.data() + cBytes.size()}; }
  const_iterator end() const {
    const char *last = cBytes.data() + cBytes.size();
    return {cBytes.data(), last, last};
  }

  bool empty() const { return cBytes.empty(); }
  // The bytes the strings take in a file, NULs included, without the length field.
  size_t byteSize() const { return cBytes.size(); }
  const char *bytes() const { return cBytes.data(); }

  // Whether a string starts at offset.
  bool has(uint32_t offset) const { return startsString(cBytes.data(), cBytes.size(), offset); }
  // Whether a string starts at offset of a table whose strings are the size bytes
  // at bytes, each ended by a NUL.
  static bool startsString(const char *bytes, size_t size, uint32_t offset) {
    if (offset < kFirst || offset - kFirst >= size) return false;
    const size_t at = offset - kFirst;
    return at == 0 || bytes[at - 1] == '\0';
  }
  // The string that starts at offset; has(offset) must hold.
  std::string_view text(uint32_t offset) const { return std::string_view(cBytes.data() + (offset - kFirst)); }

  // Whether the string at offset is text, which holds no NUL; has(offset) must hold.
  // Only as many bytes as text has are read.
  bool textIs(uint32_t offset, std::string_view text) const {
    const size_t at = offset - kFirst;
    return text.size() < cBytes.size() - at && std::memcmp(cBytes.data() + at, text.data(), text.size()) == 0 &&
           cBytes[at + text.size()] == '\0';
  }

  // Adds text, which holds no NUL, at the end; gives its offset.
  uint32_t append(std::string_view text);
  // Adds strings as a file holds them: size bytes, the last of them a NUL.
  void appendBytes(const char *bytes, size_t size);
  void clear() { std::vector<char>().swap(cBytes); }
  // Takes bytes whole as the table, strings as a file holds them: no copy of a
  // table built elsewhere.
  void take(std::vector<char> bytes) { cBytes = std::move(bytes); }
  // Gives the buffer away and leaves the table empty; the strings stay where they
  // are in the buffer given.
  std::vector<char> release() {
    std::vector<char> given;
    given.swap(cBytes);
    return given;
  }

  bool operator==(const StrTbl &other) const = default;

private:
  std::vector<char> cBytes;
};

// Offset and text of every string, for messages and test failures.
std::ostream &operator<<(std::ostream &out, const StrTbl &table);
