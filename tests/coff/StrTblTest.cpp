// A string table held as its file holds it: which offsets name a string, and what
// the table gives back of what was put in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coff/StrTbl.h"

namespace {

TEST(StrTbl, StringsFollowTheLengthFieldBackToBack) {
  StrTbl table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.append("alpha"), 4u);
  EXPECT_EQ(table.append("b"), 10u);
  EXPECT_EQ(table.append("alpha"), 12u);  // held again: the table does not fold repeats
  EXPECT_EQ(table.byteSize(), 14u);
  EXPECT_EQ(std::string(table.bytes(), table.byteSize()), std::string("alpha\0b\0alpha\0", 14));
  std::vector<std::pair<uint32_t, std::string>> walked;
  for (const auto &[offset, text] : table) walked.emplace_back(offset, text);
  EXPECT_EQ(walked, (std::vector<std::pair<uint32_t, std::string>>{{4, "alpha"}, {10, "b"}, {12, "alpha"}}));
}

// Only the first byte of a string names it: an offset inside one, on its NUL, in
// the length field or past the end names none.
TEST(StrTbl, OnlyTheStartOfAStringNamesIt) {
  const StrTbl table = {"alpha", "b"};
  struct Case {
    uint32_t offset;
    bool has;
    const char *text;
  };
  const Case cases[] = {{0, false, ""},      {3, false, ""},     {4, true, "alpha"}, {5, false, ""},
                        {9, false, ""},      {10, true, "b"},    {11, false, ""},    {12, false, ""},
                        {0x7FFFFFFF, false, ""}, {0xFFFFFFFF, false, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(table.has(c.offset), c.has) << c.offset;
    if (c.has) {
      EXPECT_EQ(table.text(c.offset), c.text) << c.offset;
    }
  }
  EXPECT_FALSE(StrTbl().has(4));
}

// A string is told from another by its bytes and its end: a prefix or a longer
// string is not it, and the last string of the table is read no further than its NUL.
TEST(StrTbl, AStringIsToldByItsBytesAndItsEnd) {
  const StrTbl table = {".file", ".fil", ".files"};
  EXPECT_TRUE(table.textIs(4, ".file"));
  EXPECT_FALSE(table.textIs(4, ".fil"));
  EXPECT_FALSE(table.textIs(4, ".files"));
  EXPECT_TRUE(table.textIs(10, ".fil"));
  EXPECT_FALSE(table.textIs(10, ".file"));
  EXPECT_TRUE(table.textIs(15, ".files"));
  EXPECT_FALSE(table.textIs(15, ".files."));
  EXPECT_FALSE(table.textIs(15, ".files.and.more"));
}

// Bytes as a file holds them are taken whole, and a table gives them away whole.
TEST(StrTbl, BytesComeInAndGoOutWhole) {
  StrTbl table;
  const std::string bytes("one\0two\0", 8);
  table.appendBytes(bytes.data(), bytes.size());
  EXPECT_EQ(table, (StrTbl{"one", "two"}));
  EXPECT_EQ(table.append("three"), 12u);
  const char *first = table.bytes();
  std::vector<char> given = table.release();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(given.data(), first);
  EXPECT_EQ(std::string(given.begin(), given.end()), std::string("one\0two\0three\0", 14));
}

}  // namespace
