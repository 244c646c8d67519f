#pragma once
// The one link object of a run. During configuration it receives every
// declaration of the command line and the linker scripts through the
// ParserClient operations and keeps its own copies.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "LanguageToolShared/mginst.h"
#include "LanguageToolShared/mgproc.h"
#include "coff/Coff.h"
#include "coff/Data.h"
#include "coff/ImageIO.h"
#include "coff/coff_records.h"
#include "linker/Memory.h"
#include "linker/NamePool.h"
#include "linker/ParserClient.h"
#include "linker/ScnIndex.h"
#include "linker/SectionDesc.h"
#include "linker/SymbolWalk.h"

class Archive;
class LibraryIndex;

struct RelocTransfer;
struct BitSelect;

class Linker : public ParserClient {
public:
  // One defined function of the call graph.
  struct Func {
    const syment *sym = nullptr;  // its entry in its input's symbol table: its identity in every graph
    std::string name;
    bool hasActRec = false;  // it has overlay locals (a static activation record)
    int32_t interruptKind = 0;
  };

  // Which functions can be active while another runs: for every function with
  // overlay locals, the functions with overlay locals that it reaches through
  // calls. Other functions have no activation record, so nothing asks about them.
  struct InterferenceGraph {
    std::map<const syment *, uint32_t> index;  // function with overlay locals -> its row
    std::vector<std::vector<uint64_t>> reach;   // row -> bit set of the rows it reaches
    std::vector<std::vector<uint64_t>> either;  // row -> the rows it reaches or that reach it
    bool reaches(const syment *from, const syment *to) const;
    bool interfere(const syment *a, const syment *b) const { return reaches(a, b) || reaches(b, a); }
  };

  // One section of an input: its number in cScnIndex and its parts in the input's
  // own tables, found once for every step that walks the input's sections; and,
  // from the first step after loading that asks (see startsOf), where the section
  // and the input's part of it start, which nothing moves once loaded.
  struct InputScn {
    const std::string *name;
    uint32_t scn;
    scnhdr *hdr;
    Data *data;
    Coff::RelocList *relocs;
    std::vector<coff_lineno> *lines;
    bool startsKnown = false;
    uint32_t scnStart = 0;
    uint32_t partStart = 0;
  };

  Linker();
  ~Linker();
  Linker(const Linker &) = delete;
  Linker &operator=(const Linker &) = delete;

  bool AddMinHeapSize(uint32_t size, std::string &err) override;
  bool AddMapFile(const std::string &name, std::string &err) override;
  bool AddOutputFile(const std::string &name, std::string &err) override;
  bool AddObjectFile(const std::string &name, std::string &err) override;
  bool AddLibraryFile(const std::string &name, std::string &err) override;
  bool AddCodePage(const Memory &memory, std::string &err) override;
  bool AddDataBank(const Memory &memory, std::string &err) override;
  bool AddShareBank(const Memory &memory, std::string &err) override;
  bool AddAccessBank(const Memory &memory, std::string &err) override;
  bool AddSectionDesc(const SectionDesc &desc, std::string &err) override;
  bool AddStackDesc(const StackDesc &desc, std::string &err) override;
  bool AddLibPath(const std::string &dir, std::string &err) override;
  bool AddStrip(bool strip, std::string &err) override;

  // The linker scripts read (their paths as opened): inputs too, which no output of
  // the link may replace.
  void setCmdFiles(std::list<std::string> paths) { cCmdFiles = std::move(paths); }

  // The whole link, one fixed sequence of steps; false when a step failed, with
  // its message in err (left empty when the failing operation reported itself).
  bool run(std::string &err);

  void print(std::ostream &os) const;

  // Static helpers that need no link object.
  // Moves an input's names to the merged table's offsets and empties its own table:
  // moves holds each offset the input's table held, ascending, with the merged offset
  // of its string; fileName is the merged offset of ".file", or -1 when no table
  // held that string. The merged offset of the source that each ".file" entry of
  // the file class names is added to sources.
  static void replaceStringTbl(Coff &coff, const std::vector<std::pair<int, int32_t>> &moves, int32_t fileName,
                               std::vector<uint32_t> &sources);
  static void fillCB(void *context, const std::string &memName, uint32_t start, uint32_t end,
                     const std::string &fill);

private:
  // The steps of run, grouped by the source file that holds them. A step that
  // can fail takes err and returns false with one message in it.

  // Inputs (LinkerInputs.cpp): loading objects and libraries, the processor check.
  bool buildCoffs(std::string &err);
  bool buildLibs(std::string &err);
  bool importLibraryMembers(std::string &err);
  bool verifyProcessor(std::string &err);
  bool findFiles(std::list<std::string> &names, bool searchCurrentDir, std::string &err) const;
  // Deletes the inputs and what points into them, once the output holds all it needs
  // of them.
  void releaseInputs();
  // The key under which the regions record an input's loaded parts: unique in the
  // link, while messages and the map file keep showing the input's file name.
  void assignPartKeys();
  const std::string &partKey(const Coff &coff) const;
  // The sections of an input of cCoff in the order of its numbers.
  std::vector<InputScn> &scnsOf(const Coff &coff);
  // The section's starts in its region, asked of the region the first time; the
  // input's part must be loaded.
  const InputScn &startsOf(InputScn &scn, const Coff &coff) const {
    return scn.startsKnown ? scn : findStarts(scn, coff);
  }
  const InputScn &findStarts(InputScn &scn, const Coff &coff) const;
  // Section attributes (LinkerSections.cpp).
  bool buildSectionAttribs(std::string &err);
  bool verifySectionDesc(std::string &err);
  bool mergeSectionHeader(const Coff &coff, const InputScn &scn, std::string &err);
  bool verifySectionNames(const std::vector<std::pair<const Coff *, const std::string *>> &suspects,
                          std::string &err) const;
  bool mayBeLinkerSectionName(std::string_view name) const;
  bool isLinkerSectionName(const std::string &name) const;
  uint16_t bytesPerLocationOf(Coff::ScnType type) const;
  // One string table for every input and the output (LinkerStrings.cpp).
  void mergeStringTbls();
  // The name of a symbol of any input once the tables are merged: its inline bytes,
  // or its entry in the merged table, where every input's names are from then on.
  std::string_view nameOf(const syment &sym) const;
  // Moves a new input's strings into the name pool; the input joins cCoff next.
  void adoptNames(Coff &coff);
  // The number of a symbol's name in the name pool, before the tables are merged (of
  // the input at position `input` of cCoff) and after; an inline name the pool
  // lacks is added.
  uint32_t inputNameNumber(size_t input, const syment &sym);
  uint32_t nameNumber(const syment &sym);
  // The definition of the name with that number: a place to set it.
  syment *&definitionOf(uint32_t number);
  // External symbols (LinkerSymbols.cpp).
  bool buildExtSymDef(std::string &err);
  bool buildExtRefDef(std::string &err);
  bool resolveExternals(std::string &err);
  void defineLinkerSymbol(syment &sym, const std::string &name);
  // The bindings of the input at position `input` of cCoff, in slot order, and the
  // definition one of its references is bound to (null when it is bound to nothing).
  struct RefBinding;
  std::span<const RefBinding> bindingsOf(size_t input) const;
  // The kept name numbers of the input's external symbols; empty for an input that
  // did not come in through the import step.
  std::span<const uint32_t> externalNamesOf(size_t input) const;
  class ExternalNames;
  const syment *boundDefinition(size_t input, const syment *ref) const;
  // Drops the name pool, the definitions by name and the bindings.
  void releaseBindings();

  // Call graph, interference graph, activation-record map (LinkerCallGraph.cpp).
  void buildCallGraph();
  void buildInterferenceGraph();
  void buildScnActivationRecordMap();
  using CallGraph = std::map<const syment *, std::set<const syment *>>;
  void propagateInterruptCalls(std::set<const syment *> &visited, const CallGraph &callGraph, const syment *root,
                               const syment *handler);
  // Placement of every section (LinkerPlacement.cpp and the files it names).
  bool mapSections(std::string &err);
  bool placeAbsolute(const std::string &name, std::string &err);
  bool placeAssigned(const std::string &name, std::string &err);
  bool placeUnassigned(uint32_t scn, uint32_t size, std::string &err);
  bool checkActRecOwners(const std::vector<uint32_t> &records, std::string &err) const;
  // The region list of a section type (null for a type no region holds) and the
  // name its SECTION directive gives for it.
  std::list<Memory> *regionsFor(const std::string &name);
  std::list<Memory> *regionsFor(uint32_t scn);
  std::string directiveMemory(const SectionDesc &desc, const std::string &name) const;
  uint16_t alignmentFor(const std::string &name) const;
  uint16_t alignmentFor(uint32_t scn) const;
  // The unprotected regions of a list ordered by their largest free hole, then
  // by list position: the order in which the linker offers them a section. Kept
  // up to date by every placement instead of being sorted for each section.
  // A sorted vector: a list holds few regions, and a placement mostly leaves its
  // region where it was.
  struct RegionIndex {
    struct Key {
      uint32_t largestHole;
      uint32_t position;
      Memory *region;
      bool operator<(const Key &other) const {
        return largestHole != other.largestHole ? largestHole < other.largestHole : position < other.position;
      }
    };
    size_t listSize = 0;
    std::vector<Key> byHole;
    // The first region whose largest hole has at least size bytes.
    std::vector<Key>::iterator from(uint32_t size);
    // Moves the region at place to where its largest hole, which has changed, puts it.
    void update(size_t place);
  };
  RegionIndex &regionIndex(std::list<Memory> &regions);
  // Records that the section now lies in the region, which has changed, and traces
  // it under the switch of the operation that placed it.
  void recordPlacement(const std::string &scnName, Memory &region, bool trace, const char *operation);
  void recordPlacement(uint32_t scn, Memory &region, bool trace, const char *operation);
  void noteRegionChanged(Memory &region);
  bool allocateRelAssigned(std::list<Memory> &regions, const std::string &memName, const std::string &scnName,
                           uint32_t length, bool overlay, std::string &err);
  bool allocateRelUnassigned(std::list<Memory> &regions, const std::string &scnName, uint32_t length, bool overlay,
                             std::string &err);
  bool allocateRelUnassigned(std::list<Memory> &regions, uint32_t scn, uint32_t length, bool overlay,
                             std::string &err);
  bool allocateAbsAssigned(std::list<Memory> &regions, const std::string &memName, const std::string &scnName,
                           uint32_t start, uint32_t length, bool overlay, std::string &err);
  bool allocateAbsUnassigned(std::list<Memory> &regions, const std::string &scnName, uint32_t start,
                             uint32_t length, bool overlay, std::string &err);
  // The trace switches of operations that run once per section or per hole, read
  // once by the step that calls them: the normal path pays one lookup per step.
  struct StepTraces {
    bool mapSections = false;
    bool relAssigned = false;
    bool relUnassigned = false;
    bool absAssigned = false;
    bool absUnassigned = false;
    bool outputHole = false;
  };
  // Stack and ROM images of initialised data (LinkerStackImages.cpp).
  uint32_t getInitImageSize(uint32_t dataSize) const;
  std::string getInitImageName(const std::string &dataName) const;
  std::string getInitRamName(const std::string &imageName) const;
  bool allocateInitSection(const std::string &imageName, std::string &err);
  bool isStackAssigned() const;
  bool allocateStack(std::string &err);
  // The initialisation table (LinkerInitTable.cpp).
  bool isInitTableAssigned() const;
  bool wideInitTable() const;
  uint32_t getInitTableSize() const;
  bool allocateInitTable(std::string &err);
  // Overlaid activation records (LinkerActRecs.cpp).
  using SizeSet = std::multiset<std::pair<std::string, uint32_t>, bool (*)(const std::pair<std::string, uint32_t> &,
                                                                          const std::pair<std::string, uint32_t> &)>;
  static SizeSet makeSizeSet();
  std::vector<uint32_t> actRecOwnerRows(const std::string &name) const;
  bool actRecsConflict(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) const;
  bool allocateActUnassigned(SizeSet &records, std::list<Memory> &banks, std::string &err);
  // Loading each input's part of each section (LinkerLoad.cpp).
  bool loadSections(std::string &err);
  // The initialisation table's contents (LinkerInitTable.cpp).
  bool buildInitTable(std::string &err);

  // Relocation of symbols and line numbers (LinkerRelocate.cpp).
  bool relocateSymbols(std::string &err);
  bool relocateLineInfo(std::string &err);
  // Relocation patching (LinkerPatch.cpp and one Patch file per family). A patcher
  // refuses a record with a message that patchSections prefixes with the file and
  // section; only the Hawk patcher needs the part's start and the string table.
  bool verifyRelocations(std::string &err);
  bool patchSections(std::string &err);
  bool doPatch(uint32_t partStart, Data &d, const reloc &r, const std::vector<syment> &symbols,
               const StrTbl &strtbl, std::string &err);
  bool doPatchWren(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err);
  bool doPatchLark(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err);
  bool doPatchKite(Data &d, const reloc &r, const std::vector<syment> &symbols, std::string &err);
  bool doPatchHawk(uint32_t partStart, Data &d, const reloc &r, const std::vector<syment> &symbols,
                   const StrTbl &strtbl, std::string &err);
  // Writes one whole instruction word of the link's family at byte rawOffset; the word.
  uint16_t patchInst(Data &d, uint32_t rawOffset, InstType type, uint32_t operandOne, uint32_t operandTwo = 0) const;
  // The record's symbol value plus its sign-extended addend, wrapping at 32 bits.
  static uint32_t relocValue(const reloc &r, const std::vector<syment> &symbols) {
    return symbols[r.r_symndx].n_value + static_cast<uint32_t>(static_cast<int32_t>(r.r_offset));
  }
  // True when the 16-bit word at byte rawOffset lies inside d; otherwise err names
  // the record and which of its words falls outside.
  static bool holdsWord(const Data &d, const reloc &r, uint32_t rawOffset, std::string &err) {
    if (static_cast<uint64_t>(rawOffset) + 2 <= d.size()) return true;
    wordOutside(d, r, rawOffset, err);
    return false;
  }
  static void wordOutside(const Data &d, const reloc &r, uint32_t rawOffset, std::string &err);
  // Copies `width` bits of value, from bit srcBegin on, into the 16-bit word at byte
  // rawOffset from bit dstBegin on; the other bits of the word stay as they were.
  // Writes whole bytes: it does what bitToggle would do for each bit of the field.
  [[gnu::always_inline]] static void patch(Data &d, uint32_t rawOffset, uint32_t value, uint16_t srcBegin,
                                           uint16_t dstBegin, uint16_t width) {
    // Nearly every field lies within one word that lies within d: written here, where
    // a patcher's constant bounds fold away; patchAny checks and writes the rest.
    if (width <= 16 && dstBegin < 16 && dstBegin + width <= 16 && srcBegin + width < 32 &&
        uint64_t{rawOffset} + 2 <= d.size()) {
      const uint32_t mask = ((1u << width) - 1u) << dstBegin;
      const uint32_t field = ((value >> srcBegin) << dstBegin) & mask;
      uint8_t *word = d.bytes() + rawOffset;
      word[0] = static_cast<uint8_t>((word[0] & ~mask) | field);
      word[1] = static_cast<uint8_t>((word[1] & ~(mask >> 8)) | (field >> 8));
      return;
    }
    patchAny(d, rawOffset, value, srcBegin, dstBegin, width);
  }
  static void patchAny(Data &d, uint32_t rawOffset, uint32_t value, uint16_t srcBegin, uint16_t dstBegin,
                       uint16_t width);
  // Sets (value true) or clears bit bitPos of d, counting from bit 0 of byte 0,
  // eight bits to a byte; bitPos must lie inside d.
  static void bitToggle(Data &d, uint32_t bitPos, bool value);
  // What the family patchers share. A bit-field transfer into the record's word,
  // traced under the family patcher's switch.
  [[gnu::always_inline]] void patchField(Data &d, const reloc &r, uint32_t value, uint16_t srcBegin,
                                         uint16_t dstBegin, uint16_t width) const {
    if (cPatchTrace) traceField(r, value, srcBegin, dstBegin, width);
    patch(d, r.r_vaddr, value, srcBegin, dstBegin, width);
  }
  void traceField(const reloc &r, uint32_t value, uint16_t srcBegin, uint16_t dstBegin, uint16_t width) const;
  // A row of a family's transfer table copies its bit field; false when there is no row.
  // Inline in every family's patcher: most records are of a type with a row.
  [[gnu::always_inline]] bool patchTransfer(const RelocTransfer *row, Data &d, const reloc &r, uint32_t value) const;
  // A select built of `words` (0 to 2) bit set or bit clear words (see BitSelect);
  // selectWords gives how many words choosing among that many pages or banks takes.
  static unsigned selectWords(uint32_t choices) { return choices <= 1 ? 0 : choices == 2 ? 1 : 2; }
  bool patchBitSelect(Data &d, const reloc &r, uint32_t value, unsigned words, const BitSelect &select,
                      std::string &err) const;
  // A page select through the working register: the page's high byte into PCLATH.
  bool patchWregPageSelect(Data &d, const reloc &r, uint32_t value, uint32_t pclath, std::string &err) const;
  // Under the switch of the link's family patcher, read once per patching step:
  // starts a trace line with the patcher's name and the record's type and gives
  // the stream to finish it on; null when the switch is off.
  std::ostream *patchTrace(const reloc &r) const;
  // The output object: numbering, symbols, line numbers and image names
  // (LinkerOutput.cpp), raw data (OutputRawData.cpp), headers (OutputHeaders.cpp).
  bool buildOutputScnNum(std::string &err);
  bool buildOutputSymbolTbl(std::string &err);
  bool buildOutputRawData(std::string &err);
  bool buildOutputLineInfo(std::string &err);
  bool addInitScnNames(std::string &err);
  bool buildOutputScnHdrs(std::string &err);
  bool buildOutputHdrs(std::string &err);
  uint32_t calcProgMemSize() const;
  uint16_t bytesPerLocation(MemType memType) const;
  // Where the output's bytes of a section lie while its parts are copied in; or
  // the one input part that is the whole section.
  struct ScnBytes {
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    // The input parts found for the section, up to two.
    uint8_t parts = 0;
    Data *whole = nullptr;
  };
  // An input part to copy and where it goes in its section's bytes.
  struct PartAt {
    const Coff *coff;
    InputScn *scn;
    uint64_t offset;
  };
  std::vector<PartAt> partsToCopy(std::vector<ScnBytes> *buffers);
  void copySectionParts(const std::vector<PartAt> &parts, const std::vector<ScnBytes> &buffers, bool trace);
  void releaseInputContents();
  Data romImageOf(const Data &source) const;
  void buildOutputScnHdr(uint32_t scn, uint32_t start, Coff::ScnType type, bool abs, bool shared, bool access,
                         std::map<std::string, uint32_t> &strOffsets);
  void fillOutputScnNum();
  // Where placement put a section, asked of its region by name.
  uint32_t allocatedStartOf(const std::string &name) const;
  // Appends a string behind the last one of the output string table; its offset.
  uint32_t appendOutputString(const std::string &text);
  // Fill sections for unused program memory (LinkerFill.cpp).
  void buildOutputHoles();
  void buildOutputHole(const std::string &memName, uint32_t start, uint32_t end, const std::string &fill);
  // The bound on the bytes of sections that no input file holds (LinkerBounds.cpp):
  // each input's unbacked sections as it is read, the stack and fill after placement.
  bool countUnbacked(const Coff &coff, std::string &err);
  bool verifyMadeBytes(std::string &err);
  bool addMadeBytes(const std::string &what, uint64_t bytes, std::string &err);
  // Laying out, checking and writing the executable, then the full map file (LinkerWrite.cpp).
  bool writeOutput(std::string &err);
  // Refuses outputs that are one file with an input or with each other.
  bool verifyOutputFiles(std::string &err);
  // Refuses outputs that are one file with a source that an input names.
  bool verifySourceFiles(std::string &err);
  friend class LinkerOutputProbe;
  // The partial map file of a failed or unfinished link (ErrorMapFile.cpp).
  void writeErrorMapFile();

  // Runs a group of fallible steps in order; the first failure ends the group.
  using Step = bool (Linker::*)(std::string &);
  bool runSteps(std::initializer_list<Step> steps, std::string &err);

  // The declared regions of one address space by first location. They never
  // overlap one another, so the ones that a new region overlaps lie side by side
  // in this order and are found in logarithmic time.
  class AddressSpace {
  public:
    // The region met first in the declaration lists (list by list, each in its
    // order) among those that share a location with memory; null when none does.
    const Memory *firstOverlap(const Memory &memory) const;
    // Records a region just appended to the list numbered list.
    void add(const Memory &region, int list);

  private:
    struct Entry {
      const Memory *region;
      int list;
      size_t order;
    };
    std::map<uint32_t, Entry> cByStart;
    size_t cAdded = 0;
  };
  // The numbers of the data-space lists, in the order their overlaps are reported.
  enum DataList { kDataBanks, kShareBanks, kAccessBanks };

  bool verifyUnique(const Memory &memory, bool excludeShareBanks, std::string &err) const;
  bool verifyNonoverlap(const Memory &memory, const AddressSpace &space, std::string &err) const;
  bool verifyBank(const Memory &memory, bool isShareBank, std::string &err) const;
  bool isDataRegion(const std::string &name) const;
  void addBank(std::list<Memory> &banks, const Memory &memory, DataList list);

  // Tests reach the link state through this; no program code does.
  friend class LinkerProbe;

  // Configuration, filled while the command line and the scripts are parsed.
  bool cMinHeapSizeSet = false;
  bool cStackDescSet = false;
  uint32_t cMinHeapSize = 0x20;
  StackDesc cStackDesc;
  std::string cStackScnName = ".stack";
  std::string cMapFile;
  std::string cOutputFile;
  std::list<std::string> cCmdFiles;
  // The partial map file could not be written (and that was reported).
  bool cMapUnwritten = false;
  std::list<std::string> cObjectFile;
  std::list<std::string> cLibraryFile;
  // The names declared into the two lists above, as declared.
  std::unordered_set<std::string> cObjectFileNames;
  std::unordered_set<std::string> cLibraryFileNames;
  std::list<Memory> cCodePage;
  std::list<Memory> cDataBanks;
  std::list<Memory> cShareBanks;
  std::list<Memory> cAccessBanks;
  std::list<SectionDesc> cSectionDescs;
  // Indexes of the declarations above, so that a script declaring thousands of
  // regions or sections is checked in O(n log n): the region names of each kind
  // (a share bank's with the size that all of its declarations share), the
  // regions of each address space, and the section names.
  std::unordered_set<std::string> cCodePageNames;
  std::unordered_set<std::string> cBankNames;  // data and access banks
  std::unordered_map<std::string, uint32_t> cShareBankSizes;
  AddressSpace cCodeSpace;
  AddressSpace cDataSpace;
  std::unordered_set<std::string> cSectionDescNames;
  std::list<std::string> cLibPath;
  bool cStrip = false;

  // The link itself. The loading steps create the objects and libraries of the
  // two pointer lists; the destructor deletes them.
  std::list<Archive *> cArchives;
  // What the libraries define, for the import; it goes with them.
  std::unique_ptr<LibraryIndex> cLibraryIndex;
  std::list<Coff *> cCoff;
  Coff cOutput;
  uint16_t cRomWidthBits = 0;
  uint16_t cRamWidthBits = 0;
  // No device and no family until the processor check has settled them; 0 is no
  // device row, so a premature query stops at the database's assertion.
  ProcessorId cProcessor = 0;
  InstSet cInstSet{};
  // Every section name of the link, numbered once; the section tables below keep
  // their attributes by that number.
  ScnIndex cScnIndex;
  ScnTable<int32_t> cScnSize{cScnIndex};
  ScnTable<Coff::ScnType> cScnType{cScnIndex};
  ScnTable<bool> cScnAbs{cScnIndex};
  ScnTable<bool> cScnShare{cScnIndex};
  ScnTable<bool> cScnOverlay{cScnIndex};
  ScnTable<bool> cScnAccess{cScnIndex};
  ScnTable<int32_t> cScnAbsStart{cScnIndex};
  ScnTable<int32_t> cScnAbsSize{cScnIndex};
  ScnTable<const syment *> cScnActRec{cScnIndex};
  // Every function that names an activation-record section, in input order;
  // cScnActRec keeps the last of them.
  ScnTable<std::vector<const syment *>> cScnActRecOwners{cScnIndex};
  std::map<const std::list<Memory> *, RegionIndex> cRegionIndex;
  // The index asked for last: sections placed in a row mostly go to one list.
  std::pair<const std::list<Memory> *, RegionIndex *> cLastRegionIndex{};
  ScnTable<Memory *> cScnMem{cScnIndex};
  // Every name of the link, held once (see NamePool); each input's string-table
  // offsets with the numbers of their strings, until the merge moves them; and
  // after the merge the number of each name of the merged table, by its place.
  NamePool cNamePool;
  std::vector<std::vector<std::pair<int, uint32_t>>> cInputNames;
  size_t cInputNameNext = 0;  // the place after the name inputNameNumber found last
  std::vector<uint32_t> cMergedNames;
  // The merged offsets of the sources the inputs' file entries name, gathered by the
  // merge as it moves them, for verifySourceFiles; repeats included.
  std::vector<uint32_t> cSourceNames;
  // The symbol pointers point into the symbol tables of cCoff or at the three
  // linker symbols below.
  // Every external name of the link to its one definition, by the name's number.
  std::vector<syment *> cExtSymDef;
  // Every external reference whose name does not begin with '.', bound to its
  // definition once, in link order: the inputs in cCoff order, each input's
  // references by slot. cExtRefFirst holds where each input's references begin.
  struct RefBinding {
    syment *ref;
    syment *def;
  };
  std::vector<RefBinding> cExtRefDef;
  std::vector<size_t> cExtRefFirst;
  // The name number of every external definition and reference of the inputs that
  // the import step saw, in link order and each input's walk order, so that the
  // symbol steps look no name up again; cExternalFirst holds where each input's
  // numbers begin.
  std::vector<uint32_t> cExternalNames;
  std::vector<size_t> cExternalFirst;
  // The functions in input order (inputs in link order, then symbol slot);
  // released by the interference-graph step, which always follows the call-graph
  // step that creates them.
  std::vector<Func> cFuncs;
  CallGraph cCallGraph;
  InterferenceGraph cInterferenceGraph;
  std::map<std::string, int> cFileSymBase;
  // The sections of the output by their numbers less one, as numbers in cScnIndex:
  // the output's own numbering, which leads cOutput.cScnNum.
  std::vector<uint32_t> cOutputScns;
  // Each output section's entries in the output's tables, by its number in cScnIndex,
  // as the steps that make them have them at hand (all but the name, which the table
  // of numbers gives): the writer takes them so and matches no names again.
  std::vector<coffio::ScnParts> cOutputParts;
  // The merged string table's names by offset, for reading the inputs' names; until
  // the merge it finds every name in the output's table itself.
  linkwalk::NameTable cNames{cOutput.cStrTbl};
  std::unordered_map<const Coff *, std::string> cPartKeys;
  std::unordered_map<const Coff *, std::vector<InputScn>> cInputScns;
  std::string cInitTableScnName = ".cinit";
  Data cInitTable;
  syment cCinitSym;
  syment cStackSym;
  syment cStksizeSym;
  int cFillScnCount = 0;
  bool cPatchTrace = false;
  // Bytes of sections that no input file holds, by what makes them, and their sum.
  std::map<std::string, uint64_t> cMadeBytes;
  uint64_t cMadeTotal = 0;
  // The first hole too large to become a section; the link fails with it.
  std::string cFillError;
  StepTraces cTraces;
};

// A value for each section number a symbol can name (1 to 32767, as n_scnum is 16
// bits) of one input: worked out once per section rather than once per symbol.
template <class T>
class BySymbolScnNum {
public:
  // valueOf(scn) for every section of the input, whose sections scns gives in the
  // order of its numbers (Linker::scnsOf); numbers no symbol can name are not kept.
  template <class ValueOf>
  void fill(const Coff &coff, std::vector<Linker::InputScn> &scns, ValueOf valueOf) {
    cValues.assign(coff.cScnNum.empty() ? 0 : std::clamp(coff.cScnNum.rbegin()->first + 1, 0, INT16_MAX + 1),
                   std::nullopt);
    auto scn = scns.begin();
    for (auto k = coff.cScnNum.begin(); k != coff.cScnNum.end(); ++k, ++scn) {
      T value = valueOf(*scn);
      if (k->first > 0 && static_cast<size_t>(k->first) < cValues.size()) cValues[static_cast<size_t>(k->first)] = value;
    }
  }
  // The value of the section a symbol names, or null for a number the input lacks.
  const T *of(int scnum) const {
    if (scnum <= 0 || static_cast<size_t>(scnum) >= cValues.size() || !cValues[static_cast<size_t>(scnum)])
      return nullptr;
    return &*cValues[static_cast<size_t>(scnum)];
  }

private:
  std::vector<std::optional<T>> cValues;
};

