#pragma once
// Reaches the link state from tests: stands in for the link steps that fill it,
// and reads what the steps left behind.
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "coff/Archive.h"
#include "linker/Linker.h"

// Stands in for the link steps that fill the link state.
class LinkerProbe {
public:
  explicit LinkerProbe(Linker &linker) : cLinker(linker) {}
  const Coff &output() const { return cLinker.cOutput; }
  // The linker takes ownership, as it does of what the loading step reads.
  void addInput(const std::string &name, const std::string &section, uint32_t bytes) {
    auto *coff = new Coff;
    coff->cName = name;
    if (!section.empty()) {
      coff->cScnNum[1] = section;
      coff->cScnHdr[section] = scnhdr{};
      coff->cRawData[section] = Data(bytes);
    }
    cLinker.cCoff.push_back(coff);
  }
  void addLibrary(const std::string &name, const std::string &member) {
    auto *archive = new Archive;
    archive->cName = name;
    archive->cCoffs.push_back(std::make_unique<Coff>());
    archive->cCoffs.back()->cName = member;
    archive->cExtDefs["_f"] = &archive->cCoffs.back();
    cLinker.cArchives.push_back(archive);
  }
  void addSection(const std::string &name, int32_t size) { cLinker.cScnSize[name] = size; }
  void setType(const std::string &name, Coff::ScnType type) { cLinker.cScnType[name] = type; }
  void setAbsolute(const std::string &name, int32_t start, int32_t size) {
    cLinker.cScnAbs[name] = true;
    cLinker.cScnAbsStart[name] = start;
    cLinker.cScnAbsSize[name] = size;
  }
  void placeInFirstCodePage(const std::string &name) { cLinker.cScnMem[name] = &cLinker.cCodePage.front(); }

  // Runs the steps from loading the inputs to binding the external references,
  // stopping at the first that fails.
  bool runThroughSymbols(std::string &err) {
    Linker &l = cLinker;
    if (!(l.buildCoffs(err) && l.buildLibs(err) && l.importLibraryMembers(err) && l.verifyProcessor(err) &&
          l.buildSectionAttribs(err) && l.verifySectionDesc(err)))
      return false;
    l.mergeStringTbls();
    return l.buildExtSymDef(err) && l.buildExtRefDef(err);
  }

  // Places a section at start in the first code page, as placement would.
  void placeAt(const std::string &name, uint32_t start, uint32_t bytes) {
    Memory &page = cLinker.cCodePage.front();
    page.allocateAbsSection(name, start, bytes, false);
    cLinker.cScnMem[name] = &page;
  }
  bool resolveExternals(std::string &err) { return cLinker.resolveExternals(err); }

  // What the steps left behind.
  const std::list<Coff *> &inputs() const { return cLinker.cCoff; }
  const ScnTable<int32_t> &scnSize() const { return cLinker.cScnSize; }
  const ScnTable<int32_t> &scnAbsSize() const { return cLinker.cScnAbsSize; }
  // The definition of a name, or null.
  const syment *extSymDef(const std::string &name) const {
    const uint32_t number = cLinker.cNamePool.find(name);
    return number < cLinker.cExtSymDef.size() ? cLinker.cExtSymDef[number] : nullptr;
  }
  // The bindings of every input by reference.
  std::map<const syment *, const syment *> extRefDef() const {
    std::map<const syment *, const syment *> bindings;
    for (const auto &binding : cLinker.cExtRefDef) bindings.emplace(binding.ref, binding.def);
    return bindings;
  }
  ProcessorId processor() const { return cLinker.cProcessor; }
  uint16_t romWidthBits() const { return cLinker.cRomWidthBits; }

private:
  Linker &cLinker;
};
