#pragma once
// Blocks of several megabytes, mapped so that the system may back them with huge
// pages where it allows: filling one then costs a page fault per 2 MB instead of one
// per 4 KB page. An object of tens of thousands of sections fills blocks like these
// at once, and there a fresh page costs more than the work done on it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>

namespace tova {

// The smallest block that is mapped apart; smaller ones come from the heap.
constexpr uint64_t kLargeBlock = uint64_t{4} << 20;

// The size of a huge page, and the boundary every block below starts at.
constexpr uint64_t kHugePage = uint64_t{2} << 20;

// length bytes mapped from a huge page's boundary, zero-filled, with the system asked
// to back every whole huge page of them with one; null when they cannot be mapped.
// They go back through unmapAtHugePage with the same length.
void *mapAtHugePage(uint64_t length);
void unmapAtHugePage(void *block, uint64_t length);

// n bytes, not zero-filled, that go back when the last owner lets go; null when they
// cannot be mapped.
std::shared_ptr<uint8_t> largeBuffer(uint64_t n);

// A memory resource for arenas: blocks of kLargeBlock or more are mapped as above,
// others come from the default resource. It throws std::bad_alloc when memory runs
// out, as the default does.
std::pmr::memory_resource *largeBlockResource();

}  // namespace tova
