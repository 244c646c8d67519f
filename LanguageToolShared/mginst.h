#pragma once
// Instruction codec of the four processor families: decoding, validity, operand
// access, encoding, relocation answers and disassembly of one program-memory word.
//
// Each family is a table of decode rows (mask, value, type, operand fields) in
// decode order; every operation here walks the family's table. A word holds a type
// when (word & mask) == value, and the first matching row wins.
//
// Callers test a word with isOpcodeValid before any operation that decodes it, and
// pass only the family's own types: a word that matches no row, a type outside the
// family, an unknown family or an operand index above 2 is a broken invariant and
// aborts.

#include "LanguageToolShared/mgproc.h"

#include <cstdint>
#include <string>
#include <string_view>

// Instruction types: the mnemonics in alphabetical order, then two names that no
// family decodes or encodes.
enum class InstType : int {
  ADDLW = 1, ADDWF, ADDWFC, ANDLW, ANDWF, BC, BCF, BN, BNC, BNN, BNOV, BNZ, BOV, BRA, BSF,
  BTFSC, BTFSS, BTG, BZ, CALL, CLRF, CLRW, CLRWDT, COMF, CPFSEQ, CPFSGT, CPFSLT, DAW,
  DCFSNZ, DECF, DECFSZ, GOTO, HALT, INCF, INCFSZ, INFSNZ, IORLW, IORWF, LCALL, LFSR, LOG,
  MOVF, MOVFF, MOVFP, MOVLB, MOVLR, MOVLW, MOVPF, MOVWF, MULLW, MULWF, NEGF, NEGW, NOP,
  OPTION, PAUSE, POP, PUSH, RCALL, RESET, RETFIE, RETLW, RETURN, RLCF, RLF, RLNCF, RRCF,
  RRF, RRNCF, SETF, SLEEP, STOP, SUBFWB, SUBLW, SUBWF, SUBWFB, SWAPF, TABLRD, TABLWT,
  TBLRD, TBLRDPOSTDEC, TBLRDPOSTINC, TBLRDPREINC, TBLWT, TBLWTPOSTDEC, TBLWTPOSTINC,
  TBLWTPREINC, TLRD, TLWT, TRAP, TRET, TRIS, TSTFSZ, WORD2, XORLW, XORWF, BANKSEL, PAGESEL,
};

// The type's text; defined for every InstType from ADDLW to PAGESEL.
const char *getInstName(InstType type);

// Words are 16 bits; only the low 16 bits of a word argument count, and decoding
// ignores the bits above the family's instruction width.
InstType getInstType(uint32_t word, InstSet family);
bool isOpcodeValid(uint32_t word, InstSet family);

// Operand fields, shifted down to bit 0; 0 when the word's type lacks the operand.
uint16_t getOperandOne(uint32_t word, InstSet family);
uint16_t getOperandTwo(uint32_t word, InstSet family);
uint16_t getOperandThree(uint32_t word, InstSet family);
// index 0, 1 or 2 for operand one, two or three.
uint16_t getOperand(uint32_t word, InstSet family, unsigned index);

// Writes the type's opcode bits and keeps every other bit of the word. Write the
// type first: the operand setters decode the word's current contents.
void setInstType(uint16_t *word, InstType type, InstSet family);
// Replace exactly the operand's field with the value's low bits; no change when the
// word's type lacks the operand.
void setOperandOne(uint16_t *word, uint32_t value, InstSet family);
void setOperandTwo(uint16_t *word, uint32_t value, InstSet family);
void setOperandThree(uint16_t *word, uint32_t value, InstSet family);

bool hasOperandOne(InstType type, InstSet family);
bool hasOperandTwo(InstType type, InstSet family);
bool hasOperandThree(InstType type, InstSet family);
bool hasOperand(InstType type, InstSet family, unsigned index);
// True only for the Hawk two-word instructions CALL, GOTO, LFSR and MOVFF.
bool hasWord2(InstType type, InstSet family);

// Relocation type that patches an operand or the second word, or -1 for none.
int getOperandOneReloct(InstType type, InstSet family);
int getOperandTwoReloct(InstType type, InstSet family);
int getOperandThreeReloct(InstType type, InstSet family);
int getOperandReloct(InstType type, InstSet family, unsigned index);
int getWord2Reloct(InstType type, InstSet family);
// Which operand the second word carries: 1, 2, 0 (Hawk RCALL, TRAP, TRET) or -1.
int getWord2Arg(InstType type, InstSet family);

// Assembler text of the instruction at address (in the family's program-memory
// units); nextWord is the following word, read only by Hawk two-word instructions.
// *wordsUsed becomes 1 or 2.
std::string disasm(uint32_t address, uint32_t word, uint32_t nextWord, uint8_t *wordsUsed,
                   InstSet family);

// Looks the text up among the family's types, ignoring case. On no match the result
// is false and *type is left as it was.
bool mnemonic2type(std::string_view text, InstType *type, InstSet family);
