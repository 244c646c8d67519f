#pragma once
// Builds object files and executables in code for tests:
//
//   CoffBuilder b("prog.o");
//   b.processor(0x2A01, 14, 8);
//   int text = b.section(".text", STYP_TEXT, {0x01, 0x30, 0x02, 0x00});
//   uint32_t file = b.file("main.c");
//   uint32_t fn = b.function("main", text, 0);
//   b.line(".text", file, 10, 0, fn).reloc(".text", 0, fn, RELOCT_CALL);
//   std::vector<uint8_t> bytes = b.image();   // or b.build(), b.writeTo(path)
//
// Sections are numbered in the order they are added. Names longer than 8 characters
// go to the string table by themselves. Symbol functions return the slot index of
// the symbol (aux slots count), ready for relocations and line entries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coff/Coff.h"

namespace testsupport {

class CoffBuilder {
public:
  explicit CoffBuilder(const std::string &name = "test.o");

  // Optional header contents. Defaults: processor 0, 14-bit program words, 8-bit data.
  CoffBuilder &processor(uint32_t procType, uint32_t romWidthBits = 14, uint32_t ramWidthBits = 8);
  CoffBuilder &fileFlags(uint16_t flags);
  // The time stamp that build() and image() store (fixed by default, so images repeat).
  CoffBuilder &timeStamp(uint32_t seconds);
  // image() writes the older variant: no optional header, 6-byte line numbers (from
  // oldLine), 10-byte relocations and file names held inside the .file aux slots.
  CoffBuilder &older();

  // Adds a section and returns its number.
  int section(const std::string &name, uint32_t flags, const std::vector<uint8_t> &data = {},
              uint32_t paddr = 0);
  // An uninitialised-data section of size bytes.
  int bss(const std::string &name, uint32_t size, uint32_t paddr = 0);
  CoffBuilder &reloc(const std::string &section, uint32_t vaddr, uint32_t symndx, uint16_t type = RELOCT_LOW,
                     int16_t offset = 0);
  // A line entry; with fcnndx it carries LINENO_HASFCN.
  CoffBuilder &line(const std::string &section, uint32_t srcndx, uint16_t lnno, uint32_t paddr,
                    std::optional<uint32_t> fcnndx = std::nullopt);
  // Older variant only: lnno 0 marks a function start and value is its slot, else
  // value is the line's address.
  CoffBuilder &oldLine(const std::string &section, uint32_t value, uint16_t lnno);

  // A symbol followed by its aux slots; n_numaux is the number of aux slots.
  uint32_t symbol(const std::string &name, uint32_t value, int16_t scnum, int8_t sclass, uint16_t type = 0,
                  const std::vector<syment> &aux = {});
  // A .file symbol and its aux_file naming the source.
  uint32_t file(const std::string &sourceName);
  // A function symbol (first derived type DT_FCN) with its aux_fcn and one
  // aux_fcn_calls slot per callee slot.
  uint32_t function(const std::string &name, int16_t scnum, uint32_t value, int8_t sclass = C_EXT,
                    const aux_fcn &fcn = {}, const std::vector<uint32_t> &callees = {});
  // A slot stored exactly as given (for damaged tables); its kind is recomputed.
  uint32_t rawSlot(const syment &slot);
  // An external definition in section scnum of a name of no characters: its name field
  // starts with a NUL but is no string-table offset.
  uint32_t emptyNamed(int16_t scnum);

  // The string's offset in the string table, adding it when missing.
  uint32_t string(const std::string &text);
  uint32_t nextSlot() const { return static_cast<uint32_t>(cCoff.cSymbols.size()); }

  // The object laid out for writing (current variant).
  Coff build() const;
  // The file image.
  std::vector<uint8_t> image() const;
  // Writes image() to path and returns path.
  std::string writeTo(const std::string &path) const;

private:
  void setName(char *field, const std::string &name);
  std::vector<uint8_t> olderImage() const;
  static void computeKinds(Coff &coff);

  Coff cCoff;
  uint32_t cTimeStamp = 1700000000;
  bool cOlder = false;
  std::map<std::string, std::vector<std::pair<uint32_t, uint16_t>>> cOldLines;
  std::map<uint32_t, std::string> cOldFileNames;  // aux slot -> name held inline
  // The offset of each string, so that objects of many long names build quickly.
  std::map<std::string, uint32_t> cStringOffsets;
};

// Each string of a table by its offset, for expectations that name the offsets.
std::map<int, std::string> stringEntries(const StrTbl &table);

// Writes a Coff through its stream writer into memory and gives the bytes.
std::vector<uint8_t> imageOf(const Coff &coff);
// Reads an image from memory as the reader does from a file (name is cName).
std::unique_ptr<Coff> readImage(const std::vector<uint8_t> &bytes, const std::string &name = "test.o");

// Overwrite little-endian fields of an image, for damaged-file tests.
void patchU8(std::vector<uint8_t> &bytes, size_t at, uint8_t value);
void patchU16(std::vector<uint8_t> &bytes, size_t at, uint16_t value);
void patchU32(std::vector<uint8_t> &bytes, size_t at, uint32_t value);
// Reads one back.
uint32_t readU32(const std::vector<uint8_t> &bytes, size_t at);

}  // namespace testsupport
