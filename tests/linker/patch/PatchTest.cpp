// Relocation patching: the words each family's patcher writes, the Wren call
// check, and the records a corrupt object carries.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

#include "CoffBuilder.h"
#include "Words.h"
#include "LinkerProbe.h"
#include "common/Debug.h"

using testsupport::CoffBuilder;

namespace {

using patchtest::bytesOf;
using patchtest::Words;
using patchtest::wordsOf;

// What one patching step leaves: its result and message, and the section's words read back
// afterwards, so refused cases can check that nothing was written.
struct Outcome {
  bool ok;
  std::string err;
  Words words;
};

// One input "a.o" with a section ".code" of the given words, loaded at start (a
// location address), and one symbol of the given name and value; the relocation
// records come from the caller.
class PatchLink {
public:
  // Builds and loads one input on one device, with a page from 0 up to 0x1FFFFF on Hawk and 0xFFFF
  // elsewhere so any start fits; linker is declared before probe, so it is constructed first and
  // the probe's reference is to a live object.
  explicit PatchLink(const std::string &device, uint32_t start = 0x100) : probe(linker), cStart(start) {
    probe.device(device);
    bool hawk = getInstSet(convertName(device)) == InstSet::Hawk;
    page = &probe.codePage("page", 0, hawk ? 0x1FFFFF : 0xFFFF);
  }

  // Returns the new symbol's index; the symbol is absolute, so no section is tied to it.
  uint32_t symbol(const std::string &name, uint32_t value) { return cBuilder.symbol(name, value, N_ABS, C_EXT); }
  // A function symbol with one aux slot of the given bytes.
  uint32_t function(const std::string &name, uint32_t value, const syment &aux) {
    // The aux entry takes the index right after the function's own, so fcn + 1 names the aux slot.
    return cBuilder.symbol(name, value, N_ABS, C_EXT, DT_FCN << 4, {aux});
  }
  // Records only collect in the builder and take effect at build(), so all of them must be added
  // before it; returning *this allows chaining.
  PatchLink &reloc(uint32_t vaddr, uint32_t symndx, uint16_t type, int16_t offset = 0) {
    cBuilder.reloc(".code", vaddr, symndx, type, offset);
    return *this;
  }

  // Call once per link: it adds the section, hands the built object to the linker, places ".code"
  // at cStart with two bytes per word (three words, 6 bytes) and loads this input as its only
  // part.
  Coff &build(const Words &words) {
    cBuilder.section(".code", STYP_TEXT, bytesOf(words));
    Coff &a = probe.addInput(cBuilder.build());
    uint32_t bytes = static_cast<uint32_t>(words.size() * 2);
    probe.place(*page, ".code", cStart, bytes);
    probe.load(a, ".code");
    cInput = &a;
    return a;
  }

  // Runs only patchSections; no relocation step runs first, so every symbol keeps the value it was
  // given.
  Outcome patch() {
    std::string err;
    bool ok = probe.patchSections(err);
    return {ok, err, wordsOf(cInput->cRawData.at(".code"))};
  }

  static ProcessorId convertName(const std::string &device) {
    ProcessorId id = 0;
    convertTovaProcName(device, &id);
    return id;
  }

  Linker linker;
  LinkerProbe probe;
  Memory *page;

private:
  CoffBuilder cBuilder{"a.o"};
  uint32_t cStart;
  Coff *cInput = nullptr;
};

// One record of the given type against a symbol of the given value, at the first
// word of the section.
struct Case {
  const char *device;
  uint16_t type;
  // Value of the symbol "target" that the one record refers to.
  uint32_t value;
  Words before;
  // Expected words after patching; refused cases leave it empty, since expectRefused checks
  // against its own input.
  Words after;
  // Addend of the record; it is sign-extended, as the Wren case with -1 shows.
  int16_t offset = 0;
};

// setup runs before the symbol and the record are added, so regions it declares (the access banks)
// exist when the record is patched, and "target" is symbol 0 unless setup adds symbols.
Outcome patchOne(const Case &c, const std::function<void(PatchLink &)> &setup = {}) {
  PatchLink link(c.device);
  if (setup) setup(link);
  link.reloc(0, link.symbol("target", c.value), c.type, c.offset);
  link.build(c.before);
  return link.patch();
}

// Each case runs in a link of its own, so an earlier case's writes or refusal cannot reach a later
// one.
void expectWords(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    Outcome out = patchOne(c);
    SCOPED_TRACE(std::string(c.device) + " type " + std::to_string(c.type) + " value " + std::to_string(c.value));
    EXPECT_TRUE(out.ok) << out.err;
    EXPECT_EQ(out.words, c.after);
  }
}

// Each type is tried against a two-word section, so a refused select is seen to write neither
// word; the expected message names only the file and section, never the type.
void expectRefused(const char *device, std::initializer_list<uint16_t> types) {
  for (uint16_t type : types) {
    Outcome out = patchOne({device, type, 0x1234, {0xAAAA, 0x5555}, {}});
    SCOPED_TRACE(std::string(device) + " type " + std::to_string(type));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.err, "file 'a.o', section '.code', unsupported relocation type.");
    EXPECT_EQ(out.words, (Words{0xAAAA, 0x5555}));
  }
}

// First call: bits 8 to 15 of 0x1234 (0x12) go to bits 0 to 7 of the word at byte 0, leaving byte
// 1 as 0xA5, so the word reads 0xA512; then one bit goes to bit 8 of the next word, then all 16
// bits.
TEST(PatchPrimitive, ATransferWritesOnlyItsBits) {
  Data d(4);
  d.bytes()[1] = 0xA5;
  LinkerProbe::patch(d, 0, 0x1234, 8, 0, 8);
  EXPECT_EQ(wordsOf(d), (Words{0xA512, 0x0000}));
  LinkerProbe::patch(d, 2, 0x1, 0, 8, 1);
  EXPECT_EQ(wordsOf(d), (Words{0xA512, 0x0100}));
  LinkerProbe::patch(d, 2, 0xBEEF, 0, 0, 16);
  EXPECT_EQ(wordsOf(d), (Words{0xA512, 0xBEEF}));
}

// The single-bit writer touches its bit alone, from bit 0 of the first byte to the
// last bit of the last byte.
TEST(PatchPrimitive, BitToggleSetsOrClearsOneBit) {
  // bitPos picks byte bitPos / 8 and bit bitPos % 8 in it: 12 is bit 4 of byte 1, so clearing it
  // turns 0xFF into 0xEF; the last two cases set a set bit and clear a clear one, changing
  // nothing.
  struct BitCase {
    uint32_t bitPos;
    bool value;
    std::vector<uint8_t> before, after;
  } cases[] = {
      {0, true, {0x00, 0x00, 0x00}, {0x01, 0x00, 0x00}},
      {0, false, {0xFF, 0xFF, 0xFF}, {0xFE, 0xFF, 0xFF}},
      {7, true, {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}},
      {8, true, {0x00, 0x00, 0x00}, {0x00, 0x01, 0x00}},
      {12, false, {0xFF, 0xFF, 0xFF}, {0xFF, 0xEF, 0xFF}},
      {23, true, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x80}},
      {23, false, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x7F}},
      {5, true, {0x20, 0x00, 0x00}, {0x20, 0x00, 0x00}},
      {5, false, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}},
  };
  for (const BitCase &c : cases) {
    SCOPED_TRACE("bit " + std::to_string(c.bitPos) + (c.value ? " set" : " cleared"));
    Data d(static_cast<uint32_t>(c.before.size()), c.before.data());
    LinkerProbe::bitToggle(d, c.bitPos, c.value);
    EXPECT_EQ(std::vector<uint8_t>(d.bytes(), d.bytes() + d.size()), c.after);
  }
}

TEST(PatchPrimitiveDeathTest, BitToggleStopsAtABitPastTheData) {
  Data d(3);
  // 24 is the first bit past three bytes, and an empty Data has no bit at all; both stop on the
  // assertion, the first matched on its full text.
  EXPECT_DEATH(LinkerProbe::bitToggle(d, 24, true), "Assertion failed: bitPos < 8 \\* d.size \\(\\), file src/Linker");
  Data none;
  EXPECT_DEATH(LinkerProbe::bitToggle(none, 0, false), "bitPos < 8 \\* d.size \\(\\)");
}

// The whole-byte transfer writes what one bitToggle per bit of the field writes: every
// width at every destination offset of the word, from several source offsets, into
// the first word, a middle one, the last one and (for fields within one byte) the
// last byte, over contents of set, clear and mixed bits.
TEST(PatchPrimitive, ATransferWritesWhatBitTogglesWrite) {
  // Each transfer is compared with one bitToggle per bit on a copy of the same bytes; with 6
  // bytes, offsets 0, 2, 4 and 5 stand for the first, a middle and the last word and the last
  // byte.
  const std::vector<uint8_t> contents[] = {
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xA5, 0x3C, 0x96, 0x0F, 0x5A, 0xC3},
  };
  const uint32_t values[] = {0x00000000, 0xFFFFFFFF, 0x9B3D6E2A};
  const uint32_t size = 6;
  // Width 0 is included and must write nothing; dstBegin stops where the field would cross bit 16
  // of the word.
  for (uint16_t width = 0; width <= 16; ++width)
    for (uint16_t dstBegin = 0; dstBegin < 16 && dstBegin + width <= 16; ++dstBegin)
      for (uint16_t srcBegin : {0, 1, 7, 8, 15})
        for (uint32_t rawOffset : {0u, 2u, size - 2, size - 1}) {
          // At the last byte only fields within bits 0 to 7 fit; one reaching bit 8 would write
          // past the data.
          if (rawOffset == size - 1 && dstBegin + width > 8) continue;
          for (const std::vector<uint8_t> &before : contents)
            for (uint32_t value : values) {
              Data whole(size, before.data());
              LinkerProbe::patch(whole, rawOffset, value, srcBegin, dstBegin, width);
              Data bits(size, before.data());
              for (uint16_t i = 0; i < width; ++i)
                LinkerProbe::bitToggle(bits, rawOffset * 8 + dstBegin + i, (value >> (srcBegin + i)) & 1u);
              ASSERT_EQ(std::vector<uint8_t>(whole.bytes(), whole.bytes() + size),
                        std::vector<uint8_t>(bits.bytes(), bits.bytes() + size))
                  << "width " << width << ", dstBegin " << dstBegin << ", srcBegin " << srcBegin << ", rawOffset "
                  << rawOffset << ", value " << value << ", contents " << int(before[0]);
            }
        }
}

// The cases show each field's width: CALL keeps 8 bits (0x1AB gives 0xAB), GOTO 9 (0x3FF gives
// 0x1FF), F 5 bits into a word whose bit 5 is already set, TRIS 3 bits (0xF gives 7), and the
// addend -1 turns 0x10 into 0xF.
TEST(PatchWren, TransfersCopyTheirFields) {
  expectWords({
      {"WRENEVAL", RELOCT_CALL, 0x0AB, {0x900}, {0x9AB}},
      {"WRENEVAL", RELOCT_CALL, 0x1AB, {0x900}, {0x9AB}},
      {"WRENEVAL", RELOCT_GOTO, 0x3FF, {0xA00}, {0xBFF}},
      {"WRENEVAL", RELOCT_GOTO, 0x1FF, {0xA00}, {0xBFF}},
      {"WRENEVAL", RELOCT_HIGH, 0x1234, {0xC00}, {0xC12}},
      {"WRENEVAL", RELOCT_LOW, 0x1234, {0xC00}, {0xC34}},
      {"WRENEVAL", RELOCT_ALL, 0x1234, {0xFFFF}, {0x1234}},
      {"WRENEVAL", RELOCT_F, 0x25, {0x020}, {0x025}},
      {"WRENEVAL", RELOCT_F, 0x3F, {0x020}, {0x03F}},
      {"WRENEVAL", RELOCT_TRIS, 0xF, {0x000}, {0x007}},
      // The addend is sign-extended.
      {"WRENEVAL", RELOCT_LOW, 0x10, {0xC00}, {0xC0F}, -1},
  });
}

TEST(PatchWren, BankSelectsAreTwoWordsOnEveryDevice) {
  // The two words clear or set the bits for address bits 5 and 6: 0x50 has bit 5 clear (0x4A4) and
  // bit 6 set (0x5C4), and both words are written even on 2W02A.
  expectWords({
      {"WRENEVAL", RELOCT_BANKSEL, 0x50, {0, 0}, {0x4A4, 0x5C4}},
      {"2W02A", RELOCT_BANKSEL, 0x50, {0, 0}, {0x4A4, 0x5C4}},
      {"WRENEVAL", RELOCT_IBANKSEL, 0x20, {0, 0}, {0x5A4, 0x4C4}},
      {"WRENEVAL", RELOCT_BANKSEL, 0x7F, {0, 0}, {0x5A4, 0x5C4}},
      {"WRENEVAL", RELOCT_BANKSEL, 0x1F, {0, 0}, {0x4A4, 0x4C4}},
  });
}

TEST(PatchWren, PageSelectsFollowTheNumberOfPages) {
  // Page bits are address bits 9 and 10, and 0x600 sets both; 2W04A gets its first word only and
  // 2W02A neither, yet each record still succeeds.
  expectWords({
      {"2W08A", RELOCT_PAGESEL, 0x600, {0xEEE, 0xDDD}, {0x5A3, 0x5C3}},
      {"2W04A", RELOCT_PAGESEL, 0x600, {0xEEE, 0xDDD}, {0x5A3, 0xDDD}},
      {"2W02A", RELOCT_PAGESEL, 0x600, {0xEEE, 0xDDD}, {0xEEE, 0xDDD}},
      {"2W08A", RELOCT_PAGESEL, 0x1FF, {0, 0}, {0x4A3, 0x4C3}},
      {"2W08A", RELOCT_PAGESEL_BITS, 0x200, {0, 0}, {0x5A3, 0x4C3}},
      {"2W08A", RELOCT_PAGESEL_BITS, 0x400, {0, 0}, {0x4A3, 0x5C3}},
  });
}

TEST(PatchWren, TypesOfOtherFamiliesAreRefused) {
  // Besides types that other families patch, the raw numbers 0, 33 and 0xFFFF are tried.
  expectRefused("WRENEVAL", {0, RELOCT_P, RELOCT_MOVLR, RELOCT_CALL2, RELOCT_BRA, RELOCT_ACCESS,
                             RELOCT_PAGESEL_WREG, RELOCT_SCNSZ_LOW, RELOCT_SCNEND_LFSR2, 33, 0xFFFF});
}

TEST(PatchLark, TransfersCopyTheirFields) {
  // Lark CALL and GOTO keep 11 bits (0x1234 gives 0x234), and F keeps 7 bits (0x1A5 gives 0x25
  // beside the word's set bit 7).
  expectWords({
      {"LARKEVAL", RELOCT_CALL, 0x1234, {0x2000}, {0x2234}},
      {"LARKEVAL", RELOCT_GOTO, 0x0ABC, {0x2800}, {0x2ABC}},
      {"LARKEVAL", RELOCT_HIGH, 0x1234, {0x3000}, {0x3012}},
      {"LARKEVAL", RELOCT_LOW, 0x1234, {0x3000}, {0x3034}},
      {"LARKEVAL", RELOCT_ALL, 0xBEEF, {0x0000}, {0xBEEF}},
      {"LARKEVAL", RELOCT_F, 0x1A5, {0x0080}, {0x00A5}},
  });
}

TEST(PatchLark, BankSelectsFollowTheNumberOfBanks) {
  // Address bits 7 and 8 select: 0x1A0 sets both (0x1683, 0x1703) and 0x080 only bit 7; 4L01A
  // writes the first word only and 4L06A neither; the indirect select follows address bit 8 (0x120
  // gives 0x1783) and writes nothing on 4L01A.
  expectWords({
      {"4L05A", RELOCT_BANKSEL, 0x1A0, {0, 0}, {0x1683, 0x1703}},
      {"4L05A", RELOCT_BANKSEL, 0x020, {0, 0}, {0x1283, 0x1303}},
      {"4L05A", RELOCT_BANKSEL, 0x080, {0, 0}, {0x1683, 0x1303}},
      {"4L01A", RELOCT_BANKSEL, 0x1A0, {0x3FFF, 0x3FFF}, {0x1683, 0x3FFF}},
      {"4L06A", RELOCT_BANKSEL, 0x1A0, {0x3FFF, 0x3FFF}, {0x3FFF, 0x3FFF}},
      {"4L05A", RELOCT_IBANKSEL, 0x120, {0, 0x3FFF}, {0x1783, 0x3FFF}},
      {"4L05A", RELOCT_IBANKSEL, 0x0FF, {0, 0x3FFF}, {0x1383, 0x3FFF}},
      {"4L01A", RELOCT_IBANKSEL, 0x120, {0x3FFF}, {0x3FFF}},
  });
}

TEST(PatchLark, PageSelectsThroughTheWorkingRegisterAreTwoWordsOnEveryDevice) {
  // Two words on any device: MOVLW of address bits 8 to 15 (0x1234 gives 0x3012), then 0x008A,
  // even on 4L01A.
  expectWords({
      {"LARKEVAL", RELOCT_PAGESEL, 0x1234, {0, 0}, {0x3012, 0x008A}},
      {"4L01A", RELOCT_PAGESEL, 0x1234, {0, 0}, {0x3012, 0x008A}},
      {"LARKEVAL", RELOCT_PAGESEL_WREG, 0x0FFFF, {0, 0}, {0x30FF, 0x008A}},
  });
}

TEST(PatchLark, PageSelectBitsFollowTheNumberOfPages) {
  // Address bits 11 and 12: 0x1800 sets both (0x158A, 0x160A) and 0x1000 only bit 12; 4L09A gets
  // its first word only and 4L01A neither.
  expectWords({
      {"LARKEVAL", RELOCT_PAGESEL_BITS, 0x1800, {0, 0}, {0x158A, 0x160A}},
      {"4L11A", RELOCT_PAGESEL_BITS, 0x1000, {0, 0}, {0x118A, 0x160A}},
      {"4L09A", RELOCT_PAGESEL_BITS, 0x0800, {0, 0x3FFF}, {0x158A, 0x3FFF}},
      {"4L01A", RELOCT_PAGESEL_BITS, 0x1800, {0x3FFF, 0x3FFF}, {0x3FFF, 0x3FFF}},
      {"LARKEVAL", RELOCT_PAGESEL_BITS, 0x0000, {0, 0}, {0x118A, 0x120A}},
  });
}

TEST(PatchLark, TypesOfOtherFamiliesAreRefused) {
  expectRefused("LARKEVAL", {0, RELOCT_P, RELOCT_TRIS, RELOCT_MOVLR, RELOCT_MOVLB, RELOCT_FF2, RELOCT_ACCESS,
                             RELOCT_SCNSZ_LOW, 40, 0xFFFF});
}

TEST(PatchKite, TransfersCopyTheirFields) {
  // Kite CALL keeps 13 bits, so 0x3234 loses bit 13 and gives the same word as 0x1234; P writes 5
  // bits at bit 8, so 0x25 puts 0x05 into 0x6034.
  expectWords({
      {"6K01A", RELOCT_CALL, 0x1234, {0xE000}, {0xF234}},
      {"6K01A", RELOCT_CALL, 0x3234, {0xE000}, {0xF234}},
      {"6K01A", RELOCT_GOTO, 0x0ABC, {0xC000}, {0xCABC}},
      {"6K01A", RELOCT_HIGH, 0x1234, {0xB000}, {0xB012}},
      {"6K01A", RELOCT_LOW, 0x1234, {0xB000}, {0xB034}},
      {"6K01A", RELOCT_F, 0x1A5, {0x0100}, {0x01A5}},
      {"6K01A", RELOCT_ALL, 0xBEEF, {0x0000}, {0xBEEF}},
      {"6K01A", RELOCT_P, 0x25, {0x6034}, {0x6534}},
  });
}

TEST(PatchKite, BankFieldsAndSelects) {
  // The bank is address bits 8 up, 0x320 giving 3; a bank select replaces the whole word (0xFFFF
  // becomes 0xBA30), and 0x1120 gives bank 0x11, written as 1.
  expectWords({
      // Bank 3; the other bits of the word stay.
      {"6K01A", RELOCT_MOVLR, 0x320, {0xBA0F}, {0xBA3F}},
      {"6K01A", RELOCT_MOVLB, 0x320, {0xB8F0}, {0xB8F3}},
      // A general-purpose register is selected with MOVLR, a special one with MOVLB.
      {"6K01A", RELOCT_BANKSEL, 0x320, {0xFFFF}, {0xBA30}},
      {"6K01A", RELOCT_BANKSEL, 0x31F, {0xFFFF}, {0xB803}},
      {"6K01A", RELOCT_IBANKSEL, 0x120, {0}, {0xBA10}},
      // Bank numbers wrap at 16.
      {"6K04A", RELOCT_BANKSEL, 0x1120, {0}, {0xBA10}},
  });
}

TEST(PatchKite, PageSelectsAreTwoWords) {
  // MOVLW of address bits 8 to 15, then 0x0103: 0x1234 gives 0xB012 and 0x2000 gives 0xB020.
  expectWords({
      {"6K01A", RELOCT_PAGESEL, 0x1234, {0, 0}, {0xB012, 0x0103}},
      {"6K05A", RELOCT_PAGESEL_WREG, 0x2000, {0, 0}, {0xB020, 0x0103}},
  });
}

TEST(PatchKite, TypesOfOtherFamiliesAreRefused) {
  expectRefused("6K01A", {0, RELOCT_TRIS, RELOCT_CALL2, RELOCT_BRA, RELOCT_ACCESS, RELOCT_PAGESEL_BITS,
                          RELOCT_SCNEND_LOW, 33, 0xFFFF});
}

TEST(PatchHawk, TransfersCopyTheirFields) {
  // Hawk addresses are in bytes: CALL keeps bits 1 to 8 (0x1234 gives 0x1A), CALL2 bits 9 up (9),
  // GOTO bits 1 up (0x100 gives 0x80); LFSR1 takes bits 8 to 11 and LFSR2 bits 0 to 7 of 0xABC.
  expectWords({
      {"HAWKEVAL", RELOCT_CALL, 0x1234, {0xEC00}, {0xEC1A}},
      {"HAWKEVAL", RELOCT_CALL2, 0x1234, {0xF000}, {0xF009}},
      {"HAWKEVAL", RELOCT_GOTO, 0x0100, {0xEF00}, {0xEF80}},
      {"HAWKEVAL", RELOCT_HIGH, 0x123456, {0x0E00}, {0x0E34}},
      {"HAWKEVAL", RELOCT_LOW, 0x123456, {0x0E00}, {0x0E56}},
      {"HAWKEVAL", RELOCT_UPPER, 0x123456, {0x0E00}, {0x0E12}},
      {"HAWKEVAL", RELOCT_BANKSEL, 0x345, {0x0100}, {0x0103}},
      {"HAWKEVAL", RELOCT_IBANKSEL, 0x345, {0x0100}, {0x0103}},
      {"HAWKEVAL", RELOCT_MOVLB, 0x345, {0x0100}, {0x0103}},
      {"HAWKEVAL", RELOCT_ALL, 0xBEEF, {0x0000}, {0xBEEF}},
      {"HAWKEVAL", RELOCT_F, 0x1A5, {0x6E00}, {0x6EA5}},
      {"HAWKEVAL", RELOCT_FF1, 0xABC, {0xC000}, {0xCABC}},
      {"HAWKEVAL", RELOCT_LFSR1, 0xABC, {0xEE00}, {0xEE0A}},
      {"HAWKEVAL", RELOCT_LFSR2, 0xABC, {0xF000}, {0xF0BC}},
  });
}

TEST(PatchHawk, CallTargetsMustBeEven) {
  Outcome out = patchOne({"HAWKEVAL", RELOCT_CALL, 0x1235, {0xEC00}, {}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.err,
            "file 'a.o', section '.code', Symbol 'target' is not word-aligned.\n"
            "It can not be used as the target of a call or goto instruction.");
  EXPECT_EQ(out.words, (Words{0xEC00}));
  // An even target with an addend of 1 is refused too, so the check reads the value plus the
  // addend.
  out = patchOne({"HAWKEVAL", RELOCT_GOTO, 0x1234, {0xEF00}, {}, 1});
  EXPECT_FALSE(out.ok);
}

struct Branch {
  uint16_t type;
  uint32_t target;
  // Expected word, or none when the record is refused with refusal's text.
  std::optional<uint16_t> word;  // none: refused
  const char *refusal = "";
};

// The branch lies at 0x1000, so offsets count from 0x1002.
TEST(PatchHawk, RelativeBranchesAtAndPastTheEndsOfTheirRange) {
  const char *range = "Symbol 'target' out of range of relative branch instruction.";
  const char *odd = "Symbol 'target' is not word-aligned.\nIt cannot be used as the target of a call or goto instruction.";
  // BRA's offset is 11 signed bits of words: +0x7FE bytes is +0x3FF (0xD3FF) and -0x800 is -0x400
  // (0xD400); CONDBRA has 8 bits, +0xFE giving 0x7F and -0x100 giving 0x80; 0x1002 + 0x801 is both
  // odd and out of range, and gets the range message.
  const Branch cases[] = {
      {RELOCT_BRA, 0x1002, 0xD000},
      {RELOCT_BRA, 0x1002 + 0x7FE, 0xD3FF},
      {RELOCT_BRA, 0x1002 + 0x800, std::nullopt, range},
      {RELOCT_BRA, 0x1002 - 0x800, 0xD400},
      {RELOCT_BRA, 0x1002 - 0x802, std::nullopt, range},
      {RELOCT_BRA, 0x1002 - 2, 0xD7FF},
      {RELOCT_BRA, 0x1003, std::nullopt, odd},
      {RELOCT_BRA, 0x1001, std::nullopt, odd},
      {RELOCT_BRA, 0x1002 + 0x801, std::nullopt, range},
      {RELOCT_CONDBRA, 0x1002 + 0xFE, 0xD07F},
      {RELOCT_CONDBRA, 0x1002 - 0x100, 0xD080},
      {RELOCT_CONDBRA, 0x1002 + 0x100, std::nullopt, range},
      {RELOCT_CONDBRA, 0x1002 - 0x102, std::nullopt, range},
      {RELOCT_CONDBRA, 0x1002 - 2, 0xD0FF},
      {RELOCT_CONDBRA, 0x1005, std::nullopt, odd},
  };
  for (const Branch &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " target " + std::to_string(c.target));
    PatchLink link("HAWKEVAL", 0x1000);
    link.reloc(0, link.symbol("target", c.target), c.type);
    link.build({0xD000});
    Outcome out = link.patch();
    // A refusal must leave the loaded word 0xD000 as it was.
    EXPECT_EQ(out.ok, c.word.has_value());
    if (c.word) {
      EXPECT_EQ(out.words, (Words{*c.word}));
    } else {
      EXPECT_EQ(out.err, std::string("file 'a.o', section '.code', ") + c.refusal);
      EXPECT_EQ(out.words, (Words{0xD000}));
    }
  }
}

TEST(PatchHawk, BranchesCountFromTheirOwnPartOfTheSection) {
  // The second word of a part loaded at 0x200 branches back to 0x200.
  PatchLink link("HAWKEVAL", 0x200);
  // The record at byte 2 of a part at 0x200 lies at 0x202 and counts from 0x204: (0x200 - 0x204) /
  // 2 = -2, written as 0x7FE.
  link.reloc(2, link.symbol("target", 0x200), RELOCT_BRA);
  link.build({0x0000, 0xD000});
  Outcome out = link.patch();
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_EQ(out.words, (Words{0x0000, 0xD7FE}));
}

TEST(PatchHawk, MovffRefusesTheStackAndProgramCounterRegistersAsDestination) {
  // Only the low 12 bits are checked: 0x1FFF reads as 0xFFF and 0xF000FF9 as 0xFF9.
  const std::pair<uint32_t, const char *> refused[] = {
      {0xFFF, "TOSU"}, {0xFFE, "TOSH"}, {0xFFD, "TOSL"}, {0xFF9, "PCL"}, {0x1FFF, "TOSU"}, {0xF000FF9, "PCL"}};
  for (const auto &[value, name] : refused) {
    Outcome out = patchOne({"HAWKEVAL", RELOCT_FF2, value, {0xF000}, {}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.err, std::string("file 'a.o', section '.code', ") + name +
                           " cannot be used as the destination of a MOVFF instruction.");
    EXPECT_EQ(out.words, (Words{0xF000}));
  }
  // The neighbours 0xFF8, 0xFFA, 0xFFB and 0xFFC pass, and 0xFFF minus 4 is 0xFFB, which passes.
  expectWords({
      {"HAWKEVAL", RELOCT_FF2, 0xFFC, {0xF000}, {0xFFFC}},
      {"HAWKEVAL", RELOCT_FF2, 0xFFA, {0xF000}, {0xFFFA}},
      {"HAWKEVAL", RELOCT_FF2, 0xFF8, {0xF000}, {0xFFF8}},
      {"HAWKEVAL", RELOCT_FF2, 0xFFB, {0xF000}, {0xFFFB}},
      // Forbidden addresses are read with the addend.
      {"HAWKEVAL", RELOCT_FF2, 0xFFF, {0xF000}, {0xFFFB}, -4},
  });
}

TEST(PatchHawk, TheAccessBitIsClearOnlyInsideAnAccessBank) {
  auto twoBanks = [](PatchLink &link) {
    // Two access banks, 0x00 to 0x5F and 0xF60 to 0xFFF; the bit is bit 8 of the word.
    link.probe.accessBank("accessram", 0x00, 0x5F);
    link.probe.accessBank("accesssfr", 0xF60, 0xFFF);
  };
  // Bank ends are inclusive: 0x5F and 0xF60 clear the bit, while 0x60 and 0xF5F set it.
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0x00, 0x6E20}, {0x5F, 0x6E20}, {0x60, 0x6F20}, {0xF5F, 0x6F20}, {0xF60, 0x6E20}, {0xFFF, 0x6E20},
  };
  for (const auto &[value, word] : cases) {
    Outcome out = patchOne({"HAWKEVAL", RELOCT_ACCESS, value, {0x6F20}, {}}, twoBanks);
    ASSERT_TRUE(out.ok) << out.err;
    EXPECT_EQ(out.words, (Words{word})) << std::hex << value;
  }
  // With no access bank declared, the bit is set.
  Outcome out = patchOne({"HAWKEVAL", RELOCT_ACCESS, 0x20, {0x6E20}, {}});
  EXPECT_EQ(out.words, (Words{0x6F20}));
}

TEST(PatchHawk, SectionSizesAndEndsComeFromTheSectionReference) {
  struct SizeCase {
    uint16_t type;
    uint32_t start;
    int32_t size;
    int16_t offset;
    uint16_t word;
  };
  // The symbol ".udata1" stands for the section udata1, whose size comes from setScnSize; an end
  // is start plus size minus 1, so 0x100 + 0x20 - 1 = 0x11F with low byte 0x1F; the addend is
  // added afterwards, -1 giving 0x1E, and +2 takes size 0x1234 to 0x36.
  const SizeCase cases[] = {
      {RELOCT_SCNEND_LOW, 0x100, 0x20, 0, 0x0E1F},     {RELOCT_SCNSZ_HIGH, 0x100, 0x1234, 0, 0x0E12},
      {RELOCT_SCNSZ_LOW, 0x100, 0x1234, 0, 0x0E34},    {RELOCT_SCNSZ_UPPER, 0x100, 0x123456, 0, 0x0E12},
      {RELOCT_SCNSZ_LOW, 0x100, 0x1234, 2, 0x0E36},    {RELOCT_SCNEND_HIGH, 0x1F00, 0x200, 0, 0x0E20},
      {RELOCT_SCNEND_UPPER, 0x1FFF00, 0x100, 0, 0x0E1F}, {RELOCT_SCNEND_LFSR1, 0x300, 0x100, 0, 0xEE03},
      {RELOCT_SCNEND_LFSR2, 0x300, 0x100, 0, 0xF0FF},  {RELOCT_SCNEND_LOW, 0x100, 0x20, -1, 0x0E1E},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    PatchLink link("HAWKEVAL");
    link.probe.setScnSize("udata1", c.size);
    link.reloc(0, link.symbol(".udata1", c.start), c.type, c.offset);
    // The LFSR types get their own opcode words so the bits they leave alone show; the other types
    // use 0x0E00.
    uint16_t before = c.type == RELOCT_SCNEND_LFSR1 ? 0xEE00 : c.type == RELOCT_SCNEND_LFSR2 ? 0xF000 : 0x0E00;
    link.build({before});
    Outcome out = link.patch();
    ASSERT_TRUE(out.ok) << out.err;
    EXPECT_EQ(out.words, (Words{c.word}));
  }
}

TEST(PatchHawk, AnUnknownSectionHasSizeZeroAndIsNotAdded) {
  PatchLink link("HAWKEVAL");
  // No size is recorded for nowhere: size 0 makes its end 0x100 - 1 = 0xFF, and comparing the size
  // table afterwards shows the lookup added no entry.
  link.reloc(0, link.symbol(".nowhere", 0x100), RELOCT_SCNEND_LOW);
  link.build({0x0E00});
  auto sizes = link.probe.scnSizes();
  Outcome out = link.patch();
  ASSERT_TRUE(out.ok) << out.err;
  EXPECT_EQ(out.words, (Words{0x0EFF}));
  EXPECT_EQ(link.probe.scnSizes(), sizes);
}

TEST(PatchHawk, SectionSizesNeedASectionReference) {
  PatchLink link("HAWKEVAL");
  // A name without a leading dot names no section, so a size record against it is refused.
  link.reloc(0, link.symbol("plain", 0x100), RELOCT_SCNSZ_LOW);
  link.build({0x0E00});
  Outcome out = link.patch();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.err, "file 'a.o', section '.code', Symbol 'plain' does not name a section.");
  EXPECT_EQ(out.words, (Words{0x0E00}));
}

TEST(PatchHawk, MessagesNameASectionReferenceWithoutItsDot) {
  PatchLink link("HAWKEVAL");
  // The message shows ".code1" as code1.
  link.reloc(0, link.symbol(".code1", 0x101), RELOCT_CALL);
  link.build({0xEC00});
  Outcome out = link.patch();
  EXPECT_EQ(out.err,
            "file 'a.o', section '.code', Symbol 'code1' is not word-aligned.\n"
            "It can not be used as the target of a call or goto instruction.");
}

TEST(PatchHawk, TypesOfOtherFamiliesAreRefused) {
  expectRefused("HAWKEVAL", {0, RELOCT_P, RELOCT_PAGESEL, RELOCT_TRIS, RELOCT_MOVLR, RELOCT_PAGESEL_WREG,
                             RELOCT_PAGESEL_BITS, 33, 0xFFFF});
}

// ---- the walk ----

TEST(PatchWalk, NoRecordsLeaveEveryWordAsItWas) {
  // The symbol exists, but no record refers to it.
  PatchLink link("LARKEVAL");
  link.symbol("target", 0x1234);
  link.build({0x1111, 0x2222});
  Outcome out = link.patch();
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.words, (Words{0x1111, 0x2222}));
}

TEST(PatchWalk, RecordsOnOneWordApplyInOrder) {
  PatchLink link("LARKEVAL");
  uint32_t sym = link.symbol("target", 0x1234);
  // ALL writes 0x1234, then HIGH overwrites the low byte with 0x12, giving 0x1212; in the other
  // order ALL would leave 0x1234.
  link.reloc(0, sym, RELOCT_ALL).reloc(0, sym, RELOCT_HIGH);
  link.build({0});
  Outcome out = link.patch();
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.words, (Words{0x1212}));
}

TEST(PatchWalk, TheFirstRefusedRecordStopsTheWalk) {
  PatchLink link("LARKEVAL");
  uint32_t sym = link.symbol("target", 0x1234);
  // The LOW record at byte 0 is written (0x3034) before TRIS at byte 2 is refused, and the record
  // at byte 4 never runs.
  link.reloc(0, sym, RELOCT_LOW).reloc(2, sym, RELOCT_TRIS).reloc(4, sym, RELOCT_LOW);
  link.build({0x3000, 0x3000, 0x3000});
  Outcome out = link.patch();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.err, "file 'a.o', section '.code', unsupported relocation type.");
  EXPECT_EQ(out.words, (Words{0x3034, 0x3000, 0x3000}));
}

TEST(PatchWalk, TheFirstRefusedRecordLeavesLaterSectionsAndInputsUnpatched) {
  Linker linker;
  LinkerProbe probe(linker);
  probe.device("LARKEVAL");
  Memory &page = probe.codePage("page", 0, 0x7FF);
  Coff *inputs[2];
  for (int i = 0; i < 2; ++i) {
    CoffBuilder b(i == 0 ? "a.o" : "b.o");
    b.section(".code", STYP_TEXT, bytesOf({0x3000}));
    b.section(".more", STYP_TEXT, bytesOf({0x3000}));
    uint32_t sym = b.symbol("k", 0x1234, N_ABS, C_EXT);
    // Only a.o's .code carries the refused record; b.o's sections and a.o's .more carry patchable
    // records, and none of them is written.
    b.reloc(".code", 0, sym, i == 0 ? RELOCT_TRIS : RELOCT_LOW).reloc(".more", 0, sym, RELOCT_LOW);
    inputs[i] = &probe.addInput(b.build());
  }
  // Each section is placed once with room for both inputs' one-word parts, loaded with a.o first.
  probe.place(page, ".code", 0x100, 4);
  probe.place(page, ".more", 0x200, 4);
  for (Coff *c : inputs)
    for (const char *scn : {".code", ".more"}) probe.load(*c, scn);
  std::string err;
  EXPECT_FALSE(probe.patchSections(err));
  EXPECT_EQ(err, "file 'a.o', section '.code', unsupported relocation type.");
  for (Coff *c : inputs)
    for (const char *scn : {".code", ".more"}) EXPECT_EQ(wordsOf(c->cRawData.at(scn)), (Words{0x3000})) << scn;
}

TEST(PatchWalk, EachInputsRecordsUseItsOwnSymbolsAndPart) {
  Linker linker;
  LinkerProbe probe(linker);
  probe.device("HAWKEVAL");
  Memory &page = probe.codePage("page", 0, 0x1FFFFF);
  Coff *inputs[2];
  for (int i = 0; i < 2; ++i) {
    CoffBuilder b(i == 0 ? "a.o" : "b.o");
    b.section(".code", STYP_TEXT, bytesOf({0xD000}));
    // Both symbols are named here but hold different values, so each record must be read against
    // its own input's table.
    uint32_t sym = b.symbol("here", i == 0 ? 0x100 : 0x104, N_ABS, C_EXT);
    b.reloc(".code", 0, sym, RELOCT_BRA);
    inputs[i] = &probe.addInput(b.build());
  }
  probe.place(page, ".code", 0x100, 4);
  for (Coff *c : inputs) probe.load(*c, ".code");
  std::string err;
  ASSERT_TRUE(probe.patchSections(err)) << err;
  // a.o's branch at 0x100 goes back to itself; b.o's at 0x102 goes forward one word.
  EXPECT_EQ(wordsOf(inputs[0]->cRawData.at(".code")), (Words{0xD7FF}));
  EXPECT_EQ(wordsOf(inputs[1]->cRawData.at(".code")), (Words{0xD000}));
}

// ---- records of a corrupt object ----

TEST(PatchWalk, ARecordPastItsSectionIsRefusedWithoutWriting) {
  // Offsets 4 and 3 leave no whole word inside 4 bytes; 0xFFFFFFFF and 0xFFFFFFFE would wrap past
  // zero if two were added in 32 bits, and are refused the same way.
  for (uint32_t vaddr : {4u, 3u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    PatchLink link("LARKEVAL");
    link.reloc(vaddr, link.symbol("target", 0x1234), RELOCT_ALL);
    link.build({0x1111, 0x2222});
    Outcome out = link.patch();
    EXPECT_FALSE(out.ok);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "file 'a.o', section '.code', relocation at offset 0x%08x lies outside the section's 4 bytes of data.",
                  vaddr);
    EXPECT_EQ(out.err, expected);
    EXPECT_EQ(out.words, (Words{0x1111, 0x2222}));
  }
}

TEST(PatchWalk, ASelectWhoseSecondWordIsPastItsSectionIsRefusedWithoutWriting) {
  // Each of these selects writes two words on its device, so a one-word section holds only its
  // first word; the message counts 2 bytes and nothing is written.
  const Case cases[] = {
      {"WRENEVAL", RELOCT_BANKSEL, 0x50, {0x0AAA}, {}},
      {"2W08A", RELOCT_PAGESEL, 0x600, {0x0AAA}, {}},
      {"LARKEVAL", RELOCT_BANKSEL, 0x1A0, {0x0AAA}, {}},
      {"LARKEVAL", RELOCT_PAGESEL, 0x1234, {0x0AAA}, {}},
      {"LARKEVAL", RELOCT_PAGESEL_BITS, 0x1800, {0x0AAA}, {}},
      {"6K01A", RELOCT_PAGESEL_WREG, 0x1234, {0x0AAA}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.device) + " type " + std::to_string(c.type));
    Outcome out = patchOne(c);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.err,
              "file 'a.o', section '.code', relocation at offset 0x00000000 writes its second word outside "
              "the section's 2 bytes of data.");
    EXPECT_EQ(out.words, (Words{0x0AAA}));
  }
  // A select that writes one word on this device needs only that word.
  Outcome out = patchOne({"2W04A", RELOCT_PAGESEL, 0x600, {0x0AAA}, {}});
  EXPECT_TRUE(out.ok) << out.err;
  EXPECT_EQ(out.words, (Words{0x5A3}));
}

TEST(PatchWalk, ARecordInASectionWithoutDataIsRefused) {
  PatchLink link("LARKEVAL");
  link.reloc(0, link.symbol("target", 1), RELOCT_LOW);
  // A section of no words has size 0, so even offset 0 lies outside it.
  link.build({});
  std::string err;
  EXPECT_FALSE(link.probe.patchSections(err));
  EXPECT_EQ(err, "file 'a.o', section '.code', relocation at offset 0x00000000 lies outside the section's 0 bytes "
                 "of data.");
}

TEST(PatchWalk, ASymbolIndexPastTheTableIsRefused) {
  PatchLink link("HAWKEVAL");
  uint32_t sym = link.symbol("target", 0x1234);
  // The table holds one entry, index 0, so index 1 is past it.
  link.reloc(0, sym + 1, RELOCT_LOW);
  link.build({0x0E00});
  Outcome out = link.patch();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.err,
            "file 'a.o', section '.code', relocation at offset 0x00000000 names symbol 1, past the end of the "
            "symbol table (1 entries).");
  EXPECT_EQ(out.words, (Words{0x0E00}));
}

TEST(PatchWalk, ARecordNamingAnAuxSlotIsRefusedWithoutWriting) {
  // The aux slot's bytes read as a symbol whose long name the string table lacks.
  syment aux;
  // The slot's bytes, read as a symbol, carry a long-name offset and a value.
  aux.set_n_offset(0x7777);
  aux.n_value = 0x1234;
  for (const char *device : {"LARKEVAL", "HAWKEVAL"}) {
    SCOPED_TRACE(device);
    PatchLink link(device);
    uint32_t owner = link.symbol("target", 0x10);
    uint32_t fcn = link.function("f", 0x20, aux);
    // Offset 0 names f's neighbour "target" and is written first (0x0E10, the low byte of 0x10);
    // offset 2 names the aux slot after f and is refused.
    link.reloc(0, owner, RELOCT_LOW).reloc(2, fcn + 1, RELOCT_LOW);
    link.build({0x0E00, 0x0E00});
    Outcome out = link.patch();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.err, "file 'a.o', section '.code', relocation at offset 0x00000002 names symbol " +
                           std::to_string(fcn + 1) + ", an aux entry of the symbol table.");
    EXPECT_EQ(out.words, (Words{0x0E10, 0x0E00}));
  }
}

// ---- the Wren call check ----

Outcome verifyCall(uint32_t value, uint16_t type = RELOCT_CALL, int16_t offset = 0) {
  // Runs verifyRelocations alone, without patching, so only its result and message matter.
  PatchLink link("WRENEVAL");
  link.reloc(0, link.symbol("func", value), type, offset);
  link.build({0x900});
  std::string err;
  bool ok = link.probe.verifyRelocations(err);
  return {ok, err, {}};
}

TEST(PatchWrenCallCheck, CallsReachOnlyTheLowerHalfOfAPage) {
  // Bit 8 of the target decides: 0x0FF, 0x2FF and 0x200 have it clear, while 0x100, 0x300 and
  // 0x1FF have it set; GOTO is not checked, and an addend of -1 turns 0x100 into 0xFF.
  const std::pair<uint32_t, bool> cases[] = {{0x0FF, true}, {0x100, false}, {0x2FF, true}, {0x300, false},
                                             {0x1FF, false}, {0x200, true}};
  for (const auto &[value, ok] : cases) EXPECT_EQ(verifyCall(value).ok, ok) << std::hex << value;
  EXPECT_TRUE(verifyCall(0x100, RELOCT_GOTO).ok);
  EXPECT_TRUE(verifyCall(0x100, RELOCT_CALL, -1).ok);
  EXPECT_EQ(verifyCall(0x100).err,
            "file 'a.o', section '.code', performs a call to \n symbol 'func' which is not in the lower half of a page.");
}

TEST(PatchWrenCallCheck, RunsOnlyOnWren) {
  // The same call to 0x100 passes on Lark and leaves the message empty.
  PatchLink link("LARKEVAL");
  link.reloc(0, link.symbol("func", 0x100), RELOCT_CALL);
  link.build({0x2000});
  std::string err;
  EXPECT_TRUE(link.probe.verifyRelocations(err));
  EXPECT_EQ(err, "");
}

TEST(PatchWrenCallCheck, ASymbolIndexPastTheTableIsRefused) {
  PatchLink link("WRENEVAL");
  // Index 7 against a table with no symbols at all is refused by the check as well.
  link.reloc(0, 7, RELOCT_CALL);
  link.build({0x900});
  std::string err;
  EXPECT_FALSE(link.probe.verifyRelocations(err));
  EXPECT_EQ(err, "file 'a.o', section '.code', relocation at offset 0x00000000 names symbol 7, past the end of the "
                 "symbol table (0 entries).");
}

// ---- the family patchers' traces ----

// A small link on one device: records of the given types against symbols of the
// given values, at the given byte offsets of a section of `words` zero words; and
// the trace its patching step writes with the family patcher's switch on.
struct TraceCase {
  // Name of the Debug switch; each trace line starts with the same text followed by "()".
  const char *key;
  const char *device;
  std::vector<std::tuple<uint32_t, uint16_t, uint32_t>> records;  // offset, type, value
  size_t words;
  std::string trace;
};

// The standard output of one patching step; the switch is off again afterwards,
// and the same step then writes nothing.
std::string traceOf(const TraceCase &c, bool on) {
  PatchLink link(c.device);
  char name = 'a';
  // Symbols are named a, b, c and so on, one per record in record order.
  for (const auto &[offset, type, value] : c.records) link.reloc(offset, link.symbol(std::string(1, name++), value), type);
  link.build(Words(c.words, 0));
  // The switch is on only around the patch and is turned off afterwards whatever the outcome, so
  // the next case starts with it off.
  Debug(c.key, on ? 1 : 0);
  testing::internal::CaptureStdout();
  Outcome out = link.patch();
  std::string text = testing::internal::GetCapturedStdout();
  Debug(c.key, 0);
  EXPECT_TRUE(out.ok) << out.err;
  return text;
}

TEST(PatchTrace, EachFamilyPatcherTracesItsRecordsUnderItsOwnSwitch) {
  // On devices with one page or few banks, the "encountered" line takes the place of a field line,
  // and the record still succeeds.
  const std::vector<TraceCase> cases = {
      {"Linker::doPatchWren",
       "2W08A",
       {{0, RELOCT_CALL, 0x0AB}, {2, RELOCT_BANKSEL, 0x50}, {6, RELOCT_PAGESEL, 0x600}},
       5,
       "Linker::doPatchWren() - RELOCT_CALL: srcBegin=0, dstBegin=0, width=8, rawOffset=0x00000000, "
       "value=0x000000ab\n"
       "Linker::doPatchWren() - RELOCT_BANKSEL: value=0x00000050, fsr5=0, fsr6=1, opcode1=0x04a4, opcode2=0x05c4\n"
       "Linker::doPatchWren() - RELOCT_PAGESEL: value=0x00000600, pa0=1, pa1=1, opcode1=0x05a3, opcode2=0x05c3\n"},
      // One page.
      {"Linker::doPatchWren",
       "2W02A",
       {{0, RELOCT_PAGESEL, 0x600}},
       2,
       "Linker::doPatchWren() - RELOCT_PAGESEL encountered for a device with only one page!\n"},
      {"Linker::doPatchLark",
       "LARKEVAL",
       {{0, RELOCT_F, 0x1A5},
        {2, RELOCT_BANKSEL, 0x1A0},
        {6, RELOCT_IBANKSEL, 0x120},
        {8, RELOCT_PAGESEL, 0x1234},
        {12, RELOCT_PAGESEL_BITS, 0x1800}},
       8,
       "Linker::doPatchLark() - RELOCT_F: srcBegin=0, dstBegin=0, width=7, rawOffset=0x00000000, value=0x000001a5\n"
       "Linker::doPatchLark() - RELOCT_BANKSEL: value=0x000001a0, rp0=1, rp1=1, opcode1=0x1683, opcode2=0x1703\n"
       "Linker::doPatchLark() - RELOCT_IBANKSEL: value=0x00000120, irp=1, opcode1=0x1783\n"
       "Linker::doPatchLark() - RELOCT_PAGESEL: value=0x00001234, literal=0x12, opcode1=0x3012, opcode2=0x008a\n"
       "Linker::doPatchLark() - RELOCT_PAGESEL_BITS: value=0x00001800, pclath3=1, pclath4=1, opcode1=0x158a, "
       "opcode2=0x160a\n"},
      // One page and two banks; then one bank.
      {"Linker::doPatchLark",
       "4L01A",
       {{0, RELOCT_IBANKSEL, 0x120}, {2, RELOCT_PAGESEL_BITS, 0x1800}},
       3,
       "Linker::doPatchLark() - RELOCT_IBANKSEL encountered for a device with one or two banks!\n"
       "Linker::doPatchLark() - RELOCT_PAGESEL_BITS encountered for a device with only one page!\n"},
      {"Linker::doPatchLark",
       "4L06A",
       {{0, RELOCT_BANKSEL, 0x1A0}},
       2,
       "Linker::doPatchLark() - RELOCT_BANKSEL encountered for a device with only one bank!\n"},
      {"Linker::doPatchKite",
       "6K01A",
       {{0, RELOCT_MOVLR, 0x320}, {2, RELOCT_BANKSEL, 0x320}, {4, RELOCT_BANKSEL, 0x31F}, {6, RELOCT_PAGESEL, 0x1234}},
       5,
       "Linker::doPatchKite() - RELOCT_MOVLR: srcBegin=0, dstBegin=4, width=4, rawOffset=0x00000000, "
       "value=0x00000003\n"
       "Linker::doPatchKite() - RELOCT_BANKSEL: value=0x00000320, isgpr=1, bank=3, opcode1=0xba30\n"
       "Linker::doPatchKite() - RELOCT_BANKSEL: value=0x0000031f, isgpr=0, bank=3, opcode1=0xb803\n"
       "Linker::doPatchKite() - RELOCT_PAGESEL: value=0x00001234, literal=0x12, opcode1=0xb012, opcode2=0x0103\n"},
      // The section starts at 0x100: the branch at 0x104 to 0x10A skips one word.
      {"Linker::doPatchHawk",
       "HAWKEVAL",
       {{0, RELOCT_CALL, 0x1234}, {2, RELOCT_CALL2, 0x1234}, {4, RELOCT_BRA, 0x10A}, {6, RELOCT_ACCESS, 0x80}},
       4,
       "Linker::doPatchHawk() - RELOCT_CALL: srcBegin=1, dstBegin=0, width=8, rawOffset=0x00000000, "
       "value=0x00001234\n"
       "Linker::doPatchHawk() - RELOCT_CALL2: srcBegin=9, dstBegin=0, width=12, rawOffset=0x00000002, "
       "value=0x00001234\n"
       "Linker::doPatchHawk() - RELOCT_BRA: srcBegin=1, dstBegin=0, width=11, rawOffset=0x00000004, "
       "value=0x00000004\n"
       "Linker::doPatchHawk() - RELOCT_ACCESS: srcBegin=0, dstBegin=8, width=1, rawOffset=0x00000006, "
       "value=0x00000001\n"},
  };
  for (const TraceCase &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " on " + c.device);
    // The run with the switch off comes first and must print nothing; in the Hawk trace, BRA's
    // value 4 is the byte distance from 0x106 to 0x10A, shifted by srcBegin 1 to 2 words.
    EXPECT_EQ(traceOf(c, false), "");
    EXPECT_EQ(traceOf(c, true), c.trace);
  }
}

}  // namespace
