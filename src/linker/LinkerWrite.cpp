// The end of a link: lay out and check the executable, write it, then the full map
// file over the partial one.
#include <sys/stat.h>

#include <string>

#include "coff/ImageIO.h"
#include "common/FileInfo.h"
#include "linker/Linker.h"
#include "linker/MapFile.h"

namespace {

// The identity of an existing file; false for a name that names none yet.
bool identify(const std::string &name, struct stat &st) { return !name.empty() && ::stat(name.c_str(), &st) == 0; }

}  // namespace

// Checked once the inputs are found and before anything is written: an output that
// is an input would destroy it (and the link would read what it is writing), and the
// executable and the map under one name would leave only the one written last.
bool Linker::verifyOutputFiles(std::string &err) {
  if (!cMapFile.empty() && tova::sameOutput(cMapFile, cOutputFile)) {
    err = "map file '" + cMapFile + "' would overwrite the output file '" + cOutputFile + "'.";
    return false;
  }
  const std::pair<const std::string *, const char *> outputs[] = {{&cOutputFile, "output file"},
                                                                 {&cMapFile, "map file"}};
  const std::pair<const std::list<std::string> *, const char *> inputs[] = {
      {&cObjectFile, "object file"}, {&cLibraryFile, "library file"}, {&cCmdFiles, "linker command file"}};
  for (const auto &[output, outputKind] : outputs) {
    struct stat out;
    // An output yet to be made is none of the inputs, which all exist.
    if (!identify(*output, out)) continue;
    for (const auto &[names, inputKind] : inputs) {
      for (const std::string &name : *names) {
        struct stat in;
        if (!identify(name, in) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) continue;
        err = std::string(outputKind) + " '" + *output + "' would overwrite the " + inputKind + " '" + name + "'.";
        return false;
      }
    }
  }
  return true;
}

bool Linker::writeOutput(std::string &err) {
  // Numbers past the limit would fail the check below once for every symbol of them.
  if (cOutput.cScnNum.size() > Coff::kMaxSections) {
    err = "The link makes " + std::to_string(cOutput.cScnNum.size()) + " sections, more than the " +
          std::to_string(Coff::kMaxSections) + " an executable can number.";
    return false;
  }
  auto verified = [&] {
    if (cOutput.verify()) return true;
    err = "Internal Coff output file is corrupt.";
    return false;
  };
  // A failed write leaves no truncated executable behind: see Coff::write.
  if (!coffio::layOutAndWrite(cOutput, ".telvar-", verified)) return false;
  if (cMapFile.empty()) return true;
  // A map that could not be written after placement was reported then; the full one
  // would only fail and be reported again. The link still fails for want of it.
  if (cMapUnwritten) return false;
  // The map file reads the headers, the symbols and their names: the contents and
  // the line numbers of the sections written go before it is made.
  cOutput.cRawData.clear();
  cOutput.cLineNums.clear();
  std::vector<int>().swap(cOutput.cSymKinds);
  return MapFile::write(cMapFile, cOutput, calcProgMemSize());
}
