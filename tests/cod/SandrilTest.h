#pragma once
// Executables for the COD converter's tests, built with the fixture builder, plus
// helpers to run sandril and take its outputs apart.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoffBuilder.h"
#include "Process.h"
#include "coff/Coff.h"

namespace sandriltest {

// Processor-type codes of one device per family (docs/devices.md).
constexpr uint16_t kLark = 0x4068;  // LARKEVAL, 2 bytes per location
constexpr uint16_t kWren = 0x2024;  // WRENEVAL, 2 bytes per location
constexpr uint16_t kKite = 0x6001;  // 6K01A, 2 bytes per location
constexpr uint16_t kHawk = 0x801C;  // HAWKEVAL, 1 byte per location

constexpr uint32_t kCode = 0x20;
constexpr uint32_t kIdata = 0x40;
constexpr uint32_t kUdata = 0x80;
constexpr uint32_t kRomdata = 0x100;

constexpr int8_t kExternal = 2;
constexpr int8_t kStatic = 3;
constexpr int8_t kLabel = 6;
constexpr int8_t kFileClass = 103;

// Instruction words as the little-endian bytes of a section.
std::vector<uint8_t> words(std::initializer_list<uint16_t> ws);

// An executable made with the fixture builder, in the terms the converter's tests use.
class Exe {
public:
  explicit Exe(uint16_t procType);

  void section(const std::string &name, uint32_t flags, uint32_t paddr, const std::vector<uint8_t> &bytes);
  // A .file entry with its aux entry; returns the slot of the .file entry.
  uint32_t file(const std::string &path, uint32_t incline = 0);
  uint32_t eof();
  // A .list (on) or .nolist entry for a source line.
  uint32_t listSwitch(bool on, uint32_t line);
  // A symbol followed by numaux zeroed aux slots; returns its slot.
  uint32_t symbol(const std::string &name, uint32_t value, int16_t scnum, int8_t sclass, int numaux = 0);
  void line(const std::string &section, uint32_t srcSlot, uint16_t lnno, uint32_t paddr);
  void write(const std::string &path) { builder.writeTo(path); }
  Coff coff() const { return builder.build(); }

  testsupport::CoffBuilder builder;
};

// A source line and a code address it produced.
struct LineAt {
  uint16_t line;
  uint32_t address;
};

// The program most tests convert: one source file with its .file and .eof entries
// and one section "code". The defaults make a one-line Lark program.
struct OneSource {
  uint16_t proc = kLark;
  std::string source = "a.asm";
  std::string text = "a1\n";
  uint32_t paddr = 0;
  std::vector<uint8_t> code = words({0x3001});
  std::vector<LineAt> lines = {{1, 0}};
};

// Writes the source text as dir/<source> and the executable as dir/prog.cof.
void writeProgram(const testsupport::TempDir &dir, const OneSource &program = {});

// Two top-level sources: dir/a.asm, which holds "a1", and second (not written); the
// executable dir/prog.cof, of one code word, lists both.
void writeTwoSources(const testsupport::TempDir &dir, const std::string &second, uint16_t word = 0);

// sandril run in dir with the arguments.
testsupport::RunResult sandril(const std::string &dir, const std::vector<std::string> &args);

// The lines of a listing, CR LF ends removed; a line end without CR fails the test.
std::vector<std::string> listingLines(const std::string &path);

// The lines of a listing with the time of its run cut off: two runs' listings compare.
std::vector<std::string> undatedListing(const std::string &path);


inline std::vector<uint8_t> words(std::initializer_list<uint16_t> ws) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : ws) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

inline Exe::Exe(uint16_t procType) {
  builder.processor(procType, (procType & 0xF000) == 0x8000 ? 8 : 16, 8).fileFlags(0x0002);
}

inline void Exe::section(const std::string &name, uint32_t flags, uint32_t paddr,
                         const std::vector<uint8_t> &bytes) {
  builder.section(name, flags, bytes, paddr);
}

inline uint32_t Exe::symbol(const std::string &name, uint32_t value, int16_t scnum, int8_t sclass, int numaux) {
  return builder.symbol(name, value, scnum, sclass, 0, std::vector<syment>(static_cast<size_t>(numaux)));
}

inline uint32_t Exe::file(const std::string &path, uint32_t incline) {
  aux_file aux;
  aux.x_offset = builder.string(path);
  aux.x_incline = incline;
  return builder.symbol(".file", 0, -2, kFileClass, 0, {toSyment(aux)});
}

inline uint32_t Exe::eof() { return symbol(".eof", 0, -2, 107); }

inline uint32_t Exe::listSwitch(bool on, uint32_t line) { return symbol(on ? ".list" : ".nolist", line, -2, 107); }

inline void Exe::line(const std::string &section, uint32_t srcSlot, uint16_t lnno, uint32_t paddr) {
  builder.line(section, srcSlot, lnno, paddr);
}

inline void writeProgram(const testsupport::TempDir &dir, const OneSource &program) {
  testsupport::writeText(dir.file(program.source), program.text);
  Exe exe(program.proc);
  exe.section("code", kCode, program.paddr, program.code);
  uint32_t f = exe.file(program.source);
  exe.eof();
  for (const LineAt &l : program.lines) exe.line("code", f, l.line, l.address);
  exe.write(dir.file("prog.cof"));
}

inline void writeTwoSources(const testsupport::TempDir &dir, const std::string &second, uint16_t word) {
  testsupport::writeText(dir.file("a.asm"), "a1\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({word}));
  exe.file("a.asm");
  exe.eof();
  exe.file(second);
  exe.eof();
  exe.write(dir.file("prog.cof"));
}

inline testsupport::RunResult sandril(const std::string &dir, const std::vector<std::string> &args) {
  return testsupport::run(testsupport::programPath("sandril"), args, dir);
}

inline std::vector<std::string> listingLines(const std::string &path) {
  std::string text = testsupport::readText(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "listing ends without a line end";
      lines.push_back(text.substr(start));
      break;
    }
    if (end == start || text[end - 1] != '\r') ADD_FAILURE() << "line without CR LF at byte " << end;
    size_t len = end - start - (end > start && text[end - 1] == '\r' ? 1 : 0);
    lines.push_back(text.substr(start, len));
    start = end + 1;
  }
  return lines;
}

inline std::vector<std::string> undatedListing(const std::string &path) {
  const std::string dated = "Listing File Generated: ";
  std::vector<std::string> lines = listingLines(path);
  for (std::string &line : lines)
    if (line.rfind(dated, 0) == 0) line = dated;
  return lines;
}

}  // namespace sandriltest
