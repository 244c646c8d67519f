/*
 * Tests the instruction codec of mginst for the four families: which 16-bit words decode and to
 * what type, how setInstType and the operand setters write their bits, the mnemonic and relocation
 * queries, the disassembler's text, and the aborts on broken preconditions. Rather than restate
 * each encoding, the helpers ask the codec itself: validWords and typesOf enumerate what a family
 * accepts, while fieldBits and opcodeMask find a field by writing all-zero and all-one values and
 * comparing. Literal tables then pin down counts, ranges and texts that the round trips alone
 * cannot catch.
 */
#include "LanguageToolShared/mginst.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The four valid families; 0 and 5 lie outside and abort, as the last test shows.
const InstSet kFamilies[] = {InstSet::Lark, InstSet::Kite, InstSet::Wren, InstSet::Hawk};

// Only labels failure output and traces; the fallback is never expected for the four families.
std::string familyName(InstSet family) {
  switch (family) {
  case InstSet::Lark: return "Lark";
  case InstSet::Kite: return "Kite";
  case InstSet::Wren: return "Wren";
  case InstSet::Hawk: return "Hawk";
  }
  return "unknown";
}

// Instruction width per family: Wren 12 bits, Lark 14, Kite and Hawk the full 16. Bits above the
// width play no part in decoding, which the first test checks word by word.
uint32_t widthMask(InstSet family) {
  switch (family) {
  case InstSet::Wren: return 0x0FFF;
  case InstSet::Lark: return 0x3FFF;
  default: return 0xFFFF;
  }
}

// The types a family accepts, found through mnemonic2type over every name.
std::set<InstType> typesOf(InstSet family) {
  std::set<InstType> types;
  for (int n = 1; n <= static_cast<int>(InstType::PAGESEL); ++n) {
    InstType type{};
    if (mnemonic2type(getInstName(static_cast<InstType>(n)), &type, family))
      types.insert(type);
  }
  return types;
}

// Every 16-bit word the family decodes, bits above its width included.
std::vector<uint16_t> validWords(InstSet family) {
  std::vector<uint16_t> words;
  for (uint32_t word = 0; word <= 0xFFFF; ++word)
    if (isOpcodeValid(word, family))
      words.push_back(static_cast<uint16_t>(word));
  return words;
}

// Index 0 and 1 pick operands one and two; every other index goes to operand three.
uint16_t setOperandN(uint16_t word, int index, uint32_t value, InstSet family) {
  switch (index) {
  case 0: setOperandOne(&word, value, family); break;
  case 1: setOperandTwo(&word, value, family); break;
  default: setOperandThree(&word, value, family); break;
  }
  return word;
}

// Reads with the same index mapping as setOperandN.
uint16_t getOperandN(uint16_t word, int index, InstSet family) {
  switch (index) {
  case 0: return getOperandOne(word, family);
  case 1: return getOperandTwo(word, family);
  default: return getOperandThree(word, family);
  }
}

// Same index mapping again, for the presence query.
bool hasOperandN(InstType type, int index, InstSet family) {
  switch (index) {
  case 0: return hasOperandOne(type, family);
  case 1: return hasOperandTwo(type, family);
  default: return hasOperandThree(type, family);
  }
}

// Bits that operand index occupies in this word, seen through the setters.
uint16_t fieldBits(uint16_t word, int index, InstSet family) {
  // Writes 0 and then 0xFFFF into the field; only the field's bits differ, so their XOR is the
  // field. Wren XORLW 0x0F5A gives 0x0F00 and 0x0FFF, so the field is 0x00FF; an operand without
  // bits gives 0.
  return setOperandN(word, index, 0, family) ^ setOperandN(word, index, 0xFFFF, family);
}

// setInstType forces its opcode bits to the same value in an all-zero and an all-one word and
// leaves every other bit as it was, so the bits where both results agree are the ones it writes.
// Bits it leaves, such as NOP's bits 5 and 6 on Lark, fall outside the mask.
uint16_t opcodeMask(InstType type, InstSet family) {
  uint16_t zeros = 0x0000, ones = 0xFFFF;
  setInstType(&zeros, type, family);
  setInstType(&ones, type, family);
  return static_cast<uint16_t>(~(zeros ^ ones));
}

// ---------------------------------------------------------------- decoding

TEST(InstCodec, InvalidWordCountsAndTypeSets) {
  // Expected counts of invalid words within the width and of distinct decoded types. The invalid
  // counts are the sizes of the ranges in the next test: for Wren 24 words from 0x008 to 0x01F
  // plus 31 from 0x041 to 0x05F make 55.
  struct Expected {
    InstSet family;
    int invalid;
    size_t types;
  };
  for (Expected e : {Expected{InstSet::Wren, 55, 33}, Expected{InstSet::Lark, 371, 37},
                     Expected{InstSet::Kite, 2040, 61}, Expected{InstSet::Hawk, 1447, 82}}) {
    SCOPED_TRACE(familyName(e.family));
    int invalid = 0;
    std::set<InstType> decoded;
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
      bool valid = isOpcodeValid(word, e.family);
      uint32_t low = word & widthMask(e.family);
      // The bits above the family's width play no part.
      ASSERT_EQ(valid, isOpcodeValid(low, e.family)) << word;
      // Only words already within the width are counted, so each pattern counts once and the
      // totals match the listed ranges.
      if (word != low)
        continue;
      if (!valid) {
        ++invalid;
        continue;
      }
      // Only valid words reach getInstType, which aborts on an invalid one.
      InstType type = getInstType(word, e.family);
      decoded.insert(type);
      // Setting every bit above the width, up to bit 31, must not change the type either.
      ASSERT_EQ(getInstType(word | ~widthMask(e.family), e.family), type) << word;
    }
    EXPECT_EQ(invalid, e.invalid);
    EXPECT_EQ(decoded.size(), e.types);
    // The decoded set must equal what mnemonic2type accepts, so a family accepts a type's name
    // exactly when some word of it decodes to that type.
    EXPECT_EQ(decoded, typesOf(e.family));
    // Bit 16 of the 32-bit argument is ignored even by the 16-bit families.
    EXPECT_EQ(isOpcodeValid(0x10000u | 0x0002, e.family), isOpcodeValid(0x0002, e.family));
  }
}

TEST(InstCodec, InvalidWordsAreExactlyTheListedRanges) {
  struct Range {
    uint32_t first, last;
  };
  // Lark's six ranges hold 7 + 22 + 31 + 31 + 24 + 256 = 371 words, Kite's 2040 and Hawk's 1447,
  // the counts the previous test expects; Hawk's only invalid word below 0x0014 is 0x0002.
  const std::map<InstSet, std::vector<Range>> invalid = {
      {InstSet::Wren, {{0x008, 0x01F}, {0x041, 0x05F}}},
      {InstSet::Lark,
       {{0x0001, 0x0007}, {0x000A, 0x001F}, {0x0021, 0x003F}, {0x0041, 0x005F}, {0x0068, 0x007F},
        {0x3B00, 0x3BFF}}},
      {InstSet::Kite,
       {{0x0006, 0x0007}, {0x0009, 0x000D}, {0x000F, 0x00FF}, {0x3500, 0x37FF}, {0xB900, 0xB9FF},
        {0xBD00, 0xBFFF}}},
      {InstSet::Hawk,
       {{0x0002, 0x0002}, {0x0014, 0x001F}, {0x0023, 0x00DF}, {0x00E2, 0x00FE}, {0xE800, 0xEBFF},
        {0xEE40, 0xEEFF}}},
  };
  for (const auto &[family, ranges] : invalid) {
    // Each word up to the width must be valid exactly when it lies in none of the ranges, so a
    // range too wide or too narrow fails here.
    for (uint32_t word = 0; word <= widthMask(family); ++word) {
      bool listed = false;
      for (Range r : ranges)
        listed = listed || (word >= r.first && word <= r.last);
      ASSERT_EQ(isOpcodeValid(word, family), !listed) << familyName(family) << " " << word;
    }
  }
}

TEST(InstCodec, OverlappingPatternsDecodeByTableOrder) {
  struct Case {
    InstSet family;
    uint32_t word;
    InstType type;
  };
  // Words that several patterns cover take one type: on Wren 0x000 is NOP and 0x002 to 0x004 are
  // OPTION, SLEEP and CLRWDT, while the rest of 0x001 to 0x007 is TRIS. Lark behaves alike from
  // 0x0060, and its NOP also covers 0x0020 and 0x0040. High bits play no part: Wren 0xF002 is
  // OPTION and Lark 0xC040 is NOP.
  const Case cases[] = {
      {InstSet::Wren, 0x000, InstType::NOP},     {InstSet::Wren, 0x001, InstType::TRIS},
      {InstSet::Wren, 0x002, InstType::OPTION},  {InstSet::Wren, 0x003, InstType::SLEEP},
      {InstSet::Wren, 0x004, InstType::CLRWDT},  {InstSet::Wren, 0x005, InstType::TRIS},
      {InstSet::Wren, 0x007, InstType::TRIS},    {InstSet::Wren, 0xF002, InstType::OPTION},
      {InstSet::Wren, 0x040, InstType::CLRW},    {InstSet::Wren, 0xBFF, InstType::GOTO},
      {InstSet::Lark, 0x0000, InstType::NOP},    {InstSet::Lark, 0x0020, InstType::NOP},
      {InstSet::Lark, 0x0040, InstType::NOP},    {InstSet::Lark, 0xC040, InstType::NOP},
      {InstSet::Lark, 0x0060, InstType::TRIS},   {InstSet::Lark, 0x0061, InstType::TRIS},
      {InstSet::Lark, 0x0062, InstType::OPTION}, {InstSet::Lark, 0x0063, InstType::SLEEP},
      {InstSet::Lark, 0x0064, InstType::CLRWDT}, {InstSet::Lark, 0x0067, InstType::TRIS},
      {InstSet::Lark, 0x0100, InstType::CLRW},   {InstSet::Lark, 0x017F, InstType::CLRW},
      {InstSet::Lark, 0xFFFF, InstType::ADDLW},  {InstSet::Lark, 0x0008, InstType::RETURN},
      {InstSet::Lark, 0x0009, InstType::RETFIE},
  };
  for (const Case &c : cases)
    EXPECT_EQ(getInstType(c.word, c.family), c.type) << familyName(c.family) << " " << c.word;
  // Lark 0xFFFF is ADDLW on its low 14 bits, and its operand is only the low 8 bits, 0xFF.
  EXPECT_EQ(getOperandOne(0xFFFF, InstSet::Lark), 0xFF);
}

// ---------------------------------------------------------------- encoding

// Writing the decoded type and operands over a word whose opcode bits are flipped
// and whose operand bits are all set gives back the word: setInstType writes exactly
// the opcode bits and each setter writes its whole field, zeros included.
TEST(InstCodec, DecodeThenEncodeReproducesEveryValidWord) {
  for (InstSet family : kFamilies) {
    SCOPED_TRACE(familyName(family));
    for (uint16_t word : validWords(family)) {
      InstType type = getInstType(word, family);
      // Every bit the three operand setters can reach in this word.
      uint16_t operandBits = fieldBits(word, 0, family) | fieldBits(word, 1, family) |
                             fieldBits(word, 2, family);
      // Operand bits are set to 1 and opcode bits flipped, so every bit that setInstType and the
      // setters must write starts out wrong; bits that are neither, such as Lark NOP's bits 5 and
      // 6, keep the word's own value, which is why the rebuilt word can still match.
      uint16_t rebuilt = static_cast<uint16_t>((word | operandBits) ^ opcodeMask(type, family));
      setInstType(&rebuilt, type, family);
      // The type alone must be back before any operand is written.
      ASSERT_EQ(getInstType(rebuilt, family), type) << word;
      setOperandOne(&rebuilt, getOperandOne(word, family), family);
      setOperandTwo(&rebuilt, getOperandTwo(word, family), family);
      setOperandThree(&rebuilt, getOperandThree(word, family), family);
      ASSERT_EQ(rebuilt, word) << word;
    }
  }
}

// Every operand is one contiguous run of bits; a setter changes nothing outside it
// and the getter reads back the value's low bits. Only the TRIS words that other
// types share may decode differently after the operand is written.
TEST(InstCodec, OperandFieldsRoundTrip) {
  for (InstSet family : kFamilies) {
    SCOPED_TRACE(familyName(family));
    for (uint16_t word : validWords(family)) {
      InstType type = getInstType(word, family);
      for (int index = 0; index < 3; ++index) {
        uint16_t field = fieldBits(word, index, family);
        // A type has an operand exactly when that operand owns bits in the word; Hawk MOVFF is the
        // one exception allowed, its operand two lying in the second word.
        bool has = hasOperand(type, family, static_cast<unsigned>(index));
        bool inSecondWord = family == InstSet::Hawk && type == InstType::MOVFF && index == 1;
        ASSERT_EQ(has, field != 0 || inSecondWord) << word << " operand " << index;
        if (field == 0) {
          ASSERT_EQ(getOperandN(word, index, family), 0) << word;
          // A field-less operand reads 0 and writing it changes nothing.
          ASSERT_EQ(setOperandN(word, index, 0xFFFF, family), word) << word;
          continue;
        }
        int shift = std::countr_zero(field);
        int width = std::popcount(field);
        // The field must be one run of bits: Hawk BCF's bit number sits in bits 9 to 11, so the
        // field is 0x0E00 with shift 9 and width 3, and (1 << 3) - 1 shifted by 9 is 0x0E00 again.
        ASSERT_EQ(field, ((1u << width) - 1) << shift) << word << " operand " << index;
        ASSERT_EQ(getOperandN(word, index, family), (word & field) >> shift) << word;
        // Zero, two alternating patterns and a value wider than 16 bits; each is cut to the
        // field's width, so 0x1FFFF writes all ones.
        for (uint32_t value : {0x0u, 0x5555u, 0xAAAAu, 0x1FFFFu}) {
          uint16_t changed = setOperandN(word, index, value, family);
          // Nothing outside the field may change, opcode bits included.
          ASSERT_EQ(changed & ~field, word & ~field) << word;
          if (getInstType(changed, family) != type) {
            // Only TRIS may change type: Wren TRIS 0x0001 with operand one set to 2 becomes
            // 0x0002, which decodes as OPTION.
            ASSERT_EQ(type, InstType::TRIS) << word;
            continue;
          }
          ASSERT_EQ(getOperandN(changed, index, family), value & ((1u << width) - 1)) << word;
          // Reading by index must agree with the named getters.
          ASSERT_EQ(getOperand(changed, family, static_cast<unsigned>(index)),
                    getOperandN(changed, index, family));
        }
      }
    }
  }
}

TEST(InstCodec, EncodingExamples) {
  struct Case {
    InstSet family;
    uint16_t start;
    InstType type;
    uint16_t typed;                  // the word after setInstType
    std::vector<uint32_t> operands;  // written in order from operand one
    uint16_t encoded;
  };
  // Each row traces setInstType, then the setters. Wren GOTO over 0xFFFF changes only bit 10 and
  // keeps the bits above 12, and 0x3FF is cut to the 9-bit field, leaving 0xFBFF. Lark BSF puts 10
  // in bits 0 to 6 and 3 in bits 7 to 9: 0x1400 + 0x0A + 0x180 = 0x158A. Kite MOVLB keeps 0xF of
  // 0x1F in the low nibble, MOVLR in bits 4 to 7. Hawk CALL cuts 0x1FF to 0xFF and puts the 1 in
  // bit 8: 0xEDFF.
  const Case cases[] = {
      {InstSet::Wren, 0xFFFF, InstType::GOTO, 0xFBFF, {0x3FF}, 0xFBFF},
      {InstSet::Lark, 0xC000, InstType::RETLW, 0xF400, {0x41}, 0xF441},
      {InstSet::Lark, 0x0000, InstType::BSF, 0x1400, {10, 3}, 0x158A},
      {InstSet::Kite, 0x0000, InstType::MOVLB, 0xB800, {0x1F}, 0xB80F},
      {InstSet::Kite, 0x0000, InstType::MOVLR, 0xBA00, {0x1F}, 0xBAF0},
      {InstSet::Hawk, 0x0000, InstType::LFSR, 0xEE00, {2, 0xA}, 0xEE2A},
      {InstSet::Hawk, 0x0000, InstType::CALL, 0xEC00, {0x1FF, 1}, 0xEDFF},
      {InstSet::Hawk, 0x0000, InstType::MOVFF, 0xC000, {0xABC}, 0xCABC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(familyName(c.family) + " " + getInstName(c.type));
    // Starting from each row's own word shows which bits setInstType leaves: Lark RETLW over
    // 0xC000 keeps the two bits above 14 and gives 0xF400.
    uint16_t word = c.start;
    setInstType(&word, c.type, c.family);
    EXPECT_EQ(word, c.typed);
    for (size_t index = 0; index < c.operands.size(); ++index)
      word = setOperandN(word, static_cast<int>(index), c.operands[index], c.family);
    EXPECT_EQ(word, c.encoded);
  }

  // Operand one read back from a word: only the field's bits.
  struct Read {
    InstSet family;
    uint32_t word;
    uint16_t operandOne;
  };
  // Operand one is read through its field alone: Wren 0xFBFF and 0x9FF give their 9- and 8-bit
  // fields, Kite MOVLR takes bits 4 to 7, and 0xBB0F, with those bits clear, gives 0.
  for (const Read &r : {Read{InstSet::Wren, 0xFBFF, 0x1FF}, Read{InstSet::Wren, 0x9FF, 0xFF},
                        Read{InstSet::Kite, 0xBAFF, 0xF}, Read{InstSet::Kite, 0xBB0F, 0x0}})
    EXPECT_EQ(getOperandOne(r.word, r.family), r.operandOne) << familyName(r.family) << " " << r.word;

  // An operand without bits in the word reads 0 and writes nothing; MOVFF still has
  // its operand two, in the second word.
  struct NoBits {
    InstSet family;
    uint16_t word;
    int index;
    uint32_t value;
  };
  // Hawk MOVFF's operand two and Wren CLRW's operand one have no bits in the word.
  for (const NoBits &n : {NoBits{InstSet::Hawk, 0xCABC, 1, 0x123}, NoBits{InstSet::Wren, 0x0040, 0, 0x1F}}) {
    EXPECT_EQ(getOperandN(n.word, n.index, n.family), 0) << n.word;
    EXPECT_EQ(setOperandN(n.word, n.index, n.value, n.family), n.word) << n.word;
  }
  EXPECT_TRUE(hasOperandTwo(InstType::MOVFF, InstSet::Hawk));

  // NOP keeps bits 5 and 6, so over 0x0060 it leaves a TRIS word.
  uint16_t word = 0x0060;
  setInstType(&word, InstType::NOP, InstSet::Lark);
  EXPECT_EQ(getInstType(word, InstSet::Lark), InstType::TRIS);
  // Writing an operand can change the type too: TRIS operand 2 over Wren 0x0001 gives the OPTION
  // word 0x0002.
  word = 0x0001;
  setOperandOne(&word, 2, InstSet::Wren);
  EXPECT_EQ(getInstType(word, InstSet::Wren), InstType::OPTION);
}

// ---------------------------------------------------------------- queries

TEST(InstCodec, NamesAndMnemonics) {
  struct Named {
    InstType type;
    const char *name;
  };
  // getInstName gives the upper-case mnemonic, the same text disasm prints.
  for (const Named &n : {Named{InstType::ADDLW, "ADDLW"}, Named{InstType::MOVLW, "MOVLW"},
                         Named{InstType::WORD2, "WORD2"}, Named{InstType::XORWF, "XORWF"},
                         Named{InstType::BANKSEL, "BANKSEL"}, Named{InstType::PAGESEL, "PAGESEL"}})
    EXPECT_STREQ(getInstName(n.type), n.name);
  // Type numbers are fixed: 47 and 94 are relied on, and types 1 to 96 must carry names in
  // strictly rising order.
  EXPECT_EQ(static_cast<int>(InstType::MOVLW), 47);
  EXPECT_EQ(static_cast<int>(InstType::WORD2), 94);
  std::set<std::string> names;
  // Strictly rising names are also distinct; the set's size repeats that check.
  for (int n = 1; n <= 96; ++n) {
    std::string name = getInstName(static_cast<InstType>(n));
    if (n > 1) {
      EXPECT_LT(std::string(getInstName(static_cast<InstType>(n - 1))), name);
    }
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 96u);

  InstType type = InstType::NOP;
  // Mnemonics match regardless of case, as "movlw" and "Word2" show.
  EXPECT_TRUE(mnemonic2type("movlw", &type, InstSet::Lark));
  EXPECT_EQ(type, InstType::MOVLW);
  EXPECT_TRUE(mnemonic2type("Word2", &type, InstSet::Hawk));
  EXPECT_EQ(type, InstType::WORD2);
  type = InstType::NOP;
  for (InstSet family : kFamilies) {
    EXPECT_FALSE(mnemonic2type("BANKSEL", &type, family));
    EXPECT_FALSE(mnemonic2type("PAGESEL", &type, family));
    // Matching takes the whole text: a trailing blank or an empty string fails in every family.
    EXPECT_FALSE(mnemonic2type("MOVLW ", &type, family));
    EXPECT_FALSE(mnemonic2type("", &type, family));
  }
  // Membership is per family: CLRW is not Kite's, ADDLW not Wren's, WORD2 not Kite's.
  EXPECT_FALSE(mnemonic2type("CLRW", &type, InstSet::Kite));
  EXPECT_FALSE(mnemonic2type("ADDLW", &type, InstSet::Wren));
  EXPECT_FALSE(mnemonic2type("WORD2", &type, InstSet::Kite));
  // A failed lookup leaves the output as it was, so it still holds the NOP set before the loop.
  EXPECT_EQ(type, InstType::NOP);

  // Every type from ADDLW to XORWF belongs to some family; BANKSEL and PAGESEL to none.
  std::set<InstType> all;
  for (InstSet family : kFamilies)
    for (InstType t : typesOf(family))
      all.insert(t);
  EXPECT_EQ(all.size(), 96u);
  EXPECT_EQ(all.count(InstType::BANKSEL) + all.count(InstType::PAGESEL), 0u);
}

TEST(InstCodec, RelocationAndSecondWordAnswers) {
  using T = InstType;
  struct Answer {
    // Every number defaults to -1 and hasWord2 to false, the answer expected for any type not
    // listed.
    int one = -1, two = -1, three = -1, word2 = -1, word2Arg = -1;
    bool hasWord2 = false;
  };
  std::map<T, Answer> hawk;
  // On Hawk the types of this list share 10 for operand one, BC through BZ share 20, and BRA and
  // RCALL have 19.
  for (T t : {T::ADDLW, T::ANDLW, T::IORLW, T::MOVLW, T::MULLW, T::RETLW, T::SUBLW, T::XORLW,
              T::CLRF, T::CPFSEQ, T::CPFSGT, T::CPFSLT, T::MOVWF, T::MULWF, T::NEGF, T::SETF,
              T::TSTFSZ, T::ADDWF, T::ADDWFC, T::ANDWF, T::COMF, T::DCFSNZ, T::DECF, T::DECFSZ,
              T::INCF, T::INCFSZ, T::INFSNZ, T::IORWF, T::MOVF, T::RLCF, T::RLNCF, T::RRCF, T::RRNCF,
              T::SUBFWB, T::SUBWF, T::SUBWFB, T::SWAPF, T::XORWF, T::BCF, T::BSF, T::BTFSC,
              T::BTFSS, T::BTG})
    hawk[t].one = 10;
  for (T t : {T::BC, T::BN, T::BNC, T::BNN, T::BNOV, T::BNZ, T::BOV, T::BZ})
    hawk[t].one = 20;
  hawk[T::BRA].one = 19;
  hawk[T::RCALL] = {19, -1, -1, -1, 0, false};
  // Each Hawk two-word type gives a word-two value and argument: CALL and GOTO 14 with argument 1,
  // LFSR 18 with 2, MOVFF 16 with 2. LFSR's value is on its operand two, not its operand one.
  hawk[T::CALL] = {1, -1, -1, 14, 1, true};
  hawk[T::GOTO] = {2, -1, -1, 14, 1, true};
  hawk[T::LFSR] = {-1, 17, -1, 18, 2, true};
  hawk[T::MOVFF] = {15, -1, -1, 16, 2, true};
  hawk[T::MOVLB].one = 13;
  // TRAP and TRET have a word-two argument of 0 but no second word.
  hawk[T::TRAP].word2Arg = 0;
  hawk[T::TRET].word2Arg = 0;

  std::map<T, Answer> kite;
  kite[T::ADDLW].one = 10;

  for (InstSet family : kFamilies) {
    const std::map<T, Answer> none;
    // Wren and Lark expect no answers, so each of their types must give the defaults.
    const std::map<T, Answer> &expected =
        family == InstSet::Hawk ? hawk : family == InstSet::Kite ? kite : none;
    // Only types the family accepts are asked.
    for (T type : typesOf(family)) {
      SCOPED_TRACE(familyName(family) + " " + getInstName(type));
      auto found = expected.find(type);
      Answer want = found == expected.end() ? Answer{} : found->second;
      EXPECT_EQ(getOperandOneReloct(type, family), want.one);
      EXPECT_EQ(getOperandTwoReloct(type, family), want.two);
      EXPECT_EQ(getOperandThreeReloct(type, family), want.three);
      // The indexed query must agree with the three named ones.
      EXPECT_EQ(getOperandReloct(type, family, 0), want.one);
      EXPECT_EQ(getOperandReloct(type, family, 1), want.two);
      EXPECT_EQ(getOperandReloct(type, family, 2), want.three);
      EXPECT_EQ(getWord2Reloct(type, family), want.word2);
      EXPECT_EQ(getWord2Arg(type, family), want.word2Arg);
      EXPECT_EQ(hasWord2(type, family), want.hasWord2);
    }
  }
  // Each listed Hawk type must exist in Hawk, so a misplaced entry cannot pass unnoticed; the loop
  // above visits only accepted types.
  for (const auto &[type, answer] : hawk)
    EXPECT_EQ(typesOf(InstSet::Hawk).count(type), 1u) << getInstName(type);
}

TEST(InstCodec, OperandPresenceByType) {
  struct Case {
    InstSet family;
    InstType type;
    int index;
    bool has;
  };
  // Presence depends on the family as well as the type: Hawk RETFIE has an operand, printed as
  // RETFIE 0x1, while Kite RETFIE has none; Hawk CALL has operand two, its bit 8, while GOTO does
  // not.
  const Case cases[] = {
      {InstSet::Wren, InstType::XORWF, 2, false},  {InstSet::Wren, InstType::XORWF, 1, true},
      {InstSet::Lark, InstType::CLRW, 0, false},   {InstSet::Kite, InstType::TABLRD, 2, true},
      {InstSet::Kite, InstType::TLRD, 2, false},   {InstSet::Hawk, InstType::BSF, 2, true},
      {InstSet::Hawk, InstType::CALL, 1, true},    {InstSet::Hawk, InstType::GOTO, 1, false},
      {InstSet::Hawk, InstType::RETFIE, 0, true},  {InstSet::Kite, InstType::RETFIE, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(familyName(c.family) + " " + getInstName(c.type) + " operand " +
                 std::to_string(c.index));
    EXPECT_EQ(hasOperandN(c.type, c.index, c.family), c.has);
    // The indexed query must agree with the named one.
    EXPECT_EQ(hasOperand(c.type, c.family, static_cast<unsigned>(c.index)), c.has);
  }
}

// ---------------------------------------------------------------- disassembly

struct TextCase {
  InstSet family;
  uint32_t word;
  const char *text;
};

// Every type of every family, with every operand bit set and with a mixed pattern.
// Hawk words are disassembled with a WORD2 word after them: only the two-word
// instructions (below) may use it.
const TextCase kTexts[] = {
    {InstSet::Wren, 0x0002, "OPTION    "},
    {InstSet::Wren, 0x01BF, "XORWF     0x1f,0x1"},
    {InstSet::Wren, 0x019A, "XORWF     0x1a,0x0"},
    {InstSet::Wren, 0x0FFF, "XORLW     0xff"},
    {InstSet::Wren, 0x0F5A, "XORLW     0x5a"},
    {InstSet::Wren, 0x0003, "SLEEP     "},
    {InstSet::Wren, 0x0000, "NOP       "},
    {InstSet::Wren, 0x0004, "CLRWDT    "},
    {InstSet::Wren, 0x0007, "TRIS      0x7"},
    {InstSet::Wren, 0x0005, "TRIS      0x5"},
    {InstSet::Wren, 0x03BF, "SWAPF     0x1f,0x1"},
    {InstSet::Wren, 0x039A, "SWAPF     0x1a,0x0"},
    {InstSet::Wren, 0x00BF, "SUBWF     0x1f,0x1"},
    {InstSet::Wren, 0x009A, "SUBWF     0x1a,0x0"},
    {InstSet::Wren, 0x033F, "RRF       0x1f,0x1"},
    {InstSet::Wren, 0x031A, "RRF       0x1a,0x0"},
    {InstSet::Wren, 0x0CFF, "MOVLW     0xff"},
    {InstSet::Wren, 0x0C5A, "MOVLW     0x5a"},
    {InstSet::Wren, 0x08FF, "RETLW     0xff"},
    {InstSet::Wren, 0x085A, "RETLW     0x5a"},
    {InstSet::Wren, 0x003F, "MOVWF     0x1f"},
    {InstSet::Wren, 0x003A, "MOVWF     0x1a"},
    {InstSet::Wren, 0x023F, "MOVF      0x1f,0x1"},
    {InstSet::Wren, 0x021A, "MOVF      0x1a,0x0"},
    {InstSet::Wren, 0x013F, "IORWF     0x1f,0x1"},
    {InstSet::Wren, 0x011A, "IORWF     0x1a,0x0"},
    {InstSet::Wren, 0x0DFF, "IORLW     0xff"},
    {InstSet::Wren, 0x0D5A, "IORLW     0x5a"},
    {InstSet::Wren, 0x037F, "RLF       0x1f,0x1"},
    {InstSet::Wren, 0x035A, "RLF       0x1a,0x0"},
    {InstSet::Wren, 0x07FF, "BTFSS     0x1f,0x7"},
    {InstSet::Wren, 0x075A, "BTFSS     0x1a,0x2"},
    {InstSet::Wren, 0x01FF, "ADDWF     0x1f,0x1"},
    {InstSet::Wren, 0x01DA, "ADDWF     0x1a,0x0"},
    {InstSet::Wren, 0x0EFF, "ANDLW     0xff"},
    {InstSet::Wren, 0x0E5A, "ANDLW     0x5a"},
    {InstSet::Wren, 0x03FF, "INCFSZ    0x1f,0x1"},
    {InstSet::Wren, 0x03DA, "INCFSZ    0x1a,0x0"},
    {InstSet::Wren, 0x017F, "ANDWF     0x1f,0x1"},
    {InstSet::Wren, 0x015A, "ANDWF     0x1a,0x0"},
    {InstSet::Wren, 0x04FF, "BCF       0x1f,0x7"},
    {InstSet::Wren, 0x045A, "BCF       0x1a,0x2"},
    {InstSet::Wren, 0x0040, "CLRW      "},
    {InstSet::Wren, 0x06FF, "BTFSC     0x1f,0x7"},
    {InstSet::Wren, 0x065A, "BTFSC     0x1a,0x2"},
    {InstSet::Wren, 0x02BF, "INCF      0x1f,0x1"},
    {InstSet::Wren, 0x029A, "INCF      0x1a,0x0"},
    {InstSet::Wren, 0x09FF, "CALL      0xff"},
    {InstSet::Wren, 0x095A, "CALL      0x5a"},
    {InstSet::Wren, 0x007F, "CLRF      0x1f"},
    {InstSet::Wren, 0x007A, "CLRF      0x1a"},
    {InstSet::Wren, 0x027F, "COMF      0x1f,0x1"},
    {InstSet::Wren, 0x025A, "COMF      0x1a,0x0"},
    {InstSet::Wren, 0x00FF, "DECF      0x1f,0x1"},
    {InstSet::Wren, 0x00DA, "DECF      0x1a,0x0"},
    {InstSet::Wren, 0x02FF, "DECFSZ    0x1f,0x1"},
    {InstSet::Wren, 0x02DA, "DECFSZ    0x1a,0x0"},
    {InstSet::Wren, 0x0BFF, "GOTO      0x1ff"},
    {InstSet::Wren, 0x0A5A, "GOTO      0x5a"},
    {InstSet::Wren, 0x05FF, "BSF       0x1f,0x7"},
    {InstSet::Wren, 0x055A, "BSF       0x1a,0x2"},
    {InstSet::Lark, 0x05FF, "ANDWF     0x7f,0x1"},
    {InstSet::Lark, 0x055A, "ANDWF     0x5a,0x0"},
    {InstSet::Lark, 0x39FF, "ANDLW     0xff"},
    {InstSet::Lark, 0x395A, "ANDLW     0x5a"},
    {InstSet::Lark, 0x08FF, "MOVF      0x7f,0x1"},
    {InstSet::Lark, 0x085A, "MOVF      0x5a,0x0"},
    {InstSet::Lark, 0x30FF, "MOVLW     0xff"},
    {InstSet::Lark, 0x305A, "MOVLW     0x5a"},
    {InstSet::Lark, 0x04FF, "IORWF     0x7f,0x1"},
    {InstSet::Lark, 0x045A, "IORWF     0x5a,0x0"},
    {InstSet::Lark, 0x38FF, "IORLW     0xff"},
    {InstSet::Lark, 0x385A, "IORLW     0x5a"},
    {InstSet::Lark, 0x0FFF, "INCFSZ    0x7f,0x1"},
    {InstSet::Lark, 0x0F5A, "INCFSZ    0x5a,0x0"},
    {InstSet::Lark, 0x0AFF, "INCF      0x7f,0x1"},
    {InstSet::Lark, 0x0A5A, "INCF      0x5a,0x0"},
    {InstSet::Lark, 0x2FFF, "GOTO      0x7ff"},
    {InstSet::Lark, 0x2A5A, "GOTO      0x25a"},
    {InstSet::Lark, 0x09FF, "COMF      0x7f,0x1"},
    {InstSet::Lark, 0x095A, "COMF      0x5a,0x0"},
    {InstSet::Lark, 0x03FF, "DECF      0x7f,0x1"},
    {InstSet::Lark, 0x035A, "DECF      0x5a,0x0"},
    {InstSet::Lark, 0x3EFF, "ADDLW     0xff"},
    {InstSet::Lark, 0x3E5A, "ADDLW     0x5a"},
    {InstSet::Lark, 0x13FF, "BCF       0x7f,0x7"},
    {InstSet::Lark, 0x125A, "BCF       0x5a,0x4"},
    {InstSet::Lark, 0x17FF, "BSF       0x7f,0x7"},
    {InstSet::Lark, 0x165A, "BSF       0x5a,0x4"},
    {InstSet::Lark, 0x1BFF, "BTFSC     0x7f,0x7"},
    {InstSet::Lark, 0x1A5A, "BTFSC     0x5a,0x4"},
    {InstSet::Lark, 0x1FFF, "BTFSS     0x7f,0x7"},
    {InstSet::Lark, 0x1E5A, "BTFSS     0x5a,0x4"},
    {InstSet::Lark, 0x27FF, "CALL      0x7ff"},
    {InstSet::Lark, 0x225A, "CALL      0x25a"},
    {InstSet::Lark, 0x01FF, "CLRF      0x7f"},
    {InstSet::Lark, 0x01DA, "CLRF      0x5a"},
    {InstSet::Lark, 0x0100, "CLRW      "},
    {InstSet::Lark, 0x0064, "CLRWDT    "},
    {InstSet::Lark, 0x0BFF, "DECFSZ    0x7f,0x1"},
    {InstSet::Lark, 0x0B5A, "DECFSZ    0x5a,0x0"},
    {InstSet::Lark, 0x0DFF, "RLF       0x7f,0x1"},
    {InstSet::Lark, 0x0D5A, "RLF       0x5a,0x0"},
    {InstSet::Lark, 0x06FF, "XORWF     0x7f,0x1"},
    {InstSet::Lark, 0x065A, "XORWF     0x5a,0x0"},
    {InstSet::Lark, 0x3AFF, "XORLW     0xff"},
    {InstSet::Lark, 0x3A5A, "XORLW     0x5a"},
    {InstSet::Lark, 0x0062, "OPTION    "},
    {InstSet::Lark, 0x0063, "SLEEP     "},
    {InstSet::Lark, 0x0067, "TRIS      0x7"},
    {InstSet::Lark, 0x0065, "TRIS      0x5"},
    {InstSet::Lark, 0x0EFF, "SWAPF     0x7f,0x1"},
    {InstSet::Lark, 0x0E5A, "SWAPF     0x5a,0x0"},
    {InstSet::Lark, 0x02FF, "SUBWF     0x7f,0x1"},
    {InstSet::Lark, 0x025A, "SUBWF     0x5a,0x0"},
    {InstSet::Lark, 0x3CFF, "SUBLW     0xff"},
    {InstSet::Lark, 0x3C5A, "SUBLW     0x5a"},
    {InstSet::Lark, 0x0CFF, "RRF       0x7f,0x1"},
    {InstSet::Lark, 0x0C5A, "RRF       0x5a,0x0"},
    {InstSet::Lark, 0x07FF, "ADDWF     0x7f,0x1"},
    {InstSet::Lark, 0x075A, "ADDWF     0x5a,0x0"},
    {InstSet::Lark, 0x0008, "RETURN    "},
    {InstSet::Lark, 0x34FF, "RETLW     0xff"},
    {InstSet::Lark, 0x345A, "RETLW     0x5a"},
    {InstSet::Lark, 0x0009, "RETFIE    "},
    {InstSet::Lark, 0x0000, "NOP       "},
    {InstSet::Lark, 0x00FF, "MOVWF     0x7f"},
    {InstSet::Lark, 0x00DA, "MOVWF     0x5a"},
    {InstSet::Kite, 0x0003, "SLEEP     "},
    {InstSet::Kite, 0x1DFF, "SWAPF     0xff,0x1"},
    {InstSet::Kite, 0x1C5A, "SWAPF     0x5a,0x0"},
    {InstSet::Kite, 0x05FF, "SUBWF     0xff,0x1"},
    {InstSet::Kite, 0x045A, "SUBWF     0x5a,0x0"},
    {InstSet::Kite, 0x23FF, "RLNCF     0xff,0x1"},
    {InstSet::Kite, 0x225A, "RLNCF     0x5a,0x0"},
    {InstSet::Kite, 0xABFF, "TABLRD    0x1,0x1,0xff"},
    {InstSet::Kite, 0xAA5A, "TABLRD    0x1,0x0,0x5a"},
    {InstSet::Kite, 0xAFFF, "TABLWT    0x1,0x1,0xff"},
    {InstSet::Kite, 0xAE5A, "TABLWT    0x1,0x0,0x5a"},
    {InstSet::Kite, 0x0000, "NOP       "},
    {InstSet::Kite, 0x0008, "LOG       "},
    {InstSet::Kite, 0x0FFF, "ADDWF     0xff,0x1"},
    {InstSet::Kite, 0x0E5A, "ADDWF     0x5a,0x0"},
    {InstSet::Kite, 0xB0FF, "MOVLW     0xff"},
    {InstSet::Kite, 0xB05A, "MOVLW     0x5a"},
    {InstSet::Kite, 0x5FFF, "MOVPF     0x1f,0xff"},
    {InstSet::Kite, 0x5A5A, "MOVPF     0x1a,0x5a"},
    {InstSet::Kite, 0x01FF, "MOVWF     0xff"},
    {InstSet::Kite, 0x015A, "MOVWF     0x5a"},
    {InstSet::Kite, 0xBCFF, "MULLW     0xff"},
    {InstSet::Kite, 0xBC5A, "MULLW     0x5a"},
    {InstSet::Kite, 0x21FF, "RRNCF     0xff,0x1"},
    {InstSet::Kite, 0x205A, "RRNCF     0x5a,0x0"},
    {InstSet::Kite, 0x2DFF, "NEGW      0xff,0x1"},
    {InstSet::Kite, 0x2C5A, "NEGW      0x5a,0x0"},
    {InstSet::Kite, 0x2BFF, "SETF      0xff,0x1"},
    {InstSet::Kite, 0x2A5A, "SETF      0x5a,0x0"},
    {InstSet::Kite, 0x0005, "RETFIE    "},
    {InstSet::Kite, 0xB6FF, "RETLW     0xff"},
    {InstSet::Kite, 0xB65A, "RETLW     0x5a"},
    {InstSet::Kite, 0x0002, "RETURN    "},
    {InstSet::Kite, 0x1BFF, "RLCF      0xff,0x1"},
    {InstSet::Kite, 0x1A5A, "RLCF      0x5a,0x0"},
    {InstSet::Kite, 0x03FF, "SUBWFB    0xff,0x1"},
    {InstSet::Kite, 0x025A, "SUBWFB    0x5a,0x0"},
    {InstSet::Kite, 0x19FF, "RRCF      0xff,0x1"},
    {InstSet::Kite, 0x185A, "RRCF      0x5a,0x0"},
    {InstSet::Kite, 0xA2FF, "TLRD      0x1,0xff"},
    {InstSet::Kite, 0xA25A, "TLRD      0x1,0x5a"},
    {InstSet::Kite, 0x34FF, "MULWF     0xff"},
    {InstSet::Kite, 0x345A, "MULWF     0x5a"},
    {InstSet::Kite, 0x97FF, "BTFSS     0xff,0x7"},
    {InstSet::Kite, 0x925A, "BTFSS     0x5a,0x2"},
    {InstSet::Kite, 0x07FF, "DECF      0xff,0x1"},
    {InstSet::Kite, 0x065A, "DECF      0x5a,0x0"},
    {InstSet::Kite, 0x2FFF, "DAW       0xff,0x1"},
    {InstSet::Kite, 0x2E5A, "DAW       0x5a,0x0"},
    {InstSet::Kite, 0x30FF, "CPFSLT    0xff"},
    {InstSet::Kite, 0x305A, "CPFSLT    0x5a"},
    {InstSet::Kite, 0x32FF, "CPFSGT    0xff"},
    {InstSet::Kite, 0x325A, "CPFSGT    0x5a"},
    {InstSet::Kite, 0x31FF, "CPFSEQ    0xff"},
    {InstSet::Kite, 0x315A, "CPFSEQ    0x5a"},
    {InstSet::Kite, 0x13FF, "COMF      0xff,0x1"},
    {InstSet::Kite, 0x125A, "COMF      0x5a,0x0"},
    {InstSet::Kite, 0x0004, "CLRWDT    "},
    {InstSet::Kite, 0x17FF, "DECFSZ    0xff,0x1"},
    {InstSet::Kite, 0x165A, "DECFSZ    0x5a,0x0"},
    {InstSet::Kite, 0x3FFF, "BTG       0xff,0x7"},
    {InstSet::Kite, 0x3A5A, "BTG       0x5a,0x2"},
    {InstSet::Kite, 0x8FFF, "BCF       0xff,0x7"},
    {InstSet::Kite, 0x8A5A, "BCF       0x5a,0x2"},
    {InstSet::Kite, 0x9FFF, "BTFSC     0xff,0x7"},
    {InstSet::Kite, 0x9A5A, "BTFSC     0x5a,0x2"},
    {InstSet::Kite, 0x87FF, "BSF       0xff,0x7"},
    {InstSet::Kite, 0x825A, "BSF       0x5a,0x2"},
    {InstSet::Kite, 0xA6FF, "TLWT      0x1,0xff"},
    {InstSet::Kite, 0xA65A, "TLWT      0x1,0x5a"},
    {InstSet::Kite, 0xB5FF, "ANDLW     0xff"},
    {InstSet::Kite, 0xB55A, "ANDLW     0x5a"},
    {InstSet::Kite, 0xB2FF, "SUBLW     0xff"},
    {InstSet::Kite, 0xB25A, "SUBLW     0x5a"},
    {InstSet::Kite, 0x29FF, "CLRF      0xff,0x1"},
    {InstSet::Kite, 0x285A, "CLRF      0x5a,0x0"},
    {InstSet::Kite, 0x0BFF, "ANDWF     0xff,0x1"},
    {InstSet::Kite, 0x0A5A, "ANDWF     0x5a,0x0"},
    {InstSet::Kite, 0x11FF, "ADDWFC    0xff,0x1"},
    {InstSet::Kite, 0x105A, "ADDWFC    0x5a,0x0"},
    {InstSet::Kite, 0xFFFF, "CALL      0x1fff"},
    {InstSet::Kite, 0xFA5A, "CALL      0x1a5a"},
    {InstSet::Kite, 0x0001, "STOP      "},
    {InstSet::Kite, 0xB1FF, "ADDLW     0xff"},
    {InstSet::Kite, 0xB15A, "ADDLW     0x5a"},
    {InstSet::Kite, 0x27FF, "DCFSNZ    0xff,0x1"},
    {InstSet::Kite, 0x265A, "DCFSNZ    0x5a,0x0"},
    {InstSet::Kite, 0x33FF, "TSTFSZ    0xff"},
    {InstSet::Kite, 0x335A, "TSTFSZ    0x5a"},
    {InstSet::Kite, 0x0DFF, "XORWF     0xff,0x1"},
    {InstSet::Kite, 0x0C5A, "XORWF     0x5a,0x0"},
    {InstSet::Kite, 0xB4FF, "XORLW     0xff"},
    {InstSet::Kite, 0xB45A, "XORLW     0x5a"},
    {InstSet::Kite, 0x000E, "PAUSE     "},
    {InstSet::Kite, 0xBAF0, "MOVLR     0xf"},
    {InstSet::Kite, 0xBA50, "MOVLR     0x5"},
    {InstSet::Kite, 0xB80F, "MOVLB     0xf"},
    {InstSet::Kite, 0xB80A, "MOVLB     0xa"},
    {InstSet::Kite, 0xB7FF, "LCALL     0xff"},
    {InstSet::Kite, 0xB75A, "LCALL     0x5a"},
    {InstSet::Kite, 0x09FF, "IORWF     0xff,0x1"},
    {InstSet::Kite, 0x085A, "IORWF     0x5a,0x0"},
    {InstSet::Kite, 0xB3FF, "IORLW     0xff"},
    {InstSet::Kite, 0xB35A, "IORLW     0x5a"},
    {InstSet::Kite, 0x25FF, "INFSNZ    0xff,0x1"},
    {InstSet::Kite, 0x245A, "INFSNZ    0x5a,0x0"},
    {InstSet::Kite, 0x1FFF, "INCFSZ    0xff,0x1"},
    {InstSet::Kite, 0x1E5A, "INCFSZ    0x5a,0x0"},
    {InstSet::Kite, 0x7FFF, "MOVFP     0xff,0x1f"},
    {InstSet::Kite, 0x7A5A, "MOVFP     0x5a,0x1a"},
    {InstSet::Kite, 0xDFFF, "GOTO      0x1fff"},
    {InstSet::Kite, 0xDA5A, "GOTO      0x1a5a"},
    {InstSet::Kite, 0x15FF, "INCF      0xff,0x1"},
    {InstSet::Kite, 0x145A, "INCF      0x5a,0x0"},
    {InstSet::Hawk, 0x03FF, "MULWF     0xff,0x1"},
    {InstSet::Hawk, 0x025A, "MULWF     0x5a,0x0"},
    {InstSet::Hawk, 0x9FFF, "BCF       0xff,0x7,0x1"},
    {InstSet::Hawk, 0x9A5A, "BCF       0x5a,0x5,0x0"},
    {InstSet::Hawk, 0x0013, "RETURN    0x1"},
    {InstSet::Hawk, 0x0012, "RETURN    0x0"},
    {InstSet::Hawk, 0x0CFF, "RETLW     0xff"},
    {InstSet::Hawk, 0x0C5A, "RETLW     0x5a"},
    {InstSet::Hawk, 0x0011, "RETFIE    0x1"},
    {InstSet::Hawk, 0x0010, "RETFIE    0x0"},
    {InstSet::Hawk, 0x00FF, "RESET     "},
    {InstSet::Hawk, 0x0005, "PUSH      "},
    {InstSet::Hawk, 0x0006, "POP       "},
    {InstSet::Hawk, 0x47FF, "RLNCF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x465A, "RLNCF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x6DFF, "NEGF      0xff,0x1"},
    {InstSet::Hawk, 0x6C5A, "NEGF      0x5a,0x0"},
    {InstSet::Hawk, 0x33FF, "RRCF      0xff,0x1,0x1"},
    {InstSet::Hawk, 0x325A, "RRCF      0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0DFF, "MULLW     0xff"},
    {InstSet::Hawk, 0x0D5A, "MULLW     0x5a"},
    {InstSet::Hawk, 0x6FFF, "MOVWF     0xff,0x1"},
    {InstSet::Hawk, 0x6E5A, "MOVWF     0x5a,0x0"},
    {InstSet::Hawk, 0x0EFF, "MOVLW     0xff"},
    {InstSet::Hawk, 0x0E5A, "MOVLW     0x5a"},
    {InstSet::Hawk, 0xFFFF, "WORD2     0xfff"},
    {InstSet::Hawk, 0xFA5A, "WORD2     0xa5a"},
    {InstSet::Hawk, 0x01FF, "MOVLB     0xff"},
    {InstSet::Hawk, 0x015A, "MOVLB     0x5a"},
    {InstSet::Hawk, 0x53FF, "MOVF      0xff,0x1,0x1"},
    {InstSet::Hawk, 0x525A, "MOVF      0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0000, "NOP       "},
    {InstSet::Hawk, 0x0008, "TBLRD     "},
    {InstSet::Hawk, 0x0020, "STOP      "},
    {InstSet::Hawk, 0x0022, "PAUSE     "},
    {InstSet::Hawk, 0x00E1, "TRET      "},
    {InstSet::Hawk, 0x000E, "TBLWTPOSTDEC"},
    {InstSet::Hawk, 0x00E0, "TRAP      "},
    {InstSet::Hawk, 0x1BFF, "XORWF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x1A5A, "XORWF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0AFF, "XORLW     0xff"},
    {InstSet::Hawk, 0x0A5A, "XORLW     0x5a"},
    {InstSet::Hawk, 0x37FF, "RLCF      0xff,0x1,0x1"},
    {InstSet::Hawk, 0x365A, "RLCF      0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x000C, "TBLWT     "},
    {InstSet::Hawk, 0x4BFF, "INFSNZ    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x4A5A, "INFSNZ    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x3BFF, "SWAPF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x3A5A, "SWAPF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x5BFF, "SUBWFB    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x5A5A, "SUBWFB    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x5FFF, "SUBWF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x5E5A, "SUBWF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x08FF, "SUBLW     0xff"},
    {InstSet::Hawk, 0x085A, "SUBLW     0x5a"},
    {InstSet::Hawk, 0x57FF, "SUBFWB    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x565A, "SUBFWB    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0003, "SLEEP     "},
    {InstSet::Hawk, 0x69FF, "SETF      0xff,0x1"},
    {InstSet::Hawk, 0x685A, "SETF      0x5a,0x0"},
    {InstSet::Hawk, 0x43FF, "RRNCF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x425A, "RRNCF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x67FF, "TSTFSZ    0xff,0x1"},
    {InstSet::Hawk, 0x665A, "TSTFSZ    0x5a,0x0"},
    {InstSet::Hawk, 0x7FFF, "BTG       0xff,0x7,0x1"},
    {InstSet::Hawk, 0x7A5A, "BTG       0x5a,0x5,0x0"},
    {InstSet::Hawk, 0xAFFF, "BTFSS     0xff,0x7,0x1"},
    {InstSet::Hawk, 0xAA5A, "BTFSS     0x5a,0x5,0x0"},
    {InstSet::Hawk, 0xBFFF, "BTFSC     0xff,0x7,0x1"},
    {InstSet::Hawk, 0xBA5A, "BTFSC     0x5a,0x5,0x0"},
    {InstSet::Hawk, 0x8FFF, "BSF       0xff,0x7,0x1"},
    {InstSet::Hawk, 0x8A5A, "BSF       0x5a,0x5,0x0"},
    {InstSet::Hawk, 0x13FF, "IORWF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x125A, "IORWF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x1FFF, "COMF      0xff,0x1,0x1"},
    {InstSet::Hawk, 0x1E5A, "COMF      0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0021, "LOG       "},
    {InstSet::Hawk, 0x17FF, "ANDWF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x165A, "ANDWF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0BFF, "ANDLW     0xff"},
    {InstSet::Hawk, 0x0B5A, "ANDLW     0x5a"},
    {InstSet::Hawk, 0x23FF, "ADDWFC    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x225A, "ADDWFC    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x27FF, "ADDWF     0xff,0x1,0x1"},
    {InstSet::Hawk, 0x265A, "ADDWF     0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x000B, "TBLRDPREINC"},
    {InstSet::Hawk, 0x0FFF, "ADDLW     0xff"},
    {InstSet::Hawk, 0x0F5A, "ADDLW     0x5a"},
    {InstSet::Hawk, 0x3FFF, "INCFSZ    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x3E5A, "INCFSZ    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x2BFF, "INCF      0xff,0x1,0x1"},
    {InstSet::Hawk, 0x2A5A, "INCF      0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0001, "HALT      "},
    {InstSet::Hawk, 0x4FFF, "DCFSNZ    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x4E5A, "DCFSNZ    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x000D, "TBLWTPOSTINC"},
    {InstSet::Hawk, 0x000F, "TBLWTPREINC"},
    {InstSet::Hawk, 0x6BFF, "CLRF      0xff,0x1"},
    {InstSet::Hawk, 0x6A5A, "CLRF      0x5a,0x0"},
    {InstSet::Hawk, 0x0009, "TBLRDPOSTINC"},
    {InstSet::Hawk, 0x0004, "CLRWDT    "},
    {InstSet::Hawk, 0x2FFF, "DECFSZ    0xff,0x1,0x1"},
    {InstSet::Hawk, 0x2E5A, "DECFSZ    0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x07FF, "DECF      0xff,0x1,0x1"},
    {InstSet::Hawk, 0x065A, "DECF      0x5a,0x1,0x0"},
    {InstSet::Hawk, 0x0007, "DAW       "},
    {InstSet::Hawk, 0x61FF, "CPFSLT    0xff,0x1"},
    {InstSet::Hawk, 0x605A, "CPFSLT    0x5a,0x0"},
    {InstSet::Hawk, 0x65FF, "CPFSGT    0xff,0x1"},
    {InstSet::Hawk, 0x645A, "CPFSGT    0x5a,0x0"},
    {InstSet::Hawk, 0x63FF, "CPFSEQ    0xff,0x1"},
    {InstSet::Hawk, 0x625A, "CPFSEQ    0x5a,0x0"},
    {InstSet::Hawk, 0x09FF, "IORLW     0xff"},
    {InstSet::Hawk, 0x095A, "IORLW     0x5a"},
    {InstSet::Hawk, 0x000A, "TBLRDPOSTDEC"},
};

TEST(InstCodec, DisassemblyOfEveryType) {
  std::map<InstSet, std::set<InstType>> covered;
  // Texts put the mnemonic padded with blanks to 10 characters, then operands in lower-case hex
  // with 0x, separated by commas; a longer name such as TBLWTPOSTDEC gets no blank at all.
  for (const TextCase &c : kTexts) {
    uint8_t used = 99;
    // Address 0x100 and next word 0xF123, a WORD2 word on Hawk, are passed; none of these types
    // may take the second word, so used, preset to 99, must come back as 1.
    EXPECT_EQ(disasm(0x100, c.word, 0xF123, &used, c.family), c.text)
        << familyName(c.family) << " " << c.word;
    EXPECT_EQ(used, 1);
    // covered records each text's type, so a type without a text fails below.
    covered[c.family].insert(getInstType(c.word, c.family));
  }
  for (InstSet family : kFamilies) {
    std::set<InstType> expected = typesOf(family);
    // Branches and two-word types depend on the address or next word, so their texts sit in
    // kHawkTexts instead.
    if (family == InstSet::Hawk)
      for (InstType t : {InstType::BC, InstType::BN, InstType::BNC, InstType::BNN, InstType::BNOV,
                         InstType::BNZ, InstType::BOV, InstType::BZ, InstType::BRA,
                         InstType::RCALL, InstType::CALL, InstType::GOTO, InstType::LFSR,
                         InstType::MOVFF})
        expected.erase(t);
    EXPECT_EQ(covered[family], expected) << familyName(family);
  }
}

// Words disassembled at address 0 with a zero word after them.
const TextCase kExamples[] = {
    {InstSet::Wren, 0x0040, "CLRW      "},
    {InstSet::Lark, 0x0100, "CLRW      "},
    {InstSet::Hawk, 0x000A, "TBLRDPOSTDEC"},
    {InstSet::Wren, 0x1DF, "ADDWF     0x1f,0x0"},
    {InstSet::Wren, 0x0800, "RETLW     0x0"},
    // Bits above the family's width are not instruction bits.
    {InstSet::Wren, 0xF002, "OPTION    "},
    {InstSet::Lark, 0xFFFF, "ADDLW     0xff"},
    {InstSet::Kite, 0x2E01 | 0x0100, "DAW       0x1,0x1"},
    {InstSet::Kite, 0xB7AB, "LCALL     0xab"},
    {InstSet::Kite, 0x0000, "NOP       "},
    {InstSet::Kite, 0x0001, "STOP      "},
    {InstSet::Kite, 0xFFFF, "CALL      0x1fff"},
    {InstSet::Kite, 0xC123, "GOTO      0x123"},
    {InstSet::Kite, 0xABFF, "TABLRD    0x1,0x1,0xff"},
    {InstSet::Kite, 0xA9FF, "TABLRD    0x0,0x1,0xff"},
    {InstSet::Kite, 0x7FFF, "MOVFP     0xff,0x1f"},
    {InstSet::Kite, 0x5FFF, "MOVPF     0x1f,0xff"},
    {InstSet::Kite, 0x97FF, "BTFSS     0xff,0x7"},
    {InstSet::Kite, 0xA3FF, "TLRD      0x1,0xff"},
    {InstSet::Kite, 0xB8FF, "MOVLB     0xf"},
    {InstSet::Kite, 0xBBFF, "MOVLR     0xf"},
    {InstSet::Kite, 0x000E, "PAUSE     "},
    {InstSet::Wren, 0x6E5, "BTFSC     0x5,0x7"},
    {InstSet::Wren, 0x07F, "CLRF      0x1f"},
    {InstSet::Wren, 0xFFF, "XORLW     0xff"},
    {InstSet::Wren, 0x001, "TRIS      0x1"},
    {InstSet::Lark, 0x0060, "TRIS      0x0"},
    {InstSet::Lark, 0x0020, "NOP       "},
    {InstSet::Lark, 0x017F, "CLRW      "},
    {InstSet::Lark, 0x2FFF, "GOTO      0x7ff"},
    {InstSet::Lark, 0x27FF, "CALL      0x7ff"},
    {InstSet::Lark, 0x1FFF, "BTFSS     0x7f,0x7"},
    {InstSet::Lark, 0x00FF, "MOVWF     0x7f"},
    {InstSet::Lark, 0x3E55, "ADDLW     0x55"},
    {InstSet::Lark, 0x3F55, "ADDLW     0x55"},
};

TEST(InstCodec, DisassemblyExamples) {
  // used is not checked here; these rows add operand values and high bits, e.g. Kite 0x2F01 as DAW
  // 0x1,0x1, and Lark 0x3E55 and 0x3F55 both as ADDLW 0x55.
  for (const TextCase &c : kExamples) {
    uint8_t used = 0;
    EXPECT_EQ(disasm(0, c.word, 0, &used, c.family), c.text) << familyName(c.family) << " " << c.word;
  }
}

// An address, a word, the word after it, and the text and word count disasm must give.
struct HawkCase {
  uint32_t address;
  uint32_t word;
  uint32_t next;
  const char *text;
  int used;
};

// Relative branches at both ends of their range and the two-word instructions with
// and without their second word.
const HawkCase kHawkTexts[] = {
    {0x100, 0xE200, 0x0000, "BC        0x102", 1},
    {0x100, 0xE27F, 0x0000, "BC        0x200", 1},
    {0x100, 0xE280, 0x0000, "BC        0x2", 1},
    {0x100, 0xE2FF, 0x0000, "BC        0x100", 1},
    {0x000, 0xE6FE, 0x0000, "BN        0xfffffffe", 1},
    {0x010, 0xE3F0, 0x0000, "BNC       0xfffffff2", 1},
    {0x010, 0xE77F, 0x0000, "BNN       0x110", 1},
    {0x010, 0xE580, 0x0000, "BNOV      0xffffff12", 1},
    {0x010, 0xE101, 0x0000, "BNZ       0x14", 1},
    {0x010, 0xE4FF, 0x0000, "BOV       0x10", 1},
    {0x010, 0xE000, 0xF001, "BZ        0x12", 1},
    {0x000, 0xD400, 0x0000, "BRA       0xfffff802", 1},
    {0x200, 0xD7FF, 0x0000, "BRA       0x200", 1},
    {0x200, 0xD3FF, 0x0000, "BRA       0xa00", 1},
    {0x200, 0xDBFF, 0x0000, "RCALL     0xa00", 1},
    {0x800, 0xDC00, 0xF000, "RCALL     0x2", 1},
    {0xFFFFFFFE, 0xE07F, 0x0000, "BZ        0xfe", 1},
    {0x000, 0xEC05, 0xF001, "CALL      0x20a,0x0", 2},
    {0x000, 0xED05, 0xF001, "CALL      0x20a,0x1", 2},
    {0x000, 0xEC05, 0x1234, "CALL      ???,0x0", 1},
    {0x000, 0xEDFF, 0xFFFF, "CALL      0x1ffffe,0x1", 2},
    {0x000, 0xEF05, 0xF001, "GOTO      0x20a", 2},
    {0x000, 0xEF05, 0x0000, "GOTO      ???", 1},
    {0x000, 0xEF00, 0xF000, "GOTO      0x0", 2},
    {0x000, 0xEE15, 0xF0AB, "LFSR      0x1,0x5ab", 2},
    {0x000, 0xEE15, 0xE000, "LFSR      0x1,???", 1},
    {0x000, 0xEE3F, 0xFFFF, "LFSR      0x3,0xfff", 2},
    {0x000, 0xC123, 0xF456, "MOVFF     0x123,0x456", 2},
    {0x000, 0xC123, 0x0000, "MOVFF     0x123,???", 1},
    {0x000, 0xCFFF, 0xF000, "MOVFF     0xfff,0x0", 2},
    {0x000, 0xF123, 0xF456, "WORD2     0x123", 1},
    {0x000, 0x0011, 0x0000, "RETFIE    0x1", 1},
    {0x000, 0x00FF, 0x0000, "RESET     ", 1},
    {0x000, 0x27FF, 0x0000, "ADDWF     0xff,0x1,0x1", 1},
    {0x000, 0x8FFF, 0x0000, "BSF       0xff,0x7,0x1", 1},
    {0x000, 0x6BFF, 0x0000, "CLRF      0xff,0x1", 1},
    {0x000, 0x01FF, 0x0000, "MOVLB     0xff", 1},
};

TEST(InstCodec, HawkBranchesAndTwoWordInstructions) {
  // Relative targets are address + 2 + 2 × signed offset: at 0x100, BC offset 0x7F gives 0x200 and
  // 0x80 (−128) gives 0x2; BRA's 11-bit 0x400 (−1024) from 0 gives 0xFFFFF802, and sums wrap in 32
  // bits, so 0xFFFFFFFE + 2 + 0xFE is 0xFE.
  for (const HawkCase &c : kHawkTexts) {
    uint8_t used = 99;
    // LFSR joins the low 4 bits of the first word and the low 8 of the second: 0xEE15 with 0xF0AB
    // gives 0x5AB.
    EXPECT_EQ(disasm(c.address, c.word, c.next, &used, InstSet::Hawk), c.text) << std::hex << c.word;
    EXPECT_EQ(used, c.used) << std::hex << c.word;
  }
}

TEST(InstCodec, OtherFamiliesIgnoreAddressAndNextWord) {
  for (InstSet family : {InstSet::Wren, InstSet::Lark, InstSet::Kite}) {
    // Every seventh word up to the width is sampled; for these families the text must not depend
    // on address or next word, and one word is always used.
    for (uint32_t word = 0; word <= widthMask(family); word += 7) {
      if (!isOpcodeValid(word, family))
        continue;
      uint8_t used = 0;
      std::string text = disasm(0, word, 0, &used, family);
      EXPECT_EQ(disasm(0x12345, word, 0xFFFF, &used, family), text);
      EXPECT_EQ(used, 1);
    }
  }
}

// ---------------------------------------------------------------- broken invariants

TEST(InstCodecDeathTest, BrokenPreconditionsAbortNamingTheSource) {
  // 5 is past the last family, and 0 below the first.
  const InstSet unknown = static_cast<InstSet>(5);
  // Every abort here must name the codec's source path, except the last.
  const char *where = "LanguageToolShared/mginst";
  uint16_t word = 0;
  uint8_t used = 0;
  InstType type{};
  EXPECT_DEATH(getInstType(0, unknown), where);
  EXPECT_DEATH(isOpcodeValid(0, static_cast<InstSet>(0)), where);
  EXPECT_DEATH(setInstType(&word, InstType::NOP, unknown), where);
  EXPECT_DEATH(disasm(0, 0, 0, &used, unknown), where);
  EXPECT_DEATH(mnemonic2type("NOP", &type, unknown), where);
  // Operand indexes run from 0 to 2; 3 and -1 as unsigned abort.
  EXPECT_DEATH(getOperand(0, InstSet::Lark, 3), where);
  EXPECT_DEATH(hasOperand(InstType::NOP, InstSet::Lark, 3), where);
  EXPECT_DEATH(getOperandReloct(InstType::NOP, InstSet::Lark, static_cast<unsigned>(-1)), where);
  // Decoding words from the invalid ranges listed earlier aborts.
  EXPECT_DEATH(getInstType(0x01F, InstSet::Wren), where);
  EXPECT_DEATH(getInstType(0x041, InstSet::Wren), where);
  EXPECT_DEATH(getInstType(0x000A, InstSet::Lark), where);
  EXPECT_DEATH(getInstType(0x3B00, InstSet::Lark), where);
  EXPECT_DEATH(getInstType(0x0007, InstSet::Kite), where);
  EXPECT_DEATH(getInstType(0xEE40, InstSet::Hawk), where);
  // Hawk 0x0002 is invalid, so even reading, writing or disassembling it aborts.
  EXPECT_DEATH(getOperandOne(0x0002, InstSet::Hawk), where);
  word = 0x0002;
  EXPECT_DEATH(setOperandOne(&word, 1, InstSet::Hawk), where);
  EXPECT_DEATH(disasm(0, 0x0002, 0, &used, InstSet::Hawk), where);
  // Encoding a type the family does not accept, like ADDLW on Wren or BANKSEL anywhere, aborts
  // too.
  EXPECT_DEATH(setInstType(&word, InstType::ADDLW, InstSet::Wren), where);
  EXPECT_DEATH(setInstType(&word, InstType::BANKSEL, InstSet::Hawk), where);
  // Queries on types no family accepts, and on type 0, abort as well.
  EXPECT_DEATH(hasWord2(InstType::PAGESEL, InstSet::Hawk), where);
  EXPECT_DEATH(hasOperandOne(InstType::CLRW, InstSet::Kite), where);
  EXPECT_DEATH(getWord2Arg(static_cast<InstType>(0), InstSet::Hawk), where);
  EXPECT_DEATH(getInstName(static_cast<InstType>(0)), where);
  // 99 is past the last type number; that abort is matched on its assertion text rather than the
  // source path.
  EXPECT_DEATH(getInstName(static_cast<InstType>(99)), "Assertion failed: 0,");
}

}  // namespace
