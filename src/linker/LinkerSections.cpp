// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::buildSectionAttribs(std::string &err) { return linkStopsBefore("buildSectionAttribs", err); }
bool Linker::verifySectionDesc(std::string &err) { return linkStopsBefore("verifySectionDesc", err); }
