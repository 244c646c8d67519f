#pragma once
// Internal to the codec: the shape of a family's decode table. Each family's table
// lives in its own source file (mginst_Wren.cpp and so on); mginst.cpp reads them.

#include "LanguageToolShared/mginst.h"

#include <cstdint>
#include <span>

namespace tova::inst {

// Relocation types the codec can name (the numbers relocation records carry).
constexpr int kNoReloc = -1;
constexpr int kRelocCall = 1;
constexpr int kRelocGoto = 2;
constexpr int kRelocF = 10;
constexpr int kRelocMovlb = 13;
constexpr int kRelocCall2 = 14;
constexpr int kRelocFf1 = 15;
constexpr int kRelocFf2 = 16;
constexpr int kRelocLfsr1 = 17;
constexpr int kRelocLfsr2 = 18;
constexpr int kRelocBra = 19;
constexpr int kRelocCondBra = 20;

// One operand: a run of bits of the word. An operand that exists but lies wholly in
// the second word of a two-word instruction has no bits in the first.
struct Field {
  uint8_t shift = 0;
  uint8_t width = 0;
  bool inWord2 = false;

  constexpr bool present() const { return width != 0 || inWord2; }
  constexpr uint16_t mask() const { return static_cast<uint16_t>(((1u << width) - 1) << shift); }
};

constexpr Field bits(unsigned low, unsigned high) {
  return Field{static_cast<uint8_t>(low), static_cast<uint8_t>(high - low + 1), false};
}
constexpr Field bit(unsigned position) { return bits(position, position); }
constexpr Field inSecondWord() { return Field{0, 0, true}; }

// How the Hawk disassembler renders operand one and what follows it; every other
// family shows its operands as they are.
enum class Shape : uint8_t {
  Plain,
  RelativeBranch,  // operand one is a signed word offset from the next word
  LongTarget,      // CALL, GOTO: target bits 8-19 in the second word
  LfsrLiteral,     // literal bits 0-7 in the second word
  MovffSource,     // operand two is the second word's twelve bits
};

struct InstRow {
  InstType type;
  uint16_t mask;
  uint16_t value;
  Field operand[3] = {};
  int operandReloc[3] = {kNoReloc, kNoReloc, kNoReloc};
  int word2Reloc = kNoReloc;
  int word2Arg = -1;
  Shape shape = Shape::Plain;

  // Every shape that reads a second word belongs to a two-word instruction.
  constexpr bool twoWords() const {
    return shape == Shape::LongTarget || shape == Shape::LfsrLiteral || shape == Shape::MovffSource;
  }
};

// A family's rows in decode order.
using InstFamily = std::span<const InstRow>;

extern const InstFamily kWrenInstructions;
extern const InstFamily kLarkInstructions;
extern const InstFamily kKiteInstructions;
extern const InstFamily kHawkInstructions;

}  // namespace tova::inst
