/*
 * Checks that ScnNumbers reads as an ordered map from section number to name: it walks in
 * ascending order whatever the order of insertion, finds entries by number, and follows map rules
 * for try_emplace, insert_or_assign and equality.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "coff/ScnNumbers.h"

namespace {

// Keys are taken in walk order, so comparing the vector checks ascending order.
std::vector<int> numbersOf(const ScnNumbers &table) {
  std::vector<int> numbers;
  for (const auto &[number, name] : table) numbers.push_back(number);
  return numbers;
}

// Numbers that arrive out of order, or that skip some, are still walked in ascending
// order and found by number, as a map's would be.
TEST(ScnNumbers, ReadsAsAMapWhateverTheOrderOfArrival) {
  ScnNumbers table;
  table[3] = std::string("c");
  table[1] = std::string("a");
  table.try_emplace(7, "g");
  table.insert_or_assign(table.end(), 5, std::string("e"));
  EXPECT_EQ(numbersOf(table), (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(table.at(5), "e");
  EXPECT_EQ(table.find(1)->second, "a");
  EXPECT_EQ(table.find(2), table.end());
  EXPECT_EQ(table.find(0), table.end());
  EXPECT_EQ(table.find(-1), table.end());
  EXPECT_EQ(table.count(7), 1u);
  EXPECT_EQ(table.count(8), 0u);
  // Through the const overload, a missing number throws std::out_of_range.
  EXPECT_THROW(static_cast<const ScnNumbers &>(table).at(4), std::out_of_range);
  EXPECT_EQ(table.rbegin()->first, 7);
}

TEST(ScnNumbers, AnEntryThereStaysUnlessAssigned) {
  ScnNumbers table{{1, "a"}, {2, "b"}};
  auto [at, added] = table.try_emplace(2, "other");
  EXPECT_FALSE(added);
  EXPECT_EQ(at->second, "b");
  table.insert_or_assign(2, "other");
  EXPECT_EQ(table.at(2), "other");
  EXPECT_EQ(table.size(), 2u);
  // Equality ignores the order in which entries were listed.
  EXPECT_EQ(table, (ScnNumbers{{2, "other"}, {1, "a"}}));
  // Assigning a list replaces every entry.
  table = {{4, "d"}};
  EXPECT_EQ(numbersOf(table), (std::vector<int>{4}));
}

}  // namespace
