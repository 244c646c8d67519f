// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

void Linker::buildOutputHoles() {}
void Linker::buildOutputHole(const std::string &, uint32_t, uint32_t, const std::string &) {}
void Linker::fillCB(void *, const std::string &, uint32_t, uint32_t, const std::string &) {}
