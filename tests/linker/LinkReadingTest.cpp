// Links that read their inputs in more than one read: many libraries on one link, and
// a library or a script that changes while the link reads it, or is read on few
// descriptors.
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DriverRun.h"
#include "LinkFixture.h"
#include "Process.h"
#include "Sanitizer.h"

namespace {

using linkertest::errorEnd;
using linkertest::kBanner;
using namespace linkfixture;
using testsupport::CoffBuilder;
using Read = testsupport::Child::FileRead;

const std::string kDone = kBanner + "Errors    : 0\n\n";
const std::string kScript = "CODEPAGE NAME=rom START=0 END=0xFFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n";

// A member m<k>.o of bytes of code that defines f<k>, with the code's bytes filled
// with fill.
CoffBuilder member(int k, size_t bytes, uint8_t fill = 0) {
  const std::string number = std::to_string(k);
  CoffBuilder b = objectFor(kHawk, std::string("m").append(number).append(".o"));
  const int code = b.section(std::string(".code").append(number), STYP_TEXT, std::vector<uint8_t>(bytes, fill));
  define(b, std::string("f").append(number), code);
  return b;
}

// An object a.o that calls f0 and f1.
CoffBuilder caller() {
  CoffBuilder b = objectFor(kHawk, "a.o");
  b.section(".code", STYP_TEXT, {0x00, 0x0E, 0x12, 0x00});
  b.function("main", 1, 0);
  refer(b, "f0");
  refer(b, "f1");
  return b;
}

// The executable's bytes but for its time stamp.
std::vector<uint8_t> unstamped(const LinkDir &dir, const std::string &name) {
  std::vector<uint8_t> bytes = testsupport::readBytes(dir.file(name));
  if (bytes.size() >= 8) std::fill(bytes.begin() + 4, bytes.begin() + 8, 0);
  return bytes;
}

// A link may name hundreds of libraries, each more than one read of it: it holds few
// of their files open at once (here under a limit of 32 open files, where a library
// held open each would run out at the thirtieth) and few of their bytes, and links
// as with the one library that gives the members.
TEST(LinkReading, HundredsOfLibrariesLinkOnFewFilesAndLittleMemory) {
  LinkDir dir;
  dir.script("t.lkr", kScript);
  dir.object("a.o", caller());
  std::vector<CoffBuilder> members;
  for (int k = 0; k < 20; ++k) members.push_back(member(k, 4000));
  dir.library("lib0.lib", members);
  ASSERT_GT(std::filesystem::file_size(dir.file("lib0.lib")), 64u << 10);
  auto one = dir.link({"t.lkr", "a.o", "lib0.lib", "/l", ".", "/o", "one.cof"});
  ASSERT_EQ(one.out, kDone);

  std::vector<std::string> args = {"t.lkr", "a.o"};
  for (int k = 0; k < 300; ++k) {
    const std::string name = std::string("lib").append(std::to_string(k)).append(".lib");
    if (k > 0) std::filesystem::copy_file(dir.file("lib0.lib"), dir.file(name));
    args.push_back(name);
  }
  args.insert(args.end(), {"/l", ".", "/o", "t.cof"});
  bool measured = false;
  auto r = testsupport::runMeasuringPeak(testsupport::programPath("_telvar"), args, dir.path(), measured, [] {
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 32;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(unstamped(dir, "t.cof"), unstamped(dir, "one.cof"));
#ifndef TOVA_ADDRESS_SANITIZER
  if (!measured) GTEST_SKIP() << "no process can be followed here: the link's memory goes unmeasured";
  // Each library's bytes held at once would take 24 MB; each a huge page, 600 MB.
  EXPECT_LT(r.peakKb, 16 << 10);
#endif
}

// A library copied over in place while the link reads it (by a build step running
// beside), between the reading of its index and that of the member the link takes
// from it, would give the executable a member of another version than its index:
// the link refuses it, and writes nothing.
TEST(LinkReading, ALibraryChangedWhileTheLinkReadsItIsRefused) {
  LinkDir dir;
  dir.script("t.lkr", kScript);
  dir.object("a.o", caller());
  // The members the link takes come first: the first read of the library holds them,
  // and the link reads them again from where they lie.
  dir.library("x.lib", {member(0, 2), member(1, 2), member(2, 70000)});
  const std::vector<uint8_t> before = testsupport::readBytes(dir.file("x.lib"));
  dir.library("x.lib", {member(0, 2, 0xFF), member(1, 2), member(2, 70000)});
  const std::vector<uint8_t> after = testsupport::readBytes(dir.file("x.lib"));
  ASSERT_EQ(before.size(), after.size());
  testsupport::writeBytes(dir.file("x.lib"), before);

  bool followed = false, rewritten = false;
  auto r = testsupport::rewriteBeforeReading(
      testsupport::programPath("_telvar"), {"t.lkr", "a.o", "x.lib", "/l", ".", "/o", "t.cof"}, dir.path(), "./x.lib",
      [](const Read &read) { return read.offset == 8 + 280; }, after, followed, rewritten);
  if (!followed) GTEST_SKIP() << "no process can be followed here";
  ASSERT_TRUE(rewritten) << r.out;
  EXPECT_EQ(r.out, kBanner + errorEnd("Library file './x.lib' changed while it was being read."));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.has("t.cof"));
}

// A script of at least size bytes, and another version of it whose lines are one byte
// longer: a line made of the two, begun in one and ended in the other, is no line of
// a script.
std::pair<std::string, std::string> scriptVersions(size_t size) {
  std::string before = kScript, after = kScript;
  while (before.size() < size) before += "LIBPATH .\n";
  while (after.size() < size) after += "LIBPATH ./\n";
  return {before, after};
}

// A script copied over in place while the link reads it: right after it was opened,
// before the one read of a short script or the first of a long one, or between two
// reads of a long one. The link refuses it as changed, never reads a line of both
// versions, and writes nothing.
TEST(LinkReading, AScriptChangedWhileTheLinkReadsItIsRefused) {
  LinkDir dir;
  dir.object("a.o", caller());
  dir.library("x.lib", {member(0, 2), member(1, 2)});
  const struct {
    size_t size;
    unsigned read;
  } cases[] = {{27u << 10, 1}, {64u << 10, 1}, {64u << 10, 2}};
  for (const auto &c : cases) {
    const auto [before, after] = scriptVersions(c.size);
    dir.script("t.lkr", before);
    bool followed = false, rewritten = false;
    auto r = testsupport::rewriteBeforeReading(
        testsupport::programPath("_telvar"), {"t.lkr", "a.o", "x.lib", "/o", "t.cof"}, dir.path(), "./t.lkr",
        [&c](const Read &read) { return read.nth == c.read; }, std::vector<uint8_t>(after.begin(), after.end()),
        followed, rewritten);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(rewritten) << r.out;
    EXPECT_EQ(r.out, kBanner + errorEnd("Linker command file './t.lkr' changed while it was being read."))
        << c.size << " bytes, read " << c.read;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.has("t.cof"));
  }
}

// A script whose status alone changes right after it was opened (a chmod, an access
// time set, a new link to it) holds the bytes it held: the link goes on as it would
// have, to the same executable.
TEST(LinkReading, AScriptWhoseStatusChangedWhileTheLinkReadsItLinks) {
  LinkDir dir;
  dir.object("a.o", caller());
  dir.library("x.lib", {member(0, 2), member(1, 2)});
  dir.script("t.lkr", scriptVersions(64u << 10).second);
  auto unchanged = dir.link({"t.lkr", "a.o", "x.lib", "/o", "one.cof"});
  ASSERT_EQ(unchanged.out, kDone);
  for (const testsupport::StatusChange &change : testsupport::statusChanges()) {
    bool followed = false, changed = false;
    auto r = testsupport::changeBeforeReading(
        testsupport::programPath("_telvar"), {"t.lkr", "a.o", "x.lib", "/o", "t.cof"}, dir.path(), "./t.lkr",
        [](const Read &read) { return read.nth == 1; }, change.apply, followed, changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << change.name;
    EXPECT_EQ(r.out, kDone) << change.name;
    EXPECT_EQ(r.status, 0) << change.name;
    EXPECT_EQ(unstamped(dir, "t.cof"), unstamped(dir, "one.cof")) << change.name;
  }
}

// A script is closed before the scripts it includes are opened, and every input before
// the outputs are written: a link of a script that includes another, an object and a
// library, with a map, needs no more than four descriptors.
TEST(LinkReading, AScriptThatIncludesAnotherLinksOnFourDescriptors) {
  LinkDir dir;
  dir.object("a.o", caller());
  dir.library("x.lib", {member(0, 2), member(1, 2)});
  dir.script("t.lkr", "INCLUDE inner.lkr\nFILES a.o\n");
  dir.script("inner.lkr", kScript);
  auto unlimited = dir.link({"t.lkr", "x.lib", "/l", ".", "/o", "one.cof", "/m", "one.map"});
  ASSERT_EQ(unlimited.out, kDone);
  // The sanitizers' checks take descriptors of their own (a pipe they test memory through).
#ifdef TOVA_ADDRESS_SANITIZER
  const unsigned descriptors = 6;
#else
  const unsigned descriptors = 4;
#endif
  auto r = testsupport::run(testsupport::programPath("_telvar"),
                            {"t.lkr", "x.lib", "/l", ".", "/o", "t.cof", "/m", "t.map"}, dir.path(),
                            [] { testsupport::limitDescriptors(descriptors); });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(unstamped(dir, "t.cof"), unstamped(dir, "one.cof"));
}

}  // namespace
