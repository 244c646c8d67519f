// Library archive: member header fields, reading, the symbol index and writing.

#include <gtest/gtest.h>

#include <cstring>

#include "CoffBuilder.h"
#include "Process.h"
#include "coff/Archive.h"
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
  Coff *first = archive->cCoffs.front().get();
  EXPECT_EQ(archive->cExtDefs.at("x"), first);
  EXPECT_EQ(archive->cExtDefs.at("y"), first);
  EXPECT_EQ(archive->cExtDefs.at("z"), archive->cCoffs.back().get());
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
  EXPECT_EQ(copy.cExtDefs.at("alpha"), copy.cCoffs.front().get());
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
  Bytes expected(first.begin(), first.begin() + Archive::kMagicSize);
  for (const auto &b : shapes) {
    Bytes image = b.image();
    std::string header = b.build().cName + "/";
    header.resize(256, ' ');
    std::string date = std::to_string(b.build().cFileHdr.f_timdat) + "l";
    date.resize(12, '\0');
    std::string size = std::to_string(image.size()) + "l";
    size.resize(10, '\0');
    header += date + size + "`\n";
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), image.begin(), image.end());
  }
  EXPECT_EQ(first, expected);

  auto back = Archive::make(archive.cName);
  ASSERT_TRUE(back);
  back->cName = dir.file("second.lib");
  for (const auto &member : back->cCoffs) EXPECT_FALSE(Archive::fixLayout(*member)) << member->cName;
  ASSERT_TRUE(back->write());
  EXPECT_EQ(testsupport::readBytes(back->cName), first);
}

}  // namespace
