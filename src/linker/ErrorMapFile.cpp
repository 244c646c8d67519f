// The partial map file of a link that broke off or has not yet been written out:
// the declared regions and whatever was placed in them so far.
#include <sstream>
#include <utility>

#include "common/DateText.h"
#include "common/Error.h"
#include "common/TextIO.h"
#include "common/Version.h"
#include "linker/Linker.h"

void Linker::writeErrorMapFile() {
  if (cMapFile.empty()) return;

  std::ostringstream text;
  text << Version::linker();
  text << "\nLinker Error Map File - Created " << tova::ctimeText(tova::now()) << '\n';
  text << "\n*Warning* - This is only a partial map file due to a link time error.\n";
  text << "   Only sections which were allocated prior to the error are shown below.\n\n";
  const std::pair<const char *, const std::list<Memory> *> lists[] = {{"CODEPAGES:", &cCodePage},
                                                                      {"SHAREBANKS:", &cShareBanks},
                                                                      {"DATABANKS:", &cDataBanks},
                                                                      {"ACCESSBANKS:", &cAccessBanks}};
  for (const auto &[heading, regions] : lists) {
    text << heading << '\n';
    bool header = true;
    for (const Memory &region : *regions) {
      region.display(text, header);
      header = false;
    }
    text << '\n';
  }

  // A file that could not be written whole is as useless as one never opened; it
  // takes the map's name only once it is whole.
  tova::OutFile file;
  bool written = file.replace(cMapFile, tova::OutFile::text, ".telvar-");
  written = written && file.write(std::move(text).str());
  written = file.close() && written;
  if (!written) {
    Error::report(Error::error, "Linker::writeErrorMapFile()",
                  "Could not open map file '" + cMapFile + "' for writing.");
    cMapUnwritten = true;
  }
}
