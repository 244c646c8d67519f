/*
 * Decodes, encodes and disassembles single program-memory words by walking the decode table that
 * instructionsOf picks for the family. Questions about a word go through findWord, which returns
 * the first row whose masked bits equal the row's value; decode turns a miss into an abort, while
 * isOpcodeValid only reports it. Questions about a type (encoding, operand presence, relocation,
 * second-word use) go through rowOfType, so they need no word at all. The operand setters
 * re-decode the word they change, so setInstType must run first on a fresh word. The tables are
 * constant and no state is kept between calls.
 */
#include "LanguageToolShared/mginst.h"

#include "LanguageToolShared/InstTable.h"
#include "common/Assert.h"
#include "common/TextUtil.h"

#include <cstdio>

using namespace tova::inst;

namespace {

// Passed as the first argument of each TOVA_ASSERT in this file.
const char *const kSourceFile = "LanguageToolShared/mginst";

// Indexed by InstType number minus one, so ADDLW (1) is entry 0; the order must match the enum
// exactly, and a new type needs its name at the same position.
const char *const kInstNames[] = {
    "ADDLW",
    "ADDWF",
    "ADDWFC",
    "ANDLW",
    "ANDWF",
    "BC",
    "BCF",
    "BN",
    "BNC",
    "BNN",
    "BNOV",
    "BNZ",
    "BOV",
    "BRA",
    "BSF",
    "BTFSC",
    "BTFSS",
    "BTG",
    "BZ",
    "CALL",
    "CLRF",
    "CLRW",
    "CLRWDT",
    "COMF",
    "CPFSEQ",
    "CPFSGT",
    "CPFSLT",
    "DAW",
    "DCFSNZ",
    "DECF",
    "DECFSZ",
    "GOTO",
    "HALT",
    "INCF",
    "INCFSZ",
    "INFSNZ",
    "IORLW",
    "IORWF",
    "LCALL",
    "LFSR",
    "LOG",
    "MOVF",
    "MOVFF",
    "MOVFP",
    "MOVLB",
    "MOVLR",
    "MOVLW",
    "MOVPF",
    "MOVWF",
    "MULLW",
    "MULWF",
    "NEGF",
    "NEGW",
    "NOP",
    "OPTION",
    "PAUSE",
    "POP",
    "PUSH",
    "RCALL",
    "RESET",
    "RETFIE",
    "RETLW",
    "RETURN",
    "RLCF",
    "RLF",
    "RLNCF",
    "RRCF",
    "RRF",
    "RRNCF",
    "SETF",
    "SLEEP",
    "STOP",
    "SUBFWB",
    "SUBLW",
    "SUBWF",
    "SUBWFB",
    "SWAPF",
    "TABLRD",
    "TABLWT",
    "TBLRD",
    "TBLRDPOSTDEC",
    "TBLRDPOSTINC",
    "TBLRDPREINC",
    "TBLWT",
    "TBLWTPOSTDEC",
    "TBLWTPOSTINC",
    "TBLWTPREINC",
    "TLRD",
    "TLWT",
    "TRAP",
    "TRET",
    "TRIS",
    "TSTFSZ",
    "WORD2",
    "XORLW",
    "XORWF",
    "BANKSEL",
    "PAGESEL",
};

// The enum starts at 1 with no gaps, so PAGESEL's number is also the count of types; the assertion
// checks only that count, not that names line up with types.
constexpr int kLastInstType = static_cast<int>(InstType::PAGESEL);
static_assert(std::size(kInstNames) == kLastInstType);

// The switch has no default, so an InstSet value outside the four cases falls through to the
// abort.
const InstFamily &instructionsOf(InstSet family) {
  switch (family) {
  case InstSet::Lark: return kLarkInstructions;
  case InstSet::Kite: return kKiteInstructions;
  case InstSet::Wren: return kWrenInstructions;
  case InstSet::Hawk: return kHawkInstructions;
  }
  TOVA_ASSERT(kSourceFile, 0);
}

// Linear scan in table order; the first match wins, which is what puts CLRWDT, OPTION and SLEEP
// ahead of TRIS in the Lark and Wren tables. Only 16 bits are tested, and masks such as Wren's
// 0x0FFF drop the upper bits, so 0xF002 decodes as Wren OPTION. Returns nullptr when no row
// matches.
const InstRow *findWord(InstFamily instructions, uint16_t word) {
  for (const InstRow &row : instructions)
    if ((word & row.mask) == row.value)
      return &row;
  return nullptr;
}

// Aborts on an undecodable word, so every public function built on this needs isOpcodeValid to
// have passed first.
const InstRow &decode(uint32_t word, InstSet family) {
  const InstRow *row = findWord(instructionsOf(family), static_cast<uint16_t>(word));
  if (row == nullptr)
    TOVA_ASSERT(kSourceFile, 0);
  return *row;
}

// Returns the first row of that type; asking a family for a type it lacks (Wren LFSR, say) aborts.
const InstRow &rowOfType(InstType type, InstSet family) {
  for (const InstRow &row : instructionsOf(family))
    if (row.type == type)
      return row;
  TOVA_ASSERT(kSourceFile, 0);
}

// Guards the index-taking public functions; the One/Two/Three variants pass constant indices and
// skip it.
unsigned checkedIndex(unsigned index) {
  if (index > 2)
    TOVA_ASSERT(kSourceFile, 0);
  return index;
}

// Masks the field, then shifts it down. Hawk bit number (bits 9-11, mask 0x0E00) in 0x8A05: 0x0A00
// >> 9 = 5. An absent field has width 0 and mask 0, so it reads 0.
uint16_t readField(uint16_t word, Field field) {
  return static_cast<uint16_t>((word & field.mask()) >> field.shift);
}

// Does not check index; callers pass 0-2.
uint16_t getOperandAt(uint32_t word, InstSet family, unsigned index) {
  const InstRow &row = decode(word, family);
  return readField(static_cast<uint16_t>(word), row.operand[index]);
}

// Decodes the word's current contents to find the field, so its type must already be written.
void setOperandAt(uint16_t *word, uint32_t value, InstSet family, unsigned index) {
  Field field = decode(*word, family).operand[index];
  uint16_t mask = field.mask();
  // Bits beyond the field's width are dropped: Hawk kFile (mask 0x00FF) with value 0x1AB places
  // 0xAB. An absent field has mask 0, which leaves the word unchanged.
  uint16_t placed = static_cast<uint16_t>((value & 0xFFFF) << field.shift) & mask;
  *word = static_cast<uint16_t>((*word & ~mask) | placed);
}

// Disassembly.

std::string hexOperand(uint32_t value, bool first) {
  // Fits ",0x" plus eight hex digits of a 32-bit value and the terminator.
  char text[16];
  // Only the first operand goes without a leading comma.
  std::snprintf(text, sizeof text, first ? "0x%lx" : ",0x%lx", static_cast<unsigned long>(value));
  return text;
}

std::string paddedName(InstType type) {
  // %-10s pads but does not truncate, so twelve-letter names such as TBLRDPOSTDEC push their
  // operands two columns further right.
  char text[32];
  std::snprintf(text, sizeof text, "%-10s", getInstName(type));
  return text;
}

// Matches the Hawk WORD2 row (mask 0xF000, value 0xF000).
bool isWord2(uint16_t word) { return (word & 0xF000) == 0xF000; }

// Flipping the sign bit and subtracting it sign-extends the field: width 8, field 0xFE gives 0x7E
// - 0x80 = -2, and field 0x05 gives 0x85 - 0x80 = 5. It is called only with RelativeBranch widths
// (8 or 11), never with 0.
int32_t signExtend(uint16_t field, unsigned width) {
  uint32_t sign = 1u << (width - 1);
  return static_cast<int32_t>((field ^ sign)) - static_cast<int32_t>(sign);
}

// Operands as stored: one, two, three in order.
std::string plainOperands(const InstRow &row, uint16_t word) {
  // text.empty() marks the first present operand, so a row whose operand one is absent still
  // prints operand two without a comma.
  std::string text;
  for (const Field &field : row.operand)
    if (field.present())
      text += hexOperand(readField(word, field), text.empty());
  return text;
}

// Only Hawk rows have shapes other than Plain, so the other families never look at
// the address or the next word.
std::string operandText(const InstRow &row, uint32_t address, uint16_t word, uint16_t next,
                         uint8_t *wordsUsed) {
  // Read once up front; each shape below uses it differently.
  uint16_t one = readField(word, row.operand[0]);
  switch (row.shape) {
  case Shape::Plain:
    return plainOperands(row, word);
  case Shape::RelativeBranch: {
    // Modulo 2^32: a target below address 0 shows as a large number.
    uint32_t offset = static_cast<uint32_t>(signExtend(one, row.operand[0].width));
    return hexOperand(address + 2 + 2 * offset, true);
  }
  case Shape::LongTarget: {
    std::string text = "???";
    if (isWord2(next)) {
      // Word bits 0-7 are the target's low byte and the second word's twelve bits sit above them,
      // all doubled into bytes: word 0xEF34 with next 0xF012 gives 2 * 0x1234 = 0x2468.
      text = hexOperand(2 * (one | (static_cast<uint32_t>(next & 0x0FFF) << 8)), true);
      *wordsUsed = 2;
    }
    if (row.operand[1].present())
      text += hexOperand(readField(word, row.operand[1]), false);
    return text;
  }
  case Shape::LfsrLiteral:
  case Shape::MovffSource: {
    std::string text = hexOperand(one, true);
    if (!isWord2(next))
      return text + ",???";
    *wordsUsed = 2;
    // LFSR joins operand two (bits 8-11 of the literal) with the next word's low byte: word 0xEE12
    // with next 0xF034 gives 0x234. MOVFF takes the next word's twelve bits.
    uint32_t second = row.shape == Shape::LfsrLiteral
                          ? (static_cast<uint32_t>(readField(word, row.operand[1])) << 8) | (next & 0x00FF)
                          : next & 0x0FFFu;
    return text + hexOperand(second, false);
  }
  }
  // Reached only when shape holds a value outside the enum.
  TOVA_ASSERT(kSourceFile, 0);
}

}  // namespace

// Aborts outside 1..PAGESEL, and maps a number to its entry at number - 1.
const char *getInstName(InstType type) {
  int number = static_cast<int>(type);
  if (number < 1 || number > kLastInstType)
    TOVA_ASSERT(kSourceFile, 0);
  return kInstNames[number - 1];
}

// Aborts on a word that matches no row.
InstType getInstType(uint32_t word, InstSet family) { return decode(word, family).type; }

// Same lookup as decode but without the abort, which makes it the precondition test for the
// word-taking functions.
bool isOpcodeValid(uint32_t word, InstSet family) {
  return findWord(instructionsOf(family), static_cast<uint16_t>(word)) != nullptr;
}

uint16_t getOperandOne(uint32_t word, InstSet family) { return getOperandAt(word, family, 0); }
uint16_t getOperandTwo(uint32_t word, InstSet family) { return getOperandAt(word, family, 1); }
uint16_t getOperandThree(uint32_t word, InstSet family) { return getOperandAt(word, family, 2); }

uint16_t getOperand(uint32_t word, InstSet family, unsigned index) {
  return getOperandAt(word, family, checkedIndex(index));
}

// Clears the new row's mask bits and writes its value, so operand bits outside that mask survive:
// Hawk ADDWF 0x2725 turned into SUBWF keeps the low ten bits, giving 0x5F25, while turning it into
// NOP (mask 0xFFFF) leaves 0x0000.
void setInstType(uint16_t *word, InstType type, InstSet family) {
  const InstRow &row = rowOfType(type, family);
  *word = static_cast<uint16_t>((*word & ~row.mask) | row.value);
}

void setOperandOne(uint16_t *word, uint32_t value, InstSet family) { setOperandAt(word, value, family, 0); }
void setOperandTwo(uint16_t *word, uint32_t value, InstSet family) { setOperandAt(word, value, family, 1); }
void setOperandThree(uint16_t *word, uint32_t value, InstSet family) { setOperandAt(word, value, family, 2); }

// present() counts a second-word operand, so MOVFF operand two reports true even though
// getOperandTwo reads 0 for it.
bool hasOperandOne(InstType type, InstSet family) { return rowOfType(type, family).operand[0].present(); }
bool hasOperandTwo(InstType type, InstSet family) { return rowOfType(type, family).operand[1].present(); }
bool hasOperandThree(InstType type, InstSet family) { return rowOfType(type, family).operand[2].present(); }

bool hasOperand(InstType type, InstSet family, unsigned index) {
  unsigned checked = checkedIndex(index);
  return rowOfType(type, family).operand[checked].present();
}

// twoWords() follows the row's shape, and only Hawk rows have shapes other than Plain.
bool hasWord2(InstType type, InstSet family) { return rowOfType(type, family).twoWords(); }

// Read straight from the row; -1 (kNoReloc) is the default for any row that names none.
int getOperandOneReloct(InstType type, InstSet family) { return rowOfType(type, family).operandReloc[0]; }
int getOperandTwoReloct(InstType type, InstSet family) { return rowOfType(type, family).operandReloc[1]; }
int getOperandThreeReloct(InstType type, InstSet family) { return rowOfType(type, family).operandReloc[2]; }

int getOperandReloct(InstType type, InstSet family, unsigned index) {
  unsigned checked = checkedIndex(index);
  return rowOfType(type, family).operandReloc[checked];
}

// kRelocCall2 for Hawk CALL and GOTO, kRelocLfsr2 and kRelocFf2 for LFSR and MOVFF, -1 elsewhere.
int getWord2Reloct(InstType type, InstSet family) { return rowOfType(type, family).word2Reloc; }
int getWord2Arg(InstType type, InstSet family) { return rowOfType(type, family).word2Arg; }

// *wordsUsed is set to 1 first, and operandText raises it to 2 only when a two-word Hawk
// instruction finds a WORD2 next word; nextWord's upper 16 bits are dropped.
std::string disasm(uint32_t address, uint32_t word, uint32_t nextWord, uint8_t *wordsUsed,
                   InstSet family) {
  const InstRow &row = decode(word, family);
  uint16_t low = static_cast<uint16_t>(word);
  *wordsUsed = 1;
  return paddedName(row.type) +
         operandText(row, address, low, static_cast<uint16_t>(nextWord), wordsUsed);
}

// Walks the family's rows rather than all names, so only types the family decodes match; BANKSEL
// and PAGESEL have no row in any table and never match.
bool mnemonic2type(std::string_view text, InstType *type, InstSet family) {
  for (const InstRow &row : instructionsOf(family)) {
    if (equalsIgnoringCase(text, getInstName(row.type))) {
      *type = row.type;
      return true;
    }
  }
  return false;
}
