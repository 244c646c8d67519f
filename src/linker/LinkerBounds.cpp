// The bytes of sections that no input file holds: unbacked input sections (a size
// but no contents), the stack and the fill of unused program memory. The reader
// bounds them in each file; the link bounds them in all, so that many small inputs
// or one large filled page cannot make it allocate gigabytes of zeros.
#include <algorithm>
#include <utility>
#include <vector>

#include "linker/Linker.h"

namespace {

// How many of the largest contributors a refusal names.
constexpr size_t kNamedContributors = 3;

}  // namespace

bool Linker::addMadeBytes(const std::string &what, uint64_t bytes, std::string &err) {
  if (bytes == 0) return true;
  cMadeBytes[what] += bytes;
  cMadeTotal += bytes;
  if (cMadeTotal <= Coff::kMaxUnbackedBytes) return true;

  std::vector<std::pair<std::string, uint64_t>> largest(cMadeBytes.begin(), cMadeBytes.end());
  const size_t named = std::min(kNamedContributors, largest.size());
  std::partial_sort(largest.begin(), largest.begin() + static_cast<std::ptrdiff_t>(named), largest.end(),
                    [](const auto &a, const auto &b) {
                      return a.second > b.second || (a.second == b.second && a.first < b.first);
                    });
  err = "the link makes more than " + std::to_string(Coff::kMaxUnbackedBytes) +
        " bytes of sections that no input file holds (unbacked sections, the stack and fill); the largest: ";
  for (size_t k = 0; k < named; ++k)
    err += (k == 0 ? "" : ", ") + largest[k].first + " (" + std::to_string(largest[k].second) + " bytes)";
  err += ".";
  return false;
}

// Counted as each input is read, before the next one is: the inputs never hold
// more than the bound and one file's worth.
bool Linker::countUnbacked(const Coff &coff, std::string &err) {
  for (const auto &[name, hdr] : coff.cScnHdr)
    if (hdr.s_scnptr == 0 && hdr.s_size != 0 && !addMadeBytes("section '" + name + "'", hdr.s_size, err))
      return false;
  return true;
}

// After placement the holes that fill will take are known; nothing of the stack
// or the fill has been allocated yet.
bool Linker::verifyMadeBytes(std::string &err) {
  if (cStackDescSet && !addMadeBytes("section '" + cStackScnName + "'", cStackDesc.getSize(), err)) return false;
  for (const Memory &page : cCodePage) {
    if (!page.hasFill()) continue;
    uint64_t locations = 0;
    for (const auto &[start, end] : page.holes()) locations += uint64_t{end} - start + 1;
    if (!addMadeBytes("fill of memory '" + page.getName() + "'", locations * bytesPerLocation(rom), err))
      return false;
  }
  return true;
}
