// The orders the link sorts into: names byte-wise (by merging the runs they come
// in, or by their bytes), runs merged into one order, and rows by one number each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "Numbered.h"
#include "common/RunSort.h"
#include "linker/KeyOrder.h"
#include "linker/LinkMemory.h"
#include "linker/NameOrder.h"

namespace {

// The texts in the order nameorder gives their places, against a plain sort.
void expectByteWise(const std::vector<std::string> &names) {
  const std::vector<std::string_view> texts(names.begin(), names.end());
  std::vector<std::string> sorted;
  for (const uint32_t place : nameorder::byteWise(texts)) sorted.push_back(names[place]);
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
}

// Shapes that come in few runs (merged) and in many (sorted by their bytes).
TEST(NameOrder, NamesSortByteWiseInRunsOrNot) {
  const struct {
    const char *what;
    std::function<std::string(int)> name;
  } cases[] = {
      {"numbered, a run per count of digits", [](int k) { return testsupport::numbered(".c", k); }},
      {"numbered behind a long head", [](int k) { return testsupport::numbered("_a_head_of_twenty_bytes_", k); }},
      {"falling", [](int k) { return testsupport::numbered("_f", 100000 - k); }},
      {"a run per input, with its file's name first",
       [](int k) {
         return k % 500 == 0 ? testsupport::numbered("o", k / 500) + ".asm" : testsupport::numbered("_s", k);
       }},
      {"scattered", [](int k) { return testsupport::numbered("_x", k * 7919 % 4001); }},
      {"two numberings interleaved", [](int k) { return testsupport::numbered(k % 2 ? ".a" : ".b", k); }},
      {"in order for the first thousands, then scattered",
       [](int k) {
         return k < 4500 ? testsupport::numbered("_o", 10000 + k) : testsupport::numbered("_o", k * 7919 % 6007);
       }},
      {"no two alike in a row",
       [](int k) {
         std::string name(1 + k % 7, static_cast<char>('a' + k % 23));
         name += std::to_string(k);
         return name;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (int k = 0; k < 6000; ++k) names.push_back(c.name(k));
    expectByteWise(names);
  }
  // So many that the heads of their merges would fill a block of their own: the
  // merges compare the names alone.
  std::vector<std::string> many;
  for (size_t k = 0; k < tova::kMappedNew / 16 + 1000; ++k) many.push_back(testsupport::numbered("_callee_", k));
  std::reverse(many.begin() + 100, many.begin() + 1000);
  expectByteWise(many);
}

// Texts that differ only in NULs at their ends, or are equal, still end in byte
// order, equal ones side by side.
TEST(NameOrder, TextsWithNulsAndEqualTextsSortByteWise) {
  std::vector<std::string> names;
  for (int k = 0; k < 600; ++k) {
    names.push_back(testsupport::numbered("_t", k % 300));
    names.push_back(testsupport::numbered("_t", k % 300) + std::string(1 + k % 3, '\0'));
  }
  expectByteWise(names);
  std::reverse(names.begin(), names.end());
  expectByteWise(names);
}

// Equal items keep the order of their places: a falling run is turned round only
// where it falls strictly.
TEST(RunSort, RunsMergeIntoOneStableOrder) {
  struct Item {
    int key, place;
    bool operator==(const Item &) const = default;
  };
  auto less = [](const Item &a, const Item &b) { return a.key < b.key; };
  std::vector<std::vector<int>> cases = {
      {},
      {1},
      {1, 2, 3, 7, 8, 9, 4, 5, 6},                 // runs already in place at both ends
      {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
       33, 34, 35, 1},                              // a short run behind a long one
      {40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
       30, 31, 32, 33, 34, 35},                     // before one
      {3, 3, 1, 1, 2, 2, 3, 3, 0},                 // equal keys
      {9, 8, 7, 1, 2, 3, 6, 5, 4},                 // falling runs
  };
  // Thousands of short runs, merged a round at a time, with equal keys.
  cases.emplace_back();
  for (int k = 0; k < 3000; ++k) cases.back().push_back(k * 37 % 101);
  for (const std::vector<int> &keys : cases) {
    std::vector<Item> items;
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) items.push_back({keys[k], k});
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(), less);
    std::vector<Item> sorted = items;
    EXPECT_TRUE(sortByRuns(sorted, less));
    EXPECT_EQ(sorted, expected);
  }
  // Search-merged and walk-merged runs alike keep equal items of the first run ahead.
  for (const size_t shortRun : {1u, 3u, 200u}) {
    std::vector<Item> items;
    for (int k = 0; k < 400; ++k) items.push_back({k / 2, k});
    for (size_t k = 0; k < shortRun; ++k)
      items.push_back({static_cast<int>(k * 397 % 200), 1000 + static_cast<int>(k)});
    std::sort(items.begin() + 400, items.end(), less);
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(), less);
    runsort::mergeRuns(items.begin(), items.begin() + 400, items.end(), less);
    EXPECT_EQ(items, expected) << shortRun;
  }
}

TEST(RunSort, TooManyRunsAreLeftToAnotherSort) {
  std::vector<int> items(100);
  for (int k = 0; k < 100; ++k) items[k] = k * 37 % 100;
  EXPECT_FALSE(sortByRuns(items, std::less<>(), 8));
  std::vector<int> few = {1, 2, 3, 0, 4, 5};
  EXPECT_TRUE(sortByRuns(few, std::less<>(), 2));
  EXPECT_EQ(few, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(KeyOrder, PlacesAscendByKeyAndEqualKeysByPlace) {
  const std::vector<std::vector<uint32_t>> cases = {
      {},
      {7},
      {1, 2, 2, 3},
      {5, 1, 5, 0, 1, 0xFFFFFFFF, 0x80000000, 5},
  };
  for (const std::vector<uint32_t> &keys : cases) {
    std::vector<uint32_t> expected(keys.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    EXPECT_EQ(keyorder::ascending(keys), expected);
  }
  // Many keys that differ in every group of bits, with repeats.
  std::vector<uint32_t> keys;
  for (uint32_t k = 0; k < 20000; ++k) keys.push_back(k * 2654435761u % 15000 * 286331);
  std::vector<uint32_t> expected(keys.size());
  std::iota(expected.begin(), expected.end(), 0u);
  std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  EXPECT_EQ(keyorder::ascending(keys), expected);
}

}  // namespace
