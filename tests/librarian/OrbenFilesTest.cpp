// The library file as the file system sees it: written through symbolic links, and
// no temporary file left by a command that a signal ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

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
                         [](const ::testing::TestParamInfo<testsupport::LinkShape> &tested) {
                           return tested.param.name;
                         });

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

INSTANTIATE_TEST_SUITE_P(Signals, OrbenSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXFSZ),
                         [](const ::testing::TestParamInfo<int> &tested) {
                           return testsupport::signalName(tested.param);
                         });

}  // namespace
