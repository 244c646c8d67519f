#pragma once
// Intel HEX output of a program-memory image: INHX8M, INHX32, and INHX8S as a pair
// of low-byte and high-byte files.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "coff/Coff.h"

// One output file of the writer, with the block its records gather in.
class HexOutput;

// A run of bytes at a byte address of the image.
class HexRange {
public:
  HexRange() = default;
  // Takes a copy of the bytes, or the bytes themselves when given a temporary.
  HexRange(uint32_t start, Data data) : cStart(start), cData(std::move(data)) {}

  void print(std::ostream &out) const;

  uint32_t cStart = 0;
  Data cData;
};

bool hexrange_less(const HexRange &a, const HexRange &b);

class Hex {
public:
  enum HexFormat { INHX8M = 0, INHX8S = 1, INHX32 = 2 };

  // Kept for interface compatibility; nothing builds a Hex this way.
  static Hex *make(const std::string &name, HexFormat format) { return nullptr; }

  // The files the format writes, in the order they are opened (empty for an unknown format).
  std::vector<std::string> fileNames(HexFormat format) const;

  // Writes the file or files of the format. False after a reported error, or silently
  // for an unknown format. An address the format cannot hold ends the program before
  // any file is touched.
  bool write(HexFormat format);
  void sortRanges();
  // Called before every data record with the address as that format writes it.
  void doLinearAddressRecord(HexOutput &out, uint32_t address, HexFormat format, bool first);
  void print(std::ostream &out) const;

  std::string cFileBaseName;
  std::vector<HexRange> cRanges;

private:
  bool checkAddresses(HexFormat format) const;
  bool writeSingle(const std::string &name, HexFormat format);
  bool writeSplit(const std::string &lowName, const std::string &highName);
  // Writes the records of the low (half 0) or high (half 1) byte of every word to out,
  // opened as name, and finishes it.
  bool writeHalf(HexOutput &out, const std::string &name, unsigned half);

  // Address of the record before which the last extended linear address record went.
  uint32_t cUpperAddress = 0;
};
