/*
 * Tests the COFF object model: section, symbol and aux-file names resolved against a string table,
 * section classification and flag setting, deep copy and move of whole objects, and the Data byte
 * buffer. Data is checked for its in-object storage of short contents, shared bytes copied on
 * write, append across the inline limit, and hex printing. Whole objects are made with CoffBuilder
 * and compared through the serialized image from imageOf. Calls that end the program are run
 * through endingOf, which reports the exit status and the printed text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "CoffBuilder.h"
#include "Ending.h"
#include "coff/Coff.h"

namespace {
// Offsets start at 4 and each entry takes its length plus a terminator, so long_name_one is at 4,
// the first dup_long_name at 4+14=18 and the second at 18+14=32. The duplicate lets tests see
// which of the two offsets setName picks.
const StrTbl kTable = {"long_name_one", "dup_long_name", "dup_long_name"};
}

TEST(CoffNames, InlineAndLongNames) {
  scnhdr h;
  Coff::setName(h, kTable, "abcde");
  // A name shorter than eight characters is stored inline, with the unused bytes zeroed.
  EXPECT_EQ(std::string(h._s_name, 8), std::string("abcde\0\0\0", 8));
  EXPECT_FALSE(Coff::needsString(h));
  // Exactly eight characters fill the field with no terminator and still need no string table
  // entry.
  Coff::setName(h, kTable, "abcdefgh");
  EXPECT_EQ(std::string(h._s_name, 8), "abcdefgh");
  EXPECT_EQ(Coff::getName(h, kTable), "abcdefgh");
  Coff::setName(h, kTable, "long_name_one");
  EXPECT_TRUE(Coff::needsString(h));
  EXPECT_EQ(h.s_offset(), 4u);
  EXPECT_EQ(Coff::getName(h, kTable), "long_name_one");
  syment s;
  Coff::setName(s, kTable, "dup_long_name");
  EXPECT_EQ(s.n_offset(), 18u);  // the smaller of two offsets
  EXPECT_EQ(Coff::getName(s, kTable), "dup_long_name");
  aux_file af;
  // An aux_file carries only an offset; 32 is the second copy of the duplicate, which reads back
  // the same name.
  af.x_offset = 32;
  EXPECT_EQ(Coff::getName(af, kTable), "dup_long_name");
}

// Each case must exit with status -1 after printing a message that names the kind of entry.
TEST(CoffNames, MissingStringsAreFatal) {
  using testsupport::endingOf;
  scnhdr h;
  syment s;
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  std::vector<Case> cases = {
      {[&] { Coff::setName(h, kTable, "not_in_the_table"); },
       "Error - Could not find section name 'not_in_the_table' in string table.\n"},
      {[&] { Coff::setName(s, kTable, "not_in_the_table"); },
       "Error - Could not find symbol name 'not_in_the_table' in string table.\n"}};
  // Offset 5 is one byte into long_name_one, not the start of any entry, so the lookup fails.
  h.set_s_offset(5);
  s.set_n_offset(5);
  aux_file af;
  // This offset lies far beyond the end of the table.
  af.x_offset = 0xFFFFFFFFu;
  cases.push_back({[&] { Coff::getName(h, kTable); }, "Error - Unable to find section name in string table.\n"});
  cases.push_back({[&] { Coff::getName(s, kTable); }, "Error - Unable to find symbol name in string table.\n"});
  cases.push_back({[&] { Coff::getName(af, kTable); }, "Error - Unable to find aux_file name in string table.\n"});
  for (const Case &c : cases) {
    auto e = endingOf(c.call);
    EXPECT_EQ(e.status, -1) << c.message;
    EXPECT_TRUE(e.printed(c.message)) << e.out;
  }
}

TEST(CoffClassification, SectionTypesAndFlags) {
  scnhdr h;
  h.s_flags = 0x60;
  // Each case sets only its own flag bits, so the classification depends on exactly these bits.
  EXPECT_EQ(Coff::getScnType(h), Coff::code);
  h.s_flags = 0x1000;
  EXPECT_EQ(Coff::getScnType(h), Coff::unknown);
  // With 0x10000 set, adding 0x100 turns actrec into romdata.
  h.s_flags = 0x10000 | 0x100;
  EXPECT_EQ(Coff::getScnType(h), Coff::romdata);
  h.s_flags = 0x10000;
  EXPECT_EQ(Coff::getScnType(h), Coff::actrec);
  // Starting from all ones shows that setScnFlags overwrites the whole word, so the result depends
  // only on the type and the three booleans.
  h.s_flags = 0xFFFFFFFF;
  Coff::setScnFlags(h, Coff::romdata, true, false, true);
  EXPECT_EQ(h.s_flags, 0x9100u);
  Coff::setScnFlags(h, Coff::actrec, false, true, false);
  EXPECT_EQ(h.s_flags, 0x12000u);
  // The second boolean set in the actrec call is the one isShared reports.
  EXPECT_TRUE(Coff::isShared(h));
  EXPECT_FALSE(Coff::isOverlay(h) || Coff::isAbs(h) || Coff::isAccess(h));
  syment s;
  s.n_sclass = C_EXT;
  // An external symbol with section number -1 is neither a definition nor a reference. With 0 it
  // is a reference, and with a positive section it is a definition.
  s.n_scnum = -1;
  EXPECT_FALSE(Coff::isExtDefinition(s));
  EXPECT_FALSE(Coff::isExtReference(s));
  s.n_scnum = 0;
  EXPECT_TRUE(Coff::isExtReference(s));
  s.n_scnum = 3;
  EXPECT_TRUE(Coff::isExtDefinition(s));
}

TEST(CoffObject, CopiesAreDeepAndSelfAssignmentIsHarmless) {
  testsupport::CoffBuilder b("orig.o");
  b.section(".text", STYP_TEXT, {1, 2, 3});
  b.symbol("s", 0, 1, C_EXT);
  Coff a = b.build();
  Coff copy(a);
  // Writing the copy's first byte must leave the original's byte at 1.
  copy.cRawData.at(".text").bytes()[0] = 9;
  EXPECT_EQ(a.cRawData.at(".text").bytes()[0], 1);
  EXPECT_EQ(copy.cName, "orig.o");
  EXPECT_EQ(testsupport::imageOf(copy).size(), testsupport::imageOf(a).size());
  // Assigning through a reference makes a real self-assignment, and the contents must survive it.
  Coff &self = a;
  a = self;
  EXPECT_EQ(a.cRawData.at(".text").size(), 3u);
  EXPECT_EQ(a.cSymbols.size(), 1u);
}

// The section tables' nodes live as long as the object that holds them: a moved
// object keeps them after its source is gone, and an object assigned by a move
// keeps its own, outliving the object moved from.
TEST(CoffObject, MovedTablesOutliveTheirSource) {
  testsupport::CoffBuilder b("orig.o");
  b.section(".text", STYP_TEXT, {1, 2, 3});
  b.section(".data", STYP_DATA, {4});
  b.reloc(".text", 0, 0, RELOCT_CALL);
  b.symbol("s", 0, 1, C_EXT);
  // The reference image comes from a separate build, so it does not depend on either moved object.
  const std::vector<uint8_t> image = testsupport::imageOf(b.build());

  auto source = std::make_unique<Coff>(b.build());
  Coff moved(std::move(*source));
  // The source is destroyed before the moved object's tables are changed, so any node still tied
  // to the source would show up here.
  source.reset();
  moved.cScnHdr[".more"] = scnhdr{};
  moved.cScnHdr.erase(".more");
  EXPECT_EQ(testsupport::imageOf(moved), image);

  Coff assigned;
  // The target already holds a section of its own. The image comparison shows it is gone after the
  // move.
  assigned.cRawData[".old"] = Data(2);
  {
    Coff temporary = b.build();
    assigned = std::move(temporary);
  }
  assigned.cRelocs[".data"].push_back(reloc{});
  assigned.cRelocs.erase(".data");
  EXPECT_EQ(testsupport::imageOf(assigned), image);
}

TEST(CoffData, ConstructionAndAppend) {
  EXPECT_EQ(Data(0, nullptr).bytes(), nullptr);
  EXPECT_EQ(Data().bytes(), nullptr);
  Data ten(10);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(ten.bytes()[i], 0);
  // Appending nothing returns 0, not the current size.
  EXPECT_EQ(ten.append(Data()), 0u);
  EXPECT_EQ(ten.size(), 10u);
  const char three[] = {7, 8, 9};
  EXPECT_EQ(ten.append(Data(3, three)), 13u);
  EXPECT_EQ(ten.bytes()[12], 9);
  // Self-append doubles 13 bytes to 26. Byte 25 repeats byte 12 (9), and byte 23 repeats byte 10
  // (7).
  EXPECT_EQ(ten.append(ten), 26u);
  EXPECT_EQ(ten.bytes()[25], 9);
  EXPECT_EQ(ten.bytes()[23], 7);
  Data copy = ten;
  copy.bytes()[0] = 1;
  EXPECT_EQ(ten.bytes()[0], 0);
}

namespace {

// Contents of n bytes first, first + 1, ...
std::vector<uint8_t> counting(uint32_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  // Values wrap modulo 256 for long runs.
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::vector<uint8_t> contentsOf(const Data &d) {
  // Empty data is turned into an empty vector before any range is formed from bytes().
  return d.size() == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(d.bytes(), d.bytes() + d.size());
}

bool heldInside(const Data &d) {
  const auto *at = reinterpret_cast<const uint8_t *>(&d);
  // This is true only when the whole byte range lies within the Data object's own storage.
  return d.bytes() >= at && d.bytes() + d.size() <= at + sizeof(Data);
}

}  // namespace

// Short contents live in the object, longer ones on the heap; copies are deep and
// moves leave the source empty on either side of the boundary. Every short length
// is tried: short contents are copied in overlapping pieces whose split varies.
TEST(CoffData, ShortContentsAreHeldInPlace) {
  EXPECT_LE(sizeof(Data), 40u);
  std::vector<uint32_t> lengths;
  // Every length from 1 to one past the inline limit is tried, plus 40, which is well past it.
  for (uint32_t n = 1; n <= Data::kInline + 1; ++n) lengths.push_back(n);
  lengths.push_back(40);
  for (uint32_t n : lengths) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> bytes = counting(n);
    Data d(n, bytes.data());
    EXPECT_EQ(contentsOf(d), bytes);
    EXPECT_EQ(heldInside(d), n <= Data::kInline);
    EXPECT_EQ(contentsOf(Data(n)), std::vector<uint8_t>(n, 0));

    Data copy = d;
    copy.bytes()[0] = 0xEE;
    EXPECT_EQ(contentsOf(d), bytes);
    // The target starts with three bytes of its own, which the assignment replaces.
    Data assigned(3);
    assigned = copy;
    EXPECT_EQ(assigned.bytes()[0], 0xEE);
    EXPECT_NE(assigned.bytes(), copy.bytes());

    Data moved = std::move(d);
    EXPECT_EQ(contentsOf(moved), bytes);
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(d.bytes(), nullptr);
    // A heap-sized target is replaced by the moved contents, whatever their size.
    Data target(50);
    target = std::move(moved);
    EXPECT_EQ(contentsOf(target), bytes);
    EXPECT_EQ(moved.bytes(), nullptr);
    Data &self = target;
    // A self move-assignment must leave the contents intact.
    target = std::move(self);
    EXPECT_EQ(contentsOf(target), bytes);
  }
}

// A pointer into short contents belongs to the object that holds them: after a
// move, the bytes are read through the object moved to.
TEST(CoffData, MovingShortContentsMovesTheirBytes) {
  const std::vector<uint8_t> bytes = counting(4);
  Data d(4, bytes.data());
  const uint8_t *before = d.bytes();
  Data moved = std::move(d);
  // Inline bytes get a new address inside the destination, while a heap block keeps its address
  // after the move.
  EXPECT_NE(moved.bytes(), before);
  EXPECT_TRUE(heldInside(moved));
  const std::vector<uint8_t> longer = counting(Data::kInline + 1);
  Data big(Data::kInline + 1, longer.data());
  const uint8_t *block = big.bytes();
  Data bigMoved = std::move(big);
  EXPECT_EQ(bigMoved.bytes(), block);
}

TEST(CoffData, AppendAcrossTheInlineBoundary) {
  struct Case {
    uint32_t first, second;
    bool self;
  };
  const uint32_t k = Data::kInline;
  // The cases sit on both sides of kInline. For example, k/2 plus k/2+1 gives k+1 and forces the
  // contents onto the heap, and the self cases double the first length.
  for (const Case &c : std::vector<Case>{{0, k, false}, {k / 2, k / 2, false}, {k / 2, k / 2 + 1, false},
                                         {k, 1, false}, {1, k, false}, {k + 1, 3, false}, {1, 0, true},
                                         {k / 2, 0, true}, {k / 2 + 1, 0, true}, {k, 0, true}, {k + 2, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.first << '+' << c.second << (c.self ? " self" : ""));
    std::vector<uint8_t> want = counting(c.first);
    Data d(c.first, want.data());
    const std::vector<uint8_t> more = c.self ? want : counting(c.second, 100);
    const uint32_t total = static_cast<uint32_t>(want.size() + more.size());
    // append returns the new total, or 0 when nothing was added.
    EXPECT_EQ(c.self ? d.append(d) : d.append(Data(c.second, more.data())), more.empty() ? 0u : total);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(contentsOf(d), want);
    // Empty results are not counted as inline, since their bytes() is null.
    EXPECT_EQ(heldInside(d), total != 0 && total <= k);
  }
}

// Shared bytes, short or long, are read where they are until written, and an
// append never writes them either.
TEST(CoffData, SharedBytesAreCopiedOnWriteAtEitherSize) {
  for (uint32_t n : {3u, Data::kInline, Data::kInline + 5}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> bytes = counting(n);
    std::shared_ptr<uint8_t[]> file(new uint8_t[n]);
    std::copy(bytes.begin(), bytes.end(), file.get());
    // The aliasing constructor shares ownership with the array while exposing its first byte as
    // const.
    const std::shared_ptr<const uint8_t> shared(file, file.get());
    Data d(n, shared);
    // Reading through a const reference must not copy. Only the non-const bytes() call below
    // breaks the sharing.
    EXPECT_EQ(std::as_const(d).bytes(), shared.get());
    Data copy = d;
    EXPECT_EQ(std::as_const(copy).bytes(), shared.get());
    copy.bytes()[0] = 0xEE;
    EXPECT_NE(std::as_const(copy).bytes(), shared.get());
    // After the copy, short contents land in the object and long ones on the heap.
    EXPECT_EQ(heldInside(copy), n <= Data::kInline);
    EXPECT_EQ(shared.get()[0], 1);
    EXPECT_EQ(contentsOf(d), bytes);

    Data grown = d;
    // Appending a shared buffer to itself must build new storage without writing the shared block.
    grown.append(grown);
    std::vector<uint8_t> twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(contentsOf(grown), twice);
    Data onto(1);
    onto.append(d);
    std::vector<uint8_t> after{0};
    after.insert(after.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(contentsOf(onto), after);
    EXPECT_EQ(contentsOf(d), bytes);
    EXPECT_EQ(std::as_const(d).bytes(), shared.get());
  }
}

// 32 bytes print as eight groups of four, each group followed by a space, then a newline. The 33rd
// byte goes on a new line. Empty data prints only a newline.
TEST(CoffData, PrintGroupsOfFourAndLinesOf32) {
  std::vector<uint8_t> bytes(33);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::ostringstream out;
  Data(33, bytes.data()).print(out);
  EXPECT_EQ(out.str(),
            "00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f \n"
            "20\n");
  std::ostringstream empty;
  Data().print(empty);
  EXPECT_EQ(empty.str(), "\n");
}

TEST(CoffObject, PrintShowsEveryPart) {
  testsupport::CoffBuilder b("p.o");
  b.section(".text", STYP_TEXT, {0xAB});
  // The file's name is the first string table entry, so the aux file entry below shows offset 4.
  uint32_t f = b.file("p.c");
  b.function("main", 1, 0, C_EXT, aux_fcn{}, {0xFFFFFFFFu});
  b.line(".text", f, 1, 0);
  b.reloc(".text", 0, 2, RELOCT_CALL);
  Coff c = b.build();
  std::ostringstream out;
  c.print(out);
  std::string text = out.str();
  // The 0xFFFFFFFF callee index from the function call list prints in decimal as 4294967295.
  for (const char *part : {"CoffFile: \n\nFile Header: \n", "Optional Header: \n", "Section Header: \n_s_name=.text\n",
                           "Line Number: ", "Relocation: ", "Raw Data: \nab\n\n\n", "Index[0]= Symbol: _n_name=.file",
                           "Index[1]= Aux File: x_offset=4", "Index[3]= Aux Fcn: ", "Index[4]= Aux Calls: x_calleendx=4294967295",
                           "String Table: \nOffset[4]= p.c\n\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}
