// Linker::run: the link as one fixed sequence of steps. Each group below ends the
// link at its first failure; what a failure leaves behind (no map file, the
// partial map file) depends on the group.
#include "linker/Linker.h"

bool Linker::runSteps(std::initializer_list<Step> steps, std::string &err) {
  for (Step step : steps)
    if (!(this->*step)(err)) return false;
  return true;
}

bool Linker::run(std::string &err) {
  if (cOutputFile.empty()) cOutputFile = "a.out";

  // Inputs: a failure here writes no map file.
  if (!runSteps({&Linker::buildCoffs, &Linker::buildLibs, &Linker::verifyOutputFiles,
                 &Linker::importLibraryMembers, &Linker::verifyProcessor,
                 &Linker::buildSectionAttribs, &Linker::verifySectionDesc},
                err))
    return false;
  mergeStringTbls();
  // The sources the inputs name are read from the merged table; no map file yet.
  if (!verifySourceFiles(err)) return false;

  // Symbols: a failure leaves the partial map file.
  if (!runSteps({&Linker::buildExtSymDef, &Linker::buildExtRefDef}, err)) {
    writeErrorMapFile();
    return false;
  }

  // The call-graph steps end the process themselves on what they refuse.
  buildCallGraph();
  buildInterferenceGraph();
  buildScnActivationRecordMap();

  // Placement: the partial map file is written whether it succeeded or not, and
  // stays when a later step fails.
  bool placed = mapSections(err);
  writeErrorMapFile();
  if (!placed) return false;

  if (!runSteps({&Linker::verifyMadeBytes, &Linker::loadSections, &Linker::buildInitTable,
                 &Linker::relocateSymbols, &Linker::relocateLineInfo, &Linker::resolveExternals,
                 &Linker::verifyRelocations, &Linker::patchSections,
                 &Linker::buildOutputScnNum, &Linker::buildOutputSymbolTbl, &Linker::buildOutputRawData,
                 &Linker::buildOutputLineInfo, &Linker::addInitScnNames, &Linker::buildOutputScnHdrs,
                 &Linker::buildOutputHdrs},
                err))
    return false;
  buildOutputHoles();
  if (!cFillError.empty()) {
    err = cFillError;
    return false;
  }
  // Writing the executable and the map file reads only the output.
  releaseInputs();

  return writeOutput(err);
}
