// Wren: 12-bit instruction words, one word each.
#include "LanguageToolShared/InstTable.h"

namespace tova::inst {
namespace {

using T = InstType;

// Decode order matters only for TRIS: the single words NOP, OPTION, SLEEP and
// CLRWDT lie inside its pattern and are tested before it.
constexpr InstRow kRows[] = {
    // type       mask    value   operand one  operand two
    {T::OPTION, 0x0FFF, 0x0002},
    {T::XORWF, 0x0FC0, 0x0180, {bits(0, 4), bit(5)}},
    {T::XORLW, 0x0F00, 0x0F00, {bits(0, 7)}},
    {T::SLEEP, 0x0FFF, 0x0003},
    {T::NOP, 0x0FFF, 0x0000},
    {T::CLRWDT, 0x0FFF, 0x0004},
    {T::TRIS, 0x0FF8, 0x0000, {bits(0, 2)}},
    {T::SWAPF, 0x0FC0, 0x0380, {bits(0, 4), bit(5)}},
    {T::SUBWF, 0x0FC0, 0x0080, {bits(0, 4), bit(5)}},
    {T::RRF, 0x0FC0, 0x0300, {bits(0, 4), bit(5)}},
    {T::MOVLW, 0x0F00, 0x0C00, {bits(0, 7)}},
    {T::RETLW, 0x0F00, 0x0800, {bits(0, 7)}},
    {T::MOVWF, 0x0FE0, 0x0020, {bits(0, 4)}},
    {T::MOVF, 0x0FC0, 0x0200, {bits(0, 4), bit(5)}},
    {T::IORWF, 0x0FC0, 0x0100, {bits(0, 4), bit(5)}},
    {T::IORLW, 0x0F00, 0x0D00, {bits(0, 7)}},
    {T::RLF, 0x0FC0, 0x0340, {bits(0, 4), bit(5)}},
    {T::BTFSS, 0x0F00, 0x0700, {bits(0, 4), bits(5, 7)}},
    {T::ADDWF, 0x0FC0, 0x01C0, {bits(0, 4), bit(5)}},
    {T::ANDLW, 0x0F00, 0x0E00, {bits(0, 7)}},
    {T::INCFSZ, 0x0FC0, 0x03C0, {bits(0, 4), bit(5)}},
    {T::ANDWF, 0x0FC0, 0x0140, {bits(0, 4), bit(5)}},
    {T::BCF, 0x0F00, 0x0400, {bits(0, 4), bits(5, 7)}},
    {T::CLRW, 0x0FFF, 0x0040},
    {T::BTFSC, 0x0F00, 0x0600, {bits(0, 4), bits(5, 7)}},
    {T::INCF, 0x0FC0, 0x0280, {bits(0, 4), bit(5)}},
    {T::CALL, 0x0F00, 0x0900, {bits(0, 7)}},
    {T::CLRF, 0x0FE0, 0x0060, {bits(0, 4)}},
    {T::COMF, 0x0FC0, 0x0240, {bits(0, 4), bit(5)}},
    {T::DECF, 0x0FC0, 0x00C0, {bits(0, 4), bit(5)}},
    {T::DECFSZ, 0x0FC0, 0x02C0, {bits(0, 4), bit(5)}},
    {T::GOTO, 0x0E00, 0x0A00, {bits(0, 8)}},
    {T::BSF, 0x0F00, 0x0500, {bits(0, 4), bits(5, 7)}},
};

}  // namespace

const InstFamily kWrenInstructions{kRows};

}  // namespace tova::inst
