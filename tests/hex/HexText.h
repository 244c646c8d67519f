#pragma once
// Helpers for checking Intel HEX text: expected records, an independent reader of
// the image a file describes, and validation by srecord.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hextest {

// The lines, each ended by CR LF as the HEX files store them.
std::string crlf(std::initializer_list<std::string> lines);

// A data record (without line end) worked out from the record layout.
std::string dataRecord(uint32_t address, const std::vector<uint8_t> &bytes);

// Bytes at a byte address, as the writer is handed them.
struct Bytes {
  uint32_t start;
  std::vector<uint8_t> bytes;
};

// The whole text of the one file of INHX8M or INHX32 for ranges in ascending order,
// worked out from the record layout: data records of at most 16 bytes that never cross
// a multiple of 16, and in INHX32 an extended linear address record before the first
// one and wherever the upper 16 bits change.
std::string singleFile(const std::vector<Bytes> &ranges, bool inhx32);
// The low-byte and high-byte files of INHX8S for ranges in ascending order: each byte
// in the file of its address's parity at its word address (the byte address / 2), in
// records that never cross a multiple of 16 words.
std::pair<std::string, std::string> splitFiles(const std::vector<Bytes> &ranges);

// Byte address -> byte of every data record, honouring extended linear address
// records; false for a malformed line, a wrong checksum or a missing end record.
bool readImage(const std::string &text, std::map<uint32_t, uint8_t> &image);

// srec_cat reads the file as Intel HEX without complaint.
void expectSrecordAccepts(const std::string &path);

// A run of n bytes counting up from first (wrapping at 256).
std::vector<uint8_t> countingBytes(size_t n, uint8_t first = 0);

}  // namespace hextest
