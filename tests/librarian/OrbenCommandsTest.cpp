// The librarian's commands run as a process on libraries and objects built in code;
// libraries, extracted files and printed lines are compared byte for byte.

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <thread>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "coff/Archive.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "librarian/Archiver.h"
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
  // Runs orben with files limited to limit bytes: writes past it fail.
  testsupport::RunResult orbenUnderLimit(const std::vector<std::string> &args, rlim_t limit,
                                         const std::string &cwd = "") {
    struct rlimit old;
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = old;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    auto r = testsupport::run(testsupport::programPath("orben"), args, cwd.empty() ? dir.path() : cwd);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.signal, 0);
    return r;
  }
  Bytes file(const std::string &name) { return readBytes(dir.file(name)); }
  bool exists(const std::string &name) { return testsupport::exists(dir.file(name)); }
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
  }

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

// A member that defines a name of no characters (its name field starts with a NUL but
// is no string-table offset), first in a library larger than a listing reads whole:
// the index takes the name as the first it copies, as any other, and every command
// goes on as it would without it.
TEST_F(Orben, AnEmptySymbolNameIsIndexedAsAnyOther) {
  CoffBuilder b("e.o");
  b.section(".text", STYP_TEXT, Bytes(70000, 0x11));
  b.emptyNamed(1);
  b.symbol("after_the_empty_name", 0, 1, C_EXT);
  const Bytes e = b.image();
  writeBytes(dir.file("e.o"), e);
  auto created = orben({"/c", "lib.lib", "e.o", "a.o"});
  EXPECT_EQ(created.out, kBanner + kDone);
  const Bytes lib = library({{"e.o", e}, {"a.o", objectA()}});
  ASSERT_GT(lib.size(), 64u << 10);
  EXPECT_EQ(file("lib.lib"), lib);
  auto listed = orben({"/t", "lib.lib"});
  EXPECT_EQ(listed.out,
            kBanner + listLine("e.o", e.size(), kDateA) + listLine("a.o", objectA().size(), kDateA) + kDone);
  EXPECT_EQ(listed.status, 0);
  std::filesystem::create_directory(dir.file("out"));
  for (const std::vector<std::string> &names : {std::vector<std::string>{"e.o"}, std::vector<std::string>{}}) {
    std::vector<std::string> args = {"/q", "/x", "../lib.lib"};
    args.insert(args.end(), names.begin(), names.end());
    EXPECT_EQ(orben(args, dir.file("out")).status, 0);
    EXPECT_EQ(readBytes(dir.file("out/e.o")), e);
  }
  EXPECT_EQ(readBytes(dir.file("out/a.o")), objectA());
  writeBytes(dir.file("c.o"), objectWith("other", 0x66));
  EXPECT_EQ(orben({"/q", "/r", "lib.lib", "c.o"}).status, 0);
  EXPECT_EQ(orben({"/q", "/d", "lib.lib", "c.o"}).status, 0);
  EXPECT_EQ(file("lib.lib"), lib);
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

// An object of count sections all named ".t", each with two bytes and, when relocated,
// a relocation of its own, apart in the file: built under names of their own, which
// are then renamed in the section headers.
Bytes sharingOneName(int count, bool relocated = true) {
  CoffBuilder b("twin.o");
  for (int k = 0; k < count; ++k) {
    const std::string name = ".t" + std::to_string(k);
    b.section(name, STYP_TEXT, {static_cast<uint8_t>(k), 0x30});
    if (relocated) b.reloc(name, 0, 0, RELOCT_CALL);
  }
  b.symbol("s", 0, 1, C_STAT);
  Bytes image = b.image();
  const char renamed[8] = {'.', 't'};
  for (int k = 0; k < count; ++k)
    std::memcpy(image.data() + filehdr::kSize + opthdr::kSize + scnhdr::kSize * k, renamed, sizeof renamed);
  return image;
}

// The reader keeps one header, contents and relocation list per section name, which
// a library would hold once for every section of the name: such an object is refused,
// as the linker refuses it, before anything is written. A large one is refused as
// soon, rather than laid out to an image past what a file can hold.
TEST_F(Orben, AnObjectWhoseSectionsShareANameIsRefused) {
  writeBytes(dir.file("twin.o"), sharingOneName(2));
  writeBytes(dir.file("many.o"), sharingOneName(20000));
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o"}).status, 0);
  const Bytes stored = file("lib.lib");
  const size_t files = entries();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"/c", "lib.lib", "twin.o"}, "Coff file 'twin.o' has more than one section named '.t'."},
      {{"/c", "lib.lib", "b.o", "twin.o", "a.o"}, "Coff file 'twin.o' has more than one section named '.t'."},
      {{"/r", "lib.lib", "twin.o"}, "Coff file 'twin.o' has more than one section named '.t'."},
      {{"/c", "lib.lib", "many.o"}, "Coff file 'many.o' has more than one section named '.t'."},
      {{"/r", "lib.lib", "b.o", "many.o"}, "Coff file 'many.o' has more than one section named '.t'."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = orben(c.args);
    EXPECT_EQ(r.out, kBanner + failure(c.message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file("lib.lib"), stored);
    EXPECT_EQ(entries(), files);  // no temporary file left
  }
}

// A library of a.o and of an object of two sections named ".t" as a member, as a
// library made elsewhere may hold it: the librarian itself stores no such object. Its
// sections have no relocations, which a reader would count once for each of them.
Bytes libraryHoldingTwins() {
  Bytes lib = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
  for (const auto &[name, image] : {std::pair{std::string("a.o"), objectA()}, {"twin.o", sharingOneName(2, false)}}) {
    ar_hdr hdr;
    Archive::setName(hdr, name);
    Archive::setDate(hdr, 1700000000);
    Archive::setSize(hdr, static_cast<uint32_t>(image.size()));
    Archive::setMagic(hdr);
    const auto *raw = reinterpret_cast<const uint8_t *>(&hdr);
    lib.insert(lib.end(), raw, raw + sizeof hdr);
    lib.insert(lib.end(), image.begin(), image.end());
  }
  return lib;
}

// Such a member is read and listed, but written again, extracted or stored anew, it
// would lose all its sections but the last: every command that would write it refuses
// it, and leaves the library as it was.
TEST_F(Orben, AMemberWhoseSectionsShareANameIsNeverWrittenAgain) {
  writeBytes(dir.file("lib.lib"), libraryHoldingTwins());
  const Bytes stored = file("lib.lib");
  auto listed = orben({"/t", "lib.lib"});
  EXPECT_EQ(listed.status, 0) << listed.out;
  const std::string message = "Coff file 'twin.o' has more than one section named '.t'.";
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"/x", "lib.lib", "twin.o"}, {"/x", "lib.lib"}, {"/r", "lib.lib", "b.o"},
        {"/d", "lib.lib", "a.o"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    auto r = orben(args);
    EXPECT_EQ(r.out, kBanner + failure(message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file("lib.lib"), stored);
    EXPECT_FALSE(exists("twin.o"));
    EXPECT_FALSE(exists("a.o") && file("a.o") != objectA());
  }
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
    testsupport::caseName);

// An object whose symbol table names a string that its string table lacks.
Bytes objectNamingAMissingString() {
  CoffBuilder b("bad.o");
  b.section(".text", STYP_TEXT, {1, 2});
  b.symbol("present_long_name", 0, 1, C_EXT);
  syment lost;
  lost.set_n_offset(999);
  lost.n_scnum = 1;
  lost.n_sclass = C_EXT;
  b.rawSlot(lost);
  return b.image();
}

TEST_F(Orben, ASymbolNameMissingFromTheStringTableEndsTheRun) {
  writeBytes(dir.file("lib.lib"), library({{"bad.o", objectNamingAMissingString()}}));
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
  auto r = orbenUnderLimit({"/r", "lib.lib", "big.o"}, 100000);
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
  // Root may write any file.
  testsupport::Unprivileged unprivileged("orben", dir.path());
  if (!unprivileged.possible()) GTEST_SKIP() << "no way to run as another user";
  auto r = unprivileged.run({"/d", "lib.lib", "a.o"}, dir.path());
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

// A library of many members, over a megabyte in all: created from the objects,
// extracted whole and created again from what was extracted, it is the same file each
// time, and every extracted object is the object that went in.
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

Bytes objectDefining(std::initializer_list<std::string> symbols) {
  CoffBuilder b;
  b.section(".text", STYP_TEXT, {7, 7});
  for (const auto &s : symbols) b.symbol(s, 0, 1, C_EXT);
  return b.image();
}

Bytes olderVariantObject() {
  CoffBuilder b("old.o");
  b.older().timeStamp(1600000000);
  b.section(".text", STYP_TEXT, {1, 2, 3, 4});
  b.symbol("old_symbol_name", 2, 1, C_EXT);
  return b.image();
}

struct CreateCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  int status;
};

void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.name; }

class OrbenCreateOrder : public Orben, public ::testing::WithParamInterface<CreateCase> {};

// Create takes each object into the new library as it reads it, yet what stops it is
// reported as if every object had been read first: an object that cannot be read, then
// repeated definitions (members in order, each member's symbols in order), then the
// library file itself. Nothing is written and nothing is left behind.
TEST_P(OrbenCreateOrder, ReportsWhatStopsItAsIfEveryObjectWereReadFirst) {
  const CreateCase &c = GetParam();
  writeBytes(dir.file("lib.lib"), bytesOf("old"));
  std::filesystem::create_directory(dir.file("d.lib"));
  writeBytes(dir.file("dup.o"), objectWith("alpha", 1));
  writeBytes(dir.file("two.o"), objectDefining({"beta_with_a_long_name", "alpha"}));
  writeBytes(dir.file("bad.o"), objectNamingAMissingString());
  writeBytes(dir.file("old.o"), olderVariantObject());
  size_t before = entries();
  auto r = orben(c.args);
  EXPECT_EQ(r.out, kBanner + c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(file("lib.lib"), bytesOf("old"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("d.lib")));
  EXPECT_EQ(entries(), before);
}

const std::string kDupAlpha = "Error - Symbol 'alpha' has multiple external definitions.\n";
const std::string kMissingName =
    "Error - Member 'bad.o' of library 'lib.lib' names a symbol that its string table does not hold.\n"
    "Error - Unable to find symbol name in string table.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, OrbenCreateOrder,
    ::testing::Values(
        CreateCase{"UnreadableAfterADuplicate", {"/c", "lib.lib", "a.o", "dup.o", "missing.o"},
                   failure("Could not open Coff file 'missing.o' for reading."), 1},
        CreateCase{"DuplicatesInMemberAndSymbolOrder", {"/c", "lib.lib", "a.o", "b.o", "two.o", "dup.o"},
                   "Error - Symbol 'beta_with_a_long_name' has multiple external definitions.\n" + kDupAlpha +
                       kDupAlpha + errors(3),
                   1},
        CreateCase{"DuplicateForALibraryThatIsADirectory", {"/c", "d.lib", "a.o", "dup.o"},
                   kDupAlpha + errors(1), 1},
        CreateCase{"UnreadableForALibraryThatIsADirectory", {"/c", "d.lib", "a.o", "missing.o"},
                   failure("Could not open Coff file 'missing.o' for reading."), 1},
        CreateCase{"ADirectoryAfterTheMessagesOfReading", {"/c", "d.lib", "old.o", "a.o"},
                   "Error - Coff file 'old.o' missing optional file header.\n"
                   "Error - Could not open library file 'd.lib' for writing.\n" +
                       errors(2),
                   1},
        CreateCase{"MissingNameAfterADuplicate", {"/c", "lib.lib", "a.o", "dup.o", "bad.o"},
                   kDupAlpha + kMissingName + errors(3), 255},
        CreateCase{"MissingNameEndsTheRunBeforeLaterDuplicates", {"/c", "lib.lib", "bad.o", "a.o", "dup.o"},
                   kMissingName + errors(2), 255},
        CreateCase{"UnreadableAfterAMissingName", {"/c", "lib.lib", "bad.o", "missing.o"},
                   failure("Could not open Coff file 'missing.o' for reading."), 1}),
    testsupport::caseName);

// A write that fails part way through create is reported last, after what reading the
// remaining objects finds, and names the member it stopped in even when that member
// went out in an earlier piece of the library than the one being read.
TEST_F(Orben, CreateReportsAFailedWriteAfterEverythingElse) {
  // Together the two large objects fill the first piece written, long before the end.
  for (const char *name : {"big1.o", "big2.o"}) {
    CoffBuilder b(name);
    b.section(".text", STYP_TEXT, Bytes(700000, static_cast<uint8_t>(name[3])));
    b.symbol(std::string(name, 4) + "_entry", 0, 1, C_EXT);
    writeBytes(dir.file(name), b.image());
  }
  writeBytes(dir.file("dup.o"), objectWith("alpha", 1));
  writeBytes(dir.file("lib.lib"), bytesOf("old"));
  size_t before = entries();
  size_t big1Start = kMagic.size() + 280;
  size_t big2Header = big1Start + file("big1.o").size();
  struct Case {
    std::vector<std::string> members;
    rlim_t limit;
    std::string out;
  };
  for (const Case &c : std::vector<Case>{
           {{"big1.o", "big2.o", "a.o", "missing.o"}, 100000,
            failure("Could not open Coff file 'missing.o' for reading.")},
           {{"big1.o", "big2.o", "a.o", "dup.o"}, 100000, failure("Symbol 'alpha' has multiple external definitions.")},
           {{"big1.o", "big2.o", "a.o", "b.o"}, big1Start + 1000, failure("Coff file 'big1.o' could not write raw data.")},
           {{"big1.o", "big2.o", "a.o", "b.o"}, big2Header + 100,
            failure("Could not write member header for 'big2.o' in library file 'lib.lib'. ")},
           {{"a.o", "big1.o", "big2.o", "b.o"}, 250, failure("Could not write member header for 'a.o' in library file 'lib.lib'. ")}}) {
    std::vector<std::string> args = {"/c", "lib.lib"};
    args.insert(args.end(), c.members.begin(), c.members.end());
    auto r = orbenUnderLimit(args, c.limit);
    EXPECT_EQ(r.out, kBanner + c.out) << c.limit;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file("lib.lib"), bytesOf("old"));
    EXPECT_EQ(entries(), before);
  }
}

// Create streams its members; the library it writes is the one that holding every
// object in memory and writing them together gives, byte for byte: many members,
// some larger than a piece of the output, older-variant objects laid out on the way.
TEST_F(Orben, CreateWritesWhatTheWholeArchiveWouldWrite) {
  std::vector<Member> members;
  std::vector<std::string> args = {"/q", "/c", "lib.lib"};
  Archive whole;
  whole.cName = dir.file("whole.lib");
  Error::quiet(true);  // older-variant objects are read with a message
  for (int i = 0; i < 160; ++i) {
    std::string name = "part" + std::to_string(i) + ".o";
    uint32_t stamp = 1400000000u + static_cast<uint32_t>(i) * 1000u;
    bool older = i % 25 == 7;
    CoffBuilder b(name);
    if (older) b.older();
    b.timeStamp(stamp);
    size_t length = i % 40 == 3 ? 1300000 : static_cast<size_t>(1 + i * 131 % 7000);
    Bytes data(length);
    for (size_t k = 0; k < length; ++k) data[k] = static_cast<uint8_t>(k * 5 + i);
    int text = b.section(".text", STYP_TEXT, data);
    uint32_t src = b.file("src" + std::to_string(i) + ".c");
    uint32_t fn = b.symbol("routine_number_" + std::to_string(i), 0, static_cast<int16_t>(text), C_EXT);
    b.reloc(".text", 0, fn, RELOCT_CALL);
    if (older)
      b.oldLine(".text", fn, 0).oldLine(".text", 0, 12);
    else
      b.line(".text", src, 12, 0, fn);
    Bytes bytes = b.image();
    writeBytes(dir.file(name), bytes);
    args.push_back(name);
    auto object = testsupport::readImage(bytes, name);
    ASSERT_TRUE(object) << name;
    // An object laid out by our writer goes in as its file holds it; an older one is
    // laid out first.
    EXPECT_EQ(Archive::fixLayout(*object), older) << name;
    members.push_back({name, older ? testsupport::imageOf(*object) : bytes, stamp});
    whole.cCoffs.push_back(std::move(object));
  }
  Error::quiet(false);
  ASSERT_EQ(orben(args).status, 0);
  Bytes expected = library(members);
  ASSERT_GT(expected.size(), 4u << 20);
  EXPECT_EQ(file("lib.lib"), expected);
  ASSERT_TRUE(whole.write());
  EXPECT_EQ(readBytes(whole.cName), expected);
}

// Two sections whose contents lie in the file in the other order: the headers do
// not describe the writer's layout, so the object is laid out afresh when written.
Bytes objectLaidOutElsewhere() {
  CoffBuilder b("p.o");
  b.section(".a", STYP_TEXT, {1, 1});
  b.section(".b", STYP_DATA, {2, 2, 2});
  b.symbol("laid_out_elsewhere", 0, 1, C_EXT);
  Bytes bytes = b.image();
  const size_t headers = 36, raw = headers + 2 * 40;
  std::copy_n(Bytes{2, 2, 2, 1, 1}.begin(), 5, bytes.begin() + raw);
  testsupport::patchU32(bytes, headers + 20, raw + 3);
  testsupport::patchU32(bytes, headers + 40 + 20, raw);
  return bytes;
}

uint32_t stampOf(const Bytes &image) { return testsupport::readImage(image)->cFileHdr.f_timdat; }

// Replace and delete write every member they did not change as the bytes it was read
// from, and a member whose bytes the writer would not give back as the writer writes
// it, just as a library written afresh from memory.
TEST_F(Orben, ReplaceAndDeleteKeepTheBytesOfMembersTheyLeave) {
  Bytes a = objectA(), c = objectWith("gamma_old", 1), elsewhere = objectLaidOutElsewhere();
  auto laidOut = testsupport::readImage(elsewhere);
  ASSERT_TRUE(Archive::fixLayout(*laidOut));
  Bytes encoded = testsupport::imageOf(*laidOut);
  ASSERT_EQ(encoded.size(), elsewhere.size());
  ASSERT_NE(encoded, elsewhere);
  // The header dates say nothing: a member's date is its object's time stamp.
  writeBytes(dir.file("lib.lib"), library({{"a.o", a, 1}, {"c.o", c, 2}, {"p.o", elsewhere, 3}}));
  Bytes newC = objectWith("gamma_new", 2);
  writeBytes(dir.file("c.o"), newC);

  ASSERT_EQ(orben({"/q", "/r", "lib.lib", "c.o"}).status, 0);
  Bytes replaced = library({{"a.o", a, stampOf(a)}, {"c.o", newC, stampOf(newC)}, {"p.o", encoded, stampOf(elsewhere)}});
  EXPECT_EQ(file("lib.lib"), replaced);
  auto held = Archive::make(dir.file("lib.lib"));
  ASSERT_TRUE(held);
  held->cName = dir.file("again.lib");
  ASSERT_TRUE(held->write());
  EXPECT_EQ(file("again.lib"), replaced);

  ASSERT_EQ(orben({"/q", "/d", "lib.lib", "a.o"}).status, 0);
  EXPECT_EQ(file("lib.lib"), library({{"c.o", newC, stampOf(newC)}, {"p.o", encoded, stampOf(elsewhere)}}));
}

// Under the create trace the archive is held whole, so that it can be shown; the
// library written is the same.
TEST_F(Orben, TheCreateTraceShowsTheWholeArchive) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Debug("Archiver::cmdCreate", 1);
  Archiver archiver;
  std::string error;
  ASSERT_TRUE(archiver.AddCommand(ArParserClient::create, "traced.lib", {"a.o", "b.o"}, error));
  testing::internal::CaptureStdout();
  bool ok = archiver.run();
  std::string shown = testing::internal::GetCapturedStdout();
  Debug::cleanup();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(ok);
  // Shown as read, before its index is built.
  EXPECT_EQ(shown.rfind("Archive: \n  Symbols: \n\n  Members: \nCoffFile: \n", 0), 0u) << shown;
  EXPECT_EQ(file("traced.lib"), file("lib.lib"));
}

// An output that is an input, or another output, by another name (a symbolic or a
// hard link) is refused before anything is written: the command names both.
TEST_F(Orben, AnOutputThatIsAnotherFileOfTheRunIsRefused) {
  namespace fs = std::filesystem;
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  const Bytes lib = file("lib.lib");
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // link, target; "hard:" before the link for a hard one
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"create onto an object", {{"x.lib", "a.o"}}, {"/c", "x.lib", "b.o", "a.o"},
       "Output file 'x.lib' is the same file as input file 'a.o'."},
      {"create onto a hard link", {{"hard:x.lib", "b.o"}}, {"/c", "x.lib", "a.o", "b.o"},
       "Output file 'x.lib' is the same file as input file 'b.o'."},
      {"replace with the library itself", {{"l.o", "lib.lib"}}, {"/r", "lib.lib", "l.o"},
       "Output file 'lib.lib' is the same file as input file 'l.o'."},
      {"extract onto the library", {{"w/a.o", "../lib.lib"}}, {"/x", "../lib.lib", "b.o", "a.o"},
       "Output file 'a.o' is the same file as input file '../lib.lib'."},
      {"extract two members onto one file", {{"w/b.o", "a.o"}, {"w/a.o", "old.o"}}, {"/x", "../lib.lib"},
       "Output file 'b.o' is the same file as output file 'a.o'."},
      {"extract through a link to a file not made yet", {{"w/b.o", "a.o"}}, {"/x", "../lib.lib"},
       "Output file 'b.o' is the same file as output file 'a.o'."},
      {"extract through two links to one file not made yet", {{"w/a.o", "new.o"}, {"w/b.o", "./new.o"}},
       {"/x", "../lib.lib"}, "Output file 'b.o' is the same file as output file 'a.o'."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    fs::copy_file(dir.file("a.o"), fresh.file("a.o"));
    fs::copy_file(dir.file("b.o"), fresh.file("b.o"));
    fs::copy_file(dir.file("lib.lib"), fresh.file("lib.lib"));
    fs::create_directory(fresh.file("w"));
    writeBytes(fresh.file("w/old.o"), bytesOf("old\n"));
    for (const auto &[link, target] : c.links) {
      if (link.rfind("hard:", 0) == 0)
        fs::create_hard_link(fresh.file(target), fresh.file(link.substr(5)));
      else
        fs::create_symlink(target, fresh.file(link));
    }
    const bool extract = c.args.front() == "/x";
    auto r = orben(c.args, extract ? fresh.file("w") : fresh.path());
    EXPECT_EQ(r.out, kBanner + failure(c.message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readBytes(fresh.file("a.o")), objectA());
    EXPECT_EQ(readBytes(fresh.file("b.o")), objectB());
    EXPECT_EQ(readBytes(fresh.file("lib.lib")), lib);
    EXPECT_EQ(readBytes(fresh.file("w/old.o")), bytesOf("old\n"));
    EXPECT_TRUE(!testsupport::exists(fresh.file("w/a.o")) || testsupport::isSymlink(fresh.file("w/a.o")));
    EXPECT_FALSE(testsupport::exists(fresh.file("w/new.o")));
    EXPECT_EQ(testsupport::entriesStartingWith(fresh.path(), ".orben-"), std::vector<std::string>{});
  }
  // A name given twice is one file, written twice.
  auto r = orben({"/x", "lib.lib", "a.o", "a.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "Extracting member 'a.o'.\nExtracting member 'a.o'.\n" + kDone);
}

// Sections without contents in the file count against the library reader's bound of
// 64 MiB: a library whose members together pass it is not written, whether it is
// created or grows by a replace.
TEST_F(Orben, ALibraryTheReaderWouldRefuseIsNotWritten) {
  // 16 MiB apiece, the most one section may have: four make the bound exactly.
  CoffBuilder b;
  b.bss(".udata", 16u << 20);
  for (const char *name : {"z0.o", "z1.o", "z2.o", "z3.o", "z4.o"}) writeBytes(dir.file(name), b.image());
  const std::string tooMuch =
      "Library file 'lib.lib' cannot be written: the sections of its members without contents in the file add "
      "up to more than 64 MiB, more than a library may hold.";
  writeBytes(dir.file("lib.lib"), bytesOf("old\n"));
  auto r = orben({"/c", "lib.lib", "a.o", "z0.o", "z1.o", "z2.o", "z3.o", "z4.o", "b.o"});
  EXPECT_EQ(r.out, kBanner + failure(tooMuch));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), bytesOf("old\n"));
  EXPECT_EQ(entries(), 8u);  // no temporary file left

  ASSERT_EQ(orben({"/c", "lib.lib", "z0.o", "z1.o", "z2.o", "a.o", "z3.o"}).status, 0);
  const Bytes atTheBound = file("lib.lib");
  r = orben({"/t", "lib.lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Error - "), std::string::npos) << r.out;
  r = orben({"/r", "lib.lib", "z4.o"});
  EXPECT_EQ(r.out, kBanner + failure(tooMuch));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file("lib.lib"), atTheBound);
  // Replacing a member by one of the same size keeps the library within the bound.
  EXPECT_EQ(orben({"/r", "lib.lib", "z3.o"}).status, 0);

}

// An extracted member replaces its file only once it is whole: a failed write leaves
// the old file as it was, and no temporary file.
TEST_F(Orben, AFailedExtractLeavesTheOldFile) {
  CoffBuilder b;
  b.section(".text", STYP_TEXT, Bytes(200000, 0x42));
  writeBytes(dir.file("big.o"), b.image());
  ASSERT_EQ(orben({"/c", "lib.lib", "big.o"}).status, 0);
  std::filesystem::create_directory(dir.file("w"));
  writeBytes(dir.file("w/big.o"), bytesOf("old\n"));
  auto r = orbenUnderLimit({"/x", "../lib.lib"}, 100000, dir.file("w"));
  EXPECT_EQ(r.out, kBanner + "Extracting member 'big.o'.\n" + failure("Coff file 'big.o' could not write raw data."));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readBytes(dir.file("w/big.o")), bytesOf("old\n"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("w")), {}), 1);
}

// A file system that will not give a library or an extracted member the permissions
// of the old file (as some network and FUSE file systems answer EPERM) fails the
// write: the old file stays, and no temporary file.
TEST_F(Orben, OutputsWithoutTheirPermissionsAreNotWritten) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o"}).status, 0);
  std::filesystem::create_directory(dir.file("w"));
  writeBytes(dir.file("w/a.o"), bytesOf("old\n"));
  const Bytes library = file("lib.lib");
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string out;
    std::string path;
    Bytes old;
  } cases[] = {
      {{"/r", "lib.lib", "b.o"}, ".", kBanner + failure("Could not open library file 'lib.lib' for writing."),
       "lib.lib", library},
      {{"/x", "../lib.lib"}, "w",
       kBanner + "Extracting member 'a.o'.\n" + failure("Could not open Coff file 'a.o' for writing."), "w/a.o",
       bytesOf("old\n")},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(::chmod(dir.file(c.path).c_str(), 0644), 0);
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("orben"), c.args, dir.file(c.cwd),
                                          {SYS_fchmod, EPERM}, followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(readBytes(dir.file(c.path)), c.old) << c.path;
  }
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".orben-"), std::vector<std::string>{});
  EXPECT_EQ(testsupport::entriesStartingWith(dir.file("w"), ".orben-"), std::vector<std::string>{});
}

// A library or an extracted member written whole that cannot take its name (the file
// system refuses the rename, as on a full disk, a failing device, a directory the user
// may no longer write) fails the command with the system's reason: the old file stays,
// and no temporary file. Every command that writes a library, and the extract, which
// stops there.
TEST_F(Orben, AnOutputThatCannotTakeItsNameSaysWhy) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  std::filesystem::create_directory(dir.file("w"));
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    testsupport::FailedCall failure;  // the rename onto the output's name
    std::string out;
    std::string path;
  } cases[] = {
      {{"/c", "lib.lib", "a.o"}, ".", {testsupport::kRenameCall, ENOSPC, "lib.lib"},
       failure("Could not write library file 'lib.lib': No space left on device."), "lib.lib"},
      {{"/r", "lib.lib", "b.o"}, ".", {testsupport::kRenameCall, EIO, "lib.lib"},
       failure("Could not write library file 'lib.lib': Input/output error."), "lib.lib"},
      {{"/d", "lib.lib", "a.o"}, ".", {testsupport::kRenameCall, EACCES, "lib.lib"},
       failure("Could not write library file 'lib.lib': Permission denied."), "lib.lib"},
      {{"/x", "../lib.lib"}, "w", {testsupport::kRenameCall, EIO, "a.o"},
       "Extracting member 'a.o'.\n" + failure("Could not write Coff file 'a.o': Input/output error."), "w/a.o"},
  };
  for (const Case &c : cases) {
    writeBytes(dir.file("w/a.o"), bytesOf("old\n"));
    const Bytes old = readBytes(dir.file(c.path));
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("orben"), c.args, dir.file(c.cwd), c.failure,
                                          followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(readBytes(dir.file(c.path)), old) << c.path;
  }
  // The extract stopped at the member that failed.
  EXPECT_FALSE(testsupport::exists(dir.file("w/b.o")));
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), ".orben-"), std::vector<std::string>{});
  EXPECT_EQ(testsupport::entriesStartingWith(dir.file("w"), ".orben-"), std::vector<std::string>{});
}

// A name that is no regular file is refused at once, never opened: a FIFO would hold
// the run until something read it.
TEST_F(Orben, ExtractRefusesAFifoAtOnce) {
  ASSERT_EQ(orben({"/c", "lib.lib", "a.o", "b.o"}).status, 0);
  std::filesystem::create_directory(dir.file("w"));
  ASSERT_EQ(::mkfifo(dir.file("w/b.o").c_str(), 0644), 0);
  testsupport::Child child(testsupport::programPath("orben"), {"/x", "../lib.lib"}, dir.file("w"));
  auto start = std::chrono::steady_clock::now();
  while (!child.ended() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(child.ended()) << "orben hangs on the FIFO";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto r = child.wait();
  EXPECT_EQ(r.out, kBanner + "Extracting member 'a.o'.\nExtracting member 'b.o'.\n" +
                       failure("Could not open Coff file 'b.o' for writing."));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("w/b.o")));
  EXPECT_EQ(readBytes(dir.file("w/a.o")), objectA());
}

}  // namespace
