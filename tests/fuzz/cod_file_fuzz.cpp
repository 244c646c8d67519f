// COD file: read, write, read back. A file that reads is written and reads back; its
// local symbols come back in order, and, when it has no local groups, it is written
// again unchanged. (A group that a block boundary splits comes back as two groups,
// the second one without addresses, so with groups the bytes may move.)
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cod/Cod.h"

namespace {
// A fixed time, so that two writes of one image are alike.
constexpr std::time_t kWhen = 1700000000;

// The local symbols a file can hold, group by group in order, the groups run together
// (a symbol with an empty name cannot be stored and is left out when written).
std::vector<std::string> localSymbols(const Cod &cod) {
  std::vector<std::string> out;
  for (const LocalGroup &group : cod.cLocalGroup)
    for (const Symbol &symbol : group.Symbols)
      if (!symbol.name().empty())
        out.push_back(symbol.name() + '/' + std::to_string(symbol.SymbolType) + '/' +
                      std::to_string(symbol.SymbolValue));
  return out;
}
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
    fuzzsupport::require(localSymbols(*back) == localSymbols(*cod), "the local symbols read back");
    back->preWrite(kWhen);
    fuzzsupport::require(back->write("again.cod"), "a COD file read back is written again");
    if (cod->cLocalGroup.empty())
      fuzzsupport::require(fuzzsupport::readOutput("again.cod") == fuzzsupport::readOutput("out.cod"),
                           "a COD file read back is written unchanged");
  });
  return 0;
}
