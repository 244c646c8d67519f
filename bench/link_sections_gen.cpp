// Writes the inputs of a link of many small sections into the current directory:
//   link_sections_gen SECTIONS [OBJECTS]
// SECTIONS code sections of 4 bytes (one Hawk call instruction each), spread
// evenly over OBJECTS objects s000.o ... (default 1). Section n is named .s<n>,
// holds the external symbol _f<n> at its start and a call of the next section's
// symbol (the last one calls the first): one relocation per section. A call into
// another object goes through an external reference. Names stay within the 8
// bytes of a record, so the objects carry no string table.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CoffBuilder.h"
#include "HawkObject.h"

namespace {

std::string numbered(const char *format, int n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

void writeObject(int object, int first, int end, int sections) {
  const std::string name = numbered("s%03d.o", object);
  testsupport::CoffBuilder b = benchgen::hawkObject(name);
  std::vector<uint32_t> slots;
  for (int n = first; n < end; ++n) {
    const int scn = b.section(numbered(".s%05d", n), STYP_TEXT, std::vector<uint8_t>(4));
    slots.push_back(b.symbol(numbered("_f%05d", n), 0, static_cast<int16_t>(scn), C_EXT));
  }
  const int next = end % sections;
  const uint32_t outside = next == first ? slots[0] : b.symbol(numbered("_f%05d", next), 0, N_UNDEF, C_EXT);
  for (int n = first; n < end; ++n) {
    const uint32_t callee = n + 1 < end ? slots[n + 1 - first] : outside;
    b.reloc(numbered(".s%05d", n), 0, callee, RELOCT_CALL);
  }
  b.writeTo(name);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: link_sections_gen SECTIONS [OBJECTS]\n");
    return 2;
  }
  const int sections = std::atoi(argv[1]);
  const int objects = argc == 3 ? std::atoi(argv[2]) : 1;
  if (sections < 1 || sections > 99999 || objects < 1 || objects > 999 || objects > sections) {
    std::fprintf(stderr, "link_sections_gen: 1 to 99999 sections over 1 to 999 objects, no more objects than sections\n");
    return 2;
  }
  for (int object = 0; object < objects; ++object) {
    const int first = static_cast<int>(static_cast<long>(sections) * object / objects);
    const int end = static_cast<int>(static_cast<long>(sections) * (object + 1) / objects);
    writeObject(object, first, end, sections);
  }
  return 0;
}
