// The link object: construction, destruction and its debug dump.
#include "linker/Linker.h"

#include <type_traits>

#include "coff/Archive.h"
#include "common/Debug.h"
#include "common/TextUtil.h"

namespace {

template <typename T>
T valueOr(const ScnTable<T> &table, const std::string &key) {
  return table.valueOr(key);
}

// One line per entry, numbered from 0, then an empty line. Names are written
// as they are; regions and descriptions print themselves.
template <typename T>
void printEach(std::ostream &os, const char *label, const std::list<T> &items) {
  int index = 0;
  for (const auto &item : items) {
    os << "  " << label << "[" << index++ << "]=";
    if constexpr (std::is_same_v<T, std::string>) {
      os << item << '\n';
    } else {
      os << "   ";
      item.print(os);
    }
  }
  os << '\n';
}

// The header only names Archive; its objects are deleted here, where it is complete.
template <typename T>
void deleteAll(std::list<T *> &owned) {
  for (T *object : owned) delete object;
  owned.clear();
}

}  // namespace

// The output starts laid out, so that its headers are consistent even before the
// first output step adds to it.
Linker::Linker() { cOutput.preWrite(); }

// The imported member copies in cCoff are objects of their own, apart from the
// members each library owns. The call-graph records are held by value.
Linker::~Linker() {
  deleteAll(cCoff);
  deleteAll(cArchives);
}

void Linker::print(std::ostream &os) const {
  os << "Linker:" << '\n';
  os << "  cMinHeapSize=" << hexPrint(cMinHeapSize, 4) << '\n';
  os << "  cStackDesc=";
  cStackDesc.print(os);
  os << "  cMapFile=" << cMapFile << '\n';
  os << "  cOutputFile=" << cOutputFile << '\n';
  os << '\n';

  printEach(os, "cObjectFile", cObjectFile);
  printEach(os, "cLibraryFile", cLibraryFile);
  printEach(os, "cCodePage", cCodePage);
  printEach(os, "cDataBanks", cDataBanks);
  printEach(os, "cShareBanks", cShareBanks);
  printEach(os, "cAccessBanks", cAccessBanks);
  printEach(os, "cSectionDesc", cSectionDescs);
  printEach(os, "cLibPath", cLibPath);
  os << "  cStrip=" << (cStrip ? 1 : 0) << '\n';

  if (Debug("Linker::print")) {
    for (const Coff *coff : cCoff) {
      os << "  cCoff[" << coff->cName << "]=";
      coff->print(os);
      os << '\n';
    }
    os << '\n';
    os << "  cOutput=";
    cOutput.print(os);
    os << '\n';
  }

  os << "------- Linker Internals: " << '\n';
  for (const auto &[name, size] : cScnSize) {
    os << "cScnSize[" << name << "]=" << size << '\n';
    os << "cScnType[" << name << "]=" << static_cast<int>(valueOr(cScnType, name)) << '\n';
    os << "cScnAbs[" << name << "]=" << (valueOr(cScnAbs, name) ? 1 : 0) << '\n';
    os << "cScnShare[" << name << "]=" << (valueOr(cScnShare, name) ? 1 : 0) << '\n';
    os << "cScnAccess[" << name << "]=" << (valueOr(cScnAccess, name) ? 1 : 0) << '\n';
    if (valueOr(cScnAbs, name)) {
      os << "cScnAbsStart[" << name << "]=" << hexPrint(static_cast<uint32_t>(valueOr(cScnAbsStart, name)), 4)
         << '\n';
      os << "cScnAbsSize[" << name << "]=" << hexPrint(static_cast<uint32_t>(valueOr(cScnAbsSize, name)), 4)
         << '\n';
    }
    if (const Memory *region = valueOr(cScnMem, name)) os << "cScnMem[" << name << "]=" << region->getName() << '\n';
    os << '\n';
  }
}
