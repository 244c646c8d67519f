#pragma once
// The contents of a section: a byte buffer with deep-copy semantics and append. Bytes
// read from a file are shared with the buffer that holds the file rather than copied;
// a private copy is taken the first time they are written, so no Data ever sees
// another one's changes.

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
  // The n bytes at shared, which stay alive with it and are never written.
  Data(uint32_t n, std::shared_ptr<const uint8_t> shared);
  Data(const Data &other);
  Data(Data &&other) noexcept;
  Data &operator=(const Data &other);
  Data &operator=(Data &&other) noexcept;
  ~Data() = default;

  // Null when empty. The writable form first takes a private copy of shared bytes,
  // which moves them: a pointer got earlier from this object is then stale.
  uint8_t *bytes() {
    if (cShared) unshare();
    return cBytes.get();
  }
  const uint8_t *bytes() const { return cShared ? cShared.get() : cBytes.get(); }
  uint32_t size() const { return cCount; }

  // Appends a copy of other's bytes (other may be this object); returns the new
  // count, or 0 when other is empty.
  uint32_t append(const Data &other);

  void print(std::ostream &out) const;

private:
  void unshare();

  uint32_t cCount = 0;
  std::unique_ptr<uint8_t[]> cBytes;     // owned bytes
  std::shared_ptr<const uint8_t> cShared;  // or bytes shared with a file's buffer
};
