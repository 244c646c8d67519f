// The end of a link: lay out and check the executable, write it, then the full map
// file over the partial one.
#include "linker/Linker.h"
#include "linker/MapFile.h"

bool Linker::writeOutput(std::string &err) {
  cOutput.preWrite();
  if (!cOutput.verify()) {
    err = "Internal Coff output file is corrupt.";
    return false;
  }
  // A failed write leaves no truncated executable behind: see Coff::write.
  if (!cOutput.write(".telvar-")) return false;
  if (cMapFile.empty()) return true;
  // The map file reads the headers, the symbols and their names: the contents and
  // the line numbers of the sections written go before it is made.
  cOutput.cRawData.clear();
  cOutput.cLineNums.clear();
  std::vector<int>().swap(cOutput.cSymKinds);
  return MapFile::write(cMapFile, cOutput, calcProgMemSize());
}
