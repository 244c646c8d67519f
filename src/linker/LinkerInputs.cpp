// The first steps of a link: find and read the objects and the libraries, bring in
// the library members that the inputs need, and settle the processor of the link.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "coff/Archive.h"
#include "common/CommandLine.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "linker/Linker.h"
#include "linker/SymbolWalk.h"

namespace {

// A directory and a name joined the way the search does it: a directory that is
// empty or ends in '/' takes the name directly, any other gets a '/' between.
std::string candidate(const std::string &dir, const std::string &name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Calls visit(name) for every external definition (defs true) or every external
// reference of one input, in slot order. The names view the input's own symbol and
// string tables, which stay in place while the members are imported.
template <class Visit>
void forEachExternal(const Coff &coff, bool defs, Visit visit) {
  linkwalk::forEachSymbol(coff, [&](size_t, const syment &sym) {
    if (defs ? Coff::isExtDefinition(sym) : Coff::isExtReference(sym)) visit(linkwalk::nameView(sym, coff.cStrTbl));
  });
}

// Brings in library members one at a time, always the one for the smallest name
// that the inputs reference, none of them defines and some library defines, taken
// from the first library that defines it. Instead of rescanning every input after
// each import, what is known of each name is kept by its number in the name pool
// as inputs arrive, and the libraries are asked about each referenced name once,
// so the cost grows with the number of symbols, not with symbols times imports.
class MemberImporter {
public:
  MemberImporter(const LibraryIndex &libraries, const NamePool &names) : cLibraries(libraries), cNames(names) {}

  // The definitions of all inputs count before any reference is looked at, so
  // the libraries are asked only about names that no input defines.
  void define(uint32_t number) {
    Seen &seen = seenOf(number);
    if (seen == Seen::asked) cImportable.erase(cNames.text(number));
    seen = Seen::defined;
  }
  // A name already defined, or already asked about, is not asked about again.
  void require(uint32_t number) {
    Seen &seen = seenOf(number);
    if (seen != Seen::unseen) return;
    seen = Seen::asked;
    const std::string_view name = cNames.text(number);
    if (const LibraryIndex::Definer *definer = cLibraries.find(name)) cImportable.emplace(name, *definer);
  }

  bool done() const { return cImportable.empty(); }
  // The next name to import a member for, and the first library's member that
  // defines it.
  std::string nextName() const { return std::string(cImportable.begin()->first); }
  const LibraryIndex::Definer &nextDefiner() const { return cImportable.begin()->second; }

private:
  enum class Seen : uint8_t { unseen, defined, asked };

  Seen &seenOf(uint32_t number) {
    if (cSeen.size() <= number) cSeen.resize(std::max<size_t>(number + 1, 2 * cSeen.size()), Seen::unseen);
    return cSeen[number];
  }

  const LibraryIndex &cLibraries;
  const NamePool &cNames;
  std::vector<Seen> cSeen;  // by name number
  // Referenced, not defined by any input, defined by a library; ordered by name
  // (byte-wise, as unsigned characters).
  std::map<std::string_view, LibraryIndex::Definer> cImportable;
};

}  // namespace

// Names with a path (a directory before a backslash, or an absolute path of this
// platform) are used as given; the others take the first directory under which
// they exist, and the found path replaces them in their list.
bool Linker::findFiles(std::list<std::string> &names, bool searchCurrentDir, std::string &err) const {
  std::list<std::string> dirs = cLibPath;
  if (searchCurrentDir) dirs.push_front(".");
  for (std::string &name : names) {
    bool found = false;
    if (FileInfo(name).hasPath() || tova::isAbsolutePath(name)) {
      found = FileInfo(name).fileExists();
    } else {
      for (const std::string &dir : dirs) {
        std::string path = candidate(dir, name);
        if (FileInfo(path).fileExists()) {
          name = path;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      err = "could not find file '" + name + "'.";
      return false;
    }
  }
  return true;
}

bool Linker::buildCoffs(std::string &err) {
  if (cObjectFile.empty()) {
    err = "no input object files specified.";
    return false;
  }
  if (!findFiles(cObjectFile, true, err)) return false;
  for (const std::string &name : cObjectFile) {
    std::unique_ptr<Coff> coff = Coff::make(name, Coff::forLink);
    if (!coff || !coff->verify()) return false;
    // Every later step walks the symbol table; a table the walk cannot read whole
    // is refused here, before any step relies on it.
    // Read for a link, it owns its sections' bytes already.
    if (!linkwalk::checkSymbolWalk(*coff, err) || !countUnbacked(*coff, err)) return false;
    adoptNames(*coff);
    cCoff.push_back(coff.release());
  }
  return true;
}

bool Linker::buildLibs(std::string &err) {
  if (!findFiles(cLibraryFile, false, err)) return false;
  // A file named again (through another path or a link) is not read again: its
  // library is made anew from the bytes read for the first name, and says and answers
  // what it would if it were read again.
  coffio::FilesRead files;
  cLibraryIndex = std::make_unique<LibraryIndex>();
  for (const std::string &name : cLibraryFile) {
    const coffio::FileBytes *file = files.find(name);
    if (!file) {
      // Only the members' headers and symbols are read now, passing through the
      // file, and the index keeps copies of the names: a link may name a great many
      // libraries, and each costs its index alone until the import asks it for a
      // member, which is then read from the file again.
      std::optional<coffio::FileBytes> bytes = Archive::open(name, Archive::Reading::passing);
      if (!bytes) return false;
      file = &files.add(std::move(*bytes));
    }
    std::unique_ptr<Archive> archive = Archive::make(*file, name, Archive::Reading::passing, cLibraryIndex.get());
    if (!archive) return false;
    cArchives.push_back(archive.release());
  }
  return true;
}

// A member comes in only for a name that it defines in the linker's own walk of its
// symbol table; once in, every name it defines counts as defined, so no member is
// asked for twice and the loop ends. A member whose walk does not show the name the
// library's index gave it for would be asked for again and again: that ends the
// import with an error.
bool Linker::importLibraryMembers(std::string &err) {
  MemberImporter importer(*cLibraryIndex, cNamePool);
  // The external definitions of the input at position `input` of cCoff go to the
  // importer at once; its references wait, by name number, until the definitions of
  // every input in hand are in.
  // Every external name's number is kept for the symbol steps, which then look no
  // name up again.
  std::vector<uint32_t> refs;
  cExternalNames.clear();
  cExternalFirst.clear();
  auto tell = [&](size_t input, const Coff &coff) {
    cExternalFirst.push_back(cExternalNames.size());
    linkwalk::forEachSymbol(coff, [&](size_t, const syment &sym) {
      if (Coff::isExtDefinition(sym)) {
        cExternalNames.push_back(inputNameNumber(input, sym));
        importer.define(cExternalNames.back());
      } else if (Coff::isExtReference(sym)) {
        cExternalNames.push_back(inputNameNumber(input, sym));
        refs.push_back(cExternalNames.back());
      }
    });
  };
  auto ask = [&] {
    for (uint32_t number : refs) importer.require(number);
    refs.clear();
  };
  size_t input = 0;
  for (const Coff *coff : cCoff) tell(input++, *coff);
  ask();

  const bool trace = static_cast<bool>(Debug("Linker::importLibraryMembers"));
  while (!importer.done()) {
    const std::string name = importer.nextName();
    Archive &library = *importer.nextDefiner().library;
    // Decoded only now and taken out of the library: a member comes in at most once,
    // and the libraries go once the import is done. Read for a link, it keeps nothing
    // of the library's file: the link never writes an input back, and its sections
    // take their own copies of their bytes, few beside the file's, which can then go.
    std::unique_ptr<Coff> member = library.take(*importer.nextDefiner().member, Coff::forLink);
    if (!member) return false;
    auto where = [&] { return "library member '" + member->cName + "' of library '" + library.cName + "'"; };
    if (!member->verify()) {
      err = where() + " is not a valid object.";
      return false;
    }
    std::string problem;
    if (!linkwalk::checkSymbolWalk(*member, problem)) {
      err = problem + " (" + where() + ")";
      return false;
    }
    if (!countUnbacked(*member, err)) return false;
    bool definesName = false;
    forEachExternal(*member, true, [&](std::string_view def) { definesName = definesName || def == name; });
    if (!definesName) {
      err = where() + " does not define symbol '" + name + "'.";
      return false;
    }
    if (trace)
      std::cout << "Linker::importLibraryMembers() - imported library '" << library.cName << "', member '"
                << member->cName << "' for symbol '" << name << "'.\n";
    adoptNames(*member);
    cCoff.push_back(member.release());
    tell(cCoff.size() - 1, *cCoff.back());
    ask();
  }
  // Nothing is taken from the libraries after this: the members never imported, and
  // the libraries' files, go now rather than at the end of the link.
  cLibraryIndex.reset();
  for (Archive *library : cArchives) delete library;
  cArchives.clear();
  return true;
}

namespace {

// The device an input was built for; false when it names none the table knows, or
// when it has no optional header to name one.
bool processorOf(const Coff &coff, ProcessorId &id, InstSet &family) {
  if (coff.cFileHdr.f_opthdr != OPTHDR_SIZE) return false;
  uint32_t type = coff.cOptHdr.proc_type & 0xFFFFu;
  if (!isTovaProcTypeSupported(type)) return false;
  id = convertTovaProcType(type);
  family = getInstSet(id);
  return true;
}

bool isFamilyOnly(const Coff &coff) { return (coff.cFileHdr.f_flags & F_FAMILY_ONLY) != 0; }

}  // namespace

bool Linker::verifyProcessor(std::string &err) {
  auto unsupported = [&](const Coff &coff) {
    err = "Unsupported processor type in file '" + coff.cName + "'";
    return false;
  };

  // The link's processor: that of the first input built for one device, or of the
  // first input when every input is built for a family only.
  bool first = true;
  for (const Coff *coff : cCoff) {
    ProcessorId id;
    InstSet family;
    if (!processorOf(*coff, id, family)) return unsupported(*coff);
    if (first || !isFamilyOnly(*coff)) {
      cProcessor = id;
      cInstSet = family;
      cRomWidthBits = static_cast<uint16_t>(getRomWidth(id));
      cRamWidthBits = static_cast<uint16_t>(getRamWidth(id));
    }
    first = false;
    if (!isFamilyOnly(*coff)) break;
  }

  for (const Coff *coff : cCoff) {
    ProcessorId id;
    InstSet family;
    if (!processorOf(*coff, id, family)) return unsupported(*coff);
    if (isFamilyOnly(*coff) ? family != cInstSet : id != cProcessor) {
      err = "processor types do not agree across all input files.";
      return false;
    }
  }

  for (Memory &page : cCodePage) page.setRangeWidths(cRomWidthBits);
  for (auto *banks : {&cDataBanks, &cShareBanks, &cAccessBanks})
    for (Memory &bank : *banks) bank.setRangeWidths(cRamWidthBits);
  return true;
}

// Whatever points into the inputs goes with them; the merged string table and the
// output stay.
void Linker::releaseInputs() {
  // The section index refers to the names of the inputs' sections (scnsOf).
  for (Coff *coff : cCoff) {
    cScnIndex.keep(std::move(coff->cScnNum));
    delete coff;
  }
  cCoff.clear();
  cPartKeys.clear();
  cInputScns.clear();
  releaseBindings();
  cNames.dropIndex();
  cCallGraph.clear();
  cInterferenceGraph = InterferenceGraph();
  cScnActRec.clear();
  cScnActRecOwners.clear();
}

// Two inputs may carry one file name (a member util.o of two libraries). The first
// keeps its name as its key; each later one gets the name, a NUL and its ordinal
// among the inputs of that name, which no file name can hold.
void Linker::assignPartKeys() {
  cPartKeys.clear();
  std::unordered_map<std::string, int> seen;
  for (const Coff *coff : cCoff) {
    const int ordinal = ++seen[coff->cName];
    cPartKeys[coff] = ordinal == 1 ? coff->cName : coff->cName + '\0' + std::to_string(ordinal);
  }
}

const std::string &Linker::partKey(const Coff &coff) const {
  auto key = cPartKeys.find(&coff);
  return key == cPartKeys.end() ? coff.cName : key->second;
}
