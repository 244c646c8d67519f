#pragma once
// Sets up the link state that the output steps read (inputs, placed and loaded
// sections, the processor) and runs those steps one by one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LanguageToolShared/mgproc.h"
#include "coff/Coff.h"
#include "linker/Linker.h"

class LinkerOutputProbe {
public:
  explicit LinkerOutputProbe(Linker &linker) : cLinker(linker) {}

  Coff &output() { return cLinker.cOutput; }
  // The output's sections by number as the numbering step gave them, before the
  // output's table takes them with the headers.
  std::vector<std::string> numbering() const {
    std::vector<std::string> names;
    for (uint32_t scn : cLinker.cOutputScns) names.push_back(cLinker.cScnIndex.name(scn));
    return names;
  }
  Coff &firstInput() { return *cLinker.cCoff.front(); }
  std::map<std::string, int> &fileSymBase() { return cLinker.cFileSymBase; }

  // The link's device by its processor-type code, with the widths the device table gives.
  void processor(uint16_t code) {
    cLinker.cProcessor = convertTovaProcType(code);
    cLinker.cInstSet = getInstSet(cLinker.cProcessor);
    cLinker.cRomWidthBits = static_cast<uint16_t>(getRomWidth(cLinker.cProcessor));
    cLinker.cRamWidthBits = 8;
  }
  // The linker owns its inputs; the first one's string table stands for the merged one.
  Coff &input(const Coff &coff) {
    cLinker.cCoff.push_back(new Coff(coff));
    if (cLinker.cCoff.size() == 1) cLinker.cOutput.cStrTbl = coff.cStrTbl;
    return *cLinker.cCoff.back();
  }
  Memory &codePage(const std::string &name, uint32_t start, uint32_t end, const std::string &fill = "") {
    cLinker.cCodePage.emplace_back(name, start, end, rom, false, !fill.empty(), fill);
    cLinker.cCodePage.back().setRangeWidths(cLinker.cRomWidthBits);
    return cLinker.cCodePage.back();
  }
  Memory &dataBank(const std::string &name, uint32_t start, uint32_t end) {
    cLinker.cDataBanks.emplace_back(name, start, end, ram, false, false, "");
    cLinker.cDataBanks.back().setRangeWidths(8);
    return cLinker.cDataBanks.back();
  }
  // Places a section of the given byte size in memory (at start when given) and
  // loads each listed input's part of it with the size of its raw data.
  void place(const std::string &name, Coff::ScnType type, Memory &memory, uint32_t bytes,
             const std::vector<std::string> &files = {}, std::optional<uint32_t> start = std::nullopt,
             bool overlay = false) {
    cLinker.cScnSize[name] = static_cast<int32_t>(bytes);
    cLinker.cScnType[name] = type;
    if (overlay) cLinker.cScnOverlay[name] = true;
    if (start)
      memory.allocateAbsSection(name, *start, bytes, overlay);
    else
      memory.allocateSection(name, bytes, overlay, 1);
    cLinker.cScnMem[name] = &memory;
    for (const std::string &file : files) {
      uint32_t length = 0;
      for (const Coff *coff : cLinker.cCoff)
        if (coff->cName == file && coff->cRawData.count(name)) length = coff->cRawData.at(name).size();
      if (start && overlay)
        memory.loadAbsSection(file, name, *start, length);
      else
        memory.loadSection(file, name, length);
    }
  }
  void size(const std::string &name, int32_t bytes) { cLinker.cScnSize[name] = bytes; }
  void type(const std::string &name, Coff::ScnType type) { cLinker.cScnType[name] = type; }
  void flags(const std::string &name, bool abs, bool shared, bool access) {
    cLinker.cScnAbs[name] = abs;
    cLinker.cScnShare[name] = shared;
    cLinker.cScnAccess[name] = access;
  }
  void initTable(const std::vector<uint8_t> &bytes) {
    cLinker.cInitTable = Data(static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  void stack(uint32_t size) {
    cLinker.cStackDescSet = true;
    cLinker.cStackDesc = StackDesc(size, "");
  }
  void strip() { cLinker.cStrip = true; }
  void outputFile(const std::string &name) { cLinker.cOutputFile = name; }
  void mapFile(const std::string &name) { cLinker.cMapFile = name; }

  void scnNum() { step(&Linker::buildOutputScnNum); }
  void symbols() { step(&Linker::buildOutputSymbolTbl); }
  void rawData() { step(&Linker::buildOutputRawData); }
  void lineInfo() { step(&Linker::buildOutputLineInfo); }
  void initScnNames() { step(&Linker::addInitScnNames); }
  void scnHdrs() { step(&Linker::buildOutputScnHdrs); }
  void hdrs() { step(&Linker::buildOutputHdrs); }
  void holes() { cLinker.buildOutputHoles(); }
  bool write(std::string &err) { return cLinker.writeOutput(err); }
  // Every output step from the numbering to the fill sections, in pipeline order.
  void assemble() {
    scnNum();
    symbols();
    rawData();
    lineInfo();
    initScnNames();
    scnHdrs();
    hdrs();
    holes();
  }
  uint32_t progMemSize() const { return cLinker.calcProgMemSize(); }
  uint16_t bytesPerLocation(MemType type) const { return cLinker.bytesPerLocation(type); }

private:
  void step(bool (Linker::*fn)(std::string &)) {
    std::string err;
    (cLinker.*fn)(err);
  }
  Linker &cLinker;
};
