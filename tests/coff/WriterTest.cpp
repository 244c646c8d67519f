#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CoffBuilder.h"
#include "Process.h"
#include "coff/Archive.h"
#include "coff/Coff.h"
#include "coff/ImageIO.h"
#include "common/ByteIO.h"
#include "common/Debug.h"
#include "common/Error.h"

using testsupport::CoffBuilder;
using testsupport::imageOf;
using testsupport::patchU32;
using testsupport::readImage;

namespace {

uint32_t u32At(const std::vector<uint8_t> &b, size_t at) {
  tova::ByteReader r(b);
  uint32_t v = 0;
  r.seek(at);
  r.u32(v);
  return v;
}

// Two sections as in the worked layout: a 10-byte code section with 2 relocations
// and 3 line entries, a 4-byte bss section, 5 symbol slots and one 17-character string.
CoffBuilder workedExample() {
  CoffBuilder b("worked.o");
  b.section(".text", STYP_TEXT, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  b.bss(".udata", 4);
  b.string("seventeen_chars_x");
  uint32_t file = b.file("f.c");                   // slots 0, 1
  uint32_t fn = b.function("main", 1, 0);          // slots 2, 3
  b.symbol("x", 0, 2, C_STAT);                     // slot 4
  b.reloc(".text", 0, fn, RELOCT_CALL).reloc(".text", 2, 4, RELOCT_LOW);
  b.line(".text", file, 1, 0, fn).line(".text", file, 2, 1).line(".text", file, 3, 2, fn);
  return b;
}

}  // namespace

TEST(CoffLayout, WorkedExample) {
  CoffBuilder b("worked.o");
  b.section(".text", STYP_TEXT, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  b.bss(".udata", 4);
  for (char n : std::string("abcde")) b.symbol(std::string(1, n), 0, 1, C_STAT);
  b.string("seventeen_chars_x");
  b.reloc(".text", 0, 0, RELOCT_LOW).reloc(".text", 2, 1, RELOCT_LOW);
  for (int i = 0; i < 3; ++i) b.line(".text", 0, static_cast<uint16_t>(i + 1), static_cast<uint32_t>(i));
  Coff c = b.build();
  const scnhdr &t = c.cScnHdr.at(".text");
  EXPECT_EQ(t.s_size, 10u);
  EXPECT_EQ(t.s_scnptr, 116u);
  EXPECT_EQ(t.s_relptr, 126u);
  EXPECT_EQ(t.s_lnnoptr, 150u);
  EXPECT_EQ(t.s_nreloc, 2);
  EXPECT_EQ(t.s_nlnno, 3);
  const scnhdr &u = c.cScnHdr.at(".udata");
  EXPECT_EQ(u.s_size, 4u);
  EXPECT_EQ(u.s_scnptr, 0u);
  EXPECT_EQ(u.s_relptr, 0u);
  EXPECT_EQ(u.s_lnnoptr, 0u);
  EXPECT_EQ(c.cFileHdr.f_symptr, 198u);
  EXPECT_EQ(c.cFileHdr.f_nsyms, 5u);
  EXPECT_EQ(c.cFileHdr.f_nscns, 2);
  EXPECT_EQ(c.cFileHdr.f_magic, COFF_MAGIC);
  EXPECT_EQ(c.size(), 310u);
  auto bytes = imageOf(c);
  ASSERT_EQ(bytes.size(), 310u);
  EXPECT_EQ(u32At(bytes, 288), 22u);
}

TEST(CoffLayout, EmptyObjectIsFortyBytes) {
  Coff c;
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  c.preWrite();
  EXPECT_EQ(c.size(), 40u);
  EXPECT_EQ(c.cFileHdr.f_nscns, 0);
  EXPECT_EQ(c.cFileHdr.f_symptr, 0u);
  EXPECT_EQ(c.cFileHdr.f_nsyms, 0u);
  auto bytes = imageOf(c);
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(u32At(bytes, 36), 4u);
  // It reads back: a table without symbols or strings is no error.
  int errors = Error::errors();
  auto back = readImage(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(Error::errors(), errors);
  EXPECT_TRUE(back->cSymbols.empty());
  EXPECT_TRUE(back->cStrTbl.empty());
}

TEST(CoffRoundTrip, WriteReadWriteIsByteIdentical) {
  CoffBuilder b = workedExample();
  b.processor(0x2A01, 16, 8).fileFlags(F_EXECUTABLE);
  b.section("a_very_long_section_name", STYP_ROMDATA | STYP_ABS, {0xAA, 0xBB}, 0x100);
  b.symbol("a_long_symbol_name", 7, 3, C_EXT);
  auto first = b.image();
  auto coff = readImage(first, "worked.o");
  ASSERT_TRUE(coff);
  EXPECT_EQ(imageOf(*coff), first);
  EXPECT_EQ(coff->size(), first.size());
  // Laying the read object out again changes nothing but the time stamp.
  coff->preWrite();
  coff->cFileHdr.f_timdat = 1700000000;
  EXPECT_EQ(imageOf(*coff), first);
  EXPECT_EQ(coff->cOptHdr.proc_type, 0x2A01u);
  EXPECT_EQ(coff->cOptHdr.rom_width_bits, 16u);
  EXPECT_EQ(Coff::getName(coff->cScnHdr.at("a_very_long_section_name"), coff->cStrTbl),
            "a_very_long_section_name");
  EXPECT_EQ(coff->cScnNum.at(3), "a_very_long_section_name");
  EXPECT_EQ((std::vector<int>{0, 1, 0, 5, 0, 0}), coff->cSymKinds);
  EXPECT_EQ(coff->cRawData.at(".udata").size(), 4u);
}

TEST(CoffRoundTrip, FileFormWritesWhatStreamFormWrites) {
  testsupport::TempDir dir;
  Coff c = workedExample().build();
  c.cName = dir.file("out.o");
  ASSERT_TRUE(c.write(".test-"));
  EXPECT_EQ(testsupport::readBytes(c.cName), imageOf(c));
  auto back = Coff::make(c.cName);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cName, c.cName);
  EXPECT_EQ(imageOf(*back), imageOf(c));
}

TEST(CoffRoundTrip, ImageInsideALargerFileReadsAlike) {
  auto image = workedExample().image();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  std::vector<uint8_t> junk(300, 0xEE);
  std::fwrite(junk.data(), junk.size(), 1, f);
  Coff c = workedExample().build();
  ASSERT_TRUE(c.write(f, 300));
  std::fwrite(junk.data(), junk.size(), 1, f);
  std::fflush(f);
  auto member = Coff::make(f, 300, "member.o");
  std::fclose(f);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->cName, "member.o");
  EXPECT_EQ(imageOf(*member), image);
}

// Bytes the caller wrote through the stream but has not pushed out yet are read too,
// and the stream's position is left where the caller had it.
TEST(CoffRoundTrip, UnflushedBytesOfTheCallerAreRead) {
  auto image = workedExample().image();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  std::vector<uint8_t> junk(300, 0xEE);
  std::fwrite(junk.data(), junk.size(), 1, f);
  std::fwrite(image.data(), image.size(), 1, f);
  long end = std::ftell(f);
  auto member = Coff::make(f, 300, "member.o");
  ASSERT_TRUE(member);
  EXPECT_EQ(imageOf(*member), image);
  EXPECT_EQ(std::ftell(f), end);
  std::fclose(f);
}

TEST(CoffRoundTrip, StrippedExecutableReadsBack) {
  CoffBuilder b("a.out");
  b.fileFlags(F_EXECUTABLE | F_LINES_STRIPPED | F_LOCALS_STRIPPED);
  b.section(".code", STYP_TEXT, {1, 2, 3, 4});
  b.section("init_image_section_i", STYP_ROMDATA, {5, 6});
  Coff c = b.build();
  ASSERT_TRUE(c.cSymbols.empty());
  EXPECT_EQ(c.cFileHdr.f_symptr, 0u);
  auto bytes = imageOf(c);
  int errors = Error::errors();
  auto back = readImage(bytes, "a.out");
  ASSERT_TRUE(back);
  EXPECT_EQ(Error::errors(), errors);
  EXPECT_EQ(back->cScnNum.at(2), "init_image_section_i");
  EXPECT_EQ(imageOf(*back), bytes);
  // Its string table is found behind its last part also inside a larger file.
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(f);
  std::vector<uint8_t> junk(300, 0xEE);
  std::fwrite(junk.data(), junk.size(), 1, f);
  ASSERT_TRUE(c.write(f, 300));
  std::fwrite(junk.data(), junk.size(), 1, f);
  std::fflush(f);
  auto member = Coff::make(f, 300, "a.out");
  std::fclose(f);
  ASSERT_TRUE(member);
  EXPECT_EQ(imageOf(*member), bytes);
}

// ---- objects read from files of another layout ----

namespace {

// The image of a laid-out object with each section's raw data, relocations and line
// entries kept together, as other tools place them.
std::vector<uint8_t> sectionBySectionImage(const Coff &c) {
  uint32_t pos = 36 + 40 * static_cast<uint32_t>(c.cScnNum.size());
  tova::ByteWriter headers, body;
  for (const auto &[number, name] : c.cScnNum) {
    scnhdr h = c.cScnHdr.at(name);
    if (h.s_scnptr) {
      h.s_scnptr = pos + static_cast<uint32_t>(body.size());
      const Data &d = c.cRawData.at(name);
      body.bytes(d.bytes(), d.size());
    }
    if (h.s_nreloc) {
      h.s_relptr = pos + static_cast<uint32_t>(body.size());
      for (const reloc &r : c.cRelocs.at(name)) writeRecord(body, r);
    }
    if (h.s_nlnno) {
      h.s_lnnoptr = pos + static_cast<uint32_t>(body.size());
      for (const coff_lineno &l : c.cLineNums.at(name)) writeRecord(body, l);
    }
    writeRecord(headers, h);
  }
  filehdr fh = c.cFileHdr;
  fh.f_symptr = pos + static_cast<uint32_t>(body.size());
  for (const syment &s : c.cSymbols) writeRecord(body, s);
  uint32_t length = 4;
  for (const auto &[key, text] : c.cStrTbl) length += static_cast<uint32_t>(text.size() + 1);
  body.u32(length);
  for (const auto &[key, text] : c.cStrTbl) body.fixedText(std::string(text), text.size() + 1);
  tova::ByteWriter out;
  writeRecord(out, fh);
  writeRecord(out, c.cOptHdr);
  out.bytes(headers.buffer());
  out.bytes(body.buffer());
  return out.buffer();
}

}  // namespace

TEST(CoffWriteAsRead, ObjectOfAnotherLayoutIsWrittenInTheWritersOrder) {
  CoffBuilder b = workedExample();
  b.section(".idata", STYP_DATA, {0xC1, 0xC2});
  b.reloc(".idata", 1, 4, RELOCT_HIGH);
  Coff laidOut = b.build();
  auto foreign = sectionBySectionImage(laidOut);
  ASSERT_NE(foreign, imageOf(laidOut));
  auto read = readImage(foreign, "worked.o");
  ASSERT_TRUE(read);
  // Written without a new layout, as the librarian writes members: every part lies
  // where the headers say, and the object keeps its time stamp.
  auto written = imageOf(*read);
  EXPECT_EQ(written, imageOf(laidOut));
  EXPECT_EQ(written.size(), read->size());
  auto back = readImage(written, "worked.o");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cFileHdr.f_timdat, 1700000000u);
  EXPECT_EQ(back->cRelocs, read->cRelocs);
  EXPECT_EQ(back->cLineNums, read->cLineNums);
  EXPECT_EQ(back->cRawData.at(".idata").bytes()[1], 0xC2);
  // The object itself is left as read.
  EXPECT_EQ(read->cFileHdr.f_symptr, u32At(foreign, 8));
}

TEST(CoffWriteAsRead, OlderVariantObjectIsWrittenAsTheCurrentVariant) {
  CoffBuilder b("old.o");
  b.older();
  b.section(".text", STYP_TEXT, {0, 1, 2, 3});
  b.file("a.c");
  uint32_t fn = b.function("main", 1, 0);
  b.oldLine(".text", fn, 0).oldLine(".text", 0x20, 10);
  b.reloc(".text", 2, fn, RELOCT_CALL);
  Error::quiet(true);
  auto read = readImage(b.image(), "old.o");
  Error::quiet(false);
  ASSERT_TRUE(read);
  testing::internal::CaptureStdout();
  auto back = readImage(imageOf(*read), "old.o");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cFileHdr.f_opthdr, OPTHDR_SIZE);
  EXPECT_EQ(back->cLineNums, read->cLineNums);
  EXPECT_EQ(back->cRelocs, read->cRelocs);
  EXPECT_EQ(Coff::getName(auxOf<aux_file>(back->cSymbols[1]), back->cStrTbl), "a.c");
  EXPECT_EQ(auxOf<aux_fcn>(back->cSymbols[fn + 1]).x_lnnoptr, back->cScnHdr.at(".text").s_lnnoptr);
}

TEST(CoffWriteAsRead, LaidOutObjectKeepsEveryByte) {
  // An x_lnnoptr that a layout would change stays as the file had it.
  auto bytes = workedExample().image();
  auto read = readImage(bytes, "worked.o");
  ASSERT_TRUE(read);
  size_t fcnAux = read->cFileHdr.f_symptr + 3 * 18;
  patchU32(bytes, fcnAux + 8, 12345);
  read = readImage(bytes, "worked.o");
  ASSERT_TRUE(read);
  EXPECT_EQ(imageOf(*read), bytes);
}

// ---- x_lnnoptr of functions ----

namespace {

// The worked layout's code section has its line entries at 150, 166 and 182.
struct FixupCase {
  std::vector<uint32_t> fcnndx;  // per line entry: the slot it names, or none
  std::vector<bool> hasFcn;
  uint32_t expected;
};

}  // namespace

TEST(CoffFixupAuxFcns, LastMatchingEntryWithFlagDecides) {
  const std::vector<FixupCase> cases = {
      {{2, 0, 2}, {true, false, true}, 182},   // entries 0 and 2 match: the later decides
      {{2, 2, 0}, {true, false, false}, 150},  // the right slot without the flag does not count
      {{0, 0, 0}, {false, false, false}, 77},  // no match: the old value stays
  };
  for (const auto &fc : cases) {
    CoffBuilder b;
    b.section(".text", STYP_TEXT, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    b.bss(".udata", 4);
    uint32_t file = b.file("f.c");  // slots 0, 1: the function is matched against slot 2
    aux_fcn seed;
    seed.x_lnnoptr = 77;
    uint32_t fn = b.function("main", 1, 0, C_EXT, seed);
    ASSERT_EQ(fn, 2u);
    b.symbol("x", 0, 2, C_STAT);
    b.reloc(".text", 0, fn, RELOCT_CALL).reloc(".text", 2, 4, RELOCT_LOW);
    for (size_t i = 0; i < 3; ++i)
      b.line(".text", file, static_cast<uint16_t>(i), 0,
             fc.hasFcn[i] ? std::optional<uint32_t>(fc.fcnndx[i]) : std::nullopt);
    Coff c = b.build();
    ASSERT_EQ(c.cScnHdr.at(".text").s_lnnoptr, 150u);
    EXPECT_EQ(auxOf<aux_fcn>(c.cSymbols[3]).x_lnnoptr, fc.expected);
  }
}

TEST(CoffFixupAuxFcns, EntryWithSlotButWithoutFlagIsIgnored) {
  CoffBuilder b;
  b.section(".text", STYP_TEXT, {1, 2});
  aux_fcn seed;
  seed.x_lnnoptr = 5;
  uint32_t fn = b.function("f", 1, 0, C_EXT, seed);
  b.line(".text", 0, 1, 0);  // flag clear, l_fcnndx 0 = the function's slot
  Coff c = b.build();
  EXPECT_EQ(auxOf<aux_fcn>(c.cSymbols[fn + 1]).x_lnnoptr, 5u);
}

TEST(CoffFixupAuxFcns, FunctionOutsideAnySectionChangesNothing) {
  for (int16_t scnum : {int16_t{0}, int16_t{7}, int16_t{-1}}) {
    CoffBuilder b;
    b.section(".text", STYP_TEXT, {1, 2});
    aux_fcn seed;
    seed.x_lnnoptr = 9;
    uint32_t fn = b.function("f", scnum, 0, C_EXT, seed);
    b.line(".text", 0, 1, 0, fn);
    Coff c = b.build();
    EXPECT_EQ(auxOf<aux_fcn>(c.cSymbols[fn + 1]).x_lnnoptr, 9u);
    EXPECT_EQ(c.cScnNum.size(), 1u);
    EXPECT_EQ(c.cScnHdr.size(), 1u);
  }
}

TEST(CoffFixupAuxFcns, WalkStepsOverWholeAuxRuns) {
  // A call slot whose bytes would read as a function symbol must not be taken for one.
  CoffBuilder b;
  b.section(".text", STYP_TEXT, {1, 2, 3, 4});
  uint32_t f = b.function("f", 1, 0, C_EXT, aux_fcn{}, {0, 0});
  syment fake;  // a call slot that looks like a function symbol with one aux slot
  fake.n_type = DT_FCN << 4;
  fake.n_numaux = 1;
  fake.n_scnum = 1;
  b.rawSlot(fake);                   // slot 4
  aux_fcn tail;
  tail.x_lnnoptr = 3;
  b.rawSlot(toSyment(tail));         // slot 5
  b.line(".text", 0, 1, 0, f).line(".text", 0, 2, 2, 4);
  Coff c = b.build();
  // f's own run (slots 0-3) is passed whole; slot 4 is a function symbol of its own.
  EXPECT_EQ(auxOf<aux_fcn>(c.cSymbols[1]).x_lnnoptr, c.cScnHdr.at(".text").s_lnnoptr);
  EXPECT_EQ(auxOf<aux_fcn>(c.cSymbols[5]).x_lnnoptr, c.cScnHdr.at(".text").s_lnnoptr + 16);
  // The call slots were not touched.
  EXPECT_EQ(auxOf<aux_fcn_calls>(c.cSymbols[2]).x_calleendx, 0u);
  EXPECT_EQ(auxOf<aux_fcn_calls>(c.cSymbols[3]).x_calleendx, 0u);
}

TEST(CoffFixupAuxFcns, NegativeOrOverlongAuxCountsEndTheWalk) {
  Coff c;
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  syment s;
  s.n_type = DT_FCN << 4;
  s.n_numaux = -3;
  c.cSymbols = {s, s};
  c.cSymKinds = {0, 0};
  c.preWrite();  // must terminate
  s.n_numaux = 100;
  c.cSymbols = {s};
  c.cSymKinds = {0};
  c.preWrite();
  SUCCEED();
}

// ---- layout details ----

TEST(CoffLayout, SectionsWithoutDataOrListsGetZeroPointers) {
  CoffBuilder b;
  b.section(".a", STYP_TEXT, {1, 2, 3});
  b.section(".empty", STYP_TEXT);
  b.section(".b", STYP_DATA, {4, 5});
  b.symbol("s", 0, 1, C_STAT);
  b.reloc(".b", 0, 0, RELOCT_LOW);
  Coff c = b.build();
  const scnhdr &e = c.cScnHdr.at(".empty");
  EXPECT_EQ(e.s_size, 0u);
  EXPECT_EQ(e.s_scnptr, 0u);
  EXPECT_EQ(e.s_relptr, 0u);
  EXPECT_EQ(e.s_lnnoptr, 0u);
  EXPECT_EQ(c.cScnHdr.at(".a").s_scnptr, 36u + 120u);
  EXPECT_EQ(c.cScnHdr.at(".b").s_scnptr, 36u + 120u + 3u);
  EXPECT_EQ(c.cScnHdr.at(".a").s_relptr, 0u);
  EXPECT_EQ(c.cScnHdr.at(".b").s_relptr, 36u + 120u + 5u);
}

TEST(CoffLayout, BssBytesAreCountedButNeverWritten) {
  CoffBuilder b;
  b.bss(".udata", 1000);
  Coff c = b.build();
  EXPECT_EQ(c.cScnHdr.at(".udata").s_size, 1000u);
  EXPECT_EQ(c.size(), 36u + 40u + 4u);
  EXPECT_EQ(imageOf(c).size(), 80u);
}

TEST(CoffLayout, StringsArePackedInOrder) {
  Coff c;
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  c.cStrTbl = {"abc", "de"};
  c.preWrite();
  auto bytes = imageOf(c);
  ASSERT_EQ(bytes.size(), 36u + 11u);
  EXPECT_EQ(u32At(bytes, 36), 11u);
  EXPECT_EQ(std::string(bytes.begin() + 40, bytes.end()), std::string("abc\0de\0", 7));
}

TEST(CoffLayout, SectionNumbersAreRenumberedByPosition) {
  Coff c;
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  scnhdr h;
  std::memcpy(h._s_name, ".two", 4);
  c.cScnHdr[".two"] = h;
  std::memcpy(h._s_name, ".five", 5);
  c.cScnHdr[".five"] = h;
  c.cScnNum = {{2, ".two"}, {5, ".five"}};
  c.cSymbols.push_back(syment{});
  c.cSymKinds.push_back(0);
  c.preWrite();
  auto back = readImage(imageOf(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cScnNum, (ScnNumbers{{1, ".two"}, {2, ".five"}}));
}

// The trace of a layout names every section in number order with the place it got,
// a section that had no header among them, ahead of one that had.
TEST(CoffLayout, PreWriteTraceShowsEverySectionsPlace) {
  Coff c;
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  scnhdr h;
  std::memcpy(h._s_name, ".a", 2);
  c.cScnHdr[".a"] = h;
  c.cRawData[".a"] = Data(3);
  c.cRawData[".h"] = Data(2);
  c.cScnNum = {{1, ".h"}, {2, ".a"}};
  Debug("Coff::preWrite", 1);
  testing::internal::CaptureStdout();
  c.preWrite();
  const std::string said = testing::internal::GetCapturedStdout();
  Debug::cleanup();
  EXPECT_EQ(said,
            "secHdrStart=36 secHdrLength=80 rawDataStart=116 rawDataLength=5 relocStart=121 relocLength=0 "
            "lineStart=121 lineLength=0 symbolStart=121 symbolLength=0 stringStart=121 stringLength=4 "
            "fileLength=125\n"
            "section 1 '.h' s_size=2 s_scnptr=116 s_relptr=0 s_nreloc=0 s_lnnoptr=0 s_nlnno=0\n"
            "section 2 '.a' s_size=3 s_scnptr=118 s_relptr=0 s_nreloc=0 s_lnnoptr=0 s_nlnno=0\n");
  EXPECT_EQ(c.cScnHdr.at(".h").s_scnptr, 116u);
  EXPECT_EQ(c.cScnHdr.at(".a").s_scnptr, 118u);
}

TEST(CoffLayout, SizeDependsOnContentsOnly) {
  Coff c = workedExample().build();
  uint32_t laidOut = c.size();
  for (auto &[name, h] : c.cScnHdr) h.s_scnptr = h.s_relptr = h.s_size = 12345;
  c.cFileHdr.f_symptr = 1;
  EXPECT_EQ(c.size(), laidOut);
}

// ---- failures ----

TEST(CoffWriter, CannotOpenReportsTheName) {
  Coff c = workedExample().build();
  c.cName = "/nonexistent/dir/out.o";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(c.write(".test-"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - Could not open Coff file '/nonexistent/dir/out.o' for writing.\n");
}

TEST(CoffWriter, FirstFailedWriteNamesItsPart) {
  CoffBuilder b("full.o");
  for (const char *n : {".a", ".b", ".c"}) b.section(n, STYP_TEXT, {1});
  b.symbol("s", 0, 1, C_STAT);
  b.reloc(".a", 0, 0, RELOCT_LOW);
  b.line(".a", 0, 1, 0);
  Coff c = b.build();
  struct Cut {
    size_t room;
    const char *ending;
  };
  // Room for everything before the part, and a little of it.
  for (Cut cut : {Cut{10, "file header."}, Cut{30, "optional file header."}, Cut{36 + 100, "section header."},
                  Cut{156 + 2, "raw data."}, Cut{159 + 4, "reloc."}, Cut{171 + 4, "lineinfo."},
                  Cut{187 + 4, "symbol."}, Cut{205 + 2, "string table length."}}) {
    std::vector<char> buffer(cut.room);
    std::FILE *f = fmemopen(buffer.data(), buffer.size(), "wb");
    ASSERT_TRUE(f);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.write(f, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Error - Coff file 'full.o' could not write ") + cut.ending + "\n");
    std::fclose(f);
  }
  ASSERT_EQ(c.size(), 209u);
  std::FILE *f = std::fopen("/dev/full", "wb");
  if (f) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.write(f, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - Coff file 'full.o' could not write file header.\n");
    std::fclose(f);
  }
}

TEST(CoffWriter, RefusesCountsBeyondSixteenBits) {
  testsupport::TempDir dir;
  Coff c;
  c.cName = dir.file("big.o");
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  scnhdr h;
  std::memcpy(h._s_name, ".text", 5);
  c.cScnNum[1] = ".text";
  c.cScnHdr[".text"] = h;
  c.cSymbols.push_back(syment{});
  c.cSymKinds.push_back(0);
  c.cRelocs[".text"].resize(65536);
  c.preWrite();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(c.write(".test-"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - Coff file '" + c.cName + "', section '.text' has too many relocation entries to write.\n");
  EXPECT_FALSE(testsupport::exists(c.cName));
  c.cRelocs[".text"].resize(65535);
  c.cLineNums[".text"].resize(65536);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(c.write(".test-"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - Coff file '" + c.cName + "', section '.text' has too many line numbers to write.\n");
  c.cLineNums[".text"].resize(65535);
  c.preWrite();
  EXPECT_TRUE(c.write(".test-"));
  for (int i = 2; i <= 65536; ++i) c.cScnNum[i] = ".text";
  testing::internal::CaptureStdout();
  std::FILE *f = std::tmpfile();
  EXPECT_FALSE(c.write(f, 0));
  std::fclose(f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - Coff file '" + c.cName + "' has too many sections to write.\n");
}

// Every number of a name lays the name's parts out again, so an object can describe
// an image past what a file may hold, or past what its 32-bit positions can name:
// laid out it is left as it is, and written or stored it is refused with a message.
TEST(CoffWriter, RefusesAnImageLargerThanAFileMayHold) {
  testsupport::TempDir dir;
  for (int numbers : {1025, 4097}) {  // MiB of contents; the second wraps 32 bits
    SCOPED_TRACE(numbers);
    Coff c;
    c.cName = dir.file("huge.o");
    c.cFileHdr.f_opthdr = OPTHDR_SIZE;
    scnhdr h;
    std::memcpy(h._s_name, ".text", 5);
    h.s_flags = STYP_TEXT;
    c.cScnHdr[".text"] = h;
    c.cRawData[".text"] = Data(1u << 20);
    for (int i = 1; i <= numbers; ++i) c.cScnNum[i] = ".text";
    c.preWrite();
    EXPECT_EQ(c.cScnHdr.at(".text").s_scnptr, 0u);
    const std::string refusal = "Error - Coff file '" + c.cName +
                                "' is too large to write: laid out, it takes more than the 1024 MiB a file may "
                                "hold.\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.write(".test-"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), refusal);
    EXPECT_FALSE(testsupport::exists(c.cName));
    LibraryWriter library(dir.file("huge.lib"));
    library.add(c);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(library.finish());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), refusal);
    EXPECT_FALSE(testsupport::exists(dir.file("huge.lib")));
  }
}

namespace {
// A written object's bytes with its time stamp cleared: two files written in
// different seconds then compare equal when nothing else differs.
std::vector<uint8_t> bytesBesideStamp(const std::string &path) {
  std::vector<uint8_t> bytes = testsupport::readBytes(path);
  if (bytes.size() >= 8) std::fill(bytes.begin() + 4, bytes.begin() + 8, 0);
  return bytes;
}

// What preWrite and then write give for c written as path, beside its time stamp.
std::vector<uint8_t> writtenApart(const Coff &c, const std::string &path) {
  Coff apart = c;
  apart.cName = path;
  apart.preWrite();
  EXPECT_TRUE(apart.write(".test-"));
  return bytesBesideStamp(path);
}
}  // namespace

// Laid out and written in one go, an object gives the file that preWrite and write
// give, also when handed its sections by number, and with a numbered section that
// gets its header only from the layout; the
// check sees the object laid out, and when it fails nothing is written.
TEST(CoffWriter, LayOutAndWriteWritesWhatPreWriteAndWriteWrite) {
  testsupport::TempDir dir;
  Coff c = workedExample().build();
  c.cScnNum[3] = ".headless";
  c.cRawData[".headless"] = Data(3);
  c.cFileHdr.f_magic = 0;
  const std::vector<uint8_t> expected = writtenApart(c, dir.file("apart.o"));
  ASSERT_GE(expected.size(), 8u);
  Coff together = c;
  together.cName = dir.file("together.o");
  int checks = 0;
  ASSERT_TRUE(coffio::layOutAndWrite(together, ".test-", [&] {
    ++checks;
    EXPECT_EQ(together.cFileHdr.f_magic, COFF_MAGIC);
    EXPECT_EQ(together.cScnHdr.at(".headless").s_size, 3u);
    return true;
  }));
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(bytesBesideStamp(together.cName), expected);

  // Handed its sections' parts by number by its maker, it writes the same file.
  Coff given = c;
  given.cName = dir.file("given.o");
  std::vector<coffio::ScnParts> parts;
  for (const auto &numbered : given.cScnNum) {
    const std::string &name = numbered.second;  // a lambda takes no structured binding in clang 14
    auto entry = [&](const auto &table) {
      auto it = table.find(name);
      return it == table.end() ? nullptr : &it->second;
    };
    parts.push_back({&name, entry(given.cScnHdr), entry(given.cRawData), entry(given.cRelocs), entry(given.cLineNums)});
  }
  ASSERT_TRUE(coffio::layOutAndWrite(given, std::move(parts), ".test-", [&] {
    EXPECT_EQ(given.cScnHdr.at(".headless").s_size, 3u);
    return true;
  }));
  EXPECT_EQ(bytesBesideStamp(given.cName), expected);

  Coff refused = c;
  refused.cName = dir.file("refused.o");
  EXPECT_FALSE(coffio::layOutAndWrite(refused, ".test-", [] { return false; }));
  EXPECT_FALSE(testsupport::exists(refused.cName));
}

// The sections put while they are laid out are not what is written when the file
// header names an optional header of another size: the object is then written as a
// laid-out copy, as write writes it after preWrite.
TEST(CoffWriter, LayOutAndWriteOfAnotherOptionalHeaderSizeWritesTheLaidOutCopy) {
  testsupport::TempDir dir;
  Coff c = workedExample().build();
  c.cFileHdr.f_opthdr = 0;
  const std::vector<uint8_t> expected = writtenApart(c, dir.file("apart.o"));
  ASSERT_GE(expected.size(), 20u);
  Coff together = c;
  together.cName = dir.file("together.o");
  ASSERT_TRUE(coffio::layOutAndWrite(together, ".test-", [] { return true; }));
  EXPECT_EQ(tova::le16(expected.data() + 16), OPTHDR_SIZE);
  EXPECT_EQ(bytesBesideStamp(together.cName), expected);
}
