#pragma once
// Records of a COD symbolic debug file. A COD file is nothing but 512-byte blocks;
// every record below is (de)serialised field by field, little-endian except the
// value of a long symbol and the address of a debug message, which the format
// keeps most significant byte first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "common/ByteIO.h"

namespace cod {
constexpr size_t BLOCK_SIZE = 512;
}

// Kind of a symbol; its code is an index into the names that the dumps show.
enum class SymbolTypes : uint8_t {
  a_reg, x_reg, c_short, c_long, c_ushort, c_ulong, c_pointer, c_upointer, table, m_byte,
  m_boolean, m_index, byte_array, u_byte_array, word_array, u_word_array, func_void_none,
  func_void_byte, func_void_twobyte, func_void_long, func_void_undef, func_int_none,
  func_int_byte, func_int_twobyte, func_int_long, func_int_undef, func_long_none,
  func_long_byte, func_long_twobyte, func_long_long, func_long_undef, pfun_void_none,
  pfun_void_byte, pfun_void_twobyte, pfun_void_long, pfun_void_undef, pfun_int_none,
  pfun_int_byte, pfun_int_twobyte, pfun_int_long, pfun_int_undef, pfun_long_none,
  pfun_long_byte, pfun_long_twobyte, pfun_long_long, pfun_long_undef, address, constant,
  bad_und, br_und, upper_und, byte_und, add_und, m_keyword, add_mi_und, c_vector, port_w,
  port_r, port_rw, port_rmw, endif, exundef, macro_s, macro_a, macro_c, c_keyword, c_void,
  c_enum, c_typedef1, c_utypedef1, c_typedef2, c_utypedef2, cp_typedef1, cp_utypedef1,
  cp_typedef2, cp_utypedef2, c_struct, i_struct, l_const, s_short, s_ushort, s_long, s_ulong,
  sa_short, sa_ushort, sa_long, sa_ulong, sp_short, sp_ushort, sp_long, sp_ulong,
  FixedPointer, PointerFunction, cc_reg, PtrF_void_none, PtrF_void_byte, PtrF_void_twobyte,
  PtrF_void_long, PtrF_void_undef, PtrF_int_none, PtrF_int_byte, PtrF_int_twobyte,
  PtrF_int_long, PtrF_int_undef, PtrF_long_none, PtrF_long_byte, PtrF_long_twobyte,
  PtrF_long_long, PtrF_long_undef, PfAR_void_none, PfAR_void_byte, PfAR_void_twobyte,
  PfAR_void_long, PfAR_void_undef, PfAR_int_none, PfAR_int_byte, PfAR_int_twobyte,
  PfAR_int_long, PfAR_int_undef, PfAR_long_none, PfAR_long_byte, PfAR_long_twobyte,
  PfAR_long_long, PfAR_long_undef, FWDlit, PFunc, mgoto, mcgoto, mcgoto2, mcgoto3, mcgoto4,
  mcgotoVesk, mcgotoKite, mccallKite, mcall, mc_call, res_word, local, unknown, varlabel,
  c_extern, global, segment, Bankaddr, bit_0, bit_1, bit_2, bit_3, bit_4, bit_5, bit_6, bit_7
};

constexpr unsigned SYMBOL_TYPE_COUNT = 152;
// Name of a symbol-type code, or null for a code the table does not hold.
const char *symbolTypeName(unsigned code);

// One 512-byte block: a slice of program memory, or a block of a table.
class Block {
public:
  Block() { Bytes.fill(0); }
  bool operator<(const Block &other) const;
  bool operator==(const Block &other) const { return Bytes == other.Bytes; }
  void print(std::ostream &out) const;

  std::array<uint8_t, cod::BLOCK_SIZE> Bytes;
};

// The directory of one 64K-byte page. It serialises to exactly one block; the 43rd
// spare byte lives only in memory.
class Directory {
public:
  Directory();
  void print(std::ostream &out) const;

  void write(tova::ByteWriter &out) const;   // exactly 512 bytes
  bool read(tova::ByteReader &in);          // false when fewer than 512 bytes remain

  // Fills a length byte and its fixed text area: at most the area's width is kept,
  // the rest of the area is zeroed. Returns the number of characters stored.
  template <size_t N>
  static size_t putText(const std::string &text, uint8_t &len, char (&area)[N]) {
    return putText(text, len, area, N);
  }
  static size_t putText(const std::string &text, uint8_t &len, char *area, size_t width);
  // The text of a length byte and its area: never more than the area, cut at a zero byte.
  template <size_t N>
  static std::string getText(uint8_t len, const char (&area)[N]) {
    return getText(len, area, N);
  }
  static std::string getText(uint8_t len, const char *area, size_t width);

  int16_t Index[128];
  uint8_t SourceLen;
  char Source[63];
  uint8_t DateLen;
  char Date[7];
  int16_t Time;
  uint8_t VersionLen;
  char Version[19];
  uint8_t CompilerLen;
  char Compiler[11];
  uint8_t NoticeLen;
  char Notice[63];
  int16_t SymTab, SymEnd, NamTab, NamEnd, LineTab, LineEnd;
  uint8_t AddrSize;
  int16_t HighAddr, NextDir, MemMapOfs, MemMapEnd, LocalVars, LocalEnd, CodType;
  uint8_t ProcessorLen;
  char Processor[8];
  int16_t LSymTab, LSymEnd, MessTab, MessEnd;
  char Spare[43];
};

// Short symbol: 16 bytes.
class Symbol {
public:
  static constexpr size_t MAX_LENGTH = 12;
  static constexpr size_t SIZE = 16;
  using Hook = void (*)(void *context, Symbol &record);

  Symbol();
  Symbol(const std::string &name, SymbolTypes type, int16_t value);
  Symbol(const Symbol &other) { init(other); }
  Symbol &operator=(const Symbol &other);
  bool operator<(const Symbol &other) const { return name() < other.name(); }
  bool operator==(const Symbol &other) const { return name() == other.name(); }

  std::string name() const;
  void print(std::ostream &out) const;
  void write(tova::ByteWriter &out) const;
  bool read(tova::ByteReader &in);
  static void maker(const Block &block, Hook hook, void *context);

  uint8_t NameLen;
  char Name[12];
  uint8_t SymbolType;
  int16_t SymbolValue;

private:
  void init(const Symbol &other);
};

// Source-file name: 64 bytes; its position in the table is the file number.
class SourceName {
public:
  static constexpr size_t MAX_LENGTH = 63;
  static constexpr size_t SIZE = 64;
  using Hook = void (*)(void *context, SourceName &record);

  SourceName();
  explicit SourceName(const std::string &name);
  SourceName(const SourceName &other) { init(other); }
  SourceName &operator=(const SourceName &other);
  bool operator<(const SourceName &other) const { return name() < other.name(); }
  bool operator==(const SourceName &other) const { return name() == other.name(); }

  std::string name() const;
  void print(std::ostream &out) const;
  void write(tova::ByteWriter &out) const;
  bool read(tova::ByteReader &in);
  static void maker(const Block &block, Hook hook, void *context);

  uint8_t FileNameLen;
  char FileName[63];

private:
  void init(const SourceName &other);
};

// Line information: 6 bytes, 85 to a block.
class LineInfo {
public:
  static constexpr size_t SIZE = 6;
  using Hook = void (*)(void *context, LineInfo &record);

  LineInfo() : FileNum(0), Flags(0), Line(0), CodeAddress(0) {}
  LineInfo(int8_t fileNum, uint8_t flags, int16_t line, int16_t codeAddress)
      : FileNum(fileNum), Flags(flags), Line(line), CodeAddress(codeAddress) {}
  bool operator<(const LineInfo &other) const;
  bool operator==(const LineInfo &other) const {
    return FileNum == other.FileNum && Line == other.Line;
  }

  void print(std::ostream &out) const;
  void write(tova::ByteWriter &out) const;
  bool read(tova::ByteReader &in);
  static void maker(const Block &block, Hook hook, void *context);

  int8_t FileNum;
  uint8_t Flags;
  int16_t Line;
  int16_t CodeAddress;
};

// One range of a page that holds code or ROM data: 4 bytes.
class MemoryMap {
public:
  static constexpr size_t SIZE = 4;
  using Hook = void (*)(void *context, MemoryMap &record);

  MemoryMap() : Start(0), Last(0) {}
  MemoryMap(int16_t start, int16_t last) : Start(start), Last(last) {}
  bool operator<(const MemoryMap &other) const { return Start < other.Start; }
  bool operator==(const MemoryMap &other) const { return Start == other.Start; }

  void print(std::ostream &out) const;
  void write(tova::ByteWriter &out) const;
  bool read(tova::ByteReader &in);
  static void maker(const Block &block, Hook hook, void *context);

  int16_t Start;
  int16_t Last;
};

// Symbol with its whole name and a 32-bit value: 7 + name length bytes.
class LongSymbol {
public:
  // The length byte must read back as a positive signed value.
  static constexpr size_t MAX_LENGTH = 127;
  using Hook = void (*)(void *context, LongSymbol &record);

  LongSymbol() : NameLen(0), Type(0), Value(0) {}
  bool operator<(const LongSymbol &other) const { return Name < other.Name; }
  bool operator==(const LongSymbol &other) const { return Name == other.Name; }

  // Characters that reach the file: longer names are cut so that a reader gets them back.
  size_t storedLength() const { return Name.size() < MAX_LENGTH ? Name.size() : MAX_LENGTH; }
  size_t recordSize() const { return storedLength() + 7; }
  void print(std::ostream &out) const;
  void write(tova::ByteWriter &out) const;
  static void maker(const Block &block, Hook hook, void *context);

  uint8_t NameLen;
  std::string Name;
  int16_t Type;
  int32_t Value;
};

// A group of local symbols over an address range; its header is a 16-byte record
// like a short symbol, marked "__LOCAL".
class LocalGroup {
public:
  using Hook = void (*)(void *context, LocalGroup &record);

  LocalGroup() : StartAddr(0), EndAddr(0) {}
  LocalGroup(int32_t startAddr, int32_t endAddr, const std::list<Symbol> &symbols)
      : StartAddr(startAddr), EndAddr(endAddr), Symbols(symbols) {}
  bool operator<(const LocalGroup &other) const { return StartAddr < other.StartAddr; }
  bool operator==(const LocalGroup &other) const { return StartAddr == other.StartAddr; }

  void print(std::ostream &out) const;
  void writeHeader(tova::ByteWriter &out) const;  // 16 bytes
  static void maker(const Block &block, Hook hook, void *context);

  int32_t StartAddr;
  int32_t EndAddr;
  std::list<Symbol> Symbols;
};

// Debug message at an address: 6 + message length bytes.
class DebugMsg {
public:
  static constexpr size_t MAX_LENGTH = 127;
  using Hook = void (*)(void *context, DebugMsg &record);

  DebugMsg() : Address(0), Type(0), MsgLen(0) {}
  DebugMsg(int32_t address, char type, uint8_t msgLen, const std::string &msg);
  bool operator<(const DebugMsg &other) const { return Address < other.Address; }
  bool operator==(const DebugMsg &other) const {
    return Address == other.Address && Msg == other.Msg;
  }

  size_t storedLength() const { return Msg.size() < MAX_LENGTH ? Msg.size() : MAX_LENGTH; }
  size_t recordSize() const { return storedLength() + 6; }
  void print(std::ostream &out) const;
  void write(tova::ByteWriter &out) const;
  static void maker(const Block &block, Hook hook, void *context);

  int32_t Address;
  char Type;
  uint8_t MsgLen;
  std::string Msg;
};

namespace cod {
// Places records of variable size one after another; a record that would end past
// the block opens the next one, so no record straddles two blocks.
class BlockPacker {
public:
  explicit BlockPacker(std::list<Block> &out) : cOut(out) { cOut.clear(); }
  // Appends one serialised record; it must fit in an empty block.
  void place(const std::vector<uint8_t> &record);
  // Closes the last block, if any record was placed.
  void finish();

private:
  std::list<Block> &cOut;
  Block cCurrent;
  size_t cFill = 0;
  bool cAny = false;
};
}  // namespace cod

// Packs a table of fixed-size records into blocks.
template <class Record>
void makeBlockList(const std::list<Record> &records, std::list<Block> &blocks) {
  cod::BlockPacker packer(blocks);
  for (const Record &r : records) {
    tova::ByteWriter w;
    r.write(w);
    packer.place(w.buffer());
  }
  packer.finish();
}
