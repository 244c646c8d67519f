// The section table must read and write as the map it stands in for: the same entries,
// walked in name order, whatever order they were made or erased in, below and above
// the size at which it starts to keep slots.
#include "coff/SectionTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory_resource>
#include <string>
#include <vector>

namespace {

using Table = SectionTable<int>;

std::vector<std::pair<std::string, int>> walk(const Table &table) {
  std::vector<std::pair<std::string, int>> entries;
  for (const auto &[name, value] : table) entries.emplace_back(name, value);
  return entries;
}

std::vector<std::pair<std::string, int>> walk(const std::map<std::string, int> &map) {
  return {map.begin(), map.end()};
}

std::string nameOf(int k) { return ".s" + std::to_string(k); }

TEST(SectionTable, ReadsAndWritesAsAMap) {
  // Orders of making: ascending names, descending, and scattered; sizes on both sides
  // of the searched size.
  for (int n : {0, 1, 8, 9, 40, 300}) {
    for (int order = 0; order < 3; ++order) {
      Table table;
      std::map<std::string, int> map;
      for (int j = 0; j < n; ++j) {
        const int k = order == 0 ? j : order == 1 ? n - 1 - j : (j * 37) % n;
        const std::string name = nameOf(1000 + k);
        EXPECT_TRUE(table.try_emplace(name, k).second);
        map.try_emplace(name, k);
        EXPECT_FALSE(table.try_emplace(name, -1).second) << "a made entry is kept";
      }
      ASSERT_EQ(walk(table), walk(map)) << n << " entries, order " << order;
      for (int k = 0; k < n; k += 3) {
        EXPECT_EQ(table.erase(nameOf(1000 + k)), 1u);
        map.erase(nameOf(1000 + k));
      }
      EXPECT_EQ(table.erase(".none"), 0u);
      ASSERT_EQ(walk(table), walk(map)) << n << " entries after erasing, order " << order;
      for (const auto &[name, value] : map) {
        ASSERT_NE(table.find(name), table.end());
        EXPECT_EQ(table.at(name), value);
        EXPECT_EQ(table.count(name), 1u);
      }
      EXPECT_EQ(table.find(".none"), table.end());
      EXPECT_THROW(table.at(".none"), std::out_of_range);
      EXPECT_EQ(table.size(), map.size());
    }
  }
}

TEST(SectionTable, EntriesStayWhereTheyWereMade) {
  Table table;
  int &first = table[".m"];
  first = 7;
  for (int k = 0; k < 500; ++k) table[nameOf(k)] = k;
  EXPECT_EQ(&table.at(".m"), &first);
  EXPECT_EQ(first, 7);
}

TEST(SectionTable, WalkGoesOnPastChangesAsATreeWould) {
  // Entries made during a walk that sort after the place reached are met; one erased
  // through the walk's own iterator hands on to the next.
  for (int n : {4, 20}) {
    Table table;
    for (int k = 0; k < n; ++k) table[nameOf(100 + 2 * k)] = k;
    std::vector<std::string> seen;
    for (auto at = table.begin(); at != table.end();) {
      seen.push_back(at->first);
      if (at->first == nameOf(100)) table[nameOf(101)] = -1;  // out of order: sorts next
      if (at->first == nameOf(102))
        at = table.erase(at);
      else
        ++at;
    }
    std::vector<std::string> expected{nameOf(100), nameOf(101), nameOf(102)};
    for (int k = 2; k < n; ++k) expected.push_back(nameOf(100 + 2 * k));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(table.count(nameOf(102)), 0u);
  }
}

TEST(SectionTable, CopiesAndMovesKeepTheirOwnResource) {
  std::pmr::monotonic_buffer_resource a, b;
  SectionTable<std::pmr::vector<int>> source(&a);
  for (int k = 0; k < 12; ++k) source[nameOf(k)].push_back(k);
  EXPECT_EQ(source.at(nameOf(3)).get_allocator().resource(), &a) << "a part takes the table's resource";

  SectionTable<std::pmr::vector<int>> copy(&b);
  copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.at(nameOf(3)).get_allocator().resource(), &b);

  SectionTable<std::pmr::vector<int>> moved(&b);
  moved = std::move(source);
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(moved.at(nameOf(5)).get_allocator().resource(), &b) << "entries of another resource move in";
  EXPECT_TRUE(source.empty());
  source[".again"].push_back(1);  // the table moved from stays usable
  EXPECT_EQ(source.size(), 1u);

  SectionTable<std::pmr::vector<int>> taken(std::move(moved));
  EXPECT_EQ(taken, copy);
  EXPECT_EQ(taken.at(nameOf(5)).get_allocator().resource(), &b);
  EXPECT_TRUE(moved.empty());
}

TEST(SectionTable, AnyOrderWalkMeetsEveryEntryOnce) {
  Table table;
  for (int k = 30; k > 0; --k) table[nameOf(k)] = k;
  int sum = 0;
  size_t count = 0;
  for (const auto &[name, value] : table.anyOrder()) {
    sum += value;
    ++count;
  }
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(sum, 30 * 31 / 2);
}

}  // namespace
