/*
 * Prints a SECTION or STACK directive's description on one line, for the linker's debug listing.
 */
#include "linker/SectionDesc.h"

#include "common/TextUtil.h"

void SectionDesc::print(std::ostream &os) const {
  os << "SectionDesc:  cName=" << cName << ", cLoadMemory=" << cLoadMemory << ", cRunMemory=" << cRunMemory
     << '\n';
}

void StackDesc::print(std::ostream &os) const {
  os << "StackDesc:  cSize=" << hexPrint(cSize, 4) << ", cRunMemory=" << cRunMemory << '\n';
}
