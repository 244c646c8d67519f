#pragma once
// An owned byte buffer with deep copy and append; holds the contents of a section.

#include <cstdint>
#include <memory>
#include <ostream>

class Data {
public:
  Data() = default;
  // n bytes copied from src; src is not read when n is 0.
  Data(uint32_t n, const void *src);
  // n zero bytes.
  explicit Data(uint32_t n);
  Data(const Data &other);
  Data(Data &&other) noexcept;
  Data &operator=(const Data &other);
  Data &operator=(Data &&other) noexcept;
  ~Data() = default;

  // Null when empty.
  uint8_t *bytes() { return cBytes.get(); }
  const uint8_t *bytes() const { return cBytes.get(); }
  uint32_t size() const { return cCount; }

  // Appends a copy of other's bytes (other may be this object); returns the new
  // count, or 0 when other is empty.
  uint32_t append(const Data &other);

  void print(std::ostream &out) const;

private:
  uint32_t cCount = 0;
  std::unique_ptr<uint8_t[]> cBytes;
};
