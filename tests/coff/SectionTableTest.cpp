// Each table of a section store must read and write as the map it stands in for: the
// same entries, walked in name order, whatever order they were made or erased in,
// below and above the size at which the store starts to keep slots, and whatever the
// other tables of the store hold under the same names.
#include "coff/SectionTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory_resource>
#include <string>
#include <vector>

namespace {

// Two kinds of part, as an object has headers and contents.
using Store = SectionStore<int, std::string>;
using Table = Store::Table<0>;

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
      Store store;
      // Room for half of them: the rest are made one by one, and both kinds go back
      // to the heap correctly as they are erased.
      store.reserve(static_cast<size_t>(n / 2));
      Table table(store);
      Store::Table<1> other(store);
      std::map<std::string, int> map;
      for (int j = 0; j < n; ++j) {
        const int k = order == 0 ? j : order == 1 ? n - 1 - j : (j * 37) % n;
        const std::string name = nameOf(1000 + k);
        EXPECT_TRUE(table.try_emplace(name, k).second);
        map.try_emplace(name, k);
        EXPECT_FALSE(table.try_emplace(name, -1).second) << "a made entry is kept";
        // Every other name has a part of the other kind too, made before or after.
        if (k % 2 == 0) other[name] = name;
      }
      other["~other only"] = "o";
      ASSERT_EQ(walk(table), walk(map)) << n << " entries, order " << order;
      for (int k = 0; k < n; k += 3) {
        EXPECT_EQ(table.erase(nameOf(1000 + k)), 1u);
        map.erase(nameOf(1000 + k));
      }
      EXPECT_EQ(table.erase(".none"), 0u);
      EXPECT_EQ(table.erase("~other only"), 0u) << "a name held by the other table alone";
      ASSERT_EQ(walk(table), walk(map)) << n << " entries after erasing, order " << order;
      for (int k = 0; k < n; k += 2)
        EXPECT_EQ(other.at(nameOf(1000 + k)), nameOf(1000 + k)) << "erasing a header leaves the contents";
      for (const auto &[name, value] : map) {
        ASSERT_NE(table.find(name), table.end());
        EXPECT_EQ(table.at(name), value);
        EXPECT_EQ(table.count(name), 1u);
      }
      EXPECT_EQ(table.find(".none"), table.end());
      EXPECT_EQ(table.find("~other only"), table.end());
      EXPECT_THROW(table.at(".none"), std::out_of_range);
      EXPECT_EQ(table.size(), map.size());
      EXPECT_EQ(other.size(), static_cast<size_t>((n + 1) / 2 + 1));
      // Clearing one kind leaves the other, and the names that only it held go.
      other.clear();
      EXPECT_TRUE(other.empty());
      ASSERT_EQ(walk(table), walk(map)) << n << " entries after clearing the other kind, order " << order;
      for (const auto &[name, value] : map) EXPECT_EQ(store.find(SectionKey(name))->part<1>(), nullptr);
      table.clear();
      EXPECT_EQ(store.find(SectionKey(nameOf(1001))), nullptr);
    }
  }
}

TEST(SectionTable, EntriesStayWhereTheyWereMade) {
  Store store;
  Table table(store);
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
    Store store;
    Table table(store);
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
  using Lists = SectionStore<std::pmr::vector<int>, int>;
  std::pmr::monotonic_buffer_resource a, b;
  Lists source(&a);
  Lists::Table<0> sourceLists(source);
  Lists::Table<1> sourceInts(source);
  for (int k = 0; k < 12; ++k) sourceLists[nameOf(k)].push_back(k);
  for (int k = 6; k < 18; ++k) sourceInts[nameOf(k)] = k;
  EXPECT_EQ(sourceLists.at(nameOf(3)).get_allocator().resource(), &a) << "a part takes the store's resource";

  Lists copy(&b);
  Lists::Table<0> copyLists(copy);
  Lists::Table<1> copyInts(copy);
  copy = source;
  EXPECT_EQ(copyLists, sourceLists);
  EXPECT_EQ(copyInts, sourceInts);
  EXPECT_EQ(copyLists.at(nameOf(3)).get_allocator().resource(), &b);

  Lists moved(&b);
  Lists::Table<0> movedLists(moved);
  Lists::Table<1> movedInts(moved);
  moved = std::move(source);
  EXPECT_EQ(movedLists, copyLists);
  EXPECT_EQ(movedInts, copyInts);
  EXPECT_EQ(movedLists.at(nameOf(5)).get_allocator().resource(), &b) << "entries of another resource move in";
  EXPECT_TRUE(sourceLists.empty());
  EXPECT_TRUE(sourceInts.empty());
  sourceLists[".again"].push_back(1);  // the store moved from stays usable
  EXPECT_EQ(sourceLists.size(), 1u);

  Lists taken(std::move(moved));
  Lists::Table<0> takenLists(taken);
  Lists::Table<1> takenInts(taken);
  EXPECT_EQ(takenLists, copyLists);
  EXPECT_EQ(takenInts, copyInts);
  EXPECT_EQ(takenLists.at(nameOf(5)).get_allocator().resource(), &b);
  EXPECT_TRUE(movedLists.empty());
}

// A part held apart (behind a pointer, made only for the entries that hold one) reads,
// erases, copies and moves as a part held in the entry does, and takes the store's
// resource as well.
TEST(SectionTable, PartsHeldApartReadAsTheOthers) {
  using Apart = SectionStore<int, HeldApart<std::pmr::vector<int>>>;
  std::pmr::monotonic_buffer_resource other;
  Apart store;  // the heap's resource: a part that is not given back shows as a leak
  Apart::Table<0> ints(store);
  Apart::Table<1> lists(store);
  std::map<std::string, std::vector<int>> expected;
  for (int k = 0; k < 30; ++k) {
    ints[nameOf(k)] = k;
    if (k % 3 == 0) {
      lists[nameOf(k)].push_back(k);
      expected[nameOf(k)] = {k};
    }
  }
  lists[".apart only"] = {7, 8};
  expected[".apart only"] = {7, 8};
  auto walkLists = [](const Apart::Table<1> &table) {
    std::map<std::string, std::vector<int>> seen;
    for (const auto &[name, list] : table) seen[name] = {list.begin(), list.end()};
    return seen;
  };
  EXPECT_EQ(walkLists(lists), expected);
  EXPECT_EQ(lists.at(nameOf(3)).get_allocator().resource(), std::pmr::get_default_resource());

  // The entry keeps its other part, under its name, when the part held apart goes,
  // and the other way round.
  EXPECT_EQ(lists.erase(nameOf(6)), 1u);
  expected.erase(nameOf(6));
  EXPECT_EQ(ints.at(nameOf(6)), 6);
  EXPECT_EQ(ints.erase(nameOf(9)), 1u);
  EXPECT_EQ(lists.at(nameOf(9)), std::pmr::vector<int>{9});
  EXPECT_EQ(lists.find(SectionKey(nameOf(9)))->front(), 9);
  EXPECT_EQ(store.find(SectionKey(nameOf(4)))->part<1>(), nullptr);
  EXPECT_EQ(walkLists(lists), expected);

  Apart copy(&other);
  Apart::Table<1> copyLists(copy);
  copy = store;
  EXPECT_EQ(walkLists(copyLists), expected);
  EXPECT_EQ(copyLists.at(nameOf(3)).get_allocator().resource(), &other);

  Apart moved(&other);
  Apart::Table<0> movedInts(moved);
  Apart::Table<1> movedLists(moved);
  moved = std::move(store);
  EXPECT_EQ(walkLists(movedLists), expected);
  EXPECT_EQ(movedInts.size(), 29u);
  EXPECT_TRUE(lists.empty());

  movedLists.clear();
  EXPECT_TRUE(movedLists.empty());
  EXPECT_EQ(movedInts.size(), 29u) << "entries with the other part stay";
  EXPECT_EQ(movedInts.count(".apart only"), 0u);
  copy.clear();
  EXPECT_TRUE(copyLists.empty());
}

TEST(SectionTable, AnyOrderWalkMeetsEveryEntryOnce) {
  Store store;
  Table table(store);
  Store::Table<1> other(store);
  for (int k = 30; k > 0; --k) table[nameOf(k)] = k;
  for (int k = 25; k < 40; ++k) other[nameOf(k)] = "x";  // names the walk must skip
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
