#include <gtest/gtest.h>

#include <cstdio>

#include "CoffBuilder.h"
#include "Process.h"
#include "coff/Coff.h"
#include "common/ByteIO.h"
#include "common/Error.h"

using testsupport::CoffBuilder;
using testsupport::imageOf;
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
  ASSERT_TRUE(c.write());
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
}
