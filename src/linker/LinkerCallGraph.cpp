// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

void Linker::buildCallGraph() {}
void Linker::buildInterferenceGraph() {}
void Linker::buildScnActivationRecordMap() {}
