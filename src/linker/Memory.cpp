#include "linker/Memory.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Assert.h"
#include "common/TextUtil.h"

namespace {
const char *const kSource = "src/MemTarg";

// A table value: the two-byte form while it fits; wider addresses (Hawk program
// memory) are shown whole rather than cut to their low 16 bits. Lower-case hex
// digits of at least four, as "0x%04lx" would print them, without a format
// parse for each of the table's tens of thousands of values.
class TableValue {
public:
  explicit TableValue(uint32_t value) {
    char digits[8];
    size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (count < 4) digits[count++] = '0';
    cText[0] = '0';
    cText[1] = 'x';
    for (size_t i = 0; i < count; ++i) cText[2 + i] = digits[count - 1 - i];
    cSize = 2 + count;
  }
  std::string_view text() const { return {cText, cSize}; }

private:
  char cText[10];
  size_t cSize;
};

// Right-aligned in a column of at least 'width' characters, as printf's "%10s"
// would be, but without a buffer that a long section name could outgrow.
void column(std::string &out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

// Lines are gathered in a string and written at once: a stream write per cell
// costs more than the cell.
void tableLine(std::string &out, std::string_view a, std::string_view b, std::string_view c, std::string_view d,
               std::string_view e, std::string_view f) {
  constexpr size_t kWidths[] = {10, 10, 10, 20, 10, 10};
  const std::string_view cells[] = {a, b, c, d, e, f};
  for (size_t k = 0; k < std::size(cells); ++k) {
    if (k != 0) out += ' ';
    column(out, cells[k], kWidths[k]);
  }
  out += '\n';
}
}  // namespace

Memory::Memory() { cUnallocatedRanges.emplace_back(0, 1, ram, 0); }

Memory::Memory(const std::string &name, uint32_t start, uint32_t end, MemType memType, bool isProtected,
               bool hasFill, const std::string &fill)
    : cName(name),
      cType(memType),
      cProtected(isProtected),
      cHasFill(hasFill),
      cFill(fill),
      cPhysicalStart(start),
      cPhysicalEnd(end) {
  cUnallocatedRanges.emplace_back(start, end - start + 1, memType, 0);
}

bool Memory::overlap(const Memory &other) const {
  return std::max(cPhysicalStart, other.cPhysicalStart) <= std::min(cPhysicalEnd, other.cPhysicalEnd);
}

void Memory::setRangeWidths(uint16_t widthBits) {
  cWidthBits = widthBits;
  for (auto &hole : cUnallocatedRanges) hole.setWidth(widthBits);
}

void Memory::numberSectionsBy(ScnIndex &index) {
  if (!cAllocations.empty()) return;
  cIndex = &index;
  cOwnIndex.reset();
}

uint32_t Memory::numberOf(const std::string &secName) const {
  return cIndex ? cIndex->find(secName) : ScnIndex::kNone;
}

uint32_t Memory::addNumber(const std::string &secName) {
  if (!cIndex) {
    cOwnIndex = std::make_shared<ScnIndex>();
    cIndex = cOwnIndex.get();
  }
  return cIndex->add(secName);
}

uint32_t Memory::numberOf(const ScnIndex &index, uint32_t scn) const {
  return &index == cIndex ? scn : numberOf(index.name(scn));
}

namespace {
size_t slotOf(uint32_t scn, size_t mask) { return (scn * size_t{0x9E3779B1u} >> 7) & mask; }
}  // namespace

const Range *Memory::find(uint32_t scn) const {
  if (cTable.empty() || scn == ScnIndex::kNone) return nullptr;
  const size_t mask = cTable.size() - 1;
  for (size_t at = slotOf(scn, mask);; at = (at + 1) & mask) {
    const uint32_t place = cTable[at];
    if (place == 0) return nullptr;
    if (cAllocations[place - 1].scn == scn) return &cAllocations[place - 1].range;
  }
}

Range &Memory::rangeFor(uint32_t scn) {
  // At most half full, so that a probe ends soon. Grown before the probe, so that
  // one probe both finds the section and gives the free slot for a new one.
  if (2 * (cAllocations.size() + 1) > cTable.size()) growTable();
  const size_t mask = cTable.size() - 1;
  size_t at = slotOf(scn, mask);
  for (; cTable[at] != 0; at = (at + 1) & mask) {
    Allocation &entry = cAllocations[cTable[at] - 1];
    if (entry.scn == scn) return entry.range;
  }
  Range &range = cAllocations.emplace(scn).range;
  cTable[at] = static_cast<uint32_t>(cAllocations.size());
  return range;
}

void Memory::growTable() {
  cTable.assign(std::max<size_t>(16, 2 * cTable.size()), 0);
  const size_t mask = cTable.size() - 1;
  for (uint32_t place = 1; place <= cAllocations.size(); ++place) {
    size_t at = slotOf(cAllocations[place - 1].scn, mask);
    while (cTable[at] != 0) at = (at + 1) & mask;
    cTable[at] = place;
  }
}

bool Memory::isAllocated(const std::string &secName) const {
  const Range *range = find(numberOf(secName));
  return range && range->isAllocated();
}

bool Memory::isLoaded(const std::string &file, const std::string &secName) const {
  const Range *range = find(numberOf(secName));
  return range && range->isLoaded(file);
}

bool Memory::canFit(uint32_t length, uint16_t alignment) const {
  if (length == 0) return true;
  return std::any_of(cUnallocatedRanges.begin(), cUnallocatedRanges.end(),
                     [&](const Range &hole) { return hole.canFit(length, alignment); });
}

bool Memory::canFit(uint32_t start, uint32_t length) const {
  if (length == 0) return true;
  return std::any_of(cUnallocatedRanges.begin(), cUnallocatedRanges.end(),
                     [&](const Range &hole) { return hole.canFit(start, length); });
}

void Memory::sortHoles() {
  // list::sort is stable: holes of equal size keep their order. Most regions hold
  // one or two holes, already in order.
  auto bySize = [](const Range &a, const Range &b) { return a.size() < b.size(); };
  if (!std::is_sorted(cUnallocatedRanges.begin(), cUnallocatedRanges.end(), bySize)) cUnallocatedRanges.sort(bySize);
}

template <typename Fits>
std::list<Range>::iterator Memory::bestHole(const Fits &fits) {
  sortHoles();
  return std::find_if(cUnallocatedRanges.begin(), cUnallocatedRanges.end(), fits);
}

template <typename Allocate>
void Memory::cutHole(Range &range, std::list<Range>::iterator hole, uint32_t start, uint32_t length,
                     const Allocate &allocate) {
  bool found = hole != cUnallocatedRanges.end();
  cPieces.clear();
  if (!found && length == 0) {
    // No hole left: the allocation takes no location, so an empty range serves.
    range = Range(start, 0, cType, cWidthBits);
    allocate(range, cPieces);
    return;
  }
  TOVA_ASSERT(kSource, found);
  // The hole's node is given a piece or freed below, so its range can be taken.
  range = std::move(*hole);
  allocate(range, cPieces);
  // The pieces go to the end of the list; the hole's own node carries the first.
  if (cPieces.empty()) {
    cUnallocatedRanges.erase(hole);
    return;
  }
  *hole = std::move(cPieces.front());
  cUnallocatedRanges.splice(cUnallocatedRanges.end(), cUnallocatedRanges, hole);
  for (size_t i = 1; i < cPieces.size(); ++i) cUnallocatedRanges.push_back(std::move(cPieces[i]));
}

void Memory::allocateSection(const std::string &secName, uint32_t length, bool isOverlay, uint16_t alignment) {
  allocateSection(addNumber(secName), length, isOverlay, alignment);
}

void Memory::allocateSection(ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment) {
  numberSectionsBy(index);
  allocateSection(&index == cIndex ? scn : addNumber(index.name(scn)), length, isOverlay, alignment);
}

void Memory::allocateSection(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment) {
  const Range *entry = find(scn);
  if (entry && entry->isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  if (!allocateInBestHole(scn, length, isOverlay, alignment))
    tova::assertFailed("canFit (length, alignment)", kSource, __LINE__);
}

std::list<Range>::iterator Memory::bestHoleFor(uint32_t length, uint16_t alignment) {
  // The first of the smallest holes that fit is the one a stable sort by size
  // followed by a search for the first fit finds.
  auto best = cUnallocatedRanges.end();
  for (auto it = cUnallocatedRanges.begin(); it != cUnallocatedRanges.end(); ++it)
    if ((best == cUnallocatedRanges.end() || it->size() < best->size()) && it->canFit(length, alignment)) best = it;
  return best;
}

bool Memory::allocateInBestHole(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment) {
  // The search for the best hole is the test that some hole fits.
  auto hole = bestHoleFor(length, alignment);
  if (hole == cUnallocatedRanges.end() && length != 0) return false;
  Range &entry = rangeFor(scn);
  if (entry.isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  // Sorted as every allocation leaves them; the list's sort keeps the hole's node.
  sortHoles();
  allocateInHole(entry, hole, length, isOverlay, alignment);
  return true;
}

bool Memory::allocateSectionIfFits(ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay,
                                   uint16_t alignment) {
  numberSectionsBy(index);
  if (&index != cIndex) {
    // A name enters the region's own numbering only when the section is placed.
    if (bestHoleFor(length, alignment) == cUnallocatedRanges.end() && length != 0) return false;
    scn = addNumber(index.name(scn));
  }
  return allocateInBestHole(scn, length, isOverlay, alignment);
}

void Memory::allocateInHole(Range &entry, std::list<Range>::iterator hole, uint32_t length, bool isOverlay,
                            uint16_t alignment) {
  // Without a hole an empty section lies at the region's end.
  uint32_t start = cPhysicalEnd;
  if (hole != cUnallocatedRanges.end()) {
    if (alignment == 0) alignment = 1;
    uint64_t aligned = hole->getStart();
    if (aligned % alignment) aligned += alignment - aligned % alignment;
    // Only an empty section can be pushed past the last address.
    start = aligned > 0xFFFFFFFFu ? hole->getStart() : static_cast<uint32_t>(aligned);
  }
  cutHole(entry, hole, start, length, [&](Range &range, std::vector<Range> &pieces) {
    range.allocate(start, length, pieces, isOverlay);
  });
}

void Memory::allocateAbsSection(const std::string &secName, uint32_t start, uint32_t length, bool isOverlay) {
  Range &entry = rangeFor(addNumber(secName));
  if (entry.isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  auto hole = bestHole([&](const Range &r) { return r.canFit(start, length); });
  if (hole == cUnallocatedRanges.end() && length != 0) tova::assertFailed("canFit (start, length)", kSource, __LINE__);
  cutHole(entry, hole, start, length, [&](Range &range, std::vector<Range> &pieces) {
    range.allocate(start, length, pieces, isOverlay);
  });
}

void Memory::allocateActRecs(ActRecSet records, uint32_t length) {
  TOVA_ASSERT(kSource, canFit (length, (unsigned short)1));
  auto hole = bestHole([&](const Range &r) { return r.canFit(length, uint16_t{1}); });
  uint32_t start = hole == cUnallocatedRanges.end() ? cPhysicalEnd : hole->getStart();
  Range block;
  cutHole(block, hole, start, length, [&](Range &range, std::vector<Range> &pieces) {
    range.allocateActRecs(records, start, length, pieces);
  });
  for (const auto &record : records) rangeFor(addNumber(record.first)) = block;
}

// Each finds the section once and checks it as the public calls promise.
const Range &Memory::allocatedRange(uint32_t scn) const {
  const Range *range = find(scn);
  if (!range || !range->isAllocated()) tova::assertFailed("isAllocated (secName)", kSource, __LINE__);
  return *range;
}

Range &Memory::allocated(const std::string &secName) {
  return const_cast<Range &>(allocatedRange(numberOf(secName)));
}

Range &Memory::allocated(const ScnIndex &index, uint32_t scn) {
  return const_cast<Range &>(allocatedRange(numberOf(index, scn)));
}

const Range &Memory::loadedRange(const std::string &file, const std::string &secName) const {
  const Range *range = find(numberOf(secName));
  if (!range || !range->isLoaded(file)) tova::assertFailed("isLoaded (file, secName)", kSource, __LINE__);
  return *range;
}

Range &Memory::unloadedRange(const std::string &file, const std::string &secName) {
  Range &range = allocated(secName);
  if (range.isLoaded(file)) tova::assertFailed("!isLoaded (file, secName)", kSource, __LINE__);
  return range;
}

bool Memory::loadSection(const std::string &file, const std::string &secName, uint32_t length) {
  return unloadedRange(file, secName).load(file, length);
}

bool Memory::loadAbsSection(const std::string &file, const std::string &secName, uint32_t start, uint32_t length) {
  return unloadedRange(file, secName).load(file, start, length);
}

uint32_t Memory::getAllocatedStart(const std::string &secName) const {
  return allocatedRange(numberOf(secName)).getStart(secName);
}

uint32_t Memory::getAllocatedSize(const std::string &secName) const {
  return allocatedRange(numberOf(secName)).size();
}

uint32_t Memory::getLoadedStart(const std::string &file, const std::string &secName) const {
  return loadedRange(file, secName).getStart(file, secName);
}

std::pair<uint32_t, uint32_t> Memory::getStarts(const std::string &file, const std::string &secName) const {
  return startsOf(find(numberOf(secName)), file, secName);
}

std::pair<uint32_t, uint32_t> Memory::getStarts(const ScnIndex &index, const std::string &file, uint32_t scn) const {
  return startsOf(find(numberOf(index, scn)), file, index.name(scn));
}

std::pair<uint32_t, uint32_t> Memory::startsOf(const Range *range, const std::string &file,
                                               const std::string &secName) {
  auto starts = range ? range->starts(file, secName) : std::nullopt;
  if (!starts) tova::assertFailed("range != nullptr && range->isLoaded(file)", kSource, __LINE__);
  return *starts;
}

uint32_t Memory::getLoadedSize(const std::string &file, const std::string &secName) const {
  return loadedRange(file, secName).size(file);
}

bool Memory::loadComplete() const {
  for (size_t i = 0; i < cAllocations.size(); ++i)
    if (!cAllocations[i].range.loadComplete()) return false;
  return true;
}

uint32_t Memory::largestHole() const {
  uint32_t largest = 0;
  for (const auto &hole : cUnallocatedRanges) largest = std::max(largest, hole.size());
  return largest;
}

void Memory::fillHoles(FillCallback callback, void *context) const {
  if (!cHasFill) return;
  for (const auto &hole : cUnallocatedRanges) callback(context, cName, hole.getStart(), hole.getEnd(), cFill);
}

std::list<std::pair<uint32_t, uint32_t>> Memory::holes() const {
  std::list<std::pair<uint32_t, uint32_t>> result;
  for (const auto &hole : cUnallocatedRanges) result.emplace_back(hole.getStart(), hole.getEnd());
  return result;
}

void Memory::display(std::ostream &os, bool header) const {
  // By address, sections of one address in name order.
  struct Row {
    uint32_t addr;
    const std::string *name;
    const Range *range;
  };
  std::vector<Row> rows;
  rows.reserve(cAllocations.size());
  for (size_t i = 0; i < cAllocations.size(); ++i) {
    const Allocation &entry = cAllocations[i];
    rows.push_back({entry.range.getStart(), &nameOf(entry.scn), &entry.range});
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row &a, const Row &b) { return a.addr != b.addr ? a.addr < b.addr : *a.name < *b.name; });
  // Written in chunks: a table of every section held whole beside the stream
  // that receives it would double its memory.
  constexpr size_t kChunk = 1 << 16;
  std::string out;
  out.reserve(kChunk + 256);
  if (header) {
    tableLine(out, "Memory", "Start", "End", "Section", "Address", "Size(Bytes)");
    const std::string_view rule = "---------";
    tableLine(out, rule, rule, rule, rule, rule, rule);
  }
  const TableValue start(cPhysicalStart);
  const TableValue end(cPhysicalEnd);
  if (rows.empty()) tableLine(out, cName, start.text(), end.text(), "", "", "");
  bool first = true;
  for (const Row &row : rows) {
    const TableValue addr(row.addr);
    const TableValue size(row.range->size());
    if (first)
      tableLine(out, cName, start.text(), end.text(), *row.name, addr.text(), size.text());
    else
      tableLine(out, "", "", "", *row.name, addr.text(), size.text());
    first = false;
    if (out.size() >= kChunk) {
      os.write(out.data(), static_cast<std::streamsize>(out.size()));
      out.clear();
    }
  }
  out += '\n';
  os.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void Memory::print(std::ostream &os) const {
  const std::string indent(10, ' ');
  os << "Memory: name=" << cName << " start=" << hexPrint(cPhysicalStart, 4) << " end=" << hexPrint(cPhysicalEnd, 4)
     << " type=" << memTypeText(cType) << " protected=" << (cProtected ? 1 : 0) << " hasFill=" << (cHasFill ? 1 : 0)
     << " fill=" << cFill << '\n';
  os << indent << "---Allocated Ranges--- " << '\n';
  std::vector<const Allocation *> byName;
  for (size_t i = 0; i < cAllocations.size(); ++i) byName.push_back(&cAllocations[i]);
  std::sort(byName.begin(), byName.end(),
            [&](const Allocation *a, const Allocation *b) { return nameOf(a->scn) < nameOf(b->scn); });
  for (const Allocation *entry : byName) {
    os << indent;
    entry->range.print(os, nameOf(entry->scn));
  }
  os << indent << "---Unallocated Ranges--- " << '\n';
  for (const auto &hole : cUnallocatedRanges) {
    os << indent;
    hole.print(os);
  }
}

bool memsize_less(const MemSize &a, const MemSize &b) { return a.second < b.second; }
bool memsize_greater(const MemSize &a, const MemSize &b) { return a.second > b.second; }
