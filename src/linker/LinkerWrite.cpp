// The end of a link: lay out and check the executable, write it, then the full map
// file over the partial one.
#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "coff/ImageIO.h"
#include "common/FileInfo.h"
#include "common/NameHash.h"
#include "linker/Linker.h"
#include "linker/MapFile.h"

namespace {

// The identity of an existing file; false for a name that names none yet.
bool identify(const char *name, struct stat &st) { return *name != '\0' && ::stat(name, &st) == 0; }

// The parts of every numbered section of out, in number order, from what the steps
// that made them recorded (recorded, by number in index; scns, the numbering they
// made, which leads the table of numbers); the sections numbered after them, the
// fills, are found by name. False when the table of numbers does not begin with
// that numbering, or the tables hold an entry that none of these is, as in an output
// not made by those steps: the tables' names are then matched as for any object.
bool recordedParts(const Coff &out, const ScnIndex &index, const std::vector<uint32_t> &scns,
                   const std::vector<coffio::ScnParts> &recorded, std::vector<coffio::ScnParts> &parts) {
  if (out.cScnNum.size() < scns.size() || !out.cRelocs.empty()) return false;
  parts.reserve(out.cScnNum.size());
  size_t headers = 0, contents = 0, lines = 0;
  auto entry = out.cScnNum.begin();
  auto take = [&](const coffio::ScnParts &p) {
    parts.push_back(p);
    headers += p.hdr != nullptr;
    contents += p.data != nullptr;
    lines += p.lines != nullptr;
    ++entry;
  };
  for (const uint32_t scn : scns) {
    if (scn >= recorded.size() || !tova::sameName(entry->second, index.name(scn))) return false;
    coffio::ScnParts p = recorded[scn];
    p.name = &entry->second;
    take(p);
  }
  while (entry != out.cScnNum.end()) {
    const std::string &name = entry->second;
    const SectionKey key(name);
    take({&name, out.cScnHdr.find(key), out.cRawData.find(key), nullptr, out.cLineNums.find(key)});
  }
  // Each part recorded is its own section's entry, so as many as the table holds
  // are every entry.
  return headers == out.cScnHdr.size() && contents == out.cRawData.size() && lines == out.cLineNums.size();
}

// An output of the link that exists already, as the file system knows it.
struct ExistingOutput {
  const std::string *name;
  const char *kind;
  dev_t dev;
  ino_t ino;
};

// The outputs that exist already: an output yet to be made is none of the inputs,
// which all exist.
std::vector<ExistingOutput> existingOutputs(const std::string &executable, const std::string &map) {
  std::vector<ExistingOutput> found;
  for (const auto &[output, kind] : {std::pair{&executable, "output file"}, std::pair{&map, "map file"}}) {
    struct stat st;
    if (identify(output->c_str(), st)) found.push_back({output, kind, st.st_dev, st.st_ino});
  }
  return found;
}

// The place among outputs of the first that is the file that name names; the count
// of outputs when none is.
size_t outputAt(std::span<const ExistingOutput> outputs, const char *name) {
  struct stat in;
  if (!identify(name, in)) return outputs.size();
  for (size_t at = 0; at < outputs.size(); ++at)
    if (in.st_dev == outputs[at].dev && in.st_ino == outputs[at].ino) return at;
  return outputs.size();
}

std::string overwrites(const ExistingOutput &output, const char *inputKind, const std::string &name) {
  return std::string(output.kind) + " '" + *output.name + "' would overwrite the " + inputKind + " '" + name + "'.";
}

}  // namespace

// Checked once the inputs are found and before anything is written: an output that
// is an input would destroy it (and the link would read what it is writing), and the
// executable and the map under one name would leave only the one written last.
bool Linker::verifyOutputFiles(std::string &err) {
  if (!cMapFile.empty() && tova::sameOutput(cMapFile, cOutputFile)) {
    err = "map file '" + cMapFile + "' would overwrite the output file '" + cOutputFile + "'.";
    return false;
  }
  const std::vector<ExistingOutput> outputs = existingOutputs(cOutputFile, cMapFile);
  if (outputs.empty()) return true;
  const std::pair<const std::list<std::string> *, const char *> inputs[] = {
      {&cObjectFile, "object file"}, {&cLibraryFile, "library file"}, {&cCmdFiles, "linker command file"}};
  // The input reported is the first that the executable is, else the first that the
  // map file is; each input is asked of the file system once, for both outputs.
  size_t first = outputs.size();
  for (const auto &[names, inputKind] : inputs) {
    for (const std::string &name : *names) {
      const size_t at = outputAt(std::span(outputs).first(first), name.c_str());
      if (at == first) continue;
      first = at;
      err = overwrites(outputs[at], inputKind, name);
      if (first == 0) return false;
    }
  }
  return first == outputs.size();
}

// Checked once every input is in and its names are merged, before anything is
// written: an output over a source that an input's file entries name would destroy
// the source, and the listing made from the executable would show the executable's
// bytes as that source.
bool Linker::verifySourceFiles(std::string &err) {
  // The names the merge gathered are given up here, needed or not.
  std::vector<uint32_t> sources;
  sources.swap(cSourceNames);
  const std::vector<ExistingOutput> outputs = existingOutputs(cOutputFile, cMapFile);
  if (outputs.empty()) return true;
  // The merged table holds each name once, so a source is known by its offset there.
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  for (const uint32_t source : sources) {
    // The merge moved each offset to the start of its string in the merged table,
    // where every string is ended by a NUL.
    const char *name = cOutput.cStrTbl.text(source).data();
    const size_t at = outputAt(outputs, name);
    if (at == outputs.size()) continue;
    err = overwrites(outputs[at], "source file", name);
    return false;
  }
  return true;
}

bool Linker::writeOutput(std::string &err) {
  // Numbers past the limit would fail the check below once for every symbol of them.
  if (cOutput.cScnNum.size() > Coff::kMaxSections) {
    err = "The link makes " + std::to_string(cOutput.cScnNum.size()) + " sections, more than the " +
          std::to_string(Coff::kMaxSections) + " an executable can number.";
    return false;
  }
  auto verified = [&] {
    if (cOutput.verify()) return true;
    err = "Internal Coff output file is corrupt.";
    return false;
  };
  // A failed write leaves no truncated executable behind: see Coff::write.
  std::vector<coffio::ScnParts> parts;
  const bool written = recordedParts(cOutput, cScnIndex, cOutputScns, cOutputParts, parts)
                           ? coffio::layOutAndWrite(cOutput, std::move(parts), ".telvar-", verified)
                           : coffio::layOutAndWrite(cOutput, ".telvar-", verified);
  if (!written) return false;
  if (cMapFile.empty()) return true;
  // A map that could not be written after placement was reported then; the full one
  // would only fail and be reported again. The link still fails for want of it.
  if (cMapUnwritten) return false;
  // The map file reads the headers, the symbols and their names: the contents and
  // the line numbers of the sections written go before it is made.
  cOutput.cRawData.clear();
  cOutput.cLineNums.clear();
  std::vector<int>().swap(cOutput.cSymKinds);
  return MapFile::write(cMapFile, cOutput, calcProgMemSize());
}
