#include "linker/MapFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <vector>

#include "LanguageToolShared/mgproc.h"
#include "common/Assert.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/TextIO.h"
#include "common/TextUtil.h"
#include "common/Version.h"
#include "linker/SymbolWalk.h"

namespace {

// Rows are formatted into a buffer on the stack; only a row longer than that is
// formatted a second time.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  std::string text;
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    text.assign(buffer, static_cast<size_t>(n));
  } else if (n > 0) {
    text.resize(static_cast<size_t>(n));
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  }
  va_end(again);
  return text;
}

// The file's text, written out in pieces so that a large map never sits in memory whole.
class Sink {
public:
  explicit Sink(tova::OutFile &file) : cFile(file) {}
  Sink &operator+=(const std::string &text) {
    cPending += text;
    if (cPending.size() >= 1 << 16) flush();
    return *this;
  }
  // Room for n more bytes at the end of the text; done says where the bytes
  // written there end.
  char *room(size_t n) {
    const size_t at = cPending.size();
    cPending.resize(at + n);
    return cPending.data() + at;
  }
  void done(const char *end) {
    cPending.resize(static_cast<size_t>(end - cPending.data()));
    if (cPending.size() >= 1 << 16) flush();
  }
  // False once any write has failed.
  bool flush() {
    cOk = cFile.write(cPending) && cOk;
    cPending.clear();
    return cOk;
  }

private:
  tova::OutFile &cFile;
  std::string cPending;
  bool cOk = true;
};

// Addresses and sizes show six digits; a value that needs more is shown whole.
std::string hexValue(uint32_t value) { return hexPrint(value, value > 0xFFFFFFu ? 4 : 3); }

SectionInfo::Location locationOf(Coff::ScnType type) {
  return (type == Coff::idata || type == Coff::udata || type == Coff::actrec) ? SectionInfo::dataMem
                                                                               : SectionInfo::progMem;
}

// Bytes per program location of the executable's processor, from the device table.
uint32_t bytesPerProgLocation(const Coff &executable) {
  uint32_t code = executable.cOptHdr.proc_type & 0xFFFF;
  uint32_t width = isTovaProcTypeSupported(code) ? getRomWidth(convertTovaProcType(code))
                                                 : executable.cOptHdr.rom_width_bits;
  uint32_t bytes = static_cast<uint16_t>((width + 7) / 8);
  return bytes == 0 ? 1 : bytes;
}

// An activation record's name carries the path of its function's file; the data
// rows show only the part after the last backslash, or else after the last '/'.
std::string shownName(const SectionInfo &info) {
  if (info.cLocation != SectionInfo::dataMem || info.cType != Coff::actrec) return info.cName;
  auto cut = info.cName.rfind('\\');
  if (cut == std::string::npos) cut = info.cName.rfind('/');
  return cut == std::string::npos ? info.cName : info.cName.substr(cut + 1);
}

struct Sections {
  std::vector<SectionInfo> prog;
  std::vector<SectionInfo> data;
};

struct Symbols {
  // Rows stay where they were made: the tables sort pointers to them, and a
  // growing vector would hold its old and new rows at once at the peak of a link.
  std::deque<SymbolInfo> prog;
  std::deque<SymbolInfo> data;
};

Sections collectSections(const Coff &executable) {
  Sections sections;
  for (const auto &[number, name] : executable.cScnNum) {
    auto found = executable.cScnHdr.find(name);
    scnhdr hdr = found == executable.cScnHdr.end() ? scnhdr{} : found->second;
    Coff::ScnType type = Coff::getScnType(hdr);
    SectionInfo::Location location = locationOf(type);
    SectionInfo info(name, hdr.s_paddr, hdr.s_size, location, type, Coff::isAbs(hdr), Coff::isShared(hdr),
                     Coff::isAccess(hdr));
    (location == SectionInfo::dataMem ? sections.data : sections.prog).push_back(info);
  }
  return sections;
}

// The memory of the section that each section number names, looked up once per
// section rather than once per symbol; numbers that name no section are absent.
std::vector<std::optional<SectionInfo::Location>> sectionLocations(const Coff &executable) {
  std::vector<std::optional<SectionInfo::Location>> locations;
  for (const auto &[number, name] : executable.cScnNum) {
    if (number < 1 || number > INT16_MAX) continue;
    auto hdr = executable.cScnHdr.find(name);
    Coff::ScnType type = hdr == executable.cScnHdr.end() ? Coff::unknown : Coff::getScnType(hdr->second);
    if (locations.size() <= static_cast<size_t>(number)) locations.resize(static_cast<size_t>(number) + 1);
    locations[static_cast<size_t>(number)] = locationOf(type);
  }
  return locations;
}

Symbols collectSymbols(const Coff &executable) {
  Symbols symbols;
  const std::vector<syment> &table = executable.cSymbols;
  const linkwalk::NameTable names(executable.cStrTbl);
  const std::vector<std::optional<SectionInfo::Location>> locations = sectionLocations(executable);
  std::vector<std::string> files;
  linkwalk::forEachSymbol(executable, [&](size_t i, const syment &sym) {
    const std::string_view name = names.nameOf(sym);
    if (name == ".file") {
      bool hasAuxFile = numAux(sym) >= 1 && i + 1 < table.size();
      files.emplace_back(hasAuxFile ? names.nameOf(auxOf<aux_file>(table[i + 1])) : std::string_view());
    } else if (name == ".eof" && !files.empty()) {
      // An ".eof" with no ".file" open closes nothing.
      files.pop_back();
    }
    if (sym.n_scnum < 1 || (sym.n_sclass != C_EXT && sym.n_sclass != C_STAT && sym.n_sclass != C_LABEL)) return;
    const size_t number = static_cast<size_t>(sym.n_scnum);
    if (number >= locations.size() || !locations[number]) return;
    const SectionInfo::Location location = *locations[number];
    SymbolInfo &info = (location == SectionInfo::dataMem ? symbols.data : symbols.prog).emplace_back();
    info.cName = name;
    info.cAddress = sym.n_value;
    info.cLocation = location;
    info.cStorageClass = sym.n_sclass == C_EXT ? SymbolInfo::ext : SymbolInfo::stat;
    info.cKind = isFcn(sym) ? SymbolInfo::function : SymbolInfo::variable;
    if (!files.empty()) info.cFile = files.back();
  });
  return symbols;
}

// The symbols in the order of a table. Each entry carries the head of its
// symbol's name and its address, so that most comparisons read neither the name
// nor the row. The comparisons give the outcomes that comparing the rows gives,
// so sorting the entries puts the rows in exactly the order that sorting the rows
// would.
struct OrderEntry : linkwalk::NameHead {
  OrderEntry(const SymbolInfo &row) : NameHead(row.cName), address(row.cAddress), info(&row) {}
  uint32_t address;  // where the head leaves room
  const SymbolInfo *info;
};
using Order = std::vector<OrderEntry>;

bool nameLess(const OrderEntry &a, const OrderEntry &b) {
  return linkwalk::headLess(a, b, [&] { return symbolinfo_name_less(*a.info, *b.info); });
}
bool addressLess(const OrderEntry &a, const OrderEntry &b) { return a.address < b.address; }

const SectionInfo &rowOf(const SectionInfo &info) { return info; }
const SymbolInfo &rowOf(const OrderEntry &entry) { return *entry.info; }

template <typename Row>
void trace(const std::vector<Row> &prog, const std::vector<Row> &data) {
  if (!Debug("MapFile::write")) return;
  for (const auto *list : {&prog, &data})
    for (const Row &row : *list) {
      rowOf(row).print(std::cout);
      std::cout << '\n';
    }
}

void sectionTable(Sink &text, const Sections &sections) {
  const char *row = "%25s %10s %10s %10s %10s\n";
  text += "\n                                 Section Info\n";
  text += format(row, "Section", "Type", "Address", "Location", "Size(Bytes)");
  text += format(row, "---------", "---------", "---------", "---------", "---------");
  for (const auto *list : {&sections.prog, &sections.data})
    for (const SectionInfo &info : *list)
      text += format(row, shownName(info).c_str(), MapFile::strType(info.cType).c_str(),
                     hexValue(info.cAddress).c_str(), MapFile::strLocation(info.cLocation).c_str(),
                     hexValue(info.cSize).c_str());
  text += "\n\n";
}

void programMemoryUsage(Sink &text, const std::vector<SectionInfo> &prog, uint32_t bytesPerLocation,
                        uint32_t progMemSize) {
  const char *row = "                          %10s  %10s      \n";
  text += "\n                              Program Memory Usage \n";
  text += format(row, "Start", "End");
  text += format(row, "---------", "---------");
  auto rangeLine = [&](uint32_t start, uint32_t end) {
    text += format(row, hexValue(start).c_str(), hexValue(end).c_str());
  };
  uint32_t used = 0;
  bool open = false;
  uint32_t start = 0;
  uint32_t end = 0;
  for (const SectionInfo &info : prog) {
    // Counted in 32 bits: a section of 65536 locations or more is shown whole rather
    // than by its count cut to 16 bits, which would hide it from the usage.
    uint32_t n = info.cSize / bytesPerLocation + (info.cSize % bytesPerLocation != 0 ? 1 : 0);
    used += n;
    if (n == 0) continue;
    if (open && end + 1 == info.cAddress) {
      end += n;
      continue;
    }
    if (open) rangeLine(start, end);
    open = true;
    start = info.cAddress;
    end = info.cAddress + n - 1;
  }
  // With no program location in use there is no range to show.
  if (open) rangeLine(start, end);
  uint32_t percent = 100;
  if (progMemSize != 0 && used < progMemSize)
    percent = static_cast<uint32_t>(uint64_t{used} * 100 / progMemSize);
  text += format("            %lu out of %lu program addresses used, program memory utilization is %u%%\n",
                 static_cast<unsigned long>(used), static_cast<unsigned long>(progMemSize), percent);
  text += "\n\n";
}

struct SymbolOrder {
  Order prog;
  Order data;
};

Order orderOf(const std::deque<SymbolInfo> &rows) {
  Order order;
  order.reserve(rows.size());
  for (const SymbolInfo &info : rows)
    order.emplace_back(info);
  return order;
}

// The order is a template argument so that the comparison is inlined.
template <bool (*Less)(const OrderEntry &, const OrderEntry &)>
void sortBy(Order &order) {
  std::sort(order.begin(), order.end(), Less);
}

// Text padded with spaces on the left (right < 0: on the right) to width, never
// cut, as printf's %*s does with a C string; written at out, and past it returned.
char *putPadded(char *out, std::string_view text, int width) {
  const size_t length = text.size();
  const size_t wanted = static_cast<size_t>(width < 0 ? -width : width);
  const size_t pad = length < wanted ? wanted - length : 0;
  if (width > 0) out = std::fill_n(out, pad, ' ');
  out = std::copy(text.begin(), text.end(), out);
  if (width < 0) out = std::fill_n(out, pad, ' ');
  return out;
}

// hexValue written into a buffer: "0x" and six digits, or eight for a value that
// needs them.
const char *hexValueText(uint32_t value, char (&buffer)[11]) {
  const int digits = value > 0xFFFFFFu ? 8 : 6;
  buffer[0] = '0';
  buffer[1] = 'x';
  for (int i = 0; i < digits; ++i) buffer[2 + i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xFu];
  buffer[2 + digits] = '\0';
  return buffer;
}

void symbolTable(Sink &text, const char *title, const SymbolOrder &symbols) {
  const char *row = "%25s %10s %10s %10s %-25s\n";
  text += std::string("\n                              ") + title + "\n";
  text += format(row, "Name", "Address", "Location", "Storage", "File");
  text += format(row, "---------", "---------", "---------", "---------", "---------");
  // A row per symbol, laid out as the row format above would lay it out; the
  // words of the two middle columns are made once, not for every row.
  const std::string locations[] = {MapFile::strLocation(SectionInfo::progMem),
                                   MapFile::strLocation(SectionInfo::dataMem)};
  const std::string classes[] = {MapFile::strStorageClass(SymbolInfo::ext),
                                 MapFile::strStorageClass(SymbolInfo::stat)};
  char address[11];
  for (const Order *list : {&symbols.prog, &symbols.data})
    for (const OrderEntry &entry : *list) {
      const SymbolInfo &info = *entry.info;
      // The widest row: both names at least 25 wide, three 10-wide cells, four
      // blanks and the line end.
      char *out = text.room(std::max<size_t>(info.cName.size(), 25) + std::max<size_t>(info.cFile.size(), 25) + 35);
      out = putPadded(out, info.cName, 25);
      *out++ = ' ';
      out = putPadded(out, hexValueText(info.cAddress, address), 10);
      *out++ = ' ';
      out = putPadded(out, locations[info.cLocation], 10);
      *out++ = ' ';
      out = putPadded(out, classes[info.cStorageClass], 10);
      *out++ = ' ';
      out = putPadded(out, info.cFile, -25);
      *out++ = '\n';
      text.done(out);
    }
  text += "\n\n";
}

const char *locationWord(SectionInfo::Location location) {
  switch (location) {
    case SectionInfo::progMem: return "progMem";
    case SectionInfo::dataMem: return "dataMem";
  }
  return "error!";
}

}  // namespace

bool sectioninfo_address_less(const SectionInfo &a, const SectionInfo &b) { return a.cAddress < b.cAddress; }
bool symbolinfo_address_less(const SymbolInfo &a, const SymbolInfo &b) { return a.cAddress < b.cAddress; }
// std::string compares its characters as unsigned bytes, a proper prefix first.
bool symbolinfo_name_less(const SymbolInfo &a, const SymbolInfo &b) { return a.cName < b.cName; }

void SectionInfo::print(std::ostream &out) const {
  const char *type = "error!";
  switch (cType) {
    case Coff::unknown: type = "unknown"; break;
    case Coff::code: type = "code"; break;
    case Coff::idata: type = "idata"; break;
    case Coff::udata: type = "udata"; break;
    case Coff::romdata: type = "romdata"; break;
    default: break;
  }
  out << "SectionInfo:\n"
      << "cName=" << cName << '\n'
      << "cAddress=" << hexPrint(cAddress, 4) << '\n'
      << "cSize=" << hexPrint(cSize, 4) << '\n'
      << "cLocation=" << locationWord(cLocation) << '\n'
      << "cType=" << type << '\n'
      << "cAbs=" << (cAbs ? "absolute" : "relocated") << '\n'
      << "cShared=" << (cShared ? "shared" : "not shared") << '\n'
      << "cAccess=" << (cAccess ? "access" : "not access") << '\n';
}

void SymbolInfo::print(std::ostream &out) const {
  const char *storage = cStorageClass == ext ? "ext" : cStorageClass == stat ? "stat" : "error!";
  const char *kind = cKind == function ? "function" : cKind == variable ? "variable" : "error!";
  out << "SymbolInfo: \n"
      << "cName=" << cName << '\n'
      << "cAddress=" << hexPrint(cAddress, 4) << '\n'
      << "cLocation=" << locationWord(cLocation) << '\n'
      << "cStorageClass=" << storage << '\n'
      << "cKind=" << kind << '\n'
      << "cFile=" << cFile << '\n';
}

std::string MapFile::strType(Coff::ScnType type) {
  switch (type) {
    case Coff::unknown: return "unknown";
    case Coff::code: return "code";
    case Coff::idata: return "idata";
    case Coff::udata: return "udata";
    case Coff::romdata: return "romdata";
    case Coff::actrec: return "actrec";
  }
  return "";
}

std::string MapFile::strLocation(SectionInfo::Location location) {
  switch (location) {
    case SectionInfo::progMem: return "program";
    case SectionInfo::dataMem: return "data";
  }
  TOVA_ASSERT("src/MapFile", 0);
  return "";
}

std::string MapFile::strStorageClass(SymbolInfo::StorageClass storageClass) {
  switch (storageClass) {
    case SymbolInfo::ext: return "extern";
    case SymbolInfo::stat: return "static";
  }
  return "";
}

std::string MapFile::strKind(SymbolInfo::Kind kind) {
  switch (kind) {
    case SymbolInfo::function: return "function";
    case SymbolInfo::variable: return "variable";
  }
  return "";
}

bool MapFile::write(const std::string &name, Coff &executable, uint32_t progMemSize) {
  // Written beside its name and put in place whole, as the executable is: a failed
  // write leaves the map that was there.
  tova::OutFile file;
  if (!file.replace(name, tova::OutFile::text, ".telvar-")) {
    Error::report(Error::error, "MapFile::write()", "Could not open map file '" + name + "' for writing.");
    return false;
  }
  uint32_t bytesPerLocation = bytesPerProgLocation(executable);
  Sink text(file);
  text += std::string(Version::linker()) + "\nLinker Map File - Created " + tova::ctimeText(tova::now()) + "\n";

  Sections sections = collectSections(executable);
  std::sort(sections.prog.begin(), sections.prog.end(), sectioninfo_address_less);
  std::sort(sections.data.begin(), sections.data.end(), sectioninfo_address_less);
  trace(sections.prog, sections.data);
  sectionTable(text, sections);
  programMemoryUsage(text, sections.prog, bytesPerLocation, progMemSize);

  const Symbols symbols = collectSymbols(executable);
  SymbolOrder order{orderOf(symbols.prog), orderOf(symbols.data)};
  sortBy<nameLess>(order.prog);
  sortBy<nameLess>(order.data);
  trace(order.prog, order.data);
  symbolTable(text, "Symbols - Sorted by Name", order);
  // The address order starts from the name order, as the rows themselves would.
  sortBy<addressLess>(order.prog);
  sortBy<addressLess>(order.data);
  trace(order.prog, order.data);
  symbolTable(text, "Symbols - Sorted by Address", order);

  bool written = text.flush();
  if (!file.close() || !written) {
    Error::report(Error::error, "MapFile::write()", "Could not write map file '" + name + "'.");
    return false;
  }
  return true;
}
