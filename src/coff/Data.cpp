#include "coff/Data.h"

#include <cstdio>
#include <cstring>

Data::Data(uint32_t n, const void *src) : cCount(n) {
  if (n == 0) return;
  // Every byte is copied over at once: no zero fill first.
  cBytes = std::make_unique_for_overwrite<uint8_t[]>(n);
  std::memcpy(cBytes.get(), src, n);
}

Data::Data(uint32_t n) : cCount(n) {
  if (n != 0) cBytes = std::make_unique<uint8_t[]>(n);  // value-initialised: zeros
}

Data::Data(uint32_t n, std::shared_ptr<const uint8_t> shared) : cCount(n) {
  if (n != 0) cShared = std::move(shared);
}

// Shared bytes are never written, so a copy may share them too.
Data::Data(const Data &other) : cCount(other.cCount), cShared(other.cShared) {
  if (!cShared && other.cBytes) {
    cBytes = std::make_unique_for_overwrite<uint8_t[]>(cCount);
    std::memcpy(cBytes.get(), other.cBytes.get(), cCount);
  }
}

Data::Data(Data &&other) noexcept
    : cCount(other.cCount), cBytes(std::move(other.cBytes)), cShared(std::move(other.cShared)) {
  other.cCount = 0;
}

Data &Data::operator=(const Data &other) {
  if (this != &other) *this = Data(other);
  return *this;
}

Data &Data::operator=(Data &&other) noexcept {
  if (this != &other) {
    cBytes = std::move(other.cBytes);
    cShared = std::move(other.cShared);
    cCount = other.cCount;
    other.cCount = 0;
  }
  return *this;
}

void Data::unshare() {
  cBytes = std::make_unique_for_overwrite<uint8_t[]>(cCount);
  std::memcpy(cBytes.get(), cShared.get(), cCount);
  cShared.reset();
}

uint32_t Data::append(const Data &other) {
  if (other.cCount == 0) return 0;
  uint32_t total = cCount + other.cCount;
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(total);
  const uint8_t *mine = static_cast<const Data &>(*this).bytes();
  if (cCount) std::memcpy(grown.get(), mine, cCount);
  // Copied before the old bytes go, so appending a Data to itself doubles it.
  std::memcpy(grown.get() + cCount, other.bytes(), other.cCount);
  cBytes = std::move(grown);
  cShared.reset();
  cCount = total;
  return total;
}

void Data::print(std::ostream &out) const {
  for (uint32_t i = 0; i < cCount; ++i) {
    if (i != 0) {
      if (i % 4 == 0) out << ' ';
      if (i % 32 == 0) out << '\n';
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%0*x", 2, static_cast<unsigned>(bytes()[i]));
    out << buf;
  }
  out << '\n';
}
