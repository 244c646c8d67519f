// Whole links run by _telvar: the executable's words as the patchers write them,
// and links that stop at a refused relocation.
#include <gtest/gtest.h>

#include "CoffBuilder.h"
#include "Words.h"
#include "Process.h"
#include "coff/Coff.h"
#include "LanguageToolShared/mgproc.h"

using testsupport::CoffBuilder;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

using patchtest::bytesOf;
using patchtest::Words;
using patchtest::wordsOf;

// Looks the device up by name and copies its processor type and ROM and RAM widths into the
// object's header, so each object of a test names the same device.
CoffBuilder object(const std::string &name, const std::string &device) {
  ProcessorId id = 0;
  convertTovaProcName(device, &id);
  CoffBuilder b(name);
  b.processor(getTovaProcType(id), getRomWidth(id), getRamWidth(id));
  return b;
}

// Each test gets a fresh TempDir: link() writes the script and the objects into it and runs
// _telvar with it as working directory, passing the objects by bare file name.
class LinkProcess : public ::testing::Test {
protected:
  // Every script gets a page of its own for the initialisation table.
  RunResult link(const std::string &script, const std::vector<CoffBuilder> &objects) {
    // The tables page is appended after the test's own lines, so no page a test declares may
    // overlap 0x400 to 0x47F.
    testsupport::writeText(dir.file("link.lkr"), script + "CODEPAGE NAME=tables START=0x400 END=0x47F\n");
    std::vector<std::string> args{"link.lkr"};
    for (const CoffBuilder &b : objects) {
      // Each object is written under the name it was built with, and that name follows the script
      // on the command line.
      std::string name = b.build().cName;
      b.writeTo(dir.file(name));
      args.push_back(name);
    }
    args.push_back("/o");
    args.push_back("out.cof");
    return testsupport::run(testsupport::programPath("_telvar"), args, dir.path());
  }

  // Reads back the executable the link wrote; passing tests assert the pointer before reading raw
  // data, and failing ones check instead that no out.cof exists.
  std::unique_ptr<Coff> output() { return Coff::make(dir.file("out.cof")); }

  TempDir dir;
};

// main.o's code is placed alone in a page at 0x100, lib.o's function in a page at
// 0x234, main.o's variables in a bank at 0x60, and the section "buf" at 0x80.
TEST_F(LinkProcess, HawkWordsFollowTheirTargets) {
  // Traced: func lies at 0x234, so the CALL word keeps address bits 1 to 8 (0x1A) and CALL2 bits 9
  // up (1); the branch at 0x104 counts from 0x106, back 3 words, written as 0x7FD; var is .udata's
  // 0x60 plus 2, 0x62; buf's size 4 and its end 0x83 fill the last two words.
  CoffBuilder main = object("main.o", "HAWKEVAL");
  main.section(".code", STYP_TEXT,
               bytesOf({0xEC00, 0xF000, 0xD000, 0xC000, 0xF000, 0x6E00, 0x0E00, 0xF000}));
  main.bss(".udata", 4);
  main.bss("buf", 4);
  uint32_t loop = main.symbol("loop", 0, 1, C_LABEL);
  uint32_t var = main.symbol("var", 2, 2, C_STAT);
  uint32_t func = main.symbol("func", 0, N_UNDEF, C_EXT);
  uint32_t sfr = main.symbol("sfr", 0xF80, N_ABS, C_EXT);
  // ".buf" stands for the section buf, so its records take that section's size and end rather than
  // an address.
  uint32_t buf = main.symbol(".buf", 0, N_UNDEF, C_EXT);
  // The two records at offset 10 apply in order: F writes var's low byte into 0x6E00, then ACCESS
  // sets bit 8 because 0x62 lies past accessram's end at 0x5F, giving 0x6F62.
  main.reloc(".code", 0, func, RELOCT_CALL)
      .reloc(".code", 2, func, RELOCT_CALL2)
      .reloc(".code", 4, loop, RELOCT_BRA)
      .reloc(".code", 6, var, RELOCT_FF1)
      .reloc(".code", 8, sfr, RELOCT_FF2)
      .reloc(".code", 10, var, RELOCT_F)
      .reloc(".code", 10, var, RELOCT_ACCESS)
      .reloc(".code", 12, buf, RELOCT_SCNSZ_LOW)
      .reloc(".code", 14, buf, RELOCT_SCNEND_LFSR2);
  CoffBuilder lib = object("lib.o", "HAWKEVAL");
  lib.section(".fcode", STYP_TEXT, bytesOf({0x0012, 0x0000}));
  lib.symbol("func", 0, 1, C_EXT);

  RunResult r = link(
      "CODEPAGE NAME=mainpage START=0x100 END=0x10F\n"
      "CODEPAGE NAME=fpage START=0x234 END=0x237\n"
      "ACCESSBANK NAME=accessram START=0x0 END=0x5F\n"
      "DATABANK NAME=gpr0 START=0x60 END=0x63\n"
      "DATABANK NAME=gpr1 START=0x80 END=0x83\n"
      "SECTION NAME=.code ROM=mainpage\n"
      "SECTION NAME=.fcode ROM=fpage\n"
      "SECTION NAME=.udata RAM=gpr0\n"
      "SECTION NAME=buf RAM=gpr1\n",
      {main, lib});
  ASSERT_EQ(r.status, 0) << r.out;
  auto out = output();
  ASSERT_TRUE(out);
  // The branch at 0x104 goes back to 0x100; var lies at 0x62, outside the access bank.
  EXPECT_EQ(wordsOf(out->cRawData.at(".code")),
            (Words{0xEC1A, 0xF001, 0xD7FD, 0xC062, 0xFF80, 0x6F62, 0x0E04, 0xF083}));
  EXPECT_EQ(wordsOf(out->cRawData.at(".fcode")), (Words{0x0012, 0x0000}));
}

// Two inputs share ".code": b.o's part follows a.o's two words, so its local
// labels and its calls move with it.
TEST_F(LinkProcess, LarkWordsOfTwoPartsOfOneSection) {
  // a.o's two words fill 0x1800 to 0x1801, so b.o's part starts at 0x1802; flag is .udata's 0xA0
  // plus 1, 0xA1, written whole by RELOCT_ALL, and the call keeps the low 11 bits of 0x1803,
  // 0x003.
  CoffBuilder a = object("a.o", "LARKEVAL");
  a.section(".code", STYP_TEXT, bytesOf({0x2000, 0x0000}));
  a.bss(".udata", 2);
  uint32_t target = a.symbol("target", 0, N_UNDEF, C_EXT);
  uint32_t flag = a.symbol("flag", 1, 2, C_STAT);
  a.reloc(".code", 0, target, RELOCT_CALL).reloc(".code", 2, flag, RELOCT_ALL);
  CoffBuilder b = object("b.o", "LARKEVAL");
  b.section(".code", STYP_TEXT, bytesOf({0x0000, 0x0000, 0x2800}));
  uint32_t self = b.symbol("target", 1, 1, C_EXT);
  // b.o's page select at its own first word becomes MOVLW of 0x1803's high byte (0x3018) and
  // 0x008A, and its goto at byte 4 keeps the low 11 bits, giving 0x2803.
  b.reloc(".code", 0, self, RELOCT_PAGESEL).reloc(".code", 4, self, RELOCT_GOTO);

  RunResult r = link(
      "CODEPAGE NAME=page START=0x1800 END=0x1804\n"
      "DATABANK NAME=gpr1 START=0xA0 END=0xA1\n"
      "SECTION NAME=.code ROM=page\n"
      "SECTION NAME=.udata RAM=gpr1\n",
      {a, b});
  ASSERT_EQ(r.status, 0) << r.out;
  auto out = output();
  ASSERT_TRUE(out);
  // target = 0x1800 + 2 + 1 = 0x1803.
  EXPECT_EQ(wordsOf(out->cRawData.at(".code")), (Words{0x2003, 0x00A1, 0x3018, 0x008A, 0x2803}));
}

TEST_F(LinkProcess, WrenCallsGotosAndPageSelectsIntoAnotherPage) {
  // The call keeps 8 bits of 0x2FF (0xFF) and the goto 9 bits (0x0FF); the page select sets the
  // bit for address bit 9 (0x5A3) and clears the one for address bit 10 (0x4C3).
  CoffBuilder main = object("main.o", "2W08A");
  main.section(".code", STYP_TEXT, bytesOf({0x900, 0xA00, 0x000, 0x000}));
  main.section(".far", STYP_TEXT, bytesOf({0x800}));
  uint32_t far = main.symbol("far", 0, 2, C_EXT);
  main.reloc(".code", 0, far, RELOCT_CALL).reloc(".code", 2, far, RELOCT_GOTO).reloc(".code", 4, far, RELOCT_PAGESEL);

  RunResult r = link(
      "CODEPAGE NAME=page0 START=0x0 END=0x3\n"
      "CODEPAGE NAME=page1 START=0x2FF END=0x2FF\n"
      "SECTION NAME=.code ROM=page0\n"
      "SECTION NAME=.far ROM=page1\n",
      {main});
  ASSERT_EQ(r.status, 0) << r.out;
  auto out = output();
  ASSERT_TRUE(out);
  // far = 0x2FF: in the lower half of page 1.
  EXPECT_EQ(wordsOf(out->cRawData.at(".code")), (Words{0x9FF, 0xAFF, 0x5A3, 0x4C3}));
  EXPECT_EQ(wordsOf(out->cRawData.at(".far")), (Words{0x800}));
}

// Only the call is refused, because 0x100 has bit 8 set; the goto to the same target at offset 0
// passes, and the failed link exits with status 1 and writes no out.cof.
TEST_F(LinkProcess, WrenCallIntoTheUpperHalfOfAPageStopsTheLink) {
  CoffBuilder main = object("main.o", "2W08A");
  main.section(".code", STYP_TEXT, bytesOf({0x900, 0xA00}));
  main.section(".far", STYP_TEXT, bytesOf({0x800}));
  uint32_t far = main.symbol("far", 0, 2, C_EXT);
  main.reloc(".code", 0, far, RELOCT_GOTO).reloc(".code", 2, far, RELOCT_CALL);

  const std::string script =
      "CODEPAGE NAME=page0 START=0x0 END=0x1\n"
      "CODEPAGE NAME=upper START=0x100 END=0x100\n"
      "SECTION NAME=.code ROM=page0\n"
      "SECTION NAME=.far ROM=upper\n";
  RunResult r = link(script, {main});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error - file './main.o', section '.code', performs a call to \n symbol 'far' which is not in "
                       "the lower half of a page.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(testsupport::exists(dir.file("out.cof")));
}

TEST_F(LinkProcess, KiteSelectsAndAnUnsupportedTypeStopTheLink) {
  // Kite has no patcher for RELOCT_TRIS, so the first link stops; the second swaps it for a page
  // select, whose two words follow the one-word bank select.
  CoffBuilder main = object("main.o", "6K01A");
  main.section(".code", STYP_TEXT, bytesOf({0x0000, 0x0000, 0x0000}));
  main.bss(".udata", 2);
  uint32_t var = main.symbol("var", 1, 2, C_STAT);
  main.reloc(".code", 0, var, RELOCT_BANKSEL).reloc(".code", 2, var, RELOCT_TRIS);

  const std::string script =
      "CODEPAGE NAME=page START=0x0 END=0x2\n"
      "DATABANK NAME=gpr3 START=0x320 END=0x321\n"
      "SECTION NAME=.code ROM=page\n"
      "SECTION NAME=.udata RAM=gpr3\n";
  RunResult r = link(script, {main});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error - file './main.o', section '.code', unsupported relocation type.\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(testsupport::exists(dir.file("out.cof")));

  // Without the refused record the select is MOVLR 3 for var at 0x321.
  CoffBuilder good = object("main.o", "6K01A");
  good.section(".code", STYP_TEXT, bytesOf({0x0000, 0x0000, 0x0000}));
  good.bss(".udata", 2);
  uint32_t goodVar = good.symbol("var", 1, 2, C_STAT);
  good.reloc(".code", 0, goodVar, RELOCT_BANKSEL).reloc(".code", 2, goodVar, RELOCT_PAGESEL);
  // var lies at .udata's 0x320 plus 1, 0x321, so the page select's first word is MOVLW 0x03
  // (0xB003), followed by 0x0103.
  r = link(script, {good});
  ASSERT_EQ(r.status, 0) << r.out;
  auto out = output();
  ASSERT_TRUE(out);
  EXPECT_EQ(wordsOf(out->cRawData.at(".code")), (Words{0xBA30, 0xB003, 0x0103}));
}

TEST_F(LinkProcess, ARelocationPastItsSectionStopsTheLinkWithoutAnExecutable) {
  CoffBuilder main = object("main.o", "HAWKEVAL");
  main.section(".code", STYP_TEXT, bytesOf({0x0E00, 0x0E00}));
  uint32_t k = main.symbol("k", 0x12, N_ABS, C_EXT);
  // Offset 4 equals the section's size of two words, so the record names no word inside the data.
  main.reloc(".code", 4, k, RELOCT_LOW);

  RunResult r = link("CODEPAGE NAME=page START=0x0 END=0xFF\n", {main});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error - file './main.o', section '.code', relocation at offset 0x00000004 lies outside the "
                       "section's 4 bytes of data.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(testsupport::exists(dir.file("out.cof")));
}

}  // namespace
