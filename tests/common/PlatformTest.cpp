/*
 * Exercises tova's helpers for bytes, text, files and time: bounded little- and big-endian reads
 * and writes, line reading, output files that replace their target through a temporary file, and
 * time formatting. The OutFile tests look at the target on disk after each step and check that no
 * entry starting with kTemp is left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Process.h"
#include "common/ByteIO.h"
#include "common/DateText.h"
#include "common/TextIO.h"

namespace {

TEST(ByteReaderBounds, NeverReadsPastTheEnd) {
  std::vector<uint8_t> bytes = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};
  tova::ByteReader r(bytes);
  uint16_t a;
  uint32_t b;
  uint8_t c;
  ASSERT_TRUE(r.u16(a));
  EXPECT_EQ(a, 0x1234);
  ASSERT_TRUE(r.u32(b));
  EXPECT_EQ(b, 0x12345678u);
  // A read that is too long fails without moving the position, which stays at 6.
  EXPECT_FALSE(r.u16(a));  // one byte left
  EXPECT_EQ(r.pos(), 6u);
  ASSERT_TRUE(r.u8(c));
  EXPECT_FALSE(r.u8(c));
  EXPECT_FALSE(r.seek(8));
  tova::ByteReader sub;
  EXPECT_FALSE(r.sub(5, 3, sub));
  // An offset plus a length that would overflow is refused too.
  EXPECT_FALSE(r.sub(SIZE_MAX, 2, sub));
  ASSERT_TRUE(r.sub(2, 4, sub));
  // The view covers bytes 2 to 5, 0x78 0x56 0x34 0x12, which read big-endian give 0x78563412.
  ASSERT_TRUE(sub.u32be(b));
  EXPECT_EQ(b, 0x78563412u);
}

TEST(ByteWriterOrder, LittleAndBigEndian) {
  tova::ByteWriter w;
  w.u16(0x1234);
  w.u32(0xA1B2C3D4);
  w.u32be(0x12345678);
  // fixedText cuts "abcdef" to 4 bytes and pads "ab" to 3 with the fill given.
  w.fixedText("abcdef", 4);
  w.fixedText("ab", 3, ' ');
  std::vector<uint8_t> want = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x12, 0x34, 0x56, 0x78,
                               'a',  'b',  'c',  'd',  'a',  'b',  ' '};
  EXPECT_EQ(w.buffer(), want);
}

TEST(ReadLine, AcceptsCrLfAndLongLines) {
  std::string longLine(5000, 'x');
  // A CR before the LF is dropped, a 5000-byte line comes back whole, and the last line needs no
  // newline.
  std::istringstream in("one\r\ntwo\n" + longLine + "\r\nlast");
  std::string line;
  std::vector<std::string> got;
  while (tova::readLine(in, line)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", longLine, "last"}));
}

const std::string kTemp = ".test-";

TEST(OutFileText, WritesCrLfAndChecksFailures) {
  testsupport::TempDir dir;
  tova::OutFile f;
  ASSERT_TRUE(f.replace(dir.file("t.txt"), tova::OutFile::text, kTemp));
  EXPECT_TRUE(f.write(std::string("a\nb\n")));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(testsupport::readText(dir.file("t.txt")), "a\r\nb\r\n");

  // The failed write shows at the close, and the old file stays whole.
  testsupport::writeText(dir.file("full.txt"), "old\n");
  {
    // Caps the file size at 4096 bytes while in scope, so the 100000-byte write cannot complete.
    testsupport::FileSizeLimit limit(4096);
    tova::OutFile full;
    ASSERT_TRUE(full.replace(dir.file("full.txt"), tova::OutFile::binary, kTemp));
    full.write(std::string(100000, 'x'));
    EXPECT_FALSE(full.close());
  }
  EXPECT_EQ(testsupport::readText(dir.file("full.txt")), "old\n");

  tova::OutFile nowhere;
  EXPECT_FALSE(nowhere.replace(dir.file("no/such/dir.txt"), tova::OutFile::binary, kTemp));
  // A target whose directory is missing fails at replace and leaves no temporary file behind.
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
}

// Outputs that go together are finished first and placed after: until then the old
// file is there, and one never placed leaves it.
TEST(OutFile, WaitsBesideItsNameUntilPlaced) {
  testsupport::TempDir dir;
  testsupport::writeText(dir.file("a"), "old a\n");
  testsupport::writeText(dir.file("b"), "old b\n");
  tova::OutFile a;
  {
    tova::OutFile b;
    ASSERT_TRUE(a.replace(dir.file("a"), tova::OutFile::binary, kTemp));
    ASSERT_TRUE(b.replace(dir.file("b"), tova::OutFile::binary, kTemp));
    EXPECT_TRUE(a.write(std::string("new a\n")));
    EXPECT_TRUE(b.write(std::string("new b\n")));
    EXPECT_TRUE(a.finish());
    EXPECT_TRUE(b.finish());
    EXPECT_EQ(testsupport::readText(dir.file("a")), "old a\n");
    EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), kTemp).size(), 2u);
  }
  // b went out of scope without place, so its old file stays and its temporary file is gone.
  EXPECT_EQ(testsupport::readText(dir.file("b")), "old b\n");
  EXPECT_TRUE(a.place());
  EXPECT_EQ(testsupport::readText(dir.file("a")), "new a\n");
  EXPECT_FALSE(a.place());
  EXPECT_EQ(testsupport::entriesStartingWith(dir.path(), kTemp), std::vector<std::string>{});
}

TEST(DateTextC, CtimeAndStrftime) {
  // TZ is set to UTC so that the local-time text does not depend on the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  std::time_t t = 1797244105;  // 2026-12-14 10:28:25 UTC, a Monday
  EXPECT_EQ(tova::ctimeText(t), "Mon Dec 14 10:28:25 2026");
  EXPECT_EQ(tova::formatTime("%d%b%y", t), "14Dec26");
  EXPECT_EQ(tova::formatTime("%H%M", t), "1028");
  // Time 0 pads the day with a space, and the text carries no trailing newline.
  EXPECT_EQ(tova::ctimeText(0), "Thu Jan  1 00:00:00 1970");
}

}  // namespace
