// The librarian's commands run as a process on libraries and objects built in code;
// libraries, extracted files and printed lines are compared byte for byte.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "CoffBuilder.h"
#include "OrbenText.h"
#include "Process.h"

using orbentest::errors;
using orbentest::failure;
using orbentest::kBanner;
using testsupport::CoffBuilder;
using testsupport::readBytes;
using testsupport::TempDir;
using testsupport::writeBytes;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kDone = "Errors    : 0\n\n";
const std::string kMagic = "!<arch>\n";

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A member header written out by hand: name, '/', blank fill; date and size as
// digits and 'l' with NUL fill; '`' and a line feed.
Bytes header(const std::string &name, uint32_t date, size_t size) {
  std::string h = name + "/";
  h.resize(256, ' ');
  std::string d = std::to_string(date) + "l";
  d.resize(12, '\0');
  std::string s = std::to_string(size) + "l";
  s.resize(10, '\0');
  return bytesOf(h + d + s + "`\n");
}

struct Member {
  std::string name;
  Bytes image;
  uint32_t date = 1700000000;
};

Bytes library(const std::vector<Member> &members) {
  Bytes lib = bytesOf(kMagic);
  for (const auto &m : members) lib = lib + header(m.name, m.date, m.image.size()) + m.image;
  return lib;
}

// Objects: each defines its own external symbols; dup.o defines alpha like a.o.
Bytes objectA() {
  CoffBuilder b("a.o");
  int text = b.section(".text", STYP_TEXT, {0x01, 0x30, 0x02, 0x00});
  uint32_t file = b.file("a.c");
  uint32_t fn = b.function("alpha", static_cast<int16_t>(text), 0);
  b.line(".text", file, 10, 0, fn).reloc(".text", 0, fn, RELOCT_CALL);
  return b.image();
}
Bytes objectB() {
  CoffBuilder b("b.o");
  b.timeStamp(1600000000);
  b.section(".idata_long_name", STYP_DATA, {1, 2, 3, 4, 5, 6});
  b.bss(".udata", 16);
  b.symbol("beta_with_a_long_name", 2, 1, C_EXT);
  b.symbol("gamma", 0, 0, C_EXT);  // a reference only
  return b.image();
}
Bytes objectWith(const std::string &symbol, uint8_t fill) {
  CoffBuilder b;
  b.section(".text", STYP_TEXT, {fill, fill});
  b.symbol(symbol, 0, 1, C_EXT);
  return b.image();
}

std::string padded(const std::string &text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
std::string listLine(const std::string &name, size_t size, const std::string &date) {
  return "Member: " + padded("'" + name + "'", 25) + "  Size: " + padded(std::to_string(size), 6) +
         " Date: " + date + " \n";
}
const std::string kDateA = "Tue Nov 14 22:13:20 2023";
const std::string kDateB = "Sun Sep 13 12:26:40 2020";

class Orben : public ::testing::Test {
protected:
  void SetUp() override {
    writeBytes(dir.file("a.o"), objectA());
    writeBytes(dir.file("b.o"), objectB());
  }
  testsupport::RunResult orben(const std::vector<std::string> &args, const std::string &cwd = "") {
    auto r = testsupport::run(testsupport::programPath("orben"), args, cwd.empty() ? dir.path() : cwd);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    return r;
  }
  Bytes file(const std::string &name) { return readBytes(dir.file(name)); }
  bool exists(const std::string &name) { return testsupport::exists(dir.file(name)); }

  TempDir dir;
};

TEST_F(Orben, CreateStoresEachObjectAsWrittenBehindItsHeader) {
  auto r = orben({"/c", "lib.lib", "a.o", "b.o"});
  EXPECT_EQ(r.out, kBanner + kDone);
  EXPECT_EQ(r.status, 0);
  Bytes a = objectA(), b = objectB();
  EXPECT_EQ(file("lib.lib"), bytesOf(kMagic) + header("a.o", 1700000000, a.size()) + a +
                                 header("b.o", 1600000000, b.size()) + b);
}

TEST_F(Orben, CreateWithoutMembersWritesTheMagicAlone) {
  EXPECT_EQ(orben({"/c", "lib.lib"}).status, 0);
  EXPECT_EQ(file("lib.lib"), bytesOf(kMagic));
  auto r = orben({"/t", "lib.lib"});
  EXPECT_EQ(r.out, kBanner + kDone);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Orben, ListShowsNameSizeAndDateOfEachMember) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  auto r = orben({"/t", "lib.lib"});
  EXPECT_EQ(r.out, kBanner + listLine("a.o", objectA().size(), kDateA) + listLine("b.o", objectB().size(), kDateB) +
                       kDone);
  EXPECT_EQ(r.status, 0);
  // The layout of one line, written out.
  std::string size = std::to_string(objectA().size());
  EXPECT_NE(r.out.find("Member: 'a.o'                      Size: " + size + std::string(7 - size.size(), ' ') +
                       "Date: Tue Nov 14 22:13:20 2023 \n"),
            std::string::npos);
  EXPECT_EQ(orben({"/q", "/t", "lib.lib"}).out, "");
}

TEST_F(Orben, LongNamesPushTheLineAndDirectoriesSurvive) {
  std::filesystem::create_directory(dir.file("sub"));
  writeBytes(dir.file("sub/a_rather_long_member_name.o"), objectA());
  ASSERT_EQ(orben({"/c", "lib.lib", "sub/a_rather_long_member_name.o"}).status, 0);
  auto r = orben({"/t", "lib.lib"});
  EXPECT_EQ(r.out, kBanner + listLine("sub/a_rather_long_member_name.o", objectA().size(), kDateA) + kDone);
}

TEST_F(Orben, ReplaceKeepsThePlaceOfAMemberAndAppendsANewOne) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  Bytes newA = objectWith("alpha", 0x55);
  writeBytes(dir.file("a.o"), newA);
  Bytes c = objectWith("other", 0x66);
  writeBytes(dir.file("c.o"), c);
  auto r = orben({"/r", "lib.lib", "a.o", "c.o"});
  EXPECT_EQ(r.out, kBanner + kDone);
  EXPECT_EQ(r.status, 0);
  Bytes b = objectB();
  EXPECT_EQ(file("lib.lib"), bytesOf(kMagic) + header("a.o", 1700000000, newA.size()) + newA +
                                 header("b.o", 1600000000, b.size()) + b + header("c.o", 1700000000, c.size()) + c);
}

TEST_F(Orben, ReplaceNeverCreatesALibrary) {
  auto r = orben({"/r", "lib.lib", "a.o"});
  EXPECT_EQ(r.out, kBanner + failure("Could not open library file 'lib.lib' for reading."));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("lib.lib"));
}

TEST_F(Orben, DeleteRemovesTheFirstMemberOfEachName) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o", "a.o"}).status, 1);  // alpha twice
  writeBytes(dir.file("lib.lib"), library({{"a.o", objectA()}, {"b.o", objectB(), 1600000000}, {"a.o", objectA()}}));
  EXPECT_EQ(orben({"/d", "lib.lib", "a.o"}).status, 0);
  Bytes a = objectA(), b = objectB();
  EXPECT_EQ(file("lib.lib"),
            bytesOf(kMagic) + header("b.o", 1600000000, b.size()) + b + header("a.o", 1700000000, a.size()) + a);
  EXPECT_EQ(orben({"/d", "lib.lib", "b.o", "a.o"}).status, 0);
  EXPECT_EQ(file("lib.lib"), bytesOf(kMagic));
}

TEST_F(Orben, DeleteOfAMissingNameWritesNothing) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  Bytes before = file("lib.lib");
  auto r = orben({"/d", "lib.lib", "a.o", "x.o", "a.o"});
  EXPECT_EQ(r.out, kBanner + "Error - 'x.o' is not a member of library 'lib.lib'.\n" +
                       "Error - 'a.o' is not a member of library 'lib.lib'.\n" + errors(2));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), before);
}

TEST_F(Orben, ExtractWritesEveryMemberByteForByte) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  std::filesystem::create_directory(dir.file("out"));
  auto r = orben({"/x", "../lib.lib"}, dir.file("out"));
  EXPECT_EQ(r.out, kBanner + "Extracting member 'a.o'.\nExtracting member 'b.o'.\n" + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readBytes(dir.file("out/a.o")), objectA());
  EXPECT_EQ(readBytes(dir.file("out/b.o")), objectB());
}

TEST_F(Orben, ExtractByNameChecksEveryNameFirst) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  auto r = orben({"/x", "lib.lib", "b.o", "x.o"});
  EXPECT_EQ(r.out, kBanner + failure("'x.o' is not a member of library 'lib.lib'."));
  EXPECT_EQ(r.status, 1);
  std::filesystem::remove(dir.file("a.o"));
  std::filesystem::remove(dir.file("b.o"));
  EXPECT_FALSE(exists("b.o"));
  r = orben({"/x", "lib.lib", "b.o"});
  EXPECT_EQ(r.out, kBanner + "Extracting member 'b.o'.\n" + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(file("b.o"), objectB());
  EXPECT_FALSE(exists("a.o"));
}

TEST_F(Orben, ExtractFromAnEmptyLibraryWritesNothing) {
  writeBytes(dir.file("lib.lib"), bytesOf(kMagic));
  auto r = orben({"/x", "lib.lib"});
  EXPECT_EQ(r.out, kBanner + kDone);
  EXPECT_EQ(r.status, 0);
}

// A member keeps its directory part as its name, but is extracted to its file-name
// part in the current directory: the library never chooses where files land.
TEST_F(Orben, ExtractWritesToTheFileNamePartOnly) {
  std::filesystem::create_directory(dir.file("sub"));
  writeBytes(dir.file("sub/x.o"), objectA());
  ASSERT_EQ(orben({"/c", "lib.lib", "sub/x.o"}).status, 0);
  std::filesystem::create_directories(dir.file("w/inner"));
  auto r = orben({"/x", "../../lib.lib", "sub/x.o"}, dir.file("w/inner"));
  EXPECT_EQ(r.out, kBanner + "Extracting member 'sub/x.o'.\n" + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readBytes(dir.file("w/inner/x.o")), objectA());

  writeBytes(dir.file("evil.lib"), library({{"../up.o", objectA()}, {"dir\\win.o", objectB()}}));
  r = orben({"/x", "../../evil.lib"}, dir.file("w/inner"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readBytes(dir.file("w/inner/up.o")), objectA());
  EXPECT_EQ(readBytes(dir.file("w/inner/win.o")), objectB());
  EXPECT_FALSE(testsupport::exists(dir.file("w/up.o")));
}

TEST_F(Orben, ExtractRefusesAMemberWithoutAFileName) {
  writeBytes(dir.file("evil.lib"), library({{"a.o", objectA()}, {"sub/..", objectB()}}));
  std::filesystem::create_directory(dir.file("out"));
  auto r = orben({"/x", "../evil.lib"}, dir.file("out"));
  EXPECT_EQ(r.out, kBanner + failure("Member 'sub/..' of library '../evil.lib' has no file name to extract to."));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

TEST_F(Orben, DuplicateExternalDefinitions) {
  writeBytes(dir.file("dup.o"), objectWith("alpha", 1));
  Bytes before = bytesOf("not touched");
  writeBytes(dir.file("lib.lib"), before);
  auto r = orben({"/c", "lib.lib", "a.o", "dup.o"});
  EXPECT_EQ(r.out, kBanner + failure("Symbol 'alpha' has multiple external definitions."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), before);

  // A stored library with a duplicate still lists and extracts, with the error counted.
  writeBytes(dir.file("dup.lib"), library({{"a.o", objectA()}, {"b.o", objectB(), 1600000000}, {"dup.o", objectWith("alpha", 1)}}));
  r = orben({"/t", "dup.lib"});
  std::string dup = "Error - Symbol 'alpha' has multiple external definitions.\n";
  EXPECT_EQ(r.out, kBanner + dup + listLine("a.o", objectA().size(), kDateA) +
                       listLine("b.o", objectB().size(), kDateB) +
                       listLine("dup.o", objectWith("alpha", 1).size(), kDateA) + errors(1));
  EXPECT_EQ(r.status, 0);

  // Deleting another member keeps the duplicate: reported on reading and after the edit.
  Bytes stored = file("dup.lib");
  r = orben({"/d", "dup.lib", "b.o"});
  EXPECT_EQ(r.out, kBanner + dup + dup + errors(2));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("dup.lib"), stored);
  // Deleting one of the two definitions resolves it.
  EXPECT_EQ(orben({"/d", "dup.lib", "dup.o"}).status, 0);
  EXPECT_EQ(file("dup.lib"), library({{"a.o", objectA()}, {"b.o", objectB(), 1600000000}}));
}

TEST_F(Orben, CreateStopsAtAnObjectThatCannotBeRead) {
  writeBytes(dir.file("lib.lib"), bytesOf("old"));
  writeBytes(dir.file("text.o"), bytesOf("this is no object file at all"));
  auto r = orben({"/c", "lib.lib", "a.o", "missing.o", "b.o"});
  EXPECT_EQ(r.out, kBanner + failure("Could not open Coff file 'missing.o' for reading."));
  EXPECT_EQ(r.status, 1);
  r = orben({"/r", "lib.lib", "text.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), bytesOf("old"));
}

struct BadLibrary {
  std::string name;
  Bytes contents;
  std::string messages;
};

void PrintTo(const BadLibrary &c, std::ostream *os) { *os << c.name; }

class OrbenBadLibrary : public ::testing::TestWithParam<BadLibrary> {};

Bytes truncated(Bytes b, size_t cut) {
  b.resize(b.size() - cut);
  return b;
}

// An image whose last section claims 64 bytes of data that no file space backs: the
// reader accepts it, but the member is longer than what the library holds.
Bytes unbackedImage() {
  CoffBuilder b;
  b.section(".text", STYP_TEXT, {1, 2});
  b.bss(".ghost", 64);
  b.symbol("ghost", 0, 2, C_EXT);
  Bytes image = b.image();
  size_t flags = 20 + 16 + 40 + 36;  // s_flags of the second section header
  image[flags] = STYP_DATA;
  return image;
}

TEST_P(OrbenBadLibrary, EndsWithAMessageForEveryCommand) {
  const BadLibrary &c = GetParam();
  TempDir dir;
  writeBytes(dir.file("lib.lib"), c.contents);
  writeBytes(dir.file("a.o"), objectA());
  for (auto args : std::vector<std::vector<std::string>>{
           {"/t", "lib.lib"}, {"/x", "lib.lib"}, {"/d", "lib.lib", "a.o"}, {"/r", "lib.lib", "a.o"}}) {
    auto r = testsupport::run(testsupport::programPath("orben"), args, dir.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
    EXPECT_NE(r.out.find(c.messages), std::string::npos) << r.out;
    EXPECT_EQ(readBytes(dir.file("lib.lib")), c.contents);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OrbenBadLibrary,
    ::testing::Values(
        BadLibrary{"Empty", {}, "Error - Could not read archive magic string in library file 'lib.lib'.\nErrors"},
        BadLibrary{"ShortMagic", bytesOf("!<arch>"), "Error - Could not read archive magic string in library file 'lib.lib'."},
        BadLibrary{"CrLfMagic", bytesOf("!<arch>\r\n"), "Error - File 'lib.lib' is not a valid library file.\nErrors"},
        BadLibrary{"AnObject", objectA(), "Error - File 'lib.lib' is not a valid library file.\nErrors"},
        BadLibrary{"PartialHeader", library({{"a.o", objectA()}}) + Bytes(100, ' '),
                   "Error - Library file 'lib.lib' ends inside a member header.\nErrors"},
        BadLibrary{"HeaderWithoutImage", library({{"a.o", objectA()}}) + header("b.o", 0, 0),
                   "Error - Library file 'lib.lib' has a missing member object file.\nErrors"},
        BadLibrary{"MemberNotCoff", bytesOf(kMagic) + header("junk.o", 0, 300) + Bytes(300, 'j'),
                   "Error - Coff file 'junk.o' does not appear to be a valid COFF file.\n"
                   "Error - Could not build member 'junk.o' in library file 'lib.lib'. \nErrors"},
        BadLibrary{"TruncatedMember", truncated(library({{"a.o", objectA()}, {"b.o", objectB()}}), 5),
                   "Error - Could not build member 'b.o' in library file 'lib.lib'. \nErrors"},
        BadLibrary{"MemberPastTheEnd", library({{"a.o", objectA()}, {"z.o", unbackedImage()}}),
                   "Error - Member 'z.o' runs past the end of library file 'lib.lib'.\nErrors"}),
    [](const ::testing::TestParamInfo<BadLibrary> &param) { return param.param.name; });

TEST_F(Orben, ASymbolNameMissingFromTheStringTableEndsTheRun) {
  CoffBuilder b("bad.o");
  b.section(".text", STYP_TEXT, {1, 2});
  b.symbol("present_long_name", 0, 1, C_EXT);
  syment lost;
  lost.set_n_offset(999);
  lost.n_scnum = 1;
  lost.n_sclass = C_EXT;
  b.rawSlot(lost);
  writeBytes(dir.file("lib.lib"), library({{"bad.o", b.image()}}));
  auto r = orben({"/t", "lib.lib"});
  EXPECT_EQ(r.out, kBanner +
                       "Error - Member 'bad.o' of library 'lib.lib' names a symbol that its string table does not "
                       "hold.\nError - Unable to find symbol name in string table.\n" +
                       errors(2));
  EXPECT_EQ(r.status, 255);
}

TEST_F(Orben, AFailedWriteLeavesTheOldLibrary) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o"}).status, 0);
  Bytes before = file("lib.lib");
  // The new library is larger than the file size limit allows; writes past it fail.
  Bytes big(200000, 0x42);
  CoffBuilder b;
  b.section(".text", STYP_TEXT, big);
  writeBytes(dir.file("big.o"), b.image());
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto r = testsupport::run(testsupport::programPath("orben"), {"/r", "lib.lib", "big.o"}, dir.path());
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.out, kBanner + failure("Coff file 'big.o' could not write raw data."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);  // no leftovers
}

// The new library replaces the old by a rename, which a write-protected file would not
// stop; it is refused as opening it for writing is.
TEST_F(Orben, AWriteProtectedLibraryIsNotReplaced) {
  namespace fs = std::filesystem;
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  Bytes before = file("lib.lib");
  fs::permissions(dir.file("lib.lib"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string program = testsupport::programPath("orben");
  std::vector<std::string> args = {"/d", "lib.lib", "a.o"};
  // Root may write any file: run as an unprivileged user then, from a copy of the
  // program that user can reach wherever the build tree lies.
  testsupport::TempDir binDir;
  if (::geteuid() == 0) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (!testsupport::exists(setpriv)) GTEST_SKIP() << "no way to run as another user";
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(binDir.path(), fs::perms::all);
    fs::copy_file(program, binDir.file("orben"));
    fs::permissions(binDir.file("orben"), fs::perms::all);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", binDir.file("orben")});
    program = setpriv;
  }
  auto r = testsupport::run(program, args, dir.path());
  EXPECT_EQ(r.out, kBanner + failure("Could not open library file 'lib.lib' for writing."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3);
}

// A name that cannot take a library file is refused before anything is written.
TEST_F(Orben, AWriteThatCannotReplaceTheLibraryLeavesNothingBehind) {
  std::filesystem::create_directories(dir.file("d.lib/inside"));
  auto r = orben({"/c", "d.lib", "a.o"});
  EXPECT_EQ(r.out, kBanner + failure("Could not open library file 'd.lib' for writing."));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("d.lib/inside")));
  // Through a link the directory is refused all the same.
  std::filesystem::create_directory_symlink("d.lib", dir.file("link.lib"));
  r = orben({"/c", "link.lib", "a.o"});
  EXPECT_EQ(r.out, kBanner + failure("Could not open library file 'link.lib' for writing."));
  EXPECT_EQ(r.status, 1);
  std::filesystem::remove(dir.file("link.lib"));
  // A rename would put a plain file where the pipe was.
  ASSERT_EQ(::mkfifo(dir.file("pipe.lib").c_str(), 0644), 0);
  r = orben({"/c", "pipe.lib", "a.o"});
  EXPECT_EQ(r.out, kBanner + failure("Could not open library file 'pipe.lib' for writing."));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe.lib")));
  std::filesystem::remove(dir.file("pipe.lib"));
  r = orben({"/c", "nodir/x.lib", "a.o"});
  EXPECT_EQ(r.out, kBanner + failure("Could not open library file 'nodir/x.lib' for writing."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// An older-variant object is laid out before it is stored, keeping its time stamp, so
// the member and the file extracted from it read back as the object that was read.
TEST_F(Orben, AnOlderVariantObjectIsStoredLaidOut) {
  CoffBuilder b("old.o");
  b.older().timeStamp(1600000000);
  int text = b.section(".text", STYP_TEXT, {1, 2, 3, 4, 5, 6});
  uint32_t file0 = b.file("old.c");
  uint32_t sym = b.symbol("old_symbol_name", 2, static_cast<int16_t>(text), C_EXT);
  b.reloc(".text", 2, sym, RELOCT_LOW);
  b.oldLine(".text", file0, 0).oldLine(".text", 0, 7).oldLine(".text", 2, 8);
  writeBytes(dir.file("old.o"), b.image());
  auto r = orben({"/c", "lib.lib", "old.o"});
  EXPECT_EQ(r.out, kBanner + failure("Coff file 'old.o' missing optional file header."));
  EXPECT_EQ(r.status, 0);

  auto original = testsupport::readImage(file("old.o"), "old.o");
  ASSERT_TRUE(original);
  Coff expected = *original;
  expected.cFileHdr.f_opthdr = OPTHDR_SIZE;
  expected.preWrite();
  expected.cFileHdr.f_timdat = 1600000000;
  Bytes image = testsupport::imageOf(expected);
  EXPECT_EQ(file("lib.lib"), bytesOf(kMagic) + header("old.o", 1600000000, image.size()) + image);

  std::filesystem::create_directory(dir.file("out"));
  r = orben({"/x", "../lib.lib"}, dir.file("out"));
  EXPECT_EQ(r.status, 0);
  auto extracted = testsupport::readImage(readBytes(dir.file("out/old.o")), "old.o");
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->cRawData[".text"].size(), 6u);
  EXPECT_EQ(extracted->cStrTbl, original->cStrTbl);
  ASSERT_EQ(extracted->cRelocs[".text"].size(), 1u);
  EXPECT_EQ(extracted->cRelocs[".text"].front().r_symndx, sym);
  ASSERT_EQ(extracted->cLineNums[".text"].size(), 2u);
  EXPECT_EQ(extracted->cLineNums[".text"].back().l_lnno, 8);
  EXPECT_EQ(extracted->cSymbols.size(), original->cSymbols.size());
  EXPECT_EQ(extracted->cFileHdr.f_timdat, 1600000000u);
}

// A library of many members, more than the reader loads at once: created from the
// objects, extracted whole and created again from what was extracted, it is the same
// file each time, and every extracted object is the object that went in.
TEST_F(Orben, ALibraryOfManyMembersRoundTripsByteForByte) {
  std::vector<Member> members;
  std::vector<std::string> args = {"/q", "/c", "lib.lib"};
  for (int i = 0; i < 300; ++i) {
    std::string name = "obj" + std::to_string(i) + ".o";
    CoffBuilder b(name);
    b.timeStamp(1500000000u + static_cast<uint32_t>(i));
    Bytes data(static_cast<size_t>(1 + i * 53 % 12000), static_cast<uint8_t>(i));
    int text = b.section(".text", STYP_TEXT, data);
    b.symbol("symbol_defined_by_" + std::to_string(i), 0, static_cast<int16_t>(text), C_EXT);
    b.reloc(".text", 0, 0, RELOCT_CALL);
    members.push_back({name, b.image(), 1500000000u + static_cast<uint32_t>(i)});
    writeBytes(dir.file(name), members.back().image);
    args.push_back(name);
  }
  Bytes expected = library(members);
  ASSERT_GT(expected.size(), 3u << 19);
  ASSERT_EQ(orben(args).status, 0);
  EXPECT_EQ(file("lib.lib"), expected);

  std::filesystem::create_directory(dir.file("out"));
  ASSERT_EQ(orben({"/q", "/x", "../lib.lib"}, dir.file("out")).status, 0);
  for (const auto &m : members) EXPECT_EQ(readBytes(dir.file("out/" + m.name)), m.image) << m.name;
  args[2] = "../again.lib";
  ASSERT_EQ(orben(args, dir.file("out")).status, 0);
  EXPECT_EQ(file("again.lib"), expected);
}

}  // namespace
