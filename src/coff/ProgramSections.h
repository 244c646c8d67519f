#pragma once
// What the converters take from an executable: the sections whose bytes belong in
// program memory, and the check that no two of them claim the same byte there.

#include <cstdint>
#include <string>
#include <vector>

#include "coff/Coff.h"

// A code or ROM-data section that holds bytes; the pointers lead into the Coff.
struct ProgramSection {
  const std::string *cName;
  const scnhdr *cHdr;
  const Data *cData;
};

// The code and ROM-data sections of the executable that hold bytes, in name order.
std::vector<ProgramSection> programSections(const Coff &coff);

// A section's own bytes in program memory: cSize bytes (at least one) from byte address cStart.
struct SectionSpan {
  const std::string *cName;
  uint64_t cStart;
  uint64_t cSize;
};

// Sorts the spans by start (sections that start together stay in their given order) and
// gives false, after an error naming the file and two of the sections, when a byte lies
// in more than one span. An object that was never linked holds such sections: each of
// its sections starts at 0.
bool checkSpansApart(std::vector<SectionSpan> &spans, const std::string &fileName, const char *where);

// Whether one of the spans, sorted by checkSpansApart, starts at the byte address.
bool spanStartsAt(const std::vector<SectionSpan> &spans, uint64_t address);
