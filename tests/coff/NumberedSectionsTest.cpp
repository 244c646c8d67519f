#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "coff/Coff.h"

namespace {

struct Scn {
  std::string name;
  const scnhdr *hdr = nullptr;
  const Data *data = nullptr;
  const Coff::RelocList *relocs = nullptr;
  const std::vector<coff_lineno> *lines = nullptr;
};

template <class Map>
const typename Map::mapped_type *byName(const Map &map, const std::string &name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// How the headers of an object relate to its numbered names.
enum class Headers {
  everyName,
  // Every other numbered name lacks a header, and headers under names that no number
  // gives make up as many headers as numbers: the counts agree, the names do not.
  asManyButSomeStray
};

// Numbers the names in the given order; every third name has a header only, and a
// few parts exist under names that no number gives.
Coff objectNumbering(const std::vector<std::string> &names, Headers headers) {
  Coff c;
  int number = 1;
  size_t k = 0;
  for (const std::string &name : names) {
    c.cScnNum[number++] = name;
    if (headers == Headers::everyName || k % 2 == 0) c.cScnHdr[name];
    if (k++ % 3 == 0) continue;
    c.cRawData[name] = Data(2);
    c.cRelocs[name].resize(1);
    c.cLineNums[name].resize(2);
  }
  for (const char *stray : {"", ".a", "~last", ".s0005x"}) {
    c.cRawData[stray] = Data(1);
    c.cLineNums[stray].resize(1);
  }
  if (headers == Headers::asManyButSomeStray)
    for (int stray = 0; c.cScnHdr.size() < c.cScnNum.size(); ++stray) c.cScnHdr["~h" + std::to_string(stray)];
  return c;
}

std::vector<std::string> namesFrom(int count) {
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) names.push_back(".s" + std::to_string(10000 + k));
  return names;
}

}  // namespace

// Whatever order the numbers give the names, and however often a name is numbered,
// each section finds the parts kept under its name, and nothing else.
TEST(CoffNumberedSections, EveryOrderFindsThePartsOfEachName) {
  std::vector<std::string> rising = namesFrom(40);
  std::vector<std::string> falling(rising.rbegin(), rising.rend());
  std::vector<std::string> shuffled = rising;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> runs = {".cinit"};  // an executable's: by address
  runs.insert(runs.end(), falling.begin(), falling.end());
  runs.insert(runs.end(), {".fill_0", ".a1", ".zz", ".b"});
  std::vector<std::string> repeated = {".b", ".a", ".b", ".c", ".a", ".a", ".d", ".b"};
  std::vector<std::string> repeatedShuffled = repeated;
  for (int k = 0; k < 30; ++k) repeatedShuffled.push_back(shuffled[k % 7]);
  std::shuffle(repeatedShuffled.begin(), repeatedShuffled.end(), std::mt19937(11));
  const struct {
    const char *order;
    std::vector<std::string> names;
  } cases[] = {{"none", {}},
               {"one", {".text"}},
               {"rising", rising},
               {"falling", falling},
               {"shuffled", shuffled},
               {"runs", runs},
               {"repeated", repeated},
               {"repeated and shuffled", repeatedShuffled}};
  for (const auto &c : cases) {
    for (Headers headers : {Headers::everyName, Headers::asManyButSomeStray}) {
      SCOPED_TRACE(c.order);
      SCOPED_TRACE(headers == Headers::everyName ? "a header for every name" : "as many headers, some stray");
      const Coff coff = objectNumbering(c.names, headers);
      const std::vector<Scn> scns =
          numberedSections<Scn>(coff, [](const std::string &name, uint32_t) { return Scn{name}; });
      ASSERT_EQ(scns.size(), c.names.size());
      for (size_t k = 0; k < scns.size(); ++k) {
        SCOPED_TRACE(c.names[k]);
        EXPECT_EQ(scns[k].name, c.names[k]);
        EXPECT_EQ(scns[k].hdr, byName(coff.cScnHdr, c.names[k]));
        EXPECT_EQ(scns[k].data, byName(coff.cRawData, c.names[k]));
        EXPECT_EQ(scns[k].relocs, byName(coff.cRelocs, c.names[k]));
        EXPECT_EQ(scns[k].lines, byName(coff.cLineNums, c.names[k]));
      }
    }
  }
}

TEST(CoffNumberedSections, RunsAreMergedIntoOneOrder) {
  const std::vector<std::vector<int>> cases = {
      {}, {1}, {2, 1}, {1, 2, 3}, {3, 2, 1}, {1, 3, 2}, {5, 6, 1, 2, 9, 8, 7, 3, 4}, {4, 3, 2, 1, 8, 7, 6, 5, 0}};
  for (std::vector<int> items : cases) {
    std::vector<int> expected = items;
    std::sort(expected.begin(), expected.end());
    sortByRuns(items);
    EXPECT_EQ(items, expected);
  }
  std::vector<int> many(1000);
  for (int k = 0; k < 1000; ++k) many[k] = (k * 7919) % 1000;
  sortByRuns(many);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
}
