// Writes the inputs of the link-input benchmark into the current directory:
//   link_inputs_gen OBJECTS MEMBERS NEEDED
// OBJECTS objects o00000.o ... and the library bench.lib of MEMBERS members, of
// which the objects need the first NEEDED: half of them directly, the other half
// through the members' own references. Every object defines 20 external names,
// holds 5 statics and refers to 10 names of other objects, so a link sees about
// 40 symbol slots per object.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CoffBuilder.h"
#include "coff/Archive.h"

namespace {

constexpr uint32_t kWrenEval = 0x2024;

testsupport::CoffBuilder object(const std::string &name) {
  testsupport::CoffBuilder b(name);
  b.processor(kWrenEval, 12, 8);
  b.file(name + ".asm");
  return b;
}

std::string objName(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "o%05d.o", i);
  return text;
}

std::string libName(int j) { return "_library_function_" + std::to_string(j); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: link_inputs_gen OBJECTS MEMBERS NEEDED\n");
    return 2;
  }
  const int objects = std::atoi(argv[1]);
  const int members = std::atoi(argv[2]);
  const int needed = std::atoi(argv[3]);
  const int direct = needed / 2;

  for (int i = 0; i < objects; ++i) {
    testsupport::CoffBuilder b = object(objName(i));
    int code = b.section(".code", STYP_TEXT, std::vector<uint8_t>(16));
    b.bss(".udata", 4);
    for (int k = 0; k < 20; ++k)
      b.symbol("_object_" + std::to_string(i) + "_symbol_" + std::to_string(k), 0, code, C_EXT);
    for (int k = 0; k < 5; ++k) b.symbol("_static_" + std::to_string(k), 0, code, C_STAT);
    for (int k = 1; k <= 10; ++k)
      b.symbol("_object_" + std::to_string((i + k * 7) % objects) + "_symbol_" + std::to_string(k), 0, N_UNDEF, C_EXT);
    if (direct > 0) b.symbol(libName(i % direct), 0, N_UNDEF, C_EXT);
    b.writeTo(objName(i));
  }

  Archive library;
  library.cName = "bench.lib";
  for (int j = 0; j < members; ++j) {
    char text[32];
    std::snprintf(text, sizeof text, "m%05d.o", j);
    testsupport::CoffBuilder b = object(text);
    int code = b.section(".libcode", STYP_TEXT, std::vector<uint8_t>(8));
    b.symbol(libName(j), 0, code, C_EXT);
    for (int k = 0; k < 10; ++k) b.symbol(libName(j) + "_entry_" + std::to_string(k), 0, code, C_EXT);
    if (j < direct && j + direct < needed) b.symbol(libName(j + direct), 0, N_UNDEF, C_EXT);
    library.cCoffs.push_back(std::make_unique<Coff>(b.build()));
  }
  library.makeSymbols();
  return library.write() ? 0 : 1;
}
