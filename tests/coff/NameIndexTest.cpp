// The name index and the copies of names it keeps.

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include "coff/NameIndex.h"
#include "common/LargeBlocks.h"
#include "common/NameHash.h"

namespace {

// Names of every length a copy takes apart, from none to more than a piece of copies.
std::vector<std::string> namesOfEveryLength() {
  std::vector<std::string> names;
  for (size_t n = 0; n <= 40; ++n) {
    std::string name;
    for (size_t k = 0; k < n; ++k) name += static_cast<char>('a' + (n + k) % 26);
    names.push_back(name);
  }
  names.push_back(std::string(70000, 'z'));
  names.push_back("");
  return names;
}

// Each copy holds its name's bytes and no others: copies made after it, into the same
// piece or a new one, leave it as it was.
TEST(NameCopies, EachCopyKeepsItsBytesAcrossPieces) {
  tova::Arena memory;
  NameCopies copies(memory);
  const std::vector<std::string> names = namesOfEveryLength();
  std::vector<std::string_view> copied;
  for (int round = 0; round < 3; ++round)
    for (const std::string &name : names) copied.push_back(copies.copy(name));
  for (size_t k = 0; k < copied.size(); ++k) {
    const std::string &name = names[k % names.size()];
    EXPECT_EQ(copied[k], name) << k;
    if (!name.empty()) {
      EXPECT_NE(static_cast<const void *>(copied[k].data()), name.data()) << k;
    }
  }
}

// An empty name is a name like any other, also as the first name an index copies,
// when it has no memory for copies yet: it is added once, found, and given back in
// its place among the others; so after the index is cleared.
TEST(NameIndex, AnEmptyNameIsANameLikeAnyOther) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copied" : "viewed");
    NameIndex<int> index;
    for (int round = 0; round < 2; ++round) {
      const std::vector<std::string> names = namesOfEveryLength();
      for (size_t k = 0; k + 1 < names.size(); ++k) {
        const auto [value, added] = index.insert(names[k], tova::nameHash(names[k]), static_cast<int>(k), copy);
        EXPECT_TRUE(added) << k;
        EXPECT_EQ(*value, static_cast<int>(k));
      }
      const auto [value, added] = index.insert("", tova::nameHash(""), 99, copy);
      EXPECT_FALSE(added);
      EXPECT_EQ(*value, 0);
      ASSERT_NE(index.lookup(""), nullptr);
      EXPECT_EQ(*index.lookup(""), 0);
      EXPECT_EQ(index.lookup(std::string(1, 'a')), nullptr);
      size_t k = 0;
      for (const auto &[name, number] : index) {
        EXPECT_EQ(name, names[k]);
        EXPECT_EQ(number, static_cast<int>(k));
        ++k;
      }
      EXPECT_EQ(k, names.size() - 1);
      index.clear();
      EXPECT_EQ(index.lookup(""), nullptr);
    }
  }
}

}  // namespace
