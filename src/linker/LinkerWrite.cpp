// The end of a link: lay out and check the executable, write it, then the full map
// file over the partial one.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/Error.h"
#include "common/ReplacingFile.h"
#include "linker/Linker.h"
#include "linker/MapFile.h"

namespace {

void cannotOpen(const Coff &coff) {
  Error::report(Error::error, "Coff::write()", "Could not open Coff file '" + coff.cName + "' for writing.");
}

// The executable goes to a temporary file beside its name and takes that name only
// when every byte is written and closed, so a failed write leaves no truncated
// executable behind.
bool writeExecutable(const Coff &coff) {
  tova::ReplacingFile replacing;
  std::FILE *file = replacing.create(coff.cName, ".telvar-") ? ::fdopen(replacing.fd(), "wb") : nullptr;
  if (!file) {
    if (replacing.fd() >= 0) ::close(replacing.fd());
    cannotOpen(coff);
    return false;
  }
  bool ok = coff.write(file, 0);
  if (std::fclose(file) != 0 && ok) {
    Error::report(Error::error, "Coff::write()", "Coff file '" + coff.cName + "' could not write string.");
    ok = false;
  }
  if (ok && !replacing.rename()) {
    cannotOpen(coff);
    ok = false;
  }
  return ok;
}

}  // namespace

bool Linker::writeOutput(std::string &err) {
  // Numbers past the limit would fail the check below once for every symbol of them.
  if (cOutput.cScnNum.size() > Coff::kMaxSections) {
    err = "The link makes " + std::to_string(cOutput.cScnNum.size()) + " sections, more than the " +
          std::to_string(Coff::kMaxSections) + " an executable can number.";
    return false;
  }
  cOutput.preWrite();
  if (!cOutput.verify()) {
    err = "Internal Coff output file is corrupt.";
    return false;
  }
  if (!writeExecutable(cOutput)) return false;
  if (cMapFile.empty()) return true;
  // The map file reads the headers, the symbols and their names: the contents and
  // the line numbers of the sections written go before it is made.
  cOutput.cRawData.clear();
  cOutput.cLineNums.clear();
  std::vector<int>().swap(cOutput.cSymKinds);
  return MapFile::write(cMapFile, cOutput, calcProgMemSize());
}
