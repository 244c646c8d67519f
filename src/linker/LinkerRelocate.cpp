// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::relocateSymbols(std::string &err) { return linkStopsBefore("relocateSymbols", err); }
bool Linker::relocateLineInfo(std::string &err) { return linkStopsBefore("relocateLineInfo", err); }
