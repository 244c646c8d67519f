// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

void Linker::writeErrorMapFile() {}
