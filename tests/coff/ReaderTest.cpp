#include <gtest/gtest.h>

#include "CoffBuilder.h"
#include "Process.h"
#include "coff/Coff.h"
#include "common/Error.h"

using testsupport::CoffBuilder;
using testsupport::imageOf;
using testsupport::readImage;

namespace {

// Reads an image and gives what the reader printed.
std::string readPrinting(const std::vector<uint8_t> &bytes, std::unique_ptr<Coff> &out,
                         const std::string &name = "t.o") {
  testing::internal::CaptureStdout();
  out = readImage(bytes, name);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(CoffReaderOlder, ConvertsNamesLinesAndRelocations) {
  CoffBuilder b("old.o");
  b.older();
  b.string("abcdefghijklmno");  // the next free offset after it is 20
  b.section(".text", STYP_TEXT, {0, 1, 2, 3});
  uint32_t a = b.file("a.c");
  uint32_t m = b.file("main.c");
  b.oldLine(".text", 0x10, 5);  // before any function marker
  b.oldLine(".text", 7, 0);
  b.oldLine(".text", 0x20, 10);
  b.oldLine(".text", 0x22, 11);
  b.reloc(".text", 2, 0, RELOCT_CALL, 0);
  std::unique_ptr<Coff> c;
  EXPECT_EQ(readPrinting(b.image(), c, "old.o"), "Error - Coff file 'old.o' missing optional file header.\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cFileHdr.f_opthdr, 0);
  EXPECT_EQ(c->cOptHdr.proc_type, 0u);  // no optional header: zero, not stray bytes
  aux_file fa = auxOf<aux_file>(c->cSymbols[a + 1]);
  aux_file fm = auxOf<aux_file>(c->cSymbols[m + 1]);
  EXPECT_EQ(fa.x_offset, 20u);
  EXPECT_EQ(fm.x_offset, 24u);
  EXPECT_EQ(fa.x_incline, 0u);
  EXPECT_EQ(c->cStrTbl.at(20), "a.c");
  EXPECT_EQ(c->cStrTbl.at(24), "main.c");
  const auto &lines = c->cLineNums.at(".text");
  ASSERT_EQ(lines.size(), 3u);
  auto it = lines.begin();
  EXPECT_EQ(it->l_fcnndx, 0u);
  EXPECT_EQ(it->l_lnno, 5);
  ++it;
  EXPECT_EQ(it->l_lnno, 10);
  EXPECT_EQ(it->l_paddr, 0x20u);
  EXPECT_EQ(it->l_fcnndx, 7u);
  EXPECT_EQ(it->l_flags, LINENO_HASFCN);
  EXPECT_EQ(it->l_srcndx, 0u);
  ++it;
  EXPECT_EQ(it->l_lnno, 11);
  EXPECT_EQ(it->l_fcnndx, 7u);
  const auto &relocs = c->cRelocs.at(".text");
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs.front().r_type, RELOCT_LOW);
  EXPECT_EQ(relocs.front().r_offset, 0);
  EXPECT_EQ(relocs.front().r_vaddr, 2u);
}

TEST(CoffReader, OpenFailureNamesThePath) {
  testing::internal::CaptureStdout();
  auto c = Coff::make("/nonexistent/dir/x.o");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error - Could not open Coff file '/nonexistent/dir/x.o' for reading.\n");
  EXPECT_FALSE(c);
}
