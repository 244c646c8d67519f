// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::buildExtSymDef(std::string &err) { return linkStopsBefore("buildExtSymDef", err); }
bool Linker::buildExtRefDef(std::string &err) { return linkStopsBefore("buildExtRefDef", err); }
bool Linker::resolveExternals(std::string &err) { return linkStopsBefore("resolveExternals", err); }
