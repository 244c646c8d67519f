#pragma once
// Names put in byte-wise order (as unsigned characters, a proper prefix first) by
// merging the runs of that order they come in, or by passes over the bytes that
// tell them apart, rather than by comparisons of whole names alone: the link's
// merged string table, its section index and the map sort tens of thousands of
// numbered names, whose heads are all alike and which are not in byte order
// (.c9 before .c10).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nameorder {

// Puts places, n of them, each a place in texts, in the byte-wise order of their
// texts; places of equal texts end side by side, in no defined order.
void sort(const std::vector<std::string_view> &texts, uint32_t *places, size_t n);

// The places of the texts in byte-wise order.
std::vector<uint32_t> byteWise(const std::vector<std::string_view> &texts);

}  // namespace nameorder
