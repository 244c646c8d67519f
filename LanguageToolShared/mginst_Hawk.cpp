// Hawk: 16-bit instruction words, program memory addressed in bytes (two per word).
// CALL, GOTO, LFSR and MOVFF take a second word, a WORD2 word (bits 12-15 set);
// relative branches count their offset in words.
#include "LanguageToolShared/InstTable.h"

namespace tova::inst {
namespace {

using T = InstType;

// Hawk operand fields: kDest and kBit both cover bit 9, but no row uses both.
constexpr Field kFile = bits(0, 7);
constexpr Field kDest = bit(9);
constexpr Field kAccess = bit(8);
constexpr Field kBit = bits(9, 11);

// Kinds of row. Operand one of a literal or file-register instruction is patched
// as a data or literal value.
constexpr InstRow bare(T type, uint16_t mask, uint16_t value) { return {type, mask, value}; }

// Operand one is bit 0 alone, with no relocation (RETURN and RETFIE).
constexpr InstRow flag(T type, uint16_t mask, uint16_t value) {
  return {type, mask, value, {bit(0)}};
}

// The low byte as operand one, patched through kRelocF.
constexpr InstRow literal(T type, uint16_t mask, uint16_t value) {
  return {type, mask, value, {kFile}, {kRelocF, kNoReloc, kNoReloc}};
}

// Register and access bit.
constexpr InstRow fileAccess(T type, uint16_t mask, uint16_t value) {
  // Mask 0xFE00 leaves bits 0-8 as operands.
  return {type, mask, value, {kFile, kAccess}, {kRelocF, kNoReloc, kNoReloc}};
}

// Register, destination bit and access bit.
constexpr InstRow fileDestAccess(T type, uint16_t mask, uint16_t value) {
  // Operand order is register, destination, access even though access (bit 8) lies below
  // destination (bit 9): ADDWF 0x2725 disassembles as 0x25,0x1,0x1.
  return {type, mask, value, {kFile, kDest, kAccess}, {kRelocF, kNoReloc, kNoReloc}};
}

// Register, bit number and access bit.
constexpr InstRow bitOp(T type, uint16_t mask, uint16_t value) {
  // BSF 0x8A05 disassembles as register 0x5, bit 5, access 0.
  return {type, mask, value, {kFile, kBit, kAccess}, {kRelocF, kNoReloc, kNoReloc}};
}

constexpr InstRow conditionalBranch(T type, uint16_t mask, uint16_t value) {
  // An 8-bit signed word offset under mask 0xFF00; word2Arg stays -1.
  return {type, mask, value, {bits(0, 7)}, {kRelocCondBra, kNoReloc, kNoReloc},
          kNoReloc, -1, Shape::RelativeBranch};
}

// An 11-bit signed word offset under mask 0xF800; word2Arg is passed in, -1 for BRA and 0 for
// RCALL.
constexpr InstRow branch(T type, uint16_t mask, uint16_t value, int word2Arg) {
  return {type, mask, value, {bits(0, 10)}, {kRelocBra, kNoReloc, kNoReloc},
          kNoReloc, word2Arg, Shape::RelativeBranch};
}

// Mask 0xFE00 leaves bit 8 as operand two and bits 0-7 as the target's low byte, with its upper
// twelve bits in the second word: 0xED34 followed by 0xF012 disassembles as 0x2468,0x1.
constexpr InstRow kCall = {T::CALL, 0xFE00, 0xEC00, {bits(0, 7), bit(8)},
                           {kRelocCall, kNoReloc, kNoReloc}, kRelocCall2, 1, Shape::LongTarget};
// Mask 0xFF00 leaves no bit 8, so GOTO has no operand two; otherwise it is laid out like CALL.
constexpr InstRow kGoto = {T::GOTO, 0xFF00, 0xEF00, {bits(0, 7)},
                           {kRelocGoto, kNoReloc, kNoReloc}, kRelocCall2, 1, Shape::LongTarget};
// Operand two holds bits 8-11 of the 12-bit literal; bits 0-7 are in the second word.
constexpr InstRow kLfsr = {T::LFSR, 0xFFC0, 0xEE00, {bits(4, 5), bits(0, 3)},
                           {kNoReloc, kRelocLfsr1, kNoReloc}, kRelocLfsr2, 2, Shape::LfsrLiteral};
// Operand two is the whole second word's twelve bits.
constexpr InstRow kMovff = {T::MOVFF, 0xF000, 0xC000, {bits(0, 11), inSecondWord()},
                            {kRelocFf1, kNoReloc, kNoReloc}, kRelocFf2, 2, Shape::MovffSource};

// No word matches two rows, so the order changes no result.
constexpr InstRow kRows[] = {
    conditionalBranch(T::BNC, 0xFF00, 0xE300),
    fileAccess(T::MULWF, 0xFE00, 0x0200),
    bitOp(T::BCF, 0xF000, 0x9000),
    flag(T::RETURN, 0xFFFE, 0x0012),
    literal(T::RETLW, 0xFF00, 0x0C00),
    flag(T::RETFIE, 0xFFFE, 0x0010),
    bare(T::RESET, 0xFFFF, 0x00FF),
    bare(T::PUSH, 0xFFFF, 0x0005),
    bare(T::POP, 0xFFFF, 0x0006),
    fileDestAccess(T::RLNCF, 0xFC00, 0x4400),
    fileAccess(T::NEGF, 0xFE00, 0x6C00),
    fileDestAccess(T::RRCF, 0xFC00, 0x3000),
    literal(T::MULLW, 0xFF00, 0x0D00),
    fileAccess(T::MOVWF, 0xFE00, 0x6E00),
    literal(T::MOVLW, 0xFF00, 0x0E00),
    {T::WORD2, 0xF000, 0xF000, {bits(0, 11)}},
    kLfsr,
    {T::MOVLB, 0xFF00, 0x0100, {bits(0, 7)}, {kRelocMovlb, kNoReloc, kNoReloc}},
    kMovff,
    fileDestAccess(T::MOVF, 0xFC00, 0x5000),
    bare(T::NOP, 0xFFFF, 0x0000),
    bare(T::TBLRD, 0xFFFF, 0x0008),
    bare(T::STOP, 0xFFFF, 0x0020),
    bare(T::PAUSE, 0xFFFF, 0x0022),
    {T::TRET, 0xFFFF, 0x00E1, {}, {kNoReloc, kNoReloc, kNoReloc}, kNoReloc, 0},
    bare(T::TBLWTPOSTDEC, 0xFFFF, 0x000E),
    {T::TRAP, 0xFFFF, 0x00E0, {}, {kNoReloc, kNoReloc, kNoReloc}, kNoReloc, 0},
    fileDestAccess(T::XORWF, 0xFC00, 0x1800),
    literal(T::XORLW, 0xFF00, 0x0A00),
    fileDestAccess(T::RLCF, 0xFC00, 0x3400),
    bare(T::TBLWT, 0xFFFF, 0x000C),
    fileDestAccess(T::INFSNZ, 0xFC00, 0x4800),
    fileDestAccess(T::SWAPF, 0xFC00, 0x3800),
    fileDestAccess(T::SUBWFB, 0xFC00, 0x5800),
    fileDestAccess(T::SUBWF, 0xFC00, 0x5C00),
    literal(T::SUBLW, 0xFF00, 0x0800),
    fileDestAccess(T::SUBFWB, 0xFC00, 0x5400),
    bare(T::SLEEP, 0xFFFF, 0x0003),
    fileAccess(T::SETF, 0xFE00, 0x6800),
    fileDestAccess(T::RRNCF, 0xFC00, 0x4000),
    fileAccess(T::TSTFSZ, 0xFE00, 0x6600),
    conditionalBranch(T::BNOV, 0xFF00, 0xE500),
    kCall,
    conditionalBranch(T::BZ, 0xFF00, 0xE000),
    bitOp(T::BTG, 0xF000, 0x7000),
    bitOp(T::BTFSS, 0xF000, 0xA000),
    bitOp(T::BTFSC, 0xF000, 0xB000),
    bitOp(T::BSF, 0xF000, 0x8000),
    branch(T::BRA, 0xF800, 0xD000, -1),
    fileDestAccess(T::IORWF, 0xFC00, 0x1000),
    conditionalBranch(T::BNZ, 0xFF00, 0xE100),
    fileDestAccess(T::COMF, 0xFC00, 0x1C00),
    conditionalBranch(T::BNN, 0xFF00, 0xE700),
    bare(T::LOG, 0xFFFF, 0x0021),
    conditionalBranch(T::BN, 0xFF00, 0xE600),
    conditionalBranch(T::BC, 0xFF00, 0xE200),
    fileDestAccess(T::ANDWF, 0xFC00, 0x1400),
    literal(T::ANDLW, 0xFF00, 0x0B00),
    fileDestAccess(T::ADDWFC, 0xFC00, 0x2000),
    fileDestAccess(T::ADDWF, 0xFC00, 0x2400),
    conditionalBranch(T::BOV, 0xFF00, 0xE400),
    bare(T::TBLRDPREINC, 0xFFFF, 0x000B),
    literal(T::ADDLW, 0xFF00, 0x0F00),
    fileDestAccess(T::INCFSZ, 0xFC00, 0x3C00),
    fileDestAccess(T::INCF, 0xFC00, 0x2800),
    bare(T::HALT, 0xFFFF, 0x0001),
    kGoto,
    fileDestAccess(T::DCFSNZ, 0xFC00, 0x4C00),
    bare(T::TBLWTPOSTINC, 0xFFFF, 0x000D),
    bare(T::TBLWTPREINC, 0xFFFF, 0x000F),
    fileAccess(T::CLRF, 0xFE00, 0x6A00),
    bare(T::TBLRDPOSTINC, 0xFFFF, 0x0009),
    bare(T::CLRWDT, 0xFFFF, 0x0004),
    branch(T::RCALL, 0xF800, 0xD800, 0),
    fileDestAccess(T::DECFSZ, 0xFC00, 0x2C00),
    fileDestAccess(T::DECF, 0xFC00, 0x0400),
    bare(T::DAW, 0xFFFF, 0x0007),
    fileAccess(T::CPFSLT, 0xFE00, 0x6000),
    fileAccess(T::CPFSGT, 0xFE00, 0x6400),
    fileAccess(T::CPFSEQ, 0xFE00, 0x6200),
    literal(T::IORLW, 0xFF00, 0x0900),
    bare(T::TBLRDPOSTDEC, 0xFFFF, 0x000A),
};

}  // namespace

// The span takes its length from kRows, so rows added to the array need no count kept in step.
const InstFamily kHawkInstructions{kRows};

}  // namespace tova::inst
