// Assembling the executable from placed and loaded inputs: section numbers, the
// symbol table, line numbers, raw data, headers and fill sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "OutputProbe.h"
#include "common/Debug.h"
#include "common/Error.h"

using testsupport::CoffBuilder;
using testsupport::stringEntries;

namespace {

// Processor ids for probe.processor and CoffBuilder::processor. Per the cases below, kLark and
// kWren add a byte after each image and init table byte, while kKite and kHawk copy bytes as they
// are. Code locations take 2 bytes under kWren and 1 under kHawk.
constexpr uint16_t kLark = 0x4068;
constexpr uint16_t kWren = 0x2024;
constexpr uint16_t kKite = 0x6001;
constexpr uint16_t kHawk = 0x801C;

std::vector<uint8_t> bytesOf(const Data &data) {
  // The size is checked first, so bytes() is never read for an empty Data.
  return data.size() ? std::vector<uint8_t>(data.bytes(), data.bytes() + data.size()) : std::vector<uint8_t>{};
}

// The output's table of section numbers, which must number them 1 to n.
std::vector<std::string> numbering(const Coff &coff) {
  std::vector<std::string> names;
  // Walks cScnNum in iteration order and fails any entry whose number is not its position plus
  // one; gaps or a start other than 1 show up as failures, and the names are still returned.
  for (const auto &[number, name] : coff.cScnNum) {
    EXPECT_EQ(number, static_cast<int>(names.size()) + 1);
    names.push_back(name);
  }
  return names;
}

class OutputSteps : public ::testing::Test {
protected:
  // Resets Debug, so trace flags turned on in one test do not reach the next.
  void TearDown() override { Debug::cleanup(); }
  Linker linker;
  // Declared after linker and built from it, so the linker exists before the probe; each test gets
  // a fresh pair.
  LinkerOutputProbe probe{linker};
};

// ---------------------------------------------------------------- numbering

TEST_F(OutputSteps, SectionsAreNumberedByFirstOccurrenceImagesFollowTheirDataThenInitTableAndStack) {
  // Traced order: a.o gives C1 then D, and D, being idata, is followed at once by its image D_i.
  // b.o's D is already numbered, so only C2 is new. c.o adds nothing. .cinit follows all input
  // sections.
  CoffBuilder a("a.o");
  a.section("C1", STYP_TEXT);
  a.section("D", STYP_DATA);
  CoffBuilder b("b.o");
  b.section("D", STYP_DATA);
  b.section("C2", STYP_TEXT);
  CoffBuilder c("c.o");
  c.section("C1", STYP_TEXT);
  probe.input(a.build());
  probe.input(b.build());
  probe.input(c.build());
  for (const char *code : {"C1", "C2"}) probe.type(code, Coff::code);
  probe.type("D", Coff::idata);
  probe.type("D_i", Coff::romdata);

  Linker withStack;
  LinkerOutputProbe stacked(withStack);
  stacked.input(a.build());
  stacked.input(b.build());
  // Giving a stack size adds .stack to the numbering, after .cinit.
  stacked.stack(0x20);
  stacked.place("D", Coff::idata, stacked.dataBank("gpr", 0x20, 0x7F), 0);

  probe.scnNum();
  stacked.scnNum();
  EXPECT_EQ(probe.numbering(), (std::vector<std::string>{"C1", "D", "D_i", "C2", ".cinit"}));
  EXPECT_EQ(stacked.numbering(), (std::vector<std::string>{"C1", "D", "D_i", "C2", ".cinit", ".stack"}));
}

TEST_F(OutputSteps, InitTableIsNumberedWithoutAnyInitialisedData) {
  CoffBuilder a("a.o");
  a.section(".text", STYP_TEXT);
  probe.input(a.build());
  probe.type(".text", Coff::code);
  // .cinit gets a number even though no section here is idata.
  probe.scnNum();
  EXPECT_EQ(probe.numbering(), (std::vector<std::string>{".text", ".cinit"}));
}

// ---------------------------------------------------------------- symbol table

class OutputSymbols : public OutputSteps {
protected:
  // Input a.o fills output slots 0 to 119, so b.o's entries move by 120.
  void SetUp() override {
    CoffBuilder a("a.o");
    a.section(".text", STYP_TEXT, {0, 0});
    // 120 empty raw slots give a.o a symbol base of 0 and b.o a base of 120.
    for (int i = 0; i < 120; ++i) a.rawSlot(syment{});
    // Kept so a test can add entries, such as line numbers, to a.o after it is handed to the
    // probe.
    first = &probe.input(a.build());
    probe.type(".text", Coff::code);
    // Output numbers follow first occurrence: .text from a.o is 1, and .bss, first seen in b.o, is
    // 2.
    probe.type(".bss", Coff::udata);
  }
  // Builds one raw entry with its aux count set directly, so a test can claim more aux slots than
  // actually follow.
  static syment slot(const std::string &name, int16_t scnum, int8_t sclass, uint16_t type, int8_t numaux) {
    syment s;
    std::copy(name.begin(), name.end(), s._n_name);
    s.n_scnum = scnum;
    s.n_sclass = sclass;
    s.n_type = type;
    s.n_numaux = numaux;
    return s;
  }
  Coff *first = nullptr;
};

TEST_F(OutputSymbols, SecondInputsIndicesMoveByItsBaseAndSectionNumbersFollowTheOutput) {
  CoffBuilder b("b.o");
  b.bss(".bss", 2);
  b.section(".text", STYP_TEXT, {0, 0});
  uint32_t file = b.file("b.c");
  aux_fcn fcn;
  fcn.x_tagndx = 0;
  fcn.x_endndx = 35;
  fcn.x_size = 77;
  uint32_t f = b.function("f", 2, 4, C_EXT, fcn, {7, 0xFFFFFFFFu});
  aux_bobf bf;
  bf.x_endndx = 9;
  bf.x_srcndx = 11;
  uint32_t bfSlot = b.symbol(".bf", 4, 2, C_FCN, 0, {toSyment(bf)});
  aux_eobf ef;
  ef.x_srcndx = 5;
  uint32_t efSlot = b.symbol(".ef", 6, 2, C_FCN, 0, {toSyment(ef)});
  aux_eos eos;
  eos.x_tagndx = 3;
  uint32_t eosSlot = b.symbol(".eos", 2, N_ABS, C_EOS, 0, {toSyment(eos)});
  aux_arr arr;
  arr.x_tagndx = 2;
  uint32_t arrSlot = b.symbol("arr", 0, 1, C_STAT, static_cast<uint16_t>(DT_ARY << 4), {toSyment(arr)});
  aux_tag tag;
  tag.x_endndx = 8;
  uint32_t tagSlot = b.symbol("tag", 0, N_DEBUG, C_STRTAG, T_STRUCT, {toSyment(tag)});
  uint32_t ext = b.symbol("ext", 0, N_UNDEF, C_EXT);
  probe.input(b.build());

  probe.scnNum();
  probe.symbols();
  const Coff &out = probe.output();
  // Every slot of b.o, aux slots included, is copied after a.o's 120.
  ASSERT_EQ(out.cSymbols.size(), 120 + b.nextSlot());
  EXPECT_EQ(probe.fileSymBase()["a.o"], 0);
  EXPECT_EQ(probe.fileSymBase()["b.o"], 120);
  auto at = [&](uint32_t slot) { return out.cSymbols[120 + slot]; };
  auto kindAt = [&](uint32_t slot) { return out.cSymKinds[120 + slot]; };

  // .text is 1 and .bss 2 in the output, the other way round in b.o.
  EXPECT_EQ(at(f).n_scnum, 1);
  EXPECT_EQ(at(arrSlot).n_scnum, 2);
  // Special section numbers (absolute, debug, undefined) pass through unchanged.
  EXPECT_EQ(at(eosSlot).n_scnum, N_ABS);
  EXPECT_EQ(at(tagSlot).n_scnum, N_DEBUG);
  EXPECT_EQ(at(ext).n_scnum, N_UNDEF);

  // The file aux entry's offset comes out as it is in b.o.
  EXPECT_EQ(auxOf<aux_file>(at(file + 1)).x_offset, auxOf<aux_file>(b.build().cSymbols[file + 1]).x_offset);
  aux_fcn outFcn = auxOf<aux_fcn>(at(f + 1));
  // Symbol indices move by b.o's base of 120: tag index 0 becomes 120 and end index 35 becomes
  // 155. The size, 77, is not an index and stays.
  EXPECT_EQ(outFcn.x_tagndx, 120u);
  EXPECT_EQ(outFcn.x_endndx, 155u);
  EXPECT_EQ(outFcn.x_size, 77u);
  // A function with two callees takes one aux_fcn slot and then one aux_fcn_calls slot per callee,
  // and cSymKinds records each output slot's kind.
  EXPECT_EQ((std::vector<int>{kindAt(f), kindAt(f + 1), kindAt(f + 2), kindAt(f + 3)}),
            (std::vector<int>{AUX_NONE, AUX_FCN, AUX_FCN_CALLS, AUX_FCN_CALLS}));
  // A callee index names a slot of the same input; a call through a pointer names none.
  EXPECT_EQ(auxOf<aux_fcn_calls>(at(f + 2)).x_calleendx, 127u);
  EXPECT_EQ(auxOf<aux_fcn_calls>(at(f + 3)).x_calleendx, 0xFFFFFFFFu);
  // The end index of .bf moves from 9 to 129. Its source index 11 and the 5 of .ef stay. The tag
  // and end indices of .eos, the array and the tag move from 3, 2 and 8 to 123, 122 and 128.
  EXPECT_EQ(auxOf<aux_bobf>(at(bfSlot + 1)).x_endndx, 129u);
  EXPECT_EQ(auxOf<aux_bobf>(at(bfSlot + 1)).x_srcndx, 11u);
  EXPECT_EQ(auxOf<aux_eobf>(at(efSlot + 1)).x_srcndx, 5u);
  EXPECT_EQ(auxOf<aux_eos>(at(eosSlot + 1)).x_tagndx, 123u);
  EXPECT_EQ(auxOf<aux_arr>(at(arrSlot + 1)).x_tagndx, 122u);
  EXPECT_EQ(auxOf<aux_tag>(at(tagSlot + 1)).x_endndx, 128u);
}

TEST_F(OutputSymbols, AuxRunCutShortByTheTableEndsWithIt) {
  CoffBuilder b("b.o");
  b.section(".text", STYP_TEXT, {0, 0});
  b.symbol("x", 0, 1, C_EXT);
  // Slots are x at 0, then f at 1 claiming four aux slots, with only one aux slot after it at 2.
  b.rawSlot(slot("f", 1, C_EXT, static_cast<uint16_t>(DT_FCN << 4), 4));
  b.rawSlot(toSyment(aux_fcn{}));
  probe.input(b.build());
  probe.scnNum();
  probe.symbols();
  // The output has 120 + 3 = 123 entries, and the last is marked AUX_FCN, so the aux run stops at
  // the end of the table.
  EXPECT_EQ(probe.output().cSymbols.size(), 123u);
  EXPECT_EQ(probe.output().cSymKinds.back(), AUX_FCN);
}

TEST_F(OutputSymbols, StripLeavesNoSymbolsAndNoLineNumbers) {
  CoffBuilder b("b.o");
  b.section(".text", STYP_TEXT, {0, 0});
  uint32_t f = b.file("b.c");
  b.line(".text", f, 3, 0);
  probe.input(b.build());
  // With strip set before the steps run, symbols, line numbers and symbol bases all stay empty;
  // section numbering does not change.
  probe.strip();
  probe.scnNum();
  probe.symbols();
  probe.lineInfo();
  EXPECT_TRUE(probe.output().cSymbols.empty());
  EXPECT_TRUE(probe.output().cLineNums.empty());
  EXPECT_TRUE(probe.fileSymBase().empty());
  EXPECT_EQ(probe.numbering(), (std::vector<std::string>{".text", ".cinit"}));
}

TEST_F(OutputSymbols, LineNumbersOfCodeSectionsFollowInputByInputWithShiftedIndices) {
  CoffBuilder b("b.o");
  b.section(".text", STYP_TEXT, {0, 0, 0, 0});
  b.section(".idata", STYP_DATA, {1});
  // Moves by b.o's base: source index 2 becomes 122 and function index 5 becomes 125, while the
  // address 0x40 stays.
  b.line(".text", 2, 10, 0x40, 5);
  // No function index is given, so its 0 still moves to 120, as checked below.
  b.line(".text", 3, 11, 0x41);
  b.line(".idata", 2, 12, 0x20, 5);
  // .idata is typed idata, not code, so its line is left out of the output.
  probe.type(".idata", Coff::idata);
  // a.o's own line comes first in the output list.
  Coff &a = *first;
  coff_lineno own;
  // a.o's base is 0, so its own line keeps source index 1.
  own.l_srcndx = 1;
  own.l_lnno = 1;
  a.cLineNums[".text"].push_back(own);
  probe.input(b.build());
  probe.scnNum();
  probe.symbols();
  probe.lineInfo();
  const auto &lines = probe.output().cLineNums;
  ASSERT_EQ(lines.count(".idata"), 0u);
  ASSERT_EQ(lines.at(".text").size(), 3u);
  auto it = lines.at(".text").begin();
  EXPECT_EQ(it->l_srcndx, 1u);
  ++it;
  EXPECT_EQ(it->l_srcndx, 122u);
  EXPECT_EQ(it->l_fcnndx, 125u);
  EXPECT_EQ(it->l_paddr, 0x40u);
  ++it;
  // Moved whether or not the flags mark the function index as valid.
  EXPECT_EQ(it->l_fcnndx, 120u);
  EXPECT_EQ(it->l_lnno, 11);
}

// ---------------------------------------------------------------- image names

TEST_F(OutputSteps, LongImageNamesGoBehindTheLastStringInNameOrder) {
  CoffBuilder a("a.o");
  // 25 letters plus a terminating zero take offsets 4 to 29, so the next string starts at 30 and,
  // with its zero, ends before 38.
  a.string("abcdefghijklmnopqrstuvwxy");
  a.string("seven77");  // offset 30
  probe.input(a.build());
  // Only image names too long for an eight-byte header name go into the table. six666_i has 8
  // characters and stays out, aaaaaaa_i has 9 and goes in, and code sections get no image.
  probe.type("bbbbbbb", Coff::idata);
  probe.type("aaaaaaa", Coff::idata);
  probe.type("six666", Coff::idata);
  probe.type("code", Coff::code);
  probe.initScnNames();
  const auto table = stringEntries(probe.output().cStrTbl);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table.at(30), "seven77");
  // Entries go in name order, not typing order: aaaaaaa_i at 38 takes 10 bytes with its zero, so
  // bbbbbbb_i follows at 48.
  EXPECT_EQ(table.at(38), "aaaaaaa_i");
  EXPECT_EQ(table.at(48), "bbbbbbb_i");
}

TEST_F(OutputSteps, AnEmptyStringTableGetsItsFirstImageNameAtOffsetFour) {
  CoffBuilder a("a.o");
  probe.input(a.build());
  probe.type("aaaaaaa", Coff::idata);
  // An empty table still starts its first entry at offset 4, after the table's four-byte length
  // field.
  probe.initScnNames();
  EXPECT_EQ(stringEntries(probe.output().cStrTbl), (std::map<int, std::string>{{4, "aaaaaaa_i"}}));
}

// ---------------------------------------------------------------- raw data

TEST_F(OutputSteps, PartsLandAtTheirLoadedPlaces) {
  probe.processor(kLark);
  CoffBuilder a("a.o"), b("b.o");
  a.section(".text", STYP_TEXT, {1, 2, 3, 4, 5, 6});
  b.section(".text", STYP_TEXT, {7, 8, 9, 10});
  probe.input(a.build());
  probe.input(b.build());
  Memory &page = probe.codePage("page", 0, 0x7FF);
  // a.o's part takes its 6 bytes at the section start and b.o's follows from byte 6, giving 10
  // bytes in input order.
  probe.place(".text", Coff::code, page, 10, {"a.o", "b.o"}, 0x100);
  probe.scnNum();
  probe.rawData();
  EXPECT_EQ(bytesOf(probe.output().cRawData[".text"]), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A section of one part takes the part's bytes; one larger than its only part
// keeps zeros behind it; a part placed after another input's empty one lands at
// its place. Each output section must also show its own bytes, not a neighbour's.
TEST_F(OutputSteps, OnePartSectionsHoldTheirPartsBytesAndZerosBehindThem) {
  probe.processor(kHawk);
  CoffBuilder a("a.o"), b("b.o");
  a.section("whole", STYP_TEXT, {1, 2, 3, 4});
  a.section("short", STYP_TEXT, {5, 6});
  b.section("whole2", STYP_TEXT, {7, 8});
  probe.input(a.build());
  probe.input(b.build());
  Memory &page = probe.codePage("page", 0, 0xFFF);
  probe.place("whole", Coff::code, page, 4, {"a.o"}, 0x10);
  // short is placed with size 6 but its only part has 2 bytes, so four zeros follow.
  probe.place("short", Coff::code, page, 6, {"a.o"}, 0x20);
  probe.place("whole2", Coff::code, page, 2, {"b.o"}, 0x30);
  probe.scnNum();
  probe.rawData();
  Coff &out = probe.output();
  EXPECT_EQ(bytesOf(out.cRawData["whole"]), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bytesOf(out.cRawData["short"]), (std::vector<uint8_t>{5, 6, 0, 0, 0, 0}));
  EXPECT_EQ(bytesOf(out.cRawData["whole2"]), (std::vector<uint8_t>{7, 8}));
}

TEST_F(OutputSteps, OverlayPartsOverlapAndTheLaterInputWins) {
  probe.processor(kHawk);
  CoffBuilder a("a.o"), b("b.o");
  a.section("ov", STYP_TEXT | STYP_OVERLAY, {0xAA, 0xBB, 0xCC, 0xDD});
  b.section("ov", STYP_TEXT | STYP_OVERLAY, {0x11, 0x22});
  probe.input(a.build());
  probe.input(b.build());
  // The last argument marks the section as overlay. Both parts start at offset 0, the section is
  // as large as the larger part, and b.o, written after a.o, overwrites the first two bytes.
  probe.place("ov", Coff::code, probe.codePage("page", 0, 0xFFF), 4, {"a.o", "b.o"}, 0x10, true);
  probe.rawData();
  EXPECT_EQ(bytesOf(probe.output().cRawData["ov"]), (std::vector<uint8_t>{0x11, 0x22, 0xCC, 0xDD}));
}

TEST_F(OutputSteps, PartAfterAnOddPartOnWordLocationsIsCutAtTheSectionEnd) {
  probe.processor(kLark);
  CoffBuilder a("a.o"), b("b.o");
  a.section("odd", STYP_ROMDATA, {1, 2, 3});
  b.section("odd", STYP_ROMDATA, {4, 5, 6});
  probe.input(a.build());
  probe.input(b.build());
  // Four locations hold both parts; the section's bytes are their sum, 6.
  probe.place("odd", Coff::romdata, probe.codePage("page", 0, 0x7FF), 8, {"a.o", "b.o"});
  probe.size("odd", 6);
  probe.rawData();
  EXPECT_EQ(bytesOf(probe.output().cRawData["odd"]), (std::vector<uint8_t>{1, 2, 3, 0, 4, 5}));
}

TEST_F(OutputSteps, UninitialisedDataStaysZero) {
  probe.processor(kLark);
  CoffBuilder a("a.o");
  a.bss(".udata", 16);
  probe.input(a.build());
  // Nothing is copied from the input for udata; the output holds the section's 16 bytes, all zero.
  probe.place(".udata", Coff::udata, probe.dataBank("gpr", 0x20, 0x7F), 16, {"a.o"});
  probe.rawData();
  EXPECT_EQ(bytesOf(probe.output().cRawData[".udata"]), std::vector<uint8_t>(16, 0));
}

struct ImageCase {
  // data is the input section's bytes, image the expected a_i bytes, table the init table given to
  // the probe, and initTable the expected .cinit bytes.
  const char *name;
  uint16_t processor;
  std::vector<uint8_t> data;
  std::vector<uint8_t> image;
  std::vector<uint8_t> table;
  std::vector<uint8_t> initTable;
};

// Lets googletest print a case by its name alone.
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class RomImages : public OutputSteps, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(RomImages, ImageAndInitTableAreRetlwWordsOnlyOnTwelveAndFourteenBitWords) {
  const ImageCase &c = GetParam();
  probe.processor(c.processor);
  CoffBuilder a("a.o");
  a.section("a", STYP_DATA, c.data);
  probe.input(a.build());
  probe.place("a", Coff::idata, probe.dataBank("gpr", 0x20, 0x7F), static_cast<uint32_t>(c.data.size()),
              {"a.o"});
  // Traced: under kLark each byte is followed by 0x34, so three data bytes become six and table
  // {0,0} becomes {0,0x34,0,0x34}. kWren adds 0x08 instead, and kKite and kHawk copy both
  // unchanged. An empty section gives an empty image, but its table is still expanded.
  probe.initTable(c.table);
  probe.rawData();
  EXPECT_EQ(bytesOf(probe.output().cRawData["a"]), c.data);
  EXPECT_EQ(bytesOf(probe.output().cRawData["a_i"]), c.image);
  EXPECT_EQ(bytesOf(probe.output().cRawData[".cinit"]), c.initTable);
  // No stack is declared, so no .stack data is produced.
  EXPECT_EQ(probe.output().cRawData.count(".stack"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Families, RomImages,
    ::testing::Values(ImageCase{"Lark", kLark, {0x41, 0x42, 0x43}, {0x41, 0x34, 0x42, 0x34, 0x43, 0x34}, {0, 0},
                                {0x00, 0x34, 0x00, 0x34}},
                      ImageCase{"Wren", kWren, {0x41, 0x42, 0x43}, {0x41, 0x08, 0x42, 0x08, 0x43, 0x08},
                                {0x80, 0xFF}, {0x80, 0x08, 0xFF, 0x08}},
                      ImageCase{"LarkHighBytes", kLark, {0xFF, 0x80}, {0xFF, 0x34, 0x80, 0x34}, {}, {}},
                      ImageCase{"Kite", kKite, {0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}, {0, 0}, {0, 0}},
                      ImageCase{"Hawk", kHawk, {0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}, {1, 0}, {1, 0}},
                      ImageCase{"LarkEmpty", kLark, {}, {}, {0, 0}, {0x00, 0x34, 0x00, 0x34}}),
    testsupport::caseName);

TEST_F(OutputSteps, StackIsZerosOfItsSize) {
  probe.processor(kLark);
  // 0x20 gives 32 zero bytes.
  probe.stack(0x20);
  probe.rawData();
  EXPECT_EQ(bytesOf(probe.output().cRawData[".stack"]), std::vector<uint8_t>(32, 0));
}

// ---------------------------------------------------------------- headers

TEST_F(OutputSteps, SectionHeadersCarryAllocatedStartAndRebuiltFlags) {
  probe.processor(kWren);
  CoffBuilder a("a.o");
  // The widths passed here, 12 for rom and 8 for ram, reach the output's optional header below.
  a.processor(kWren, 12, 8);
  a.section("abs", STYP_TEXT | STYP_ABS | STYP_SHARED | STYP_OVERLAY, {0, 0});
  a.section("long_data_name", STYP_DATA, {1});
  a.bss("acc", 1);
  Coff &in = probe.input(a.build());
  // Set after build, so the magic and version stamp can be seen to pass from the input's optional
  // header to the output's.
  in.cOptHdr.magic = 0x5678;
  in.cOptHdr.vstamp = 3;
  Memory &page = probe.codePage("page0", 0, 0x1FF);
  probe.codePage("page1", 0x200, 0x7FF);
  Memory &bank = probe.dataBank("gpr", 0x10, 0x1F);
  probe.place("abs", Coff::code, page, 2, {"a.o"}, 0x40, true);
  probe.flags("abs", true, true, false);
  probe.place("long_data_name", Coff::idata, bank, 1, {"a.o"}, 0x12);
  probe.place("long_data_name_i", Coff::romdata, page, 2, {}, 0x100);
  probe.place("acc", Coff::udata, bank, 1, {"a.o"}, 0x18);
  probe.flags("acc", false, false, true);
  probe.place(".cinit", Coff::romdata, page, 4, {}, 0x80);
  probe.assemble();

  const Coff &out = probe.output();
  // The header table is numbered exactly as the probe's numbering.
  EXPECT_EQ(numbering(out), probe.numbering());
  EXPECT_EQ(numbering(out), (std::vector<std::string>{"abs", "long_data_name", "long_data_name_i", "acc", ".cinit"}));
  auto hdr = [&](const std::string &name) { return out.cScnHdr.at(name); };
  EXPECT_EQ(hdr("abs").s_paddr, 0x40u);
  EXPECT_EQ(hdr("abs").s_flags, 0x1000u | 0x2000u | 0x20u);
  EXPECT_EQ(hdr("long_data_name").s_paddr, 0x12u);
  EXPECT_EQ(hdr("long_data_name").s_flags, 0x40u);
  // long_data_name does not fit a header's short name, so its header holds a string table offset,
  // 4, the first entry there.
  EXPECT_EQ(hdr("long_data_name").s_offset(), 4u);
  EXPECT_EQ(hdr("long_data_name_i").s_paddr, 0x100u);
  EXPECT_EQ(hdr("long_data_name_i").s_flags, 0x100u);
  // getName resolves the image's long name through cStrTbl.
  EXPECT_EQ(Coff::getName(hdr("long_data_name_i"), out.cStrTbl), "long_data_name_i");
  EXPECT_EQ(hdr("acc").s_flags, 0x8000u | 0x80u);
  EXPECT_EQ(hdr(".cinit").s_flags, 0x100u);
  EXPECT_EQ(hdr(".cinit").s_paddr, 0x80u);
  // No stack is declared, so there is no .stack header.
  EXPECT_EQ(out.cScnHdr.count(".stack"), 0u);

  EXPECT_EQ(out.cFileHdr.f_flags, 0x0002);
  EXPECT_EQ(out.cFileHdr.f_opthdr, 16);
  EXPECT_EQ(out.cOptHdr.magic, 0x5678);
  EXPECT_EQ(out.cOptHdr.vstamp, 3);
  EXPECT_EQ(out.cOptHdr.proc_type, kWren);
  EXPECT_EQ(out.cOptHdr.rom_width_bits, 12u);
  EXPECT_EQ(out.cOptHdr.ram_width_bits, 8u);
  // page0 spans 0 to 0x1FF (512 locations) and page1 0x200 to 0x7FF (1536), for 2048 in all.
  EXPECT_EQ(probe.progMemSize(), 2048u);
  EXPECT_EQ(probe.bytesPerLocation(rom), 2);
  EXPECT_EQ(probe.bytesPerLocation(ram), 1);
}

TEST_F(OutputSteps, StripMarksLinesAndLocalsStrippedAndTheStackIsUninitialisedData) {
  probe.processor(kHawk);
  CoffBuilder a("a.o");
  probe.input(a.build());
  probe.strip();
  probe.stack(0x10);
  // The output file name becomes the output object's cName.
  probe.outputFile("prog.out");
  Memory &page = probe.codePage("page", 0, 0xFFF);
  probe.place(".cinit", Coff::romdata, page, 2, {}, 0);
  probe.place(".stack", Coff::udata, probe.dataBank("gpr", 0x60, 0xFF), 0x10, {}, 0x60);
  probe.assemble();
  // Differs from the 0x0002 that the unstripped case above expects, so strip changes the file
  // flags.
  EXPECT_EQ(probe.output().cFileHdr.f_flags, 0x0086);
  // The stack gets the 0x80 bit that udata acc carries above, without acc's 0x8000.
  EXPECT_EQ(probe.output().cScnHdr.at(".stack").s_flags, 0x80u);
  EXPECT_EQ(probe.output().cScnHdr.at(".stack").s_paddr, 0x60u);
  EXPECT_EQ(probe.output().cName, "prog.out");
  // Under kHawk a code location is one byte, against two under kWren.
  EXPECT_EQ(probe.bytesPerLocation(rom), 1);
}

}  // namespace
