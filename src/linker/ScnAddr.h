#pragma once
// A section name paired with an address, so that lists of sections can be
// sorted by address (error-map tables, the COD converter's memory map).
// Header-only and free of dependencies on purpose: the COD converter shares it.

#include <cstdint>
#include <string>
#include <utility>

struct ScnAddr {
    std::string cName;
    uint32_t cAddr = 0;

    ScnAddr() = default;
    ScnAddr(std::string name, uint32_t addr) : cName(std::move(name)), cAddr(addr) {}
};

// Orders by address only; names are ignored, so equal addresses are equivalent.
inline bool scnaddr_less(const ScnAddr &a, const ScnAddr &b) { return a.cAddr < b.cAddr; }
inline bool scnaddr_greater(const ScnAddr &a, const ScnAddr &b) { return a.cAddr > b.cAddr; }
