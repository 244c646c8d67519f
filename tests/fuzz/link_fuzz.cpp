// The whole link of fuzzed objects and a fuzzed library against a fixed script for
// one family. The input is pieces cut at fuzzsupport::kCut: the first piece's first
// byte picks the family, each further piece is an object, or the library when it
// starts as one. A link that fails leaves no executable, not even a temporary one.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "LinkScripts.h"
#include "linker/Linker.h"
#include "linker/Parser.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  for (const auto &script : fuzzsupport::kFamilyScripts)
    fuzzsupport::writeInput(std::string(script.family) + ".lkr", script.text);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> pieces = fuzzsupport::splitInput(data, size, 5);
  const auto &script = fuzzsupport::kFamilyScripts[pieces[0].empty() ? 0 : static_cast<unsigned char>(pieces[0][0]) % 4];
  for (const char *name : {"out.cof", "out.map", "in0.o", "in1.o", "in2.o", "in3.o", "lib.lib"}) std::remove(name);
  bool linked = false;
  fuzzsupport::survives([&] {
    Linker linker;
    std::string err;
    Parser().parseCmdFile(std::string(script.family) + ".lkr", linker);
    for (size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i].rfind("!<arch>\n", 0) == 0) {
        linker.AddLibraryFile(fuzzsupport::writeInput("lib.lib", pieces[i]), err);
      } else {
        linker.AddObjectFile(fuzzsupport::writeInput("in" + std::to_string(i) + ".o", pieces[i]), err);
      }
    }
    linker.AddOutputFile("out.cof", err);
    linker.AddMapFile("out.map", err);
    linked = linker.run(err);
    if (!linked && !err.empty() && std::getenv("TOVA_FUZZ_VERBOSE")) std::printf("link: %s\n", err.c_str());
  });
  std::FILE *out = std::fopen("out.cof", "rb");
  if (out) std::fclose(out);
  fuzzsupport::require(linked || !out, "a failed link leaves no executable");
  for (const std::string &name : fuzzsupport::workDirEntries())
    fuzzsupport::require(name.rfind(".telvar-", 0) != 0, "no temporary executable is left behind");
  return 0;
}
