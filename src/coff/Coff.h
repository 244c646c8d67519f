#pragma once
// One object file or executable held in memory, with its reader, check and writer.

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "coff/Data.h"
#include "coff/StrTbl.h"
#include "coff/coff_records.h"

class Coff {
public:
  enum ScnType { unknown = 0, code = 1, idata = 2, udata = 3, romdata = 4, actrec = 5 };

  std::string cName;
  filehdr cFileHdr;
  opthdr cOptHdr;
  std::map<int, std::string> cScnNum;
  std::map<std::string, scnhdr> cScnHdr;
  std::map<std::string, Data> cRawData;
  std::map<std::string, std::vector<reloc>> cRelocs;
  std::map<std::string, std::vector<coff_lineno>> cLineNums;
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
  Coff(const Coff &other);
  Coff &operator=(const Coff &other);
  Coff(Coff &&) = default;
  Coff &operator=(Coff &&) = default;
  ~Coff() = default;
  void init(const Coff &other);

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
  enum Reading { whole, contentsOnly };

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
  static bool isExtDefinition(const syment &sym);
  static bool isExtReference(const syment &sym);
};

// The parts of every numbered section of coff, in number order: each entry is made
// by make(name), then its hdr, data, relocs and lines point at the parts kept under
// that name, or stay null. The parts are found by one walk of each table, so an
// object of tens of thousands of sections pays no search by name per section and
// pass. A name numbered twice shares the parts of its first number.
template <class Scn, class CoffT, class Make>
std::vector<Scn> numberedSections(CoffT &coff, Make make) {
  std::vector<Scn> scns;
  scns.reserve(coff.cScnNum.size());
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(coff.cScnNum.size());
  std::vector<std::pair<size_t, size_t>> repeats;  // a name numbered again: its slot and its first one
  for (const auto &[number, name] : coff.cScnNum) {
    auto [at, isNew] = first.emplace(name, scns.size());
    if (!isNew) repeats.emplace_back(scns.size(), at->second);
    scns.push_back(make(name));
  }
  auto fill = [&](auto &table, auto member) {
    for (auto &entry : table)
      if (auto at = first.find(entry.first); at != first.end()) scns[at->second].*member = &entry.second;
  };
  fill(coff.cScnHdr, &Scn::hdr);
  fill(coff.cRawData, &Scn::data);
  fill(coff.cRelocs, &Scn::relocs);
  fill(coff.cLineNums, &Scn::lines);
  for (const auto &[slot, of] : repeats) {
    scns[slot].hdr = scns[of].hdr;
    scns[slot].data = scns[of].data;
    scns[slot].relocs = scns[of].relocs;
    scns[slot].lines = scns[of].lines;
  }
  return scns;
}
