// The line map: which code addresses each source line produced, and in what order.
#include <gtest/gtest.h>

#include "SandrilTest.h"
#include "cod/Coff2Cod.h"

using namespace sandriltest;

namespace {

std::vector<std::pair<std::string, uint32_t>> entriesOf(const Coff2Cod &c, int32_t file, int32_t line) {
  std::vector<std::pair<std::string, uint32_t>> out;
  auto f = c.cLine.find(file);
  if (f == c.cLine.end()) return out;
  auto l = f->second.find(line);
  if (l == f->second.end()) return out;
  for (const LstLine &e : l->second) {
    EXPECT_EQ(e.lineno.l_srcndx, static_cast<uint32_t>(file));
    EXPECT_EQ(e.lineno.l_lnno, static_cast<uint16_t>(line));
    out.emplace_back(e.secName, e.lineno.l_paddr);
  }
  return out;
}

using Entries = std::vector<std::pair<std::string, uint32_t>>;

TEST(LineMap, SectionsInNameOrderEntriesInTableOrder) {
  Exe exe(kLark);
  // Headers in the file: zeta first, alpha second; addresses opposite to name order.
  exe.section("zeta", kCode, 0x10, words({1, 2}));
  exe.section("alpha", kCode, 0x80, words({3, 4}));
  exe.line("zeta", 0, 5, 0x10);
  exe.line("zeta", 0, 5, 0x11);
  exe.line("zeta", 0, 5, 0x11);  // a duplicate stays
  exe.line("alpha", 0, 5, 0x81);
  exe.line("alpha", 0, 5, 0x80);

  Coff2Cod c;
  Coff coff = exe.coff();
  c.buildLineMap(coff);
  EXPECT_EQ(entriesOf(c, 0, 5),
            (Entries{{"alpha", 0x81}, {"alpha", 0x80}, {"zeta", 0x10}, {"zeta", 0x11}, {"zeta", 0x11}}));
}

TEST(LineMap, OnlyCodeSectionsContribute) {
  Exe exe(kLark);
  exe.section("rom", kRomdata, 0x200, words({1}));
  exe.section("data", kIdata, 0x0, words({1}));
  exe.section("mixed", kCode | kRomdata, 0x300, words({1}));  // the code flag wins
  exe.section("prog", kCode, 0x100, words({1}));
  exe.line("rom", 0, 7, 0x200);
  exe.line("data", 0, 7, 0x0);
  exe.line("mixed", 0, 7, 0x300);
  exe.line("prog", 0, 7, 0x100);

  Coff2Cod c;
  Coff coff = exe.coff();
  c.buildLineMap(coff);
  EXPECT_EQ(entriesOf(c, 0, 7), (Entries{{"mixed", 0x300}, {"prog", 0x100}}));
}

TEST(LineMap, EntriesAreNotFiltered) {
  Exe exe(kHawk);
  exe.section("code", kCode, 0x0, words({1, 2, 3}));
  exe.line("code", 0, 0, 0x0);       // line 0 has its own key
  exe.line("code", 999, 3, 0x2);     // no .file entry at 999: stored under it anyway
  exe.line("code", 2, 65535, 0x4);   // the highest line number

  Coff2Cod c;
  Coff coff = exe.coff();
  c.buildLineMap(coff);
  EXPECT_EQ(entriesOf(c, 0, 0), (Entries{{"code", 0x0}}));
  EXPECT_EQ(entriesOf(c, 999, 3), (Entries{{"code", 0x2}}));
  EXPECT_EQ(entriesOf(c, 2, 65535), (Entries{{"code", 0x4}}));
  EXPECT_EQ(c.cLine.size(), 3u);
}

TEST(LineMap, NoLineNumbersGiveAnEmptyMap) {
  Exe exe(kWren);
  exe.section("code", kCode, 0x0, words({1}));
  Coff2Cod c;
  Coff coff = exe.coff();
  c.buildLineMap(coff);
  EXPECT_TRUE(c.cLine.empty());
}

TEST(LstLine, OrdersByNameThenAddress) {
  coff_lineno a{}, b{};
  a.l_paddr = 0x20;
  b.l_paddr = 0x10;
  EXPECT_TRUE(LstLine("a", a) < LstLine("b", b));
  EXPECT_TRUE(LstLine("a", b) < LstLine("a", a));
  EXPECT_FALSE(LstLine("a", a) < LstLine("a", a));
  coff_lineno c = a;
  c.l_lnno = 9;  // only the name and the address count
  EXPECT_TRUE(LstLine("a", a) == LstLine("a", c));
  EXPECT_FALSE(LstLine("a", a) == LstLine("b", a));
}

}  // namespace
