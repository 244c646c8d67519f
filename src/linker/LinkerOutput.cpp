// Not built yet.
#include "linker/Linker.h"
#include "linker/LinkerPending.h"

bool Linker::buildOutputScnNum(std::string &err) { return linkStopsBefore("buildOutputScnNum", err); }
bool Linker::buildOutputSymbolTbl(std::string &err) { return linkStopsBefore("buildOutputSymbolTbl", err); }
bool Linker::buildOutputRawData(std::string &err) { return linkStopsBefore("buildOutputRawData", err); }
bool Linker::buildOutputLineInfo(std::string &err) { return linkStopsBefore("buildOutputLineInfo", err); }
bool Linker::addInitScnNames(std::string &err) { return linkStopsBefore("addInitScnNames", err); }
bool Linker::buildOutputScnHdrs(std::string &err) { return linkStopsBefore("buildOutputScnHdrs", err); }
bool Linker::buildOutputHdrs(std::string &err) { return linkStopsBefore("buildOutputHdrs", err); }
uint32_t Linker::calcProgMemSize() const { return 0; }
