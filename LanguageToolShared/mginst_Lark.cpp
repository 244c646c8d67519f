// Lark: 14-bit instruction words, one word each.
#include "LanguageToolShared/InstTable.h"

namespace tova::inst {
namespace {

using T = InstType;

// Decode order matters only around TRIS (0x0060-0x0067): CLRWDT, OPTION and SLEEP
// lie inside its pattern and are tested before it, and NOP, tested after it, also
// matches 0x0060.
constexpr InstRow kRows[] = {
    // type       mask    value   operand one  operand two
    {T::ANDWF, 0x3F00, 0x0500, {bits(0, 6), bit(7)}},
    {T::ANDLW, 0x3F00, 0x3900, {bits(0, 7)}},
    {T::MOVF, 0x3F00, 0x0800, {bits(0, 6), bit(7)}},
    {T::MOVLW, 0x3C00, 0x3000, {bits(0, 7)}},
    {T::IORWF, 0x3F00, 0x0400, {bits(0, 6), bit(7)}},
    {T::IORLW, 0x3F00, 0x3800, {bits(0, 7)}},
    {T::INCFSZ, 0x3F00, 0x0F00, {bits(0, 6), bit(7)}},
    {T::INCF, 0x3F00, 0x0A00, {bits(0, 6), bit(7)}},
    {T::GOTO, 0x3800, 0x2800, {bits(0, 10)}},
    {T::COMF, 0x3F00, 0x0900, {bits(0, 6), bit(7)}},
    {T::DECF, 0x3F00, 0x0300, {bits(0, 6), bit(7)}},
    {T::ADDLW, 0x3E00, 0x3E00, {bits(0, 7)}},
    {T::BCF, 0x3C00, 0x1000, {bits(0, 6), bits(7, 9)}},
    {T::BSF, 0x3C00, 0x1400, {bits(0, 6), bits(7, 9)}},
    {T::BTFSC, 0x3C00, 0x1800, {bits(0, 6), bits(7, 9)}},
    {T::BTFSS, 0x3C00, 0x1C00, {bits(0, 6), bits(7, 9)}},
    {T::CALL, 0x3800, 0x2000, {bits(0, 10)}},
    {T::CLRF, 0x3F80, 0x0180, {bits(0, 6)}},
    {T::CLRW, 0x3F80, 0x0100},
    {T::CLRWDT, 0x3FFF, 0x0064},
    {T::DECFSZ, 0x3F00, 0x0B00, {bits(0, 6), bit(7)}},
    {T::RLF, 0x3F00, 0x0D00, {bits(0, 6), bit(7)}},
    {T::XORWF, 0x3F00, 0x0600, {bits(0, 6), bit(7)}},
    {T::XORLW, 0x3F00, 0x3A00, {bits(0, 7)}},
    {T::OPTION, 0x3FFF, 0x0062},
    {T::SLEEP, 0x3FFF, 0x0063},
    {T::TRIS, 0x3FF8, 0x0060, {bits(0, 2)}},
    {T::SWAPF, 0x3F00, 0x0E00, {bits(0, 6), bit(7)}},
    {T::SUBWF, 0x3F00, 0x0200, {bits(0, 6), bit(7)}},
    {T::SUBLW, 0x3E00, 0x3C00, {bits(0, 7)}},
    {T::RRF, 0x3F00, 0x0C00, {bits(0, 6), bit(7)}},
    {T::ADDWF, 0x3F00, 0x0700, {bits(0, 6), bit(7)}},
    {T::RETURN, 0x3FFF, 0x0008},
    {T::RETLW, 0x3C00, 0x3400, {bits(0, 7)}},
    {T::RETFIE, 0x3FFF, 0x0009},
    {T::NOP, 0x3F9F, 0x0000},
    {T::MOVWF, 0x3F80, 0x0080, {bits(0, 6)}},
};

}  // namespace

const InstFamily kLarkInstructions{kRows};

}  // namespace tova::inst
