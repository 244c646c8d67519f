#pragma once
// Always-on invariant check: reports the expression, the named source file and
// the line, then aborts. Never compiled out, whatever NDEBUG says.

namespace tova {
[[noreturn]] void assertFailed(const char *expr, const char *file, int line);
}

// TOVA_ASSERT("LanguageToolShared/mgproc", index < count);
#define TOVA_ASSERT(file, expr) \
  ((expr) ? static_cast<void>(0) : ::tova::assertFailed(#expr, (file), __LINE__))
