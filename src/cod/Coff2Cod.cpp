#include "cod/Coff2Cod.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "LanguageToolShared/mgproc.h"
#include "coff/Coff.h"
#include "coff/ProgramSections.h"
#include "common/Assert.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/FileInfo.h"
#include "common/OutputNames.h"
#include "common/TextUtil.h"
#include "common/Version.h"
#include "linker/ScnAddr.h"

namespace {

constexpr uint32_t kPageBytes = 0x10000;
constexpr uint32_t kBlockBytes = 512;
// Directories are blocks too, and the reader follows block numbers as signed 16-bit values.
constexpr uint32_t kMaxPages = 0x7FFF;
constexpr size_t kMaxSourceName = 62;
constexpr size_t kMaxShortName = 12;
constexpr size_t kMaxLongName = 127;
constexpr uint8_t kTypeAddress = 46;
constexpr uint8_t kTypeConstant = 47;

constexpr int kClassExternal = 2;
constexpr int kClassStatic = 3;
constexpr int kClassLabel = 6;
constexpr int kClassFile = 103;

// The byte at which a section starts in the image, in 32 bits as the page model counts.
uint64_t firstByte(uint32_t bytesPerLocation, uint32_t location) {
  return static_cast<uint32_t>(bytesPerLocation * location);
}

// False, after an error, when an output of this run would replace the named file.
bool sparesFile(const Coff &coff, bool noListing, const std::string &name, const char *role,
                const char *where) {
  std::vector<std::string> outputs{Coff2Cod::codFileName(coff.cName)};
  if (!noListing) outputs.push_back(Coff2Cod::listFileName(coff.cName));
  for (const auto &out : outputs) {
    if (tova::sameFile(out, name)) {
      Error::report(Error::error, where,
                    "Output file '" + out + "' would overwrite the " + role + " file '" + name + "'.");
      return false;
    }
  }
  return true;
}

}  // namespace

Coff2Cod::Coff2Cod() = default;
Coff2Cod::~Coff2Cod() = default;

std::string Coff2Cod::codFileName(const std::string &coffName) { return tova::codFileName(coffName); }
std::string Coff2Cod::listFileName(const std::string &coffName) { return tova::listFileName(coffName); }

Cod *Coff2Cod::transform(Coff &coff, int32_t length, bool noListing) {
  pageLength = length;
  lineCount = 0;
  if (!checkInput(coff, noListing)) return nullptr;
  buildLineMap(coff);
  createDirectory(coff);
  if (!createRawDataAndMemoryMap(coff)) return nullptr;
  if (!createSourceFileInfo(coff)) return nullptr;
  if (!checkSources(coff, noListing)) return nullptr;
  createSymbolTables(coff);
  if (noListing) return this;
  return createListFile(coff) ? this : nullptr;
}

// Everything that would otherwise stop the program half-way, tested before any output:
// a processor the device table does not know, and outputs that would replace the input.
bool Coff2Cod::checkInput(Coff &coff, bool noListing) {
  static const char *where = "Coff2Cod::checkInput()";
  if (!isTovaProcTypeSupported(coff.cOptHdr.proc_type)) {
    Error::report(Error::error, where, "Unsupported processor type in file '" + coff.cName + "'");
    return false;
  }
  if (!sparesFile(coff, noListing, coff.cName, "input", where)) return false;
  if (!noListing && tova::sameOutput(listFileName(coff.cName), codFileName(coff.cName))) {
    Error::report(Error::error, where,
                  "Output file '" + listFileName(coff.cName) + "' would overwrite the output file '" +
                      codFileName(coff.cName) + "'.");
    return false;
  }
  indexSymbols(coff);
  return true;
}

// One walk of the symbol table shared by every step, so that all agree on which
// slots are symbols: each symbol's whole aux run is stepped over, and the walk
// always advances.
void Coff2Cod::indexSymbols(const Coff &coff) {
  cSymbolCount = static_cast<uint32_t>(coff.cSymbols.size());
  cPrimarySlots.clear();
  for (uint32_t slot = 0; slot < cSymbolCount;) {
    cPrimarySlots.push_back(slot);
    slot += 1 + static_cast<uint32_t>(numAux(coff.cSymbols[slot]));
  }
}

bool Coff2Cod::isFileEntry(const Coff &coff, uint32_t slot) const {
  return coff.cSymbols[slot].n_sclass == kClassFile;
}

void Coff2Cod::createDirectory(Coff &coff) {
  cDirectory.push_back(Directory());
  Directory &dir = cDirectory.front();
  cCodName = codFileName(coff.cName);
  // The file itself is written under its whole name; Source records what fits.
  Directory::putText(cCodName, dir.SourceLen, dir.Source, sizeof dir.Source);
  Directory::putText(Version::coff2cod_short(), dir.VersionLen, dir.Version, sizeof dir.Version);
  Directory::putText(Version::notice(), dir.NoticeLen, dir.Notice, sizeof dir.Notice);
  ProcessorId proc = convertTovaProcType(coff.cOptHdr.proc_type);
  Directory::putText(getTovaProcName(proc), dir.ProcessorLen, dir.Processor, sizeof dir.Processor);
}

bool Coff2Cod::createRawDataAndMemoryMap(Coff &coff) {
  static const char *where = "Coff2Cod::createRawDataAndMemoryMap()";
  ProcessorId proc = convertTovaProcType(coff.cOptHdr.proc_type);
  const uint32_t b = (getRomWidth(proc) + 7) / 8;
  TOVA_ASSERT("src/cod/Coff2Cod", b == 1 || b == 2);

  cMemoryMapList.emplace_back();
  cRawDataMap.emplace_back();
  cLineInfoTable.emplace_back();

  std::vector<ScnAddr> sections;
  std::vector<SectionSpan> spans;
  for (const ProgramSection &s : programSections(coff)) {
    sections.emplace_back(*s.cName, s.cHdr->s_paddr);
    spans.push_back({s.cName, firstByte(b, s.cHdr->s_paddr), s.cData->size()});
  }
  std::stable_sort(sections.begin(), sections.end(), scnaddr_less);

  if (Debug("Coff2Cod::createRawDataAndMemoryMap")) {
    std::printf("Coff2Cod::createRawDataAndMemoryMap: \n");
    for (const auto &s : sections)
      std::printf("  scnName=%s, addr=%s\n", s.cName.c_str(), hexPrint(s.cAddr, 4).c_str());
  }

  if (sections.empty()) {
    Error::report(Error::error, where,
                  "Coff file '" + coff.cName + "' must contain at least one 'code' or 'romdata' section.");
    return false;
  }
  // A later section's bytes would silently replace an earlier one's in the blocks.
  if (!checkSpansApart(spans, coff.cName, where)) return false;

  for (const auto &s : sections) {
    const Data &data = coff.cRawData.find(s.cName)->second;
    const uint8_t *bytes = data.bytes();
    const uint64_t start = firstByte(b, s.cAddr);
    const uint64_t last = start + data.size() - 1;
    if (last > 0xFFFFFFFFu || last / kPageBytes >= kMaxPages) {
      Error::report(Error::error, where,
                    "Coff file '" + coff.cName + "' section '" + s.cName +
                        "' lies beyond the program memory a COD file can describe.");
      return false;
    }
    const uint32_t p0 = static_cast<uint32_t>(start / kPageBytes);
    const uint32_t p1 = static_cast<uint32_t>(last / kPageBytes);
    while (cDirectory.size() <= p1) {
      Directory dir;
      dir.HighAddr = static_cast<int16_t>(cDirectory.size());
      cDirectory.push_back(dir);
      cMemoryMapList.emplace_back();
      cRawDataMap.emplace_back();
      cLineInfoTable.emplace_back();
    }
    size_t pos = 0;  // runs on across blocks and pages
    for (uint32_t p = p0; p <= p1; ++p) {
      const uint32_t lo = p == p0 ? static_cast<uint32_t>(start % kPageBytes) : 0;
      const uint32_t hi = p == p1 ? static_cast<uint32_t>(last % kPageBytes) : kPageBytes - 1;
      // The last byte is rounded up to the end of its location.
      cMemoryMapList[p].push_back(
          MemoryMap(static_cast<int16_t>(lo), static_cast<int16_t>(hi + (hi + 1) % b)));
      for (uint32_t k = lo / kBlockBytes; k <= hi / kBlockBytes; ++k) {
        const uint32_t from = k == lo / kBlockBytes ? lo % kBlockBytes : 0;
        const uint32_t to = k == hi / kBlockBytes ? hi % kBlockBytes : kBlockBytes - 1;
        const size_t n = to - from + 1;
        TOVA_ASSERT("src/cod/Coff2Cod", pos + n <= data.size());
        Block &block = cRawDataMap[p][static_cast<int>(k)];
        std::memcpy(block.Bytes.data() + from, bytes + pos, n);
        pos += n;
      }
    }
  }
  return true;
}

bool Coff2Cod::createSourceFileInfo(Coff &coff) {
  static const char *where = "Coff2Cod::createSourceFileInfo()";
  for (uint32_t slot : cPrimarySlots) {
    if (!isFileEntry(coff, slot)) continue;
    if (coff.cSymbols[slot].n_numaux < 1 || slot + 1 >= cSymbolCount) {
      std::ostringstream msg;
      msg << "Coff file '" << coff.cName << "' has a .file entry without its aux entry (symbol " << slot
          << ").";
      Error::report(Error::error, where, msg);
      return false;
    }
    std::string name = auxFileName(coff, slot);
    if (name.size() > kMaxSourceName) {
      Error::report(Error::error, where,
                    "Source file '" + name + "' name exceeds file format maximum of 62 characters.");
      return false;
    }
    fileNumbers[static_cast<int32_t>(slot)] = static_cast<int32_t>(cSourceName.size());
    cSourceName.push_back(SourceName(name));
  }
  return true;
}

// The outputs never replace a source file: it would be lost, and a listing that
// lists itself grows without end.
bool Coff2Cod::checkSources(Coff &coff, bool noListing) {
  for (const SourceName &source : cSourceName)
    if (!sparesFile(coff, noListing, source.name(), "source", "Coff2Cod::checkSources()")) return false;
  return true;
}

void Coff2Cod::createSymbolTables(Coff &coff) {
  for (uint32_t slot : cPrimarySlots) {
    const syment &sym = coff.cSymbols[slot];
    int sclass = sym.n_sclass;
    if (sclass != kClassExternal && sclass != kClassStatic && sclass != kClassLabel) continue;
    if (sym.n_scnum <= 0) continue;

    uint8_t type = kTypeConstant;
    auto num = coff.cScnNum.find(sym.n_scnum);
    if (num != coff.cScnNum.end()) {
      auto hdr = coff.cScnHdr.find(num->second);
      if (hdr != coff.cScnHdr.end()) {
        Coff::ScnType kind = Coff::getScnType(hdr->second);
        if (kind == Coff::code || kind == Coff::romdata) type = kTypeAddress;
      }
    }

    std::string name = Coff::getName(sym, coff.cStrTbl);
    // A record with an empty name would read back as the end of its table.
    if (name.empty()) continue;
    cSymbol.push_back(Symbol(name.substr(0, kMaxShortName), static_cast<SymbolTypes>(type),
                             static_cast<int16_t>(sym.n_value & 0xFFFF)));
    LongSymbol longSym;
    longSym.Name = name.substr(0, kMaxLongName);
    longSym.NameLen = static_cast<uint8_t>(longSym.Name.size());
    longSym.Type = type;
    longSym.Value = static_cast<int32_t>(sym.n_value);
    cLongSymbol.push_back(longSym);
  }
}

bool Coff2Cod::placeOutputs(tova::OutFile &codFile) {
  if (listFile.path().empty()) return Cod::place(codFile);
  // The listing first, as it was complete first.
  tova::OutFile *files[] = {&listFile, &codFile};
  // Held past the renames only where an old file is kept: a signal then ends the run
  // once the reports below have said where, as each goes.
  tova::SignalsHeld held;
  const size_t placed = tova::OutFile::placeTogether(files, held);
  if (placed == 2) {
    // Only the listing waits for the COD file with its old file beside it.
    if (listFile.dropRefused())
      Error::warnAlways("Coff2Cod::createListFile()", tova::leftOld("list file", listFile.path(), listFile.oldKept()));
  } else if (placed == 0) {
    Error::report(Error::error, "Coff2Cod::createListFile()",
                  tova::cannotWrite("list file", listFile.path(), listFile.placeError()));
    if (listFile.undoRefused())
      Error::report(Error::error, "Coff2Cod::createListFile()",
                    tova::keptAside("list file", listFile.path(), listFile.oldKept()));
  } else if (placed == 1) {
    Cod::reportUnplaced(codFile);
    if (listFile.undoRefused())
      Error::report(Error::error, "Coff2Cod::createListFile()",
                    tova::keptNew("list file", listFile.path(), listFile.oldKept()));
  }
  return placed == 2;
}

uint32_t Coff2Cod::auxIncline(const Coff &coff, uint32_t fileSlot) const {
  return auxOf<aux_file>(coff.cSymbols[fileSlot + 1]).x_incline;
}

std::string Coff2Cod::auxFileName(const Coff &coff, uint32_t fileSlot) const {
  return Coff::getName(auxOf<aux_file>(coff.cSymbols[fileSlot + 1]), coff.cStrTbl);
}
