/*
 * Stands up a link for the placement tests by writing directly into a Linker's fields, runs the
 * placement steps on it and reads back what they left. Widths, the processor, memory regions,
 * section sizes and types, directives and input objects are set first. Then map, graphs, load and
 * the table build are called, as the tests do, with mapping before loading and the table build.
 * The readers go through the linker's section-to-region map, the call and interference graphs, the
 * record owners and the loaded inputs. Every call acts on the one Linker the probe refers to.
 */
#pragma once
// Sets the link state that the input and symbol steps would leave, and runs the
// placement steps on it.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "LanguageToolShared/mgproc.h"
#include "linker/Linker.h"

// Holds only a reference, so the Linker must outlive the probe.
class LinkerProbe {
public:
  explicit LinkerProbe(Linker &linker) : l(linker) {}

  // Location widths in bits, set on every region declared so far and later.
  void widths(uint16_t romBits, uint16_t ramBits = 8) {
    l.cRomWidthBits = romBits;
    l.cRamWidthBits = ramBits;
    for (auto &m : l.cCodePage) m.setRangeWidths(romBits);
    for (auto *list : {&l.cDataBanks, &l.cShareBanks, &l.cAccessBanks})
      for (auto &m : *list) m.setRangeWidths(ramBits);
  }
  void processor(const char *name) {
    // `id` starts at 0, and that is what is stored if the conversion does not write it.
    ProcessorId id = 0;
    convertTovaProcName(name, &id);
    l.cProcessor = id;
  }
  // The first device of a family.
  void family(InstSet set) {
    // Takes the lowest device id whose instruction set matches. If none matches, the processor is
    // left as it was.
    for (ProcessorId id = 1; id <= kNumberOfDevices; ++id)
      if (getInstSet(id) == set) {
        l.cProcessor = id;
        return;
      }
  }

  // `prot` marks a protected page, which the table reaches only through a directive.
  Memory &code(const std::string &name, uint32_t start, uint32_t end, bool prot = false) {
    return add(l.cCodePage, Memory(name, start, end, rom, prot, false, ""), l.cRomWidthBits);
  }
  Memory &data(const std::string &name, uint32_t start, uint32_t end, bool prot = false) {
    return add(l.cDataBanks, Memory(name, start, end, ram, prot, false, ""), l.cRamWidthBits);
  }
  Memory &share(const std::string &name, uint32_t start, uint32_t end) {
    return add(l.cShareBanks, Memory(name, start, end, ram, false, false, ""), l.cRamWidthBits);
  }
  Memory &access(const std::string &name, uint32_t start, uint32_t end) {
    return add(l.cAccessBanks, Memory(name, start, end, ram, false, false, ""), l.cRamWidthBits);
  }

  // Sizes are in bytes. Calling this again for the same name overwrites the size and the type and
  // clears the absolute mark.
  void section(const std::string &name, Coff::ScnType type, int32_t size) {
    l.cScnSize[name] = size;
    l.cScnType[name] = type;
    l.cScnAbs[name] = false;
  }
  // Marks the section absolute and records its start and size.
  void absolute(const std::string &name, Coff::ScnType type, int32_t start, int32_t size) {
    section(name, type, size);
    l.cScnAbs[name] = true;
    l.cScnAbsStart[name] = start;
    l.cScnAbsSize[name] = size;
  }
  void shared(const std::string &name) { l.cScnShare[name] = true; }
  void inAccess(const std::string &name) { l.cScnAccess[name] = true; }
  void overlay(const std::string &name) { l.cScnOverlay[name] = true; }
  // Directives are kept in the order given.
  void directive(const std::string &name, const std::string &romName, const std::string &ramName = "") {
    l.cSectionDescs.emplace_back(name, romName, ramName);
  }
  void stack(uint32_t size, const std::string &ramName = "") {
    // The flag is set along with the description.
    l.cStackDescSet = true;
    l.cStackDesc = StackDesc(size, ramName);
  }

  // The objects are the linker's from here on, as the loading step's are.
  Coff &input(const Coff &coff) {
    // The copy's symbol entries have new addresses, so graph lookups must use `inputAt`, not the
    // object passed in.
    l.cCoff.push_back(new Coff(coff));
    return *l.cCoff.back();
  }
  // Binds one reference of the input at position `input`, as the binding step would.
  void bind(size_t input, const syment *reference, const syment *definition) {
    // Sets 0 for inputs up to `input` and 1 after it, so with two inputs and `input` 0 the values
    // are {0, 1}. The map then holds only this one pair, replacing any earlier binding.
    l.cExtRefFirst.assign(l.cCoff.size(), 0);
    for (size_t i = input + 1; i < l.cCoff.size(); ++i) l.cExtRefFirst[i] = 1;
    l.cExtRefDef = {{const_cast<syment *>(reference), const_cast<syment *>(definition)}};
  }

  // Running the steps.
  bool map(std::string &err) { return l.mapSections(err); }
  // Returns the empty string when mapping succeeds, otherwise the error text.
  std::string map() {
    std::string err;
    return l.mapSections(err) ? "" : err;
  }
  // Runs the call graph first, then the interference graph, then the record-owner map.
  void graphs() {
    l.buildCallGraph();
    l.buildInterferenceGraph();
    l.buildScnActivationRecordMap();
  }
  bool load(std::string &err) { return l.loadSections(err); }
  bool initTable(std::string &err) { return l.buildInitTable(err); }

  // Direct calls of the region choice.
  std::list<Memory> &codePages() { return l.cCodePage; }
  std::list<Memory> &dataBanks() { return l.cDataBanks; }
  // Each of these direct calls passes `false` for the step's extra flag.
  bool relAssigned(std::list<Memory> &r, const std::string &m, const std::string &s, uint32_t len, std::string &e) {
    return l.allocateRelAssigned(r, m, s, len, false, e);
  }
  bool relUnassigned(std::list<Memory> &r, const std::string &s, uint32_t len, std::string &e) {
    return l.allocateRelUnassigned(r, s, len, false, e);
  }
  bool absAssigned(std::list<Memory> &r, const std::string &m, const std::string &s, uint32_t start, uint32_t len,
                   std::string &e) {
    return l.allocateAbsAssigned(r, m, s, start, len, false, e);
  }
  bool absUnassigned(std::list<Memory> &r, const std::string &s, uint32_t start, uint32_t len, std::string &e) {
    return l.allocateAbsUnassigned(r, s, start, len, false, e);
  }
  uint32_t imageSize(uint32_t size) const { return l.getInitImageSize(size); }
  std::string imageName(const std::string &name) const { return l.getInitImageName(name); }
  std::string ramName(const std::string &name) const { return l.getInitRamName(name); }
  uint32_t initTableSize() const { return l.getInitTableSize(); }

  // What the steps left.
  std::string regionOf(const std::string &name) const {
    // Yields an empty name when the section has no region.
    auto it = l.cScnMem.find(name);
    return it == l.cScnMem.end() ? "" : it->second->getName();
  }
  // `at` throws for a section without a region, which is why the tests ASSERT a successful map
  // before these calls.
  uint32_t startOf(const std::string &name) const { return l.cScnMem.at(name)->getAllocatedStart(name); }
  uint32_t sizeOf(const std::string &name) const { return l.cScnMem.at(name)->getAllocatedSize(name); }
  uint32_t loadedStart(const std::string &file, const std::string &name) const {
    return l.cScnMem.at(name)->getLoadedStart(file, name);
  }
  Coff::ScnType typeOf(const std::string &name) const { return l.cScnType.at(name); }
  uint32_t cinit() const { return l.cCinitSym.n_value; }
  std::vector<uint8_t> table() const {
    const Data &d = l.cInitTable;
    // An empty table yields an empty vector without reading `bytes()`.
    return d.size() ? std::vector<uint8_t>(d.bytes(), d.bytes() + d.size()) : std::vector<uint8_t>{};
  }
  const Linker::CallGraph &callGraph() const { return l.cCallGraph; }
  bool reaches(const syment *from, const syment *to) const { return l.cInterferenceGraph.reaches(from, to); }
  const syment *owner(const std::string &name) const {
    // Yields null when no function owns a section of that name.
    auto it = l.cScnActRec.find(name);
    return it == l.cScnActRec.end() ? nullptr : it->second;
  }
  size_t funcCount() const { return l.cFuncs.size(); }
  // `i` must be less than the number of inputs, since `std::next` does not check the end of the
  // list.
  const Coff &inputAt(size_t i) const { return **std::next(l.cCoff.begin(), static_cast<long>(i)); }

private:
  Memory &add(std::list<Memory> &list, Memory m, uint16_t bits) {
    // A width of 0 means none has been set yet, so the region keeps its own.
    if (bits) m.setRangeWidths(bits);
    // The regions live in a std::list, so the returned reference stays valid as more regions are
    // added.
    list.push_back(std::move(m));
    return list.back();
  }
  Linker &l;
};
