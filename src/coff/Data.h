#pragma once
// The contents of a section: a byte buffer with deep-copy semantics and append. Bytes
// read from a file are shared with the buffer that holds the file rather than copied;
// a private copy is taken the first time they are written, so no Data ever sees
// another one's changes. Short contents are held in the object itself: most sections
// of an object are a few words, and a heap block for each would cost more than the
// bytes it holds.

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <utility>

#include "common/ByteIO.h"

class Data {
public:
  // Contents this long or shorter, owned, take no heap block: they fill the room
  // that a Data's count leaves before its shared pointer.
  static constexpr uint32_t kInline = 12;

  Data() = default;
  // n bytes copied from src; src is not read when n is 0. Made for every section
  // an object holds, so short contents are copied here without a call.
  Data(uint32_t n, const void *src) {
    if (n == 0) return;
    cAt = own(n);
    tova::copyBytes(cAt, static_cast<const uint8_t *>(src), n);
    cCount = n;
  }
  // n zero bytes.
  explicit Data(uint32_t n);
  // The n bytes at shared, which stay alive with it and are never written.
  Data(uint32_t n, std::shared_ptr<const uint8_t> shared);
  Data(const Data &other);
  // Every section's contents are moved into their table once: kept inline, as take.
  Data(Data &&other) noexcept
      : cAt(other.cAt == other.cInline ? cInline : other.cAt), cCount(other.cCount),
        cShared(std::move(other.cShared)) {
    std::memcpy(cInline, other.cInline, kInline);
    other.cAt = nullptr;
    other.cCount = 0;
  }
  Data &operator=(const Data &other);
  Data &operator=(Data &&other) noexcept;
  ~Data() { release(); }

  // Null when empty. The writable form first takes a private copy of shared bytes,
  // which moves them: a pointer got earlier from this object is then stale. So is
  // one got before the object is moved from or appended to, since short contents
  // live inside the object.
  uint8_t *bytes() {
    if (cShared) unshare();
    return cAt;
  }
  const uint8_t *bytes() const { return cAt; }
  uint32_t size() const { return cCount; }

  // Appends a copy of other's bytes (other may be this object); returns the new
  // count, or 0 when other is empty.
  uint32_t append(const Data &other);

  void print(std::ostream &out) const;

private:
  // Room for n owned bytes, left unset, for an object that owns none yet: cAt
  // points at it once the bytes are there.
  uint8_t *own(uint32_t n) { return n <= kInline ? cInline : new uint8_t[n]; }
  void release() {
    if (cAt != cInline && !cShared) delete[] cAt;
  }
  // Takes other's bytes, leaving it empty; this object holds none.
  void take(Data &other) noexcept;
  void unshare();

  // The bytes, wherever they are: cInline, a heap block of this object's, or the
  // bytes cShared keeps alive. Null when there are none.
  uint8_t *cAt = nullptr;
  uint32_t cCount = 0;
  uint8_t cInline[kInline];
  std::shared_ptr<const uint8_t> cShared;  // bytes shared with a file's buffer
};
