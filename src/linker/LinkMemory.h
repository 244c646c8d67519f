#pragma once
// The linker's memory. A link fills tens of megabytes of fresh memory in a fraction
// of a second, and a first touch of a 4 KB page costs more than the work done on
// it: the linker asks for its memory in huge pages where the system allows them.
// Blocks of a megabyte or more that operator new gives (the tables of symbols,
// names, sections and the image) are mapped apart and go back when deleted; the
// heap, where every smaller block lies, is grown once by a large step that is
// advised for huge pages.

#include <cstddef>

// A sanitizer's allocator stands in for operator new and the heap: then the
// linker's own are left out.
#if defined(__SANITIZE_ADDRESS__)
#define TOVA_SYSTEM_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVA_SYSTEM_ALLOCATOR 1
#endif
#endif

namespace tova {

#ifdef TOVA_SYSTEM_ALLOCATOR
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

// The smallest block operator new maps apart.
constexpr size_t kMappedNew = size_t{1} << 20;
// How far the heap grows at once, when it first grows.
constexpr size_t kHeapStep = size_t{64} << 20;

// Grows the heap by kHeapStep, advised for huge pages, and keeps it from shrinking
// back below that; called once, first thing. Nothing changes where the system
// refuses, or without kOwnAllocator.
void adviseHeap();

// True when the block p from operator new is one of those mapped apart.
bool isMappedNew(const void *p);

}  // namespace tova
