// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::mapSections(std::string &err) { return linkStopsBefore("mapSections", err); }
