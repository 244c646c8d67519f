#include "linker/MapFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "LanguageToolShared/mgproc.h"
#include "common/Assert.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/RunSort.h"
#include "common/TextIO.h"
#include "common/TextUtil.h"
#include "common/Version.h"
#include "linker/KeyOrder.h"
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
std::string_view shownName(const SectionInfo &info) {
  const std::string_view name = info.cName;
  if (info.cLocation != SectionInfo::dataMem || info.cType != Coff::actrec) return name;
  auto cut = name.rfind('\\');
  if (cut == std::string_view::npos) cut = name.rfind('/');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

struct Sections {
  std::vector<SectionInfo> prog;
  std::vector<SectionInfo> data;
};

// One row of the symbol tables. Its name and its file are viewed where the
// executable's symbol and string tables hold them, and it carries the head of its
// name, so that sorting the rows reads the names themselves only when the heads
// cannot tell; its SymbolInfo is made only for the trace. Comparing two rows gives
// the outcome that comparing their SymbolInfo records gives, so sorting the rows
// puts them in exactly the order that sorting the records would.
struct SymbolRow : linkwalk::NameHead {
  SymbolRow(std::string_view text, uint32_t at, uint32_t source, SectionInfo::Location where,
            SymbolInfo::StorageClass storage, SymbolInfo::Kind what)
      : NameHead(text), address(at), name(text.data()), file(source), location(static_cast<uint8_t>(where)),
        storageClass(static_cast<uint8_t>(storage)), kind(static_cast<uint8_t>(what)) {}
  std::string_view nameText() const { return {name, length}; }
  // The head's words, once the name order is made, which is all they serve: the
  // address order keeps its numbers there, on either of two sides, rather than in
  // memory of its own. The length stays, for the rows written after.
  uint64_t &spare(int side) { return word[side]; }

  uint32_t address;  // where the head leaves room
  const char *name;
  uint32_t file;  // its place in the list of the files met
  uint8_t location;
  uint8_t storageClass;
  uint8_t kind;
};
using Rows = std::vector<SymbolRow>;

bool nameLess(const SymbolRow &a, const SymbolRow &b) {
  return linkwalk::headLess(a, b, [&] { return a.nameText() < b.nameText(); });
}

struct Symbols {
  Rows prog;
  Rows data;
  // Every source file a row may name, the first standing for none.
  std::vector<std::string_view> files{std::string_view()};

  std::string_view fileOf(const SymbolRow &row) const { return files[row.file]; }
  SymbolInfo info(const SymbolRow &row) const {
    return SymbolInfo(std::string(row.nameText()), row.address, SectionInfo::Location(row.location),
                      SymbolInfo::StorageClass(row.storageClass), SymbolInfo::Kind(row.kind),
                      std::string(fileOf(row)));
  }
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
  // The rows are counted first, so that each list is made once at its size.
  auto listed = [&](const syment &sym) -> const std::optional<SectionInfo::Location> * {
    if (sym.n_scnum < 1 || (sym.n_sclass != C_EXT && sym.n_sclass != C_STAT && sym.n_sclass != C_LABEL)) return nullptr;
    const size_t number = static_cast<size_t>(sym.n_scnum);
    return number < locations.size() && locations[number] ? &locations[number] : nullptr;
  };
  size_t counts[2] = {};
  linkwalk::forEachSymbol(executable, [&](size_t, const syment &sym) {
    if (auto location = listed(sym)) ++counts[**location == SectionInfo::dataMem];
  });
  symbols.prog.reserve(counts[0]);
  symbols.data.reserve(counts[1]);
  // The open source files, by their places in the list of files.
  std::vector<uint32_t> open;
  linkwalk::forEachSymbol(executable, [&](size_t i, const syment &sym) {
    const std::string_view name = names.nameOf(sym);
    if (name == ".file") {
      bool hasAuxFile = numAux(sym) >= 1 && i + 1 < table.size();
      open.push_back(static_cast<uint32_t>(symbols.files.size()));
      symbols.files.push_back(hasAuxFile ? names.nameOf(auxOf<aux_file>(table[i + 1])) : std::string_view());
    } else if (name == ".eof" && !open.empty()) {
      // An ".eof" with no ".file" open closes nothing.
      open.pop_back();
    }
    const auto *listedIn = listed(sym);
    if (!listedIn) return;
    const SectionInfo::Location location = **listedIn;
    (location == SectionInfo::dataMem ? symbols.data : symbols.prog)
        .emplace_back(name, sym.n_value, open.empty() ? 0 : open.back(), location,
                      sym.n_sclass == C_EXT ? SymbolInfo::ext : SymbolInfo::stat,
                      isFcn(sym) ? SymbolInfo::function : SymbolInfo::variable);
  });
  return symbols;
}


void trace(const std::vector<SectionInfo> &prog, const std::vector<SectionInfo> &data) {
  if (!Debug("MapFile::write")) return;
  for (const auto *list : {&prog, &data})
    for (const SectionInfo &row : *list) {
      row.print(std::cout);
      std::cout << '\n';
    }
}

void trace(const Symbols &symbols) {
  if (!Debug("MapFile::write")) return;
  for (const Rows *list : {&symbols.prog, &symbols.data})
    for (const SymbolRow &row : *list) {
      symbols.info(row).print(std::cout);
      std::cout << '\n';
    }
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

void sectionTable(Sink &text, const Sections &sections) {
  const char *heading = "%25s %10s %10s %10s %10s\n";
  text += "\n                                 Section Info\n";
  text += format(heading, "Section", "Type", "Address", "Location", "Size(Bytes)");
  text += format(heading, "---------", "---------", "---------", "---------", "---------");
  // A row per section, laid out as the row format above would lay it out; the
  // words of the type and memory columns are made once, not for every row.
  std::string types[Coff::actrec + 1];
  for (int type = Coff::unknown; type <= Coff::actrec; ++type) types[type] = MapFile::strType(Coff::ScnType(type));
  const std::string locations[] = {MapFile::strLocation(SectionInfo::progMem),
                                   MapFile::strLocation(SectionInfo::dataMem)};
  char address[11];
  char size[11];
  for (const auto *list : {&sections.prog, &sections.data})
    for (const SectionInfo &info : *list) {
      // The name ends where a C string of it would.
      std::string_view name = shownName(info);
      name = name.substr(0, name.find('\0'));
      // The widest row: a name at least 25 wide, four cells of at most 10, four
      // blanks and the line end.
      char *out = text.room(std::max<size_t>(name.size(), 25) + 45);
      out = putPadded(out, name, 25);
      *out++ = ' ';
      out = putPadded(out, types[info.cType], 10);
      *out++ = ' ';
      out = putPadded(out, hexValueText(info.cAddress, address), 10);
      *out++ = ' ';
      out = putPadded(out, locations[info.cLocation], 10);
      *out++ = ' ';
      out = putPadded(out, hexValueText(info.cSize, size), 10);
      *out++ = '\n';
      text.done(out);
    }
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

// Moves each row to the place that order gives it, a cycle at a time, rather than
// into a copy: a copy of tens of thousands of rows is megabytes of fresh memory,
// whose first touch costs more than the moves. placeAt(at) is the place of the row
// that goes to at, held beside the rows or in the row that is at at, which moves
// with it: each is read before its row moves, and each place done is marked as its
// own.
template <class Row, class PlaceAt>
void moveToPlaces(std::vector<Row> &rows, PlaceAt placeAt) {
  for (size_t start = 0; start < rows.size(); ++start) {
    size_t from = placeAt(start);
    if (from == start) continue;
    Row held = std::move(rows[start]);
    size_t at = start;
    while (from != start) {
      const size_t next = placeAt(from);
      rows[at] = std::move(rows[from]);
      placeAt(at) = at;
      at = from;
      from = next;
    }
    rows[at] = std::move(held);
    placeAt(at) = at;
  }
}

// Rows in the order that std::sort by less gives them, which the map has always
// shown. Where no two rows tie, that order is the only one, and a sort of one key
// per row (order) finds it for less than a sort of the rows by comparison costs;
// where two tie, std::sort itself puts them where it always has.
template <class Row, class Less>
void sortAsEver(std::vector<Row> &rows, std::vector<uint32_t> order, Less less) {
  for (size_t at = 1; at < order.size(); ++at)
    if (!less(rows[order[at - 1]], rows[order[at]])) {
      std::sort(rows.begin(), rows.end(), less);
      return;
    }
  moveToPlaces(rows, [&order](size_t at) -> uint32_t & { return order[at]; });
}

// By address. The comparison is a function object, which std::sort takes in
// inline, as it did when each order was a sort of its own.
template <class Row, class AddressOf>
void sortByAddress(std::vector<Row> &rows, AddressOf addressOf) {
  std::vector<uint32_t> addresses(rows.size());
  for (size_t place = 0; place < rows.size(); ++place) addresses[place] = addressOf(rows[place]);
  sortAsEver(rows, keyorder::ascending(addresses),
             [addressOf](const Row &a, const Row &b) { return addressOf(a) < addressOf(b); });
}

// std::sort by address, which puts rows that tie where the map has always shown
// them. Out of line: inlined, its copies of single rows became byte-wise copies.
[[gnu::noinline]] void sortTied(Rows &rows) {
  std::sort(rows.begin(), rows.end(), [](const SymbolRow &a, const SymbolRow &b) { return a.address < b.address; });
}

// Symbol rows by address, in the order that sortByAddress gives them, but with no
// memory beyond the rows: each row's address and place go into its spare as one
// number, the numbers are sorted between the rows' two spares, and the addresses
// then give way to the places alone. A link of thousands of objects has hundreds
// of thousands of rows: keys, order and spare beside them would be megabytes of
// fresh memory, whose first touch costs more than the sort.
void sortByAddress(Rows &rows) {
  auto notBelow = [](const SymbolRow &a, const SymbolRow &b) { return a.address >= b.address; };
  if (std::adjacent_find(rows.begin(), rows.end(), notBelow) == rows.end()) return;
  const size_t n = rows.size();
  uint32_t differ = 0;
  for (size_t place = 0; place < n; ++place) {
    rows[place].spare(0) = uint64_t{rows[place].address} << 32 | place;
    differ |= rows[place].address ^ rows[0].address;
  }
  auto addressOf = [](uint64_t number) { return static_cast<uint32_t>(number >> 32); };
  const int side = keyorder::radixSort(
      n, differ, [&rows](int s, size_t i) -> uint64_t & { return rows[i].spare(s); }, addressOf);
  for (size_t at = 1; at < n; ++at)
    if (addressOf(rows[at - 1].spare(side)) == addressOf(rows[at].spare(side))) {
      sortTied(rows);
      return;
    }
  for (SymbolRow &row : rows) row.spare(side) = static_cast<uint32_t>(row.spare(side));
  moveToPlaces(rows, [&rows, side](size_t at) -> uint64_t & { return rows[at].spare(side); });
}

// Rows of names in this many runs of their order or fewer are merged.
constexpr size_t kMergedRuns = 32;

// By name. An external is defined once, so that rows of externals alone have no
// two names alike and only one order. Where their names come in a few runs of it,
// as numbered names do (a run per count of digits), the runs are merged by the
// rows' places, compared by the heads the rows carry: no memory beyond a number
// per row. std::sort puts other rows where it always has: static names may
// repeat, and names in many runs would cost a sort of their own.
void sortByName(Rows &rows) {
  auto byName = [](const SymbolRow &a, const SymbolRow &b) { return nameLess(a, b); };
  auto external = [](const SymbolRow &row) { return row.storageClass == SymbolInfo::ext; };
  if (std::all_of(rows.begin(), rows.end(), external)) {
    std::vector<uint32_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    auto before = [&rows](uint32_t a, uint32_t b) { return nameLess(rows[a], rows[b]); };
    if (sortByRuns(order, before, kMergedRuns)) {
      sortAsEver(rows, std::move(order), byName);
      return;
    }
  }
  std::sort(rows.begin(), rows.end(), byName);
}

void symbolTable(Sink &text, const char *title, const Symbols &symbols) {
  const char *heading = "%25s %10s %10s %10s %-25s\n";
  text += std::string("\n                              ") + title + "\n";
  text += format(heading, "Name", "Address", "Location", "Storage", "File");
  text += format(heading, "---------", "---------", "---------", "---------", "---------");
  // A row per symbol, laid out as the row format above would lay it out; the
  // words of the two middle columns are made once, not for every row.
  const std::string locations[] = {MapFile::strLocation(SectionInfo::progMem),
                                   MapFile::strLocation(SectionInfo::dataMem)};
  const std::string classes[] = {MapFile::strStorageClass(SymbolInfo::ext),
                                 MapFile::strStorageClass(SymbolInfo::stat)};
  char address[11];
  for (const Rows *list : {&symbols.prog, &symbols.data})
    for (const SymbolRow &row : *list) {
      // The widest row: both names at least 25 wide, three 10-wide cells, four
      // blanks and the line end.
      const std::string_view file = symbols.fileOf(row);
      char *out = text.room(std::max<size_t>(row.length, 25) + std::max<size_t>(file.size(), 25) + 35);
      out = putPadded(out, row.nameText(), 25);
      *out++ = ' ';
      out = putPadded(out, hexValueText(row.address, address), 10);
      *out++ = ' ';
      out = putPadded(out, locations[row.location], 10);
      *out++ = ' ';
      out = putPadded(out, classes[row.storageClass], 10);
      *out++ = ' ';
      out = putPadded(out, file, -25);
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
    Error::report(Error::error, "MapFile::write()", tova::cannotOpenForWriting("map file", name, file.createError()));
    return false;
  }
  uint32_t bytesPerLocation = bytesPerProgLocation(executable);
  Sink text(file);
  text += std::string(Version::linker()) + "\nLinker Map File - Created " + tova::ctimeText(tova::now()) + "\n";

  Sections sections = collectSections(executable);
  auto sectionAddress = [](const SectionInfo &info) { return info.cAddress; };
  sortByAddress(sections.prog, sectionAddress);
  sortByAddress(sections.data, sectionAddress);
  trace(sections.prog, sections.data);
  sectionTable(text, sections);
  programMemoryUsage(text, sections.prog, bytesPerLocation, progMemSize);

  Symbols symbols = collectSymbols(executable);
  sortByName(symbols.prog);
  sortByName(symbols.data);
  trace(symbols);
  symbolTable(text, "Symbols - Sorted by Name", symbols);
  // The address order starts from the name order, as the rows themselves would.
  sortByAddress(symbols.prog);
  sortByAddress(symbols.data);
  trace(symbols);
  symbolTable(text, "Symbols - Sorted by Address", symbols);

  bool written = text.flush();
  if (!file.close() || !written) {
    Error::report(Error::error, "MapFile::write()", tova::cannotWrite("map file", name, file.placeError()));
    return false;
  }
  return true;
}
