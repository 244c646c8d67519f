/*
 * Out-of-line members of the bounded reader and the growing writer: each read checks its bytes
 * against the window before moving the position, and each write appends to the buffer.
 */
#include "ByteIO.h"

#include <cstring>


namespace tova {

bool ByteReader::seek(size_t offset) {
  // An offset equal to the size is allowed and leaves nothing remaining.
  if (offset > cSize) return false;
  cPos = offset;
  return true;
}

bool ByteReader::u32be(uint32_t &v) {
  if (!has(4)) return false;
  v = (static_cast<uint32_t>(cData[cPos]) << 24) | (static_cast<uint32_t>(cData[cPos + 1]) << 16) |
      (static_cast<uint32_t>(cData[cPos + 2]) << 8) | static_cast<uint32_t>(cData[cPos + 3]);
  cPos += 4;
  return true;
}

bool ByteReader::bytes(void *out, size_t n) {
  if (!has(n)) return false;
  // Skipped for n of zero, where out may be null, which memcpy must not get.
  if (n) std::memcpy(out, cData + cPos, n);
  cPos += n;
  return true;
}

bool ByteReader::bytes(std::vector<uint8_t> &out, size_t n) {
  if (!has(n)) return false;
  out.assign(cData + cPos, cData + cPos + n);
  cPos += n;
  return true;
}

bool ByteReader::sub(size_t offset, size_t n, ByteReader &out) const {
  // Checked against the whole data, not the position; the new reader starts at its own position 0.
  if (!rangeFits(offset, n, cSize)) return false;
  out = ByteReader(cData + offset, n);
  return true;
}

void ByteWriter::u32be(uint32_t v) { fixed(4).u32be(v); }

void ByteWriter::bytes(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  cBuf.insert(cBuf.end(), b, b + n);
}

void ByteWriter::fixedText(const std::string &text, size_t n, uint8_t pad) {
  // Example: "abcdef" with n 4 writes "abcd"; "ab" writes "ab" and two pad bytes.
  size_t k = text.size() < n ? text.size() : n;
  bytes(text.data(), k);
  fill(pad, n - k);
}

}  // namespace tova
