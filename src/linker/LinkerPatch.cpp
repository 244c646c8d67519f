// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::verifyRelocations(std::string &err) { return linkStopsBefore("verifyRelocations", err); }
bool Linker::patchSections(std::string &err) { return linkStopsBefore("patchSections", err); }
