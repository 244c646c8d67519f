// The map file of a finished link, and the executable written before it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "Numbered.h"
#include "OutputProbe.h"
#include "Process.h"
#include "common/Error.h"
#include "linker/MapFile.h"

using testsupport::CoffBuilder;
using testsupport::TempDir;

namespace {

// Used as a processor id for word-addressed links: in the cases below, its sections' byte sizes
// count two bytes to each program address, and the option header must carry it back unchanged.
constexpr uint16_t kLark = 0x4068;
// The second processor id, whose program addresses each hold one byte, so a 3-byte section at
// 0x1FFF0 covers 0x1FFF0 to 0x1FFF2.
constexpr uint16_t kHawk = 0x801C;

// std::getline drops nothing but the newline, and a trailing newline yields no final empty line,
// so "a\n\n" gives {"a", ""}.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The map file's lines; every line must end in CR LF.
std::vector<std::string> mapLines(const std::string &path) {
  // Read whole so that a missing CR on any line, including the last one, is reported line by line
  // instead of failing one comparison.
  std::string text = testsupport::readText(path);
  std::vector<std::string> lines = linesOf(text);
  for (std::string &line : lines) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR: " << line;
    // The CR is dropped only after the check, so the expected lines below can be written without
    // it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// The lines from the one equal to first up to, not including, the next empty line.
std::vector<std::string> block(const std::vector<std::string> &lines, const std::string &first) {
  // If first is absent, find returns end and the result is empty; otherwise the result starts with
  // first itself, so a table block holds title, heads and dashes before any row.
  std::vector<std::string> result;
  auto at = std::find(lines.begin(), lines.end(), first);
  for (; at != lines.end() && !at->empty(); ++at) result.push_back(*at);
  return result;
}

// Sorted so that comparisons do not depend on readdir's order; a directory that cannot be opened
// reads as empty.
std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- a small link

class SmallLink : public ::testing::Test {
protected:
  void SetUp() override {
    // The link's processor must match the one the input declares, with a ROM width of 14 that the
    // executable test reads back.
    probe.processor(kLark);
    CoffBuilder a("a.o");
    a.processor(kLark, 14, 8);
    a.section(".text", STYP_TEXT, {0x01, 0x30, 0x02, 0x00});
    a.section(".idata", STYP_DATA, {0x41, 0x42});
    a.bss(".udata", 3);
    a.file("a.c");
    // main at 0 and loop at 1 sit inside .text, which becomes the first two program addresses.
    a.function("main", 1, 0);
    a.symbol("loop", 1, 1, C_LABEL);
    a.symbol("table", 0x20, 2, C_EXT);
    a.symbol("counter", 0x22, 3, C_STAT);
    a.symbol(".eof", 0, N_DEBUG, C_FILE);
    // Defined after the .eof that closes a.c, so its map rows show no file.
    a.symbol("late", 3, 1, C_EXT);
    a.line(".text", 0, 5, 0, 2);
    probe.input(a.build());
    // Addresses 0 to 0x7FF give the 2048 that the utilization line counts against.
    Memory &page = probe.codePage("page0", 0, 0x7FF);
    Memory &bank = probe.dataBank("gpr0", 0x20, 0x7F);
    // The 4-byte .text takes addresses 0 and 1, and .cinit at 2 takes 2 and 3, so the two merge
    // into one usage range 0x000000 to 0x000003; .idata_i at 0x10 adds 0x10 and 0x11, six
    // addresses in all.
    probe.place(".text", Coff::code, page, 4, {"a.o"}, 0);
    probe.place(".cinit", Coff::romdata, page, 4, {}, 2);
    probe.place(".idata_i", Coff::romdata, page, 4, {}, 0x10);
    probe.place(".idata", Coff::idata, bank, 2, {"a.o"}, 0x20);
    probe.place(".udata", Coff::udata, bank, 3, {"a.o"}, 0x22);
    probe.initTable({0, 0});
    probe.outputFile(dir.file("out.cof"));
    probe.mapFile(dir.file("out.map"));
  }

  // Assembles and writes, expecting a failure that reported itself; what it printed.
  std::string failingWrite() {
    // A failure has to be reported by printing it and counting it through Error, not by filling
    // err; the capture holds what was printed so callers can compare the whole message.
    probe.assemble();
    std::string err;
    int errors = Error::errors();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(probe.write(err));
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    // Exactly one reported error, so a write that fails twice or reports nothing fails the test.
    EXPECT_EQ(Error::errors(), errors + 1);
    return printed;
  }

  TempDir dir;
  // Declared before probe, which keeps a reference to it, so it is built first and destroyed after
  // probe.
  Linker linker;
  LinkerOutputProbe probe{linker};
};

TEST_F(SmallLink, MapFileLineForLine) {
  probe.assemble();
  std::string err;
  ASSERT_TRUE(probe.write(err)) << err;
  std::vector<std::string> lines = mapLines(dir.file("out.map"));
  ASSERT_GT(lines.size(), 2u);
  // The creation time follows the asctime layout, with the day of the month padded by a space, so
  // only its shape can be checked.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Linker Map File - Created [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                    "\\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << lines[1];
  // Replacing the date makes the rest of the file comparable with fixed text.
  lines[1] = "Linker Map File - Created <date>";
  // Symbols sorted by name list program memory rows before data rows, and the address table orders
  // each location by address.
  std::vector<std::string> expected = linesOf(
      "TELVAR 3.10.03, Linker\n"
      "Linker Map File - Created <date>\n"
      "\n"
      "                                 Section Info\n"
      "                  Section       Type    Address   Location Size(Bytes)\n"
      "                ---------  ---------  ---------  ---------  ---------\n"
      "                    .text       code   0x000000    program   0x000004\n"
      "                   .cinit    romdata   0x000002    program   0x000004\n"
      "                 .idata_i    romdata   0x000010    program   0x000004\n"
      "                   .idata      idata   0x000020       data   0x000002\n"
      "                   .udata      udata   0x000022       data   0x000003\n"
      "\n"
      "\n"
      "\n"
      "                              Program Memory Usage \n"
      "                               Start         End      \n"
      "                           ---------   ---------      \n"
      "                            0x000000    0x000003      \n"
      "                            0x000010    0x000011      \n"
      "            6 out of 2048 program addresses used, program memory utilization is 0%\n"
      "\n"
      "\n"
      "\n"
      "                              Symbols - Sorted by Name\n"
      "                     Name    Address   Location    Storage File                     \n"
      "                ---------  ---------  ---------  --------- ---------                \n"
      "                     late   0x000003    program     extern                          \n"
      "                     loop   0x000001    program     static a.c                      \n"
      "                     main   0x000000    program     extern a.c                      \n"
      "                  counter   0x000022       data     static a.c                      \n"
      "                    table   0x000020       data     extern a.c                      \n"
      "\n"
      "\n"
      "\n"
      "                              Symbols - Sorted by Address\n"
      "                     Name    Address   Location    Storage File                     \n"
      "                ---------  ---------  ---------  --------- ---------                \n"
      "                     main   0x000000    program     extern a.c                      \n"
      "                     loop   0x000001    program     static a.c                      \n"
      "                     late   0x000003    program     extern                          \n"
      "                    table   0x000020       data     extern a.c                      \n"
      "                  counter   0x000022       data     static a.c                      \n"
      "\n"
      "\n");
  // One comparison over whole lines catches column widths and the three empty lines that separate
  // the tables.
  EXPECT_EQ(lines, expected);
}

TEST_F(SmallLink, ExecutableReadsBackCleanWithItsContents) {
  probe.assemble();
  std::string err;
  ASSERT_TRUE(probe.write(err)) << err;
  // No scratch or partial files may remain beside the two outputs.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"out.cof", "out.map"}));
  auto exe = Coff::make(dir.file("out.cof"));
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->verify());
  EXPECT_EQ(exe->cFileHdr.f_flags, F_EXECUTABLE);
  EXPECT_EQ(exe->cOptHdr.proc_type, kLark);
  EXPECT_EQ(exe->cOptHdr.rom_width_bits, 14u);
  // The executable numbers sections in this order, which is not the order in which they were
  // placed.
  ScnNumbers numbers{{1, ".text"}, {2, ".idata"}, {3, ".idata_i"}, {4, ".udata"}, {5, ".cinit"}};
  EXPECT_EQ(exe->cScnNum, numbers);
  const Data &image = exe->cRawData.at(".idata_i");
  // Each byte of .idata, 0x41 and 0x42, appears in the image followed by 0x34.
  EXPECT_EQ(std::vector<uint8_t>(image.bytes(), image.bytes() + image.size()),
            (std::vector<uint8_t>{0x41, 0x34, 0x42, 0x34}));
  EXPECT_EQ(exe->cScnHdr.at(".udata").s_size, 3u);
  // .udata holds no bytes in the file: its header keeps the size but points at no raw data.
  EXPECT_EQ(exe->cScnHdr.at(".udata").s_scnptr, 0u);
  EXPECT_EQ(exe->cSymbols.size(), 9u);
  EXPECT_EQ(exe->cLineNums.at(".text").size(), 1u);
  // counter's section, .udata, is the fourth of the output.
  EXPECT_EQ(exe->cSymbols[6].n_scnum, 4);
}

TEST_F(SmallLink, StrippedLinkHasNoSymbolsNoLinesAndEmptySymbolTables) {
  probe.strip();
  probe.assemble();
  std::string err;
  ASSERT_TRUE(probe.write(err)) << err;
  auto exe = Coff::make(dir.file("out.cof"));
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->verify());
  // The stripped header flags differ from the F_EXECUTABLE value that the unstripped link writes.
  EXPECT_EQ(exe->cFileHdr.f_flags, 0x0086);
  EXPECT_TRUE(exe->cSymbols.empty());
  EXPECT_TRUE(exe->cLineNums.empty());
  std::vector<std::string> lines = mapLines(dir.file("out.map"));
  // Three lines are the title, the column heads and the dashes, so neither table has a row.
  EXPECT_EQ(block(lines, "                              Symbols - Sorted by Name").size(), 3u);
  EXPECT_EQ(block(lines, "                              Symbols - Sorted by Address").size(), 3u);
}

TEST_F(SmallLink, InconsistentOutputIsRefusedAndNothingIsWritten) {
  // A symbol naming a section its input lacks cannot be numbered in the output.
  probe.firstInput().cSymbols[2].n_scnum = 9;
  // Existing contents show whether a refused write touched the old file.
  testsupport::writeText(dir.file("out.cof"), "old");
  probe.assemble();
  std::string err;
  EXPECT_FALSE(probe.write(err));
  EXPECT_EQ(err, "Internal Coff output file is corrupt.");
  // The old executable is left as it was and no map appears, so the check runs before any file is
  // written.
  EXPECT_EQ(testsupport::readText(dir.file("out.cof")), "old");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"out.cof"}));
}

TEST_F(SmallLink, ExecutableThatCannotBeWrittenFailsAndLeavesNothingBehind) {
  // The output name is a directory: the finished file cannot take its name.
  ::mkdir(dir.file("out.cof").c_str(), 0755);
  // The error names the directory that could not become the executable.
  EXPECT_EQ(failingWrite(), "Error - Could not open Coff file '" + dir.file("out.cof") + "' for writing.\n");
  // Only the directory remains, and the map is never written once the executable fails.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"out.cof"}));
  EXPECT_FALSE(testsupport::exists(dir.file("out.map")));
}

TEST_F(SmallLink, ExecutableInAMissingDirectoryFails) {
  probe.outputFile(dir.file("missing/out.cof"));
  EXPECT_EQ(failingWrite(), "Error - Could not open Coff file '" + dir.file("missing/out.cof") + "' for writing.\n");
  // Nothing is created, not even the missing directory.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}

TEST_F(SmallLink, MapFileThatCannotBeOpenedFailsTheLinkAfterTheExecutable) {
  std::string map = dir.file("missing/out.map");
  probe.mapFile(map);
  EXPECT_EQ(failingWrite(), "Error - Could not open map file '" + map + "' for writing.\n");
  // The executable is written, and still reads back, before the map fails, so a failed map does
  // not undo it.
  EXPECT_TRUE(Coff::make(dir.file("out.cof")));
}

// The map takes its name as the executable does: never a device's.
TEST_F(SmallLink, MapFileNamingADeviceFailsTheLink) {
  probe.mapFile("/dev/full");
  EXPECT_EQ(failingWrite(), "Error - Could not open map file '/dev/full' for writing.\n");
}

// ---------------------------------------------------------------- map contents

struct Scn {
  // Only the fields the map reads: name, flags that pick the location, address and size in bytes.
  std::string name;
  uint32_t flags;
  uint32_t paddr;
  uint32_t size;
};

// An executable as the map reads it: headers, symbols and strings only.
Coff executable(uint16_t processor, const std::vector<Scn> &sections) {
  // Sections are numbered from 1 in the order given, and each header's short name keeps at most
  // eight characters, without a terminator when all eight are used.
  Coff coff;
  coff.cOptHdr.proc_type = processor;
  int number = 0;
  for (const Scn &s : sections) {
    coff.cScnNum[++number] = s.name;
    scnhdr &hdr = coff.cScnHdr[s.name];
    std::copy(s.name.begin(), s.name.begin() + std::min<size_t>(8, s.name.size()), hdr._s_name);
    hdr.s_flags = s.flags;
    hdr.s_paddr = s.paddr;
    hdr.s_size = s.size;
  }
  return coff;
}

std::vector<std::string> writeMap(Coff &coff, uint32_t progMemSize) {
  // Each call gets its own directory, removed when it returns, after the lines have been read.
  TempDir dir;
  EXPECT_TRUE(MapFile::write(dir.file("m.map"), coff, progMemSize));
  return mapLines(dir.file("m.map"));
}

struct UsageCase {
  const char *name;
  uint16_t processor;
  std::vector<Scn> sections;
  uint32_t progMemSize;
  std::vector<std::string> ranges;
  std::string utilization;
};

// Lets gtest print a failing parameter by its case name instead of by its bytes.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class ProgramMemoryUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ProgramMemoryUsage, RangesAndUtilization) {
  const UsageCase &c = GetParam();
  Coff coff = executable(c.processor, c.sections);
  // The block is title, heads, dashes, one row per range, then the utilization line, which the
  // empty line after it ends.
  std::vector<std::string> usage = block(writeMap(coff, c.progMemSize), "                              Program Memory Usage ");
  // At least the three header lines and the utilization line, so an empty list of ranges still
  // leaves the slice below valid.
  ASSERT_GE(usage.size(), 4u);
  std::vector<std::string> ranges(usage.begin() + 3, usage.end() - 1);
  for (std::string &range : ranges) {
    // "  0x000000    0x000006  " -> "0x000000 0x000006"
    std::istringstream in(range);
    std::string start, end;
    in >> start >> end;
    range = start + " " + end;
  }
  EXPECT_EQ(ranges, c.ranges);
  // The utilization line is indented twelve spaces.
  EXPECT_EQ(usage.back(), "            " + c.utilization);
}

constexpr uint32_t kCode = STYP_TEXT;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramMemoryUsage,
    ::testing::Values(
        UsageCase{"GapsAndOverlapsOnWords", kLark,
                  {{"a", kCode, 0, 8}, {"b", kCode, 4, 6}, {"c", kCode, 16, 3}, {"d", STYP_BSS, 0x20, 9}}, 8192,
                  {"0x000000 0x000006", "0x000010 0x000011"},
                  "9 out of 8192 program addresses used, program memory utilization is 0%"},
        UsageCase{"EmptySectionOpensNothing", kLark, {{"a", kCode, 0, 2}, {"e", kCode, 5, 0}, {"f", kCode, 1, 2}},
                  8192, {"0x000000 0x000001"}, "2 out of 8192 program addresses used, program memory utilization is 0%"},
        UsageCase{"AlmostFull", kLark, {{"a", STYP_ROMDATA, 0, 16382}}, 8192, {"0x000000 0x001ffe"},
                  "8191 out of 8192 program addresses used, program memory utilization is 99%"},
        UsageCase{"SixtyFourKLocationsCountWhole", kLark, {{"a", kCode, 0, 0x20000}}, 0x20000,
                  {"0x000000 0x00ffff"},
                  "65536 out of 131072 program addresses used, program memory utilization is 50%"},
        UsageCase{"NoProgramMemoryDeclared", kLark, {{"a", kCode, 0, 2}}, 0, {"0x000000 0x000000"},
                  "1 out of 0 program addresses used, program memory utilization is 100%"},
        UsageCase{"NothingInProgramMemory", kLark, {{"e", kCode, 0, 0}, {"d", STYP_DATA, 0x20, 4}}, 100, {},
                  "0 out of 100 program addresses used, program memory utilization is 0%"},
        UsageCase{"BytesOnHawk", kHawk, {{"a", kCode, 0x1FFF0, 3}, {"f", kCode, 0x1FFF3, 1}}, 0x200000,
                  {"0x01fff0 0x01fff3"}, "4 out of 2097152 program addresses used, program memory utilization is 0%"},
        UsageCase{"AddressBeyondSixDigitsShownWhole", kHawk, {{"a", kCode, 0x1000000, 2}}, 0x200000,
                  {"0x01000000 0x01000001"},
                  "2 out of 2097152 program addresses used, program memory utilization is 0%"}),
    testsupport::caseName);

TEST(MapContents, SectionRowsShortenOnlyDataActivationRecordNames) {
  // Data activation record sections differ from code only in their flags.
  Coff coff = executable(kLark, {{"p\\q", kCode, 0, 2}, {"x", STYP_ACTREC, 0x30, 4}, {"y", STYP_ACTREC, 0x40, 1}});
  // Names longer than eight characters live in the string table.
  coff.cScnNum[2] = "dir\\sub/f.c_ar";
  coff.cScnHdr["dir\\sub/f.c_ar"] = coff.cScnHdr.at("x");
  coff.cScnHdr.erase("x");
  coff.cScnNum[3] = "a/b/c";
  coff.cScnHdr["a/b/c"] = coff.cScnHdr.at("y");
  coff.cScnHdr.erase("y");
  std::vector<std::string> table = block(writeMap(coff, 100), "                                 Section Info");
  // Of the traced names, "dir\\sub/f.c_ar" shows as "sub/f.c_ar" and "a/b/c" as "c", while the
  // code section's "p\\q" is shown whole, right-aligned in the 25-wide name column.
  EXPECT_EQ(table, (std::vector<std::string>{
                       "                                 Section Info",
                       "                  Section       Type    Address   Location Size(Bytes)",
                       "                ---------  ---------  ---------  ---------  ---------",
                       std::string(22, ' ') + "p\\q       code   0x000000    program   0x000002",
                       "               sub/f.c_ar     actrec   0x000030       data   0x000004",
                       "                        c     actrec   0x000040       data   0x000001",
                   }));
}

TEST(MapContents, SymbolFilesFollowNestingAndTheWalkStaysInsideTheTable) {
  CoffBuilder b("x.o");
  b.section(".text", kCode, {0, 0});
  // An .eof with no open file must be ignored.
  b.symbol(".eof", 0, N_DEBUG, C_FILE);  // closes nothing
  b.file("x.c");
  // Files nest: y.c opens inside x.c, so s1 belongs to y.c and, after the first .eof, s2 to x.c,
  // and after the second s3 to no file.
  b.file("y.c");
  b.symbol("s1", 1, 1, C_STAT);
  b.symbol(".eof", 0, N_DEBUG, C_FILE);
  b.symbol("s2", 2, 1, C_EXT);
  b.symbol(".eof", 0, N_DEBUG, C_FILE);
  b.symbol("s3", 3, 1, C_EXT);
  // A .file with no aux entry gives the symbols after it no file name.
  b.symbol(".file", 0, N_DEBUG, C_FILE);  // no aux entry to name it
  b.symbol("a_symbol_name_of_thirty_chars", 4, 1, C_EXT);
  b.symbol("tail", 5, 1, C_EXT);
  // The function entry gets no row of its own.
  b.symbol("dbg", 6, 1, C_FCN);
  Coff coff = b.build();
  coff.cOptHdr.proc_type = kLark;
  // The last symbol claims five aux entries past the end of the table, and the walk must stop at
  // the table's end.
  coff.cSymbols.back().n_numaux = 5;
  std::vector<std::string> rows = block(writeMap(coff, 100), "                              Symbols - Sorted by Name");
  // A name longer than the column is printed whole, pushing the address cell right.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "                              Symbols - Sorted by Name",
                      "                     Name    Address   Location    Storage File                     ",
                      "                ---------  ---------  ---------  --------- ---------                ",
                      "a_symbol_name_of_thirty_chars   0x000004    program     extern                          ",
                      "                       s1   0x000001    program     static y.c                      ",
                      "                       s2   0x000002    program     extern x.c                      ",
                      "                       s3   0x000003    program     extern                          ",
                      "                     tail   0x000005    program     extern                          ",
                  }));
}

TEST(MapContents, SymbolRowsShowWideAddressesWholeAndCutNoName) {
  CoffBuilder b("x.o");
  b.section(".text", kCode, {0, 0});
  b.file("a_source_file_name_of_thirty.c");
  // Exactly 25 characters fill the name column, leaving one space before the eight-digit address.
  b.symbol("name_of_exactly_25_chars_", 0x1234567, 1, C_EXT);
  b.symbol("top", 0xFFFFFF, 1, C_STAT);
  b.symbol("wide", 0xABCDEF01, 1, C_EXT);
  Coff coff = b.build();
  coff.cOptHdr.proc_type = kHawk;
  // Sorted by address: 0xffffff, which still fits six digits, comes before both eight-digit ones.
  std::vector<std::string> rows = block(writeMap(coff, 100), "                              Symbols - Sorted by Address");
  // A thirty-character file name is printed whole and drops the padding after it.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "                              Symbols - Sorted by Address",
                      "                     Name    Address   Location    Storage File                     ",
                      "                ---------  ---------  ---------  --------- ---------                ",
                      "                      top   0xffffff    program     static a_source_file_name_of_thirty.c",
                      "name_of_exactly_25_chars_ 0x01234567    program     extern a_source_file_name_of_thirty.c",
                      "                     wide 0xabcdef01    program     extern a_source_file_name_of_thirty.c",
                  }));
}

// The first two cells of each row of a table: the name and the address.
std::vector<std::pair<std::string, std::string>> namesAndAddresses(const std::vector<std::string> &table) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Rows start after the title, the heads and the dashes.
  for (size_t k = 3; k < table.size(); ++k) {
    std::istringstream in(table[k]);
    std::string name, second, address;
    in >> name >> second;
    // The section table has the type between the two.
    if (second.rfind("0x", 0) != 0) in >> address;
    rows.emplace_back(name, second.rfind("0x", 0) == 0 ? second : address);
  }
  return rows;
}

// An address as the map shows it: six digits, or eight for one that needs them.
std::string hexCell(uint32_t value) {
  char text[16];
  // Matches the map: 0xFFFFFF gives "0xffffff", 0x1000000 gives "0x01000000".
  std::snprintf(text, sizeof text, value > 0xFFFFFF ? "0x%08x" : "0x%06x", value);
  return text;
}

// The tables list their rows in the order that std::sort by the records' orderings
// gives them, even where rows tie (equal names, equal addresses), as the map has
// always shown them; names that are all different, the map sorts by other means,
// and rows that tie nowhere it moves into their places in place. Symbol rows sort
// by address in passes over the groups of bits in which their addresses differ:
// two, three (every bit) or none (rows already in order).
TEST(MapContents, RowsComeInTheOrderThatSortingTheRecordsGives) {
  // Values 0 to 88, so 598 sections must share addresses, which makes ties for the section sort.
  auto shared = [](int k) { return static_cast<uint32_t>(k * 31 % 89); };
  const struct {
    const char *what;
    std::function<std::string(int)> name;
    std::function<uint32_t(int)> address;
    std::function<int8_t(int)> storage;
    std::function<uint32_t(int)> sectionAddress;
  } cases[] = {
      {"numbered externals", [](int k) { return testsupport::numbered("_section_", k); },
       [](int k) { return static_cast<uint32_t>(k * 7919 % 5003); }, [](int) -> int8_t { return C_EXT; }, shared},
      {"statics that share names and addresses", [](int k) { return testsupport::numbered("_label_", k % 13); },
       [](int k) { return static_cast<uint32_t>(k % 97); },
       [](int k) -> int8_t { return k % 3 == 0 ? C_EXT : C_STAT; }, shared},
      {"externals at shared addresses", [](int k) { return testsupport::numbered("e", k); },
       [](int k) { return static_cast<uint32_t>(k / 4); }, [](int) -> int8_t { return C_EXT; }, shared},
      {"externals in many runs, sections at addresses of their own",
       [](int k) { return testsupport::numbered("_scattered_", k * 7919 % 3001); },
       [](int k) { return static_cast<uint32_t>(k * 101 % 3001); }, [](int) -> int8_t { return C_EXT; },
       [](int k) { return static_cast<uint32_t>(k * 7919 % 4001); }},
      {"addresses that differ in every bit", [](int k) { return testsupport::numbered("w", k); },
       [](int k) { return static_cast<uint32_t>(k) * 2654435761u; }, [](int) -> int8_t { return C_EXT; }, shared},
      {"names in the order of their addresses", [](int k) { return testsupport::numbered("n", 10000 + k); },
       [](int k) { return static_cast<uint32_t>(3 * k); }, [](int k) -> int8_t { return k % 2 ? C_EXT : C_STAT; },
       shared},
      {"names in the order of their addresses, two at each",
       [](int k) { return testsupport::numbered("n", 10000 + k); }, [](int k) { return static_cast<uint32_t>(k / 2); },
       [](int) -> int8_t { return C_EXT; }, shared},
  };
  // Each case builds 3000 symbols and the same records in the same order, so the map and std::sort
  // start from equal input.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CoffBuilder b("x.o");
    b.section(".text", kCode, {0, 0});
    std::vector<SymbolInfo> records;
    for (int k = 0; k < 3000; ++k) {
      b.symbol(c.name(k), c.address(k), 1, c.storage(k));
      records.emplace_back(c.name(k), c.address(k), SectionInfo::progMem,
                           c.storage(k) == C_EXT ? SymbolInfo::ext : SymbolInfo::stat, SymbolInfo::variable, "");
    }
    Coff coff = b.build();
    coff.cOptHdr.proc_type = kHawk;
    // Sections, which share addresses but in the last case.
    for (int k = 2; k < 600; ++k) {
      const std::string name = testsupport::numbered(".s", k);
      coff.cScnNum[k] = name;
      coff.cScnHdr[name].s_paddr = c.sectionAddress(k);
      coff.cScnHdr[name].s_flags = kCode;
    }
    std::vector<SectionInfo> sections;
    for (const auto &[number, name] : coff.cScnNum)
      sections.emplace_back(name, coff.cScnHdr.at(name).s_paddr, 0, SectionInfo::progMem, Coff::code, false, false,
                            false);
    const std::vector<std::string> map = writeMap(coff, 100);

    // The copy is sorted with the same comparator and std::sort, which does not keep the order of
    // equal rows, so tied rows must come out exactly where it puts them.
    auto expect = [](auto sorted, auto less, const std::vector<std::string> &table) {
      std::sort(sorted.begin(), sorted.end(), less);
      std::vector<std::pair<std::string, std::string>> rows;
      for (const auto &record : sorted) rows.emplace_back(record.cName, hexCell(record.cAddress));
      EXPECT_EQ(namesAndAddresses(table), rows);
      return sorted;
    };
    expect(sections, sectioninfo_address_less, block(map, "                                 Section Info"));
    const std::vector<SymbolInfo> byName =
        expect(records, symbolinfo_name_less, block(map, "                              Symbols - Sorted by Name"));
    // The address order starts from the name-sorted records, as the map's own second table does.
    expect(byName, symbolinfo_address_less, block(map, "                              Symbols - Sorted by Address"));
  }
}

TEST(MapContents, VocabularyWords) {
  EXPECT_EQ(MapFile::strType(Coff::actrec), "actrec");
  // A value outside the enumeration gives an empty word, and so do the storage class and kind
  // cases below.
  EXPECT_EQ(MapFile::strType(static_cast<Coff::ScnType>(9)), "");
  EXPECT_EQ(MapFile::strLocation(SectionInfo::dataMem), "data");
  EXPECT_EQ(MapFile::strStorageClass(SymbolInfo::stat), "static");
  EXPECT_EQ(MapFile::strStorageClass(static_cast<SymbolInfo::StorageClass>(2)), "");
  EXPECT_EQ(MapFile::strKind(SymbolInfo::function), "function");
  EXPECT_EQ(MapFile::strKind(static_cast<SymbolInfo::Kind>(2)), "");
}

}  // namespace
