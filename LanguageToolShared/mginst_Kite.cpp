// Kite: 16-bit instruction words, one word each, program memory addressed in words.
#include "LanguageToolShared/InstTable.h"

namespace tova::inst {
namespace {

using T = InstType;

// No word matches two rows, so the order changes no result. Bits outside the mask
// that no operand covers (bits 4-7 of MOVLB, bits 0-3 and 8 of MOVLR) are ignored
// by decoding and kept by encoding.
constexpr InstRow kRows[] = {
    // type       mask    value   operand one  operand two  operand three
    {T::SLEEP, 0xFFFF, 0x0003},
    {T::SWAPF, 0xFE00, 0x1C00, {bits(0, 7), bit(8)}},
    {T::SUBWF, 0xFE00, 0x0400, {bits(0, 7), bit(8)}},
    {T::RLNCF, 0xFE00, 0x2200, {bits(0, 7), bit(8)}},
    {T::TABLRD, 0xFC00, 0xA800, {bit(9), bit(8), bits(0, 7)}},
    {T::TABLWT, 0xFC00, 0xAC00, {bit(9), bit(8), bits(0, 7)}},
    {T::NOP, 0xFFFF, 0x0000},
    {T::LOG, 0xFFFF, 0x0008},
    {T::ADDWF, 0xFE00, 0x0E00, {bits(0, 7), bit(8)}},
    {T::MOVLW, 0xFF00, 0xB000, {bits(0, 7)}},
    {T::MOVPF, 0xE000, 0x4000, {bits(8, 12), bits(0, 7)}},
    {T::MOVWF, 0xFF00, 0x0100, {bits(0, 7)}},
    {T::MULLW, 0xFF00, 0xBC00, {bits(0, 7)}},
    {T::RRNCF, 0xFE00, 0x2000, {bits(0, 7), bit(8)}},
    {T::NEGW, 0xFE00, 0x2C00, {bits(0, 7), bit(8)}},
    {T::SETF, 0xFE00, 0x2A00, {bits(0, 7), bit(8)}},
    {T::RETFIE, 0xFFFF, 0x0005},
    {T::RETLW, 0xFF00, 0xB600, {bits(0, 7)}},
    {T::RETURN, 0xFFFF, 0x0002},
    {T::RLCF, 0xFE00, 0x1A00, {bits(0, 7), bit(8)}},
    {T::SUBWFB, 0xFE00, 0x0200, {bits(0, 7), bit(8)}},
    {T::RRCF, 0xFE00, 0x1800, {bits(0, 7), bit(8)}},
    {T::TLRD, 0xFC00, 0xA000, {bit(9), bits(0, 7)}},
    {T::MULWF, 0xFF00, 0x3400, {bits(0, 7)}},
    {T::BTFSS, 0xF800, 0x9000, {bits(0, 7), bits(8, 10)}},
    {T::DECF, 0xFE00, 0x0600, {bits(0, 7), bit(8)}},
    {T::DAW, 0xFE00, 0x2E00, {bits(0, 7), bit(8)}},
    {T::CPFSLT, 0xFF00, 0x3000, {bits(0, 7)}},
    {T::CPFSGT, 0xFF00, 0x3200, {bits(0, 7)}},
    {T::CPFSEQ, 0xFF00, 0x3100, {bits(0, 7)}},
    {T::COMF, 0xFE00, 0x1200, {bits(0, 7), bit(8)}},
    {T::CLRWDT, 0xFFFF, 0x0004},
    {T::DECFSZ, 0xFE00, 0x1600, {bits(0, 7), bit(8)}},
    {T::BTG, 0xF800, 0x3800, {bits(0, 7), bits(8, 10)}},
    {T::BCF, 0xF800, 0x8800, {bits(0, 7), bits(8, 10)}},
    {T::BTFSC, 0xF800, 0x9800, {bits(0, 7), bits(8, 10)}},
    {T::BSF, 0xF800, 0x8000, {bits(0, 7), bits(8, 10)}},
    {T::TLWT, 0xFC00, 0xA400, {bit(9), bits(0, 7)}},
    {T::ANDLW, 0xFF00, 0xB500, {bits(0, 7)}},
    {T::SUBLW, 0xFF00, 0xB200, {bits(0, 7)}},
    {T::CLRF, 0xFE00, 0x2800, {bits(0, 7), bit(8)}},
    {T::ANDWF, 0xFE00, 0x0A00, {bits(0, 7), bit(8)}},
    {T::ADDWFC, 0xFE00, 0x1000, {bits(0, 7), bit(8)}},
    {T::CALL, 0xE000, 0xE000, {bits(0, 12)}},
    {T::STOP, 0xFFFF, 0x0001},
    {T::ADDLW, 0xFF00, 0xB100, {bits(0, 7)}, {kRelocF, kNoReloc, kNoReloc}},
    {T::DCFSNZ, 0xFE00, 0x2600, {bits(0, 7), bit(8)}},
    {T::TSTFSZ, 0xFF00, 0x3300, {bits(0, 7)}},
    {T::XORWF, 0xFE00, 0x0C00, {bits(0, 7), bit(8)}},
    {T::XORLW, 0xFF00, 0xB400, {bits(0, 7)}},
    {T::PAUSE, 0xFFFF, 0x000E},
    {T::MOVLR, 0xFE00, 0xBA00, {bits(4, 7)}},
    {T::MOVLB, 0xFF00, 0xB800, {bits(0, 3)}},
    {T::LCALL, 0xFF00, 0xB700, {bits(0, 7)}},
    {T::IORWF, 0xFE00, 0x0800, {bits(0, 7), bit(8)}},
    {T::IORLW, 0xFF00, 0xB300, {bits(0, 7)}},
    {T::INFSNZ, 0xFE00, 0x2400, {bits(0, 7), bit(8)}},
    {T::INCFSZ, 0xFE00, 0x1E00, {bits(0, 7), bit(8)}},
    {T::MOVFP, 0xE000, 0x6000, {bits(0, 7), bits(8, 12)}},
    {T::GOTO, 0xE000, 0xC000, {bits(0, 12)}},
    {T::INCF, 0xFE00, 0x1400, {bits(0, 7), bit(8)}},
};

}  // namespace

// No Kite row has a shape, so disasm prints Kite operands as stored, one word each, and ADDLW is
// the only row naming a relocation. MOVPF and MOVFP leave bits 0-12 as operands, in opposite
// orders: 0x5F12 matches MOVPF (0x5F12 & 0xE000 = 0x4000) and shows 0x1f,0x12. TABLRD and TABLWT
// list bit 9, bit 8 and then the low byte, and disassembly follows that order.
const InstFamily kKiteInstructions{kRows};

}  // namespace tova::inst
