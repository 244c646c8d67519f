// make_executable OUT DATA SECTIONS: writes OUT, an executable for 16-bit program words
// whose code is the bytes of the file DATA, cut into SECTIONS code sections of equal size
// (the last takes what is left) that follow one another from location 0, for
// bench/vorlan.sh.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CoffBuilder.h"
#include "Process.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_executable OUT DATA SECTIONS\n");
    return 2;
  }
  std::vector<uint8_t> data = testsupport::readBytes(argv[2]);
  size_t sections = std::strtoul(argv[3], nullptr, 10);
  // Sections start at whole locations, so each but the last holds whole words.
  size_t share = sections ? data.size() / sections / 2 * 2 : 0;
  if (sections == 0 || share == 0) {
    std::fprintf(stderr, "make_executable: %s cannot be cut into %s sections\n", argv[2], argv[3]);
    return 2;
  }
  testsupport::CoffBuilder b(argv[1]);
  b.processor(0, 16, 8).fileFlags(F_EXECUTABLE);
  for (size_t i = 0, at = 0; i < sections; ++i, at += share) {
    char name[32];
    std::snprintf(name, sizeof name, ".c%05zu", i);
    size_t end = i + 1 == sections ? data.size() : at + share;
    b.section(name, STYP_TEXT, std::vector<uint8_t>(data.begin() + at, data.begin() + end), at / 2);
  }
  b.writeTo(argv[1]);
  return 0;
}
