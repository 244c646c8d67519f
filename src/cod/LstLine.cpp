#include "cod/LstLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "LanguageToolShared/mginst.h"
#include "LanguageToolShared/mgproc.h"
#include "cod/Coff2Cod.h"
#include "cod/SourceText.h"
#include "common/Assert.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/Version.h"

bool LstLine::operator<(const LstLine &other) const {
  if (secName != other.secName) return secName < other.secName;
  return lineno.l_paddr < other.lineno.l_paddr;
}

bool LstLine::operator==(const LstLine &other) const {
  return secName == other.secName && lineno.l_paddr == other.lineno.l_paddr;
}

// ---------------------------------------------------------------------------
// Line map

void Coff2Cod::buildLineMap(Coff &coff) {
  // Sections in name order, so one source line lists the entries of the
  // section whose name sorts first before those of the others.
  for (const auto &[name, hdr] : coff.cScnHdr) {
    if (Coff::getScnType(hdr) != Coff::code) continue;
    auto lines = coff.cLineNums.find(name);
    if (lines == coff.cLineNums.end()) continue;
    for (const coff_lineno &entry : lines->second) {
      cLine[static_cast<int32_t>(entry.l_srcndx)][static_cast<int32_t>(entry.l_lnno)].push_back(
          LstLine(name, entry));
    }
  }

  if (Debug("Coff2Cod::buildLineMap")) {
    std::cout << "Coff2Cod::buildLineMap() - Dumping contents of cLine: \n";
    for (const auto &[srcndx, lines] : cLine)
      for (const auto &[lnno, list] : lines)
        for (const LstLine &l : list)
          std::cout << "   srcndx=" << srcndx << ",  linenum=" << lnno << ",  paddr=" << l.lineno.l_paddr
                    << ",  secName=" << l.secName << "\n";
  }
}

// ---------------------------------------------------------------------------
// Listing

namespace {

constexpr uint8_t kFlagBanner = 0x02;
constexpr uint8_t kFlagFirstRow = 0x80;
constexpr uint8_t kFlagFurtherRow = 0x00;
constexpr uint8_t kFlagNoCode = 0x90;
// The most bytes of sources that the files being listed (one and those it includes,
// one inside the other) hold in memory at once; a source beyond them is read through a
// window instead, as it is listed.
constexpr uint64_t kHeldSources = uint64_t{64} << 20;

std::string padRight(const std::string &text, size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

// A source that is there and cannot be read is a fault of the system (no permission,
// an I/O error, too many open files), not a source left behind on another machine:
// the user hears of it without /v, and of how much of the file the listing lacks.
void reportUnreadable(const std::string &name, const std::string &reason, uint32_t linesListed) {
  std::string message = "Could not read source file '" + name + "': " + reason + ".\n";
  if (linesListed == 0)
    message += "This file will not be present in the list file.";
  else
    message += "This file will not be present in the list file beyond line " + std::to_string(linesListed) + ".";
  Error::warnAlways("Coff2Cod::doNextFile()", message);
}

std::string hexText(uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

}  // namespace

struct Coff2Cod::SourceFrame {
  SourceText text;
  uint32_t fileSlot = 0;
  int fileNum = 0;
  std::string name;
  uint64_t heldWithin = 0;  // bytes of sources held by this frame and those it lies in
  uint32_t line = 0;
  // Rows still to pass before the next one is disassembled: the second word of a
  // two-word instruction shows no disassembly of its own.
  uint8_t pending = 1;
  const std::map<int32_t, std::list<LstLine>> *lines = nullptr;
};

void Coff2Cod::indexMarkers(const Coff &coff) {
  cMarkers.clear();
  cBoundaries.clear();
  cSwitches.clear();
  for (uint32_t slot : cPrimarySlots) {
    Marker m{slot, Marker::file, 0};
    if (isFileEntry(coff, slot)) {
      m.kind = Marker::file;
      m.value = auxIncline(coff, slot);
    } else {
      // A name may stand in the string table however short it is.
      const std::string text = Coff::getName(coff.cSymbols[slot], coff.cStrTbl);
      // As a view, a name is told from each marker by its length first: most are none.
      const std::string_view name = text;
      if (name == ".eof") {
        m.kind = Marker::eof;
      } else if (name == ".list") {
        m.kind = Marker::list;
        m.value = coff.cSymbols[slot].n_value;
      } else if (name == ".nolist") {
        m.kind = Marker::nolist;
        m.value = coff.cSymbols[slot].n_value;
      } else {
        continue;
      }
    }
    if (m.kind == Marker::file || m.kind == Marker::eof) cBoundaries.push_back(cMarkers.size());
    cMarkers.push_back(m);
  }
}

size_t Coff2Cod::firstMarkerAt(uint32_t slot) const {
  auto it = std::lower_bound(cMarkers.begin(), cMarkers.end(), slot,
                             [](const Marker &m, uint32_t s) { return m.slot < s; });
  return static_cast<size_t>(it - cMarkers.begin());
}

// Index into cBoundaries of the first .file or .eof at or after the slot.
size_t Coff2Cod::firstBoundaryAt(uint32_t slot) const {
  auto it = std::lower_bound(cBoundaries.begin(), cBoundaries.end(), slot,
                             [this](size_t i, uint32_t s) { return cMarkers[i].slot < s; });
  return static_cast<size_t>(it - cBoundaries.begin());
}

bool Coff2Cod::getNextFileIndex(uint32_t &slot) const {
  for (size_t i = firstBoundaryAt(slot); i < cBoundaries.size(); ++i) {
    const Marker &m = cMarkers[cBoundaries[i]];
    if (m.kind == Marker::file) {
      slot = m.slot;
      return true;
    }
  }
  slot = cSymbolCount;
  return false;
}

bool Coff2Cod::getEofIndex(uint32_t &slot) const {
  for (size_t i = firstBoundaryAt(slot); i < cBoundaries.size(); ++i) {
    const Marker &m = cMarkers[cBoundaries[i]];
    if (m.kind == Marker::eof) {
      slot = m.slot + 1;
      return true;
    }
  }
  slot = cSymbolCount;
  return false;
}

bool Coff2Cod::hasInclude(uint32_t slot, uint32_t line) const {
  static Debug trace("Coff2Cod::hasInclude");
  if (trace) std::cout << "Coff2Cod::hasInclude() - index=" << slot << " line=" << line << "\n";
  size_t i = firstBoundaryAt(slot);
  if (i == cBoundaries.size()) return false;
  const Marker &m = cMarkers[cBoundaries[i]];
  if (m.kind != Marker::file) return false;
  bool found = m.value == line || (m.value == 0 && m.slot == slot);
  if (found && trace)
    std::cout << "Coff2Cod::hasInclude() - found index=" << m.slot << " line=" << line << "\n";
  return found;
}

// Of the .list and .nolist entries up to the next .file or .eof, the first one
// given for this line decides.
void Coff2Cod::updateListOn(uint32_t slot, uint32_t line) {
  size_t first = firstMarkerAt(slot);
  auto run = cSwitches.find(first);
  if (run == cSwitches.end()) {
    std::unordered_map<uint32_t, bool> switches;
    for (size_t i = first; i < cMarkers.size(); ++i) {
      const Marker &m = cMarkers[i];
      if (m.kind == Marker::file || m.kind == Marker::eof) break;
      switches.emplace(m.value, m.kind == Marker::list);
    }
    run = cSwitches.emplace(first, std::move(switches)).first;
  }
  auto hit = run->second.find(line);
  if (hit != run->second.end()) listOn = hit->second;
}

// A source file that cannot be read takes everything it stands for with it: its
// own switches, the files it includes and its .eof.
void Coff2Cod::skipMissingFile(uint32_t &slot) {
  int depth = 0;
  for (size_t i = firstBoundaryAt(slot + 1); i < cBoundaries.size(); ++i) {
    const Marker &m = cMarkers[cBoundaries[i]];
    if (m.kind == Marker::file) {
      ++depth;
    } else if (depth-- == 0) {
      slot = m.slot + 1;
      return;
    }
  }
  slot = cSymbolCount;
}

void Coff2Cod::addLineInfo(uint32_t directory, int fileNum, uint8_t flags, uint32_t line,
                           uint32_t address) {
  if (directory >= cLineInfoTable.size()) directory = 0;
  cLineInfoTable[directory].push_back(LineInfo(static_cast<int8_t>(fileNum & 0xFF), flags,
                                               static_cast<int16_t>(line & 0xFFFF),
                                               static_cast<int16_t>(address & 0xFFFF)));
}

void Coff2Cod::lstBanner(bool first) {
  auto record = [this] { addLineInfo(0, 0, kFlagBanner, 1, 0); };
  if (first)
    cBannerTime = tova::now();
  else
    listFile.write("\f\n");
  record();
  listFile.write(std::string(Version::coff2cod()) + "\n");
  record();
  listFile.write(std::string(Version::notice()) + "\n");
  record();
  listFile.write("Listing File Generated: " + tova::ctimeText(cBannerTime) + "\n\n");
  record();
  record();
  listFile.write("\n");
  record();
  listFile.write(padRight("Address", 9) + padRight("Value", 9) + padRight("Disassembly", 25) +
                  padRight("Source", 81) + "File\n");
  record();
  listFile.write(std::string(7, '-') + "  " + std::string(7, '-') + "  " + std::string(23, '-') + "  " +
                  std::string(79, '-') + "  " + std::string(5, '-') + "\n");
  record();
}

void Coff2Cod::doBanner() {
  ++lineCount;
  if (pageLength != 0 && lineCount % pageLength == 0) lstBanner(false);
}

void Coff2Cod::writeRow(const std::string &address, const std::string &value, const std::string &disasm,
                        const std::string &source, const std::string &file) {
  listFile.write(padRight(address, 6) + "   " + padRight(value, 6) + "   " + padRight(disasm, 24) + " " +
                  padRight(source, 80) + " " + file + "\n");
}

bool Coff2Cod::createListFile(Coff &coff) {
  const std::string name = listFileName(coff.cName);
  if (!listFile.replace(name, tova::OutFile::text, ".sandril-")) {
    Error::report(Error::error, "Coff2Cod::createListFile()",
                  tova::cannotOpenForWriting("list file", name, listFile.createError()));
    return false;
  }
  ProcessorId proc = convertTovaProcType(coff.cOptHdr.proc_type);
  cInstSet = getInstSet(proc);
  cBytesPerAddr = (getRomWidth(proc) + 7) / 8;
  TOVA_ASSERT("src/cod/LstLine", cBytesPerAddr == 1 || cBytesPerAddr == 2);
  indexMarkers(coff);

  lstBanner(true);
  uint32_t slot = 0;
  while (getNextFileIndex(slot)) {
    listOn = true;
    doNextFile(coff, slot);
  }
  // It takes its name with the COD file (placeOutputs), once that is written too.
  if (!listFile.finish()) {
    Error::report(Error::error, "Coff2Cod::createListFile()", tova::cannotWrite("list file", name));
    return false;
  }
  return true;
}

// Opens the source file of the .file entry at slot and stacks it; a file that cannot
// be read is reported and skipped with all its entries.
bool Coff2Cod::openSource(Coff &coff, uint32_t &slot, std::vector<SourceFrame> &frames) {
  const uint32_t f = slot;
  auto number = fileNumbers.find(static_cast<int32_t>(f));
  SourceFrame frame;
  frame.fileSlot = f;
  frame.fileNum = number == fileNumbers.end() ? 0 : number->second;
  frame.name = auxFileName(coff, f);
  const uint64_t heldWithout = frames.empty() ? 0 : frames.back().heldWithin;
  const uint64_t room = kHeldSources - std::min(heldWithout, kHeldSources);
  std::string reason;
  if (!frame.text.open(frame.name, listFileName(coff.cName), room, reason)) {
    skipMissingFile(slot);
    if (reason.empty())
      Error::report(Error::warning, "Coff2Cod::doNextFile()",
                    "Could not open source file '" + frame.name +
                        "'.\nThis file will not be present in the list file.");
    else
      reportUnreadable(frame.name, reason, 0);
    return false;
  }
  frame.heldWithin = heldWithout + frame.text.held();
  auto lines = cLine.find(static_cast<int32_t>(f));
  if (lines != cLine.end()) frame.lines = &lines->second;
  slot = f + 2;
  frames.push_back(std::move(frame));
  return true;
}

// Lists the source file of the next .file entry with the files it includes, each
// right after its including line. Nesting is kept on a stack of its own, so deep
// include chains in a damaged executable cannot exhaust the call stack.
bool Coff2Cod::doNextFile(Coff &coff, uint32_t &slot) {
  if (!getNextFileIndex(slot)) return true;
  std::vector<SourceFrame> frames;
  if (!openSource(coff, slot, frames)) return false;
  std::string text;
  while (!frames.empty()) {
    SourceFrame &frame = frames.back();
    if (!frame.text.nextLine(text)) {
      // The file ends where it could not be read further, as at its end.
      if (frame.text.error() != 0) reportUnreadable(frame.name, std::strerror(frame.text.error()), frame.line);
      frames.pop_back();
      getEofIndex(slot);
      continue;
    }
    // The listing is text: a stray NUL ends what is shown of its line.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    ++frame.line;
    updateListOn(slot, frame.line);
    if (listOn) listSourceLine(coff, frame, text);
    if (hasInclude(slot, frame.line) && getNextFileIndex(slot)) openSource(coff, slot, frames);
  }
  return true;
}

void Coff2Cod::listSourceLine(Coff &coff, SourceFrame &frame, const std::string &text) {
  const std::list<LstLine> *entries = nullptr;
  if (frame.lines && frame.line <= 0xFFFF) {
    auto hit = frame.lines->find(static_cast<int32_t>(frame.line));
    if (hit != frame.lines->end()) entries = &hit->second;
  }
  if (!entries) {
    writeRow("", "", "", text, frame.name);
    addLineInfo(0, frame.fileNum, kFlagNoCode, frame.line, 0);
    doBanner();
    return;
  }
  bool first = true;
  for (const LstLine &entry : *entries) {
    writeCodeRow(coff, frame, entry, first, text);
    first = false;
  }
}

// One row per code address. A word that the section's data does not hold (an
// address outside the section, or a section without data) is shown as absent.
void Coff2Cod::writeCodeRow(Coff &coff, SourceFrame &frame, const LstLine &entry, bool first,
                            const std::string &text) {
  const uint32_t address = entry.lineno.l_paddr;
  addLineInfo(address / (0x10000 / cBytesPerAddr), frame.fileNum, first ? kFlagFirstRow : kFlagFurtherRow,
              frame.line, address);

  bool present = false;
  uint16_t word = 0;
  uint16_t next = 0;
  auto hdr = coff.cScnHdr.find(entry.secName);
  auto data = coff.cRawData.find(entry.secName);
  if (hdr != coff.cScnHdr.end() && data != coff.cRawData.end() && address >= hdr->second.s_paddr) {
    const uint64_t offset = static_cast<uint64_t>(address - hdr->second.s_paddr) * cBytesPerAddr;
    const uint64_t size = data->second.size();
    const uint8_t *bytes = data->second.bytes();
    if (offset + 2 <= size) {
      present = true;
      word = static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
      if (offset + 4 <= size) next = static_cast<uint16_t>(bytes[offset + 2] | bytes[offset + 3] << 8);
    }
  }

  std::string disasmText;
  bool disassemble = frame.pending == 0 || --frame.pending == 0;
  if (disassemble) {
    if (!present) {
      frame.pending = 0;
    } else if (isOpcodeValid(word, cInstSet)) {
      disasmText = disasm(address, word, next, &frame.pending, cInstSet);
    } else {
      disasmText = "??? Illegal Opcode";
    }
  }
  writeRow(hexText(address, 6), present ? hexText(word, 4) : "", disasmText, first ? text : "",
           first ? frame.name : "");
  doBanner();
}
