// vorlan run as a process on executables made with the fixture builder: command
// line, messages, exit statuses and the files it writes.

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "HexText.h"
#include "Process.h"
#include "common/Version.h"

using hextest::crlf;
using hextest::dataRecord;
using testsupport::exists;
using testsupport::readText;
using testsupport::RunResult;

namespace {

const std::string kBanner = std::string(Version::coff2hex()) + "\n" + Version::notice() + "\n";
const std::string kUsage =
    "Usage: vorlan [/a <hexformat>] [/r 0xBBBB-0xEEEE]... [/q] <coffFile>\n"
    "   where, <hexformat> is {INHX32, INHX8S, INHX8M} \n"
    "          0xBBBB is the beginning program memory address of a range to include\n"
    "          0xEEEE is the ending program memory address of a range to include\n"
    "   If no /r option is present, all rom sections will be included.\n"
    "\n";
const std::string kRangeMessage = "/r requires 0xBBBB-0xEEEE where 0xEEEE >= 0xBBBB\n";
const std::string kFormatMessage = "-a switch requires {INHX32, INHX8S, INHX8M}\n";
const std::string kSummary = "Errors    : 0\n\n";
// An old HEX file that a failed run must leave as it was.
const std::string kOldHex = ":00000001FF\r\n";
const std::string k64kMessage = "Selected hex format does not support byte addresses above 64kb; use INHX32 format!";

// What a run prints when it ends after the given counted errors: banner, messages, summary.
std::string failure(std::initializer_list<std::string> messages) {
  std::string out = kBanner;
  for (const std::string &message : messages) out += "Error - " + message + "\n";
  return out + "Errors    : " + std::to_string(messages.size()) + "\n\n";
}

const std::vector<uint8_t> kCode = {0x01, 0x30, 0x02, 0x00, 0x03};  // odd: gains a zero byte
const std::vector<uint8_t> kTable = {0x34, 0x12, 0x78, 0x56};

class Vorlan : public ::testing::Test {
protected:
  // An executable with code at location 0 and a ROM table at location 0x10.
  std::string writeApp(const std::string &name = "app.cof") {
    testsupport::CoffBuilder b(name);
    b.processor(0x2A01, 14, 8).fileFlags(F_EXECUTABLE);
    b.section(".code", STYP_TEXT, kCode, 0x0);
    b.section(".idata", STYP_DATA, {0xEE, 0xEE}, 0x20);
    b.section("romtab", STYP_ROMDATA, kTable, 0x10);
    return b.writeTo(dir.file(name));
  }
  std::string writeCode(const std::string &name, uint32_t romWidth, uint32_t paddr,
                        const std::vector<uint8_t> &bytes) {
    testsupport::CoffBuilder b(name);
    b.processor(0x2A01, romWidth, 8).fileFlags(F_EXECUTABLE);
    b.section(".code", STYP_TEXT, bytes, paddr);
    return b.writeTo(dir.file(name));
  }
  RunResult vorlan(const std::vector<std::string> &args) {
    return testsupport::run(testsupport::programPath("vorlan"), args, dir.path());
  }
  // The run ends with status 1 after printing exactly these errors.
  void expectFailure(const std::vector<std::string> &args, std::initializer_list<std::string> messages) {
    RunResult r = vorlan(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, failure(messages)) << args.back();
  }
  std::string text(const std::string &name) { return readText(dir.file(name)); }
  std::map<uint32_t, uint8_t> image(const std::string &name) {
    std::map<uint32_t, uint8_t> bytes;
    EXPECT_TRUE(hextest::readImage(text(name), bytes)) << name;
    return bytes;
  }

  // Every HEX file a test leaves behind must be well formed and, when it holds data,
  // also satisfy srecord. Inputs named like HEX files (they begin with the COFF magic)
  // and links to devices are passed over.
  void TearDown() override {
    namespace fs = std::filesystem;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir.path())) {
      std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || e.is_symlink() || (ext != ".hex" && ext != ".hxl" && ext != ".hxh")) continue;
      std::string text = readText(e.path().string());
      if (text.compare(0, 2, "\x34\x12") == 0) continue;
      std::map<uint32_t, uint8_t> bytes;
      EXPECT_TRUE(hextest::readImage(text, bytes)) << e.path() << " is no well-formed HEX file";
      if (!bytes.empty()) hextest::expectSrecordAccepts(e.path().string());
    }
  }

  testsupport::TempDir dir;
};

TEST_F(Vorlan, CommandLineErrorsPrintTheirTextAndEndWithOne) {
  writeApp();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, kUsage},
      {{"/a"}, kFormatMessage},
      {{"app.cof", "-a"}, kFormatMessage},
      {{"/a", "inhx8s", "app.cof"}, kFormatMessage},
      {{"/a", "", "app.cof"}, kFormatMessage},
      {{"app.cof", "/r"}, kUsage},
      {{"/r", "0x10-", "app.cof"}, kRangeMessage},
      {{"/r", "0x10-0x20-0x30", "app.cof"}, kRangeMessage},
      {{"/r", "0x20-0x10", "app.cof"}, kRangeMessage},
      {{"/r", "16", "app.cof"}, kRangeMessage},
      {{"app.cof", "other.cof"}, kUsage},
      {{"app.cof", ""}, kUsage},
      {{"app.cof", "/x"}, kUsage},
      {{"/v", "/q"}, ""},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += " '" + a + "'";
    RunResult r = vorlan(c.args);
    EXPECT_EQ(r.status, 1) << shown;
    bool quiet = !c.args.empty() && c.args.back() == "/q";
    EXPECT_EQ(r.out, quiet ? "" : kBanner + c.message) << shown;
    EXPECT_EQ(r.err, "") << shown;
    // Quiet leaves nothing at all on the screen, wherever the switch stands.
    std::vector<std::string> quietArgs = c.args;
    quietArgs.insert(quietArgs.begin(), "-Q");
    RunResult q = vorlan(quietArgs);
    EXPECT_EQ(q.out, "") << shown;
    EXPECT_EQ(q.status, c.args.empty() ? 1 : r.status) << shown;
  }
  EXPECT_FALSE(exists(dir.file("app.hex")));
}

TEST_F(Vorlan, WritesInhx32ByDefaultAndPrintsTheSummary) {
  writeApp();
  RunResult r = vorlan({"app.cof"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + kSummary);
  EXPECT_EQ(text("app.hex"), crlf({":020000040000FA", dataRecord(0x00, {0x01, 0x30, 0x02, 0x00, 0x03, 0x00}),
                                   dataRecord(0x20, kTable), ":00000001FF"}));
  hextest::expectSrecordAccepts(dir.file("app.hex"));

  RunResult v = vorlan({"/v", "app.cof"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, kBanner + "Errors    : 0\nWarnings  : 0\n\n");
  RunResult q = vorlan({"app.cof", "/q"});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");
  // An empty argument before the file name leaves the name unset.
  EXPECT_EQ(vorlan({"", "app.cof", "/q"}).status, 0);
}

TEST_F(Vorlan, WritesEachFormatAndTheSplitPairRecombines) {
  writeApp();
  ASSERT_EQ(vorlan({"/a", "INHX8M", "app.cof"}).status, 0);
  EXPECT_EQ(text("app.hex"), crlf({dataRecord(0x00, {0x01, 0x30, 0x02, 0x00, 0x03, 0x00}),
                                   dataRecord(0x20, kTable), ":00000001FF"}));
  hextest::expectSrecordAccepts(dir.file("app.hex"));
  std::map<uint32_t, uint8_t> whole = image("app.hex");

  // The option letter may be upper case; the last /a wins.
  RunResult r = vorlan({"/a", "INHX32", "/A", "INHX8S", "app.cof"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(text("app.hxl"), crlf({dataRecord(0x00, {0x01, 0x02, 0x03}), dataRecord(0x10, {0x34, 0x78}),
                                   ":00000001FF"}));
  EXPECT_EQ(text("app.hxh"), crlf({dataRecord(0x00, {0x30, 0x00, 0x00}), dataRecord(0x10, {0x12, 0x56}),
                                   ":00000001FF"}));
  hextest::expectSrecordAccepts(dir.file("app.hxl"));
  hextest::expectSrecordAccepts(dir.file("app.hxh"));

  std::map<uint32_t, uint8_t> low = image("app.hxl"), high = image("app.hxh"), joined;
  for (auto [word, b] : low) joined[2 * word] = b;
  for (auto [word, b] : high) joined[2 * word + 1] = b;
  EXPECT_EQ(joined, whole);
}

TEST_F(Vorlan, RangesSelectProgramMemoryLocations) {
  std::vector<uint8_t> code = hextest::countingBytes(0x80);  // locations 0 to 0x3F
  writeCode("app.cof", 14, 0, code);
  auto expectBytes = [&](const std::vector<std::string> &args, uint32_t from, uint32_t to) {
    std::vector<std::string> all = args;
    all.push_back("app.cof");
    RunResult r = vorlan(all);
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<uint32_t, uint8_t> expected;
    for (uint32_t a = from; a < to; ++a) expected[a] = code[a];
    EXPECT_EQ(image("app.hex"), expected) << args[1];
    hextest::expectSrecordAccepts(dir.file("app.hex"));
  };
  expectBytes({"/r", "0x10-0x20"}, 0x20, 0x42);
  expectBytes({"-R", "16-32"}, 0x20, 0x42);
  expectBytes({"/r", "0X20-0x20"}, 0x40, 0x42);
  expectBytes({"/r", "-0x20"}, 0x00, 0x42);
  expectBytes({"/r", "0x10-0x1F", "/r", "0x18-0x30"}, 0x20, 0x62);
  expectBytes({"/r", "0x3F-0xFFFF"}, 0x7E, 0x80);

  // Overlapping ranges take each word once, as one run.
  ASSERT_EQ(vorlan({"/r", "0x10-0x1F", "/r", "0x18-0x30", "app.cof"}).status, 0);
  std::string joined = text("app.hex");
  ASSERT_EQ(vorlan({"/r", "0x10-0x30", "app.cof"}).status, 0);
  EXPECT_EQ(joined, text("app.hex"));
}

// Large executables, their sections at addresses of every alignment with contents of
// odd and even length, in each format (INHX8S also on one-byte locations): the files are exactly the records the layout
// defines, also across the writer's internal blocks and 64K boundaries.
TEST_F(Vorlan, LargeExecutablesGiveExactlyTheirRecords) {
  std::mt19937 random(22);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t &b : out) b = static_cast<uint8_t>(random());
    return out;
  };
  struct Section {
    uint32_t location;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char *format;
    uint32_t romWidth;
    std::vector<Section> sections;  // in ascending order
  } cases[] = {
      {"INHX32", 16,
       {{0x0, bytes(300001)}, {0x30000, bytes(70000)}, {0x40001, bytes(100003)}, {0x7FFFFFF0, bytes(32)}}},
      {"INHX8M", 16, {{0x0, bytes(20001)}, {0x2803, bytes(40000)}, {0x7FF8, bytes(16)}}},
      {"INHX8S", 16, {{0x0, bytes(65537)}, {0x8001, bytes(60000)}, {0xFFF0, bytes(32)}}},
      // One-byte locations: sections at odd addresses, two of them meeting inside a word.
      {"INHX8S", 8, {{0x1, bytes(70001)}, {0x11173, bytes(50000)}, {0x1FFF1, bytes(15)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.romWidth) + "-bit locations");
    testsupport::CoffBuilder b("big.cof");
    b.processor(0x2A01, c.romWidth, 8).fileFlags(F_EXECUTABLE);
    const uint32_t perLocation = (c.romWidth + 7) / 8;
    std::vector<hextest::Bytes> ranges;
    const char *names[] = {"a", "b", "c", "d"};
    for (const Section &s : c.sections) {
      b.section(names[ranges.size()], STYP_TEXT, s.bytes, s.location);
      ranges.push_back({perLocation * s.location, s.bytes});
      // The zero byte that completes a word of two bytes.
      if (perLocation == 2 && s.bytes.size() % 2) ranges.back().bytes.push_back(0);
    }
    b.writeTo(dir.file("big.cof"));
    RunResult r = vorlan({"/a", c.format, "big.cof"});
    ASSERT_EQ(r.status, 0) << c.format << r.out;
    if (std::string(c.format) == "INHX8S") {
      auto [low, high] = hextest::splitFiles(ranges);
      EXPECT_TRUE(text("big.hxl") == low) << "INHX8S low bytes differ";
      EXPECT_TRUE(text("big.hxh") == high) << "INHX8S high bytes differ";
    } else {
      EXPECT_TRUE(text("big.hex") == hextest::singleFile(ranges, std::string(c.format) == "INHX32")) << c.format;
    }
  }
}

TEST_F(Vorlan, RangesThatSelectNothingWriteNoFile) {
  writeApp();
  RunResult r = vorlan({"/r", "0x100-0x200", "app.cof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + kSummary);
  EXPECT_FALSE(exists(dir.file("app.hex")));
}

TEST_F(Vorlan, ExecutableWithoutCodeGivesOnlyTheEndRecord) {
  testsupport::CoffBuilder b("data.cof");
  b.section(".idata", STYP_DATA, {1, 2}, 0);
  b.writeTo(dir.file("data.cof"));
  EXPECT_EQ(vorlan({"data.cof"}).status, 0);
  EXPECT_EQ(text("data.hex"), crlf({":00000001FF"}));
}

TEST_F(Vorlan, OutputSitsBesideTheInput) {
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("my.dir").c_str(), 0755), 0);
  writeApp("out/prog.cof");
  writeApp("out\\prog.cof");  // one file name holding a backslash
  writeApp("my.dir/prog");
  EXPECT_EQ(vorlan({"out/prog.cof"}).status, 0);
  EXPECT_TRUE(exists(dir.file("out/prog.hex")));
  EXPECT_EQ(vorlan({"/a", "INHX8S", "out\\prog.cof"}).status, 0);
  EXPECT_TRUE(exists(dir.file("out\\prog.hxl")));
  EXPECT_TRUE(exists(dir.file("out\\prog.hxh")));
  EXPECT_EQ(vorlan({"my.dir/prog"}).status, 0);
  EXPECT_TRUE(exists(dir.file("my.dir/prog.hex")));
  // An absolute path is a file name, not a switch.
  EXPECT_EQ(vorlan({"/a", "INHX8M", dir.file("out/prog.cof")}).status, 0);
  EXPECT_EQ(text("out/prog.hex"), text("my.dir/prog.hex").substr(std::string(":020000040000FA\r\n").size()));
}

TEST_F(Vorlan, UnreadableInputEndsWithOne) {
  expectFailure({"missing.cof"}, {"Could not open Coff file 'missing.cof' for reading."});
  // An unknown switch is the file name when none is given yet.
  expectFailure({"/x"}, {"Could not open Coff file '/x' for reading."});
}

TEST_F(Vorlan, AddressBeyondSixtyFourKIsFatalAndWritesNothing) {
  // Location 0x8000 of two-byte words is byte 0x10000; INHX8S counts words instead.
  writeCode("high.cof", 14, 0x8000, {0x01, 0x02});
  writeCode("higher.cof", 14, 0x10000, {0x01, 0x02});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
    int status;
  } cases[] = {
      {{"/a", "INHX8M", "high.cof"}, {"high.hex"}, 255},
      {{"/a", "INHX8S", "high.cof"}, {"high.hxl", "high.hxh"}, 0},
      {{"/a", "INHX8S", "higher.cof"}, {"higher.hxl", "higher.hxh"}, 255},
      {{"/a", "INHX32", "higher.cof"}, {"higher.hex"}, 0},
  };
  for (const Case &c : cases) {
    RunResult r = vorlan(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2];
    for (const std::string &f : c.files) EXPECT_EQ(exists(dir.file(f)), c.status == 0) << f;
    if (c.status == 255) {
      EXPECT_EQ(r.out, failure({k64kMessage}));
    }
  }
}

TEST_F(Vorlan, AddressBeyondThirtyTwoBitsIsAnError) {
  // Location 0x80000000 of two-byte words would be byte 0x100000000.
  writeCode("far.cof", 16, 0x80000000, {0x01, 0x02});
  expectFailure({"far.cof"}, {"Section '.code' of Coff file 'far.cof' lies beyond the 32-bit address space."});
  EXPECT_FALSE(exists(dir.file("far.hex")));
}

TEST_F(Vorlan, NeverOverwritesItsInput) {
  writeApp("x.hex");
  writeApp("x.hxl");
  std::string before = text("x.hex");
  expectFailure({"x.hex"}, {"Hex file 'x.hex' would overwrite the input file 'x.hex'."});
  EXPECT_EQ(text("x.hex"), before);
  expectFailure({"/a", "INHX8S", "x.hxl"}, {"Hex file 'x.hxl' would overwrite the input file 'x.hxl'."});
  EXPECT_FALSE(exists(dir.file("x.hxh")));
  // Nor one file of the pair by the other.
  writeApp("z.cof");
  testsupport::writeText(dir.file("z.hxh"), kOldHex);
  ASSERT_EQ(::symlink("z.hxh", dir.file("z.hxl").c_str()), 0);
  expectFailure({"/a", "INHX8S", "z.cof"}, {"Hex file 'z.hxh' would overwrite the hex file 'z.hxl'."});
  EXPECT_EQ(text("z.hxh"), kOldHex);
  // Nor through a link that carries the output's name.
  writeApp("y.cof");
  ASSERT_EQ(::symlink("y.cof", dir.file("y.hex").c_str()), 0);
  before = text("y.cof");
  EXPECT_EQ(vorlan({"y.cof"}).status, 1);
  EXPECT_EQ(text("y.cof"), before);
}

TEST_F(Vorlan, InputWithoutProgramMemoryWidthIsAnError) {
  testsupport::CoffBuilder older("old.cof");
  older.section(".code", STYP_TEXT, {1, 2}, 0);
  older.older().writeTo(dir.file("old.cof"));
  expectFailure({"old.cof"},
                {"Coff file 'old.cof' missing optional file header.",
                 "Coff file 'old.cof' has no optional file header, so its program memory width is unknown."});
  EXPECT_FALSE(exists(dir.file("old.hex")));

  writeCode("zero.cof", 0, 0, {1, 2});
  expectFailure({"zero.cof"}, {"Coff file 'zero.cof' gives a program memory width of 0 bits."});
  EXPECT_FALSE(exists(dir.file("zero.hex")));
}

TEST_F(Vorlan, OutputFailuresEndWithOne) {
  writeApp();
  ASSERT_EQ(::mkdir(dir.file("app.hex").c_str(), 0755), 0);
  expectFailure({"app.cof"}, {"Could not open hex file 'app.hex' for writing."});

  ASSERT_EQ(::symlink("/dev/full", dir.file("app.hxl").c_str()), 0);
  expectFailure({"/a", "INHX8S", "app.cof"}, {"Could not open hex file 'app.hxl' for writing."});
  EXPECT_FALSE(exists(dir.file("app.hxh")));
}

// A file system that will not give the HEX file the permissions of the old one (as
// some network and FUSE file systems answer EPERM or EIO) fails the run: the old file
// stays. In INHX8S the pair stays old.
TEST_F(Vorlan, OutputsWithoutTheirPermissionsAreNotWritten) {
  writeApp();
  for (const char *name : {"app.hex", "app.hxl", "app.hxh"}) {
    testsupport::writeText(dir.file(name), kOldHex);
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0644), 0);
  }
  struct Case {
    std::vector<std::string> args;
    int error;
    std::string name;
  } cases[] = {{{"app.cof"}, EPERM, "app.hex"}, {{"/a", "INHX8S", "app.cof"}, EIO, "app.hxl"}};
  for (const Case &c : cases) {
    bool followed = false;
    RunResult r = testsupport::runFailingCalls(testsupport::programPath("vorlan"), c.args, dir.path(),
                                               {SYS_fchmod, c.error}, followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, failure({"Could not open hex file '" + c.name + "' for writing."}));
  }
  for (const char *name : {"app.hex", "app.hxl", "app.hxh"}) EXPECT_EQ(text(name), kOldHex) << name;
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// A FIFO (or a link to one) is no file to replace: it is refused at once rather than
// waited on for a reader that never comes.
TEST_F(Vorlan, OutputsThatAreFifosAreRefusedAtOnce) {
  writeApp();
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", dir.file("app.hex").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("app.hxh").c_str(), 0600), 0);
  testsupport::writeText(dir.file("app.hxl"), kOldHex);
  struct Case {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {{{"app.cof"}, "app.hex"}, {{"/a", "INHX8S", "app.cof"}, "app.hxh"}};
  for (const Case &c : cases) {
    bool inTime = false;
    RunResult r = testsupport::runWithin(testsupport::programPath("vorlan"), c.args, dir.path(),
                                         std::chrono::seconds(3), inTime);
    ASSERT_TRUE(inTime) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, failure({"Could not open hex file '" + c.name + "' for writing."}));
  }
  EXPECT_EQ(text("app.hxl"), kOldHex);
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// Names of the pair that meet in one file through links, also in one not made yet,
// are refused before anything is written; the links stay.
TEST_F(Vorlan, PairNamesThatLinkToOneNewFileAreRefused) {
  writeApp();
  using Links = std::vector<std::pair<std::string, std::string>>;
  const Links cases[] = {{{"app.hxl", "app.hxh"}}, {{"app.hxh", "app.hxl"}}, {{"app.hxl", "new"}, {"app.hxh", "./new"}}};
  for (const Links &links : cases) {
    for (const auto &[link, target] : links) ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0);
    expectFailure({"/a", "INHX8S", "app.cof"}, {"Hex file 'app.hxh' would overwrite the hex file 'app.hxl'."});
    // Nothing was made where the links lead (exists follows them).
    for (const char *name : {"app.hxl", "app.hxh", "new"}) EXPECT_FALSE(exists(dir.file(name))) << name;
    for (const auto &link : links) EXPECT_TRUE(testsupport::isSymlink(dir.file(link.first))) << link.first;
    for (const auto &link : links) ::unlink(dir.file(link.first).c_str());
  }
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// When the high-byte file cannot take its place (its name is a mount point), the
// low-byte file is left as it was too: its old contents, or no file where it had none.
TEST_F(Vorlan, APairWhoseSecondFileCannotTakeItsPlaceLeavesBothAsTheyWere) {
  writeApp();
  testsupport::writeText(dir.file("mounted"), kOldHex);
  testsupport::writeText(dir.file("app.hxh"), kOldHex);
  testsupport::BindMount busy(dir.file("mounted"), dir.file("app.hxh"));
  if (!busy.mounted()) GTEST_SKIP() << "mounting a file on another needs root";
  for (bool lowExists : {true, false}) {
    if (lowExists) testsupport::writeText(dir.file("app.hxl"), kOldHex);
    expectFailure({"/a", "INHX8S", "app.cof"}, {"Could not write hex file 'app.hxh': Device or resource busy."});
    EXPECT_EQ(exists(dir.file("app.hxl")), lowExists);
    if (lowExists) {
      EXPECT_EQ(text("app.hxl"), kOldHex);
    }
    EXPECT_EQ(text("app.hxh"), kOldHex);
    EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
    ::unlink(dir.file("app.hxl").c_str());
  }
}

// The same for a high-byte file that belongs to another user in a sticky directory:
// the one who runs may write it, but not replace it.
TEST_F(Vorlan, APairWhoseSecondFileIsAnotherUsersInASharedDirectoryLeavesBothOld) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  testsupport::Unprivileged user("vorlan", dir.path());
  if (!user.possible()) GTEST_SKIP() << "no way to run as another user";
  writeApp();
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  testsupport::writeText(dir.file("app.hxl"), kOldHex);
  ASSERT_EQ(::chown(dir.file("app.hxl").c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
  testsupport::writeText(dir.file("app.hxh"), kOldHex);
  ASSERT_EQ(::chmod(dir.file("app.hxh").c_str(), 0666), 0);
  RunResult r = user.run({"/a", "INHX8S", "app.cof"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, failure({"Could not write hex file 'app.hxh': Operation not permitted."}));
  EXPECT_EQ(text("app.hxl"), kOldHex);
  EXPECT_EQ(text("app.hxh"), kOldHex);
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// A file written whole that cannot take its name (the file system refuses the rename, as
// on a full disk, a failing device, a directory the user may no longer write) fails the
// run with the system's reason; the old files stay, in INHX8S both, whichever of the pair
// was refused.
TEST_F(Vorlan, AnOutputThatCannotTakeItsNameSaysWhy) {
  writeApp();
  const std::vector<std::string> pair = {"/a", "INHX8S", "app.cof"};
  struct Case {
    std::vector<std::string> args;
    testsupport::FailedCall failure;  // the rename onto the output's name
    std::string message;
  } cases[] = {
      {{"app.cof"}, {testsupport::kRenameCall, ENOSPC, "app.hex"},
       "Could not write hex file 'app.hex': No space left on device."},
      // The low file swaps names with its old one.
      {pair, {SYS_renameat2, EIO, "app.hxl"}, "Could not write hex file 'app.hxl': Input/output error."},
      {pair, {testsupport::kRenameCall, EACCES, "app.hxh"}, "Could not write hex file 'app.hxh': Permission denied."},
  };
  for (const Case &c : cases) {
    for (const char *name : {"app.hex", "app.hxl", "app.hxh"}) testsupport::writeText(dir.file(name), kOldHex);
    bool followed = false;
    RunResult r = testsupport::runFailingCalls(testsupport::programPath("vorlan"), c.args, dir.path(), c.failure,
                                               followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, failure({c.message}));
    for (const char *name : {"app.hex", "app.hxl", "app.hxh"}) EXPECT_EQ(text(name), kOldHex) << c.message << name;
    EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{}) << c.message;
  }
}

// When the system refuses to undo the low file's rename too (every rename from the high
// file's on failing, as on a file system that has begun to fail), the low file keeps the
// new output, and the run names where its old contents are kept: under a temporary name
// that nothing removes. The high file stays as it was. Once with the names swapped, once
// with the old low file renamed aside (where names cannot be swapped), once for a low
// file that was new and cannot be removed.
TEST_F(Vorlan, APairWhoseUndoIsRefusedKeepsTheOldFileAndSaysWhere) {
  writeApp();
  const std::vector<std::string> pair = {"/a", "INHX8S", "app.cof"};
  ASSERT_EQ(vorlan(pair).status, 0);
  const std::string low = text("app.hxl");
  const std::string oldLow = ":0100000055AA\r\n";
  for (const testsupport::UndoRefusal &c : testsupport::undoRefusals("app.hxl")) {
    ::unlink(dir.file("app.hxl").c_str());
    if (c.oldExists) testsupport::writeText(dir.file("app.hxl"), oldLow);
    testsupport::writeText(dir.file("app.hxh"), kOldHex);
    bool followed = false;
    RunResult r = testsupport::runFailingCalls(testsupport::programPath("vorlan"), pair, dir.path(), c.failures,
                                               followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    const std::vector<std::string> kept = testsupport::entriesStartingWith(dir.path(), ".vorlan-");
    ASSERT_EQ(kept.size(), c.oldExists ? 1u : 0u) << c.name;
    const std::string held = testsupport::undoRefusedHeld(kept);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, failure({"Could not write hex file 'app.hxh': Input/output error.",
                              "Hex file 'app.hxl' holds the new output: " + held}))
        << c.name;
    EXPECT_EQ(text("app.hxl"), low) << c.name;
    EXPECT_EQ(text("app.hxh"), kOldHex) << c.name;
    for (const std::string &name : kept) {
      EXPECT_EQ(text(name), oldLow) << c.name;
      ::unlink(dir.file(name).c_str());
    }
  }
}

// Where names cannot be swapped, the old low file is renamed aside before the new one
// takes its name. When that rename fails and the old file cannot be renamed back either,
// the low file's name has no file: the run says so and where its old contents are kept,
// and nothing removes them. The high file stays as it was.
TEST_F(Vorlan, AFirstFileSetAsideThatCannotComeBackSaysWhere) {
  writeApp();
  const std::vector<std::string> pair = {"/a", "INHX8S", "app.cof"};
  const std::string oldLow = ":0100000055AA\r\n";
  testsupport::writeText(dir.file("app.hxl"), oldLow);
  testsupport::writeText(dir.file("app.hxh"), kOldHex);
  bool followed = false;
  // The rename aside goes through; every rename after it fails.
  RunResult r = testsupport::runFailingCalls(
      testsupport::programPath("vorlan"), pair, dir.path(),
      {{SYS_renameat2, EINVAL}, {testsupport::kRenameCall, EIO, "", 1}}, followed);
  if (!followed) GTEST_SKIP() << "no process can be traced here";
  const std::vector<std::string> kept = testsupport::entriesStartingWith(dir.path(), ".vorlan-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, failure({"Could not write hex file 'app.hxl': Input/output error.",
                            "Hex file 'app.hxl' has no file now: its old contents could not be put back and are "
                            "kept in '" + kept[0] + "'."}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("app.hxl")));
  EXPECT_EQ(text("app.hxh"), kOldHex);
  EXPECT_EQ(text(kept[0]), oldLow);
}

// A signal right after the pair's first rename ends the run only once the second file
// is in place too: both are new.
TEST_F(Vorlan, ASignalBetweenThePairsRenamesWaitsForTheSecond) {
  writeApp();
  ASSERT_EQ(vorlan({"/a", "INHX8S", "app.cof"}).status, 0);
  const std::string low = text("app.hxl");
  const std::string high = text("app.hxh");
  for (const char *name : {"app.hxl", "app.hxh"}) testsupport::writeText(dir.file(name), kOldHex);
  bool followed = false;
  RunResult r = testsupport::signalAfterFirstRename(testsupport::programPath("vorlan"), {"/a", "INHX8S", "app.cof"},
                                                    dir.path(), SIGTERM, followed);
  if (!followed) GTEST_SKIP() << "no process can be traced here";
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(text("app.hxl"), low);
  EXPECT_EQ(text("app.hxh"), high);
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// A link that another user left in a shared directory (sticky and writable by all, as
// /tmp) does not lead an output onto the file it names: the output is refused.
TEST_F(Vorlan, AnotherUsersLinkInASharedDirectoryIsNotFollowed) {
  writeApp();
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  testsupport::writeText(dir.file("victim"), "precious\n");
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("app.hex").c_str()), 0);
  if (!testsupport::giveLinkTo(dir.file("app.hex"), testsupport::kOtherUser))
    GTEST_SKIP() << "a link of another user needs root to make";
  expectFailure({"app.cof"}, {"Could not open hex file 'app.hex' for writing."});
  EXPECT_EQ(text("victim"), "precious\n");
  EXPECT_TRUE(testsupport::isSymlink(dir.file("app.hex")));
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

// Code of 64 KiB: its HEX file outgrows a disk of 16 KiB.
std::string writeLargeCode(const testsupport::TempDir &dir, const std::string &name, size_t bytes) {
  testsupport::CoffBuilder b(name);
  b.processor(0x2A01, 16, 8).fileFlags(F_EXECUTABLE);
  b.section(".code", STYP_TEXT, hextest::countingBytes(bytes), 0x0);
  return b.writeTo(dir.file(name));
}

// Outputs named by links into a disk that fills up: the run fails, the links stay, the
// files they name keep their old contents and no temporary file is left there.
TEST_F(Vorlan, AFullDiskLeavesTheFilesTheLinksName) {
  testsupport::SmallDisk disk(16 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  writeLargeCode(dir, "big.cof", 64 << 10);
  for (const char *name : {"big.hex", "big.hxl", "big.hxh"}) {
    testsupport::writeText(disk.file(name), kOldHex);
    ASSERT_EQ(::symlink(disk.file(name).c_str(), dir.file(name).c_str()), 0);
  }
  expectFailure({"big.cof"}, {"Could not write hex file 'big.hex'."});
  expectFailure({"/a", "INHX8S", "big.cof"}, {"Could not write hex file 'big.hxl'."});
  for (const char *name : {"big.hex", "big.hxl", "big.hxh"}) {
    EXPECT_TRUE(testsupport::isSymlink(dir.file(name))) << name;
    EXPECT_EQ(readText(disk.file(name)), kOldHex) << name;
  }
  EXPECT_EQ(testsupport::entriesStartingWith(disk.path(), ".vorlan-"), std::vector<std::string>{});
}

// A signal that ends the run while it writes takes the temporary file with it; the old
// file stays.
class VorlanSignals : public ::testing::TestWithParam<int> {
protected:
  testsupport::TempDir dir;
};

TEST_P(VorlanSignals, TakeTheTemporaryFileWithThem) {
  int sig = GetParam();
  writeLargeCode(dir, "big.cof", 8 << 20);
  bool caught = false;
  RunResult r = testsupport::endBySignalWhileWriting(
      testsupport::programPath("vorlan"), {"big.cof"}, dir.path(), ".vorlan-", sig,
      [&] { testsupport::writeText(dir.file("big.hex"), kOldHex); }, caught);
  ASSERT_TRUE(caught);
  EXPECT_EQ(r.signal, sig);
  EXPECT_EQ(readText(dir.file("big.hex")), kOldHex);
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".vorlan-"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, VorlanSignals, ::testing::Values(SIGTERM, SIGQUIT, SIGPIPE),
                         testsupport::signalCaseName);

// Sections that claim the same program memory are refused before any file is written,
// whatever the format and the ranges: an object given by mistake (never linked, so
// each of its sections starts at 0) or a damaged executable.
TEST_F(Vorlan, SectionsThatOverlapInProgramMemoryAreRefused) {
  testsupport::CoffBuilder object("main.o");
  object.processor(0x2A01, 14, 8);
  int text = object.section(".text", STYP_TEXT, {0x00, 0x20, 0x01, 0x30});
  object.section("isr", STYP_TEXT, {0x09, 0x00});
  uint32_t fn = object.function("main", static_cast<int16_t>(text), 0);
  object.reloc(".text", 0, fn, RELOCT_CALL);
  object.writeTo(dir.file("main.o"));

  testsupport::CoffBuilder shared("shared.cof");  // location 0x12 in both
  shared.processor(0x2A01, 14, 8).fileFlags(F_EXECUTABLE);
  shared.section("code", STYP_TEXT, hextest::countingBytes(6), 0x10);
  shared.section("table", STYP_ROMDATA, kTable, 0x12);
  shared.writeTo(dir.file("shared.cof"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"main.o"}, "Sections '.text' and 'isr' of Coff file 'main.o' overlap in program memory."},
      {{"/a", "INHX8M", "main.o"}, "Sections '.text' and 'isr' of Coff file 'main.o' overlap in program memory."},
      {{"/a", "INHX8S", "main.o"}, "Sections '.text' and 'isr' of Coff file 'main.o' overlap in program memory."},
      {{"shared.cof"}, "Sections 'code' and 'table' of Coff file 'shared.cof' overlap in program memory."},
      // Also where the ranges leave out the shared location.
      {{"/r", "0x10-0x11", "shared.cof"},
       "Sections 'code' and 'table' of Coff file 'shared.cof' overlap in program memory."},
  };
  for (const Case &c : cases) expectFailure(c.args, {c.message});
  for (const char *f : {"main.hex", "main.hxl", "main.hxh", "shared.hex"}) EXPECT_FALSE(exists(dir.file(f))) << f;
}

// A section that ends where the next begins is no overlap, nor is the zero byte added
// to odd contents: it gives way where the next section's first byte lies (possible only
// with an odd number of bytes per location).
TEST_F(Vorlan, SectionsThatOnlyMeetConvert) {
  const std::vector<uint8_t> a = {0xA0, 0xA1, 0xA2};
  const std::vector<uint8_t> b = {0xB0, 0xB1, 0xB2};
  auto write = [&](const std::string &name, uint32_t romWidth, uint32_t next) {
    testsupport::CoffBuilder builder(name);
    builder.processor(0x2A01, romWidth, 8).fileFlags(F_EXECUTABLE);
    builder.section("a", STYP_TEXT, a, 0);
    builder.section("b", STYP_ROMDATA, b, next);
    builder.section("data", STYP_DATA, {0xEE, 0xEE}, 0);  // data memory: not compared
    builder.writeTo(dir.file(name));
  };
  write("words.cof", 14, 2);    // two bytes per location: the zero byte fills location 1
  write("wide.cof", 24, 1);     // three bytes per location: b begins at byte 3
  write("spaced.cof", 24, 2);   // b begins at byte 6: the zero byte at 3 stays
  struct Case {
    std::vector<std::string> args;
    std::string hex;
  } cases[] = {
      {{"words.cof"}, crlf({":020000040000FA", dataRecord(0, {0xA0, 0xA1, 0xA2, 0x00}),
                            dataRecord(4, {0xB0, 0xB1, 0xB2, 0x00}), ":00000001FF"})},
      {{"wide.cof"}, crlf({":020000040000FA", dataRecord(0, a), dataRecord(3, {0xB0, 0xB1, 0xB2, 0x00}),
                           ":00000001FF"})},
      {{"/r", "0-5", "wide.cof"}, crlf({":020000040000FA", dataRecord(0, a), dataRecord(3, {0xB0, 0xB1, 0xB2, 0x00}),
                                        ":00000001FF"})},
      {{"spaced.cof"}, crlf({":020000040000FA", dataRecord(0, {0xA0, 0xA1, 0xA2, 0x00}),
                             dataRecord(6, {0xB0, 0xB1, 0xB2, 0x00}), ":00000001FF"})},
  };
  for (const Case &c : cases) {
    RunResult r = vorlan(c.args);
    ASSERT_EQ(r.status, 0) << c.args.back() << r.out;
    std::string base = c.args.back().substr(0, c.args.back().size() - 4);
    EXPECT_EQ(text(base + ".hex"), c.hex) << c.args.back();
  }
}

TEST_F(Vorlan, OneByteLocationsHoldOneByteEach) {
  writeCode("hawk.cof", 8, 0x101, {0x11, 0x22, 0x33, 0x44, 0x55});
  ASSERT_EQ(vorlan({"hawk.cof"}).status, 0);
  EXPECT_EQ(text("hawk.hex"),
            crlf({":020000040000FA", dataRecord(0x101, {0x11, 0x22, 0x33, 0x44, 0x55}), ":00000001FF"}));
  ASSERT_EQ(vorlan({"/r", "0x102-0x103", "/r", "0x105-0x105", "hawk.cof"}).status, 0);
  EXPECT_EQ(text("hawk.hex"),
            crlf({":020000040000FA", dataRecord(0x102, {0x22, 0x33}), dataRecord(0x105, {0x55}), ":00000001FF"}));

  // In INHX8S a byte goes to the file of its address's parity. A word whose other byte
  // lies outside the stretch written is in one file only: no file may give that byte a
  // value, not even the one the section holds there (0x55 at 0x105 for /r 0x102-0x104,
  // 0x22 at 0x102 for /r 0x103-0x104).
  struct Case {
    std::vector<std::string> args;
    std::string low, high;
  } cases[] = {
      {{"/a", "INHX8S", "hawk.cof"},
       crlf({dataRecord(0x81, {0x22, 0x44}), ":00000001FF"}),
       crlf({dataRecord(0x80, {0x11, 0x33, 0x55}), ":00000001FF"})},
      {{"/a", "INHX8S", "/r", "0x102-0x104", "hawk.cof"},
       crlf({dataRecord(0x81, {0x22, 0x44}), ":00000001FF"}),
       crlf({dataRecord(0x81, {0x33}), ":00000001FF"})},
      {{"/a", "INHX8S", "/r", "0x103-0x104", "hawk.cof"},
       crlf({dataRecord(0x82, {0x44}), ":00000001FF"}),
       crlf({dataRecord(0x81, {0x33}), ":00000001FF"})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    RunResult r = vorlan(c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(text("hawk.hxl"), c.low);
    EXPECT_EQ(text("hawk.hxh"), c.high);
  }
}

}  // namespace
