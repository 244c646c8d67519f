// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::buildInitTable(std::string &err) { return linkStopsBefore("buildInitTable", err); }
