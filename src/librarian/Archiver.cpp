#include "librarian/Archiver.h"

#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "coff/Archive.h"
#include "coff/Coff.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"

namespace {

using MemberIt = std::list<std::unique_ptr<Coff>>::iterator;

// Members by name, each name's members in library order, so that every lookup of a
// command finds the first member of a name without walking the whole list.
class MemberIndex {
public:
  explicit MemberIndex(Archive &archive) {
    for (auto it = archive.cCoffs.begin(); it != archive.cCoffs.end(); ++it) cByName[(*it)->cName].push_back(it);
  }
  bool find(const std::string &name, MemberIt &it) const {
    auto found = cByName.find(name);
    if (found == cByName.end() || found->second.empty()) return false;
    it = found->second.front();
    return true;
  }
  void add(const std::string &name, MemberIt it) { cByName[name].push_back(it); }
  void dropFirst(const std::string &name) { cByName[name].pop_front(); }

private:
  std::map<std::string, std::deque<MemberIt>> cByName;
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
  switch (cCmd) {
    case create:
      return cmdCreate();
    case list:
      return cmdList();
    case remove:
      return cmdDelete();
    case replace:
      return cmdReplace();
    case extract:
      return cmdExtract();
  }
  return false;
}

bool Archiver::cmdCreate() {
  cLibrary = std::make_unique<Archive>();
  Archive &archive = *cLibrary;
  archive.cName = cArchive;
  for (const auto &name : cMembers) {
    auto coff = Coff::make(name);
    if (!coff) return false;
    archive.cCoffs.push_back(std::move(coff));
  }
  if (Debug("Archiver::cmdCreate")) archive.print(std::cout);
  if (!archive.makeSymbols()) return false;
  return archive.write();
}

bool Archiver::cmdList() {
  cLibrary = Archive::make(cArchive);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  if (Error::isQuiet()) return true;
  std::string line;
  for (const auto &member : archive->cCoffs) {
    std::string quoted = "'" + member->cName + "'";
    std::string date = tova::ctimeText(static_cast<std::time_t>(member->cFileHdr.f_timdat));
    line.resize(quoted.size() + date.size() + 64);
    int n = std::snprintf(line.data(), line.size(), "Member: %-25s  Size: %-6lu Date: %s \n", quoted.c_str(),
                          static_cast<unsigned long>(member->size()), date.c_str());
    std::cout.write(line.data(), n);
  }
  std::cout.flush();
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
  if (!ok || !archive->makeSymbols()) return false;
  return archive->write();
}

bool Archiver::cmdReplace() {
  cLibrary = Archive::make(cArchive);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  MemberIndex index(*archive);
  for (const auto &name : cMembers) {
    auto coff = Coff::make(name);
    if (!coff) return false;
    MemberIt it;
    if (index.find(name, it)) {
      *it = std::move(coff);
    } else {
      archive->cCoffs.push_back(std::move(coff));
      index.add(name, std::prev(archive->cCoffs.end()));
    }
  }
  if (!archive->makeSymbols()) return false;
  return archive->write();
}

bool Archiver::cmdExtract() {
  cLibrary = Archive::make(cArchive);
  Archive *archive = cLibrary.get();
  if (!archive) return false;
  struct Job {
    Coff *member;
    std::string name;
    std::string target;
  };
  std::vector<Job> jobs;
  if (cMembers.empty()) {
    for (auto &member : archive->cCoffs) jobs.push_back({member.get(), member->cName, ""});
  } else {
    MemberIndex index(*archive);
    bool found = true;
    for (const auto &name : cMembers) {
      MemberIt it;
      if (index.find(name, it)) {
        jobs.push_back({it->get(), name, ""});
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
  if (!usable) return false;
  for (const auto &job : jobs) {
    printLine("Extracting member '" + job.name + "'.\n");
    job.member->cName = job.target;
    Archive::fixLayout(*job.member);
    if (!job.member->write()) return false;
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
