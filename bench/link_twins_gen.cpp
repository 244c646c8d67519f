// Writes, into the current directory, the inputs of one workload of
// bench/link_peers.sh (or of bench/libraries.sh) and the assembler source of
// their ELF twins:
//   link_twins_gen WORKLOAD SIZE
// The Hawk objects (o*.o), the library bench.lib where the workload has one, and
// the linker script t.lkr are ours; elf/o*.s are the twins of the objects and
// elf/lib/m*.s of the library's members, for `as` and `ar`. A twin has the same
// objects, sections, symbols, relocations and members as its original, and does
// the same work: calls and address words relocated against names defined in
// other sections, objects and members, members pulled in by references. A Hawk
// call is two words (four bytes) relocated once; its twin is one 32-bit
// PC-relative word. Every first object defines _start, the twin's entry.
//
// The workloads, by SIZE:
//   objects   SIZE objects of 100 relocations and 50 symbol slots each and a
//             library of SIZE/2 members, of which the objects need half (the
//             inputs of bench/link.sh)
//   symbols   one object of SIZE calls to SIZE names that a second defines, in
//             sections of 50000 calls
//   sections  one object of SIZE sections of 4 bytes, each with a name and a
//             call to the next section's name
//   library   one object of 10 calls into a library of SIZE members
//   libraries one object of 2 calls into a library of SIZE members, which
//             bench/libraries.sh copies under many names
//   numbered  SIZE sections as those of sections, named .c0, .c1, ... in that
//             order in objects of 5000: the names do not come in byte order
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "CoffBuilder.h"
#include "HawkObject.h"
#include "coff/Archive.h"

namespace {

constexpr int kRelocs = 100;  // per object of the objects workload
constexpr int kUsedMembers = 10;  // of the library workload
constexpr int kLibrariesCalls = 2;  // of the libraries workload

std::string numbered(const char *format, int i) {
  char text[64];
  std::snprintf(text, sizeof text, format, i);
  return text;
}

std::string objName(int i) { return numbered("o%05d", i); }
std::string memberName(int j) { return numbered("m%05d", j); }
std::string extName(int i, int k) { return "_object_" + std::to_string(i) + "_symbol_" + std::to_string(k); }
std::string libName(int j) { return "_library_function_" + std::to_string(j); }

// The assembler source of one twin, written as it is made.
class Twin {
public:
  explicit Twin(const std::string &path) : cFile(std::fopen(path.c_str(), "w")) {
    if (!cFile) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~Twin() {
    if (std::fclose(cFile) != 0) {
      std::perror("link_twins_gen");
      std::exit(1);
    }
  }
  Twin(const Twin &) = delete;
  Twin &operator=(const Twin &) = delete;

  template <typename... Args>
  void line(const char *format, Args... args) {
    if constexpr (sizeof...(args) == 0)
      std::fputs(format, cFile);
    else
      std::fprintf(cFile, format, args...);
    std::fputc('\n', cFile);
  }
  void global(const std::string &name) { line("\t.globl %s\n%s:", name.c_str(), name.c_str()); }
  void local(const std::string &name) { line("%s:", name.c_str()); }
  void undefined(const std::string &name) { line("\t.globl %s", name.c_str()); }
  // A call: relative to the word, as the call's target must be resolved at link.
  void call(const std::string &name) { line("\t.long %s - .", name.c_str()); }
  // An absolute address word.
  void address(const std::string &name) { line("\t.long %s", name.c_str()); }
  void bytes(int count) { line("\t.zero %d", count); }

private:
  std::FILE *cFile;
};

// A member of 8 bytes of code and 11 names; with a reference to another member
// when chained >= 0.
std::unique_ptr<Coff> writeMember(int j, int chained) {
  const std::string name = memberName(j);
  testsupport::CoffBuilder b = benchgen::hawkObject(name + ".o");
  Twin twin("elf/lib/" + name + ".s");
  int code = b.section(".libcode", STYP_TEXT, std::vector<uint8_t>(8));
  twin.line("\t.text");
  b.symbol(libName(j), 0, code, C_EXT);
  twin.global(libName(j));
  for (int k = 0; k < 10; ++k) {
    const std::string entry = libName(j) + "_entry_" + std::to_string(k);
    b.symbol(entry, 0, code, C_EXT);
    twin.global(entry);
  }
  twin.bytes(8);
  if (chained >= 0) {
    b.symbol(libName(chained), 0, N_UNDEF, C_EXT);
    twin.undefined(libName(chained));
  }
  return std::make_unique<Coff>(b.build());
}

void writeLibrary(int members, int needed) {
  const int direct = needed / 2;
  Archive library;
  library.cName = "bench.lib";
  for (int j = 0; j < members; ++j)
    library.cCoffs.push_back(writeMember(j, j < direct && j + direct < needed ? j + direct : -1));
  library.makeSymbols();
  if (!library.write()) std::exit(1);
}

// An object of bench/link.sh: one word of code per relocation, names on even
// addresses so that every call, goto and branch is valid. Its twin lays each word
// out in four bytes, the names at the same word.
void writeLinkObject(int i, int objects, int direct) {
  const uint32_t size = 2 * kRelocs;
  const std::string name = objName(i);
  testsupport::CoffBuilder b = benchgen::hawkObject(name + ".o");
  Twin twin("elf/" + name + ".s");
  twin.line("\t.text\n.Lbase:");
  int code = b.section(".code", STYP_TEXT, std::vector<uint8_t>(size));
  const uint32_t scn = b.symbol(".code", 0, code, C_STAT);
  std::vector<std::string> at(size);  // the names at each address, as twin labels
  if (i == 0) {
    b.symbol("_start", 0, code, C_EXT);
    at[0] += "\t.globl _start\n_start:\n";
  }
  for (int k = 0; k < 20; ++k) {
    const uint32_t value = (8u * k) % size;
    b.symbol(extName(i, k), value, code, C_EXT);
    at[value] += "\t.globl " + extName(i, k) + "\n" + extName(i, k) + ":\n";
  }
  uint32_t labels[16];
  for (int k = 0; k < 16; ++k) {
    const uint32_t value = (6u * k) % size;
    labels[k] = b.symbol("_label_" + std::to_string(k), value, code, C_STAT);
    at[value] += "_label_" + std::to_string(k) + ":\n";
  }
  uint32_t refs[10];
  std::string refNames[10];
  for (int k = 0; k < 10; ++k) {
    refNames[k] = extName((i + (k + 1) * 7) % objects, k + 1);
    refs[k] = b.symbol(refNames[k], 0, N_UNDEF, C_EXT);
  }
  const std::string libRef = direct > 0 ? libName(i % direct) : refNames[0];
  const uint32_t lib = direct > 0 ? b.symbol(libRef, 0, N_UNDEF, C_EXT) : refs[0];

  for (int w = 0; w < kRelocs; ++w) {
    const uint32_t offset = 2u * static_cast<uint32_t>(w);
    if (!at[offset].empty()) twin.line("%s", at[offset].substr(0, at[offset].size() - 1).c_str());
    const int r = (w / 10) % 10;
    const std::string label = "_label_" + std::to_string(w % 16);
    // Calls and gotos are relative words in the twin; branches and address bytes
    // absolute ones.
    switch (w % 10) {
      case 0: b.reloc(".code", offset, refs[r], RELOCT_CALL); break;
      case 1: b.reloc(".code", offset, refs[r], RELOCT_CALL2); break;
      case 2: b.reloc(".code", offset, lib, RELOCT_GOTO); break;
      case 3: b.reloc(".code", offset, lib, RELOCT_CALL2); break;
      case 4: b.reloc(".code", offset, labels[w % 16], RELOCT_BRA); break;
      case 5: b.reloc(".code", offset, labels[w % 16], RELOCT_CONDBRA); break;
      case 6: b.reloc(".code", offset, refs[r], RELOCT_LOW, 1); break;
      case 7: b.reloc(".code", offset, refs[r], RELOCT_HIGH); break;
      case 8: b.reloc(".code", offset, refs[r], RELOCT_UPPER); break;
      default: b.reloc(".code", offset, scn, RELOCT_SCNSZ_LOW); break;
    }
    switch (w % 10) {
      case 0: case 1: twin.call(refNames[r]); break;
      case 2: case 3: twin.call(libRef); break;
      case 4: case 5: twin.address(label); break;
      case 6: twin.address(refNames[r] + "+1"); break;
      case 7: case 8: twin.address(refNames[r]); break;
      default: twin.address(".Lbase"); break;
    }
  }
  b.writeTo(name + ".o");
}

void objectsWorkload(int objects) {
  const int members = objects / 2;
  const int needed = members / 2;
  for (int i = 0; i < objects; ++i) writeLinkObject(i, objects, needed / 2);
  writeLibrary(members, needed);
}

// The caller: a call, two words, to each of the names, in sections of at most
// kCallsPerSection calls, as an object's section holds at most 65535 relocations.
constexpr size_t kCallsPerSection = 50000;

void writeCaller(const std::string &name, const std::vector<std::string> &callees) {
  testsupport::CoffBuilder b = benchgen::hawkObject(name + ".o");
  Twin twin("elf/" + name + ".s");
  for (size_t first = 0; first < callees.size(); first += kCallsPerSection) {
    const size_t calls = std::min(kCallsPerSection, callees.size() - first);
    const std::string scn = ".code" + std::to_string(first / kCallsPerSection);
    twin.line("\t.section .text%s,\"ax\",@progbits", scn.c_str());
    int code = b.section(scn, STYP_TEXT, std::vector<uint8_t>(4 * calls));
    if (first == 0) {
      b.symbol("_start", 0, code, C_EXT);
      twin.global("_start");
    }
    for (size_t k = 0; k < calls; ++k) {
      const std::string &callee = callees[first + k];
      b.reloc(scn, static_cast<uint32_t>(4 * k), b.symbol(callee, 0, N_UNDEF, C_EXT), RELOCT_CALL);
      twin.call(callee);
    }
  }
  b.writeTo(name + ".o");
}

void symbolsWorkload(int symbols) {
  std::vector<std::string> callees;
  for (int k = 0; k < symbols; ++k) callees.push_back("_callee_" + std::to_string(k));
  writeCaller(objName(0), callees);

  const std::string name = objName(1);
  testsupport::CoffBuilder b = benchgen::hawkObject(name + ".o");
  Twin twin("elf/" + name + ".s");
  twin.line("\t.text");
  int code = b.section(".code", STYP_TEXT, std::vector<uint8_t>(2 * callees.size()));
  for (size_t k = 0; k < callees.size(); ++k) {
    b.symbol(callees[k], static_cast<uint32_t>(2 * k), code, C_EXT);
    twin.global(callees[k]);
    twin.bytes(2);
  }
  b.writeTo(name + ".o");
}

// The name in section k of the sections workloads; the first is the twin's entry.
std::string sectionSymbol(int k) { return k == 0 ? std::string("_start") : numbered("_section_%d", k); }

void sectionsWorkload(int sections) {
  const std::string name = objName(0);
  testsupport::CoffBuilder b = benchgen::hawkObject(name + ".o");
  Twin twin("elf/" + name + ".s");
  std::vector<uint32_t> symbols;
  for (int k = 0; k < sections; ++k) {
    const std::string scn = numbered(".s%05d", k);
    int number = b.section(scn, STYP_TEXT, std::vector<uint8_t>(4));
    symbols.push_back(b.symbol(sectionSymbol(k), 0, number, C_EXT));
  }
  for (int k = 0; k < sections; ++k) {
    const std::string scn = numbered(".s%05d", k);
    b.reloc(scn, 0, symbols[(k + 1) % sections], RELOCT_CALL);
    twin.line("\t.section .text%s,\"ax\",@progbits", scn.c_str());
    twin.global(sectionSymbol(k));
    twin.call(sectionSymbol((k + 1) % sections));
  }
  b.writeTo(name + ".o");
}

// The sections' names carry their numbers in as many digits as they take, in
// numeric order, so that .c10 comes before .c2 and the names of each count of
// digits form a run of their own; a call to the next object's first section goes
// through an external reference.
constexpr int kNumberedPerObject = 5000;

void numberedWorkload(int sections) {
  for (int first = 0; first < sections; first += kNumberedPerObject) {
    const int end = std::min(sections, first + kNumberedPerObject);
    const std::string name = objName(first / kNumberedPerObject);
    testsupport::CoffBuilder b = benchgen::hawkObject(name + ".o");
    Twin twin("elf/" + name + ".s");
    std::vector<uint32_t> symbols;
    for (int k = first; k < end; ++k) {
      int number = b.section(numbered(".c%d", k), STYP_TEXT, std::vector<uint8_t>(4));
      symbols.push_back(b.symbol(sectionSymbol(k), 0, number, C_EXT));
    }
    const int next = end % sections;
    const uint32_t outside = next == first ? symbols[0] : b.symbol(sectionSymbol(next), 0, N_UNDEF, C_EXT);
    for (int k = first; k < end; ++k) {
      const std::string scn = numbered(".c%d", k);
      b.reloc(scn, 0, k + 1 < end ? symbols[k + 1 - first] : outside, RELOCT_CALL);
      twin.line("\t.section .text%s,\"ax\",@progbits", scn.c_str());
      twin.global(sectionSymbol(k));
      twin.call(sectionSymbol((k + 1) % sections));
    }
    b.writeTo(name + ".o");
  }
}

// The caller needs `calls` members spread evenly over the library.
void libraryWorkload(int members, int calls) {
  std::vector<std::string> used;
  for (int k = 0; k < calls; ++k) used.push_back(libName(k * (members / calls)));
  writeCaller(objName(0), used);
  writeLibrary(members, 0);
}

void writeScript() {
  std::FILE *f = std::fopen("t.lkr", "w");
  if (!f) {
    std::perror("t.lkr");
    std::exit(1);
  }
  std::fputs("CODEPAGE NAME=rom START=0 END=0x1FFFFF\n", f);
  std::fputs("ACCESSBANK NAME=acc START=0 END=0x5F\n", f);
  std::fputs("DATABANK NAME=gpr0 START=0x100 END=0x1FF\n", f);
  if (std::fclose(f) != 0) {
    std::perror("t.lkr");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *workloads[] = {"objects", "symbols", "sections", "library", "numbered", "libraries"};
  int workload = -1;
  for (int w = 0; argc == 3 && w < 6; ++w)
    if (std::strcmp(argv[1], workloads[w]) == 0) workload = w;
  const int size = argc == 3 ? std::atoi(argv[2]) : 0;
  if (workload < 0 || size < (workload == 3 ? kUsedMembers : 2) || size > 1000000) {
    std::fprintf(stderr, "usage: link_twins_gen objects|symbols|sections|library|numbered|libraries SIZE\n");
    return 2;
  }
  if (workload == 2 && size > 60000) {
    std::fprintf(stderr, "link_twins_gen: an object holds at most 60000 sections\n");
    return 2;
  }
  mkdir("elf", 0777);
  mkdir("elf/lib", 0777);
  writeScript();
  switch (workload) {
    case 0: objectsWorkload(size); break;
    case 1: symbolsWorkload(size); break;
    case 2: sectionsWorkload(size); break;
    case 4: numberedWorkload(size); break;
    case 5: libraryWorkload(size, kLibrariesCalls); break;
    default: libraryWorkload(size, kUsedMembers); break;
  }
  return 0;
}
