// The section index: each name numbered once and found again by its number, and
// the tables kept by that number, which read and walk as maps keyed by the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Numbered.h"
#include "linker/ScnIndex.h"

namespace {

std::string nameOf(int i) {
  char text[16];
  std::snprintf(text, sizeof text, ".s%05d", i);
  return text;
}

TEST(ScnIndex, NumbersEachNameOnceThroughManyGrowths) {
  ScnIndex index;
  EXPECT_EQ(index.find(".text"), ScnIndex::kNone);
  // Added in reverse, then again forward: the probe table grows many times and
  // every name keeps the number it was first given.
  const int count = 5000;
  for (int i = count - 1; i >= 0; --i) EXPECT_EQ(index.add(nameOf(i)), static_cast<uint32_t>(count - 1 - i));
  for (int i = 0; i < count; ++i) {
    const auto number = static_cast<uint32_t>(count - 1 - i);
    EXPECT_EQ(index.add(nameOf(i)), number);
    EXPECT_EQ(index.find(nameOf(i)), number);
    EXPECT_EQ(index.name(number), nameOf(i));
  }
  EXPECT_EQ(index.size(), static_cast<size_t>(count));
  EXPECT_EQ(index.find(nameOf(count)), ScnIndex::kNone);
  // Names that differ past their first eight bytes, or only in length, are told apart.
  const uint32_t longer = index.add(".s00000_i");
  EXPECT_NE(longer, index.find(".s00000"));
  EXPECT_EQ(index.find(".s00000_i"), longer);
  EXPECT_EQ(index.add(""), static_cast<uint32_t>(count + 1));
  EXPECT_EQ(index.find(""), static_cast<uint32_t>(count + 1));
}

// The order after names out of order, few (each searched into its place) or many
// (merged), at the front, between names, at the end, and after a second settling.
TEST(ScnIndex, OrdersNamesAddedOutOfOrder) {
  for (const int late : {1, 3, 200, 2000}) {
    ScnIndex index;
    std::vector<std::string> names;
    for (int i = 0; i < 2000; i += 2) names.push_back(nameOf(i + 1));
    for (const std::string &name : names) index.add(name);
    EXPECT_EQ(index.order().size(), names.size());
    // Late names: before every name, between two, or after the last.
    for (int k = 0; k < late; ++k) {
      const int at = (k * 7919) % 2001;
      std::string name = at == 2000 ? ".t" : k % 3 == 0 ? ".a" + nameOf(at) : nameOf(at - at % 2);
      if (index.find(name) != ScnIndex::kNone) continue;
      index.add(name);
      names.push_back(name);
      if (k == late / 2) {
        EXPECT_EQ(index.order().size(), names.size());  // settled midway too
      }
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> ordered;
    for (const uint32_t number : index.order()) ordered.push_back(index.name(number));
    EXPECT_EQ(ordered, sorted) << late;
    for (size_t place = 0; place < index.order().size(); ++place) EXPECT_EQ(index.rank(index.order()[place]), place);
  }
}

// Numbered names such as .c9 and .c10, which do not come in byte order, many at
// once; then more, scattered, before the order is read again.
TEST(ScnIndex, OrdersManyNumberedNames) {
  ScnIndex index;
  std::vector<std::string> names;
  for (int k = 0; k < 5000; ++k) names.push_back(testsupport::numbered(".c", k));
  for (const std::string &name : names) index.add(name);
  auto expectOrder = [&] {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> ordered;
    for (const uint32_t number : index.order()) ordered.push_back(index.name(number));
    EXPECT_EQ(ordered, sorted);
    for (size_t place = 0; place < index.order().size(); ++place) EXPECT_EQ(index.rank(index.order()[place]), place);
  };
  expectOrder();
  for (const int late : {300, 5000}) {
    for (int k = 0; k < late; ++k) {
      names.push_back(testsupport::numbered(".b", k * 7919 % 100003));
      names.back() += testsupport::numbered("_", late);
    }
    for (size_t k = names.size() - static_cast<size_t>(late); k < names.size(); ++k) index.add(names[k]);
    expectOrder();
  }
}

TEST(ScnTable, ReadsAndWalksAsAMapKeyedByTheName) {
  ScnIndex index;
  ScnTable<int> size(index);
  ScnTable<bool> abs(index);
  // Numbered out of name order; only some names have each attribute.
  for (const char *name : {".udata", ".code", ".idata", ".bss"}) index.add(name);
  size[".idata"] = 4;
  size[".code"] = 2;
  size[".zeta"] = 8;  // a new name is numbered by the table
  abs.set(index.find(".bss")) = true;

  std::vector<std::pair<std::string, int>> walked;
  for (auto it = size.begin(); it != size.end(); ++it) {
    EXPECT_EQ(index.name(it.number()), it->first);
    walked.emplace_back(it->first, it->second);
  }
  EXPECT_EQ(walked, (std::vector<std::pair<std::string, int>>{{".code", 2}, {".idata", 4}, {".zeta", 8}}));

  EXPECT_EQ(size.count(".udata"), 0u);
  EXPECT_EQ(size.find(".udata"), size.end());
  EXPECT_EQ(size.valueOr(".udata"), 0);
  EXPECT_EQ(size.valueOr(".nowhere"), 0);
  EXPECT_EQ(size.find(".idata")->second, 4);
  EXPECT_THROW(static_cast<void>(std::as_const(size).at(".bss")), std::out_of_range);
  EXPECT_TRUE(abs.valueOr(index.find(".bss")));
  EXPECT_FALSE(abs.has(index.find(".code")));
  EXPECT_FALSE(abs.has(ScnIndex::kNone));
}

TEST(ScnTable, AWalkKeepsItsPlaceAsNamesAreAdded) {
  ScnIndex index;
  ScnTable<int> size(index);
  for (const char *name : {".b", ".d", ".f"}) size[name] = 1;
  // A section found by name walks on from its place while every name came in order.
  auto first = size.find(".b");
  ASSERT_NE(first, size.end());
  EXPECT_EQ((++first)->first, ".d");
  std::vector<std::string> walked;
  for (auto it = size.begin(); it != size.end(); ++it) {
    walked.push_back(it->first);
    // Names out of order during the walk: one before the walk's place is not
    // visited, one after it is, as in a walk of a map.
    if (it->first == ".d") {
      size[".a"] = 2;
      size[".e"] = 2;
    }
  }
  EXPECT_EQ(walked, (std::vector<std::string>{".b", ".d", ".e", ".f"}));
  // A section found by name walks on from its place.
  auto found = size.find(".b");
  ASSERT_NE(found, size.end());
  ++found;
  EXPECT_EQ(found->first, ".d");
  std::vector<std::string> all;
  for (const auto &[name, value] : std::as_const(size)) all.push_back(name);
  EXPECT_EQ(all, (std::vector<std::string>{".a", ".b", ".d", ".e", ".f"}));
  // A name past the last after the order was merged takes the place after it.
  size[".g"] = 3;
  auto last = size.find(".f");
  ASSERT_NE(last, size.end());
  EXPECT_EQ((++last)->first, ".g");
  EXPECT_EQ(++last, size.end());
}

}  // namespace
