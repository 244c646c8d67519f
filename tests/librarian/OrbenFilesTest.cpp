// The library file as the file system sees it: written through symbolic links, no
// temporary file left by a command that a signal ends, and commands on one library
// that run at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "OrbenText.h"
#include "Process.h"

using orbentest::kBanner;
using testsupport::CoffBuilder;
using testsupport::entriesStartingWith;
using testsupport::TempDir;

namespace {

const std::string kDone = "Errors    : 0\n\n";
const std::string kTemp = ".orben-";

testsupport::RunResult orben(const TempDir &dir, const std::vector<std::string> &args) {
  return testsupport::run(testsupport::programPath("orben"), args, dir.path());
}

// An object defining name, with a code section of size bytes.
void writeObject(const TempDir &dir, const std::string &file, const std::string &name, size_t size = 2) {
  CoffBuilder b(file);
  b.section(".text", STYP_TEXT, std::vector<uint8_t>(size, 0x30));
  b.symbol(name, 0, 1, C_EXT);
  b.writeTo(dir.file(file));
}

// A library copied over in place while orben reads it (by a build step running
// beside), between two reads of it, is refused: a listing or a member of two versions
// of it would be neither. Here between the first read and the rest of the index, and
// between the index and the member extracted.
TEST(OrbenReading, ALibraryChangedWhileItIsReadIsRefused) {
  using Read = testsupport::Child::FileRead;
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Read &)> at;  // the read before which the library changes
  };
  const Case cases[] = {{{"/t", "x.lib"}, [](const Read &read) { return read.nth == 2; }},
                        {{"/x", "x.lib", "m.o"}, [](const Read &read) { return read.offset == 8 + 280; }}};
  for (const Case &c : cases) {
    TempDir dir;
    writeObject(dir, "m.o", "m");
    writeObject(dir, "big.o", "big", 70000);
    ASSERT_EQ(orben(dir, {"/q", "/c", "x.lib", "m.o", "big.o"}).status, 0);
    const std::vector<uint8_t> before = testsupport::readBytes(dir.file("x.lib"));
    writeObject(dir, "m.o", "n");
    ASSERT_EQ(orben(dir, {"/q", "/c", "x.lib", "m.o", "big.o"}).status, 0);
    const std::vector<uint8_t> after = testsupport::readBytes(dir.file("x.lib"));
    ASSERT_EQ(before.size(), after.size());
    testsupport::writeBytes(dir.file("x.lib"), before);
    std::filesystem::remove(dir.file("m.o"));

    bool followed = false, rewritten = false;
    auto r = testsupport::rewriteBeforeReading(testsupport::programPath("orben"), c.args, dir.path(), "x.lib", c.at,
                                               after, followed, rewritten);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(rewritten) << c.args[0] << r.out;
    EXPECT_EQ(r.out, kBanner + orbentest::failure("Library file 'x.lib' changed while it was being read."))
        << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_FALSE(testsupport::exists(dir.file("m.o"))) << c.args[0];
  }
}

class LinkedLibrary : public ::testing::TestWithParam<testsupport::LinkShape> {};

// Created, then replaced into and deleted from, through the link: the link stays and
// the file its chain ends in (made when missing) is the library.
TEST_P(LinkedLibrary, IsTheFileTheLinkNames) {
  const testsupport::LinkShape &shape = GetParam();
  TempDir dir;
  writeObject(dir, "a.o", "alpha");
  writeObject(dir, "b.o", "beta");
  testsupport::makeLinks(dir.path(), shape, ".lib");
  for (const std::vector<std::string> &command : {std::vector<std::string>{"/c", "out.lib", "a.o", "b.o"},
                                                  {"/r", "out.lib", "a.o"},
                                                  {"/d", "out.lib", "b.o"}}) {
    auto r = orben(dir, command);
    EXPECT_EQ(r.out, kBanner + kDone) << command[0];
    EXPECT_EQ(r.status, 0) << command[0];
  }
  auto listed = orben(dir, {"/t", dir.file(shape.written + ".lib")});
  EXPECT_NE(listed.out.find("Member: 'a.o'"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Member: 'b.o'"), std::string::npos) << listed.out;
  EXPECT_TRUE(testsupport::linksStay(dir.path(), shape, ".lib"));
  EXPECT_EQ(entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
  EXPECT_EQ(entriesStartingWith(dir.file("sub"), kTemp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedLibrary, ::testing::ValuesIn(testsupport::outputLinkShapes()),
                         testsupport::caseName);

// A signal that ends a create while it writes takes the temporary file with it; the
// old library stays.
class OrbenSignals : public ::testing::TestWithParam<int> {};

TEST_P(OrbenSignals, TakeTheTemporaryFileWithThem) {
  int sig = GetParam();
  TempDir dir;
  // Four members of 8 MiB: a library that takes a while to write.
  std::vector<std::string> args{"/c", "lib.lib"};
  for (int i = 0; i < 4; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    writeObject(dir, name + ".o", name, 8u << 20);
    args.push_back(name + ".o");
  }
  bool caught = false;
  auto r = testsupport::endBySignalWhileWriting(
      testsupport::programPath("orben"), args, dir.path(), kTemp, sig,
      [&] { testsupport::writeText(dir.file("lib.lib"), "old\n"); }, caught);
  ASSERT_TRUE(caught);
  EXPECT_EQ(r.signal, sig);
  EXPECT_EQ(testsupport::readText(dir.file("lib.lib")), "old\n");
  EXPECT_EQ(entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
}

// The same for extract: every member file is either the old one or whole.
TEST_P(OrbenSignals, TakeTheTemporaryExtractedFileWithThem) {
  int sig = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir.file("w"));
  std::vector<std::string> names;
  std::vector<std::string> args{"/c", "lib.lib"};
  for (int i = 0; i < 4; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    writeObject(dir, name + ".o", name, 8u << 20);
    names.push_back(name + ".o");
    args.push_back(name + ".o");
  }
  ASSERT_EQ(orben(dir, args).status, 0);
  bool caught = false;
  auto r = testsupport::endBySignalWhileWriting(
      testsupport::programPath("orben"), {"/q", "/x", "../lib.lib"}, dir.file("w"), kTemp, sig,
      [&] {
        for (const auto &name : names) testsupport::writeText(dir.file("w/" + name), "old\n");
      },
      caught);
  ASSERT_TRUE(caught);
  EXPECT_EQ(r.signal, sig);
  for (const auto &name : names) {
    auto now = testsupport::readBytes(dir.file("w/" + name));
    EXPECT_TRUE(now == testsupport::readBytes(dir.file(name)) || testsupport::readText(dir.file("w/" + name)) == "old\n")
        << name;
  }
  EXPECT_EQ(entriesStartingWith(dir.file("w"), kTemp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, OrbenSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXFSZ),
                         testsupport::signalCaseName);

// Commands run at once on one library apply one after the other: every member that
// twenty replaces add is in the library afterwards.
TEST(OrbenLock, ConcurrentReplacesLoseNoMember) {
  TempDir dir;
  ASSERT_EQ(orben(dir, {"/q", "/c", "x.lib"}).status, 0);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    writeObject(dir, name + ".o", name);
    names.push_back(name + ".o");
  }
  std::vector<std::unique_ptr<testsupport::Child>> running;
  for (const auto &name : names)
    running.push_back(std::make_unique<testsupport::Child>(
        testsupport::programPath("orben"), std::vector<std::string>{"/q", "/r", "x.lib", name}, dir.path()));
  for (auto &child : running) EXPECT_EQ(child->wait().status, 0);
  auto listed = orben(dir, {"/t", "x.lib"});
  for (const auto &name : names)
    EXPECT_NE(listed.out.find("Member: '" + name + "'"), std::string::npos) << name << listed.out;
  EXPECT_EQ(entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
}

// The lock is the directory's: a command that changes a library waits while another
// holds it, then reads the library as the other left it. Listing takes no lock.
TEST(OrbenLock, AChangeWaitsForTheLockAndReadsTheLibraryAfterIt) {
  TempDir dir;
  TempDir elsewhere;
  writeObject(dir, "a.o", "alpha");
  writeObject(dir, "b.o", "beta");
  writeObject(elsewhere, "c.o", "gamma");
  ASSERT_EQ(orben(dir, {"/q", "/c", "x.lib", "a.o"}).status, 0);
  int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(orben(dir, {"/q", "/t", "x.lib"}).status, 0);
  testsupport::Child waiting(testsupport::programPath("orben"), {"/q", "/r", "x.lib", "b.o"}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(waiting.ended());
  // What the holder of the lock puts in place meanwhile.
  ASSERT_EQ(orben(elsewhere, {"/q", "/c", "x.lib", "c.o"}).status, 0);
  std::filesystem::rename(elsewhere.file("x.lib"), dir.file("x.lib"));
  ::close(held);
  EXPECT_EQ(waiting.wait().status, 0);
  auto listed = orben(dir, {"/t", "x.lib"});
  EXPECT_EQ(listed.out.find("Member: 'a.o'"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Member: 'c.o'"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Member: 'b.o'"), std::string::npos) << listed.out;
}

// A lock that cannot be had is reported, and the command does nothing.
TEST(OrbenLock, ALockThatCannotBeHadIsReported) {
  namespace fs = std::filesystem;
  TempDir dir;
  writeObject(dir, "a.o", "alpha");
  fs::create_directory(dir.file("d"));
  // A directory that may not be read cannot be locked; root reads any.
  testsupport::Unprivileged unprivileged("orben", dir.path());
  if (!unprivileged.possible()) GTEST_SKIP() << "no way to run as another user";
  fs::permissions(dir.file("d"), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                     fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
  auto r = unprivileged.run({"/c", "d/x.lib", "a.o"}, dir.path());
  fs::permissions(dir.file("d"), fs::perms::all);
  EXPECT_EQ(r.out, kBanner + "Error - Could not lock library file 'd/x.lib': its directory cannot be opened.\n" +
                       "Errors    : 1\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_empty(dir.file("d")));
}

}  // namespace
