/*
 * Flushes standard output before reporting a failed check on standard error, so the report follows
 * earlier lines, then aborts.
 */
#include "Assert.h"

#include <cstdio>
#include <cstdlib>

namespace tova {
void assertFailed(const char *expr, const char *file, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}
}  // namespace tova
