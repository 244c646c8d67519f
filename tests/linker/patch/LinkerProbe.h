#pragma once
// Sets up the link state that placement and loading would leave, and runs the
// relocation and patching steps on it.
#include <cstdint>
#include <string>
#include <vector>

#include "LanguageToolShared/mgproc.h"
#include "coff/Coff.h"
#include "linker/Linker.h"

class LinkerProbe {
public:
  explicit LinkerProbe(Linker &linker) : cLinker(linker) {}

  void device(const std::string &name) {
    ProcessorId id = 0;
    if (!convertTovaProcName(name, &id)) throw std::runtime_error("no device " + name);
    cLinker.cProcessor = id;
    cLinker.cInstSet = getInstSet(id);
    cLinker.cRomWidthBits = static_cast<uint16_t>(getRomWidth(id));
    cLinker.cRamWidthBits = static_cast<uint16_t>(getRamWidth(id));
  }

  // The linker owns its inputs, as it does what the loading step reads.
  Coff &addInput(Coff coff) {
    cLinker.cCoff.push_back(new Coff(std::move(coff)));
    return *cLinker.cCoff.back();
  }

  Memory &codePage(const std::string &name, uint32_t start, uint32_t end) {
    return region(cLinker.cCodePage, name, start, end, rom, cLinker.cRomWidthBits);
  }
  Memory &dataBank(const std::string &name, uint32_t start, uint32_t end) {
    return region(cLinker.cDataBanks, name, start, end, ram, cLinker.cRamWidthBits);
  }
  Memory &accessBank(const std::string &name, uint32_t start, uint32_t end) {
    return region(cLinker.cAccessBanks, name, start, end, ram, cLinker.cRamWidthBits);
  }

  // A section of the given bytes placed at start in the region, as placement does.
  void place(Memory &mem, const std::string &scn, uint32_t start, uint32_t bytes, bool overlay = false,
             Coff::ScnType type = Coff::code) {
    mem.allocateAbsSection(scn, start, bytes, overlay);
    cLinker.cScnMem[scn] = &mem;
    cLinker.cScnSize[scn] = static_cast<int32_t>(bytes);
    cLinker.cScnType[scn] = type;
  }
  // The input's part of a section follows the parts loaded before it; an
  // absolute part lies at its own address.
  void load(const Coff &coff, const std::string &scn) {
    cLinker.cScnMem.at(scn)->loadSection(coff.cName, scn, coff.cScnHdr.at(scn).s_size);
  }
  void loadAbs(const Coff &coff, const std::string &scn) {
    const scnhdr &h = coff.cScnHdr.at(scn);
    cLinker.cScnMem.at(scn)->loadAbsSection(coff.cName, scn, h.s_paddr, h.s_size);
  }

  void setScnSize(const std::string &scn, int32_t size) { cLinker.cScnSize[scn] = size; }
  const ScnTable<int32_t> &scnSizes() const { return cLinker.cScnSize; }
  void declareStack() { cLinker.cStackDescSet = true; }
  const syment &stackSym() const { return cLinker.cStackSym; }
  const syment &stksizeSym() const { return cLinker.cStksizeSym; }

  bool relocate(std::string &err) { return cLinker.relocateSymbols(err) && cLinker.relocateLineInfo(err); }
  bool verifyRelocations(std::string &err) { return cLinker.verifyRelocations(err); }
  bool patchSections(std::string &err) { return cLinker.patchSections(err); }

  static void patch(Data &d, uint32_t rawOffset, uint32_t value, uint16_t srcBegin, uint16_t dstBegin,
                    uint16_t width) {
    Linker::patch(d, rawOffset, value, srcBegin, dstBegin, width);
  }
  static void bitToggle(Data &d, uint32_t bitPos, bool value) { Linker::bitToggle(d, bitPos, value); }

private:
  static Memory &region(std::list<Memory> &list, const std::string &name, uint32_t start, uint32_t end,
                        MemType type, uint16_t widthBits) {
    list.emplace_back(name, start, end, type, false, false, "");
    list.back().setRangeWidths(widthBits);
    return list.back();
  }

  Linker &cLinker;
};
