// Library: read whole and by its index, index lookups, write, read back. A library
// that reads, and that the librarian would write again (no member's sections share a
// name), is written and reads back with the same members and the same index, and
// writing its members as read gives the same file as encoding them afresh.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "coff/Archive.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzsupport::writeInput("in.lib", data, size);
  std::remove("out.lib");
  std::remove("asread.lib");
  fuzzsupport::survives([&] {
    std::unique_ptr<Archive> lib = Archive::make("in.lib");
    // Reading by the index alone refuses what reading whole refuses, and its members
    // decode when asked for.
    std::unique_ptr<Archive> indexed = Archive::make("in.lib", Archive::Reading::passing);
    fuzzsupport::require((lib == nullptr) == (indexed == nullptr), "both readings refuse alike");
    if (!lib) return;
    fuzzsupport::require(indexed->cExtDefs.size() == lib->cExtDefs.size(), "both readings index alike");
    for (const auto &entry : lib->cExtDefs)
      fuzzsupport::require(indexed->getCoff(entry.first) != nullptr, "an indexed member decodes");
    for (const auto &[symbol, member] : lib->cExtDefs) {
      fuzzsupport::require(lib->hasExtDefinition(symbol), "an indexed symbol is found");
      fuzzsupport::require(lib->getCoff(symbol) != nullptr, "an indexed symbol gives its member");
    }
    // Names that are no symbol: the empty one and the library's own first bytes.
    fuzzsupport::require(!lib->getCoff("") || lib->hasExtDefinition(""), "lookups agree");
    std::string prefix(reinterpret_cast<const char *>(data), size < 12 ? size : 12);
    fuzzsupport::require(lib->hasExtDefinition(prefix) == (lib->getCoff(prefix) != nullptr), "lookups agree");

    // A member whose sections share a name is read, but no command writes it again:
    // written, it would keep the last of them alone.
    for (const auto &member : lib->cCoffs)
      if (member->repeatedSection()) return;
    // Members written as the bytes they were read from make the library that
    // encoding every member afresh makes.
    std::unique_ptr<Archive> same = Archive::make("in.lib");
    fuzzsupport::require(same != nullptr, "a library reads twice");
    same->cName = "asread.lib";
    const bool asRead = same->writeAsRead();

    lib->cName = "out.lib";
    const bool written = lib->write();
    fuzzsupport::require(asRead == written, "both ways of writing agree");
    if (!written) return;
    fuzzsupport::require(fuzzsupport::readOutput("asread.lib") == fuzzsupport::readOutput("out.lib"), "both ways write the same library");
    std::unique_ptr<Archive> back = Archive::make("out.lib");
    fuzzsupport::require(back != nullptr, "a written library reads back");
    fuzzsupport::require(back->cCoffs.size() == lib->cCoffs.size(), "the members read back");
    fuzzsupport::require(back->cExtDefs.size() == lib->cExtDefs.size(), "the index reads back");
    for (const auto &entry : lib->cExtDefs)
      fuzzsupport::require(back->hasExtDefinition(entry.first), "every indexed symbol reads back");
  });
  return 0;
}
