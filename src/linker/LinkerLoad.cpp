// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::loadSections(std::string &err) { return linkStopsBefore("loadSections", err); }
