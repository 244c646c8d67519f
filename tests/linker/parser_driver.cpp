// Stands in for the linker's entry point until the link pipeline exists: the
// same start-up (quiet pre-scan, banner, parse), then a dump instead of a link.
//   parser_record_driver: every client call is printed as it happens; a name
//     containing "REFUSE" is refused with a message naming the call.
//   parser_linker_driver: the real Linker receives the calls; its
//     configuration dump is printed after the parse.
#include <cstring>
#include <iostream>
#include <string>

#include "common/Entry.h"
#include "common/Error.h"
#include "common/TextUtil.h"
#include "common/Version.h"
#include "linker/Parser.h"

#ifdef WITH_LINKER
#include "linker/Linker.h"
#endif

namespace {

// Prints every call it receives as one line of text and accepts it unless that text contains
// "REFUSE"; each override only builds the text and leaves printing and refusing to call(), so a
// refused call is still printed before its error.
class Recorder : public ParserClient {
public:
  bool AddMinHeapSize(uint32_t size, std::string &err) override {
    return call("AddMinHeapSize(" + std::to_string(size) + ")", err);
  }
  bool AddMapFile(const std::string &name, std::string &err) override { return call("AddMapFile(" + name + ")", err); }
  bool AddOutputFile(const std::string &name, std::string &err) override {
    return call("AddOutputFile(" + name + ")", err);
  }
  bool AddObjectFile(const std::string &name, std::string &err) override {
    return call("AddObjectFile(" + name + ")", err);
  }
  bool AddLibraryFile(const std::string &name, std::string &err) override {
    return call("AddLibraryFile(" + name + ")", err);
  }
  bool AddCodePage(const Memory &m, std::string &err) override { return call("AddCodePage(" + text(m) + ")", err); }
  bool AddDataBank(const Memory &m, std::string &err) override { return call("AddDataBank(" + text(m) + ")", err); }
  bool AddShareBank(const Memory &m, std::string &err) override { return call("AddShareBank(" + text(m) + ")", err); }
  bool AddAccessBank(const Memory &m, std::string &err) override {
    return call("AddAccessBank(" + text(m) + ")", err);
  }
  bool AddSectionDesc(const SectionDesc &d, std::string &err) override {
    // Descriptor fields are joined by bare commas, so a section ".code" with load and run memory
    // "page" prints AddSectionDesc(.code,page,page).
    return call("AddSectionDesc(" + d.getName() + "," + d.getLoadMemory() + "," + d.getRunMemory() + ")", err);
  }
  bool AddStackDesc(const StackDesc &d, std::string &err) override {
    return call("AddStackDesc(" + std::to_string(d.getSize()) + "," + d.getRunMemory() + ")", err);
  }
  bool AddLibPath(const std::string &dir, std::string &err) override { return call("AddLibPath(" + dir + ")", err); }
  bool AddStrip(bool strip, std::string &err) override {
    return call(std::string("AddStrip(") + (strip ? "1" : "0") + ")", err);
  }

private:
  // Builds the region's name, then its physical start and end through hexPrint at width 4, then
  // rom for a rom-type region and ram for any other type; the protected and fill parts appear only
  // when the region has them.
  static std::string text(const Memory &m) {
    return m.getName() + " " + hexPrint(m.getPhysicalStart(), 4) + "-" + hexPrint(m.getPhysicalEnd(), 4) + " " +
           (m.type() == rom ? "rom" : "ram") + (m.isProtected() ? " protected" : "") +
           (m.hasFill() ? " fill=" + m.getFill() : "");
  }
  static bool call(const std::string &what, std::string &err) {
    std::cout << what << '\n';
    // The search covers the whole printed text, so "REFUSE" in a name, directory, region
    // description or fill value refuses the call; AddMinHeapSize and AddStrip print only digits
    // and are never refused.
    if (what.find("REFUSE") == std::string::npos) return true;
    err = "refused " + what;
    return false;
  }
};

int drive(int argc, char **argv) {
#ifdef WITH_LINKER
  Linker client;
#else
  Recorder client;
#endif
  Parser parser;
  bool quiet = false;
  // Runs before anything is printed and checks every argv entry, argv[0] included, against exact
  // spellings only, so "-quiet" or "-q1" does not count.
  for (int i = 0; i < argc; ++i)
    for (const char *q : {"-q", "/q", "-Q", "/Q"})
      if (std::strcmp(argv[i], q) == 0) quiet = true;
  if (quiet) Error::quiet(true);
  // The version and notice lines appear only when no quiet flag was seen.
  if (!quiet) std::cout << Version::linker() << '\n' << Version::notice() << '\n';
  parser.parse(argc, argv, client);
  // Printed once parse returns, so the output shows where the client calls end and, with the
  // linker built in, where its dump begins.
  std::cout << "parse done\n";
#ifdef WITH_LINKER
  client.print(std::cout);
#endif
  Error::terminate(0);
}

}  // namespace

int main(int argc, char **argv) { return tova::runMain(argc, argv, drive); }
