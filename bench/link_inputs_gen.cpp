// Writes the inputs of the link benchmarks into the current directory:
//   link_inputs_gen OBJECTS MEMBERS NEEDED [RELOCS]
// OBJECTS objects o00000.o ... and the library bench.lib of MEMBERS members, of
// which the objects need the first NEEDED: half of them directly, the other half
// through the members' own references. Every object defines 20 external names,
// holds 5 statics and refers to 10 names of other objects, so a link sees about
// 40 symbol slots per object. Objects are Hawk firmware: only its program memory
// holds the code of thousands of objects, and their data sections overlay one
// another so they fit a single bank.
//
// With RELOCS (at least 10) the objects carry relocations instead, for a link
// with real patching work: each holds a code section of RELOCS words with one
// relocation per word (calls and gotos across objects and into the library,
// branches to its own labels, address bytes and its section's size) and 50 symbol
// slots.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CoffBuilder.h"
#include "HawkObject.h"
#include "coff/Archive.h"

namespace {


std::string objName(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "o%05d.o", i);
  return text;
}

std::string extName(int i, int k) { return "_object_" + std::to_string(i) + "_symbol_" + std::to_string(k); }
std::string libName(int j) { return "_library_function_" + std::to_string(j); }

void writeObject(int i, int objects, int direct) {
  testsupport::CoffBuilder b = benchgen::hawkObject(objName(i));
  int code = b.section(".code", STYP_TEXT, std::vector<uint8_t>(16));
  b.section(".udata", STYP_BSS | STYP_OVERLAY, std::vector<uint8_t>(4));
  for (int k = 0; k < 20; ++k) b.symbol(extName(i, k), 0, code, C_EXT);
  for (int k = 0; k < 5; ++k) b.symbol("_static_" + std::to_string(k), 0, code, C_STAT);
  for (int k = 1; k <= 10; ++k) b.symbol(extName((i + k * 7) % objects, k), 0, N_UNDEF, C_EXT);
  if (direct > 0) b.symbol(libName(i % direct), 0, N_UNDEF, C_EXT);
  b.writeTo(objName(i));
}

// Every relocated word gets its own relocation; a two-word call or goto carries
// one on each word. Names and labels sit on even addresses inside the section,
// so every call, goto and branch is valid and the link succeeds.
void writeHawkObject(int i, int objects, int direct, int relocs) {
  const uint32_t size = 2 * static_cast<uint32_t>(relocs);
  testsupport::CoffBuilder b = benchgen::hawkObject(objName(i));
  int code = b.section(".code", STYP_TEXT, std::vector<uint8_t>(size));
  const uint32_t scn = b.symbol(".code", 0, code, C_STAT);
  for (int k = 0; k < 20; ++k) b.symbol(extName(i, k), (8u * k) % size, code, C_EXT);
  uint32_t labels[16];
  for (int k = 0; k < 16; ++k) labels[k] = b.symbol("_label_" + std::to_string(k), (6u * k) % size, code, C_STAT);
  uint32_t refs[10];
  for (int k = 0; k < 10; ++k) refs[k] = b.symbol(extName((i + (k + 1) * 7) % objects, k + 1), 0, N_UNDEF, C_EXT);
  const uint32_t lib = direct > 0 ? b.symbol(libName(i % direct), 0, N_UNDEF, C_EXT) : refs[0];

  for (int w = 0; w < relocs; ++w) {
    const uint32_t at = 2u * static_cast<uint32_t>(w);
    const uint32_t ref = refs[(w / 10) % 10];
    const uint32_t label = labels[w % 16];
    switch (w % 10) {
      case 0: b.reloc(".code", at, ref, RELOCT_CALL); break;
      case 1: b.reloc(".code", at, ref, RELOCT_CALL2); break;
      case 2: b.reloc(".code", at, lib, RELOCT_GOTO); break;
      case 3: b.reloc(".code", at, lib, RELOCT_CALL2); break;
      case 4: b.reloc(".code", at, label, RELOCT_BRA); break;
      case 5: b.reloc(".code", at, label, RELOCT_CONDBRA); break;
      case 6: b.reloc(".code", at, ref, RELOCT_LOW, 1); break;
      case 7: b.reloc(".code", at, ref, RELOCT_HIGH); break;
      case 8: b.reloc(".code", at, ref, RELOCT_UPPER); break;
      default: b.reloc(".code", at, scn, RELOCT_SCNSZ_LOW); break;
    }
  }
  b.writeTo(objName(i));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: link_inputs_gen OBJECTS MEMBERS NEEDED [RELOCS]\n");
    return 2;
  }
  const int objects = std::atoi(argv[1]);
  const int members = std::atoi(argv[2]);
  const int needed = std::atoi(argv[3]);
  const int relocs = argc == 5 ? std::atoi(argv[4]) : 0;
  const int direct = needed / 2;
  if (argc == 5 && relocs < 10) {
    std::fprintf(stderr, "link_inputs_gen: RELOCS must be at least 10\n");
    return 2;
  }
  for (int i = 0; i < objects; ++i) {
    if (relocs)
      writeHawkObject(i, objects, direct, relocs);
    else
      writeObject(i, objects, direct);
  }

  Archive library;
  library.cName = "bench.lib";
  for (int j = 0; j < members; ++j) {
    char text[32];
    std::snprintf(text, sizeof text, "m%05d.o", j);
    testsupport::CoffBuilder b = benchgen::hawkObject(text);
    int code = b.section(".libcode", STYP_TEXT, std::vector<uint8_t>(8));
    b.symbol(libName(j), 0, code, C_EXT);
    for (int k = 0; k < 10; ++k) b.symbol(libName(j) + "_entry_" + std::to_string(k), 0, code, C_EXT);
    if (j < direct && j + direct < needed) b.symbol(libName(j + direct), 0, N_UNDEF, C_EXT);
    library.cCoffs.push_back(std::make_unique<Coff>(b.build()));
  }
  library.makeSymbols();
  return library.write() ? 0 : 1;
}
