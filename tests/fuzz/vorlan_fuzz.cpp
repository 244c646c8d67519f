// vorlan's conversion in each format, as the program runs it: a run either succeeds
// and leaves every file of its format, or fails and leaves none. The last input byte
// picks whether a /r range limits the selection.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "FuzzSupport.h"
#include "coff/Coff.h"
#include "common/Entry.h"
#include "hex/coff2hex.h"

namespace {

bool exists(const std::string &name) {
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

void convert(const Coff &input, Hex::HexFormat format, const AddrRangeList &ranges) {
  for (const char *name : {"prog.hex", "prog.hxl", "prog.hxh"}) std::remove(name);
  bool converted = false;
  std::vector<std::string> names;
  fuzzsupport::survives([&] {
    tova::OutputGuard outputs;
    Coff coff(input);
    coff2hex converter;
    Hex *hex = converter.transform(coff, ranges);
    if (!hex) return;
    names = hex->fileNames(format);
    if (!hex->write(format)) return;
    outputs.keep();
    converted = true;
  });
  for (const char *name : {"prog.hex", "prog.hxl", "prog.hxh"}) {
    bool named = std::find(names.begin(), names.end(), std::string(name)) != names.end();
    fuzzsupport::require(exists(name) == (converted && named), "HEX files exist exactly after a conversion");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::writeInput("prog.cof", data, size);
  std::unique_ptr<Coff> coff;
  // Read as vorlan reads it: the headers and the sections' contents alone.
  if (!fuzzsupport::survives([&] { coff = Coff::make("prog.cof", Coff::contentsOnly); }) || !coff) return 0;
  AddrRangeList ranges;
  if (size && data[size - 1] & 1) ranges.emplace_back(data[size - 1] & 0x1E, 0x7FF);
  for (Hex::HexFormat format : {Hex::INHX32, Hex::INHX8M, Hex::INHX8S}) convert(*coff, format, ranges);
  return 0;
}
