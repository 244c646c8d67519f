// The contents of every output section: the inputs' parts at the places loading
// gave them, the ROM images of initialised data, the initialisation table and the
// stack.
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <tuple>
#include <utility>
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

// Every input part with bytes to copy, in input order, with where it goes in its
// section's bytes. A section that was given no size has no place for a part; it
// still gets its (empty) contents. With buffers given, a section made of one
// input's part alone, which fills it from its first byte to its last, takes that
// part's bytes as they are: whole then names them.
std::vector<Linker::PartAt> Linker::partsToCopy(std::vector<ScnBytes> *buffers) {
  std::vector<PartAt> parts;
  parts.reserve(cOutputScns.size());
  // Regions mostly come in runs of one kind: its bytes per location are asked once a run.
  MemType lastType = rom;
  uint16_t perLocation = 0;
  for (const Coff *coff : cCoff) {
    for (InputScn &scn : scnsOf(*coff)) {
      if (cScnType.valueOr(scn.scn) == Coff::udata) continue;
      const Memory *region = cScnMem.valueOr(scn.scn);
      TOVA_ASSERT("src/Linker", region != nullptr);
      uint32_t start = startsOf(scn, *coff).scnStart;
      uint32_t loaded = scn.partStart;
      // The input's own bytes decide the length: the region records an absolute
      // part by the whole locations it covers, which may hold one byte more.
      uint32_t size = scn.data ? scn.data->size() : 0;
      if (size == 0 || loaded < start) continue;
      if (!cScnSize.has(scn.scn)) {
        cOutputParts[scn.scn].data = &cOutput.cRawData[*scn.name];
        continue;
      }
      if (perLocation == 0 || region->type() != lastType) {
        lastType = region->type();
        perLocation = bytesPerLocation(lastType);
      }
      const uint64_t offset = uint64_t{loaded - start} * perLocation;
      parts.push_back({coff, &scn, offset});
      if (!buffers) continue;
      ScnBytes &buffer = (*buffers)[scn.scn];
      if (buffer.parts < 2) ++buffer.parts;
      buffer.whole = buffer.parts == 1 && offset == 0 && size == buffer.size ? scn.data : nullptr;
    }
  }
  return parts;
}

// buffers holds where the output's bytes of each section lie, by its number in
// cScnIndex; the parts are copied in order.
void Linker::copySectionParts(const std::vector<PartAt> &parts, const std::vector<ScnBytes> &buffers, bool trace) {
  for (const auto &[coff, scn, offset] : parts) {
    const ScnBytes &out = buffers[scn->scn];
    // A part that follows an odd-length part on two-byte locations would reach
    // past the section's bytes; only what lies inside is copied.
    if (out.whole || offset >= out.size) continue;
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(scn->data->size(), out.size - offset));
    const std::string &name = *scn->name;
    if (trace) {
      traceBytes("copying file '" + coff->cName + "' section '" + name + "' offset=" +
                     hexPrint(static_cast<uint32_t>(offset), 4) + " loadStart=" + hexPrint(scn->partStart, 4) +
                     " allocStart=" + hexPrint(startsOf(*scn, *coff).scnStart, 4) + " length=" + hexPrint(count, 4) + ":",
                 *scn->data);
      traceBytes("section '" + name + "' before the copy:", Data(out.size, out.bytes));
    }
    std::memcpy(out.bytes + offset, scn->data->bytes(), count);
    if (trace) traceBytes("section '" + name + "' after the copy:", Data(out.size, out.bytes));
  }
}

// Once copied, the inputs' bytes are read by no later step: they go before the
// output's tables are built, which would otherwise hold both at once.
// When every part was taken whole, the inputs' tables hold nothing but emptied
// contents, and emptying the tables would free nothing: they go with the inputs.
void Linker::releaseInputContents() {
  bool held = false;
  for (Coff *coff : cCoff) {
    auto scns = cInputScns.find(coff);
    const size_t numbered = scns == cInputScns.end() ? 0 : scns->second.size();
    // Contents under a name that no section number has were not taken.
    if (coff->cRawData.size() > numbered) held = true;
    if (scns == cInputScns.end()) continue;
    for (InputScn &scn : scns->second) {
      held = held || (scn.data && scn.data->size() != 0);
      scn.data = nullptr;
    }
  }
  if (held)
    for (Coff *coff : cCoff) coff->cRawData.clear();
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
  if (cOutputParts.size() < cScnIndex.size()) cOutputParts.resize(cScnIndex.size());
  // The sections with a size, in name order, by their numbers in cScnIndex.
  std::vector<uint32_t> named;
  named.reserve(cOutputScns.size());
  std::vector<ScnBytes> buffers(cScnIndex.size());
  for (auto it = cScnSize.begin(); it != cScnSize.end(); ++it) {
    named.push_back(it.number());
    buffers[it.number()].size = static_cast<uint32_t>(std::max(it->second, 0));
  }
  // The trace shows every part copied in.
  const std::vector<PartAt> parts = partsToCopy(trace ? nullptr : &buffers);
  // The bytes of every other section lie in one zeroed block, in name order: the
  // contents cost one allocation, not one per section, and the output shares it.
  uint64_t total = 0;
  for (const uint32_t scn : named)
    if (!buffers[scn].whole) total += buffers[scn].size;
  std::shared_ptr<uint8_t[]> block;
  if (total != 0) block = std::make_shared<uint8_t[]>(static_cast<size_t>(total));
  uint64_t at = 0;
  // A whole part's bytes move to its entry before the inputs' tables go; only the
  // tables' entries, not the bytes, are held twice meanwhile. Each entry is made with
  // its contents. Every output section has its entry in the end: the table takes
  // them all at once.
  cOutput.cRawData.reserve(cOutput.cRawData.size() + cOutputScns.size());
  auto make = [&](const std::string &name, auto &&...contents) {
    return cOutput.cRawData.try_emplace(SectionKey(name), std::forward<decltype(contents)>(contents)...).first;
  };
  // A section that will have a header gets its header's part in the entry its
  // contents just made, with no second search of the table for its name; the
  // headers step fills it in.
  auto withHeader = [&](uint32_t scn, auto entry) -> Data & {
    cOutputParts[scn].hdr = &cOutput.cScnHdr.try_emplace_at(entry).first->second;
    return entry->second;
  };
  std::vector<uint32_t> initialised;
  for (const uint32_t scn : named) {
    ScnBytes &buffer = buffers[scn];
    const std::string &name = cScnIndex.name(scn);
    if (!buffer.whole && buffer.size != 0) {
      buffer.bytes = block.get() + at;
      at += buffer.size;
    }
    const auto made = buffer.whole  ? make(name, std::move(*buffer.whole))
                      : buffer.bytes ? make(name, buffer.size, std::shared_ptr<const uint8_t>(block, buffer.bytes))
                                     : make(name);
    const bool typed = cScnType.has(scn);
    Data &data = typed ? withHeader(scn, made) : made->second;
    cOutputParts[scn].data = &data;
    if (typed && cScnType.at(scn) == Coff::idata) initialised.push_back(scn);
  }
  copySectionParts(parts, buffers, trace);
  releaseInputContents();
  // The linker's own sections were numbered with their names.
  auto contentsOf = [&](const std::string &name) -> Data & {
    const uint32_t scn = cScnIndex.add(name);
    if (scn >= cOutputParts.size()) cOutputParts.resize(cScnIndex.size());
    Data &data = withHeader(scn, cOutput.cRawData.try_emplace(SectionKey(name)).first);
    cOutputParts[scn].data = &data;
    return data;
  };

  for (const uint32_t scn : initialised) {
    const std::string &name = cScnIndex.name(scn);
    // The image is made from the finished buffer, so it carries the patched values.
    Data image = romImageOf(*cOutputParts[scn].data);
    const std::string imageName = getInitImageName(name);
    if (trace)
      traceBytes("image '" + imageName + "' of section '" + name + "' length=" + hexPrint(image.size(), 4) + ":",
                 image);
    contentsOf(imageName) = std::move(image);
  }
  contentsOf(cInitTableScnName) = romImageOf(cInitTable);
  if (trace) {
    const Data &table = cOutput.cRawData[cInitTableScnName];
    traceBytes("init table '" + cInitTableScnName + "' length=" + hexPrint(table.size(), 4) + ":", table);
  }
  if (cStackDescSet) contentsOf(cStackScnName) = Data(cStackDesc.getSize());
  return true;
}
