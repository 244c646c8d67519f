// COFF object: read, check, write, read back. An object that reads and checks clean
// writes an image that reads back to the same image, and one whose headers already
// describe the writer's layout is written back byte for byte. Bytes the reader keeps
// as the object's image are always exactly what the writer writes for it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "coff/Coff.h"

namespace {

// Read as from a file of its own; the file is closed also when a fatal error ends the read.
std::unique_ptr<Coff> readFrom(const std::vector<uint8_t> &bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::tmpfile(), std::fclose);
  if (!f) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, f.get());
  std::fflush(f.get());
  return Coff::make(f.get(), 0, "fuzz.o");
}

// The writer's image, or nothing when it refused the object.
bool imageOf(const Coff &coff, std::vector<uint8_t> &bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> owner(std::tmpfile(), std::fclose);
  std::FILE *f = owner.get();
  if (!f) std::abort();
  bool ok = coff.write(f, 0);
  if (ok) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    if (!bytes.empty() && std::fread(bytes.data(), bytes.size(), 1, f) != 1) std::abort();
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  fuzzsupport::survives([&] {
    std::unique_ptr<Coff> coff = readFrom(input);
    if (!coff) return;
    // Bytes kept as read stand in for the writer's image: they must be that image.
    if (coff->cAsRead.data) {
      std::vector<uint8_t> written;
      fuzzsupport::require(imageOf(*coff, written), "an object kept as read is written");
      fuzzsupport::require(written.size() == coff->cAsRead.size &&
                               std::equal(written.begin(), written.end(), coff->cAsRead.data.get()),
                           "an object kept as read is written as those bytes");
    }
    const bool clean = coff->verify();
    const bool laidOut = coff->describesLayout();
    std::vector<uint8_t> first;
    if (!imageOf(*coff, first) || !clean) return;
    if (laidOut && coff->size() == input.size())
      fuzzsupport::require(first == input, "a laid-out object is written back byte for byte");

    std::unique_ptr<Coff> again = readFrom(first);
    fuzzsupport::require(again != nullptr, "the written image reads back");
    fuzzsupport::require(again->verify(), "the written image checks clean");
    std::vector<uint8_t> second;
    fuzzsupport::require(imageOf(*again, second), "the image read back is written again");
    fuzzsupport::require(second == first, "the image read back is written unchanged");
  });
  return 0;
}
