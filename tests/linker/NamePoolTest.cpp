// The link's name pool: every name held once under one number, whether string
// tables or inline symbol names bring it, and the merged table it sorts into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "linker/NamePool.h"
#include "linker/SymbolWalk.h"

namespace {

using Table = NamePool::Table;
using Offsets = std::vector<std::pair<int, uint32_t>>;

TEST(NamePool, EachStringIsHeldOnceUnderOneNumber) {
  NamePool pool;
  Table a = {"shared_long_name", "only_in_a", "shared_long_name"};
  Table b = {"only_in_b", "shared_long_name"};
  const Offsets inA = pool.adopt(a);
  const Offsets inB = pool.adopt(b);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  const uint32_t shared = pool.find("shared_long_name");
  EXPECT_EQ(inA, (Offsets{{4, shared}, {21, pool.find("only_in_a")}, {31, shared}}));
  EXPECT_EQ(inB, (Offsets{{4, pool.find("only_in_b")}, {14, shared}}));
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool.text(shared), "shared_long_name");
  EXPECT_EQ(pool.find("nowhere"), NamePool::kNone);
}

TEST(NamePool, TheMergedTableHoldsTheTablesStringsSortedAtConsecutiveOffsets) {
  NamePool pool;
  // An inline name that no table holds stays out of the merged table; one that a
  // table holds later goes in, under the number it had.
  const std::string inlineOnly = "_x";
  const std::string inlineFirst = "beta";
  const uint32_t x = pool.intern(inlineOnly);
  const uint32_t beta = pool.intern(inlineFirst);
  Table a = {"beta", "alpha_variable", "\xC3\xA9t\xC3\xA9", "alpha"};
  pool.adopt(a);
  EXPECT_EQ(pool.find("beta"), beta);

  Table merged = {"left over"};
  const std::vector<uint32_t> order = pool.moveInto(merged);
  // Byte-wise as unsigned characters, a proper prefix first.
  EXPECT_EQ(merged, (Table{"alpha", "alpha_variable", "beta", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(order, (std::vector<uint32_t>{pool.find("alpha"), pool.find("alpha_variable"), beta,
                                          pool.find("\xC3\xA9t\xC3\xA9")}));
  EXPECT_EQ(pool.offsetOf(beta), 25);
  EXPECT_EQ(pool.offsetOf(x), -1);
  // The merged table may grow afterwards without moving a name from under the pool.
  for (int i = 0; i < 1000; ++i) merged.append("grown_" + std::to_string(i));
  EXPECT_EQ(pool.text(beta), "beta");
  EXPECT_EQ(pool.find("alpha_variable"), order[1]);
}

TEST(NamePool, LongNamesThatShareTheirHeadsSortWhole) {
  NamePool pool;
  const std::string head(24, 'h');
  Table a = {head + "b", head, head + "a", head + "ab", "h"};
  pool.adopt(a);
  Table merged;
  pool.moveInto(merged);
  std::vector<std::string> sorted;
  for (const auto &[offset, text] : merged) sorted.emplace_back(text);
  EXPECT_EQ(sorted, (std::vector<std::string>{"h", head, head + "a", head + "ab", head + "b"}));
}

// The names adopted as tables of per names each, in their order.
void adoptInTables(NamePool &pool, const std::vector<std::string> &names, size_t per) {
  for (size_t first = 0; first < names.size(); first += per) {
    Table table;
    for (size_t i = first; i < std::min(names.size(), first + per); ++i) table.append(names[i]);
    pool.adopt(table);
  }
}

// The pool's merged table holds every name once, in byte order.
void expectMergedInByteOrder(NamePool &pool, std::vector<std::string> names) {
  Table merged;
  pool.moveInto(merged);
  std::vector<std::string> sorted;
  for (const auto &[offset, text] : merged) sorted.emplace_back(text);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(sorted, names);
}

// Names that differ in any of their first 24 bytes, in their length, past their
// 24th byte or in bytes above 0x7F, from several tables, against a plain sort.
TEST(NamePool, TheMergedOrderIsTheByteWiseOrderOfManyNames) {
  std::vector<std::string> names;
  const std::string stems[] = {"", "_", "_callee_", "a", "\xFF", "\x01z", std::string(23, 'q'), std::string(30, 'q')};
  for (const std::string &stem : stems)
    for (int k = 0; k < 300; k += 7) {
      names.push_back(stem + std::to_string(k));
      names.push_back(stem + std::to_string(k) + "\x80");
      names.push_back(std::to_string(k) + stem);
    }
  NamePool pool;
  adoptInTables(pool, names, 100);
  expectMergedInByteOrder(pool, names);
}

// Each name a prefix of the next, at every length across several eight-byte
// steps, in groups too large to be sorted by comparison alone: at each step one
// name of a run of equal bytes ends there and must come before the rest.
TEST(NamePool, NamesThatArePrefixesOfOneAnotherSortShortestFirst) {
  const std::string longest = std::string(40, 'p') + "tail";
  std::vector<std::string> names;
  for (size_t length = 1; length <= longest.size(); ++length) {
    names.push_back(longest.substr(0, length));
    names.push_back(longest.substr(0, length) + "\x01");
    names.push_back(longest.substr(0, length) + "\xFE");
  }
  NamePool pool;
  Table table;
  for (auto name = names.rbegin(); name != names.rend(); ++name) table.append(*name);
  pool.adopt(table);
  expectMergedInByteOrder(pool, names);
}

// The shapes of names a link makes in bulk: numbered names that end within a few
// bytes of where they differ, in groups large and small, numbers in the middle of
// names, and a few names unlike the rest.
TEST(NamePool, BulkNamesSortByteWise) {
  std::vector<std::string> names = {"o00000.o.asm", "m1.o.asm", "_start_here"};
  for (int i = 0; i < 3000; ++i) names.push_back("_callee_" + std::to_string(i));
  for (int i = 0; i < 300; ++i) names.push_back("_lib_" + std::to_string(i * 7919 % 100000));
  for (int object = 0; object < 120; object += 7)
    for (int symbol = 0; symbol < 12; ++symbol)
      names.push_back("_object_" + std::to_string(object) + "_symbol_" + std::to_string(symbol));
  NamePool pool;
  adoptInTables(pool, names, 1000);
  expectMergedInByteOrder(pool, names);
}

// Large groups of names that end within eight bytes of where they first differ,
// with few or many byte values at each place of those tails: tails whose bytes
// differ in a few bits, in every bit, and above 0x7F.
TEST(NamePool, ShortTailsOfFewAndManyValuesSortByteWise) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // prefix and 1 to most random bytes after it, each one of the count values from low up.
  auto randomName = [&](const char *prefix, size_t most, unsigned low, unsigned count) {
    std::string name = prefix;
    for (size_t n = 1 + next() % most; n > 0; --n) name += static_cast<char>(low + next() % count);
    return name;
  };
  const struct {
    const char *what;
    std::function<std::string(int)> name;
  } cases[] = {
      {"decimal", [](int i) { return "_section_" + std::to_string(i); }},
      {"two letters", [&](int) { return randomName("_v", 8, 'a', 2); }},
      {"hex", [](int i) {
         char text[16];
         std::snprintf(text, sizeof text, "_h%x", static_cast<unsigned>(i) * 2654435761u);
         return std::string(text);
       }},
      {"every byte", [&](int) { return randomName("_b", 8, 1, 255); }},
      {"high bytes", [&](int) { return randomName("\xF0", 7, 0x7E, 6); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i) names.push_back(c.name(i));
    NamePool pool;
    adoptInTables(pool, names, 4000);
    expectMergedInByteOrder(pool, names);
  }
}

TEST(NamePool, ManyNamesKeepTheirNumbersAsTheIndexGrows) {
  NamePool pool;
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("_name_" + std::to_string(i));
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(pool.intern(names[i]), static_cast<uint32_t>(i));
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(pool.find("_name_" + std::to_string(i)), static_cast<uint32_t>(i));
  EXPECT_EQ(pool.size(), 5000u);
}

}  // namespace
