// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::writeOutput(std::string &err) { return linkStopsBefore("writeOutput", err); }
