// The contents of every output section: the inputs' parts at the places loading
// gave them, the ROM images of initialised data, the initialisation table and the
// stack.
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "LanguageToolShared/mginst.h"
#include "common/Assert.h"
#include "common/Debug.h"
#include "common/TextUtil.h"
#include "linker/Linker.h"
#include "linker/SpareEntries.h"

namespace {

// A trace line and the hex dump of the bytes it speaks of.
void traceBytes(const std::string &line, const Data &data) {
  std::cout << "Linker::buildOutputRawData() - " << line << '\n';
  data.print(std::cout);
}

}  // namespace

// buffers holds where the output's bytes of each section lie, by its number in
// cScnIndex; each input's parts are copied in its own order.
void Linker::copySectionParts(const std::vector<ScnBytes> &buffers, bool trace) {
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

      // A section that was given no size has no place for the part; it still gets
      // its (empty) contents.
      if (!cScnSize.has(scn.scn)) {
        cOutput.cRawData[name];
        continue;
      }
      const ScnBytes out = buffers[scn.scn];
      // A part that follows an odd-length part on two-byte locations would reach
      // past the section's bytes; only what lies inside is copied.
      uint64_t offset = uint64_t{loaded - start} * bytesPerLocation(memory.type());
      if (offset >= out.size) continue;
      uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, out.size - offset));
      if (trace) {
        traceBytes("copying file '" + coff->cName + "' section '" + name + "' offset=" +
                       hexPrint(static_cast<uint32_t>(offset), 4) + " loadStart=" + hexPrint(loaded, 4) +
                       " allocStart=" + hexPrint(start, 4) + " length=" + hexPrint(count, 4) + ":",
                   *scn.data);
        traceBytes("section '" + name + "' before the copy:", Data(out.size, out.bytes));
      }
      std::memcpy(out.bytes + offset, scn.data->bytes(), count);
      if (trace) traceBytes("section '" + name + "' after the copy:", Data(out.size, out.bytes));
    }
  }
}

// Once copied, the inputs' bytes are read by no later step: they go before the
// output's tables are built, which would otherwise hold both at once. Up to keep of
// the entries that held them are given back, emptied of nothing but their place in
// the table, to hold the output's contents; the rest are freed.
std::vector<Linker::RawDataNode> Linker::releaseInputContents(size_t keep) {
  for (Coff *coff : cCoff) {
    auto scns = cInputScns.find(coff);
    if (scns != cInputScns.end())
      for (InputScn &scn : scns->second) scn.data = nullptr;
  }
  std::vector<RawDataNode> spare;
  spare.reserve(keep);
  for (Coff *coff : cCoff) {
    takeSpareEntries(coff->cRawData, cOutput.cRawData, keep, spare);
    coff->cRawData.clear();
  }
  return spare;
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
  // Every section's bytes lie in one zeroed block, in name order: the contents cost
  // one allocation, not one per section, and the output shares the block.
  std::vector<ScnBytes> buffers(cScnIndex.size());
  uint64_t total = 0;
  size_t count = 0;
  for (auto it = cScnSize.begin(); it != cScnSize.end(); ++it, ++count) {
    buffers[it.number()].size = static_cast<uint32_t>(std::max(it->second, 0));
    total += buffers[it.number()].size;
  }
  std::shared_ptr<uint8_t[]> block;
  if (total != 0) block = std::make_shared<uint8_t[]>(static_cast<size_t>(total));
  uint64_t at = 0;
  for (auto it = cScnSize.begin(); it != cScnSize.end(); ++it) {
    ScnBytes &buffer = buffers[it.number()];
    if (buffer.size != 0) buffer.bytes = block.get() + at;
    at += buffer.size;
  }
  copySectionParts(buffers, trace);

  // In name order, so each entry joins the table at its end; the inputs' entries,
  // freed just now, hold the output's contents.
  std::vector<const Data *> contents(cScnIndex.size());
  std::vector<RawDataNode> spare = releaseInputContents(count);
  for (auto it = cScnSize.begin(); it != cScnSize.end(); ++it) {
    const ScnBytes &buffer = buffers[it.number()];
    Data &data = appendEntry(cOutput.cRawData, it->first, spare)->second;
    if (buffer.size != 0) data = Data(buffer.size, std::shared_ptr<const uint8_t>(block, buffer.bytes));
    contents[it.number()] = &data;
  }

  for (auto scn = cScnSize.begin(); scn != cScnSize.end(); ++scn) {
    const std::string &name = scn->first;
    if (!cScnType.has(scn.number()) || cScnType.at(scn.number()) != Coff::idata) continue;
    // The image is made from the finished buffer, so it carries the patched values.
    Data image = romImageOf(*contents[scn.number()]);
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
