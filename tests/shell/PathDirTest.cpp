// The directory of a path, written with one trailing backslash into a buffer of
// the caller's size.

#include <gtest/gtest.h>

#include <string>

#include "shell/LnkShell.h"

namespace {

struct PathDirCase {
  const char *what;
  const char *path;
  size_t size;
  const char *written;  // nullptr: the buffer is left as it was
  size_t result;
};

const PathDirCase kCases[] = {
    {"slashes", "src/obj/main.o", 64, "src/obj\\", 8},
    {"backslashes", "src\\obj\\main.o", 64, "src\\obj\\", 8},
    {"a slash wins over a later backslash", "a\\b/c\\d.o", 64, "a\\b\\", 4},
    {"a slash wins over an earlier backslash", "a/b\\c.o", 64, "a\\", 2},
    {"no separator lies in the current directory", "main.o", 64, ".\\", 2},
    {"empty path", "", 64, ".\\", 2},
    {"trailing slash", "out/", 64, "out\\", 4},
    {"trailing backslash", "out\\", 64, "out\\", 4},
    {"a directory ending in a backslash gets no second one", "c:\\/x.o", 64, "c:\\", 3},
    {"root", "/x.o", 64, "\\", 1},
    {"exact fit", "ab/x", 4, "ab\\", 3},
    {"one byte short", "ab/x", 3, nullptr, 4},
    {"no separator, exact fit", "x", 3, ".\\", 2},
    {"no separator, one byte short", "x", 2, nullptr, 3},
    // The room for a backslash is asked for even when none is added.
    {"ending in a backslash, exact fit", "c:\\/x", 5, "c:\\", 3},
    {"ending in a backslash, one byte short", "c:\\/x", 4, nullptr, 5},
    {"empty buffer", "a/b", 0, nullptr, 3},
};

TEST(PathDir, WritesTheDirectoryWithOneBackslashWhenTheBufferHasRoom) {
  for (const PathDirCase &c : kCases) {
    SCOPED_TRACE(c.what);
    std::string buffer(c.size + 4, '#');
    EXPECT_EQ(pathdir(buffer.data(), c.path, c.size), c.result);
    if (!c.written) {
      EXPECT_EQ(buffer, std::string(c.size + 4, '#'));
      continue;
    }
    const std::string text = c.written;
    EXPECT_EQ(buffer.substr(0, text.size() + 1), text + '\0');
    // Nothing beyond the terminator.
    EXPECT_EQ(buffer.substr(text.size() + 1), std::string(buffer.size() - text.size() - 1, '#'));
  }
}

}  // namespace
