// make_example SOURCE OBJECT: turns one source file of the example projects into the
// relocatable object an assembler would write for it: code with its relocation
// records and line numbers, initialised and uninitialised data, the labels, and a
// .file entry naming SOURCE exactly as given (so the listing finds it) with the
// .eof entry that closes it.
//
// It reads only the small language the examples use, one statement a line:
//
//   ; comment                      label:  (alone or before a statement)
//   processor NAME                 device of the object (first statement)
//   global NAME, ...               labels other objects may use
//   extern NAME, ...               labels defined elsewhere
//   code NAME | idata NAME | udata NAME    start a section
//   db VALUE, ...                  initialised bytes (idata)
//   res COUNT                      reserved bytes (udata)
//   pagesel NAME | banksel NAME    page or bank selection, filled in by the linker
//                                  (Lark and Hawk only, see below)
//   MNEMONIC OPERAND, ...          one instruction; an operand is a number, a label,
//                                  or "low", "high" or "upper" and a label
//
// Every label operand becomes a relocation record; the instruction's field stays 0.
// Page and bank selection is written for two families alone, those of the examples:
//   Lark  pagesel: MOVLW 0 and MOVWF 0x0A, with a PAGESEL relocation; banksel: BCF 3,5
//         on a device of more than one bank, BCF 3,6 too on one of more than two, with
//         a BANKSEL relocation (no word, and nothing to fill in, on a device of one bank)
//   Hawk  banksel: MOVLB 0, with a BANKSEL relocation; pagesel is refused
//   Wren, Kite  both are refused ("pagesel is not written for this family here")
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LanguageToolShared/mginst.h"
#include "LanguageToolShared/mgproc.h"
#include "coff/Coff.h"
#include "common/Error.h"

namespace {

// Objects repeat byte for byte from one run to the next.
constexpr uint32_t kTimeStamp = 1700000000;
// Storage class of the .eof entry; nothing tests it, the name is what counts.
constexpr int8_t kClassEndOfFile = 107;

struct Fault {
  std::string text;
};

struct Section {
  std::string name;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
  uint32_t reserved = 0;  // udata size
  std::vector<reloc> relocs;
  std::vector<coff_lineno> lines;
};

struct Label {
  std::string name;
  int section = 0;  // index into the sections, 1-based; 0 for an external
  uint32_t value = 0;
  bool global = false;
};

class Assembler {
public:
  explicit Assembler(std::string source) : cSource(std::move(source)) {}

  void run();
  Coff object(const std::string &outName) const;

private:
  void statement(std::string text);
  void instruction(const std::string &mnemonic, const std::vector<std::string> &operands);
  void selection(const std::string &what, const std::string &target);
  void emit(uint16_t word);
  void relocate(uint32_t byteOffset, const std::string &label, uint16_t type);
  void defineLabel(const std::string &name);
  Section &current();
  uint32_t location() const;
  std::optional<uint32_t> number(const std::string &text) const;
  [[noreturn]] void fail(const std::string &message) const;

  std::string cSource;
  int cLine = 0;
  bool cHaveProcessor = false;
  ProcessorId cProcessor{};
  InstSet cFamily{};
  std::vector<Section> cSections;
  std::vector<Label> cLabels;
  std::map<std::string, size_t> cLabelIndex;
  std::vector<std::pair<std::string, std::pair<size_t, reloc>>> cPending;  // label, (section, record)
};

std::string trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> operandsOf(const std::string &text) {
  std::vector<std::string> operands;
  if (trim(text).empty()) return operands;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) operands.push_back(trim(piece));
  return operands;
}

void Assembler::fail(const std::string &message) const {
  throw Fault{cSource + ":" + std::to_string(cLine) + ": " + message};
}

Section &Assembler::current() {
  if (cSections.empty()) fail("no section started");
  return cSections.back();
}

// Code counts program locations: words on the word-addressed families, bytes on Hawk.
uint32_t Assembler::location() const {
  const Section &s = cSections.back();
  uint32_t bytes = static_cast<uint32_t>(s.bytes.size()) + s.reserved;
  return (s.flags & STYP_TEXT) && cFamily != InstSet::Hawk ? bytes / 2 : bytes;
}

std::optional<uint32_t> Assembler::number(const std::string &text) const {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char *end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0') fail("bad number '" + text + "'");
  return static_cast<uint32_t>(value);
}

void Assembler::run() {
  std::ifstream in(cSource, std::ios::binary);
  if (!in) throw Fault{"cannot read " + cSource};
  std::string text;
  while (std::getline(in, text)) {
    // Line entries hold 16-bit line numbers.
    if (++cLine > 0xFFFF) fail("too many lines");
    statement(text.substr(0, text.find(';')));
  }
  for (const Label &label : cLabels)
    if (label.global && label.section == 0) throw Fault{cSource + ": global label '" + label.name + "' not defined"};
  // Every label is known now, so the records can name their symbols.
  for (auto &[label, target] : cPending) {
    auto found = cLabelIndex.find(label);
    if (found == cLabelIndex.end()) throw Fault{cSource + ": undefined label '" + label + "'"};
    target.second.r_symndx = static_cast<uint32_t>(found->second);
    cSections[target.first].relocs.push_back(target.second);
  }
}

void Assembler::statement(std::string text) {
  text = trim(text);
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    defineLabel(trim(text.substr(0, colon)));
    text = trim(text.substr(colon + 1));
  }
  if (text.empty()) return;
  size_t gap = text.find_first_of(" \t");
  std::string word = lower(text.substr(0, gap));
  std::vector<std::string> operands = operandsOf(gap == std::string::npos ? "" : text.substr(gap));

  if (word == "processor") {
    if (operands.size() != 1 || !convertTovaProcName(operands[0], &cProcessor)) fail("unknown processor");
    cFamily = getInstSet(cProcessor);
    cHaveProcessor = true;
    return;
  }
  if (!cHaveProcessor) fail("processor must come first");
  if (word == "global" || word == "extern") {
    for (const std::string &name : operands) {
      auto found = cLabelIndex.find(name);
      if (found == cLabelIndex.end()) {
        cLabelIndex[name] = cLabels.size();
        cLabels.push_back({name, 0, 0, false});
        found = cLabelIndex.find(name);
      }
      if (word == "global") cLabels[found->second].global = true;
    }
    return;
  }
  if (word == "code" || word == "idata" || word == "udata") {
    if (operands.size() != 1) fail("a section needs one name");
    uint32_t flags = word == "code" ? STYP_TEXT : word == "idata" ? STYP_DATA : STYP_BSS;
    cSections.push_back({operands[0], flags, {}, 0, {}, {}});
    return;
  }
  if (word == "db") {
    if (!(current().flags & STYP_DATA)) fail("db belongs in an idata section");
    for (const std::string &op : operands) {
      std::optional<uint32_t> value = number(op);
      if (!value || *value > 0xFF) fail("db takes byte values");
      current().bytes.push_back(static_cast<uint8_t>(*value));
    }
    return;
  }
  if (word == "res") {
    std::optional<uint32_t> count = operands.size() == 1 ? number(operands[0]) : std::nullopt;
    if (!(current().flags & STYP_BSS) || !count) fail("res takes a count in a udata section");
    const uint32_t locations = count.value_or(0);
    if (locations > getDataLocations(cProcessor) - current().reserved) fail("res exceeds the device's data memory");
    current().reserved += locations;
    return;
  }
  if (!(current().flags & STYP_TEXT)) fail("instructions belong in a code section");
  if (word == "pagesel" || word == "banksel") {
    if (operands.size() != 1) fail(word + " takes one label");
    selection(word, operands[0]);
    return;
  }
  instruction(word, operands);
}

void Assembler::defineLabel(const std::string &name) {
  if (name.empty()) fail("empty label");
  auto found = cLabelIndex.find(name);
  if (found == cLabelIndex.end()) {
    cLabelIndex[name] = cLabels.size();
    cLabels.push_back({name, 0, 0, false});
    found = cLabelIndex.find(name);
  }
  Label &label = cLabels[found->second];
  if (label.section != 0) fail("label '" + name + "' defined twice");
  if (cSections.empty()) fail("label outside a section");
  label.section = static_cast<int>(cSections.size());
  label.value = location();
}

// Every word gets a line entry, the second word of a two-word instruction too, so
// that the listing shows each word beside the line that produced it.
void Assembler::emit(uint16_t word) {
  coff_lineno line;
  line.l_srcndx = 0;  // the .file entry is the object's first symbol
  line.l_lnno = static_cast<uint16_t>(cLine);
  line.l_paddr = location();
  current().lines.push_back(line);
  current().bytes.push_back(static_cast<uint8_t>(word & 0xFF));
  current().bytes.push_back(static_cast<uint8_t>(word >> 8));
}

void Assembler::relocate(uint32_t byteOffset, const std::string &label, uint16_t type) {
  reloc r;
  r.r_vaddr = byteOffset;
  r.r_type = type;
  cPending.push_back({label, {cSections.size() - 1, r}});
}

// The words the linker will overwrite are written as the family's own instructions
// aimed at page 0 or bank 0, as an assembler does.
void Assembler::selection(const std::string &what, const std::string &target) {
  uint32_t at = static_cast<uint32_t>(current().bytes.size());
  auto word = [&](InstType type, std::initializer_list<uint32_t> operands) {
    uint16_t w = 0;
    setInstType(&w, type, cFamily);
    unsigned index = 0;
    for (uint32_t value : operands) {
      if (index == 0) setOperandOne(&w, value, cFamily);
      if (index == 1) setOperandTwo(&w, value, cFamily);
      ++index;
    }
    emit(w);
  };
  if (cFamily == InstSet::Lark && what == "pagesel") {
    word(InstType::MOVLW, {0});
    word(InstType::MOVWF, {0x0A});
    relocate(at, target, RELOCT_PAGESEL);
  } else if (cFamily == InstSet::Lark && what == "banksel") {
    if (getNumberOfBanks(cProcessor) > 1) word(InstType::BCF, {3, 5});
    if (getNumberOfBanks(cProcessor) > 2) word(InstType::BCF, {3, 6});
    relocate(at, target, RELOCT_BANKSEL);
  } else if (cFamily == InstSet::Hawk && what == "banksel") {
    word(InstType::MOVLB, {0});
    relocate(at, target, RELOCT_BANKSEL);
  } else {
    fail(what + " is not written for this family here");
  }
}

void Assembler::instruction(const std::string &mnemonic, const std::vector<std::string> &operands) {
  InstType type{};
  if (!mnemonic2type(mnemonic, &type, cFamily)) fail("unknown instruction '" + mnemonic + "'");
  uint32_t at = static_cast<uint32_t>(current().bytes.size());
  uint16_t word = 0;
  setInstType(&word, type, cFamily);
  const bool twoWords = hasWord2(type, cFamily);
  for (unsigned index = 0; index < operands.size(); ++index) {
    if (index > 2 || !hasOperand(type, cFamily, index)) fail("too many operands");
    std::string text = operands[index];
    if (std::optional<uint32_t> value = number(text)) {
      if (twoWords && getWord2Arg(type, cFamily) == static_cast<int>(index) + 1)
        fail("a two-word operand must be a label");
      if (index == 0) setOperandOne(&word, *value, cFamily);
      if (index == 1) setOperandTwo(&word, *value, cFamily);
      if (index == 2) setOperandThree(&word, *value, cFamily);
      continue;
    }
    // A label: the record's type says which bits of its value the field receives.
    int relocType = getOperandReloct(type, cFamily, index);
    std::string label = text;
    size_t gap = text.find_first_of(" \t");
    std::string selector = lower(text.substr(0, gap));
    if (gap != std::string::npos && (selector == "low" || selector == "high" || selector == "upper")) {
      label = trim(text.substr(gap));
      relocType = selector == "low" ? RELOCT_LOW : selector == "high" ? RELOCT_HIGH : RELOCT_UPPER;
    } else if (relocType < 0) {
      relocType = type == InstType::CALL ? RELOCT_CALL : type == InstType::GOTO ? RELOCT_GOTO : RELOCT_F;
    }
    relocate(at, label, static_cast<uint16_t>(relocType));
    if (twoWords && getWord2Arg(type, cFamily) == static_cast<int>(index) + 1)
      relocate(at + 2, label, static_cast<uint16_t>(getWord2Reloct(type, cFamily)));
  }
  emit(word);
  if (twoWords) {
    uint16_t second = 0;
    setInstType(&second, InstType::WORD2, cFamily);
    emit(second);
  }
}

// The object as the reader would give it back: sections by number, symbols with the
// .file entry first, names longer than 8 characters in the string table.
Coff Assembler::object(const std::string &outName) const {
  Coff coff;
  coff.cName = outName;
  coff.cFileHdr.f_opthdr = OPTHDR_SIZE;
  coff.cOptHdr.proc_type = getTovaProcType(cProcessor);
  coff.cOptHdr.rom_width_bits = getRomWidth(cProcessor);
  coff.cOptHdr.ram_width_bits = getRamWidth(cProcessor);

  auto string = [&](const std::string &text) {
    for (const auto &[offset, s] : coff.cStrTbl)
      if (s == text) return offset;
    return coff.cStrTbl.append(text);
  };
  auto setName = [&](char *field, const std::string &name) {
    std::memset(field, 0, 8);
    if (name.size() <= 8)
      std::memcpy(field, name.data(), name.size());
    else
      setNameOffset(field, string(name));
  };

  for (size_t i = 0; i < cSections.size(); ++i) {
    const Section &s = cSections[i];
    scnhdr h;
    setName(h._s_name, s.name);
    h.s_flags = s.flags;
    coff.cScnNum[static_cast<int>(i + 1)] = s.name;
    coff.cScnHdr[s.name] = h;
    uint32_t size = static_cast<uint32_t>(s.bytes.size()) + s.reserved;
    if (size) coff.cRawData[s.name] = s.reserved ? Data(size) : Data(size, s.bytes.data());
    if (!s.relocs.empty()) coff.cRelocs[s.name].assign(s.relocs.begin(), s.relocs.end());
    if (!s.lines.empty()) coff.cLineNums[s.name].assign(s.lines.begin(), s.lines.end());
  }

  syment file;
  setName(file._n_name, ".file");
  file.n_scnum = N_DEBUG;
  file.n_sclass = C_FILE;
  file.n_numaux = 1;
  aux_file fileAux;
  fileAux.x_offset = string(cSource);
  coff.cSymbols.push_back(file);
  coff.cSymbols.push_back(toSyment(fileAux));
  coff.cSymKinds = {AUX_NONE, AUX_FILE};

  // Symbols follow the .file entry in label order, so slot = 2 + label index.
  for (const Label &label : cLabels) {
    syment s;
    setName(s._n_name, label.name);
    s.n_value = label.value;
    s.n_scnum = static_cast<int16_t>(label.section);
    s.n_sclass = label.global || label.section == 0 ? C_EXT : C_LABEL;
    coff.cSymbols.push_back(s);
    coff.cSymKinds.push_back(AUX_NONE);
  }
  for (auto &[name, relocs] : coff.cRelocs)
    for (reloc &r : relocs) r.r_symndx += 2;
  // The listing reads a file's entries up to its .eof and goes on after it.
  syment eof;
  setName(eof._n_name, ".eof");
  eof.n_scnum = N_DEBUG;
  eof.n_sclass = kClassEndOfFile;
  coff.cSymbols.push_back(eof);
  coff.cSymKinds.push_back(AUX_NONE);

  coff.preWrite();
  coff.cFileHdr.f_timdat = kTimeStamp;
  return coff;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_example SOURCE OBJECT\n");
    return 2;
  }
  try {
    Assembler assembler(argv[1]);
    assembler.run();
    Coff coff = assembler.object(argv[2]);
    if (!coff.verify() || !coff.write(".make_example-")) return 1;
  } catch (const Fault &fault) {
    std::fprintf(stderr, "make_example: %s\n", fault.text.c_str());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make_example: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
