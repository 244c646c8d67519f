// The traces of the output steps: what each prints when its switch is on, and
// that none prints anything while the switches are off.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "CoffBuilder.h"
#include "OutputProbe.h"
#include "common/Debug.h"

using testsupport::CoffBuilder;

namespace {

constexpr uint16_t kLark = 0x4068;

// Two inputs on 14-bit program words: a.o holds code and initialised data, b.o
// uninitialised data and more code, with a function whose section, aux entry
// and callee move into the output's numbering, and one line record.
struct SmallLink {
  Linker linker;
  // Declared after linker: members initialise in declaration order, so the probe's reference binds
  // to a Linker that is already constructed.
  LinkerOutputProbe probe{linker};

  SmallLink() {
    // Must come before codePage, which sets its range widths from the ROM width this call stores.
    probe.processor(kLark);
    CoffBuilder a("a.o");
    a.section(".text", STYP_TEXT, {1, 2, 3, 4});
    a.section("d", STYP_DATA, {0x41, 0x42});
    a.symbol("x", 0, 2, C_EXT);
    CoffBuilder b("b.o");
    b.bss(".bss", 2);
    b.section(".text", STYP_TEXT, {5, 6});
    aux_fcn fcn;
    fcn.x_endndx = 3;
    b.function("f", 2, 0, C_EXT, fcn, {0});
    b.line(".text", 0, 7, 0x102, 0);
    // a.o goes in first, so its string table becomes the output's, and its one symbol puts b.o's
    // symbols at index 1, the shift the symbol and line traces show.
    probe.input(a.build());
    probe.input(b.build());
    // A nonempty fill text marks the page for filling; the hole trace prints that text back.
    Memory &page = probe.codePage("page", 0x100, 0x1FF, "0x3FFF");
    Memory &gpr = probe.dataBank("gpr", 0x20, 0x7F);
    // .text gets 6 bytes at 0x100, the page's first location; a.o's 4 bytes take two 2-byte
    // locations, so b.o's part loads at 0x102.
    probe.place(".text", Coff::code, page, 6, {"a.o", "b.o"});
    probe.place("d", Coff::idata, gpr, 2, {"a.o"});
    probe.place(".bss", Coff::udata, gpr, 2, {"b.o"});
    // d_i and .cinit are allocated with no input parts; the raw-data step writes their contents
    // itself, as its last two traces show.
    probe.place("d_i", Coff::romdata, page, 4);
    probe.place(".cinit", Coff::romdata, page, 4);
    probe.initTable({0, 0});
  }

  // Every output step of the pipeline, with the given switches on.
  std::string assemble(std::initializer_list<const char *> on) {
    // Each key is the name of a traced method, and it is switched off again after the run so that
    // later links stay quiet.
    for (const char *key : on) Debug(key, 1);
    // Capture starts after setup, so only what the output steps print is returned.
    testing::internal::CaptureStdout();
    probe.assemble();
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *key : on) Debug(key, 0);
    return out;
  }
};

struct OutputTrace : ::testing::Test {
  // Clears every switch after each test, so none carries over into the next test.
  void TearDown() override { Debug::cleanup(); }
};

TEST_F(OutputTrace, SwitchesOffPrintNothing) { EXPECT_EQ(SmallLink().assemble({}), ""); }

TEST_F(OutputTrace, NumberingSymbolsAndLinesShowEveryNumberShiftAndFixUp) {
  // Each expectation builds its own SmallLink, so each trace comes from one pass over the same
  // setup. The numbers do not follow the order of the place calls: .bss, placed third, gets 4,
  // after d_i.
  EXPECT_EQ(SmallLink().assemble({"Linker::buildOutputScnNum"}),
            "Linker::buildOutputScnNum() - section '.text' number 0x00000001\n"
            "Linker::buildOutputScnNum() - section 'd' number 0x00000002\n"
            "Linker::buildOutputScnNum() - section 'd_i' number 0x00000003\n"
            "Linker::buildOutputScnNum() - section '.bss' number 0x00000004\n"
            "Linker::buildOutputScnNum() - section '.cinit' number 0x00000005\n");
  // 'x' lies in a.o's second section, d, which keeps number 2; 'f' lies in b.o's second section,
  // .text, which becomes output section 1.
  EXPECT_EQ(SmallLink().assemble({"Linker::buildOutputSymbolTbl"}),
            "Linker::buildOutputSymbolTbl() - file 'a.o' starts at index 0x00000000\n"
            "Linker::buildOutputSymbolTbl() - symbol 'x' section number 0x00000002 to 0x00000002\n"
            "Linker::buildOutputSymbolTbl() - file 'b.o' starts at index 0x00000001\n"
            "Linker::buildOutputSymbolTbl() - symbol 'f' section number 0x00000002 to 0x00000001\n"
            "Linker::buildOutputSymbolTbl() - symbol 'f' aux kind 5 indices moved by 0x00000001\n"
            "Linker::buildOutputSymbolTbl() - symbol 'f' callee index 0x00000000 to 0x00000001\n");
  EXPECT_EQ(SmallLink().assemble({"Linker::buildOutputLineInfo"}),
            "Linker::buildOutputLineInfo() - line num '7' in section '.text' of file 'b.o' srcndx 0x00000000 to "
            "0x00000001, fcnndx 0x00000000 to 0x00000001\n");
}

TEST_F(OutputTrace, RawDataShowsEveryCopiedPartWithItsBytesAndTheImagesAndTable) {
  EXPECT_EQ(SmallLink().assemble({"Linker::buildOutputRawData"}),
            "Linker::buildOutputRawData() - copying file 'a.o' section '.text' offset=0x00000000 "
            "loadStart=0x00000100 allocStart=0x00000100 length=0x00000004:\n"
            "01020304\n"
            "Linker::buildOutputRawData() - section '.text' before the copy:\n"
            "00000000 0000\n"
            "Linker::buildOutputRawData() - section '.text' after the copy:\n"
            "01020304 0000\n"
            "Linker::buildOutputRawData() - copying file 'a.o' section 'd' offset=0x00000000 "
            "loadStart=0x00000020 allocStart=0x00000020 length=0x00000002:\n"
            "4142\n"
            "Linker::buildOutputRawData() - section 'd' before the copy:\n"
            "0000\n"
            "Linker::buildOutputRawData() - section 'd' after the copy:\n"
            "4142\n"
            "Linker::buildOutputRawData() - copying file 'b.o' section '.text' offset=0x00000004 "
            "loadStart=0x00000102 allocStart=0x00000100 length=0x00000002:\n"
            "0506\n"
            "Linker::buildOutputRawData() - section '.text' before the copy:\n"
            "01020304 0000\n"
            "Linker::buildOutputRawData() - section '.text' after the copy:\n"
            "01020304 0506\n"
            "Linker::buildOutputRawData() - image 'd_i' of section 'd' length=0x00000004:\n"
            "41344234\n"
            "Linker::buildOutputRawData() - init table '.cinit' length=0x00000004:\n"
            "00340034\n");
}

TEST_F(OutputTrace, FillShowsEachHoleAndItsFillText) {
  // On the page .text takes 3 locations (0x100..0x102), d_i 2 and .cinit 2, so the first free
  // location is 0x107 and the hole runs to the page's end at 0x1FF.
  EXPECT_EQ(SmallLink().assemble({"Linker::buildOutputHole"}),
            "Linker::buildOutputHole() - memory 'page' hole 0x00000107 to 0x000001ff fill '0x3FFF'\n");
}

}  // namespace
