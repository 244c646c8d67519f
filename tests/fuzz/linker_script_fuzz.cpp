// Linker script: the fuzzed script is read into a Linker as its configuration. It can
// INCLUDE itself and the scripts beside it, one of which includes it in turn.
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "linker/Linker.h"
#include "linker/Parser.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  fuzzsupport::writeInput("memory.lkr",
                          "CODEPAGE NAME=page0 START=0x0 END=0x7FF\n"
                          "DATABANK NAME=gpr0 START=0x20 END=0x7F\n"
                          "SECTION NAME=PROG ROM=page0\n");
  fuzzsupport::writeInput("back.lkr", "LIBPATH .\nINCLUDE fuzz.lkr\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::writeInput("fuzz.lkr", data, size);
  fuzzsupport::survives([&] {
    Linker linker;
    Parser().parseCmdFile("fuzz.lkr", linker);
    std::ostringstream dump;
    linker.print(dump);
  });
  return 0;
}
