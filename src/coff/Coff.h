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
#include "coff/StrTbl.h"
#include "coff/coff_records.h"

class Coff {
public:
  enum ScnType { unknown = 0, code = 1, idata = 2, udata = 3, romdata = 4, actrec = 5 };

  std::string cName;
  filehdr cFileHdr;
  opthdr cOptHdr;

private:
  // The section tables take their nodes, and the relocation lists their records, from
  // here: an object of tens of thousands of sections would otherwise pay a heap
  // allocation and release per node and list. Memory goes back only with the last
  // object that uses it (a moved object shares it with the one it moved to), so it
  // is declared before the tables.
  std::shared_ptr<std::pmr::monotonic_buffer_resource> cArena = std::make_shared<std::pmr::monotonic_buffer_resource>();

public:
  using RelocList = std::pmr::vector<reloc>;
  ScnNumbers cScnNum;
  std::pmr::map<std::string, scnhdr> cScnHdr{cArena.get()};
  std::pmr::map<std::string, Data> cRawData{cArena.get()};
  std::pmr::map<std::string, RelocList> cRelocs{cArena.get()};
  std::pmr::map<std::string, std::vector<coff_lineno>> cLineNums{cArena.get()};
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

// Sorts distinct entries by merging the runs they already form: rising runs as they
// are, falling ones reversed. Sections are numbered in name order, its reverse, or
// a few runs of either (an executable numbers them by address), so this is close to
// one linear pass where a sort would compare each entry dozens of times.
template <class T>
void sortByRuns(std::vector<T> &items) {
  const size_t n = items.size();
  std::vector<size_t> bounds{0};
  for (size_t k = 0; k < n;) {
    size_t end = k + 1;
    if (end < n && items[end] < items[k]) {
      while (end < n && items[end] < items[end - 1]) ++end;
      std::reverse(items.begin() + k, items.begin() + end);
    } else {
      while (end < n && !(items[end] < items[end - 1])) ++end;
    }
    bounds.push_back(end);
    k = end;
  }
  while (bounds.size() > 2) {
    std::vector<size_t> merged{0};
    size_t r = 0;
    for (; r + 2 < bounds.size(); r += 2) {
      std::inplace_merge(items.begin() + bounds[r], items.begin() + bounds[r + 1], items.begin() + bounds[r + 2]);
      merged.push_back(bounds[r + 2]);
    }
    if (r + 1 < bounds.size()) merged.push_back(bounds[r + 1]);
    bounds.swap(merged);
  }
}

// The parts of every numbered section of coff, in number order: each entry is made
// by make(name), then its hdr, data, relocs and lines point at the parts kept under
// that name, or stay null. The numbered names are put in name order once (sections
// are mostly numbered in name order or its reverse, which costs one check), and each
// table, kept in name order too, is matched to them in one merging walk: an object of
// tens of thousands of sections pays no search or hash by name per section and pass.
// A name numbered twice shares the parts of its first number.
template <class Scn, class CoffT, class Make>
std::vector<Scn> numberedSections(CoffT &coff, Make make) {
  std::vector<Scn> scns;
  scns.reserve(coff.cScnNum.size());
  // (name, slot): in this order a name's first number leads its repeats.
  std::vector<std::pair<std::string_view, size_t>> byName;
  byName.reserve(coff.cScnNum.size());
  for (const auto &[number, name] : coff.cScnNum) {
    byName.emplace_back(name, scns.size());
    scns.push_back(make(name));
  }
  // Mostly each numbered name has its header: the header table, matched name for name
  // with the names in order, then fills the headers and shows the names distinct, with
  // no passes of their own for either. Numbers that follow name order need no sorting.
  auto headersMatch = [&] {
    if (coff.cScnHdr.size() != byName.size()) return false;
    auto hdr = coff.cScnHdr.begin();
    for (const auto &[name, slot] : byName) {
      if (name != hdr->first) return false;
      scns[slot].hdr = &hdr->second;
      ++hdr;
    }
    return true;
  };
  bool distinct = headersMatch();
  if (!distinct) {
    sortByRuns(byName);
    distinct = headersMatch();
  }
  auto fill = [&](auto &table, auto member) {
    auto at = byName.begin();
    for (auto &entry : table) {
      const std::string_view key = entry.first;
      // One three-way comparison per step: a name mostly matches at the first.
      int order = -1;
      while (at != byName.end() && (order = at->first.compare(key)) < 0) ++at;
      if (at == byName.end()) return;
      if (order == 0) scns[at->second].*member = &entry.second;
    }
  };
  if (!distinct) fill(coff.cScnHdr, &Scn::hdr);
  fill(coff.cRawData, &Scn::data);
  fill(coff.cRelocs, &Scn::relocs);
  fill(coff.cLineNums, &Scn::lines);
  if (distinct) return scns;
  for (size_t k = 1; k < byName.size(); ++k) {
    if (byName[k].first != byName[k - 1].first) continue;
    // The run's first entry already copied its parts onward to the one before this.
    Scn &repeat = scns[byName[k].second];
    const Scn &of = scns[byName[k - 1].second];
    repeat.hdr = of.hdr;
    repeat.data = of.data;
    repeat.relocs = of.relocs;
    repeat.lines = of.lines;
  }
  return scns;
}
