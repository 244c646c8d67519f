#include "coff/Data.h"

#include <cstdio>
#include <cstring>
#include <utility>

Data::Data(uint32_t n) {
  if (n == 0) return;
  cAt = own(n);
  std::memset(cAt, 0, n);
  cCount = n;
}

// Shared bytes are never written: the view of them may drop the const.
Data::Data(uint32_t n, std::shared_ptr<const uint8_t> shared) {
  if (n == 0) return;
  cShared = std::move(shared);
  cAt = const_cast<uint8_t *>(cShared.get());
  cCount = n;
}

// Shared bytes are never written, so a copy may share them too.
Data::Data(const Data &other) : cShared(other.cShared) {
  if (other.cCount == 0) return;
  if (cShared) {
    cAt = other.cAt;
  } else if (other.cAt == other.cInline) {
    cAt = cInline;
    std::memcpy(cInline, other.cInline, kInline);
  } else {
    cAt = own(other.cCount);
    std::memcpy(cAt, other.cAt, other.cCount);
  }
  cCount = other.cCount;
}

// The room is copied whole, whatever the count: a copy of fixed size takes a few
// moves, fewer than a test of where the bytes are.
void Data::take(Data &other) noexcept {
  std::memcpy(cInline, other.cInline, kInline);
  cAt = other.cAt == other.cInline ? cInline : other.cAt;
  cCount = other.cCount;
  cShared = std::move(other.cShared);
  other.cAt = nullptr;
  other.cCount = 0;
}

Data &Data::operator=(const Data &other) {
  if (this != &other) *this = Data(other);
  return *this;
}

Data &Data::operator=(Data &&other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

void Data::unshare() {
  uint8_t *mine = own(cCount);
  std::memcpy(mine, cAt, cCount);
  cAt = mine;
  cShared.reset();
}

uint32_t Data::append(const Data &other) {
  if (other.cCount == 0) return 0;
  const uint32_t total = cCount + other.cCount;
  if (total <= kInline) {
    // Taken in place first, so that a self-append copies one half into the other.
    if (cShared) unshare();
    if (!cAt) cAt = cInline;
    std::memcpy(cInline + cCount, other.cAt, other.cCount);
    cCount = total;
    return total;
  }
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(total);
  if (cCount) std::memcpy(grown.get(), cAt, cCount);
  // Copied before the old bytes go, so appending a Data to itself doubles it.
  std::memcpy(grown.get() + cCount, other.cAt, other.cCount);
  release();
  cShared.reset();
  cAt = grown.release();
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
