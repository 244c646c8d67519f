// make_executable OUT DATA SECTIONS: writes OUT, an executable for 16-bit program words
// with SECTIONS code sections at location 0, each holding the bytes of the file DATA,
// for bench/vorlan.sh.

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
  int sections = std::atoi(argv[3]);
  testsupport::CoffBuilder b(argv[1]);
  b.processor(0, 16, 8).fileFlags(F_EXECUTABLE);
  for (int i = 0; i < sections; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, ".c%05d", i);
    b.section(name, STYP_TEXT, data, 0);
  }
  b.writeTo(argv[1]);
  return 0;
}
