#include "librarian/Archiver.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "coff/Archive.h"
#include "coff/Coff.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "librarian/LibraryLock.h"

namespace {

using MemberIt = decltype(Archive::cCoffs)::iterator;

// Members by name, each name's members in library order, so that every lookup of a
// command finds the first member of a name without walking the whole list.
class MemberIndex {
public:
  explicit MemberIndex(Archive &archive) {
    for (auto it = archive.cCoffs.begin(); it != archive.cCoffs.end(); ++it)
      cByName[std::string(it->name())].push_back(it);
  }
  bool find(const std::string &name, MemberIt &it) const {
    auto found = cByName.find(name);
    if (found == cByName.end() || found->second.empty()) return false;
    it = found->second.front();
    return true;
  }
  void add(const std::string &name, MemberIt it) { cByName[name].push_back(it); }
  void dropFirst(const std::string &name) {
    auto &members = cByName[name];
    members.erase(members.begin());
  }

private:
  // Nearly every name has one member, so a vector per name is the lightest holder.
  std::unordered_map<std::string, std::vector<MemberIt>> cByName;
};

void reportNotMember(const char *where, const std::string &name, const std::string &library) {
  Error::report(Error::error, where, "'" + name + "' is not a member of library '" + library + "'.");
}

// Where an extracted member lands: its file-name part in the current directory, so
// that a name stored in a library never picks the directory a file is written to.
std::string extractTarget(const std::string &memberName) {
  auto sep = memberName.find_last_of("/\\");
  return sep == std::string::npos ? memberName : memberName.substr(sep + 1);
}

bool isUsableTarget(const std::string &target) { return !target.empty() && target != "." && target != ".."; }

void printLine(const std::string &line) {
  if (!Error::isQuiet()) std::cout << line;
}

// Files by what writing their names would write, to find two names of one file however
// they reach it (through a link, also one to a file not made yet).
class SameFiles {
public:
  // The name of a file already added that is the file path names, or null.
  const std::string *find(const std::string &path) const {
    tova::OutputId id;
    if (!tova::outputIdOf(path, id)) return nullptr;
    auto it = cNames.find(id);
    return it == cNames.end() ? nullptr : &it->second;
  }
  void add(const std::string &path) {
    tova::OutputId id;
    if (tova::outputIdOf(path, id)) cNames.emplace(std::move(id), path);
  }

private:
  std::unordered_map<tova::OutputId, std::string, tova::OutputIdHash> cNames;
};

void reportSameFile(const std::string &output, const char *kind, const std::string &other) {
  Error::report(Error::error, "Archiver::run",
                "Output file '" + output + "' is the same file as " + kind + " file '" + other + "'.");
}

// Writing the library would destroy an object it is made from before it is read, or
// put a library where an object was: each such object is reported, nothing is written.
// Only a library that exists can be an object, one that reading the object's name
// reaches: each object is asked of the file system once, and none when the library
// is yet to be made.
bool libraryIsNoInput(const std::string &library, const std::list<std::string> &objects) {
  tova::OutputId output;
  if (!tova::outputIdOf(library, output) || !output.name.empty()) return true;
  bool apart = true;
  for (const auto &object : objects) {
    // An object that does not exist is no file the library could be; reading it fails.
    struct stat st;
    if (::stat(object.c_str(), &st) != 0 || st.st_dev != output.dev || st.st_ino != output.ino) continue;
    reportSameFile(library, "input", object);
    apart = false;
  }
  return apart;
}

// An object is stored as the writer lays it out from what the reader kept: one set
// of parts per section name, which every number of the name would repeat. Such an
// object fails the linker's check of its section maps, and is refused here too, by
// the section that makes it fail; false after the message.
bool sectionsNamedOnce(const Coff &object) {
  const std::string *name = object.repeatedSection();
  if (!name) return true;
  Error::report(Error::error, "Archiver::run",
                "Coff file '" + object.cName + "' has more than one section named '" + *name + "'.");
  return false;
}

// True when every member of the library can be written again: one whose sections
// share a name (a library made elsewhere, or damaged, may hold one) would lose all but
// the last of them; false after the message of the first such member.
bool membersNamedOnce(const Archive &library) {
  for (const auto &member : library.cCoffs)
    if (member.get() && !sectionsNamedOnce(*member)) return false;
  return true;
}

// The object of that name, when it can be stored in a library; nothing after the
// message that says why not.
std::unique_ptr<Coff> readObject(const std::string &name) {
  auto coff = Coff::make(name);
  if (coff && !sectionsNamedOnce(*coff)) coff.reset();
  return coff;
}

struct ExtractJob {
  Archive::Member *member;
  std::string name;
  std::string target;
};

// No member is extracted onto the library, nor onto a file that another of the
// targets reaches by another name (a link): each such target is reported, and nothing
// is written. A target named twice is one file, written twice.
bool targetsAreApart(const std::vector<ExtractJob> &jobs, const std::string &library) {
  SameFiles input;
  input.add(library);
  SameFiles outputs;
  bool apart = true;
  for (const auto &job : jobs) {
    if (input.find(job.target)) {
      reportSameFile(job.target, "input", library);
      apart = false;
      continue;
    }
    const std::string *other = outputs.find(job.target);
    if (!other) {
      outputs.add(job.target);
    } else if (*other != job.target) {
      reportSameFile(job.target, "output", *other);
      apart = false;
    }
  }
  return apart;
}

// Section bytes that a member's image leaves out of the file (a section with a size
// but no place in the file), as the library reader counts them against its bound.
uint64_t unbackedBytes(const Coff &member) {
  uint64_t total = 0;
  for (const auto &entry : member.cScnNum) {
    auto hdr = member.cScnHdr.find(entry.second);
    if (hdr != member.cScnHdr.end() && hdr->second.s_size != 0 && hdr->second.s_scnptr == 0)
      total += hdr->second.s_size;
  }
  return total;
}

void reportTooManyUnbacked(const std::string &library) {
  Error::report(Error::error, "Archiver::run",
                "Library file '" + library + "' cannot be written: the sections of its members without contents in "
                "the file add up to more than " + std::to_string(Coff::kMaxUnbackedBytes >> 20) +
                " MiB, more than a library may hold.");
}

// A library the reader would refuse is not written: its members, laid out as the
// writer stores them, must stay within the reader's bound.
bool fitsTheReader(Archive &archive) {
  uint64_t total = 0;
  for (auto &member : archive.cCoffs) {
    if (!member->cAsRead.data) Archive::fixLayout(*member);
    total += unbackedBytes(*member);
  }
  if (total <= Coff::kMaxUnbackedBytes) return true;
  reportTooManyUnbacked(archive.cName);
  return false;
}

// The external definitions of a new library's members, taken one member at a time, as
// Archive::makeSymbols checks them over the whole member list. What it finds is kept
// until report(), so that it follows every message of reading the members.
class DefinitionCheck {
public:
  explicit DefinitionCheck(const std::string &library) : cLibrary(library) {}

  // Takes the member's definitions; false once the library cannot be written.
  bool add(const Coff &member) {
    if (cMissing) return false;
    Archive::Definitions found = Archive::extDefinitions(member);
    for (auto &name : found.names) {
      auto [it, added] = cNames.insert(std::move(name));
      if (!added) cRepeated.push_back(*it);
    }
    if (found.unnamed) {
      // Ends the run in report(); nothing after it would have been looked at.
      cMissing = Missing{member.cName, *found.unnamed};
      return false;
    }
    return cRepeated.empty();
  }

  // Reports what Archive::makeSymbols would, in its order; false when a symbol is
  // defined more than once.
  bool report() const {
    for (const auto &name : cRepeated)
      Error::report(Error::error, "Archive::makeSymbols()", "Symbol '" + name + "' has multiple external definitions.");
    if (cMissing) {
      Error::report(Error::error, "Archive::makeSymbols()",
                    "Member '" + cMissing->member + "' of library '" + cLibrary +
                        "' names a symbol that its string table does not hold.");
      Coff::getName(cMissing->symbol, {});  // the missing name ends the run
      return false;
    }
    return cRepeated.empty();
  }

private:
  struct Missing {
    std::string member;
    syment symbol;
  };
  std::string cLibrary;
  std::unordered_set<std::string> cNames;
  std::vector<std::string> cRepeated;
  std::optional<Missing> cMissing;
};

// The lines of a listing, each as "Member: %-25s  Size: %-6lu Date: %s \n" prints the
// quoted name, the size and the date, put together by hand and written a block at a
// time: a library of many small members costs a formatted print per line otherwise,
// and its members mostly share a few time stamps, each turned into a date once.
class ListingLines {
public:
  void add(const Archive::Member &member) {
    const std::string_view name = member.name();
    cText += "Member: '";
    cText += name;
    cText += '\'';
    // The quoted name fills 25 characters at least.
    if (name.size() + 2 < 25) cText.append(25 - (name.size() + 2), ' ');
    cText += "  Size: ";
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, member.size());
    const auto length = static_cast<size_t>(end - digits);
    cText.append(digits, length);
    if (length < 6) cText.append(6 - length, ' ');
    cText += " Date: ";
    cText += dateOf(member.date());
    cText += " \n";
    if (cText.size() >= kBlock) flush();
  }
  void flush() {
    std::cout.write(cText.data(), static_cast<std::streamsize>(cText.size()));
    std::cout.flush();
    cText.clear();
  }

private:
  static constexpr size_t kBlock = 1u << 16;

  const std::string &dateOf(uint32_t stamp) {
    auto [date, added] = cDates.try_emplace(stamp);
    if (added) date->second = tova::ctimeText(static_cast<std::time_t>(stamp));
    return date->second;
  }

  std::string cText;
  std::unordered_map<uint32_t, std::string> cDates;
};

}  // namespace

bool Archiver::AddCommand(Command command, std::string library, std::list<std::string> members,
                          std::string &) {
  if (cHasCmd) return false;
  cCmd = command;
  cArchive = std::move(library);
  cMembers = std::move(members);
  cHasCmd = true;
  return true;
}

bool Archiver::run() {
  if (!cHasCmd) return false;
  // Held until the command returns, after the new library has taken its name.
  LibraryLock lock;
  bool changes = cCmd == create || cCmd == erase || cCmd == replace;
  if (changes && !lock.acquire(cArchive)) return false;
  switch (cCmd) {
    case create:
      return cmdCreate();
    case list:
      return cmdList();
    case erase:
      return cmdDelete();
    case replace:
      return cmdReplace();
    case extract:
      return cmdExtract();
  }
  return false;
}

// Each object goes into the new library as soon as it is read and is dropped before the
// next, so a library of any size is built in the memory of one member. Whatever stops
// the library from being written is reported in the order it would be if every object
// were read first: an object that cannot be read, then repeated definitions, then the
// library file's own failures.
bool Archiver::cmdCreate() {
  if (!libraryIsNoInput(cArchive, cMembers)) return false;
  // The traces show the whole archive, which only a library held in memory has.
  if (Debug("Archiver::cmdCreate") || Debug("Archive::makeSymbols")) return createHeld();
  LibraryWriter out(cArchive);
  DefinitionCheck check(cArchive);
  uint64_t unbacked = 0;
  for (const auto &name : cMembers) {
    auto coff = readObject(name);
    if (!coff) return false;
    if (unbacked > Coff::kMaxUnbackedBytes || !check.add(*coff)) continue;
    // Counted once added: the writer has laid the member out as it stores it.
    out.addAsRead(*coff);
    unbacked += unbackedBytes(*coff);
  }
  if (!check.report()) return false;
  if (unbacked > Coff::kMaxUnbackedBytes) {
    reportTooManyUnbacked(cArchive);
    return false;
  }
  return out.finish();
}

bool Archiver::createHeld() {
  cLibrary = std::make_unique<Archive>();
  Archive &archive = *cLibrary;
  archive.cName = cArchive;
  for (const auto &name : cMembers) {
    auto coff = readObject(name);
    if (!coff) return false;
    archive.cCoffs.push_back(std::move(coff));
  }
  if (Debug("Archiver::cmdCreate")) archive.print(std::cout);
  if (!archive.makeSymbols() || !fitsTheReader(archive)) return false;
  return archive.writeAsRead();
}

bool Archiver::cmdList() {
  // A listing shows what the member headers and the index scan give: no member is
  // decoded, and nothing of the library's bytes need stay.
  cLibrary = Archive::make(cArchive, Archive::Reading::passing);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  if (Error::isQuiet()) return true;
  ListingLines lines;
  for (const auto &member : archive->cCoffs) lines.add(member);
  lines.flush();
  return true;
}

bool Archiver::cmdDelete() {
  cLibrary = Archive::make(cArchive);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  MemberIndex index(*archive);
  bool ok = true;
  for (const auto &name : cMembers) {
    MemberIt it;
    if (!index.find(name, it)) {
      reportNotMember("Archiver::cmdDelete", name, archive->cName);
      ok = false;
      continue;
    }
    index.dropFirst(name);
    archive->cCoffs.erase(it);
  }
  if (!ok || !archive->makeSymbols() || !membersNamedOnce(*archive)) return false;
  // No command changes a member it reads: each is written back as the bytes it came from.
  return archive->writeAsRead();
}

bool Archiver::cmdReplace() {
  if (!libraryIsNoInput(cArchive, cMembers)) return false;
  cLibrary = Archive::make(cArchive);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  MemberIndex index(*archive);
  for (const auto &name : cMembers) {
    auto coff = readObject(name);
    if (!coff) return false;
    MemberIt it;
    if (index.find(name, it)) {
      *it = std::move(coff);
    } else {
      archive->cCoffs.push_back(std::move(coff));
      index.add(name, std::prev(archive->cCoffs.end()));
    }
  }
  if (!archive->makeSymbols() || !fitsTheReader(*archive) || !membersNamedOnce(*archive)) return false;
  return archive->writeAsRead();
}

bool Archiver::cmdExtract() {
  // Only the members extracted are decoded, each read from the file again.
  cLibrary = Archive::make(cArchive, Archive::Reading::passing);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  std::vector<ExtractJob> jobs;
  if (cMembers.empty()) {
    for (auto &member : archive->cCoffs) jobs.push_back({&member, std::string(member.name()), ""});
  } else {
    // Only the names asked for are looked for, in one walk that ends once each has
    // its first member.
    std::unordered_map<std::string_view, Archive::Member *> firstOf;
    for (const auto &name : cMembers) firstOf.emplace(name, nullptr);
    size_t missing = firstOf.size();
    for (auto it = archive->cCoffs.begin(); missing != 0 && it != archive->cCoffs.end(); ++it) {
      auto asked = firstOf.find(it->name());
      if (asked == firstOf.end() || asked->second) continue;
      asked->second = &*it;
      --missing;
    }
    bool found = true;
    for (const auto &name : cMembers) {
      if (Archive::Member *member = firstOf.at(name)) {
        jobs.push_back({member, name, ""});
      } else {
        reportNotMember("Archiver::cmdExtract", name, archive->cName);
        found = false;
      }
    }
    if (!found) return false;
  }
  // Every target is checked before the first file is written.
  bool usable = true;
  for (auto &job : jobs) {
    job.target = extractTarget(job.name);
    if (isUsableTarget(job.target)) continue;
    Error::report(Error::error, "Archiver::cmdExtract",
                  "Member '" + job.name + "' of library '" + archive->cName + "' has no file name to extract to.");
    usable = false;
  }
  if (!usable || !targetsAreApart(jobs, archive->cName)) return false;
  // Every member is decoded before the first file is written, and the library's
  // descriptor let go: the outputs may need it, under a low limit of open files.
  for (const auto &job : jobs)
    if (!archive->decode(*job.member) || !sectionsNamedOnce(**job.member)) return false;
  archive->closeFile();
  for (const auto &job : jobs) {
    printLine("Extracting member '" + job.name + "'.\n");
    Coff &member = **job.member;
    member.cName = job.target;
    Archive::fixLayout(member);
    if (!member.write(".orben-")) return false;
  }
  return true;
}

void Archiver::print(std::ostream &out) const {
  static const char *const kNames[] = {"cmdCreate", "cmdList", "cmdDelete", "cmdReplace", "cmdExtract"};
  out << "Archiver:\n";
  out << "  cCmd=" << (cCmd >= create && cCmd <= extract ? kNames[cCmd] : "undefined") << '\n';
  out << "  cArchive=" << cArchive << '\n';
  out << "  cMembers=\n";
  for (const auto &m : cMembers) out << "    " << m << '\n';
  out << "  cHasCmd=" << (cHasCmd ? 1 : 0) << '\n';
}
