/*
 * Works out the Intel HEX text the writer should produce directly from the record layout, and
 * reads HEX text back into a map from byte address to byte, so that tests can compare exact text
 * and check the image it describes. dataRecord builds each data line; singleFile and splitFiles
 * arrange those lines for the three formats, and readImage checks lines, checksums and the end
 * record on the way back.
 */
#include "HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Process.h"

namespace hextest {

std::string crlf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\r\n";
  return text;
}

// The checksum is the two's complement of the sum of the count, both address bytes, the type (0)
// and the data. For 01 02 at address 0: 2 + 1 + 2 = 5, so the checksum is 0xFB. Only the low 16
// bits of the address are written.
std::string dataRecord(uint32_t address, const std::vector<uint8_t> &bytes) {
  char buf[16];
  unsigned sum = static_cast<unsigned>(bytes.size()) + ((address >> 8) & 0xFF) + (address & 0xFF);
  std::snprintf(buf, sizeof buf, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address & 0xFFFF);
  std::string record = buf;
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    record += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return record + buf;
}

std::string singleFile(const std::vector<Bytes> &ranges, bool inhx32) {
  std::string text;
  bool first = true;
  uint32_t upper = 0;
  for (const Bytes &range : ranges) {
    for (size_t offset = 0; offset < range.bytes.size();) {
      uint32_t address = range.start + static_cast<uint32_t>(offset);
      // upper remembers the last extended linear address written, so a new record appears only at
      // the first record or when the upper half changes.
      if (inhx32 && (first || address >> 16 != upper)) {
        upper = address >> 16;
        char record[24];
        std::snprintf(record, sizeof record, ":02000004%04X%02X\r\n", upper,
                      (0x100 - ((6 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
        text += record;
      }
      first = false;
      // Stops at the next multiple of 16. For example, address 0x0FFA gives 16 − 10 = 6 bytes.
      size_t n = std::min<size_t>(16 - address % 16, range.bytes.size() - offset);
      auto from = range.bytes.begin() + static_cast<std::ptrdiff_t>(offset);
      text += dataRecord(address, {from, from + static_cast<std::ptrdiff_t>(n)}) + "\r\n";
      offset += n;
    }
  }
  return text + ":00000001FF\r\n";
}

std::pair<std::string, std::string> splitFiles(const std::vector<Bytes> &ranges) {
  std::string files[2];
  // Records are closed at the end of each range, so no record ever spans two ranges.
  for (const Bytes &range : ranges) {
    // The record each file gathers: its first word and its bytes.
    struct Record {
      uint32_t word = 0;
      std::vector<uint8_t> bytes;
    } records[2];
    auto close = [&](unsigned half) {
      if (!records[half].bytes.empty()) files[half] += dataRecord(records[half].word, records[half].bytes) + "\r\n";
      records[half].bytes.clear();
    };
    for (size_t i = 0; i < range.bytes.size(); ++i) {
      uint32_t address = range.start + static_cast<uint32_t>(i);
      // Even byte addresses go to the low file and odd ones to the high file. Either way the
      // record address is the word address, address >> 1.
      unsigned half = address & 1;
      if (records[half].bytes.empty()) records[half].word = address >> 1;
      records[half].bytes.push_back(range.bytes[i]);
      // A record ends before a multiple of 16 words.
      if ((address >> 1) % 16 == 15) close(half);
    }
    close(0);
    close(1);
  }
  return {files[0] + ":00000001FF\r\n", files[1] + ":00000001FF\r\n"};
}

namespace {
// Reads two hex digits starting at pos. Returns false when the line ends first or a digit is
// lower-case or not a hex digit.
bool hexByte(const std::string &line, size_t pos, unsigned &value) {
  if (pos + 2 > line.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + 2; ++i) {
    char c = line[i];
    if (c >= '0' && c <= '9')
      value = value * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      value = value * 16 + static_cast<unsigned>(c - 'A' + 10);
    else
      return false;  // the files use upper-case digits only
  }
  return true;
}
}  // namespace

// Every line must end in CR LF and begin with ':'. Text that runs out without an end record
// returns false.
bool readImage(const std::string &text, std::map<uint32_t, uint8_t> &image) {
  image.clear();
  uint32_t upper = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return false;
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty() || line[0] != ':') return false;
    std::vector<unsigned> bytes;
    for (size_t i = 1; i < line.size(); i += 2) {
      unsigned b;
      if (!hexByte(line, i, b)) return false;
      bytes.push_back(b);
    }
    // The byte count plus five: count, two address bytes, type and checksum.
    if (bytes.size() < 5 || bytes.size() != bytes[0] + 5u) return false;
    unsigned sum = 0;
    for (unsigned b : bytes) sum += b;
    // Adding the checksum to every other byte must give a multiple of 256.
    if (sum % 256 != 0) return false;
    uint32_t address = bytes[1] << 8 | bytes[2];
    switch (bytes[3]) {
      case 0:
        for (unsigned i = 0; i < bytes[0]; ++i) image[(upper << 16) + address + i] = static_cast<uint8_t>(bytes[4 + i]);
        break;
      case 1:
        // The end record must be the last line; anything after it fails.
        return pos == text.size();
      case 4:
        if (bytes[0] != 2) return false;
        upper = bytes[4] << 8 | bytes[5];
        break;
      default:
        return false;
    }
  }
  return false;
}

void expectSrecordAccepts(const std::string &path) {
  std::string program;
  // Searches each PATH directory in turn, falling back to /usr/bin when PATH is unset.
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (testsupport::exists(dir + "/srec_cat")) {
      program = dir + "/srec_cat";
      break;
    }
  ASSERT_FALSE(program.empty()) << "srec_cat is not installed";
  testsupport::RunResult r = testsupport::run(program, {path, "-intel", "-o", "/dev/null"});
  EXPECT_EQ(r.status, 0) << path << ": " << r.out << r.err;
}

std::vector<uint8_t> countingBytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

}  // namespace hextest
