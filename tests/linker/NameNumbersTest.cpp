// The word-at-a-time name comparisons against the plain byte comparisons of
// string_view, over every length class they read differently; and names numbered
// by NameNumbers found again however their hashes collide.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "linker/NameNumbers.h"

namespace {

// Pairs differing at each place and in each length class: under four bytes, four
// to seven (two overlapping words), eight, over eight (a whole word then an
// overlapping last one), prefixes of one another, and bytes above 0x7f, which
// must order after the ASCII ones.
std::vector<std::pair<std::string, std::string>> comparedPairs() {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},         {"", "a"},          {"a", "b"},         {".s09999", ".s09998"},
      {".s0", ".s1"},   {".text", ".texu"}, {".text", ".text"}, {".s00000", ".s00000_i"},
      {"abcd", "abce"}, {"abcdefgh", "abcdefgh"},               {"abcdefgh", "abcdefgi"},
      {"abcdefghi", "abcdefghj"},           {"abcdefghijklmnop", "abcdefghijklmnoq"},
      {"\x80", "a"},    {"ab\xff", "ab\x01"}, {"abcdefgh\xfe", "abcdefgh\x7f"},
  };
  // Every place of a fifteen-byte name changed in turn, up and down.
  const std::string base = "abcdefghijklmno";
  for (size_t at = 0; at < base.size(); ++at) {
    std::string up = base, down = base;
    ++up[at];
    --down[at];
    pairs.emplace_back(base, up);
    pairs.emplace_back(base, down);
    pairs.emplace_back(base.substr(0, at), base.substr(0, at + 1));
  }
  return pairs;
}

TEST(NameBytes, CompareAsTheirBytesDo) {
  for (const auto &[first, second] : comparedPairs()) {
    for (const auto &[a, b] : {std::pair{first, second}, std::pair{second, first}}) {
      const std::string_view x = a, y = b;
      EXPECT_EQ(tova::sameName(x, y), x == y) << '"' << a << "\" \"" << b << '"';
      EXPECT_EQ(tova::nameBefore(x, y), x < y) << '"' << a << "\" \"" << b << '"';
    }
  }
}

TEST(NameNumbers, FindsNamesThatShareAHash) {
  std::vector<std::string> names = {".a", ".b", ".text", ".text_i", ".textual_name", ".textual_namf"};
  NameNumbers numbers;
  auto textOf = [&](uint32_t number) { return std::string_view(names[number]); };
  // One hash for all: only the bytes tell them apart.
  for (uint32_t n = 0; n < names.size(); ++n) EXPECT_EQ(numbers.add(names[n], 7, textOf), n);
  for (uint32_t n = 0; n < names.size(); ++n) {
    EXPECT_EQ(numbers.add(names[n], 7, textOf), n);
    EXPECT_EQ(numbers.find(names[n], 7, textOf), n);
  }
  EXPECT_EQ(numbers.find(".textual_nam", 7, textOf), NameNumbers::kNone);
  EXPECT_EQ(numbers.find(".text", 8, textOf), NameNumbers::kNone);
}

}  // namespace
