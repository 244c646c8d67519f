/*
 * Checks the exact text that each COD record's print method writes, by rendering records into a
 * string stream and comparing with the expected text. It covers single records, including symbol
 * types outside the named range, a 512-byte block shown in hex, and a directory with text fields
 * and a corrupt length byte. It also checks that a whole Cod image prints as the concatenation of
 * its parts' own dumps, in a fixed order with headings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cod/Cod.h"

namespace {

// Renders any record that has a const print(ostream&) into a string; every test here compares
// through it.
template <class Record>
std::string dump(const Record &r) {
  std::ostringstream out;
  r.print(out);
  return out.str();
}

TEST(CodDump, Records) {
  LongSymbol ls;
  ls.NameLen = 5;
  ls.Name = "start";
  ls.Type = 46;
  ls.Value = 0x12345;
  LongSymbol badLong = ls;
  // 152 is one past bit_7 (151), so the long symbol dump ends in "<bad type>" instead of a type
  // name.
  badLong.Type = 152;
  Symbol bad("x", SymbolTypes::address, -7);
  // 200 is outside the named types, so the dump shows "<bad type>", while the value -7 still
  // prints as signed decimal.
  bad.SymbolType = 200;
  // The one symbol in the group prints with the plain Symbol format between the group's opening
  // and closing lines, its local type showing as 137.
  LocalGroup group(1, 0x20, {Symbol("a", SymbolTypes::local, 3)});

  struct Case {
    // got holds the rendered text and want the exact expected text; the loop at the end checks
    // every case, so one mismatch does not hide the others.
    std::string got, want;
  } cases[] = {
      {dump(Symbol("start", SymbolTypes::address, 0x10)),
       "Symbol:    NameLen=  5,  Name=        start,  SymbolType= 46,  SymbolValue=  16, <address>\n\n"},
      {dump(bad), "Symbol:    NameLen=  1,  Name=            x,  SymbolType=200,  SymbolValue=  -7, <bad type>\n\n"},
      {dump(SourceName("main.asm")), "SourceName:    FileNameLen=  8,  FileName=main.asm\n"},
      {dump(LineInfo(1, 0x82, 12, 0x1234)),
       "LineInfo:    FileNum=  1,  Flags=0x82,  Line=   12,  CodeAddress=0x1234\n"},
      {dump(LineInfo(-1, 0, -3, -1)), "LineInfo:    FileNum= -1,  Flags=0x00,  Line=   -3,  CodeAddress=0xffff\n"},
      {dump(MemoryMap(0x10, 0x1FF)), "MemoryMap:    Start=0x0010,  Last=0x01ff\n"},
      {dump(ls), "LongSymbol:    NameLen=  5,  Type= 46,  Value=0x00012345,  Name= start, <address>\n\n"},
      {dump(badLong), "LongSymbol:    NameLen=  5,  Type=152,  Value=0x00012345,  Name= start, <bad type>\n\n"},
      {dump(group),
       "LocalGroup----{\n"
       "   StartAddr=0x00000001,  EndAddr=0x00000020\n"
       "Symbol:    NameLen=  1,  Name=            a,  SymbolType=137,  SymbolValue=   3, <local>\n\n"
       "}----LocalGroup\n\n"},
      {dump(DebugMsg(0x123, 'e', 4, "stop")), "DebugMsg:    Address=0x00000123,  Type=  e,  MsgLen=  4,  Msg= stop\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CodDump, Block) {
  Block b;
  // Byte i holds i mod 256, so row r of the dump reads 32r to 32r+31 in hex and the second half
  // repeats the first.
  for (size_t i = 0; i < 512; ++i) b.Bytes[i] = static_cast<uint8_t>(i);
  std::string text = dump(b);
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // 18 lines: the heading, 16 rows of 32 bytes (8 groups of 4) covering 512 bytes, and a final
  // empty line.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "Block: --sizeof(Block)=512");
  // Rows before the last end in a space after their eighth group.
  EXPECT_EQ(lines[1], "00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f ");
  EXPECT_EQ(lines[2], "20212223 24252627 28292a2b 2c2d2e2f 30313233 34353637 38393a3b 3c3d3e3f ");
  // The last row, bytes 480 to 511, has no trailing space; 480 mod 256 is 0xe0.
  EXPECT_EQ(lines[16], "e0e1e2e3 e4e5e6e7 e8e9eaeb ecedeeef f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff");
  EXPECT_EQ(lines[17], "");
}

TEST(CodDump, Directory) {
  Directory d;
  d.Index[3] = 4;
  d.Index[127] = -2;
  // putText stores the text and its length; the C++ literal has one backslash, so SourceLen is 12.
  Directory::putText("obj\\prog.cod", d.SourceLen, d.Source);
  Directory::putText("05Mar03", d.DateLen, d.Date);
  d.Time = 905;
  Directory::putText("SANDRIL 3.10.03", d.VersionLen, d.Version);
  Directory::putText("wren12", d.ProcessorLen, d.Processor);
  d.NoticeLen = 200;  // a corrupt length shows no more than the field holds
  std::memset(d.Notice, 'n', sizeof d.Notice);
  // Only the nonzero Index entries (3 and 127) appear in the expected dump; the zero ones are left
  // out.
  d.SymTab = 5;
  d.SymEnd = 6;
  d.NextDir = 1;
  // The Spare line lists every entry followed by a space: 42 zeros, then this -1, as built below.
  d.Spare[42] = -1;
  std::string want =
      "Directory: \n"
      "   Index[3]=4\n"
      "   Index[127]=-2\n"
      "   SourceLen=12\n"
      "   Source=obj\\prog.cod\n"
      "   DateLen=7\n"
      "   Date=05Mar03\n"
      "   Time=905\n"
      "   VersionLen=15\n"
      "   Version=SANDRIL 3.10.03\n"
      "   CompilerLen=0\n"
      "   Compiler=\n"
      "   NoticeLen=-56\n"
      "   Notice=" + std::string(63, 'n') + "\n"
      "   SymTab=5\n"
      "   SymEnd=6\n"
      "   NamTab=0\n"
      "   NamEnd=0\n"
      "   LineTab=0\n"
      "   LineEnd=0\n"
      "   AddrSize=0\n"
      "   HighAddr=0\n"
      "   NextDir=1\n"
      "   MemMapOfs=0\n"
      "   MemMapEnd=0\n"
      "   LocalVars=0\n"
      "   LocalEnd=0\n"
      "   CodType=1\n"
      "   ProcessorLen=6\n"
      "   Processor=wren12\n"
      "   LSymTab=0\n"
      "   LSymEnd=0\n"
      "   MessTab=0\n"
      "   MessEnd=0\n"
      "   Spare=";
  for (int i = 0; i < 42; ++i) want += "0 ";
  want += "-1 \n";
  EXPECT_EQ(dump(d), want);
}

// The image dump prints directories, symbols, source names, line info tables, memory map lists,
// long symbols, local groups, debug messages and raw data maps, in that order; each per-directory
// entry gets an indexed heading even when empty, as LineInfoTable[0] and RawDataMap[0] show.
TEST(CodDump, WholeImageInOrder) {
  Cod cod;
  cod.cDirectory.resize(2);
  cod.cSymbol.emplace_back("s", SymbolTypes::constant, 1);
  cod.cSourceName.emplace_back("f.asm");
  cod.cLineInfoTable.resize(2);
  cod.cLineInfoTable[1].emplace_back(0, 2, 1, 0);
  cod.cMemoryMapList.resize(1);
  cod.cMemoryMapList[0].emplace_back(0, 3);
  cod.cLongSymbol.resize(1);
  cod.cLocalGroup.resize(1);
  cod.cDebugMsg.resize(1);
  cod.cRawDataMap.resize(2);
  // Each stored block is preceded by a "Code Index=" line with its key, here 5 in the map of
  // directory 1.
  cod.cRawDataMap[1][5].Bytes[0] = 1;
  std::string want = "Directory[0]=\n" + dump(cod.cDirectory[0]) + "Directory[1]=\n" + dump(cod.cDirectory[1]) +
                     dump(cod.cSymbol.front()) + dump(cod.cSourceName.front()) + "LineInfoTable[0]=\n" +
                     "LineInfoTable[1]=\n" + dump(cod.cLineInfoTable[1].front()) + "MemoryMapList[0]=\n" +
                     dump(cod.cMemoryMapList[0].front()) + dump(cod.cLongSymbol.front()) +
                     dump(cod.cLocalGroup.front()) + dump(cod.cDebugMsg.front()) + "RawDataMap[0]=\n" +
                     "RawDataMap[1]=\n" + "Code Index=5\n" + dump(cod.cRawDataMap[1][5]);
  EXPECT_EQ(dump(cod), want);
}

}  // namespace
