#pragma once
// TOVA_ADDRESS_SANITIZER is defined when the address sanitizer runs with the tests: its
// shadow memory does not fit under a limit on the address space. GCC tells by a macro,
// clang by a feature test.

#if defined(__SANITIZE_ADDRESS__)
#define TOVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVA_ADDRESS_SANITIZER 1
#endif
#endif
