/*
 * Checks how FileInfo splits a path and how tova tests names on disk: whether files or directories
 * exist, what a name becomes without its extension, whether two names are one file or one output,
 * and whether an argument is a switch. The tests that touch the disk build real files, directories
 * and symbolic links inside a TempDir. The table shows that only a backslash ends the directory
 * part, while a '/' stays inside the base name.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Process.h"
#include "common/CommandLine.h"
#include "common/FileInfo.h"

namespace {

TEST(FileInfoSplit, Table) {
  struct {
    // dir is the text before the last backslash, base runs from there up to the last dot, and ext
    // runs from that dot on; full is dir + "/" + base + ext, so an empty dir gives a leading '/',
    // as "prog.o" gives "/prog.o".
    const char *path, *dir, *base, *ext, *full;
  } cases[] = {
      {"C:\\work\\prog.o", "C:\\work", "prog", ".o", "C:\\work/prog.o"},
      {"prog.o", "", "prog", ".o", "/prog.o"},
      {"lib.d\\prog", "lib.d", "prog", "", "lib.d/prog"},
      {"out/x.cof", "", "out/x", ".cof", "/out/x.cof"},
      {"a.b.c", "", "a.b", ".c", "/a.b.c"},
      {"prog.", "", "prog", ".", "/prog."},
      {".lkr", "", "", ".lkr", "/.lkr"},
      {"work\\", "work", "", "", "work/"},
      {"\\prog.o", "", "prog", ".o", "/prog.o"},
      // A dot in a directory written with '/' is no extension.
      {"my.dir/prog", "", "my.dir/prog", "", "/my.dir/prog"},
      {"/tmp/a.b/c.o", "", "/tmp/a.b/c", ".o", "//tmp/a.b/c.o"},
  };
  for (auto &c : cases) {
    FileInfo f(c.path);
    EXPECT_EQ(f.path(), c.dir) << c.path;
    EXPECT_EQ(f.basename(), c.base) << c.path;
    EXPECT_EQ(f.ext(), c.ext) << c.path;
    EXPECT_EQ(f.fullName(), c.full) << c.path;
  }
}

TEST(FileInfoExists, FilesAndDirectories) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("here.o"), "x");
  std::filesystem::create_directory(dir.file("sub.d"));
  EXPECT_TRUE(FileInfo(dir.file("here.o")).fileExists());
  EXPECT_FALSE(FileInfo(dir.file("gone.o")).fileExists());
  EXPECT_TRUE(FileInfo(dir.file("sub.d")).fileExists());  // any entry counts
  EXPECT_FALSE(FileInfo(".lkr").fileExists());
  EXPECT_TRUE(DirInfo(dir.path()).dirExists());
  EXPECT_FALSE(DirInfo(dir.file("here.o")).dirExists());
  EXPECT_FALSE(DirInfo("").dirExists());
  // The directory part decides: the temporary directory exists though x.o does not, and "\x.o" has
  // an empty directory part, which does not count as existing.
  EXPECT_TRUE(FileInfo(dir.path() + "\\x.o").pathExists());
  EXPECT_FALSE(FileInfo("\\x.o").pathExists());
  EXPECT_TRUE(tova::isRegularFile(dir.file("here.o")));
  EXPECT_FALSE(tova::isRegularFile(dir.file("sub.d")));
}

TEST(WithoutExtension, OutputNamesBesideTheInput) {
  struct {
    const char *path, *stem;
  } cases[] = {
      {"prog.cof", "prog"},         {"C:\\work\\prog.cof", "C:\\work\\prog"}, {"my.dir/prog", "my.dir/prog"},
      {"out/x.cof", "out/x"},       {"\\prog.o", "prog"},                 {"a.b.c", "a.b"},
  };
  // withoutExtension keeps the separators as written, so "C:\work\prog.cof" keeps its backslashes,
  // while a leading backslash with nothing before it is dropped, as "\prog.o" gives "prog".
  for (auto &c : cases) EXPECT_EQ(tova::withoutExtension(FileInfo(c.path)), c.stem) << c.path;
}

TEST(SameFile, NamesAndLinks) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("a"), "x");
  testsupport::writeText(dir.file("b"), "x");
  std::filesystem::create_symlink(dir.file("a"), dir.file("link"));
  EXPECT_TRUE(tova::sameFile(dir.file("a"), dir.file("a")));
  EXPECT_TRUE(tova::sameFile(dir.file("a"), dir.file("link")));
  EXPECT_TRUE(tova::sameFile(dir.file("a"), dir.path() + "/./a"));
  EXPECT_FALSE(tova::sameFile(dir.file("a"), dir.file("b")));
  // An existing file and a name that is not on disk are not the same file.
  EXPECT_FALSE(tova::sameFile(dir.file("a"), dir.file("missing")));
  EXPECT_TRUE(tova::sameFile(dir.file("missing"), dir.file("missing")));  // one name, even before it exists
}

// Names that would write one file: those of one existing file, and names of files yet
// to be made that are one name in one directory.
TEST(FileInfoCompare, SameOutput) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("a"), "x");
  std::filesystem::create_symlink(dir.file("a"), dir.file("link"));
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(dir.file("sub"), dir.file("subLink"));
  EXPECT_TRUE(tova::sameOutput(dir.file("a"), dir.file("link")));
  EXPECT_TRUE(tova::sameOutput(dir.file("new"), dir.path() + "/./new"));
  // The link to a directory is followed before the names of the file still to be made are
  // compared.
  EXPECT_TRUE(tova::sameOutput(dir.file("sub/new"), dir.file("subLink/new")));
  EXPECT_FALSE(tova::sameOutput(dir.file("new"), dir.file("sub/new")));
  EXPECT_FALSE(tova::sameOutput(dir.file("new"), dir.file("a")));
  // new and ./new are one output only while their directory exists; with nodir missing, the case
  // is false.
  EXPECT_FALSE(tova::sameOutput(dir.file("nodir/new"), dir.path() + "/./nodir/new"));
}

// A link whose file does not exist yet writes that file: it is one output with the
// file's own name and with every other link that ends there, however far it goes.
TEST(FileInfoCompare, SameOutputThroughLinksToNewFiles) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  // The links are relative and end at names that do not exist yet: chain goes into sub and back
  // out through ../new, and loop names itself.
  std::filesystem::create_symlink("new", dir.file("toNew"));
  std::filesystem::create_symlink("new", dir.file("alsoToNew"));
  std::filesystem::create_symlink("sub/hop", dir.file("chain"));
  std::filesystem::create_symlink("../new", dir.file("sub/hop"));
  std::filesystem::create_symlink("other", dir.file("toOther"));
  std::filesystem::create_symlink("loop", dir.file("loop"));
  struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"toNew", "new", true},     {"new", "toNew", true},       {"toNew", "alsoToNew", true},
      {"chain", "new", true},     {"chain", "toNew", true},     {"sub/hop", "alsoToNew", true},
      {"toNew", "toOther", false}, {"toNew", "sub/new", false}, {"loop", "new", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(tova::sameOutput(dir.file(c.a), dir.file(c.b)), c.same) << c.a << " " << c.b;
  // Comparing the names must not create the file the links end at.
  EXPECT_FALSE(testsupport::exists(dir.file("new")));
}

TEST(SwitchOrPath, Rule) {
  EXPECT_TRUE(tova::isSwitch("-o"));
  EXPECT_TRUE(tova::isSwitch("/o"));
  EXPECT_TRUE(tova::isSwitch("/oout.cof"));
  // A leading '-' makes a switch even with further slashes, while a leading '/' does only when no
  // other '/' follows, which keeps "/tmp/prog.o" a path.
  EXPECT_TRUE(tova::isSwitch("-/x/y"));
  EXPECT_FALSE(tova::isSwitch("prog.o"));
  EXPECT_FALSE(tova::isSwitch(""));
  EXPECT_FALSE(tova::isSwitch("/tmp/prog.o"));  // holds a further '/'
  EXPECT_TRUE(tova::isSwitch("/"));             // a directory is no input file
  EXPECT_TRUE(tova::isSwitch("/tmp"));
  EXPECT_TRUE(tova::isSwitch("/no_such_entry_here"));
}

TEST(SwitchOrPath, SwitchLetter) {
  // switchLetter lowercases the one character after the prefix and gives 0 when there is no
  // prefix, nothing after it, or more than one character.
  EXPECT_EQ(tova::switchLetter("-Q"), 'q');
  EXPECT_EQ(tova::switchLetter("/r"), 'r');
  EXPECT_EQ(tova::switchLetter("/?"), '?');
  EXPECT_EQ(tova::switchLetter("/rx"), 0);  // longer than one letter
  EXPECT_EQ(tova::switchLetter("q"), 0);
  EXPECT_EQ(tova::switchLetter("/"), 0);
}

}  // namespace
