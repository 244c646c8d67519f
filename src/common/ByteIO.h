#pragma once
// Bounded little- and big-endian byte access shared by every file format of the
// tool chain. A reader never reads past its window; a failed read leaves the
// target untouched and returns false, so callers check once per record.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tova {

// Little-endian fields at p, whose bytes the caller knows are there.
inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// On a little-endian host the value's own bytes are stored whole: the byte by byte
// form is not always merged into one store once many records are written inline.
inline void putLe16(uint8_t *p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}
inline void putLe32(uint8_t *p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    putLe16(p, static_cast<uint16_t>(v));
    putLe16(p + 2, static_cast<uint16_t>(v >> 16));
  }
}

// Copies n bytes. Up to 16 go as two copies of fixed size that overlap when n is not
// their sum, without a call: most sections' contents are that short.
inline void copyBytes(uint8_t *to, const uint8_t *from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

class ByteReader {
public:
  ByteReader() = default;
  ByteReader(const uint8_t *data, size_t size) : cData(data), cSize(size) {}
  explicit ByteReader(const std::vector<uint8_t> &bytes) : cData(bytes.data()), cSize(bytes.size()) {}

  size_t size() const { return cSize; }
  size_t pos() const { return cPos; }
  size_t remaining() const { return cSize - cPos; }
  bool has(size_t n) const { return n <= cSize - cPos; }
  const uint8_t *data() const { return cData; }

  // Moves to an absolute offset; false (position unchanged) when it lies past the end.
  bool seek(size_t offset);

  // Inline: records are read a field at a time, millions of them in a large library.
  bool u8(uint8_t &v) {
    if (!has(1)) return false;
    v = cData[cPos++];
    return true;
  }
  bool u16(uint16_t &v) {  // little-endian
    if (!has(2)) return false;
    v = le16(cData + cPos);
    cPos += 2;
    return true;
  }
  bool u32(uint32_t &v) {
    if (!has(4)) return false;
    v = le32(cData + cPos);
    cPos += 4;
    return true;
  }
  bool i16(int16_t &v) {
    uint16_t u;
    if (!u16(u)) return false;
    v = static_cast<int16_t>(u);
    return true;
  }
  bool i32(int32_t &v) {
    uint32_t u;
    if (!u32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool u32be(uint32_t &v);
  // The next n bytes, which the position moves past, or null (position unchanged)
  // when fewer remain.
  const uint8_t *take(size_t n) {
    if (!has(n)) return nullptr;
    const uint8_t *at = cData + cPos;
    cPos += n;
    return at;
  }
  bool bytes(void *out, size_t n);
  bool bytes(std::vector<uint8_t> &out, size_t n);

  // A window of n bytes starting at offset, or false when it does not fit.
  bool sub(size_t offset, size_t n, ByteReader &out) const;

private:
  const uint8_t *cData = nullptr;
  size_t cSize = 0;
  size_t cPos = 0;
};

// The fields of one record whose bytes are known to be there (ByteReader::take):
// read in turn without a check each, for the records a file holds by the million.
// Each read gives true, so a record reads with the same chain of calls either way.
class FixedReader {
public:
  explicit FixedReader(const uint8_t *at) : cAt(at) {}
  bool u8(uint8_t &v) {
    v = *cAt++;
    return true;
  }
  bool u16(uint16_t &v) {
    v = le16(cAt);
    cAt += 2;
    return true;
  }
  bool u32(uint32_t &v) {
    v = le32(cAt);
    cAt += 4;
    return true;
  }
  bool i16(int16_t &v) {
    uint16_t u;
    u16(u);
    v = static_cast<int16_t>(u);
    return true;
  }
  bool i32(int32_t &v) {
    uint32_t u;
    u32(u);
    v = static_cast<int32_t>(u);
    return true;
  }
  bool bytes(void *out, size_t n) {
    std::memcpy(out, cAt, n);
    cAt += n;
    return true;
  }

private:
  const uint8_t *cAt;
};

// Checked arithmetic for offsets and lengths read from files.
inline bool rangeFits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The fields of one record written into bytes already set aside for it
// (ByteWriter::fixed), without the buffer's growth check for each.
class FixedWriter {
public:
  explicit FixedWriter(uint8_t *at) : cAt(at) {}
  void u8(uint8_t v) { *cAt++ = v; }
  void u16(uint16_t v) {
    putLe16(cAt, v);
    cAt += 2;
  }
  void u32(uint32_t v) {
    putLe32(cAt, v);
    cAt += 4;
  }
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u32be(uint32_t v) {
    for (int i = 3; i >= 0; --i) *cAt++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void bytes(const void *p, size_t n) {
    std::memcpy(cAt, p, n);
    cAt += n;
  }
  // Where the next field goes.
  const uint8_t *at() const { return cAt; }

private:
  uint8_t *cAt;
};

class ByteWriter {
public:
  std::vector<uint8_t> &buffer() { return cBuf; }
  const std::vector<uint8_t> &buffer() const { return cBuf; }
  size_t size() const { return cBuf.size(); }

  void u8(uint8_t v) { cBuf.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u32be(uint32_t v);
  // n bytes added at the end, for one record's fields; valid until the next write.
  FixedWriter fixed(size_t n) {
    const size_t at = cBuf.size();
    cBuf.resize(at + n);
    return FixedWriter(cBuf.data() + at);
  }
  void bytes(const void *p, size_t n);
  void bytes(const std::vector<uint8_t> &v) { bytes(v.data(), v.size()); }
  void fill(uint8_t v, size_t n) { cBuf.insert(cBuf.end(), n, v); }
  // Writes text into a fixed field of n bytes, cut or padded with pad.
  void fixedText(const std::string &text, size_t n, uint8_t pad = 0);


private:
  std::vector<uint8_t> cBuf;
};

}  // namespace tova
