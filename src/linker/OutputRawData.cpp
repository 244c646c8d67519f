// The contents of every output section: the inputs' parts at the places loading
// gave them, the ROM images of initialised data, the initialisation table and the
// stack.
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <vector>

#include "LanguageToolShared/mginst.h"
#include "common/Assert.h"
#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"

namespace {

// A trace line and the hex dump of the bytes it speaks of.
void traceBytes(const std::string &line, const Data &data) {
  std::cout << "Linker::buildOutputRawData() - " << line << '\n';
  data.print(std::cout);
}

}  // namespace

// buffers holds the output's buffer of each section by its number in cScnIndex:
// the names were given their buffers in name order, and each input's parts are
// copied in its own order.
void Linker::copySectionParts(std::vector<Data *> &buffers, bool trace) {
  for (const Coff *coff : cCoff) {
    for (InputScn &scn : scnsOf(*coff)) {
      const std::string &name = *scn.name;
      if (cScnType.has(scn.scn) && cScnType.at(scn.scn) == Coff::udata) continue;
      const Memory *region = cScnMem.valueOr(scn.scn);
      TOVA_ASSERT("src/Linker", region != nullptr);
      const Memory &memory = *region;
      uint32_t start = startsOf(scn, *coff).scnStart;
      uint32_t loaded = scn.partStart;
      // The input's own bytes decide the length: the region records an absolute
      // part by the whole locations it covers, which may hold one byte more.
      uint32_t size = scn.data ? scn.data->size() : 0;
      if (size == 0 || loaded < start) continue;

      // A part that follows an odd-length part on two-byte locations would reach
      // past the section's bytes; only what lies inside is copied.
      Data *buffer = scn.scn < buffers.size() ? buffers[scn.scn] : nullptr;
      Data &out = buffer ? *buffer : cOutput.cRawData[name];
      uint64_t offset = uint64_t{loaded - start} * bytesPerLocation(memory.type());
      if (offset >= out.size()) continue;
      uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, out.size() - offset));
      if (trace) {
        traceBytes("copying file '" + coff->cName + "' section '" + name + "' offset=" +
                       hexPrint(static_cast<uint32_t>(offset), 4) + " loadStart=" + hexPrint(loaded, 4) +
                       " allocStart=" + hexPrint(start, 4) + " length=" + hexPrint(count, 4) + ":",
                   *scn.data);
        traceBytes("section '" + name + "' before the copy:", out);
      }
      std::memcpy(out.bytes() + offset, scn.data->bytes(), count);
      if (trace) traceBytes("section '" + name + "' after the copy:", out);
    }
  }
}

// Once copied, the inputs' bytes are read by no later step: they go before the
// output's tables are built, which would otherwise hold both at once.
void Linker::releaseInputContents() {
  for (Coff *coff : cCoff) {
    auto scns = cInputScns.find(coff);
    if (scns != cInputScns.end())
      for (InputScn &scn : scns->second) scn.data = nullptr;
    coff->cRawData.clear();
  }
}

Data Linker::romImageOf(const Data &source) const {
  uint32_t n = source.size();
  uint32_t t = getInitImageSize(n);
  if (t == n) return source;
  std::array<uint16_t, 256> retlw{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint16_t word = 0;
    setInstType(&word, InstType::RETLW, cInstSet);
    setOperandOne(&word, b, cInstSet);
    retlw[b] = word;
  }
  Data image(t);
  uint8_t *out = image.bytes();
  const uint8_t *in = source.bytes();
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t word = retlw[in[i]];
    out[2 * i] = static_cast<uint8_t>(word & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return image;
}

bool Linker::buildOutputRawData(std::string &) {
  const bool trace = static_cast<bool>(Debug("Linker::buildOutputRawData"));
  // In name order, so each buffer joins the table at its end.
  std::vector<Data *> buffers(cScnIndex.size());
  for (auto it = cScnSize.begin(); it != cScnSize.end(); ++it)
    buffers[it.number()] =
        &cOutput.cRawData
             .insert_or_assign(cOutput.cRawData.end(), it->first, Data(static_cast<uint32_t>(std::max(it->second, 0))))
             ->second;
  copySectionParts(buffers, trace);
  releaseInputContents();
  for (auto it = cScnSize.begin(); it != cScnSize.end(); ++it) {
    const std::string &name = it->first;
    if (!cScnType.has(it.number()) || cScnType.at(it.number()) != Coff::idata) continue;
    // The image is made from the finished buffer, so it carries the patched values.
    Data image = romImageOf(*buffers[it.number()]);
    const std::string imageName = getInitImageName(name);
    if (trace)
      traceBytes("image '" + imageName + "' of section '" + name + "' length=" + hexPrint(image.size(), 4) + ":",
                 image);
    cOutput.cRawData[imageName] = std::move(image);
  }
  cOutput.cRawData[cInitTableScnName] = romImageOf(cInitTable);
  if (trace) {
    const Data &table = cOutput.cRawData[cInitTableScnName];
    traceBytes("init table '" + cInitTableScnName + "' length=" + hexPrint(table.size(), 4) + ":", table);
  }
  if (cStackDescSet) cOutput.cRawData[cStackScnName] = Data(cStackDesc.getSize());
  return true;
}
