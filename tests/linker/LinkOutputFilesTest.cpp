// The linker's output files as the file system sees them: each is put in place whole
// or not at all, through symbolic links, and no run that fails, runs out of memory or
// is ended by a signal leaves a temporary file behind.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DriverRun.h"
#include "LinkFixture.h"
#include "Sanitizer.h"

namespace {

using linkertest::errorEnd;
using linkertest::kBanner;
using namespace linkfixture;
using testsupport::CoffBuilder;
using testsupport::entriesStartingWith;
using testsupport::limitFileSize;

const std::string kDone = kBanner + "Errors    : 0\n\n";
const std::string kTemp = ".telvar-";
const std::string kScript = "CODEPAGE NAME=page0 START=0 END=0x7FF\nDATABANK NAME=gpr0 START=0x20 END=0x7F\n";
// A second page filled with 16M words: an executable of 32 MiB, written for a while.
const std::string kLargeScript = kScript + "CODEPAGE NAME=big START=0x800 END=0xFFFFFF FILL=0x3FFF\n";

// One code section with main and symbols more, each a row of the map twice over.
CoffBuilder program(int symbols = 0) {
  CoffBuilder b = objectFor(kLark, "a.o");
  int text = b.section(".code", STYP_TEXT, {0x00, 0x30});
  b.function("main", static_cast<int16_t>(text), 0);
  for (int i = 0; i < symbols; ++i) {
    std::string name = "s";
    define(b, name += std::to_string(i), text);
  }
  return b;
}

class LinkFiles : public ::testing::Test {
protected:
  testsupport::RunResult link(const std::vector<std::string> &args, const testsupport::PreExec &preExec) {
    return testsupport::run(testsupport::programPath("_telvar"), args, dir.path(), preExec);
  }
  std::vector<std::string> temps() const { return entriesStartingWith(dir.path(), kTemp); }

  LinkDir dir;
};

// ---------------------------------------------------------------- map files

// Files may grow to 4 KiB: the executable fits, but the partial map of 300 regions
// does not, nor the full one of 100 symbols; the old map stays whole.
TEST_F(LinkFiles, AMapThatCannotBeWrittenLeavesTheOldOne) {
  std::string script = kScript;
  for (int i = 1; i <= 300; ++i)
    script += "CODEPAGE NAME=p" + std::to_string(i) + " START=" + std::to_string(0x1000 * i) +
              " END=" + std::to_string(0x1000 * i + 0xFF) + "\n";
  dir.object("a.o", program(100));
  dir.script("t.lkr", script);
  testsupport::writeText(dir.file("t.map"), "old map\n");
  auto r = link({"t.lkr", "a.o", "/m", "t.map"}, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    limitFileSize(4096);
  });
  // Reported once: the full map is not tried after the partial one failed.
  EXPECT_EQ(r.out, kBanner + errorEnd("Could not write map file 't.map'."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("t.map"), "old map\n");
  EXPECT_TRUE(Coff::make(dir.file("a.out")));
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// Files may grow to 64 KiB: the partial map after placement is written, the full one
// of 3000 symbols is not; the partial one stays whole.
TEST_F(LinkFiles, AFullMapThatCannotBeWrittenLeavesThePartialOneWhole) {
  dir.object("a.o", program(3000));
  dir.script("t.lkr", kScript);
  auto r = link({"t.lkr", "a.o", "/m", "t.map"}, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    limitFileSize(64 << 10);
  });
  EXPECT_EQ(r.out, kBanner + errorEnd("Could not write map file 't.map'."));
  EXPECT_EQ(r.status, 1);
  std::string map = unixLines(dir.read("t.map"));
  EXPECT_NE(map.find("\n*Warning* - This is only a partial map file due to a link time error.\n"),
            std::string::npos);
  EXPECT_EQ(map.substr(map.rfind("ACCESSBANKS:")), "ACCESSBANKS:\n\n");
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- outputs that are inputs

// An output that is one file with an input, or with the other output, by its name, by
// another path or through a link: refused before anything is written, naming both.
TEST_F(LinkFiles, OutputsThatAreInputsOrEachOtherAreRefused) {
  dir.object("a.o", program());
  dir.library("u.lib", {objectFor(kLark, "u.o")});
  dir.script("t.lkr", kScript);
  dir.script("main.lkr", "INCLUDE t.lkr\n");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink("../a.o", dir.file("sub/link.o"));
  std::filesystem::create_symlink("t.lkr", dir.file("script.cof"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"t.lkr", "a.o", "/o", "out.cof", "/m", "out.cof"},
       "map file 'out.cof' would overwrite the output file 'out.cof'."},
      {{"t.lkr", "a.o", "/o", "out.cof", "/m", "./out.cof"},
       "map file './out.cof' would overwrite the output file 'out.cof'."},
      {{"t.lkr", "a.o", "/o", "a.o"}, "output file 'a.o' would overwrite the object file './a.o'."},
      {{"t.lkr", "a.o", "/o", "sub/link.o"}, "output file 'sub/link.o' would overwrite the object file './a.o'."},
      {{"t.lkr", "a.o", "/m", "./a.o"}, "map file './a.o' would overwrite the object file './a.o'."},
      {{"t.lkr", "a.o", "u.lib", "/l", ".", "/m", "u.lib"},
       "map file 'u.lib' would overwrite the library file './u.lib'."},
      {{"main.lkr", "a.o", "/m", "t.lkr"}, "map file 't.lkr' would overwrite the linker command file './t.lkr'."},
      {{"t.lkr", "a.o", "/o", "script.cof"},
       "output file 'script.cof' would overwrite the linker command file './t.lkr'."},
      // Both outputs are inputs: the executable's is told, though the map's input comes first.
      {{"t.lkr", "a.o", "u.lib", "/l", ".", "/o", "u.lib", "/m", "a.o"},
       "output file 'u.lib' would overwrite the library file './u.lib'."},
  };
  for (const Case &c : cases) {
    const std::vector<std::string> inputs = {"a.o", "u.lib", "t.lkr", "main.lkr"};
    std::vector<std::string> before;
    for (const std::string &name : inputs) before.push_back(dir.read(name));
    auto r = dir.link(c.args);
    EXPECT_EQ(r.out, kBanner + errorEnd(c.message));
    EXPECT_EQ(r.status, 1) << c.message;
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(dir.read(inputs[i]), before[i]) << inputs[i];
    EXPECT_FALSE(dir.has("out.cof")) << c.message;
    EXPECT_EQ(temps(), std::vector<std::string>{});
  }
}

// An output that is a source that an input's file entries name, where that source
// exists, by its name or by another path: refused before anything is written, as an
// output over an input is. A source that does not exist is no input.
TEST_F(LinkFiles, OutputsThatAreSourcesOfTheInputsAreRefused) {
  CoffBuilder a = program();
  a.file("main.asm");
  a.file("gone.asm");
  refer(a, "helper");
  dir.object("a.o", a);
  CoffBuilder u = objectFor(kLark, "u.o");
  u.file("util.asm");
  define(u, "helper", u.section(".util", STYP_TEXT, {0x00, 0x30}));
  dir.library("u.lib", {u});
  dir.script("t.lkr", kScript);
  testsupport::writeText(dir.file("main.asm"), "main source\n");
  testsupport::writeText(dir.file("util.asm"), "util source\n");
  struct Case {
    std::vector<std::string> outputs;
    std::string message;
  } cases[] = {
      {{"/o", "main.asm"}, "output file 'main.asm' would overwrite the source file 'main.asm'."},
      {{"/o", "out.cof", "/m", "./main.asm"}, "map file './main.asm' would overwrite the source file 'main.asm'."},
      {{"/o", "util.asm"}, "output file 'util.asm' would overwrite the source file 'util.asm'."},
      // Both outputs are sources: the source first by name is told.
      {{"/o", "util.asm", "/m", "main.asm"}, "map file 'main.asm' would overwrite the source file 'main.asm'."},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"t.lkr", "a.o", "u.lib", "/l", "."};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    auto r = dir.link(args);
    EXPECT_EQ(r.out, kBanner + errorEnd(c.message));
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(dir.read("main.asm"), "main source\n");
    EXPECT_EQ(dir.read("util.asm"), "util source\n");
    EXPECT_FALSE(dir.has("out.cof")) << c.message;
    EXPECT_EQ(temps(), std::vector<std::string>{});
  }
  auto r = dir.link({"t.lkr", "a.o", "u.lib", "/l", ".", "/o", "gone.asm"});
  EXPECT_EQ(r.out, kDone);
  EXPECT_TRUE(Coff::make(dir.file("gone.asm")));
}

// The executable and the map meet in one file through links, also in one not made yet:
// refused before anything is written; the links stay.
TEST_F(LinkFiles, OutputsThatLinkToOneNewFileAreRefused) {
  dir.object("a.o", program());
  dir.script("t.lkr", kScript);
  using Links = std::vector<std::pair<std::string, std::string>>;
  const Links cases[] = {{{"out.map", "out.cof"}}, {{"out.cof", "out.map"}}, {{"out.cof", "new"}, {"out.map", "./new"}}};
  for (const Links &links : cases) {
    for (const auto &[link, target] : links) std::filesystem::create_symlink(target, dir.file(link));
    auto r = dir.link({"t.lkr", "a.o", "/o", "out.cof", "/m", "out.map"});
    EXPECT_EQ(r.out, kBanner + errorEnd("map file 'out.map' would overwrite the output file 'out.cof'."));
    EXPECT_EQ(r.status, 1);
    // Nothing was made where the links lead (has follows them).
    for (const char *name : {"out.cof", "out.map", "new"}) EXPECT_FALSE(dir.has(name)) << name;
    for (const auto &link : links) EXPECT_TRUE(testsupport::isSymlink(dir.file(link.first))) << link.first;
    EXPECT_EQ(temps(), std::vector<std::string>{});
    for (const auto &link : links) std::filesystem::remove(dir.file(link.first));
  }
}

// ---------------------------------------------------------------- symbolic links

class LinkedOutputs : public ::testing::TestWithParam<testsupport::LinkShape> {
protected:
  LinkDir dir;
};

// The executable and the map named by links of one shape: each link stays, and the
// file its chain ends in (made when missing) gets the output.
TEST_P(LinkedOutputs, WriteTheFileTheLinkNames) {
  const testsupport::LinkShape &shape = GetParam();
  dir.object("a.o", program());
  dir.script("t.lkr", kScript);
  testsupport::makeLinks(dir.path(), shape, ".cof");
  testsupport::makeLinks(dir.path(), shape, ".map");
  auto r = dir.link({"t.lkr", "a.o", "/o", "out.cof", "/m", "out.map"});
  ASSERT_EQ(r.out, kDone);
  EXPECT_TRUE(Coff::make(dir.file(shape.written + ".cof")));
  EXPECT_NE(dir.read(shape.written + ".map").find("Linker Map File"), std::string::npos);
  EXPECT_TRUE(testsupport::linksStay(dir.path(), shape, ".cof"));
  EXPECT_TRUE(testsupport::linksStay(dir.path(), shape, ".map"));
  EXPECT_EQ(entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
  EXPECT_EQ(entriesStartingWith(dir.file("sub"), kTemp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedOutputs, ::testing::ValuesIn(testsupport::outputLinkShapes()),
                         testsupport::caseName);

TEST_F(LinkFiles, AnOutputLinkThatLoopsIsRefused) {
  dir.object("a.o", program());
  dir.script("t.lkr", kScript);
  std::filesystem::create_symlink("out.cof", dir.file("out.cof"));
  auto r = dir.link({"t.lkr", "a.o", "/o", "out.cof"});
  EXPECT_EQ(r.out, kBanner + errorEnd("Could not open Coff file 'out.cof' for writing."));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testsupport::isSymlink(dir.file("out.cof")));
}

// ---------------------------------------------------------------- ends that are not a failed step

// A signal that ends the link while it writes the executable takes the temporary file
// with it; the old executable stays.
class LinkSignals : public ::testing::TestWithParam<int> {
protected:
  LinkDir dir;
};

TEST_P(LinkSignals, TakeTheTemporaryFileWithThem) {
  int sig = GetParam();
  dir.object("a.o", program());
  dir.script("t.lkr", kLargeScript);
  bool caught = false;
  auto r = testsupport::endBySignalWhileWriting(
      testsupport::programPath("_telvar"), {"t.lkr", "a.o", "/o", "out.cof"}, dir.path(), kTemp, sig,
      [&] { testsupport::writeText(dir.file("out.cof"), "old\n"); }, caught);
  ASSERT_TRUE(caught);
  EXPECT_EQ(r.signal, sig);
  EXPECT_EQ(dir.read("out.cof"), "old\n");
  EXPECT_EQ(entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, LinkSignals,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM),
                         testsupport::signalCaseName);

// A file system that will not give the outputs the permissions of the old files (as
// some network and FUSE file systems answer EPERM) fails the link: the map file and
// the executable stay as they were.
TEST_F(LinkFiles, OutputsWithoutTheirPermissionsAreNotWritten) {
  dir.object("a.o", program());
  dir.script("t.lkr", kScript);
  for (const char *name : {"out.cof", "out.map"}) {
    testsupport::writeText(dir.file(name), "old\n");
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0644), 0);
  }
  bool followed = false;
  auto r = testsupport::runFailingCalls(testsupport::programPath("_telvar"),
                                        {"t.lkr", "a.o", "/o", "out.cof", "/m", "out.map"}, dir.path(),
                                        {SYS_fchmod, EPERM}, followed);
  if (!followed) GTEST_SKIP() << "no process can be traced here";
  EXPECT_EQ(r.out, kBanner + "Error - Could not open map file 'out.map' for writing.\n" +
                       "Error - Could not open Coff file 'out.cof' for writing.\nErrors    : 2\n\n");
  EXPECT_EQ(r.status, 1);
  for (const char *name : {"out.cof", "out.map"}) EXPECT_EQ(dir.read(name), "old\n") << name;
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// An output written whole that cannot take its name (the file system refuses the rename,
// as on a full disk, a failing device, a directory the user may no longer write) fails
// the link with the system's reason, and the file there stays: the executable, the
// partial map after placement (the full one is then not tried) and the full map, which
// leaves the partial one in place.
TEST_F(LinkFiles, AnOutputThatCannotTakeItsNameSaysWhy) {
  dir.object("a.o", program());
  dir.script("t.lkr", kScript);
  struct Case {
    testsupport::FailedCall failure;  // the rename onto the output's name
    std::string message;
    bool executableWritten;
    std::string mapHolds;
  } cases[] = {
      {{testsupport::kRenameCall, ENOSPC, "out.cof"}, "Could not write Coff file 'out.cof': No space left on device.",
       false, "Linker Error Map File"},
      {{testsupport::kRenameCall, EIO, "out.map"}, "Could not write map file 'out.map': Input/output error.", true,
       "old\n"},
      {{testsupport::kRenameCall, EACCES, "out.map", 1}, "Could not write map file 'out.map': Permission denied.",
       true, "Linker Error Map File"},
  };
  for (const Case &c : cases) {
    for (const char *name : {"out.cof", "out.map"}) testsupport::writeText(dir.file(name), "old\n");
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("_telvar"),
                                          {"t.lkr", "a.o", "/o", "out.cof", "/m", "out.map"}, dir.path(), c.failure,
                                          followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.out, kBanner + errorEnd(c.message));
    EXPECT_EQ(r.status, 1) << c.message;
    if (c.executableWritten) {
      EXPECT_TRUE(Coff::make(dir.file("out.cof"))) << c.message;
    } else {
      EXPECT_EQ(dir.read("out.cof"), "old\n") << c.message;
    }
    EXPECT_NE(dir.read("out.map").find(c.mapHolds), std::string::npos) << c.message;
    EXPECT_EQ(temps(), std::vector<std::string>{}) << c.message;
  }
}

// The fill page needs 32 MiB at once; the link may have 16 MiB of address space.
TEST_F(LinkFiles, ALinkThatRunsOutOfMemoryEndsWithAMessage) {
#ifdef TOVA_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
  dir.object("a.o", program());
  dir.script("t.lkr", kLargeScript);
  testsupport::writeText(dir.file("out.cof"), "old\n");
  auto r = link({"t.lkr", "a.o", "/o", "out.cof", "/m", "out.map"}, [] {
    struct rlimit limit;
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = 16 << 20;
    ::setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, kBanner + errorEnd("Out of memory."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("out.cof"), "old\n");
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

}  // namespace
