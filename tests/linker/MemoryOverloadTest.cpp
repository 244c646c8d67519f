// Placement asks a region whether a section fits with an alignment; the region
// also answers whether a section fits at a start. Both take two numbers, so only
// the type of the second keeps them apart: an alignment must arrive as the
// 16-bit count it is, and a wider one must not compile rather than be cut down
// or taken for a length.
#include <cstdint>

#include "linker/Memory.h"

namespace {

template <class Alignment>
constexpr bool acceptsAlignment = requires(const Memory &m, uint32_t length, Alignment a) { m.canFit(length, a); };

static_assert(acceptsAlignment<uint16_t>);
static_assert(!acceptsAlignment<int>);
static_assert(!acceptsAlignment<unsigned long>);
static_assert(!acceptsAlignment<int64_t>);
static_assert(!acceptsAlignment<uint8_t>);

}  // namespace
