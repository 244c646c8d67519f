#pragma once
// One object file or executable held in memory, with its reader, check and writer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coff/Data.h"
#include "coff/ScnNumbers.h"
#include "coff/SectionTable.h"
#include "coff/StrTbl.h"
#include "coff/coff_records.h"
#include "common/LargeBlocks.h"

class Coff {
public:
  // Of a fixed type, so that any other value is one too, which the map file names by an
  // empty word.
  enum ScnType : int { unknown = 0, code = 1, idata = 2, udata = 3, romdata = 4, actrec = 5 };

  std::string cName;
  filehdr cFileHdr;
  opthdr cOptHdr;

private:
  // The section tables take their nodes, and the relocation lists their records, from
  // here: an object of tens of thousands of sections would otherwise pay a heap
  // allocation and release per node and list. Memory goes back only with the last
  // object that uses it (a moved object shares it with the one it moved to), so it
  // is declared before the tables. Its large blocks are mapped for huge pages.
  std::shared_ptr<std::pmr::monotonic_buffer_resource> cArena =
      std::make_shared<std::pmr::monotonic_buffer_resource>(tova::largeBlockResource());

public:
  using RelocList = std::pmr::vector<reloc>;
  ScnNumbers cScnNum;
  // A section's header, contents, relocations and line numbers sit in one entry of
  // its name; each table reads and writes one kind of part as a map by name. Few
  // inputs carry line numbers: an entry holds room for them only when it has some.
  using SectionEntries = SectionStore<scnhdr, Data, RelocList, HeldApart<std::vector<coff_lineno>>>;
  SectionEntries cSections{cArena.get()};
  SectionEntries::Table<0> cScnHdr{cSections};
  SectionEntries::Table<1> cRawData{cSections};
  SectionEntries::Table<2> cRelocs{cSections};
  SectionEntries::Table<3> cLineNums{cSections};
  std::vector<syment> cSymbols;
  std::vector<int> cSymKinds;
  StrTbl cStrTbl;

  // The bytes the object was read from, when writing it gives back exactly these
  // bytes; empty otherwise. A copy of the object does not take them, and any change
  // to the object makes them stale: only code that knows the object is unchanged
  // since it was read may write them in its place.
  struct ReadBytes {
    std::shared_ptr<const uint8_t> data;
    uint32_t size = 0;
  };
  ReadBytes cAsRead;

  Coff() = default;
  // An object of about this many sections and relocations: the first block of its
  // arena holds them, so a small object does not keep a block mostly unused, nor a
  // large one a series of them.
  Coff(size_t sections, size_t relocations);
  Coff(const Coff &other);
  Coff &operator=(const Coff &other);
  // Takes the tables whole and shares their arena, so the object moved from stays
  // usable.
  Coff(Coff &&other) noexcept;
  // Keeps this object's own arena: the tables are moved in element by element unless
  // the two share one.
  Coff &operator=(Coff &&other);
  ~Coff() = default;
  void init(const Coff &other);

private:
  template <class Source>
  void assignFrom(Source &&other);

public:

  // The most bytes that sections with a size but no contents in the file (zeros in
  // memory) may take in one file; a whole link makes no more of them either.
  static constexpr uint64_t kMaxUnbackedBytes = uint64_t{64} << 20;
  // The most sections an image can have: a symbol names its section by a signed
  // 16-bit number.
  static constexpr size_t kMaxSections = 32767;

  // What a reader takes of an image. contentsOnly is for a program that looks at the
  // headers and the sections' contents alone: the symbol table, the strings other than
  // section names, the line numbers and the relocations are checked to lie inside the
  // file but are not read, and the object holds none of them.
  // forLink is a whole reading for a program that never writes the object back: the
  // object keeps no bytes as read (cAsRead stays empty), so the reader spares the
  // check that they would write back unchanged.
  enum Reading { whole, contentsOnly, forLink };

  // Reading. Each reports its own failure and then gives null.
  static std::unique_ptr<Coff> make(const std::string &path, Reading reading = whole);
  // The image whose file header starts at byte offset of an open binary file; the
  // file stays open. name becomes cName and appears in the messages.
  static std::unique_ptr<Coff> make(std::FILE *file, int offset, const std::string &name);

  // Reports every inconsistency of the references inside the object; true when clean.
  bool verify() const;
  // Whether every numbered name has its header and every header is numbered, as far as
  // the counts tell (one of the checks of verify). The reader keeps one header, one
  // contents and one relocation list per name, so an object read from a file whose
  // sections share a name fails it: each number of the name would share one set of
  // parts, and the object can be neither linked nor stored as its file holds it.
  bool sectionMapsAgree() const { return cScnHdr.size() == cScnNum.size(); }
  // The first section name, in number order, that the object numbers more than once,
  // or null; nothing is looked for when the maps agree.
  const std::string *repeatedSection() const;

  // Layout and writing.
  void preWrite();
  void fixupAuxFcns();
  uint32_t size() const;
  // True when the stored headers name the positions at which the writer puts every
  // part, so the image is written exactly as the headers describe it.
  bool describesLayout() const;
  // Writes the file named cName, under a temporary name beginning with tempPrefix
  // beside it until every byte is written (see tova::ReplacingFile).
  bool write(const char *tempPrefix) const;
  bool write(std::FILE *file, int offset) const;

  void print(std::ostream &out) const;

  // Names and classification.
  static bool needsString(const scnhdr &hdr) { return hdr.s_zeroes() == 0; }
  static bool needsString(const syment &sym) { return sym.n_zeroes() == 0; }
  static bool hasString(const StrTbl &strtbl, uint32_t offset);
  static std::string getName(const scnhdr &hdr, const StrTbl &strtbl);
  static std::string getName(const syment &sym, const StrTbl &strtbl);
  static std::string getName(const aux_file &aux, const StrTbl &strtbl);
  static void setName(scnhdr &hdr, const StrTbl &strtbl, const std::string &name);
  static void setName(syment &sym, const StrTbl &strtbl, const std::string &name);
  static ScnType getScnType(const scnhdr &hdr);
  static bool isAbs(const scnhdr &hdr);
  static bool isShared(const scnhdr &hdr);
  static bool isOverlay(const scnhdr &hdr);
  static bool isAccess(const scnhdr &hdr);
  static void setScnFlags(scnhdr &hdr, ScnType type, bool abs, bool shared, bool access);
  static bool isExtDefinition(const syment &sym) { return sym.n_sclass == C_EXT && sym.n_scnum > 0; }
  static bool isExtReference(const syment &sym) { return sym.n_sclass == C_EXT && sym.n_scnum == 0; }
};

// The parts of every numbered section of coff, in number order: each entry is made
// by make(name, hash), hash being the name's tova::nameHash, then its hdr, data,
// relocs and lines point at the parts kept under that name, or stay null. A name
// numbered twice shares the parts of its first number.
template <class Scn, class CoffT, class Make>
std::vector<Scn> numberedSections(CoffT &coff, Make make) {
  std::vector<Scn> scns;
  scns.reserve(coff.cScnNum.size());
  for (const auto &[number, name] : coff.cScnNum) {
    const SectionKey key(name);
    Scn &scn = scns.emplace_back(make(name, key.hash));
    if (auto *parts = coff.cSections.find(key)) {
      scn.hdr = parts->template part<0>();
      scn.data = parts->template part<1>();
      scn.relocs = parts->template part<2>();
      scn.lines = parts->template part<3>();
    }
  }
  return scns;
}
