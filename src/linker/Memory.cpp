#include "linker/Memory.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Assert.h"
#include "common/TextUtil.h"
#include "linker/KeyOrder.h"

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

Memory::Memory() { cUnallocatedRanges.push_back({0, 1}); }

Memory::Memory(const std::string &name, uint32_t start, uint32_t end, MemType memType, bool isProtected,
               bool hasFill, const std::string &fill)
    : cName(name),
      cType(memType),
      cProtected(isProtected),
      cHasFill(hasFill),
      cFill(fill),
      cPhysicalStart(start),
      cPhysicalEnd(end) {
  cUnallocatedRanges.push_back({start, end - start + 1});
}

bool Memory::overlap(const Memory &other) const {
  return std::max(cPhysicalStart, other.cPhysicalStart) <= std::min(cPhysicalEnd, other.cPhysicalEnd);
}

void Memory::setRangeWidths(uint16_t widthBits) {
  cWidthBits = widthBits;
}

void Memory::numberSectionsBy(ScnIndex &index) {
  if (!cAllocatedRanges.empty()) return;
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

const Range *Memory::find(uint32_t scn) const {
  const uint32_t place = scn < cPlaces.size() ? cPlaces[scn] : 0;
  return place == 0 ? nullptr : &cAllocatedRanges[place - 1].range;
}

Range &Memory::rangeFor(uint32_t scn) {
  if (scn >= cPlaces.size()) growPlaces(scn);
  uint32_t &place = cPlaces[scn];
  if (place != 0) return cAllocatedRanges[place - 1].range;
  Range &range = cAllocatedRanges.emplace(scn).range;
  place = static_cast<uint32_t>(cAllocatedRanges.size());
  return range;
}

void Memory::growPlaces(uint32_t scn) {
  // Sized to the whole numbering at once: a link numbers its sections before it
  // places any.
  const size_t numbered = cIndex ? cIndex->size() : 0;
  cPlaces.resize(std::max({size_t{scn} + 1, numbered, 2 * cPlaces.size()}), 0);
}

bool Memory::isAllocated(const std::string &secName) const {
  const Range *range = find(numberOf(secName));
  return range && range->isAllocated();
}

bool Memory::isLoaded(const std::string &file, const std::string &secName) const {
  const Range *range = find(numberOf(secName));
  return range && range->isLoaded(file);
}

uint16_t Memory::bytesPerLocation() const {
  TOVA_ASSERT(kSource, cWidthBits);
  return static_cast<uint16_t>((cWidthBits + 7) / 8);
}

// The tests a range makes of itself, on the hole's pair.
uint32_t Memory::bytesOf(const Hole &hole) const { return spanOf(hole).bytes(); }

bool Memory::fits(const Hole &hole, uint32_t length, uint16_t alignment) const {
  return length == 0 || spanOf(hole).canFit(length, alignment);
}

bool Memory::fits(const Hole &hole, uint32_t start, uint32_t length) const {
  return length == 0 || spanOf(hole).canFit(start, length);
}

bool Memory::canFit(uint32_t length, uint16_t alignment) const {
  if (length == 0) return true;
  return std::any_of(cUnallocatedRanges.begin(), cUnallocatedRanges.end(),
                     [&](const Hole &hole) { return fits(hole, length, alignment); });
}

bool Memory::canFit(uint32_t start, uint32_t length) const {
  if (length == 0) return true;
  return std::any_of(cUnallocatedRanges.begin(), cUnallocatedRanges.end(),
                     [&](const Hole &hole) { return fits(hole, start, length); });
}

bool Memory::sortHoles() {
  // Stable: holes of equal size keep their order. Most regions hold one or two
  // holes, already in order.
  auto bySize = [this](const Hole &a, const Hole &b) { return bytesOf(a) < bytesOf(b); };
  if (std::is_sorted(cUnallocatedRanges.begin(), cUnallocatedRanges.end(), bySize)) return false;
  std::stable_sort(cUnallocatedRanges.begin(), cUnallocatedRanges.end(), bySize);
  return true;
}

template <typename Fits>
size_t Memory::bestHole(const Fits &fits) {
  sortHoles();
  auto hole = std::find_if(cUnallocatedRanges.begin(), cUnallocatedRanges.end(), fits);
  return hole == cUnallocatedRanges.end() ? kNoHole : static_cast<size_t>(hole - cUnallocatedRanges.begin());
}

void Memory::replaceHole(size_t hole, const Hole *pieces, size_t count) {
  // Mostly the one hole of a region that fills from its start, cut to its tail.
  if (count == 1 && hole + 1 == cUnallocatedRanges.size()) {
    cUnallocatedRanges[hole] = pieces[0];
    return;
  }
  cUnallocatedRanges.erase(cUnallocatedRanges.begin() + static_cast<std::ptrdiff_t>(hole));
  cUnallocatedRanges.insert(cUnallocatedRanges.end(), pieces, pieces + count);
}

template <typename Allocate>
void Memory::cutHole(Range &range, size_t hole, uint32_t start, uint32_t length, const Allocate &allocate) {
  bool found = hole != kNoHole;
  cPieces.clear();
  if (!found && length == 0) {
    // No hole left: the allocation takes no location, so an empty range serves.
    range = Range(start, 0, cType, cWidthBits);
    allocate(range, cPieces);
    return;
  }
  TOVA_ASSERT(kSource, found);
  range = rangeOf(cUnallocatedRanges[hole]);
  allocate(range, cPieces);
  Hole pieces[2];
  size_t count = 0;
  for (const Range &piece : cPieces) {
    // A cut leaves at most two pieces; each is the hole's, of the region's width.
    TOVA_ASSERT(kSource, count < 2);
    pieces[count++] = {piece.getStart(), piece.getEnd() - piece.getStart() + 1};
  }
  replaceHole(hole, pieces, count);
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

size_t Memory::bestHoleFor(uint32_t length, uint16_t alignment) const {
  // The first of the smallest holes that fit is the one a stable sort by size
  // followed by a search for the first fit finds.
  size_t best = kNoHole;
  uint32_t bestBytes = 0;
  // A region that fills from its start mostly holds one hole, which needs no
  // comparison; its size is still asked, as the search asks it, so that a region
  // without a width fails the same way.
  if (cUnallocatedRanges.size() == 1) {
    bytesOf(cUnallocatedRanges[0]);
    return fits(cUnallocatedRanges[0], length, alignment) ? 0 : kNoHole;
  }
  for (size_t i = 0; i < cUnallocatedRanges.size(); ++i) {
    const uint32_t bytes = bytesOf(cUnallocatedRanges[i]);
    if ((best == kNoHole || bytes < bestBytes) && fits(cUnallocatedRanges[i], length, alignment)) {
      best = i;
      bestBytes = bytes;
    }
  }
  return best;
}

bool Memory::allocateInBestHole(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment) {
  if (cUnallocatedRanges.size() == 1 && length != 0) return allocateInOnlyHole(scn, length, isOverlay, alignment);
  // The search for the best hole is the test that some hole fits.
  size_t hole = bestHoleFor(length, alignment);
  if (hole == kNoHole && length != 0) return false;
  Range &entry = rangeFor(scn);
  if (entry.isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  // Sorted as every allocation leaves them; a sort that moves the holes moves the
  // chosen one, which is then the first that fits.
  if (cUnallocatedRanges.size() > 1 && sortHoles() && hole != kNoHole) hole = bestHoleFor(length, alignment);
  allocateInHole(entry, hole, length, isOverlay, alignment);
  return true;
}

bool Memory::allocateInOnlyHole(uint32_t scn, uint32_t length, bool isOverlay, uint16_t alignment) {
  // The one test of the hole gives the gap before the aligned start, which is then
  // where the section goes: nothing is reckoned twice for the section.
  const Hole cut = cUnallocatedRanges[0];
  const Range::Span span = spanOf(cut);
  if (!span.canFit(length, alignment)) return false;
  Range &entry = rangeFor(scn);
  if (entry.isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  if (alignment == 0) alignment = 1;
  const uint32_t gap = cut.start % alignment == 0 ? 0 : alignment - cut.start % alignment;
  const uint32_t start = cut.start + gap;
  const uint32_t locations = span.locs(length);
  const uint32_t last = start + locations - 1;
  const uint32_t holeEnd = cut.start + cut.size - 1;
  Hole pieces[2];
  size_t count = 0;
  if (gap != 0) pieces[count++] = {cut.start, gap};
  if (last != holeEnd) pieces[count++] = {last + 1, holeEnd - last};
  entry.allocatePlaced(start, locations, cType, cWidthBits, isOverlay);
  replaceHole(0, pieces, count);
  return true;
}

bool Memory::allocateNextInOnlyHole(const ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay,
                                    uint16_t alignment) {
  if (&index != cIndex || cUnallocatedRanges.size() != 1 || length == 0) return false;
  Hole &hole = cUnallocatedRanges[0];
  if (alignment > 1 && hole.start % alignment != 0) return false;
  const uint32_t locations = spanOf(hole).locs(length);
  // With no gap, the hole's test of the section is whether it has the locations.
  if (locations > hole.size) return false;
  Range &entry = rangeFor(scn);
  if (entry.isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  entry.allocatePlaced(hole.start, locations, cType, cWidthBits, isOverlay);
  if (locations == hole.size) {
    cUnallocatedRanges.clear();
  } else {
    hole.start += locations;
    hole.size -= locations;
  }
  return true;
}

bool Memory::allocateSectionIfFits(ScnIndex &index, uint32_t scn, uint32_t length, bool isOverlay,
                                   uint16_t alignment) {
  numberSectionsBy(index);
  if (&index != cIndex) {
    // A name enters the region's own numbering only when the section is placed.
    if (bestHoleFor(length, alignment) == kNoHole && length != 0) return false;
    scn = addNumber(index.name(scn));
  }
  return allocateInBestHole(scn, length, isOverlay, alignment);
}

void Memory::allocateInHole(Range &entry, size_t hole, uint32_t length, bool isOverlay, uint16_t alignment) {
  const bool found = hole != kNoHole;
  if (!found && length == 0) {
    // Without a hole an empty section lies at the region's end.
    entry.allocatePlaced(cPhysicalEnd, 0, cType, cWidthBits, isOverlay);
    return;
  }
  TOVA_ASSERT(kSource, found);
  const Hole cut = cUnallocatedRanges[hole];
  if (alignment == 0) alignment = 1;
  uint64_t aligned = cut.start;
  if (aligned % alignment) aligned += alignment - aligned % alignment;
  // Only an empty section can be pushed past the last address.
  const uint32_t start = aligned > 0xFFFFFFFFu ? cut.start : static_cast<uint32_t>(aligned);
  if (!fits(cut, start, length)) tova::assertFailed("canFit (start, length)", kSource, __LINE__);
  Hole pieces[2];
  size_t count = 0;
  uint32_t locations = 0;
  if (length == 0) {
    // The section takes no location: the hole stays whole.
    pieces[count++] = cut;
  } else {
    locations = spanOf(cut).locs(length);
    const uint32_t last = start + locations - 1;
    const uint32_t holeEnd = cut.start + cut.size - 1;
    if (start != cut.start) pieces[count++] = {cut.start, start - cut.start};
    if (last != holeEnd) pieces[count++] = {last + 1, holeEnd - last};
  }
  entry.allocatePlaced(start, locations, cType, cWidthBits, isOverlay);
  replaceHole(hole, pieces, count);
}

void Memory::allocateAbsSection(const std::string &secName, uint32_t start, uint32_t length, bool isOverlay) {
  Range &entry = rangeFor(addNumber(secName));
  if (entry.isAllocated()) tova::assertFailed("!isAllocated (secName)", kSource, __LINE__);
  size_t hole = bestHole([&](const Hole &h) { return fits(h, start, length); });
  if (hole == kNoHole && length != 0) tova::assertFailed("canFit (start, length)", kSource, __LINE__);
  cutHole(entry, hole, start, length, [&](Range &range, std::vector<Range> &pieces) {
    range.allocate(start, length, pieces, isOverlay);
  });
}

void Memory::allocateActRecs(ActRecSet records, uint32_t length) {
  TOVA_ASSERT(kSource, canFit (length, (unsigned short)1));
  size_t hole = bestHole([&](const Hole &h) { return fits(h, length, uint16_t{1}); });
  uint32_t start = hole == kNoHole ? cPhysicalEnd : cUnallocatedRanges[hole].start;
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
  for (size_t i = 0; i < cAllocatedRanges.size(); ++i)
    if (!cAllocatedRanges[i].range.loadComplete()) return false;
  return true;
}

uint32_t Memory::largestHole() const {
  uint32_t largest = 0;
  for (const Hole &hole : cUnallocatedRanges) largest = std::max(largest, bytesOf(hole));
  return largest;
}

void Memory::fillHoles(FillCallback callback, void *context) const {
  if (!cHasFill) return;
  for (const Hole &hole : cUnallocatedRanges) callback(context, cName, hole.start, rangeOf(hole).getEnd(), cFill);
}

std::list<std::pair<uint32_t, uint32_t>> Memory::holes() const {
  std::list<std::pair<uint32_t, uint32_t>> result;
  for (const Hole &hole : cUnallocatedRanges) result.emplace_back(hole.start, rangeOf(hole).getEnd());
  return result;
}

void Memory::display(std::ostream &os, bool header) const {
  // By address, sections of one address in name order: the addresses are sorted
  // with their places, and only sections of one address compare their names.
  struct Row {
    uint32_t addr;
    const std::string *name;
    const Range *range;
  };
  std::vector<uint32_t> addresses(cAllocatedRanges.size());
  for (size_t i = 0; i < cAllocatedRanges.size(); ++i) addresses[i] = cAllocatedRanges[i].range.getStart();
  std::vector<Row> rows;
  rows.reserve(cAllocatedRanges.size());
  for (const uint32_t i : keyorder::ascending(addresses)) {
    const Allocation &entry = cAllocatedRanges[i];
    rows.push_back({addresses[i], &nameOf(entry.scn), &entry.range});
  }
  for (auto run = rows.begin(); run != rows.end();) {
    auto next = run + 1;
    while (next != rows.end() && next->addr == run->addr) ++next;
    if (next - run > 1) std::sort(run, next, [](const Row &a, const Row &b) { return *a.name < *b.name; });
    run = next;
  }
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
  for (size_t i = 0; i < cAllocatedRanges.size(); ++i) byName.push_back(&cAllocatedRanges[i]);
  std::sort(byName.begin(), byName.end(),
            [&](const Allocation *a, const Allocation *b) { return nameOf(a->scn) < nameOf(b->scn); });
  for (const Allocation *entry : byName) {
    os << indent;
    entry->range.print(os, nameOf(entry->scn));
  }
  os << indent << "---Unallocated Ranges--- " << '\n';
  for (const Hole &hole : cUnallocatedRanges) {
    os << indent;
    rangeOf(hole).print(os);
  }
}

bool memsize_less(const MemSize &a, const MemSize &b) { return a.second < b.second; }
bool memsize_greater(const MemSize &a, const MemSize &b) { return a.second > b.second; }
