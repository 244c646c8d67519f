// Library archive: member header fields, reading, the symbol index and writing.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <random>
#include <tuple>

#include "CoffBuilder.h"
#include "Ending.h"
#include "Process.h"
#include "coff/Archive.h"
#include "common/Debug.h"
#include "common/Error.h"

using testsupport::CoffBuilder;
using Bytes = std::vector<uint8_t>;

namespace {

std::string field(const char *bytes, size_t n) { return std::string(bytes, n); }

ar_hdr nameField(const std::string &bytes) {
  ar_hdr hdr;
  std::memset(&hdr, 0, sizeof hdr);
  std::memcpy(hdr.ar_name, bytes.data(), std::min(bytes.size(), sizeof hdr.ar_name));
  return hdr;
}

TEST(ArchiveHeader, NamesAreWrittenWithASlashAndBlankFill) {
  ar_hdr hdr;
  Archive::setName(hdr, "a.o");
  EXPECT_EQ(field(hdr.ar_name, 256), std::string("a.o/").append(252, ' '));
  Archive::setName(hdr, "");
  EXPECT_EQ(field(hdr.ar_name, 256), std::string("/").append(255, ' '));
  Archive::setName(hdr, std::string(255, 'n'));
  EXPECT_EQ(field(hdr.ar_name, 256), std::string(255, 'n') + "/");
  Archive::setName(hdr, std::string(300, 'm'));
  EXPECT_EQ(field(hdr.ar_name, 256), std::string(255, 'm') + "/");
}

TEST(ArchiveHeader, NamesReadBackUpToTheirClosingSlash) {
  for (const std::string &name : std::vector<std::string>{"a.o", "", "sub/x.o", "dir\\a.o", "/abs/path/x.o",
                                                          "trailing blank ", std::string(255, 'n')}) {
    ar_hdr hdr;
    Archive::setName(hdr, name);
    EXPECT_EQ(Archive::getName(hdr), name);
  }
  ar_hdr hdr;
  Archive::setName(hdr, std::string(300, 'm'));
  EXPECT_EQ(Archive::getName(hdr), std::string(255, 'm'));
}

TEST(ArchiveHeader, FieldsOfOtherWritersReadAsBefore) {
  EXPECT_EQ(Archive::getName(nameField("abc")), "abc");             // NUL fill, no slash
  EXPECT_EQ(Archive::getName(nameField("a/b   ")), "a");            // last slash before the blanks
  EXPECT_EQ(Archive::getName(nameField(std::string(256, 'z'))), std::string(256, 'z'));
  EXPECT_EQ(Archive::getName(nameField("x.o/" + std::string(252, ' '))), "x.o");
  // What lies behind the first NUL counts for nothing, a slash there neither.
  EXPECT_EQ(Archive::getName(nameField(std::string("ab/c\0x/y", 9))), "ab");
  EXPECT_EQ(Archive::getName(nameField(std::string("abc\0x/y", 8))), "abc");
  EXPECT_EQ(Archive::getName(nameField(std::string(255, 'q') + "/")), std::string(255, 'q'));
  EXPECT_EQ(Archive::getName(nameField(std::string(200, 'q') + "/" + std::string(55, 'r'))), std::string(200, 'q'));
}

// Names beyond many doublings of the table and many pages of entries: each is found,
// a name added again keeps its first member, and the entries come back in the order
// they were added.
TEST(ArchiveIndex, KeepsTheFirstMemberOfEachNameInTheOrderAdded) {
  std::vector<Archive::Member> members;
  members.reserve(3);
  for (int k = 0; k < 3; ++k) members.emplace_back(std::make_unique<Coff>());
  std::vector<std::string> names;
  for (int k = 0; k < 20000; ++k) names.push_back("name_" + std::to_string(k * 7919 % 100003));
  Archive::Index index;
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find("name_1"), nullptr);
  for (const std::string &name : names) EXPECT_TRUE(index.emplace(name, &members[0]));
  for (size_t k = 0; k < names.size(); k += 3) EXPECT_FALSE(index.emplace(names[k], &members[1]));
  index["added"] = &members[2];
  EXPECT_EQ(index.size(), names.size() + 1);
  size_t at = 0;
  for (const auto &[name, member] : index) {
    EXPECT_EQ(name, at < names.size() ? names[at] : "added") << at;
    EXPECT_EQ(member, at < names.size() ? &members[0] : &members[2]) << at;
    ++at;
  }
  EXPECT_EQ(at, names.size() + 1);
  for (const std::string &name : names) EXPECT_EQ(index.at(name), &members[0]) << name;
  EXPECT_EQ(index.count("name_"), 0u);
  EXPECT_THROW(index.at("name_100003"), std::out_of_range);
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(names[0]), nullptr);
  EXPECT_TRUE(index.emplace(names[0], &members[1]));
  EXPECT_EQ(index.at(names[0]), &members[1]);
}

// The index the libraries of a link share: each name with the first member that
// defines it and that member's library; a name that one library defines twice is
// told, also when an earlier library defined it first, and a name that later
// libraries define again keeps its first definer.
TEST(LibraryIndex, KeepsTheFirstDefinerAndTellsANameALibraryDefinesTwice) {
  Archive first, second;
  std::vector<Archive::Member> members;
  members.reserve(5);
  for (int k = 0; k < 5; ++k) members.emplace_back(std::make_unique<Coff>());
  auto define = [](LibraryIndex &index, const std::string &name) {
    return index.define(name, tova::nameHash(name));
  };
  LibraryIndex index;
  index.begin(first);
  index.start(members[0]);
  EXPECT_TRUE(define(index, "a"));
  EXPECT_TRUE(define(index, ""));
  index.start(members[1]);
  EXPECT_FALSE(define(index, "a"));
  index.start(members[2]);  // defines no name first
  EXPECT_FALSE(define(index, ""));
  index.start(members[3]);
  EXPECT_TRUE(define(index, "b"));
  index.begin(second);
  index.start(members[4]);
  EXPECT_TRUE(define(index, "a"));
  EXPECT_TRUE(define(index, "c"));
  EXPECT_FALSE(define(index, "a"));
  EXPECT_TRUE(define(index, "b"));
  struct Expected {
    const char *name;
    Archive *library;
    Archive::Member *member;
  } expected[] = {{"a", &first, &members[0]}, {"", &first, &members[0]}, {"b", &first, &members[3]},
                  {"c", &second, &members[4]}};
  for (const Expected &e : expected) {
    const LibraryIndex::Definer *definer = index.find(e.name);
    ASSERT_NE(definer, nullptr) << e.name;
    EXPECT_EQ(definer->library, e.library) << e.name;
    EXPECT_EQ(definer->member, e.member) << e.name;
  }
  EXPECT_EQ(index.find("d"), nullptr);
}

TEST(ArchiveHeader, NumbersAreDigitsAndTheLetterL) {
  ar_hdr hdr;
  std::memset(&hdr, 'x', sizeof hdr);
  Archive::setDate(hdr, 1700000000);
  EXPECT_EQ(field(hdr.ar_date, 12), std::string("1700000000l\0", 12));
  Archive::setDate(hdr, 7);
  EXPECT_EQ(field(hdr.ar_date, 12), std::string("7l") + std::string(10, '\0'));
  Archive::setSize(hdr, 1234);
  EXPECT_EQ(field(hdr.ar_size, 10), std::string("1234l") + std::string(5, '\0'));
  Archive::setSize(hdr, 123456789);  // nine digits leave no room for the letter
  EXPECT_EQ(field(hdr.ar_size, 10), std::string("123456789\0", 10));
  Archive::setSize(hdr, 4000000000u);
  EXPECT_EQ(field(hdr.ar_size, 10), std::string("400000000\0", 10));
  Archive::setMagic(hdr);
  EXPECT_EQ(field(hdr.ar_fmag, 2), "`\n");
  Archive::setDate(hdr, 1700000000);
  Archive::setSize(hdr, 1234);
  EXPECT_EQ(Archive::getDate(hdr), 1700000000u);
  EXPECT_EQ(Archive::getSize(hdr), 1234u);
  std::memset(hdr.ar_size, 'l', sizeof hdr.ar_size);
  EXPECT_EQ(Archive::getSize(hdr), 0u);
}

class ArchiveFile : public ::testing::Test {
protected:
  std::string write(const std::string &name, const std::vector<CoffBuilder> &members) {
    Archive archive;
    archive.cName = dir.file(name);
    for (const auto &b : members) archive.cCoffs.push_back(std::make_unique<Coff>(b.build()));
    EXPECT_TRUE(archive.write());
    return archive.cName;
  }
  testsupport::TempDir dir;
};

CoffBuilder defining(const std::string &name, std::initializer_list<std::string> symbols) {
  CoffBuilder b(name);
  b.section(".text", STYP_TEXT, {1, 2});
  for (const auto &s : symbols) b.symbol(s, 0, 1, C_EXT);
  return b;
}

TEST_F(ArchiveFile, AnEmptyArchiveIsTheMagicAlone) {
  std::string path = write("e.lib", {});
  EXPECT_EQ(testsupport::readText(path), "!<arch>\n");
  auto archive = Archive::make(path);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->cCoffs.empty());
  EXPECT_TRUE(archive->cExtDefs.empty());
}

TEST_F(ArchiveFile, MembersReadBackInOrderWithTheirNames) {
  CoffBuilder a = defining("a.o", {"alpha"});
  CoffBuilder b = defining("sub/b.o", {"beta_with_long_name"});
  b.timeStamp(1234567890);
  std::string path = write("lib.lib", {a, b});
  auto archive = Archive::make(path);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->cCoffs.size(), 2u);
  EXPECT_EQ(archive->cName, path);
  EXPECT_EQ(archive->cCoffs.front()->cName, "a.o");
  EXPECT_EQ(archive->cCoffs.back()->cName, "sub/b.o");
  EXPECT_EQ(archive->cCoffs.back()->cFileHdr.f_timdat, 1234567890u);
  EXPECT_EQ(testsupport::imageOf(*archive->cCoffs.back()), b.image());
}

TEST_F(ArchiveFile, TheIndexHoldsExternalDefinitionsOnly) {
  CoffBuilder a("a.o");
  a.section(".text", STYP_TEXT, {1, 2});
  syment lookalike;  // an aux slot whose bytes would pass as an external definition
  std::memcpy(lookalike._n_name, "fake", 4);
  lookalike.n_scnum = 1;
  lookalike.n_sclass = C_EXT;
  a.symbol(".file", 0, N_DEBUG, C_FILE, 0, {lookalike});
  a.symbol("ref", 0, N_UNDEF, C_EXT);
  a.symbol("absolute", 5, N_ABS, C_EXT);
  a.symbol("local", 0, 1, C_STAT);
  a.symbol("last_one_in_table", 0, 1, C_EXT);
  auto archive = Archive::make(write("lib.lib", {a}));
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->cExtDefs.size(), 1u);
  EXPECT_TRUE(archive->hasExtDefinition("last_one_in_table"));
  for (const char *name : {"fake", "ref", "absolute", "local", ".file"}) EXPECT_FALSE(archive->hasExtDefinition(name));
}

TEST_F(ArchiveFile, DuplicateDefinitionsKeepTheFirst) {
  auto archive = Archive::make(write("lib.lib", {defining("a.o", {"x", "y"}), defining("b.o", {"y", "x", "z"})}));
  ASSERT_TRUE(archive);
  int before = Error::errors();
  EXPECT_FALSE(archive->makeSymbols());
  EXPECT_EQ(Error::errors() - before, 2);
  Archive::Member *first = &archive->cCoffs.front();
  EXPECT_EQ(archive->cExtDefs.at("x"), first);
  EXPECT_EQ(archive->cExtDefs.at("y"), first);
  EXPECT_EQ(archive->cExtDefs.at("z"), &archive->cCoffs.back());
  archive->cCoffs.pop_front();
  EXPECT_TRUE(archive->makeSymbols());
}

TEST_F(ArchiveFile, GetCoffHandsOutFreshCopies) {
  auto archive = Archive::make(write("lib.lib", {defining("a.o", {"alpha"})}));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->getCoff("beta"), nullptr);
  auto one = archive->getCoff("alpha");
  auto two = archive->getCoff("alpha");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one.get(), two.get());
  EXPECT_NE(one.get(), archive->cCoffs.front().get());
  one->cRawData[".text"].bytes()[0] = 0x99;
  EXPECT_EQ(archive->cCoffs.front()->cRawData[".text"].bytes()[0], 1);

  Archive copy(*archive);
  ASSERT_EQ(copy.cCoffs.size(), 1u);
  EXPECT_NE(copy.cCoffs.front().get(), archive->cCoffs.front().get());
  EXPECT_EQ(copy.cExtDefs.at("alpha"), &copy.cCoffs.front());
}

TEST_F(ArchiveFile, AFailedWriteKeepsTheOldLibrary) {
  std::string path = write("lib.lib", {defining("a.o", {"alpha"})});
  Bytes before = testsupport::readBytes(path);
  Archive archive;
  archive.cName = dir.file("missing/lib.lib");
  int errors = Error::errors();
  EXPECT_FALSE(archive.write());
  EXPECT_EQ(Error::errors() - errors, 1);
  EXPECT_EQ(testsupport::readBytes(path), before);
}

// A library cut anywhere reads only when the cut falls between members.
TEST_F(ArchiveFile, EveryTruncationIsRefusedUnlessItEndsAMember) {
  CoffBuilder a = defining("a.o", {"alpha"});
  CoffBuilder b = defining("b.o", {"beta_with_long_name"});
  b.file("b.c");
  Bytes whole = testsupport::readBytes(write("lib.lib", {a, b}));
  size_t firstEnd = Archive::kMagicSize + Archive::kHeaderSize + a.image().size();
  std::string path = dir.file("cut.lib");
  Error::quiet(true);
  for (size_t n = 0; n < whole.size(); ++n) {
    testsupport::writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    auto archive = Archive::make(path);
    bool boundary = n == Archive::kMagicSize || n == firstEnd;
    EXPECT_EQ(archive != nullptr, boundary) << "cut at " << n;
    if (archive) {
      EXPECT_EQ(archive->cCoffs.size(), n == firstEnd ? 1u : 0u);
    }
  }
  Error::quiet(false);
}

TEST(ArchiveLayout, ALaidOutObjectIsLeftAsItIs) {
  CoffBuilder b = defining("a.o", {"alpha"});
  b.line(".text", 0, 3, 0);
  auto coff = testsupport::readImage(b.image());
  ASSERT_TRUE(coff);
  Coff before = *coff;
  EXPECT_FALSE(Archive::fixLayout(*coff));
  EXPECT_EQ(testsupport::imageOf(*coff), testsupport::imageOf(before));
}

TEST(ArchiveLayout, OtherLayoutsAreRedoneKeepingTheTimeStamp) {
  CoffBuilder b = defining("old.o", {"alpha"});
  b.older().timeStamp(1111);
  b.reloc(".text", 0, 0, RELOCT_LOW);
  auto coff = testsupport::readImage(b.image(), "old.o");
  ASSERT_TRUE(coff);
  EXPECT_TRUE(Archive::fixLayout(*coff));
  EXPECT_EQ(coff->cFileHdr.f_timdat, 1111u);
  EXPECT_EQ(coff->cFileHdr.f_opthdr, OPTHDR_SIZE);
  auto back = testsupport::readImage(testsupport::imageOf(*coff), "old.o");
  ASSERT_TRUE(back);
  EXPECT_EQ(testsupport::imageOf(*back), testsupport::imageOf(*coff));
  EXPECT_FALSE(Archive::fixLayout(*coff));

  // A current-variant object whose relocations lie elsewhere than the writer puts them.
  Coff moved = defining("m.o", {"alpha"}).reloc(".text", 0, 0, RELOCT_LOW).build();
  uint32_t relptr = moved.cScnHdr[".text"].s_relptr;
  moved.cScnHdr[".text"].s_relptr += 4;
  EXPECT_TRUE(Archive::fixLayout(moved));
  EXPECT_EQ(moved.cScnHdr[".text"].s_relptr, relptr);
  EXPECT_FALSE(Archive::fixLayout(moved));
}

// Objects of every shape our writer lays out: stored in a library, each member's image
// is the object's own image, and a library read back and written again is the same
// file, byte for byte.
std::vector<CoffBuilder> laidOutShapes() {
  std::vector<CoffBuilder> shapes;
  {
    CoffBuilder b("code.o");
    int text = b.section(".text", STYP_TEXT, {0x01, 0x30, 0x02, 0x00});
    uint32_t file = b.file("code.c");
    uint32_t fn = b.function("code_function", static_cast<int16_t>(text), 0);
    uint32_t other = b.function("callee", static_cast<int16_t>(text), 1, C_EXT, {}, {fn});
    b.line(".text", file, 10, 0, fn).line(".text", file, 11, 1, other);
    b.reloc(".text", 0, fn, RELOCT_CALL).reloc(".text", 2, other, RELOCT_CALL);
    shapes.push_back(b);
  }
  {
    CoffBuilder b("data.o");
    b.section(".idata_with_a_long_name", STYP_DATA, {1, 2, 3});
    b.bss(".udata", 32);
    b.section(".empty", STYP_TEXT);
    b.section(".cinit", STYP_ROMDATA, {9, 8});
    b.reloc(".cinit", 0, 0, RELOCT_LOW);
    b.line(".idata_with_a_long_name", 0, 3, 0);
    b.symbol("data_symbol_long", 0, 1, C_EXT);
    b.symbol("u", 4, 2, C_STAT);
    shapes.push_back(b);
  }
  {
    CoffBuilder b("stripped.o");
    b.section(".section_named_long", STYP_TEXT, {5, 6});
    shapes.push_back(b);
  }
  return shapes;
}

// The bytes a library of these members holds: the magic, then each member's header
// written out by hand and its image.
Bytes libraryBytes(const std::vector<CoffBuilder> &members) {
  Bytes lib(Archive::kMagicSize);
  std::memcpy(lib.data(), "!<arch>\n", Archive::kMagicSize);
  for (const auto &b : members) {
    Bytes image = b.image();
    std::string header = b.build().cName + "/";
    header.resize(256, ' ');
    std::string date = std::to_string(b.build().cFileHdr.f_timdat) + "l";
    date.resize(12, '\0');
    std::string size = std::to_string(image.size()) + "l";
    size.resize(10, '\0');
    header += date + size + "`\n";
    lib.insert(lib.end(), header.begin(), header.end());
    lib.insert(lib.end(), image.begin(), image.end());
  }
  return lib;
}

TEST_F(ArchiveFile, MembersLaidOutByOurWriterAreStoredAsRead) {
  std::vector<CoffBuilder> shapes = laidOutShapes();
  Archive archive;
  archive.cName = dir.file("first.lib");
  for (const auto &b : shapes) {
    auto coff = testsupport::readImage(b.image(), b.build().cName);
    ASSERT_TRUE(coff) << b.build().cName;
    EXPECT_FALSE(Archive::fixLayout(*coff)) << coff->cName;
    archive.cCoffs.push_back(std::move(coff));
  }
  ASSERT_TRUE(archive.write());
  Bytes first = testsupport::readBytes(archive.cName);
  EXPECT_EQ(first, libraryBytes(shapes));

  auto back = Archive::make(archive.cName);
  ASSERT_TRUE(back);
  back->cName = dir.file("second.lib");
  for (const auto &member : back->cCoffs) EXPECT_FALSE(Archive::fixLayout(*member)) << member->cName;
  ASSERT_TRUE(back->write());
  EXPECT_EQ(testsupport::readBytes(back->cName), first);
}


// Members of many sizes, one of them over a megabyte, so the library spans many of
// the pieces its writer gathers, with members that straddle two of them.
std::vector<CoffBuilder> manyMembers() {
  std::vector<CoffBuilder> members;
  for (int i = 0; i < 400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i % 7 == 0 ? "dir/a_long_member_name_%03d.o" : "m%03d.o", i);
    CoffBuilder b(name);
    b.timeStamp(1600000000u + static_cast<uint32_t>(i));
    size_t length = i == 150 ? (3u << 20) / 2 : static_cast<size_t>(i * 97 % 9000);
    Bytes data(length);
    for (size_t k = 0; k < length; ++k) data[k] = static_cast<uint8_t>(k * 13 + i);
    const char *section = i % 3 == 0 ? ".code_section_long" : ".text";
    int text = b.section(section, STYP_TEXT, data);
    if (i % 5 == 0) b.bss(".udata", 16);
    uint32_t file = b.file("source_" + std::to_string(i) + ".c");
    uint32_t fn = b.function("function_number_" + std::to_string(i), static_cast<int16_t>(text), 0);
    b.symbol("ext" + std::to_string(i), 0, static_cast<int16_t>(text), C_EXT);
    for (int k = 0; k < i % 4; ++k) {
      b.reloc(section, static_cast<uint32_t>(2 * k), fn, RELOCT_CALL);
      b.line(section, file, static_cast<uint16_t>(k + 1), static_cast<uint32_t>(k), fn);
    }
    members.push_back(b);
  }
  return members;
}

TEST_F(ArchiveFile, ALibraryOfManyMembersRoundTripsByteForByte) {
  std::vector<CoffBuilder> members = manyMembers();
  std::string path = write("many.lib", members);
  Bytes expected = libraryBytes(members);
  ASSERT_GT(expected.size(), 3u << 20);
  EXPECT_EQ(testsupport::readBytes(path), expected);

  auto archive = Archive::make(path);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->cCoffs.size(), members.size());
  EXPECT_EQ(archive->cExtDefs.size(), 2 * members.size());
  auto member = archive->cCoffs.begin();
  for (const auto &b : members) {
    EXPECT_EQ((*member)->cName, b.build().cName);
    EXPECT_EQ(testsupport::imageOf(**member), b.image()) << b.build().cName;
    ++member;
  }
  archive->cName = dir.file("again.lib");
  ASSERT_TRUE(archive->write());
  EXPECT_EQ(testsupport::readBytes(archive->cName), expected);
}

// Runs write in a child process whose files may not grow beyond limit bytes, so that
// writes past it fail instead of raising a signal; gives what it printed, and whether
// write gave true in ok.
std::string underLimit(const std::function<bool()> &write, rlim_t limit, bool &ok) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::cout.flush();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limit;
    bool written = setrlimit(RLIMIT_FSIZE, &r) == 0 && write();
    std::cout.flush();
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string printed;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return printed;
}

std::string writeUnderLimit(Archive &archive, rlim_t limit, bool &ok) {
  return underLimit([&] { return archive.write(); }, limit, ok);
}

// A write that stops part way names the part of the library it stopped in, whether the
// bytes before it went out in one piece or in several.
TEST_F(ArchiveFile, AFailedWriteNamesThePartItStoppedIn) {
  CoffBuilder a = defining("a.o", {"alpha"});
  CoffBuilder big("big.o");
  big.section(".text", STYP_TEXT, Bytes(3u << 20, 0x42));
  big.symbol("big_symbol_name", 0, 1, C_EXT);
  CoffBuilder c = defining("c.o", {"gamma"});
  c.file("c_source_file.c");
  std::vector<CoffBuilder> members = {a, big, c};
  Bytes whole = libraryBytes(members);
  size_t aStart = Archive::kMagicSize + Archive::kHeaderSize;
  size_t bigStart = aStart + a.image().size() + Archive::kHeaderSize;
  size_t cHeader = bigStart + big.image().size();
  size_t cStart = cHeader + Archive::kHeaderSize;
  size_t cSymbols = cStart + c.build().cFileHdr.f_symptr;
  size_t cStrings = cSymbols + 18 * c.build().cFileHdr.f_nsyms;
  struct Case {
    size_t limit;
    std::string message;
  };
  std::string lib = dir.file("lib.lib");
  for (const Case &cut : std::vector<Case>{
           {3, "Could not write archive magic string in library file '" + lib + "'. "},
           {Archive::kMagicSize + 100, "Could not write member header for 'a.o' in library file '" + lib + "'. "},
           {aStart + 10, "Coff file 'a.o' could not write file header."},
           {aStart + 30, "Coff file 'a.o' could not write optional file header."},
           {bigStart + 2000, "Coff file 'big.o' could not write raw data."},
           {bigStart + (5u << 19), "Coff file 'big.o' could not write raw data."},
           {cHeader + 1, "Could not write member header for 'c.o' in library file '" + lib + "'. "},
           {cSymbols + 5, "Coff file 'c.o' could not write symbol."},
           {cStrings + 2, "Coff file 'c.o' could not write string table length."},
           {whole.size() - 1, "Coff file 'c.o' could not write string."}}) {
    testsupport::writeBytes(lib, Bytes{'o', 'l', 'd'});
    Archive archive;
    archive.cName = lib;
    for (const auto &b : members) archive.cCoffs.push_back(std::make_unique<Coff>(b.build()));
    bool written = true;
    EXPECT_EQ(writeUnderLimit(archive, cut.limit, written), "Error - " + cut.message + "\n") << cut.limit;
    EXPECT_FALSE(written) << cut.limit;
    EXPECT_EQ(testsupport::readBytes(lib), (Bytes{'o', 'l', 'd'}));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  Archive archive;
  archive.cName = lib;
  for (const auto &b : members) archive.cCoffs.push_back(std::make_unique<Coff>(b.build()));
  bool written = false;
  EXPECT_EQ(writeUnderLimit(archive, whole.size(), written), "");
  EXPECT_TRUE(written);
  EXPECT_EQ(testsupport::readBytes(lib), whole);
}

// A library written a member at a time, each member dropped once it is handed over:
// a failed write still names the member and the part it stopped in, whichever piece
// of the library the failure hits, and only when the writer finishes.
TEST_F(ArchiveFile, AWriterNamesTheMembersItNoLongerHolds) {
  CoffBuilder first("first.o");
  first.section(".text", STYP_TEXT, Bytes(600000, 0x11));
  CoffBuilder second("second.o");
  second.section(".text", STYP_TEXT, Bytes(600000, 0x22));
  second.symbol("second_symbol_name", 0, 1, C_EXT);
  CoffBuilder c = defining("c.o", {"gamma"});
  std::vector<CoffBuilder> members = {first, second, c};
  size_t firstStart = Archive::kMagicSize + Archive::kHeaderSize;
  size_t secondHeader = firstStart + first.image().size();
  size_t secondStart = secondHeader + Archive::kHeaderSize;
  size_t secondSymbols = secondStart + second.build().cFileHdr.f_symptr;
  size_t cStart = secondStart + second.image().size() + Archive::kHeaderSize;
  std::string lib = dir.file("lib.lib");
  struct Case {
    size_t limit;
    std::string message;
  };
  // The first two members fill the first piece; c goes out only when the writer finishes.
  for (const Case &cut : std::vector<Case>{
           {firstStart + 5000, "Coff file 'first.o' could not write raw data."},
           {secondHeader + 3, "Could not write member header for 'second.o' in library file '" + lib + "'. "},
           {secondSymbols + 1, "Coff file 'second.o' could not write symbol."},
           {cStart + 1, "Coff file 'c.o' could not write file header."}}) {
    testsupport::writeBytes(lib, Bytes{'o', 'l', 'd'});
    bool written = true;
    int errors = Error::errors();
    std::string printed = underLimit(
        [&] {
          LibraryWriter out(lib);
          for (const auto &b : members) {
            auto member = std::make_unique<Coff>(b.build());
            out.add(*member);
          }
          // Nothing is reported before the writer finishes.
          if (Error::errors() != errors) return true;
          return out.finish();
        },
        cut.limit, written);
    EXPECT_EQ(printed, "Error - " + cut.message + "\n") << cut.limit;
    EXPECT_FALSE(written) << cut.limit;
    EXPECT_EQ(testsupport::readBytes(lib), (Bytes{'o', 'l', 'd'}));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A writer that cannot open its library, or is never finished, leaves the old library
// and no temporary file; the failure to open is reported by finish alone.
TEST_F(ArchiveFile, AWriterThatDoesNotFinishWritesNothing) {
  std::string path = write("lib.lib", {defining("a.o", {"alpha"})});
  Bytes before = testsupport::readBytes(path);
  {
    LibraryWriter out(path);
    Coff member = defining("b.o", {"beta"}).build();
    out.add(member);
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(testsupport::readBytes(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  std::filesystem::create_directory(dir.file("d.lib"));
  int errors = Error::errors();
  LibraryWriter out(dir.file("d.lib"));
  EXPECT_FALSE(out.good());
  Coff member = defining("b.o", {"beta"}).build();
  out.add(member);
  EXPECT_EQ(Error::errors(), errors);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - Could not open library file '" + dir.file("d.lib") + "' for writing.\n");
  EXPECT_EQ(Error::errors(), errors + 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("d.lib")));
}

// A library read both ways, what each printed, and whether each read it.
struct BothReadings {
  std::unique_ptr<Archive> whole, index;
  std::string wholeSaid, indexSaid;
};

BothReadings readBothWays(const std::string &path) {
  BothReadings r;
  testing::internal::CaptureStdout();
  r.whole = Archive::make(path);
  r.wholeSaid = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  r.index = Archive::make(path, Archive::Reading::passing);
  r.indexSaid = testing::internal::GetCapturedStdout();
  return r;
}

// A library read by its index (passing through its bytes) refuses what a whole read
// refuses, with the same messages in the same order; otherwise it has the same
// members (names, lengths, time stamps), the same index, and each member decodes, once
// asked, to the object the whole read gives.
void expectSameReadings(const std::string &path, bool *read = nullptr) {
  BothReadings r = readBothWays(path);
  if (read) *read = r.whole != nullptr;
  ASSERT_EQ(r.indexSaid, r.wholeSaid);
  ASSERT_EQ(r.index != nullptr, r.whole != nullptr);
  if (!r.whole) return;
  ASSERT_EQ(r.index->cCoffs.size(), r.whole->cCoffs.size());
  ASSERT_EQ(r.index->cExtDefs.size(), r.whole->cExtDefs.size());
  std::map<const Archive::Member *, size_t> place;
  auto indexMember = r.index->cCoffs.begin();
  size_t k = 0;
  for (Archive::Member &whole : r.whole->cCoffs) {
    Archive::Member &indexed = *indexMember++;
    EXPECT_EQ(indexed.get(), nullptr) << "decoded before it was asked for";
    EXPECT_EQ(indexed.name(), whole.name());
    EXPECT_EQ(indexed.size(), whole.size()) << whole.name();
    EXPECT_EQ(indexed.date(), whole.date()) << whole.name();
    place[&whole] = place[&indexed] = k++;
  }
  for (const auto &[symbol, member] : r.whole->cExtDefs) {
    ASSERT_TRUE(r.index->hasExtDefinition(symbol)) << symbol;
    EXPECT_EQ(place[r.index->cExtDefs.at(symbol)], place[member]) << symbol;
  }
  testing::internal::CaptureStdout();
  indexMember = r.index->cCoffs.begin();
  for (Archive::Member &whole : r.whole->cCoffs) {
    Coff *decoded = r.index->decode(*indexMember++);
    ASSERT_NE(decoded, nullptr) << whole.name();
    EXPECT_EQ(testsupport::imageOf(*decoded), testsupport::imageOf(*whole)) << whole.name();
    EXPECT_EQ(decoded->cAsRead.size, whole->cAsRead.size) << whole.name();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ArchiveFile, ReadingByIndexAgreesWithReadingWhole) {
  std::vector<CoffBuilder> many = manyMembers();
  many.push_back(defining("dup.o", {"ext7", "unique", "function_number_9", "ext12"}));
  expectSameReadings(write("shapes.lib", laidOutShapes()));
  expectSameReadings(write("many.lib", manyMembers()));
  expectSameReadings(write("dup.lib", {defining("a.o", {"x", "y"}), defining("b.o", {"y", "x", "z"})}));
  expectSameReadings(write("e.lib", {}));
  // Many members, with names defined twice, and then cut short in a member.
  const std::string path = write("manydup.lib", many);
  expectSameReadings(path);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) - 30)), 0);
  bool read = true;
  expectSameReadings(path, &read);
  EXPECT_FALSE(read);
}

// A library changed in place between the reading of its index and that of a member
// (a parallel build step copying a new one over it) is read no further: a member is
// never taken from another version of the library than the one its index came from.
TEST_F(ArchiveFile, AMemberIsNeverReadFromAnotherVersionOfTheLibrary) {
  auto member = [](const std::string &name, uint8_t fill) {
    CoffBuilder b(name);
    b.symbol(name.substr(0, 1), 0, static_cast<int16_t>(b.section(".text", STYP_TEXT, Bytes(40000, fill))), C_EXT);
    return b;
  };
  std::vector<CoffBuilder> members = {member("a.o", 1), member("b.o", 2), member("c.o", 3)};
  const std::string path = write("x.lib", members);
  std::unique_ptr<Archive> library = Archive::make(path, Archive::Reading::passing);
  ASSERT_TRUE(library);
  std::vector<CoffBuilder> changed = members;
  changed[2] = member("c.o", 4);
  testsupport::rewriteInPlace(path, libraryBytes(changed));
  EXPECT_EQ(testsupport::readFailureOf([&] { library->take("c"); }),
            "Library file '" + path + "' changed while it was being read.");
}

// Libraries that share one index keep only the members it names, each read again
// from its library when taken; a library all of whose names an earlier one defines
// keeps none. With the index's trace on, every member is kept, as the trace shows
// them all.
TEST_F(ArchiveFile, LibrariesThatShareAnIndexKeepTheMembersItNames) {
  const std::string first = write("first.lib", {defining("a.o", {"a", "shared"}), defining("b.o", {"b"})});
  const std::string again = write("again.lib", {defining("a.o", {"a", "shared"}), defining("b.o", {"b"})});
  const std::string third = write("third.lib", {defining("c.o", {"shared"}), defining("d.o", {"d", "a"})});
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    if (traced) Debug("Archive::makeSymbols", 1);
    testing::internal::CaptureStdout();
    LibraryIndex index;
    std::vector<std::unique_ptr<Archive>> libraries;
    for (const std::string &path : {first, again, third}) {
      std::optional<coffio::FileBytes> bytes = Archive::open(path, Archive::Reading::passing);
      ASSERT_TRUE(bytes);
      libraries.push_back(Archive::make(*bytes, path, Archive::Reading::passing, &index));
      ASSERT_TRUE(libraries.back());
      EXPECT_TRUE(libraries.back()->cExtDefs.empty());
    }
    const std::string shown = testing::internal::GetCapturedStdout();
    Debug::cleanup();
    EXPECT_EQ(shown.empty(), !traced);
    std::vector<std::vector<std::string>> kept;
    for (const auto &library : libraries) {
      kept.emplace_back();
      for (const Archive::Member &member : library->cCoffs) kept.back().emplace_back(member.name());
    }
    using Names = std::vector<std::vector<std::string>>;
    const Names all = {{"a.o", "b.o"}, {"a.o", "b.o"}, {"c.o", "d.o"}};
    const Names named = {{"a.o", "b.o"}, {}, {"d.o"}};
    EXPECT_EQ(kept, traced ? all : named);
    for (const auto &[name, library, member] : {std::tuple{"a", 0, "a.o"}, {"shared", 0, "a.o"}, {"b", 0, "b.o"},
                                                 {"d", 2, "d.o"}}) {
      const LibraryIndex::Definer *definer = index.find(name);
      ASSERT_NE(definer, nullptr) << name;
      EXPECT_EQ(definer->library, libraries[static_cast<size_t>(library)].get()) << name;
      std::unique_ptr<Coff> taken = definer->library->take(*definer->member, Coff::whole);
      ASSERT_TRUE(taken) << name;
      EXPECT_EQ(taken->cName, member);
      const std::vector<std::string> defined = Archive::extDefinitions(*taken).names;
      EXPECT_NE(std::find(defined.begin(), defined.end(), name), defined.end()) << name;
    }
  }
}

// A library of four small members and the damage rounds run on it. Names stay short
// and the regions that hold section counts and names are never touched, so that no
// damage can make a name refer to a missing string, which ends the run by design.
class DamagedLibraries {
public:
  // A library of count members, changed at most + 3 bytes at a time.
  explicit DamagedLibraries(uint32_t seed, int count = 4, int most = 1) : cRandom(seed), cMost(most) {
    std::vector<CoffBuilder> members;
    for (int i = 0; i < count; ++i) {
      CoffBuilder b(std::string("m").append(std::to_string(i)) + ".o");
      int text = b.section(".text", STYP_TEXT, Bytes(40 + 30 * (i % 4), static_cast<uint8_t>(i)));
      b.bss(".udata", 8);
      uint32_t fn = b.function("fn" + std::to_string(i) + "ab", static_cast<int16_t>(text), 0);
      b.symbol("ext" + std::to_string(i) + "ab", 2, static_cast<int16_t>(text), C_EXT);
      b.reloc(".text", 0, fn, RELOCT_CALL).line(".text", 0, 3, 0, fn);
      members.push_back(b);
    }
    cWhole = libraryBytes(members);
    cGuarded.assign(cWhole.size(), false);
    size_t pos = Archive::kMagicSize;
    for (const auto &b : members) {
      size_t image = pos + Archive::kHeaderSize;
      cGuarded[image + 2] = cGuarded[image + 3] = true;
      for (size_t k = 0; k < b.build().cScnNum.size(); ++k)
        for (size_t n = 0; n < 8; ++n) cGuarded[image + 36 + 40 * k + n] = true;
      pos = image + b.image().size();
    }
  }

  // The library with bytes changed at random: most to most + 3 of them.
  Bytes next() {
    Bytes bytes = cWhole;
    int changes = cMost + static_cast<int>(cRandom() % 4);
    for (int k = 0; k < changes; ++k) {
      size_t at = cRandom() % bytes.size();
      if (!cGuarded[at]) bytes[at] = static_cast<uint8_t>(cRandom());
    }
    return bytes;
  }

private:
  std::mt19937 cRandom;
  int cMost;
  Bytes cWhole;
  std::vector<bool> cGuarded;
};

// Damage anywhere, read both ways.
TEST_F(ArchiveFile, ReadingByIndexAgreesWithReadingWholeOnAnyDamage) {
  DamagedLibraries damaged(2828);
  int refused = 0;
  for (int round = 0; round < 800; ++round) {
    std::string path = dir.file("damaged" + std::to_string(round) + ".lib");
    testsupport::writeBytes(path, damaged.next());
    bool read = false;
    expectSameReadings(path, &read);
    if (!read) ++refused;
    std::filesystem::remove(path);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(refused, 0);
}

// A library larger than the window that a listing reads through, damaged in a few
// places at once: read passing, windows are let go and read into again between the
// members, and what a damaged member points at may lie in a window read over since.
TEST_F(ArchiveFile, ReadingPassingAgreesWithReadingWholeOnAnyDamage) {
  DamagedLibraries damaged(5151, 4000, 2);
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    std::string path = dir.file("damaged" + std::to_string(round) + ".lib");
    Bytes bytes = damaged.next();
    ASSERT_GT(bytes.size(), size_t{2} << 20) << "no larger than a window";
    testsupport::writeBytes(path, bytes);
    bool read = false;
    expectSameReadings(path, &read);
    if (!read) ++refused;
    std::filesystem::remove(path);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(refused, 0);
}

// Damage anywhere a library's reader may meet it ends in a message or an archive that
// writes back, never in a crash.
TEST_F(ArchiveFile, RandomDamageNeverCrashes) {
  DamagedLibraries damaged(4242);
  int read = 0;
  Error::quiet(true);
  for (int round = 0; round < 1500; ++round) {
    // Fresh names each round: a file truncated or replaced by a rename may wait for
    // the disk on some file systems.
    std::string path = dir.file("damaged" + std::to_string(round) + ".lib");
    testsupport::writeBytes(path, damaged.next());
    auto archive = Archive::make(path);
    std::filesystem::remove(path);
    if (!archive) continue;
    ++read;
    archive->cName = dir.file("back" + std::to_string(round) + ".lib");
    archive->write();
    std::filesystem::remove(archive->cName);
  }
  Error::quiet(false);
  EXPECT_GT(read, 0);
}

}  // namespace
