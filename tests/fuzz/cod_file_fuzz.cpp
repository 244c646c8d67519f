// COD file: read, write, read back. A file that reads is written, reads back, and
// is written again unchanged.
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

#include "FuzzSupport.h"
#include "cod/Cod.h"

namespace {
// A fixed time, so that two writes of one image are alike.
constexpr std::time_t kWhen = 1700000000;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::writeInput("in.cod", data, size);
  std::remove("out.cod");
  std::remove("again.cod");
  fuzzsupport::survives([&] {
    std::unique_ptr<Cod> cod(Cod::make("in.cod"));
    if (!cod) return;
    std::ostringstream dump;
    cod->print(dump);
    cod->preWrite(kWhen);
    if (!cod->write("out.cod")) return;
    std::unique_ptr<Cod> back(Cod::make("out.cod"));
    fuzzsupport::require(back != nullptr, "a written COD file reads back");
    back->preWrite(kWhen);
    fuzzsupport::require(back->write("again.cod"), "a COD file read back is written again");
    fuzzsupport::require(fuzzsupport::readOutput("again.cod") == fuzzsupport::readOutput("out.cod"),
                         "a COD file read back is written unchanged");
  });
  return 0;
}
