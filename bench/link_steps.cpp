// Times every step of one link: link_steps LINKER_ARGUMENTS...
// Reads the command line and the linker scripts as _telvar does, with _telvar's own
// memory (LinkMemory: without it the fresh pages of the link cost more than its
// steps), then runs the steps of Linker::run in its order, each timed on its own,
// and prints one line per step: its name and its nanoseconds. The end of the link,
// Linker::writeOutput, is split into its two parts: the executable (laid out,
// checked and written) and the map file. bench/link.sh runs it on its inputs for
// the per-step profile; it follows Linker::run by hand, so a step added there must
// be added here too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/Debug.h"
#include "common/Error.h"
#include "linker/LinkMemory.h"
#include "linker/Linker.h"
#include "linker/MapFile.h"
#include "linker/Parser.h"

class LinkerProbe {
public:
  explicit LinkerProbe(Linker &linker) : l(linker) {}

  bool run() {
    std::string err;
    if (l.cOutputFile.empty()) l.cOutputFile = "a.out";
    bool ok = step("buildCoffs", [&] { return l.buildCoffs(err); }) &&
              step("buildLibs", [&] { return l.buildLibs(err); }) &&
              step("verifyOutputFiles", [&] { return l.verifyOutputFiles(err); }) &&
              step("importLibraryMembers", [&] { return l.importLibraryMembers(err); }) &&
              step("verifyProcessor", [&] { return l.verifyProcessor(err); }) &&
              step("buildSectionAttribs", [&] { return l.buildSectionAttribs(err); }) &&
              step("verifySectionDesc", [&] { return l.verifySectionDesc(err); }) &&
              step("mergeStringTbls", [&] { return l.mergeStringTbls(), true; }) &&
              step("verifySourceFiles", [&] { return l.verifySourceFiles(err); }) &&
              step("buildExtSymDef", [&] { return l.buildExtSymDef(err); }) &&
              step("buildExtRefDef", [&] { return l.buildExtRefDef(err); }) &&
              step("buildCallGraph", [&] { return l.buildCallGraph(), true; }) &&
              step("buildInterferenceGraph", [&] { return l.buildInterferenceGraph(), true; }) &&
              step("buildScnActivationRecordMap", [&] { return l.buildScnActivationRecordMap(), true; }) &&
              step("mapSections", [&] { return l.mapSections(err); }) &&
              step("writeErrorMapFile", [&] { return l.writeErrorMapFile(), true; }) &&
              step("verifyMadeBytes", [&] { return l.verifyMadeBytes(err); }) &&
              step("loadSections", [&] { return l.loadSections(err); }) &&
              step("buildInitTable", [&] { return l.buildInitTable(err); }) &&
              step("relocateSymbols", [&] { return l.relocateSymbols(err); }) &&
              step("relocateLineInfo", [&] { return l.relocateLineInfo(err); }) &&
              step("resolveExternals", [&] { return l.resolveExternals(err); }) &&
              step("verifyRelocations", [&] { return l.verifyRelocations(err); }) &&
              step("patchSections", [&] { return l.patchSections(err); }) &&
              step("buildOutputScnNum", [&] { return l.buildOutputScnNum(err); }) &&
              step("buildOutputSymbolTbl", [&] { return l.buildOutputSymbolTbl(err); }) &&
              step("buildOutputRawData", [&] { return l.buildOutputRawData(err); }) &&
              step("buildOutputLineInfo", [&] { return l.buildOutputLineInfo(err); }) &&
              step("addInitScnNames", [&] { return l.addInitScnNames(err); }) &&
              step("buildOutputScnHdrs", [&] { return l.buildOutputScnHdrs(err); }) &&
              step("buildOutputHdrs", [&] { return l.buildOutputHdrs(err); }) &&
              step("buildOutputHoles", [&] { return l.buildOutputHoles(), l.cFillError.empty(); }) &&
              step("releaseInputs", [&] { return l.releaseInputs(), true; }) &&
              step("write executable", [&] { return writeExecutable(err); }) &&
              step("MapFile::write", [&] { return writeMapFile(); });
    if (!ok) std::fprintf(stderr, "link_steps: the link failed: %s\n", err.c_str());
    return ok;
  }

  void print() const {
    for (const auto &[name, ns] : cTimes) std::printf("%s %lld\n", name, ns);
  }

private:
  // Linker::writeOutput without its map file.
  bool writeExecutable(std::string &err) {
    std::string map = std::move(l.cMapFile);
    l.cMapFile.clear();
    const bool ok = l.writeOutput(err);
    l.cMapFile = std::move(map);
    return ok;
  }

  // The rest of Linker::writeOutput: its map file.
  bool writeMapFile() {
    if (l.cMapFile.empty()) return true;
    if (l.cMapUnwritten) return false;
    l.cOutput.cRawData.clear();
    l.cOutput.cLineNums.clear();
    std::vector<int>().swap(l.cOutput.cSymKinds);
    return MapFile::write(l.cMapFile, l.cOutput, l.calcProgMemSize());
  }

  template <class Step>
  bool step(const char *name, Step run) {
    auto start = std::chrono::steady_clock::now();
    bool ok = run();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    cTimes.emplace_back(name, static_cast<long long>(ns.count()));
    return ok;
  }

  Linker &l;
  std::vector<std::pair<const char *, long long>> cTimes;
};

int main(int argc, char **argv) {
  tova::adviseHeap();
  Debug("debug", 0);
  Error::quiet(true);
  auto start = std::chrono::steady_clock::now();
  Linker linker;
  Parser parser;
  parser.parse(argc, argv, linker);
  linker.setCmdFiles(parser.cmdFilePaths());
  auto parsed = std::chrono::steady_clock::now();
  std::printf("parse %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(parsed - start).count()));
  LinkerProbe probe(linker);
  const bool ok = probe.run();
  probe.print();
  // Like _telvar, leave without releasing the link's objects.
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
