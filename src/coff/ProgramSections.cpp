/*
 * Picks out the code and ROM-data sections that hold bytes, as pointers into the Coff, so the
 * result must not outlive it. checkSpansApart sorts the program-memory spans of those sections by
 * start and reports the first overlap it finds. spanStartsAt then binary-searches the spans, so it
 * needs the sorted order that checkSpansApart leaves.
 */
#include "coff/ProgramSections.h"

#include <algorithm>

#include "common/Error.h"

std::vector<ProgramSection> programSections(const Coff &coff) {
  std::vector<ProgramSection> sections;
  for (const auto &[name, hdr] : coff.cScnHdr) {
    Coff::ScnType type = Coff::getScnType(hdr);
    if (type != Coff::code && type != Coff::romdata) continue;
    auto data = coff.cRawData.find(name);
    // A section with no raw-data entry, or with zero bytes, is skipped.
    if (data == coff.cRawData.end() || data->second.size() == 0) continue;
    sections.push_back({&name, &hdr, &data->second});
  }
  return sections;
}

namespace {
bool startsBefore(const SectionSpan &a, const SectionSpan &b) { return a.cStart < b.cStart; }
}  // namespace

bool checkSpansApart(std::vector<SectionSpan> &spans, const std::string &fileName, const char *where) {
  std::stable_sort(spans.begin(), spans.end(), startsBefore);
  // Up to the first overlap the spans lie apart in start order, so the first span to
  // overlap any earlier one overlaps the one just before it.
  for (size_t i = 1; i < spans.size(); ++i) {
    const SectionSpan &before = spans[i - 1];
    // Spans end exclusively: a span at 0x100 of 0x20 bytes ends before 0x120, so one starting at
    // 0x120 lies apart and one at 0x11F overlaps.
    if (spans[i].cStart >= before.cStart + before.cSize) continue;
    Error::report(Error::error, where,
                  "Sections '" + *before.cName + "' and '" + *spans[i].cName + "' of Coff file '" + fileName +
                      "' overlap in program memory.");
    return false;
  }
  return true;
}

bool spanStartsAt(const std::vector<SectionSpan> &spans, uint64_t address) {
  // The probe's null name and zero size are never read: only cStart is compared.
  auto at = std::lower_bound(spans.begin(), spans.end(), SectionSpan{nullptr, address, 0}, startsBefore);
  return at != spans.end() && at->cStart == address;
}
