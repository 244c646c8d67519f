/*
 * Table-driven checks pin the text helpers' edge cases: how str2ul handles prefixes, signs,
 * overflow and leading spaces, where split yields empty pieces, how extractToken joins quoted runs
 * and reports empty tokens, and which widths hexPrint accepts.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/TextUtil.h"

namespace {

TEST(Str2ul, Table) {
  struct {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"0x1F", 31}, {"0X10", 16}, {"1x10", 16}, {"x10", 0}, {"0x", 0}, {"010", 10}, {"12abc", 12},
      {"", 0}, {"-1", 0xFFFFFFFFu}, {"0x0x10", 16}, {" 0x10", 0}, {"99999999999", 0xFFFFFFFFu},
      {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0x100000000", 0xFFFFFFFFu}, {"  42", 42}, {"-2", 0xFFFFFFFEu}, {"0xg", 0}, {"0x0xg", 0},
  };
  // The expected values include both wrap and saturation: "-2" gives 0xFFFFFFFE, while
  // "4294967296" stops at 0xFFFFFFFF.
  for (auto &c : cases) EXPECT_EQ(str2ul(c.text), c.value) << "text '" << c.text << "'";
}

TEST(Split, Table) {
  struct {
    const char *text;
    std::list<std::string> pieces;
  } cases[] = {
      {"a;b", {"a", "b"}}, {"a;;b", {"a", "", "b"}}, {"a;", {"a"}}, {";a", {"", "a"}},
      {";", {""}},         {";;", {"", ""}},         {"", {}},      {" a ; b", {" a ", " b"}},
  };
  // A trailing separator adds no empty piece, so ";" gives one empty piece and "" gives none.
  for (auto &c : cases) EXPECT_EQ(split(c.text, ';'), c.pieces) << "text '" << c.text << "'";
}

TEST(ExtractToken, Table) {
  struct Step {
    std::string token;
    bool result;
  };
  struct {
    std::string input;
    std::vector<Step> steps;
  } cases[] = {
      {"  abc def", {{"abc", true}, {"def", true}, {"", false}}},
      {"\"a b\"c", {{"a bc", true}}},
      {"ab\"c d\"e", {{"abc de", true}}},
      {"\"abc", {{"abc", false}}},
      {"\"\" x", {{"", false}, {"x", true}}},
      {"  \n \t\r\n", {{"", false}}},
  };
  for (auto &c : cases) {
    std::istringstream in(c.input);
    for (auto &s : c.steps) {
      // Presetting the token shows that each call overwrites it, even when the call returns false,
      // as for an empty quoted token.
      std::string token = "junk";
      EXPECT_EQ(extractToken(in, token), s.result) << "input '" << c.input << "'";
      EXPECT_EQ(token, s.token) << "input '" << c.input << "'";
    }
  }
}

TEST(HexPrint, Table) {
  EXPECT_EQ(hexPrint(0x1FF, 1), "0xff");
  EXPECT_EQ(hexPrint(0x1FF, 2), "0x01ff");
  EXPECT_EQ(hexPrint(0x123, 3), "0x000123");
  EXPECT_EQ(hexPrint(0x12, 4), "0x00000012");
  EXPECT_EQ(hexPrint(0xDEADBEEF, 4), "0xdeadbeef");
  // The width counts bytes, at two digits each, and the value is cut to that width; widths outside
  // one to four give the marker.
  for (int bad : {0, -1, 5}) EXPECT_EQ(hexPrint(7, bad), "<NaN>");
}

TEST(QuoteAndSwap, Basics) {
  EXPECT_EQ(quote("a\"b"), "\"a\"b\"");
  EXPECT_EQ(unquote("\"a\"b\""), "ab");
  EXPECT_EQ(static_cast<uint32_t>(swapBytes(0x12345678)), 0x78563412u);
  EXPECT_EQ(static_cast<uint32_t>(swapBytes(static_cast<int32_t>(0x800000FFu))), 0xFF000080u);
}

}  // namespace
