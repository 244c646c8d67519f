// sandril's conversion with a listing, as the program runs it: a run either succeeds
// with a COD file that reads back, or fails and leaves neither the COD file nor the
// listing behind. The last input byte picks the page length.
#include <cstdio>
#include <memory>

#include "FuzzSupport.h"
#include "cod/Coff2Cod.h"
#include "coff/Coff.h"
#include "common/Entry.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  // The sources the seeds' executables name.
  fuzzsupport::writeInput("a.asm", "start\n  nop\n  goto start\n; end\n");
  fuzzsupport::writeInput("b.inc", "; included\n  nop\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::writeInput("prog.cof", data, size);
  std::remove("prog.cod");
  std::remove("prog.lst");
  const int32_t pageLength = size ? data[size - 1] % 61 : 0;
  bool converted = false;
  fuzzsupport::survives([&] {
    tova::OutputGuard outputs;
    std::unique_ptr<Coff> coff = Coff::make("prog.cof");
    if (!coff) return;
    Coff2Cod converter;
    Cod *cod = converter.transform(*coff, pageLength, false);
    if (!cod) return;
    cod->preWrite();
    tova::OutFile codFile;
    if (!cod->write(converter.codName(), codFile)) return;
    if (!converter.placeOutputs(codFile)) return;
    outputs.keep();
    converted = true;
  });
  std::FILE *cod = std::fopen("prog.cod", "rb");
  std::FILE *lst = std::fopen("prog.lst", "rb");
  fuzzsupport::require((cod != nullptr) == converted, "a COD file exists exactly after a conversion");
  fuzzsupport::require((lst != nullptr) == converted, "a listing exists exactly after a conversion");
  if (cod) std::fclose(cod);
  if (lst) std::fclose(lst);
  if (converted) {
    fuzzsupport::survives([] {
      std::unique_ptr<Cod> back(Cod::make("prog.cod"));
      fuzzsupport::require(back != nullptr, "a converted COD file reads back");
    });
  }
  return 0;
}
