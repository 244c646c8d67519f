// Packing of activation records: records of functions that interfere never
// share a location; the others may.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "GraphFixture.h"
#include "PlaceProbe.h"

namespace {

using placetest::Fn;

struct ActRecs : ::testing::Test {
  Linker linker;
  LinkerProbe p{linker};

  void SetUp() override {
    p.family(InstSet::Kite);
    p.widths(16);
    p.code("tbl", 0x8000, 0x80ff, true);
    p.directive(".cinit", "tbl");
  }
  // Functions a, b, c with records of the given sizes; calls as given; main
  // calls nothing.
  void link(std::vector<Fn> fns, std::map<std::string, uint32_t> sizes) {
    fns.insert(fns.begin(), Fn{"main"});
    p.input(placetest::object("a.o", fns).coff);
    for (const auto &[name, size] : sizes) p.section(name, Coff::actrec, static_cast<int32_t>(size));
    p.graphs();
  }
};

TEST_F(ActRecs, RecordsOfFunctionsThatDoNotInterfereShareTheirLocations) {
  p.data("gpr", 0x20, 0x7f);
  link({{"a", {}, "ra"}, {"b", {}, "rb"}}, {{"ra", 8}, {"rb", 4}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("ra"), 0x20u);
  EXPECT_EQ(p.startOf("rb"), 0x20u);
  EXPECT_EQ(p.sizeOf("ra"), 8u);  // the block's extent is the larger record
}

TEST_F(ActRecs, EqualSizesGreaterNameFirstAndConflictsMoveOn) {
  p.data("gpr", 0x20, 0x7f);
  link({{"a", {}, "ra"}, {"b", {"c"}, "rb"}, {"c", {}, "rc"}}, {{"ra", 8}, {"rb", 4}, {"rc", 4}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("ra"), 0x20u);
  EXPECT_EQ(p.startOf("rc"), 0x20u);
  EXPECT_EQ(p.startOf("rb"), 0x24u);
  EXPECT_EQ(p.sizeOf("rb"), 8u);
}

TEST_F(ActRecs, RecordsThatAllInterfereLieOneAfterAnother) {
  p.data("gpr", 0x20, 0x7f);
  link({{"a", {"b"}, "ra"}, {"b", {"c"}, "rb"}, {"c", {}, "rc"}}, {{"ra", 8}, {"rb", 4}, {"rc", 4}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("ra"), 0x20u);
  EXPECT_EQ(p.startOf("rc"), 0x28u);
  EXPECT_EQ(p.startOf("rb"), 0x2cu);
}

TEST_F(ActRecs, TheCalleeInterferesWithItsCallerToo) {
  p.data("gpr", 0x20, 0x7f);
  // The larger record's function is the callee: the test runs both ways.
  link({{"a", {"b"}, "ra"}, {"b", {}, "rb"}}, {{"ra", 2}, {"rb", 6}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("rb"), 0x20u);
  EXPECT_EQ(p.startOf("ra"), 0x26u);
}

TEST_F(ActRecs, AFullHoleEndsThePassAndTheNextLargestHoleTakesTheRest) {
  p.data("eight", 0x20, 0x27);
  p.data("four", 0x40, 0x43);
  link({{"a", {"b"}, "ra"}, {"b", {}, "rb"}}, {{"ra", 8}, {"rb", 4}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.regionOf("ra"), "eight");
  EXPECT_EQ(p.startOf("rb"), 0x40u);
}

TEST_F(ActRecs, TheRestOfTheSameBankServesTheNextPass) {
  p.data("gpr", 0x20, 0x2b);
  p.absolute("fixed", Coff::udata, 0x28, 1);
  // Holes 0x20-0x27 (8) and 0x29-0x2b (3).
  link({{"a", {"b"}, "ra"}, {"b", {}, "rb"}}, {{"ra", 8}, {"rb", 3}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("ra"), 0x20u);
  EXPECT_EQ(p.startOf("rb"), 0x29u);
}

TEST_F(ActRecs, OfTwoEqualHolesTheLaterBankIsUsedFirst) {
  p.data("first", 0x20, 0x2f);
  p.data("second", 0x40, 0x4f);
  link({{"a", {}, "ra"}}, {{"ra", 4}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.regionOf("ra"), "second");
}

TEST_F(ActRecs, ProtectedBanksAndOtherBankKindsTakeNoRecord) {
  p.data("prot", 0x20, 0x7f, true);
  p.share("sh", 0x70, 0x7f);
  p.access("acc", 0x00, 0x0f);
  link({{"a", {}, "ra"}, {"b", {}, "rb"}}, {{"ra", 8}, {"rb", 4}});
  EXPECT_EQ(p.map(), "section 'rb' can not fit the section. Section 'rb' length=0x00000004");
}

TEST_F(ActRecs, ARecordLargerThanEveryHole) {
  p.data("gpr", 0x20, 0x27);
  link({{"a", {}, "big"}}, {{"big", 16}});
  EXPECT_EQ(p.map(), "section 'big' can not fit the section. Section 'big' length=0x00000010");
}

TEST_F(ActRecs, WhenTheHolesRunOutTheSmallestRemainingRecordIsNamed) {
  p.data("gpr", 0x20, 0x27);
  link({{"a", {"b"}, "ra"}, {"b", {"c"}, "rb"}, {"c", {}, "rc"}}, {{"ra", 8}, {"rb", 4}, {"rc", 4}});
  EXPECT_EQ(p.map(), "section 'rb' can not fit the section. Section 'rb' length=0x00000004");
  EXPECT_EQ(p.regionOf("ra"), "gpr");
  EXPECT_EQ(p.regionOf("rc"), "");
}

TEST_F(ActRecs, RecordsOfNoBytesConflictWithNothing) {
  p.data("gpr", 0x20, 0x7f);
  link({{"a", {"b"}, "ra"}, {"b", {}, "rb"}}, {{"ra", 4}, {"rb", 0}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.startOf("rb"), 0x20u);
  EXPECT_EQ(p.sizeOf("ra"), 4u);
}

TEST_F(ActRecs, RecordsOfNoBytesFitAFullBank) {
  p.data("gpr", 0x20, 0x23);
  p.absolute("all", Coff::udata, 0x20, 4);
  link({{"a", {}, "ra"}}, {{"ra", 0}});
  ASSERT_EQ(p.map(), "");
  EXPECT_EQ(p.regionOf("ra"), "gpr");
}

// One record named by two functions is kept apart from what interferes with
// either of them, not only with the function that owns it last.
TEST_F(ActRecs, ARecordNamedByTwoFunctionsConflictsWithWhatInterferesWithEither) {
  p.data("gpr", 0x20, 0x7f);
  p.input(placetest::object("a.o", {{"main"}, {"h", {"f"}, "rh"}, {"f", {}, "shared"}}).coff);
  p.input(placetest::object("b.o", {{"g", {}, "shared"}}).coff);
  p.section("rh", Coff::actrec, 4);
  p.section("shared", Coff::actrec, 4);
  p.graphs();
  ASSERT_EQ(p.map(), "");
  EXPECT_NE(p.startOf("rh"), p.startOf("shared"));
}

// The packing against the scan written out plainly: after every conflict the
// scan starts again from the first placed record. One bank holds every record,
// so the whole link is one pass.
TEST_F(ActRecs, PackingMatchesTheRestartingScanOnRandomCallGraphs) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Linker l;
    LinkerProbe q(l);
    q.family(InstSet::Kite);
    q.widths(16);
    q.code("tbl", 0x8000, 0x80ff, true);
    q.directive(".cinit", "tbl");
    q.data("gpr", 0x100, 0x4ff);
    // Calls go only to later functions: no recursion. Every third function has
    // no record, so interference also runs through functions without one.
    const int count = 30;
    std::vector<Fn> fns{Fn{"main"}};
    std::map<std::string, uint32_t> sizes;
    for (int i = 0; i < count; ++i) {
      Fn fn{std::string("f").append(std::to_string(i))};
      for (int c = below(3); c > 0 && i + 1 < count; --c) fn.calls.push_back(std::string("f").append(std::to_string(i + 1 + below(count - i - 1))));
      if (i % 3 != 2) {
        fn.actRec = std::string("r").append(std::to_string(i));
        sizes[fn.actRec] = static_cast<uint32_t>(below(9));
      }
      fns.push_back(fn);
    }
    auto built = placetest::object("a.o", fns);
    q.input(built.coff);
    for (const auto &[name, size] : sizes) q.section(name, Coff::actrec, static_cast<int32_t>(size));
    q.graphs();
    ASSERT_EQ(q.map(), "");

    auto owner = [&](const std::string &record) { return &q.inputAt(0).cSymbols.at(built.slot.at(std::string("f").append(record, 1))); };
    auto interfere = [&](const std::string &a, const std::string &b) {
      return q.reaches(owner(a), owner(b)) || q.reaches(owner(b), owner(a));
    };
    std::vector<std::pair<uint32_t, std::string>> order;
    for (const auto &[name, size] : sizes) order.emplace_back(size, name);
    std::sort(order.rbegin(), order.rend());
    std::vector<std::pair<uint32_t, std::string>> placed;  // (offset, name), ascending offset, stable
    for (const auto &[size, name] : order) {
      uint32_t offset = 0;
      for (bool restart = true; restart;) {
        restart = false;
        for (const auto &one : placed) {
          const uint32_t at = one.first;  // a lambda takes no structured binding in clang 14
          const std::string &other = one.second;
          const uint32_t otherSize = sizes[other];
          if (size == 0 || otherSize == 0) continue;
          auto inside = [&](uint32_t location) { return location >= at && location <= at + otherSize - 1; };
          if ((inside(offset) || inside(offset + size - 1)) && interfere(name, other)) {
            offset = at + otherSize;
            restart = true;
            break;
          }
        }
      }
      auto pos = std::upper_bound(placed.begin(), placed.end(), offset,
                                  [](uint32_t value, const auto &entry) { return value < entry.first; });
      placed.emplace(pos, offset, name);
      EXPECT_EQ(q.startOf(name), 0x100 + offset) << name;
    }
  }
}

}  // namespace
