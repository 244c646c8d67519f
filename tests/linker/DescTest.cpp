/*
 * Checks that small linker descriptor types each compare on one key, ignoring their memory names:
 * SectionDesc on its name, StackDesc on its size and ScnAddr on its address. It also checks that
 * print writes a fixed one-line form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "linker/ScnAddr.h"
#include "linker/SectionDesc.h"

namespace {

TEST(SectionDesc, IdentifiedByNameOnly) {
  SectionDesc a(".code", "page0", "");
  SectionDesc b(".code", "", "gpr0");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_TRUE(SectionDesc(".a", "", "") < SectionDesc(".b", "", ""));
  EXPECT_EQ(b.getRunMemory(), "gpr0");
  std::ostringstream os;
  a.print(os);
  EXPECT_EQ(os.str(), "SectionDesc:  cName=.code, cLoadMemory=page0, cRunMemory=\n");
}

TEST(StackDesc, IdentifiedBySizeOnly) {
  EXPECT_TRUE(StackDesc(64, "a") == StackDesc(64, "b"));
  EXPECT_TRUE(StackDesc(63, "a") < StackDesc(64, "a"));
  StackDesc none;
  EXPECT_EQ(none.getSize(), 0u);
  EXPECT_EQ(none.getRunMemory(), "");
  std::ostringstream os;
  StackDesc(64, "gpr1").print(os);
  // The size prints as 0x followed by eight hex digits: 64 becomes 0x00000040.
  EXPECT_EQ(os.str(), "StackDesc:  cSize=0x00000040, cRunMemory=gpr1\n");
}

TEST(ScnAddr, SortsByAddressOnly) {
  // 0xFFFFFFFF sorts last, so addresses compare as unsigned 32-bit values.
  std::vector<ScnAddr> v = {{"c", 0x30}, {"a", 0x10}, {"b", 0xFFFFFFFFu}};
  std::sort(v.begin(), v.end(), scnaddr_less);
  EXPECT_EQ(v[0].cName, "a");
  EXPECT_EQ(v[1].cName, "c");
  EXPECT_EQ(v[2].cName, "b");
  EXPECT_FALSE(scnaddr_less({"x", 5}, {"y", 5}));
  EXPECT_FALSE(scnaddr_greater({"x", 5}, {"y", 5}));
  EXPECT_TRUE(scnaddr_greater({"x", 6}, {"y", 5}));
  EXPECT_EQ(ScnAddr().cAddr, 0u);
}

}  // namespace
