// make_objects COUNT BYTES: writes m0000.o ... into the current directory, each about
// BYTES long with code, relocations, line numbers and one external definition of
// its own, as a library of real objects would hold.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CoffBuilder.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_objects COUNT BYTES\n");
    return 2;
  }
  long count = std::atol(argv[1]);
  long bytes = std::atol(argv[2]);
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%04ld.o", i);
    testsupport::CoffBuilder b(name);
    // Code is about 80 % of the object; relocations and lines fill most of the rest.
    size_t code = static_cast<size_t>(bytes) * 8 / 10;
    std::vector<uint8_t> data(code);
    for (size_t k = 0; k < code; ++k) data[k] = static_cast<uint8_t>(k * 7 + i);
    int text = b.section(".text", STYP_TEXT, data);
    uint32_t file = b.file("module" + std::to_string(i) + ".c");
    uint32_t fn = b.function("function_" + std::to_string(i), static_cast<int16_t>(text), 0);
    b.symbol("external_" + std::to_string(i), 0, 0, C_EXT);
    size_t entries = static_cast<size_t>(bytes) / 10 / 28;
    for (size_t k = 0; k < entries; ++k) {
      b.reloc(".text", static_cast<uint32_t>(2 * k), fn, RELOCT_CALL);
      b.line(".text", file, static_cast<uint16_t>(k + 1), static_cast<uint32_t>(k), fn);
    }
    b.writeTo(name);
  }
  return 0;
}
