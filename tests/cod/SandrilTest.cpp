// sandril as a program: command line, messages, exit statuses and which files it
// leaves behind, also for damaged executables.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "CaseName.h"
#include "SandrilTest.h"
#include "common/Version.h"

using namespace sandriltest;
using testsupport::exists;
using testsupport::TempDir;

namespace {

const std::string kBanner = std::string(Version::coff2cod()) + "\n" + Version::notice() + "\n";
const std::string kUsage = "Usage: sandril [-n, /n <listingPageLength>] [-d, /d] [-q, /q] <coffFile>\n";

std::string summary(int errors) { return "Errors    : " + std::to_string(errors) + "\n\n"; }

struct UsageCase {
  std::vector<std::string> args;
  std::string out;
};

TEST(SandrilCommandLine, UsageErrors) {
  TempDir dir;
  writeProgram(dir);
  for (const UsageCase &c : {UsageCase{{}, kBanner + kUsage},
                             UsageCase{{"/q"}, ""},
                             UsageCase{{"-Q", "-n"}, ""},
                             UsageCase{{"prog.cof", "-n"}, kBanner + kUsage},
                             UsageCase{{"prog.cof", "other.cof"}, kBanner + kUsage},
                             UsageCase{{"-d", "/v"}, kBanner + kUsage}}) {
    auto r = sandril(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args.size();
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(exists(dir.file("prog.cod")));
    EXPECT_FALSE(exists(dir.file("prog.lst")));
  }
}

TEST(SandrilCommandLine, SwitchesInEitherCase) {
  TempDir dir;
  writeProgram(dir);
  auto r = sandril(dir.path(), {"/N", "5", "-D", "/V", "prog.cof"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "Warning - no listing file generated: /n switch ignored\nErrors    : 0\nWarnings  : 1\n\n");
  EXPECT_TRUE(exists(dir.file("prog.cod")));
  EXPECT_FALSE(exists(dir.file("prog.lst")));

  // Without /v the warning counts but does not print.
  r = sandril(dir.path(), {"-d", "-n", "5", "prog.cof"});
  EXPECT_EQ(r.out, kBanner + summary(0));

  r = sandril(dir.path(), {"-q", "prog.cof"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(SandrilCommandLine, PageLengthTakesTheNextArgumentWhateverItIs) {
  TempDir dir;
  writeProgram(dir);
  auto r = sandril(dir.path(), {"-n", "-d", "prog.cof"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists(dir.file("prog.lst")));  // -d was the page length
}

TEST(SandrilCommandLine, UnknownSwitchesAreFileNames) {
  TempDir dir;
  writeProgram(dir);
  for (std::string arg : {"-x", "/n5"}) {
    auto r = sandril(dir.path(), {arg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Error - Could not open Coff file '" + arg + "' for reading.\n" + summary(1));
  }
}

TEST(SandrilCommandLine, AbsolutePathsWork) {
  TempDir dir;
  writeProgram(dir);
  auto r = sandril("", {dir.file("prog.cof")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists(dir.file("prog.cod")));
  EXPECT_TRUE(exists(dir.file("prog.lst")));
}

TEST(SandrilFailures, InputErrors) {
  TempDir dir;
  Exe noCode(kLark);
  noCode.section("data", kIdata, 0, words({1}));
  noCode.section("empty", kCode, 0, {});
  noCode.symbol("x", 0, 1, kExternal);
  noCode.write(dir.file("nocode.cof"));

  Exe unknown(0x0BAD);
  unknown.section("code", kCode, 0, words({1}));
  unknown.write(dir.file("unknown.cof"));

  Exe noAux(kLark);
  noAux.section("code", kCode, 0, words({1}));
  noAux.symbol("main", 0, 1, kExternal);
  noAux.symbol(".file", 0, -2, kFileClass);  // last slot, no aux entry
  noAux.write(dir.file("noaux.cof"));

  Exe longName(kLark);
  longName.section("code", kCode, 0, words({1}));
  longName.file(std::string(63, 's'));
  longName.write(dir.file("longname.cof"));

  struct Case {
    std::string file, message;
  };
  for (const Case &c :
       {Case{"nocode.cof", "Coff file 'nocode.cof' must contain at least one 'code' or 'romdata' section."},
        Case{"unknown.cof", "Unsupported processor type in file 'unknown.cof'"},
        Case{"noaux.cof", "Coff file 'noaux.cof' has a .file entry without its aux entry (symbol 1)."},
        Case{"longname.cof", "Source file '" + std::string(63, 's') +
                                 "' name exceeds file format maximum of 62 characters."}}) {
    auto r = sandril(dir.path(), {c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, kBanner + "Error - " + c.message + "\n" + summary(1));
    std::string base = c.file.substr(0, c.file.size() - 4);
    EXPECT_FALSE(exists(dir.file(base + ".cod"))) << c.file;
    EXPECT_FALSE(exists(dir.file(base + ".lst"))) << c.file;
  }
}

// Sections that claim the same program memory are refused before any output: an
// object given by mistake (never linked, so each of its sections starts at 0) or a
// damaged executable. Sections that only meet, or share addresses with data, convert.
TEST(SandrilFailures, SectionsThatOverlapInProgramMemoryAreRefused) {
  TempDir dir;
  testsupport::writeText(dir.file("main.asm"), "a1\n");
  testsupport::CoffBuilder object("main.o");
  object.processor(kLark, 16, 8);
  int text = object.section(".text", kCode, words({0x2000, 0x3001}));
  object.section("isr", kCode, words({0x0009}));
  uint32_t f = object.file("main.asm");
  uint32_t fn = object.function("main", static_cast<int16_t>(text), 0);
  object.reloc(".text", 0, fn, RELOCT_CALL);
  object.line(".text", f, 1, 0);
  object.writeTo(dir.file("main.o"));

  Exe shared(kLark);  // location 0x12 in both
  shared.section("code", kCode, 0x10, words({1, 2, 3}));
  shared.section("table", kRomdata, 0x12, words({4}));
  shared.write(dir.file("shared.cof"));

  Exe hawk(kHawk);  // byte 2 in both
  hawk.section("a", kCode, 0, {0x11, 0x22, 0x33});
  hawk.section("b", kRomdata, 2, {0x44});
  hawk.write(dir.file("hawk.cof"));

  Exe covered(kKite);  // the first overlap in address order is named
  covered.section("after", kCode, 0x40, words({1}));
  covered.section("inner", kCode, 0x8, words({1}));
  covered.section("whole", kCode, 0, std::vector<uint8_t>(0x40, 0xFF));
  covered.write(dir.file("covered.cof"));

  struct Case {
    std::string file, first, second;
  };
  for (const Case &c : {Case{"main.o", ".text", "isr"}, Case{"shared.cof", "code", "table"},
                        Case{"hawk.cof", "a", "b"}, Case{"covered.cof", "whole", "inner"}}) {
    std::string message = "Sections '" + c.first + "' and '" + c.second + "' of Coff file '" + c.file +
                          "' overlap in program memory.";
    for (bool listing : {true, false}) {
      std::vector<std::string> args = {c.file};
      if (!listing) args.insert(args.begin(), "-d");
      auto r = sandril(dir.path(), args);
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_EQ(r.out, kBanner + "Error - " + message + "\n" + summary(1));
      std::string base = c.file.substr(0, c.file.rfind('.'));
      EXPECT_FALSE(exists(dir.file(base + ".cod"))) << c.file;
      EXPECT_FALSE(exists(dir.file(base + ".lst"))) << c.file;
    }
  }

  Exe apart(kLark);
  apart.section("code", kCode, 0x10, words({1, 2, 3}));
  apart.section("table", kRomdata, 0x13, words({4}));
  apart.section("more", kCode, 0x10, {});
  apart.section("data", kIdata, 0x10, words({5, 6}));
  apart.write(dir.file("apart.cof"));
  auto r = sandril(dir.path(), {"-d", "apart.cof"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists(dir.file("apart.cod")));
}

TEST(SandrilFailures, TheInputIsNeverOverwritten) {
  TempDir dir;
  writeProgram(dir);
  auto original = testsupport::readBytes(dir.file("prog.cof"));
  testsupport::writeBytes(dir.file("x.cod"), original);
  testsupport::writeBytes(dir.file("x.lst"), original);

  auto r = sandril(dir.path(), {"x.cod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Output file 'x.cod' would overwrite the input file 'x.cod'.\n" + summary(1));
  r = sandril(dir.path(), {"x.lst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Output file 'x.lst' would overwrite the input file 'x.lst'.\n" + summary(1));
  EXPECT_EQ(testsupport::readBytes(dir.file("x.cod")), original);
  EXPECT_EQ(testsupport::readBytes(dir.file("x.lst")), original);

  // Without a listing an input named y.lst is no output name.
  testsupport::writeBytes(dir.file("y.lst"), original);
  r = sandril(dir.path(), {"-d", "y.lst"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists(dir.file("y.cod")));
}

TEST(SandrilFailures, SourceFilesAreNeverOverwritten) {
  TempDir dir;
  // prog.cof lists a.asm and then the second source.
  auto writeWithSecondSource = [&dir](const std::string &second) { writeTwoSources(dir, second, 0x3001); };
  for (std::string source : {"prog.lst", "prog.cod"}) {
    testsupport::writeText(dir.file(source), "keep\n");
    writeWithSecondSource(source);
    std::vector<std::vector<std::string>> runs{{"prog.cof"}};
    if (source == "prog.cod") runs.push_back({"-d", "prog.cof"});
    for (const auto &args : runs) {
      auto r = sandril(dir.path(), args);
      EXPECT_EQ(r.status, 1) << source;
      EXPECT_EQ(r.out, kBanner + "Error - Output file '" + source + "' would overwrite the source file '" + source +
                           "'.\n" + summary(1));
      EXPECT_EQ(testsupport::readText(dir.file(source)), "keep\n");
      EXPECT_FALSE(exists(dir.file(source == "prog.lst" ? "prog.cod" : "prog.lst")));
    }
    ::unlink(dir.file(source).c_str());
  }

  // A source that turns out to be the listing, named by another path, is not read:
  // the listing would otherwise list its own rows without end.
  writeWithSecondSource("./prog.lst");
  auto r = sandril(dir.path(), {"/v", "prog.cof"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "Warning - Could not open source file './prog.lst'.\nThis file will not be present in the list "
                       "file.\nErrors    : 0\nWarnings  : 1\n\n");
  EXPECT_EQ(listingLines(dir.file("prog.lst")).size(), 8u);  // the banner and a1
}

TEST(SandrilFailures, OutputErrors) {
  TempDir dir;
  writeProgram(dir);

  // The listing cannot be created: no COD file either.
  ASSERT_EQ(::mkdir(dir.file("prog.lst").c_str(), 0755), 0);
  auto r = sandril(dir.path(), {"prog.cof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not open list file 'prog.lst' for writing.\n" + summary(1));
  EXPECT_FALSE(exists(dir.file("prog.cod")));
  ::rmdir(dir.file("prog.lst").c_str());

  // The listing cannot be written whole (files may not grow beyond 512 bytes): the
  // old one stays.
  testsupport::writeText(dir.file("prog.lst"), "old\n");
  r = testsupport::run(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), [] {
    ::signal(SIGXFSZ, SIG_IGN);
    testsupport::limitFileSize(512);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not write list file 'prog.lst'.\n" + summary(1));
  EXPECT_FALSE(exists(dir.file("prog.cod")));
  EXPECT_EQ(testsupport::readText(dir.file("prog.lst")), "old\n");

  // The COD file cannot be created: the finished listing never replaces the old one,
  // as the run failed.
  ASSERT_EQ(::mkdir(dir.file("prog.cod").c_str(), 0755), 0);
  r = sandril(dir.path(), {"prog.cof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not open Cod file 'prog.cod' for writing.\n" + summary(1));
  EXPECT_EQ(testsupport::readText(dir.file("prog.lst")), "old\n");
  ::rmdir(dir.file("prog.cod").c_str());

  // The two outputs are one file, through a link.
  testsupport::writeText(dir.file("prog.cod"), "old\n");
  ::unlink(dir.file("prog.lst").c_str());
  ASSERT_EQ(::symlink("prog.cod", dir.file("prog.lst").c_str()), 0);
  r = sandril(dir.path(), {"prog.cof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Output file 'prog.lst' would overwrite the output file 'prog.cod'.\n" +
                       summary(1));
  EXPECT_EQ(testsupport::readText(dir.file("prog.cod")), "old\n");
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

// The listing and the COD file meet in one file through links, also in one not made
// yet: refused before anything is written; the links stay.
TEST(SandrilFailures, OutputsThatLinkToOneNewFileAreRefused) {
  TempDir dir;
  writeProgram(dir);
  using Links = std::vector<std::pair<std::string, std::string>>;
  const Links cases[] = {{{"prog.lst", "prog.cod"}}, {{"prog.cod", "prog.lst"}}, {{"prog.lst", "new"}, {"prog.cod", "./new"}}};
  for (const Links &links : cases) {
    for (const auto &[link, target] : links) ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0);
    auto r = sandril(dir.path(), {"prog.cof"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Error - Output file 'prog.lst' would overwrite the output file 'prog.cod'.\n" +
                         summary(1));
    // Nothing was made where the links lead (exists follows them).
    for (const char *name : {"prog.lst", "prog.cod", "new"}) EXPECT_FALSE(exists(dir.file(name))) << name;
    for (const auto &link : links) EXPECT_TRUE(testsupport::isSymlink(dir.file(link.first))) << link.first;
    for (const auto &link : links) ::unlink(dir.file(link.first).c_str());
  }
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

// When the COD file cannot take its place (its name is a mount point), the listing is
// left as it was too: its old contents, or no file where it had none.
TEST(SandrilFailures, OutputsWhoseSecondCannotTakeItsPlaceAreLeftAsTheyWere) {
  TempDir dir;
  writeProgram(dir);
  testsupport::writeText(dir.file("mounted"), "old\n");
  testsupport::writeText(dir.file("prog.cod"), "old\n");
  testsupport::BindMount busy(dir.file("mounted"), dir.file("prog.cod"));
  if (!busy.mounted()) GTEST_SKIP() << "mounting a file on another needs root";
  for (bool listingExists : {true, false}) {
    if (listingExists) testsupport::writeText(dir.file("prog.lst"), "old\n");
    auto r = sandril(dir.path(), {"prog.cof"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Error - Could not write Cod file 'prog.cod': Device or resource busy.\n" + summary(1));
    EXPECT_EQ(exists(dir.file("prog.lst")), listingExists);
    if (listingExists) {
      EXPECT_EQ(testsupport::readText(dir.file("prog.lst")), "old\n");
    }
    EXPECT_EQ(testsupport::readText(dir.file("prog.cod")), "old\n");
    EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
    ::unlink(dir.file("prog.lst").c_str());
  }
}

// A file written whole that cannot take its name (the file system refuses the rename, as
// on a full disk, a failing device, a directory the user may no longer write) fails the
// run with the system's reason; both old files stay, whichever output was refused.
TEST(SandrilFailures, AnOutputThatCannotTakeItsNameSaysWhy) {
  TempDir dir;
  writeProgram(dir);
  struct Case {
    std::vector<std::string> args;
    testsupport::FailedCall failure;  // the rename onto the output's name
    std::string message;
  } cases[] = {
      // The listing swaps names with its old one.
      {{"prog.cof"}, {SYS_renameat2, ENOSPC, "prog.lst"},
       "Could not write list file 'prog.lst': No space left on device."},
      {{"prog.cof"}, {testsupport::kRenameCall, EIO, "prog.cod"},
       "Could not write Cod file 'prog.cod': Input/output error."},
      {{"/d", "prog.cof"}, {testsupport::kRenameCall, EACCES, "prog.cod"},
       "Could not write Cod file 'prog.cod': Permission denied."},
  };
  for (const Case &c : cases) {
    for (const char *name : {"prog.cod", "prog.lst"}) testsupport::writeText(dir.file(name), "old\n");
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("sandril"), c.args, dir.path(), c.failure, followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, kBanner + "Error - " + c.message + "\n" + summary(1));
    for (const char *name : {"prog.cod", "prog.lst"})
      EXPECT_EQ(testsupport::readText(dir.file(name)), "old\n") << c.message << name;
    EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{}) << c.message;
  }
}

// When the system refuses to undo the listing's rename too (every rename from the COD
// file's on failing, as on a file system that has begun to fail), the listing keeps the
// new output, and the run names where its old contents are kept: under a temporary name
// that nothing removes. The COD file stays as it was. Once with the names swapped, once
// with the old listing renamed aside (where names cannot be swapped), once for a listing
// that was new and cannot be removed.
TEST(SandrilFailures, OutputsWhoseUndoIsRefusedKeepTheOldFileAndSayWhere) {
  TempDir dir;
  writeProgram(dir);
  ASSERT_EQ(sandril(dir.path(), {"prog.cof"}).status, 0);
  const std::vector<std::string> listing = undatedListing(dir.file("prog.lst"));
  for (const testsupport::UndoRefusal &c : testsupport::undoRefusals("prog.lst")) {
    ::unlink(dir.file("prog.lst").c_str());
    if (c.oldExists) testsupport::writeText(dir.file("prog.lst"), "old listing\n");
    testsupport::writeText(dir.file("prog.cod"), "old\n");
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), c.failures,
                                          followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    const std::vector<std::string> kept = testsupport::entriesStartingWith(dir.path(), ".sandril-");
    ASSERT_EQ(kept.size(), c.oldExists ? 1u : 0u) << c.name;
    const std::string held = testsupport::undoRefusedHeld(kept);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, kBanner + "Error - Could not write Cod file 'prog.cod': Input/output error.\n" +
                         "Error - List file 'prog.lst' holds the new output: " + held + "\n" + summary(2))
        << c.name;
    EXPECT_EQ(undatedListing(dir.file("prog.lst")), listing) << c.name;
    EXPECT_EQ(testsupport::readText(dir.file("prog.cod")), "old\n") << c.name;
    for (const std::string &name : kept) {
      EXPECT_EQ(testsupport::readText(dir.file(name)), "old listing\n") << c.name;
      ::unlink(dir.file(name).c_str());
    }
  }
}

// A signal right after the first rename ends the run only once the COD file is in
// place too: both outputs are new.
TEST(SandrilFailures, ASignalBetweenTheRenamesWaitsForTheSecond) {
  TempDir dir;
  writeProgram(dir);
  ASSERT_EQ(sandril(dir.path(), {"prog.cof"}).status, 0);
  const std::vector<uint8_t> cod = testsupport::readBytes(dir.file("prog.cod"));
  const std::vector<std::string> listing = listingLines(dir.file("prog.lst"));
  for (const char *name : {"prog.cod", "prog.lst"}) testsupport::writeText(dir.file(name), "old\n");
  bool followed = false;
  auto r = testsupport::signalAfterFirstRename(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(),
                                               SIGTERM, followed);
  if (!followed) GTEST_SKIP() << "no process can be traced here";
  EXPECT_EQ(r.signal, SIGTERM);
  // Both carry the time of their run: compared by size and by lines past the banner.
  EXPECT_EQ(testsupport::readBytes(dir.file("prog.cod")).size(), cod.size());
  const std::vector<std::string> now = listingLines(dir.file("prog.lst"));
  ASSERT_EQ(now.size(), listing.size());
  EXPECT_EQ(now.back(), listing.back());
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

// A file system that will not give the outputs the permissions of the old ones (as
// some network and FUSE file systems answer EPERM) fails the run: both old files stay.
TEST(SandrilFailures, OutputsWithoutTheirPermissionsAreNotWritten) {
  TempDir dir;
  writeProgram(dir);
  for (const char *name : {"prog.cod", "prog.lst"}) {
    testsupport::writeText(dir.file(name), "old\n");
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0644), 0);
  }
  bool followed = false;
  auto r = testsupport::runFailingCalls(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(),
                                        {SYS_fchmod, EPERM}, followed);
  if (!followed) GTEST_SKIP() << "no process can be traced here";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not open list file 'prog.lst' for writing.\n" + summary(1));
  for (const char *name : {"prog.cod", "prog.lst"}) EXPECT_EQ(testsupport::readText(dir.file(name)), "old\n") << name;
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});

  // Without a listing, the COD file alone.
  r = testsupport::runFailingCalls(testsupport::programPath("sandril"), {"/d", "prog.cof"}, dir.path(),
                                   {SYS_fchmod, EPERM}, followed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not open Cod file 'prog.cod' for writing.\n" + summary(1));
  EXPECT_EQ(testsupport::readText(dir.file("prog.cod")), "old\n");
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

// A FIFO (or a link to one) is no file to replace: it is refused at once rather than
// waited on for a reader that never comes.
TEST(SandrilFailures, OutputsThatAreFifosAreRefusedAtOnce) {
  TempDir dir;
  writeProgram(dir);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {{"prog.lst", "Could not open list file 'prog.lst' for writing."},
               {"prog.cod", "Could not open Cod file 'prog.cod' for writing."}};
  for (const Case &c : cases) {
    ASSERT_EQ(::symlink("fifo", dir.file(c.name).c_str()), 0);
    bool inTime = false;
    auto r = testsupport::runWithin(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(),
                                    std::chrono::seconds(3), inTime);
    ASSERT_TRUE(inTime) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, kBanner + "Error - " + c.message + "\n" + summary(1));
    ::unlink(dir.file(c.name).c_str());
    EXPECT_FALSE(exists(dir.file("prog.lst"))) << c.name;
  }
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

// An executable with bytes of code at 0 and one source line for them.
void writeLargeProgram(const TempDir &dir, size_t bytes) {
  testsupport::writeText(dir.file("a.asm"), "a1\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, std::vector<uint8_t>(bytes, 0x01));
  uint32_t f = exe.file("a.asm");
  exe.eof();
  exe.line("code", f, 1, 0);
  exe.write(dir.file("prog.cof"));
}

// Outputs named by links into a disk that fills up: the run fails, the links stay, the
// files they name keep their old contents and no temporary file is left there.
TEST(SandrilFailures, AFullDiskLeavesTheFilesTheLinksName) {
  testsupport::SmallDisk disk(16 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  writeLargeProgram(dir, 64 << 10);
  for (const char *name : {"prog.cod", "prog.lst"}) {
    testsupport::writeText(disk.file(name), "old\n");
    ASSERT_EQ(::symlink(disk.file(name).c_str(), dir.file(name).c_str()), 0);
  }
  auto r = sandril(dir.path(), {"prog.cof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "Error - Could not write code block in Cod file 'prog.cod'.\n" + summary(1));
  for (const char *name : {"prog.cod", "prog.lst"}) {
    EXPECT_TRUE(testsupport::isSymlink(dir.file(name))) << name;
    EXPECT_EQ(testsupport::readText(disk.file(name)), "old\n") << name;
  }
  EXPECT_EQ(testsupport::entriesStartingWith(disk.path(), ".sandril-"), std::vector<std::string>{});
}

// A signal that ends the run while it writes takes the temporary files with it; the
// old files stay.
class SandrilSignals : public ::testing::TestWithParam<int> {};

TEST_P(SandrilSignals, TakeTheTemporaryFilesWithThem) {
  int sig = GetParam();
  TempDir dir;
  writeLargeProgram(dir, 4 << 20);
  bool caught = false;
  auto r = testsupport::endBySignalWhileWriting(
      testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), ".sandril-", sig,
      [&] {
        testsupport::writeText(dir.file("prog.cod"), "old\n");
        testsupport::writeText(dir.file("prog.lst"), "old\n");
      },
      caught);
  ASSERT_TRUE(caught);
  EXPECT_EQ(r.signal, sig);
  EXPECT_EQ(testsupport::readText(dir.file("prog.cod")), "old\n");
  EXPECT_EQ(testsupport::readText(dir.file("prog.lst")), "old\n");
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".sandril-"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SandrilSignals, ::testing::Values(SIGINT, SIGALRM, SIGUSR2),
                         testsupport::signalCaseName);

// A fatal error in the middle of the listing ends the run with -1 and takes the listing
// it had started with it; no COD file is begun.
TEST(SandrilFailures, FatalErrorDuringTheListingLeavesNoOutput) {
  TempDir dir;
  testsupport::writeText(dir.file("a.asm"), "a1\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0x3001}));
  uint32_t f = exe.file("a.asm");
  // A name that points into the middle of a string is no entry of the string table.
  syment lost;
  lost.set_n_offset(exe.builder.string("a.asm") + 1);
  lost.n_sclass = kStatic;
  exe.builder.rawSlot(lost);
  exe.eof();
  exe.line("code", f, 1, 0);
  exe.write(dir.file("prog.cof"));

  auto r = sandril(dir.path(), {"prog.cof"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kBanner + "Error - Unable to find symbol name in string table.\n" + summary(1));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir.file("prog.lst")));
  EXPECT_FALSE(exists(dir.file("prog.cod")));
}

// Damaged executables end with a message and a status, never a signal.
TEST(SandrilFailures, DamagedExecutablesNeverCrash) {
  TempDir dir;
  testsupport::writeText(dir.file("a.asm"), "a1\na2\n");
  Exe exe(kHawk);
  exe.section("code", kCode, 0x10, words({0xEC05, 0xF001, 0x0000}));
  exe.section("rom", kRomdata, 0x40, words({0x1234}));
  uint32_t f = exe.file("a.asm");
  exe.file("b.inc", 1);
  exe.listSwitch(false, 2);
  exe.eof();
  exe.symbol("main", 0x10, 1, kExternal, 1);
  exe.eof();
  exe.line("code", f, 1, 0x10);
  exe.line("code", f, 2, 0x12);
  exe.write(dir.file("good.cof"));
  const auto good = testsupport::readBytes(dir.file("good.cof"));

  std::vector<std::vector<uint8_t>> damaged;
  for (size_t n = 0; n < good.size(); n += 9) damaged.emplace_back(good.begin(), good.begin() + n);
  for (size_t i = 0; i < good.size(); i += 5) {
    auto bytes = good;
    bytes[i] ^= 0xFF;
    damaged.push_back(bytes);
  }
  for (size_t k = 0; k < damaged.size(); ++k) {
    testsupport::writeBytes(dir.file("bad.cof"), damaged[k]);
    auto r = sandril(dir.path(), {"-q", "bad.cof"});
    EXPECT_EQ(r.signal, 0) << "case " << k;
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << "case " << k << " status " << r.status;
    EXPECT_EQ(r.err, "") << "case " << k;
  }
}

}  // namespace
