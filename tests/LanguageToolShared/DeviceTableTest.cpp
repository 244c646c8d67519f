/*
 * Checks the device table behind the mgproc queries: the names and their order, each family's
 * fixed geometry and device count, the exact spread of memory sizes, the code and name lookups,
 * bank arithmetic, aborts on bad rows, and the user document that mirrors the table. Most tests
 * walk every row through allDevices against literal expectations, so an edit to the table must be
 * matched here and in docs/devices.md.
 */
#include "LanguageToolShared/mgproc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Rows are numbered from 1 to kNumberOfDevices; 0 is no row and aborts, as the death test shows.
std::vector<ProcessorId> allDevices() {
  std::vector<ProcessorId> ids;
  for (ProcessorId id = 1; id <= kNumberOfDevices; ++id)
    ids.push_back(id);
  return ids;
}

std::string lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// With firstGpr given, returns the first device of the family whose general-purpose area starts at
// exactly that offset: isGpr false one below it and true at it, so firstOf(Lark, 12) needs
// isGpr(11) false and isGpr(12) true. When none matches, a failure is recorded and row 1 is
// returned so the test can go on.
ProcessorId firstOf(InstSet family, uint32_t firstGpr = 0xFFFFFFFF) {
  for (ProcessorId id : allDevices()) {
    if (getInstSet(id) != family)
      continue;
    if (firstGpr == 0xFFFFFFFF || (!isGpr(id, firstGpr - 1) && isGpr(id, firstGpr)))
      return id;
  }
  ADD_FAILURE() << "no device of the family";
  return 1;
}

TEST(DeviceTable, NamesAreNeutralUniqueAndInTableOrder) {
  std::set<std::string> folded;
  for (ProcessorId id : allDevices()) {
    std::string name = getTovaProcName(id);
    EXPECT_GE(name.size(), 5u) << name;
    EXPECT_LE(name.size(), 8u) << name;
    for (char c : name)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    // Names are compared folded to lower case, so two differing only in case count as duplicates;
    // the name lookup accepts either case.
    EXPECT_TRUE(folded.insert(lower(name)).second) << "duplicate " << name;
  }
  // Rows 1-3: the names beginning with an upper-case letter, ascending; then all
  // others in character-code order, digits first and the two lower-case ones last.
  for (ProcessorId id = 1; id <= kNumberOfDevices; ++id) {
    bool upper = std::isupper(static_cast<unsigned char>(getTovaProcName(id)[0]));
    EXPECT_EQ(upper, id <= 3) << getTovaProcName(id);
    bool lowerStart = std::islower(static_cast<unsigned char>(getTovaProcName(id)[0]));
    EXPECT_EQ(lowerStart, id >= kNumberOfDevices - 1) << getTovaProcName(id);
    // Rows 1 and 4 open the two runs and have no predecessor to compare with; within each run
    // strcmp must strictly rise.
    if (id != 1 && id != 4) {
      EXPECT_LT(std::strcmp(getTovaProcName(id - 1), getTovaProcName(id)), 0) << id;
    }
  }
}

TEST(DeviceTable, FamilyConstants) {
  EXPECT_EQ(static_cast<int>(InstSet::Lark), 1);
  EXPECT_EQ(static_cast<int>(InstSet::Kite), 2);
  EXPECT_EQ(static_cast<int>(InstSet::Wren), 3);
  EXPECT_EQ(static_cast<int>(InstSet::Hawk), 4);
  struct Expected {
    InstSet family;
    int devices;
    uint32_t romWidth, perPage, perBank, maxRom, maxRam;
  };
  const Expected table[] = {
      {InstSet::Lark, 104, 14, 2048, 128, 0x1FFF, 0x1FF},
      {InstSet::Kite, 11, 16, 8192, 256, 0xFFFF, 0xFFF},
      {InstSet::Wren, 36, 12, 512, 32, 0x7FF, 0x7F},
      {InstSet::Hawk, 28, 8, 0x200000, 256, 0x1FFFFF, 0xFFF},
  };
  // Device counts add up to 179 (104 + 11 + 36 + 28), the row count the code and documentation
  // tests expect; every device of a family must share these widths and limits.
  for (const Expected &e : table) {
    int count = 0;
    for (ProcessorId id : allDevices()) {
      if (getInstSet(id) != e.family)
        continue;
      ++count;
      EXPECT_EQ(getRomWidth(id), e.romWidth) << id;
      EXPECT_EQ(getRamWidth(id), 8u) << id;
      EXPECT_EQ(getLocationsPerPage(id), e.perPage) << id;
      EXPECT_EQ(getLocationsPerBank(id), e.perBank) << id;
      EXPECT_EQ(getMaxROMAddr(id), e.maxRom) << id;
      EXPECT_EQ(getMaxRAMAddr(id), e.maxRam) << id;
    }
    EXPECT_EQ(count, e.devices) << static_cast<int>(e.family);
  }
}

// Lowest offset in a bank that isGpr accepts, found by asking the database.
uint32_t firstGprOffset(ProcessorId id) {
  // Only offsets within one bank are tried; when none qualifies the bank size itself is returned.
  for (uint32_t offset = 0; offset < getLocationsPerBank(id); ++offset)
    if (isGpr(id, offset))
      return offset;
  return getLocationsPerBank(id);
}

TEST(DeviceTable, HoldsExactlyTheThirtyEightCombinations) {
  using Combination = std::tuple<int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
  const int L = 1, K = 2, W = 3, H = 4;
  // Each key is (family, program locations, pages, data locations, banks, first GPR offset) and
  // each value the number of rows with it, again 179 in all; comparing whole maps fails on a
  // missing combination, an extra one or a changed count.
  const std::map<Combination, int> expected = {
      {{L, 512, 1, 256, 2, 12}, 2},     {{L, 512, 1, 256, 2, 32}, 6},
      {{L, 1024, 1, 256, 2, 12}, 4},    {{L, 1024, 1, 256, 2, 32}, 11},
      {{L, 1024, 1, 512, 4, 32}, 6},    {{L, 2048, 1, 128, 1, 32}, 2},
      {{L, 2048, 1, 256, 2, 32}, 20},   {{L, 2048, 1, 512, 4, 32}, 10},
      {{L, 4096, 2, 256, 2, 32}, 16},   {{L, 4096, 2, 512, 4, 32}, 14},
      {{L, 6144, 3, 512, 4, 32}, 2},    {{L, 8192, 4, 512, 4, 32}, 11},
      {{K, 2048, 1, 1024, 4, 32}, 3},   {{K, 4096, 1, 1024, 4, 32}, 2},
      {{K, 8192, 1, 1024, 4, 32}, 1},   {{K, 8192, 1, 2048, 8, 32}, 1},
      {{K, 16384, 2, 2048, 8, 32}, 4},  {{W, 384, 1, 32, 1, 8}, 1},
      {{W, 512, 1, 32, 1, 7}, 3},       {{W, 512, 1, 32, 1, 8}, 11},
      {{W, 1024, 2, 32, 1, 8}, 3},      {{W, 1024, 2, 64, 2, 7}, 6},
      {{W, 1024, 2, 80, 3, 8}, 1},      {{W, 1024, 2, 128, 4, 8}, 2},
      {{W, 2048, 4, 128, 4, 7}, 4},     {{W, 2048, 4, 128, 4, 8}, 5},
      {{H, 0, 0, 1536, 6, 0}, 2},       {{H, 4096, 1, 256, 1, 0}, 1},
      {{H, 4096, 1, 512, 2, 0}, 2},     {{H, 8192, 1, 256, 1, 0}, 1},
      {{H, 8192, 1, 512, 2, 0}, 2},     {{H, 16384, 1, 512, 2, 0}, 4},
      {{H, 16384, 1, 768, 3, 0}, 2},    {{H, 32768, 1, 1536, 6, 0}, 8},
      {{H, 32768, 1, 2048, 8, 0}, 1},   {{H, 65536, 1, 3840, 15, 0}, 2},
      {{H, 131072, 1, 3840, 15, 0}, 2}, {{H, 2097152, 1, 2048, 8, 0}, 1},
  };
  ASSERT_EQ(expected.size(), 38u);
  std::map<Combination, int> actual;
  for (ProcessorId id : allDevices())
    ++actual[{static_cast<int>(getInstSet(id)), getProgramLocations(id), getNumberOfPages(id),
              getDataLocations(id), getNumberOfBanks(id), firstGprOffset(id)}];
  EXPECT_EQ(actual, expected);
}

TEST(DeviceTable, PagesAndBanksFollowFromTheSizes) {
  for (ProcessorId id : allDevices()) {
    uint32_t perPage = getLocationsPerPage(id), perBank = getLocationsPerBank(id);
    // Pages and banks are the sizes divided by the unit, rounded up: a Wren with 384 program
    // locations and 512 per page has one page.
    EXPECT_EQ(getNumberOfPages(id), (getProgramLocations(id) + perPage - 1) / perPage) << id;
    EXPECT_EQ(getNumberOfBanks(id), (getDataLocations(id) + perBank - 1) / perBank) << id;
    // The one partial case: a Wren with 80 data locations and 32 per bank has 3 banks covering 96,
    // so the exact product check is skipped for it.
    bool partialBank = getInstSet(id) == InstSet::Wren && getDataLocations(id) == 80;
    if (!partialBank) {
      EXPECT_EQ(getDataLocations(id), getNumberOfBanks(id) * perBank) << id;
    }
  }
}

TEST(DeviceTable, CodesAndNamesConvertBackToTheirRow) {
  for (ProcessorId id : allDevices()) {
    TovaProcType code = getTovaProcType(id);
    // Codes are nonzero and only their low 16 bits count: 0x10000 plus the code is still
    // supported, and 0xABCD0000 | code maps back to the same row.
    EXPECT_NE(code, 0);
    EXPECT_EQ(convertTovaProcType(code), id);
    EXPECT_TRUE(isTovaProcTypeSupported(0x10000u + code));
    EXPECT_EQ(convertTovaProcType(0xABCD0000u | code), id);

    // found is preset to an impossible row, so a lookup that reports success without writing is
    // caught.
    ProcessorId found = -7;
    EXPECT_TRUE(convertTovaProcName(getTovaProcName(id), &found));
    EXPECT_EQ(found, id);
    found = -7;
    EXPECT_TRUE(convertTovaProcName(lower(getTovaProcName(id)), &found));
    EXPECT_EQ(found, id);
  }
}

TEST(DeviceTable, ExactlyTheTableCodesAreSupported) {
  std::set<uint32_t> codes;
  for (ProcessorId id : allDevices())
    codes.insert(getTovaProcType(id));
  // The 179 codes are distinct; every 16-bit value is then tried, so exactly those codes and no
  // others may be supported.
  EXPECT_EQ(codes.size(), 179u);
  int supported = 0;
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    bool isSupported = isTovaProcTypeSupported(code);
    supported += isSupported;
    EXPECT_EQ(isSupported, codes.count(code) == 1) << code;
  }
  EXPECT_EQ(supported, 179);
  EXPECT_FALSE(isTovaProcTypeSupported(0));
  EXPECT_FALSE(isTovaProcTypeSupported(0x10000));
}

TEST(DeviceTable, UnknownNamesLeaveTheOutputAlone) {
  std::string known = getTovaProcName(5);
  // Lookups match a whole name only: empty, unknown, padded on either side or one character short
  // all fail and leave the output at 42.
  for (std::string name : {std::string(), std::string("nosuch"), known + " ",
                           known.substr(0, known.size() - 1), " " + known}) {
    ProcessorId out = 42;
    EXPECT_FALSE(convertTovaProcName(name, &out)) << '"' << name << '"';
    EXPECT_EQ(out, 42);
  }
}

TEST(DeviceTable, BankArithmetic) {
  ProcessorId lark = firstOf(InstSet::Lark, 32), lark12 = firstOf(InstSet::Lark, 12);
  ProcessorId kite = firstOf(InstSet::Kite), wren = firstOf(InstSet::Wren);
  ProcessorId wren7 = firstOf(InstSet::Wren, 7), wren8 = firstOf(InstSet::Wren, 8);
  ProcessorId hawk = firstOf(InstSet::Hawk);

  struct Bank {
    ProcessorId id;
    uint32_t address;
    uint16_t number;
    uint32_t offset;
  };
  // Lark banks hold 128 locations, Kite and Hawk 256, Wren 32: 0x1A5 on a Lark is bank 3 (0x180)
  // plus 0x25. In the last two rows 0xFF80007F >> 7 is 0x1FF0000, whose low 16 bits give bank 0,
  // and 0x8001FF >> 7 is 0x10003, giving bank 3.
  const Bank banks[] = {
      {lark, 0x1FF, 3, 0x7F},  {kite, 0x1FF, 1, 0xFF},  {wren, 0x7F, 3, 0x1F},
      {hawk, 0xFFF, 15, 0xFF}, {lark, 0x1A5, 3, 0x25},  {kite, 0x1A5, 1, 0xA5},
      // Only 16 bits of the shifted address are kept.
      {lark, 0xFF80007Fu, 0, 0x7F}, {lark, 0x00800000u | 0x1FF, 3, 0x7F},
  };
  for (const Bank &b : banks) {
    EXPECT_EQ(getDataBankNumber(b.id, b.address), b.number) << getTovaProcName(b.id) << " " << b.address;
    EXPECT_EQ(getDataBankOffset(b.id, b.address), b.offset) << getTovaProcName(b.id) << " " << b.address;
  }

  struct Gpr {
    ProcessorId id;
    uint32_t address;
    bool gpr;
  };
  // Only the offset decides: a Kite's area starts at 0x20, so 0x120 qualifies and 0x11F does not;
  // on wren8 0xFFFFFFFF has offset 0x1F, past 8.
  const Gpr gprs[] = {
      {kite, 0x120, true},   {kite, 0x11F, false},  {lark, 0x8C, false},  {lark, 0xA0, true},
      {lark12, 0x8C, true},  {lark12, 0x8B, false}, {wren7, 0x07, true},  {wren8, 0x07, false},
      {wren8, 0x08, true},   {hawk, 0x000, true},   {hawk, 0xFFF, true},
      // Beyond the device's data memory only the offset counts.
      {wren8, 0xFFFFFFFFu, true},
  };
  for (const Gpr &g : gprs)
    EXPECT_EQ(isGpr(g.id, g.address), g.gpr) << getTovaProcName(g.id) << " " << g.address;
}

TEST(DeviceTable, HawkGeometry) {
  for (ProcessorId id : allDevices()) {
    // Only Hawk devices address more than 16 bits of program memory, and a Hawk has one page, or
    // none when it lists no program locations.
    EXPECT_EQ(getMaxROMAddr(id) > 0xFFFF, getInstSet(id) == InstSet::Hawk) << id;
    EXPECT_LE(getMaxRAMAddr(id), 0xFFFFu);
    if (getInstSet(id) != InstSet::Hawk)
      continue;
    EXPECT_EQ(getNumberOfPages(id), getProgramLocations(id) == 0 ? 0u : 1u) << id;
  }
}

TEST(DeviceTableDeathTest, BrokenPreconditionsAbortNamingTheSource) {
  // 180 is one past the last row; the name lookup's abort carries only its assertion text, so that
  // case is matched on that text instead of the source path.
  EXPECT_DEATH(getInstSet(0), "LanguageToolShared/mgproc");
  EXPECT_DEATH(getInstSet(180), "LanguageToolShared/mgproc");
  EXPECT_DEATH(getRomWidth(-1), "LanguageToolShared/mgproc");
  EXPECT_DEATH(getTovaProcName(-5), "Assertion failed: 0,");
  EXPECT_DEATH(convertTovaProcType(0), "LanguageToolShared/mgproc");
}

// docs/devices.md is what users read to pick a name or code: it must list the table.
TEST(DeviceTable, DocumentationListsEveryDevice) {
  std::ifstream in(TOVA_SOURCE_DIR "/docs/devices.md");
  ASSERT_TRUE(in) << "docs/devices.md missing";
  std::vector<std::string> rows;
  std::string line;
  // Table rows are recognized by a digit as the third character, as in "| 12 |", so header and
  // separator lines are skipped; rows[id - 1] then requires the document to list devices in table
  // order.
  while (std::getline(in, line))
    if (line.size() > 2 && line[0] == '|' && std::isdigit(static_cast<unsigned char>(line[2])))
      rows.push_back(line);
  ASSERT_EQ(rows.size(), 179u);
  const char *familyNames[] = {"", "Lark", "Kite", "Wren", "Hawk"};
  for (ProcessorId id : allDevices()) {
    char code[8];
    // Codes print as 0x and four upper-case hex digits, six characters plus the terminator in an
    // eight-byte buffer.
    std::snprintf(code, sizeof code, "0x%04X", getTovaProcType(id));
    std::ostringstream want;
    want << "| " << id << " | " << getTovaProcName(id) << " | " << code << " | "
         << familyNames[static_cast<int>(getInstSet(id))] << " | " << getProgramLocations(id) << " | "
         << getNumberOfPages(id) << " | " << getDataLocations(id) << " | " << getNumberOfBanks(id)
         << " | " << firstGprOffset(id) << " |";
    EXPECT_EQ(rows[id - 1], want.str());
  }
}

}  // namespace
