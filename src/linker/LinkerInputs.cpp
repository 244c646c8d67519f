// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::buildCoffs(std::string &err) { return linkStopsBefore("buildCoffs", err); }
bool Linker::buildLibs(std::string &err) { return linkStopsBefore("buildLibs", err); }
bool Linker::importLibraryMembers(std::string &err) { return linkStopsBefore("importLibraryMembers", err); }
bool Linker::verifyProcessor(std::string &err) { return linkStopsBefore("verifyProcessor", err); }
