// Files replaced through a temporary file: through symbolic links, and when a signal
// ends the process half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Process.h"
#include "common/ReplacingFile.h"

using testsupport::defaultSignals;
using testsupport::entriesStartingWith;
using testsupport::LinkShape;
using testsupport::TempDir;

namespace {

const std::string kPrefix = ".replace-";

std::string driver() { return std::string(TOVA_DRIVER_DIR) + "/replace_driver"; }

// Replaces name with "new\n" as the programs do; true when the file took its place.
bool replace(const std::string &name) {
  tova::ReplacingFile file;
  if (!file.create(name, kPrefix)) return false;
  bool written = ::write(file.fd(), "new\n", 4) == 4;
  return ::close(file.fd()) == 0 && written && file.rename();
}

class ReplacingThroughLinks : public ::testing::TestWithParam<LinkShape> {};

// The links stay links; the file the last one names gets the bytes, beside which the
// temporary file was made (none is left anywhere).
TEST_P(ReplacingThroughLinks, WritesTheFileTheLastLinkNames) {
  const LinkShape &shape = GetParam();
  TempDir dir;
  testsupport::makeLinks(dir.path(), shape);
  ASSERT_TRUE(replace(dir.file("out")));
  EXPECT_EQ(testsupport::readText(dir.file(shape.written)), "new\n");
  EXPECT_TRUE(testsupport::linksStay(dir.path(), shape));
  EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{});
  EXPECT_EQ(entriesStartingWith(dir.file("sub"), kPrefix), std::vector<std::string>{});
}

std::vector<LinkShape> shapes() {
  std::vector<LinkShape> all = testsupport::outputLinkShapes();
  all.push_back({"NoLink", {}, "out"});
  all.push_back({"ChainOutAndBack", {{"out", "sub/hop"}, {"sub/hop", "../end"}}, "end"});
  all.push_back({"DanglingChain", {{"out", "$/sub/hop"}, {"sub/hop", "hop2"}, {"sub/hop2", "new"}}, "sub/new"});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Links, ReplacingThroughLinks, ::testing::ValuesIn(shapes()), testsupport::caseName);

TEST(ReplacingFile, RefusesALoopAndLinksToWhatItMayNotReplace) {
  TempDir dir;
  std::filesystem::create_symlink("out", dir.file("out"));
  std::filesystem::create_symlink("b", dir.file("a"));
  std::filesystem::create_symlink("a", dir.file("b"));
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink("sub", dir.file("todir"));
  std::filesystem::create_symlink("/dev/null", dir.file("todevice"));
  std::filesystem::create_symlink("missing/new", dir.file("nodir"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("fifo", dir.file("tofifo"));
  for (const char *name : {"out", "a", "todir", "todevice", "nodir", "tofifo"}) {
    EXPECT_FALSE(replace(dir.file(name))) << name;
    EXPECT_TRUE(testsupport::isSymlink(dir.file(name))) << name;
  }
  EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{});
}

class ReplacingUnderSignal : public ::testing::TestWithParam<int> {};

TEST_P(ReplacingUnderSignal, RemovesTheTemporaryFileAndEndsByTheSignal) {
  int sig = GetParam();
  TempDir dir;
  testsupport::writeText(dir.file("out"), "old\n");
  auto r = testsupport::run(driver(), {dir.file("out"), std::to_string(sig)}, dir.path(), defaultSignals);
  EXPECT_EQ(r.signal, sig);
  EXPECT_EQ(testsupport::readText(dir.file("out")), "old\n");
  EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{});
}

// A signal the process ignores when it starts stays ignored: the file is written.
TEST_P(ReplacingUnderSignal, AnIgnoredSignalStaysIgnored) {
  int sig = GetParam();
  TempDir dir;
  auto r = testsupport::run(driver(), {dir.file("out"), std::to_string(sig)}, dir.path(), [sig] {
    defaultSignals();
    ::signal(sig, SIG_IGN);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::readText(dir.file("out")), "new\n");
  EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{});
}

std::vector<int> endingSignals() {
  std::vector<int> all = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
  for (int sig : testsupport::otherEndingSignals()) all.push_back(sig);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, ReplacingUnderSignal, ::testing::ValuesIn(endingSignals()),
                         testsupport::signalCaseName);

}  // namespace
