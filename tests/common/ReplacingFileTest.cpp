// Files replaced through a temporary file: through symbolic links, and when a signal
// ends the process half-way.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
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
std::string pairDriver() { return std::string(TOVA_DRIVER_DIR) + "/pair_driver"; }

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

// In a sticky directory that every user may write, a link is followed only when it
// belongs to the user that runs or to the directory's owner, also as a link further
// down a chain; elsewhere any link is. A link not followed leaves its file as it was.
TEST(ReplacingFile, FollowsALinkInASharedDirectoryOnlyOfItsOwnerOrTheDirectorys) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  const uid_t other = testsupport::kOtherUser;
  struct Case {
    const char *name;
    mode_t mode;
    uid_t dirOwner;
    uid_t linkOwner;
    bool throughChain;
    bool followed;
  } cases[] = {
      {"another user's link", 01777, 0, other, false, false},
      {"another user's link down a chain", 01777, 0, other, true, false},
      {"the runner's link", 01777, 0, 0, false, true},
      {"the directory owner's link", 01777, other, other, true, true},
      {"a directory not sticky", 0777, 0, other, false, true},
      {"a directory not everyone's", 01775, 0, other, false, true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.dirOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    testsupport::writeText(dir.file("victim"), "old\n");
    std::filesystem::create_symlink(dir.file("victim"), shared + "/out");
    ASSERT_TRUE(testsupport::giveLinkTo(shared + "/out", c.linkOwner));
    std::filesystem::create_symlink("shared/out", dir.file("front"));
    EXPECT_EQ(replace(c.throughChain ? dir.file("front") : shared + "/out"), c.followed) << c.name;
    EXPECT_EQ(testsupport::readText(dir.file("victim")), c.followed ? "new\n" : "old\n") << c.name;
    EXPECT_TRUE(testsupport::isSymlink(shared + "/out")) << c.name;
    EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{}) << c.name;
  }
}

// Files put in place together, as three outputs of one run: all new once every one took
// its place. When the last cannot take its place, each other target is as it was, with
// its old file or, where it had none, without a file, and the system's reason for the
// last is kept through the renames that undo the others; no temporary file is left either
// way. Once with the names swapped, once with the old files renamed aside, as where the
// file system cannot swap names.
struct GroupCase {
  std::string name;
  bool swap;
  bool firstIsNew;
  bool lastFails;
};

void PrintTo(const GroupCase &c, std::ostream *os) { *os << c.name; }

class ReplacingTogether : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ReplacingTogether, PutsEveryFileInPlaceOrNone) {
  const GroupCase &c = GetParam();
  TempDir dir;
  if (!c.firstIsNew) testsupport::writeText(dir.file("a"), "old a\n");
  testsupport::writeText(dir.file("b"), "old b\n");
  testsupport::writeText(dir.file("c"), "old c\n");
  std::vector<std::string> args;
  if (!c.swap) args.push_back("-x");
  if (c.lastFails) args.push_back("-d");
  for (const char *name : {"a", "b", "c"}) args.push_back(dir.file(name));
  auto r = testsupport::run(pairDriver(), args, dir.path());
  if (r.status == 3) GTEST_SKIP() << "no system-call filter to refuse swapped names";
  EXPECT_EQ(r.status, c.lastFails ? 1 : 0);
  EXPECT_EQ(r.out, c.lastFails ? std::string(std::strerror(EISDIR)) + "\n" : "");
  if (c.lastFails) {
    EXPECT_EQ(testsupport::exists(dir.file("a")), !c.firstIsNew);
    if (!c.firstIsNew) {
      EXPECT_EQ(testsupport::readText(dir.file("a")), "old a\n");
    }
    EXPECT_EQ(testsupport::readText(dir.file("b")), "old b\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("c")));
  } else {
    for (const char *name : {"a", "b", "c"}) EXPECT_EQ(testsupport::readText(dir.file(name)), "new\n") << name;
  }
  EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{});
}

std::vector<GroupCase> groupCases() {
  std::vector<GroupCase> all;
  for (bool swap : {true, false})
    for (bool firstIsNew : {false, true})
      for (bool lastFails : {false, true})
        all.push_back({std::string(swap ? "Swapped" : "Aside") + (firstIsNew ? "FirstNew" : "FirstOld") +
                           (lastFails ? "LastFails" : "AllPlaced"),
                       swap, firstIsNew, lastFails});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Groups, ReplacingTogether, ::testing::ValuesIn(groupCases()),
                         [](const ::testing::TestParamInfo<GroupCase> &tested) { return tested.param.name; });

// Where the system refuses to undo the renames too (every rename from some point on
// failing, as on a file system that has begun to fail), the reason given is still that of
// the rename refused, and each target whose undo was refused keeps its new file: its old
// one stays under the name it waited under, which the driver names as a writer would and
// nothing removes; one that had no old file keeps the new one. No other temporary file
// is left. A signal that comes meanwhile ends the process only once the driver has said
// so: the signals stay held for it.
TEST(ReplacingTogether, ARefusedUndoKeepsTheOldFileAndSaysWhere) {
  struct Case {
    const char *name;
    bool firstIsNew;
    std::vector<testsupport::FailedCall> failures;
  } cases[] = {
      // The first two swap names with their old files; the swaps back fail.
      {"swapped", false, {{SYS_renameat2, EIO, "", 2}}},
      // No names swap, as on a file system that cannot swap them: the old files are
      // renamed aside, and the renames back onto a and b fail.
      {"aside", false, {{SYS_renameat2, EINVAL}, {testsupport::kRenameCall, EIO, "*/[ab]", 2}}},
      // b swaps back in vain, and a, new, cannot be removed.
      {"first new", true, {{SYS_renameat2, EIO, "", 1}, {testsupport::kUnlinkCall, EIO, "*/a"}}},
  };
  for (const Case &c : cases)
    for (int sig : {0, SIGTERM}) {
      TempDir dir;
      if (!c.firstIsNew) testsupport::writeText(dir.file("a"), "old a\n");
      testsupport::writeText(dir.file("b"), "old b\n");
      bool followed = false;
      const std::vector<std::string> args = {"-d", dir.file("a"), dir.file("b"), dir.file("c")};
      auto r = sig ? testsupport::runFailingCallsSignalled(pairDriver(), args, dir.path(), c.failures, sig, followed)
                   : testsupport::runFailingCalls(pairDriver(), args, dir.path(), c.failures, followed);
      if (!followed) GTEST_SKIP() << "no process can be traced here";
      // Each old file kept, by its contents.
      std::map<std::string, std::string> kept;
      for (const std::string &name : entriesStartingWith(dir.path(), kPrefix))
        kept[testsupport::readText(dir.file(name))] = dir.file(name);
      EXPECT_EQ(kept.size(), c.firstIsNew ? 1u : 2u) << c.name;
      auto holds = [&](const std::string &target, const std::string &old) {
        const std::string start = "File '" + dir.file(target) + "' holds the new output: ";
        if (old.empty()) return start + "there was no old file, and the new one could not be removed.\n";
        return start + "its old contents could not be put back and are kept in '" + kept[old] + "'.\n";
      };
      if (sig) {
        EXPECT_EQ(r.signal, sig) << c.name;
      } else {
        EXPECT_EQ(r.status, 1) << c.name;
      }
      EXPECT_EQ(r.out, std::string(std::strerror(EISDIR)) + "\n" + holds("a", c.firstIsNew ? "" : "old a\n") +
                           holds("b", "old b\n"))
          << c.name << sig;
      for (const char *name : {"a", "b"})
        EXPECT_EQ(testsupport::readText(dir.file(name)), "new\n") << c.name << name;
      EXPECT_TRUE(std::filesystem::is_directory(dir.file("c"))) << c.name;
    }
}

// Once every file has taken its place, the old files that waited under temporary names
// go. Where the system refuses that, every target holds its new file still, and the old
// file stays where it waited: the driver names it as a writer would, and nothing removes
// it. Once with the names swapped, once with the old file renamed aside.
TEST(ReplacingTogether, AnOldFileThatCannotBeRemovedIsNamed) {
  for (bool swap : {true, false}) {
    TempDir dir;
    testsupport::writeText(dir.file("a"), "old a\n");
    testsupport::writeText(dir.file("b"), "old b\n");
    std::vector<testsupport::FailedCall> failures = {{testsupport::kUnlinkCall, EIO, "*/" + kPrefix + "*"}};
    if (!swap) failures.push_back({SYS_renameat2, EINVAL});
    bool followed = false;
    auto r = testsupport::runFailingCalls(pairDriver(), {dir.file("a"), dir.file("b")}, dir.path(), failures,
                                          followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    const std::vector<std::string> kept = entriesStartingWith(dir.path(), kPrefix);
    ASSERT_EQ(kept.size(), 1u) << swap;
    EXPECT_EQ(r.status, 0) << swap;
    EXPECT_EQ(r.out, "File '" + dir.file("a") +
                         "' holds the new output; its old contents could not be removed and are left in '" +
                         dir.file(kept[0]) + "'.\n")
        << swap;
    for (const char *name : {"a", "b"}) EXPECT_EQ(testsupport::readText(dir.file(name)), "new\n") << swap << name;
    EXPECT_EQ(testsupport::readText(dir.file(kept[0])), "old a\n") << swap;
  }
}

// The signals that end a process wait while held, and come once let through: by release,
// or by the holder going. Held, a hold again changes nothing, and one release lets them
// through; the mask is left as it was before.
TEST(SignalsHeld, HoldsUntilReleasedOrGone) {
  auto blocked = [](int sig) {
    sigset_t now;
    ::sigprocmask(SIG_SETMASK, nullptr, &now);
    return ::sigismember(&now, sig) == 1;
  };
  sigset_t before, none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, &before);
  {
    tova::SignalsHeld held;
    EXPECT_FALSE(blocked(SIGTERM));
    held.hold();
    held.hold();
    EXPECT_TRUE(blocked(SIGTERM));
    EXPECT_TRUE(blocked(SIGHUP));
    held.release();
    EXPECT_FALSE(blocked(SIGTERM));
    held.release();
    EXPECT_FALSE(blocked(SIGTERM));
    held.hold();
  }
  EXPECT_FALSE(blocked(SIGTERM));
  // A signal blocked before stays blocked.
  sigset_t usr1;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
  {
    tova::SignalsHeld held;
    held.hold();
  }
  EXPECT_TRUE(blocked(SIGUSR1));
  EXPECT_FALSE(blocked(SIGTERM));
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// A signal that comes right after the first rename of a group ends the process only
// once the last has taken its place: never half old, half new.
TEST(ReplacingTogether, ASignalBetweenTheRenamesWaitsForTheLast) {
  for (bool swap : {true, false}) {
    TempDir dir;
    testsupport::writeText(dir.file("a"), "old a\n");
    testsupport::writeText(dir.file("b"), "old b\n");
    std::vector<std::string> args = {dir.file("a"), dir.file("b")};
    if (!swap) args.insert(args.begin(), "-x");
    bool followed = false;
    auto r = testsupport::signalAfterFirstRename(pairDriver(), args, dir.path(), SIGTERM, followed);
    if (r.status == 3) continue;  // no filter to refuse swapped names
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.signal, SIGTERM) << swap;
    EXPECT_EQ(testsupport::readText(dir.file("a")), "new\n") << swap;
    EXPECT_EQ(testsupport::readText(dir.file("b")), "new\n") << swap;
    EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{}) << swap;
  }
}

// A file system that will not change a file's permissions (some network and FUSE
// file systems answer EPERM or EIO) would leave the new file with the temporary
// file's 0600: it is refused, and the old file stays as it was, unless the file has
// every permission asked for already (a FAT file system gives its files those it was
// mounted with): those of the old file, or those the umask gives a new one.
TEST(ReplacingFile, AFileWithoutThePermissionsAskedForIsRefused) {
  struct Case {
    const char *name;
    int error;
    mode_t old;    // 0: no old file
    mode_t umask;
    bool placed;
  } cases[] = {
      {"old file readable by all", EPERM, 0644, 022, false},
      {"old file, an I/O error", EIO, 0664, 022, false},
      {"new file readable by all", EPERM, 0, 022, false},
      {"old file of the owner's alone", EPERM, 0600, 022, true},
      {"new file of the owner's alone", EIO, 0, 077, true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string out = dir.file("out");
    if (c.old) {
      testsupport::writeText(out, "old\n");
      ASSERT_EQ(::chmod(out.c_str(), c.old), 0);
    }
    bool followed = false;
    const mode_t mask = c.umask;
    auto r = testsupport::runFailingCalls(driver(), {out}, dir.path(), {SYS_fchmod, c.error}, followed,
                                          [mask] { ::umask(mask); });
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.status, c.placed ? 0 : 1) << c.name;
    struct stat st {};
    if (c.placed || c.old) {
      ASSERT_EQ(::stat(out.c_str(), &st), 0) << c.name;
      EXPECT_EQ(testsupport::readText(out), c.placed ? "new\n" : "old\n") << c.name;
      EXPECT_EQ(st.st_mode & 07777, c.old ? c.old : 0600) << c.name;
    } else {
      EXPECT_FALSE(testsupport::exists(out)) << c.name;
    }
    EXPECT_EQ(entriesStartingWith(dir.path(), kPrefix), std::vector<std::string>{}) << c.name;
  }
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
