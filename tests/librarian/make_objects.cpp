// make_objects COUNT BYTES [FUNCTIONS [RELOCATIONS]]: writes m0000.o ... into the
// current directory, each about BYTES long with code, relocations, line numbers and
// external definitions of its own, as a library of real objects would hold. Each
// object defines FUNCTIONS functions (default 1); RELOCATIONS relocation entries
// (default a tenth of the object's bytes, with as many line numbers) leave the code
// what remains of BYTES.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CoffBuilder.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: make_objects COUNT BYTES [FUNCTIONS [RELOCATIONS]]\n");
    return 2;
  }
  long count = std::atol(argv[1]);
  long bytes = std::atol(argv[2]);
  long functions = argc > 3 ? std::max(1L, std::atol(argv[3])) : 1;
  // Relocations and lines fill a tenth of the object unless their count is given.
  size_t lines = static_cast<size_t>(bytes) / 10 / 28;
  size_t relocations = argc > 4 ? static_cast<size_t>(std::atol(argv[4])) : lines;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%04ld.o", i);
    testsupport::CoffBuilder b(name);
    // Code is about 80 % of the object, or what the relocations and the functions'
    // symbols leave of it.
    size_t code = static_cast<size_t>(bytes) * 8 / 10;
    if (argc > 4) {
      long rest = bytes - static_cast<long>(relocations * reloc::kSize + lines * coff_lineno::kSize) -
                  functions * 2 * static_cast<long>(syment::kSize) - 200;
      code = static_cast<size_t>(std::max(rest, 64L));
    }
    std::vector<uint8_t> data(code);
    for (size_t k = 0; k < code; ++k) data[k] = static_cast<uint8_t>(k * 7 + i);
    int text = b.section(".text", STYP_TEXT, data);
    uint32_t file = b.file("module" + std::to_string(i) + ".c");
    std::vector<uint32_t> fns;
    for (long f = 0; f < functions; ++f) {
      std::string fn = "function_" + std::to_string(i);
      if (f != 0) fn.append(1, '_').append(std::to_string(f));
      uint32_t value = static_cast<uint32_t>(code / 2 * f / functions);
      fns.push_back(b.function(fn, static_cast<int16_t>(text), value));
    }
    b.symbol("external_" + std::to_string(i), 0, 0, C_EXT);
    for (size_t k = 0; k < relocations; ++k)
      b.reloc(".text", static_cast<uint32_t>(2 * k % std::max<size_t>(code / 2, 1)), fns[k % fns.size()],
              RELOCT_CALL);
    for (size_t k = 0; k < lines; ++k)
      b.line(".text", file, static_cast<uint16_t>(k + 1), static_cast<uint32_t>(k), fns[0]);
    b.writeTo(name);
  }
  return 0;
}
