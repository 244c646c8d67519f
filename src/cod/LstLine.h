#pragma once
// The line map: which code addresses each source line produced. The listing
// walks it line by line; nothing of it reaches the COD file directly.

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "coff/Coff.h"

// One code address contributed by a source line, with the code section holding it.
class LstLine {
public:
  LstLine() = default;
  LstLine(const std::string &name, const coff_lineno &entry) : secName(name), lineno(entry) {}

  // By section name, then by address; only the address decides between equal names.
  bool operator<(const LstLine &other) const;
  bool operator==(const LstLine &other) const;

  std::string secName;
  coff_lineno lineno{};
};

// .file slot -> source line -> the entries of that line, in the order they were added.
using LineMap = std::map<int32_t, std::map<int32_t, std::list<LstLine>>>;
