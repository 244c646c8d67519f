#pragma once
// Every name of a link, held once and known by a number: the strings of the
// inputs' string tables, which move in from the inputs as they are loaded, and the
// inline names of their symbols. One hashed index finds a name's number; steps
// that keep something per name keep it in a vector by that number.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coff/StrTbl.h"
#include "linker/NameNumbers.h"

class NamePool {
public:
  using Table = StrTbl;
  static constexpr uint32_t kNone = UINT32_MAX;

  // Moves the strings of a string table into the pool and empties the table; a
  // string the pool holds already is dropped. Gives each offset the table held,
  // ascending, with the number of its string.
  std::vector<std::pair<int, uint32_t>> adopt(Table &table);
  // The number of a name, which is added when new: it is viewed where it is, and
  // must stay there while the pool is used.
  uint32_t intern(std::string_view name);
  // The number of a name, or kNone.
  uint32_t find(std::string_view name) const;
  std::string_view text(uint32_t number) const { return cTexts[number]; }
  uint32_t size() const { return static_cast<uint32_t>(cTexts.size()); }

  // Puts the strings that came from string tables into merged, which is emptied
  // first: sorted byte-wise (as unsigned characters, a proper prefix first), at
  // consecutive offsets from 4. Gives their numbers in that order, and their
  // offsets in offsets when asked. The pool's names stay in the input tables' own
  // buffers, not in merged's, so merged may grow afterwards.
  std::vector<uint32_t> moveInto(Table &merged, std::vector<uint32_t> *offsets = nullptr);
  // The offset that moveInto gave a name, or -1 for a name no string table held.
  int32_t offsetOf(uint32_t number) const { return number < cOffsets.size() ? cOffsets[number] : -1; }

private:
  uint32_t add(std::string_view name);

  std::vector<std::string_view> cTexts;  // by number
  NameNumbers cNumbers;
  // The buffers of the string tables adopted, which hold the strings that came
  // from them; and those strings with their numbers, until they are merged.
  std::vector<std::vector<char>> cTables;
  std::vector<std::string_view> cStrings;
  std::vector<uint32_t> cStringNumbers;
  std::vector<uint8_t> cFromTable;  // by number: 1 for a name a string table holds
  std::vector<int32_t> cOffsets;  // by number, once moved
};
