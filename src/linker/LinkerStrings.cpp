// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

void Linker::mergeStringTbls() {}
void Linker::replaceStringTbl(Coff &, const std::map<uint32_t, std::string> &, const std::map<std::string, uint32_t> &) {}
