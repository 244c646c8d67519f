/*
 * Encodes and decodes the fixed-size and variable-length records of a COD file. Each record type
 * writes its fields in a fixed byte order through ByteWriter and reads them back in the same order
 * through ByteReader. Each maker walks one block, decodes record after record and hands every
 * non-empty one to a hook with the caller's context. Fixed-size tables treat an all-zero slot as
 * padding, while the variable tables stop at a length byte of 0 or below. BlockPacker fills blocks
 * for the variable and local-group tables, opening a new block whenever the next record would not
 * fit.
 */
#include "cod/CodRecords.h"

#include <cstring>
#include <iomanip>

#include "common/Assert.h"
#include "common/TextUtil.h"

namespace {

// Indexed by symbol type code, so the array must keep exactly SYMBOL_TYPE_COUNT entries in code
// order.
const char *const kSymbolTypeNames[SYMBOL_TYPE_COUNT] = {
    "a_reg", "x_reg", "c_short", "c_long", "c_ushort", "c_ulong", "c_pointer", "c_upointer",
    "table", "m_byte", "m_boolean", "m_index", "byte_array", "u_byte_array", "word_array",
    "u_word_array", "func_void_none", "func_void_byte", "func_void_twobyte", "func_void_long",
    "func_void_undef", "func_int_none", "func_int_byte", "func_int_twobyte", "func_int_long",
    "func_int_undef", "func_long_none", "func_long_byte", "func_long_twobyte", "func_long_long",
    "func_long_undef", "pfun_void_none", "pfun_void_byte", "pfun_void_twobyte", "pfun_void_long",
    "pfun_void_undef", "pfun_int_none", "pfun_int_byte", "pfun_int_twobyte", "pfun_int_long",
    "pfun_int_undef", "pfun_long_none", "pfun_long_byte", "pfun_long_twobyte", "pfun_long_long",
    "pfun_long_undef", "address", "constant", "bad_und", "br_und", "upper_und", "byte_und",
    "add_und", "m_keyword", "add_mi_und", "c_vector", "port_w", "port_r", "port_rw", "port_rmw",
    "endif", "exundef", "macro_s", "macro_a", "macro_c", "c_keyword", "c_void", "c_enum",
    "c_typedef1", "c_utypedef1", "c_typedef2", "c_utypedef2", "cp_typedef1", "cp_utypedef1",
    "cp_typedef2", "cp_utypedef2", "c_struct", "i_struct", "l_const", "s_short", "s_ushort",
    "s_long", "s_ulong", "sa_short", "sa_ushort", "sa_long", "sa_ulong", "sp_short", "sp_ushort",
    "sp_long", "sp_ulong", "FixedPointer", "PointerFunction", "cc_reg", "PtrF_void_none",
    "PtrF_void_byte", "PtrF_void_twobyte", "PtrF_void_long", "PtrF_void_undef", "PtrF_int_none",
    "PtrF_int_byte", "PtrF_int_twobyte", "PtrF_int_long", "PtrF_int_undef", "PtrF_long_none",
    "PtrF_long_byte", "PtrF_long_twobyte", "PtrF_long_long", "PtrF_long_undef", "PfAR_void_none",
    "PfAR_void_byte", "PfAR_void_twobyte", "PfAR_void_long", "PfAR_void_undef", "PfAR_int_none",
    "PfAR_int_byte", "PfAR_int_twobyte", "PfAR_int_long", "PfAR_int_undef", "PfAR_long_none",
    "PfAR_long_byte", "PfAR_long_twobyte", "PfAR_long_long", "PfAR_long_undef", "FWDlit", "PFunc",
    "mgoto", "mcgoto", "mcgoto2", "mcgoto3", "mcgoto4", "mcgotoVesk", "mcgotoKite", "mccallKite",
    "mcall", "mc_call", "res_word", "local", "unknown", "varlabel", "c_extern", "global",
    "segment", "Bankaddr", "bit_0", "bit_1", "bit_2", "bit_3", "bit_4", "bit_5", "bit_6", "bit_7"};

// Seven characters written after a length byte of 7; they tell a local group header apart from an
// ordinary symbol slot.
const char *kLocalMark = "__LOCAL";

// Text of a name field: at most width characters, cut at the first zero byte.
std::string fieldText(const char *area, size_t len, size_t width) {
  // Area "AB\0C" with len 4 and width 10 gives "AB". A len above width is clamped first, so a
  // corrupt length byte never reads past the field.
  if (len > width) len = width;
  size_t n = 0;
  while (n < len && area[n] != '\0') ++n;
  return std::string(area, n);
}

// Text appended to a dump line; codes past the table print as <bad type>.
std::string typeSuffix(unsigned code) {
  const char *name = symbolTypeName(code);
  return name ? std::string(", <") + name + ">" : std::string(", <bad type>");
}

}  // namespace

// Returns null for codes past the table, so callers must check.
const char *symbolTypeName(unsigned code) {
  return code < SYMBOL_TYPE_COUNT ? kSymbolTypeNames[code] : nullptr;
}

// ---- Block

bool Block::operator<(const Block &other) const {
  for (size_t i = 0; i < Bytes.size(); ++i)
    if (static_cast<int8_t>(Bytes[i]) > static_cast<int8_t>(other.Bytes[i])) return false;
  return true;
}

void Block::print(std::ostream &out) const {
  out << "Block: " << "--sizeof(Block)=" << cod::BLOCK_SIZE << "\n";
  static const char digits[] = "0123456789abcdef";
  // Each byte prints as two lowercase hex digits, with a space before every fourth byte and a line
  // break every 32 bytes.
  for (size_t i = 0; i < Bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) out << ' ';
    if (i > 0 && i % 32 == 0) out << '\n';
    out << digits[Bytes[i] >> 4] << digits[Bytes[i] & 0xF];
  }
  out << "\n\n";
}

// ---- Directory

Directory::Directory() {
  // Every field starts zeroed so unused text and pointers are written as zeros; only CodType
  // starts at 1.
  std::memset(Index, 0, sizeof Index);
  SourceLen = DateLen = VersionLen = CompilerLen = NoticeLen = AddrSize = ProcessorLen = 0;
  std::memset(Source, 0, sizeof Source);
  std::memset(Date, 0, sizeof Date);
  std::memset(Version, 0, sizeof Version);
  std::memset(Compiler, 0, sizeof Compiler);
  std::memset(Notice, 0, sizeof Notice);
  std::memset(Processor, 0, sizeof Processor);
  std::memset(Spare, 0, sizeof Spare);
  Time = SymTab = SymEnd = NamTab = NamEnd = LineTab = LineEnd = 0;
  HighAddr = NextDir = MemMapOfs = MemMapEnd = LocalVars = LocalEnd = 0;
  LSymTab = LSymEnd = MessTab = MessEnd = 0;
  CodType = 1;
}

// Copies at most width bytes, zero-fills the rest and records the copied length: "abc" into width
// 5 gives a b c 0 0 with len 3. The return value shows whether the text was cut.
size_t Directory::putText(const std::string &text, uint8_t &len, char *area, size_t width) {
  size_t n = text.size() < width ? text.size() : width;
  std::memset(area, 0, width);
  std::memcpy(area, text.data(), n);
  len = static_cast<uint8_t>(n);
  return n;
}

std::string Directory::getText(uint8_t len, const char *area, size_t width) {
  return fieldText(area, len, width);
}

// The field order here must match read exactly; the assert checks that the directory fills one
// block.
void Directory::write(tova::ByteWriter &out) const {
  size_t start = out.size();
  for (int16_t i : Index) out.i16(i);
  out.u8(SourceLen);
  out.bytes(Source, sizeof Source);
  out.u8(DateLen);
  out.bytes(Date, sizeof Date);
  out.i16(Time);
  out.u8(VersionLen);
  out.bytes(Version, sizeof Version);
  out.u8(CompilerLen);
  out.bytes(Compiler, sizeof Compiler);
  out.u8(NoticeLen);
  out.bytes(Notice, sizeof Notice);
  for (int16_t v : {SymTab, SymEnd, NamTab, NamEnd, LineTab, LineEnd}) out.i16(v);
  out.u8(AddrSize);
  for (int16_t v : {HighAddr, NextDir, MemMapOfs, MemMapEnd, LocalVars, LocalEnd, CodType}) out.i16(v);
  out.u8(ProcessorLen);
  out.bytes(Processor, sizeof Processor);
  for (int16_t v : {LSymTab, LSymEnd, MessTab, MessEnd}) out.i16(v);
  out.bytes(Spare, sizeof Spare - 1);
  TOVA_ASSERT("src/Cod", out.size() - start == cod::BLOCK_SIZE);
}

bool Directory::read(tova::ByteReader &in) {
  // Checks for a whole block up front, so the field reads below need no checks of their own.
  if (!in.has(cod::BLOCK_SIZE)) return false;
  for (int16_t &i : Index) in.i16(i);
  in.u8(SourceLen);
  in.bytes(Source, sizeof Source);
  in.u8(DateLen);
  in.bytes(Date, sizeof Date);
  in.i16(Time);
  in.u8(VersionLen);
  in.bytes(Version, sizeof Version);
  in.u8(CompilerLen);
  in.bytes(Compiler, sizeof Compiler);
  in.u8(NoticeLen);
  in.bytes(Notice, sizeof Notice);
  // Lists of pointers let these groups be read in the same order as write's lists of values.
  for (int16_t *v : {&SymTab, &SymEnd, &NamTab, &NamEnd, &LineTab, &LineEnd}) in.i16(*v);
  in.u8(AddrSize);
  for (int16_t *v : {&HighAddr, &NextDir, &MemMapOfs, &MemMapEnd, &LocalVars, &LocalEnd, &CodType})
    in.i16(*v);
  in.u8(ProcessorLen);
  in.bytes(Processor, sizeof Processor);
  for (int16_t *v : {&LSymTab, &LSymEnd, &MessTab, &MessEnd}) in.i16(*v);
  in.bytes(Spare, sizeof Spare - 1);
  return true;
}

void Directory::print(std::ostream &out) const {
  // Length bytes print as signed numbers, so 200 shows as -56.
  auto num = [](uint8_t v) { return static_cast<int>(static_cast<int8_t>(v)); };
  out << "Directory: " << "\n";
  for (size_t k = 0; k < 128; ++k)
    if (Index[k] != 0) out << "   Index[" << k << "]=" << Index[k] << "\n";
  out << "   SourceLen=" << num(SourceLen) << "\n";
  out << "   Source=" << getText(SourceLen, Source) << "\n";
  out << "   DateLen=" << num(DateLen) << "\n";
  out << "   Date=" << getText(DateLen, Date) << "\n";
  out << "   Time=" << Time << "\n";
  out << "   VersionLen=" << num(VersionLen) << "\n";
  out << "   Version=" << getText(VersionLen, Version) << "\n";
  out << "   CompilerLen=" << num(CompilerLen) << "\n";
  out << "   Compiler=" << getText(CompilerLen, Compiler) << "\n";
  out << "   NoticeLen=" << num(NoticeLen) << "\n";
  out << "   Notice=" << getText(NoticeLen, Notice) << "\n";
  out << "   SymTab=" << SymTab << "\n";
  out << "   SymEnd=" << SymEnd << "\n";
  out << "   NamTab=" << NamTab << "\n";
  out << "   NamEnd=" << NamEnd << "\n";
  out << "   LineTab=" << LineTab << "\n";
  out << "   LineEnd=" << LineEnd << "\n";
  out << "   AddrSize=" << num(AddrSize) << "\n";
  out << "   HighAddr=" << HighAddr << "\n";
  out << "   NextDir=" << NextDir << "\n";
  out << "   MemMapOfs=" << MemMapOfs << "\n";
  out << "   MemMapEnd=" << MemMapEnd << "\n";
  out << "   LocalVars=" << LocalVars << "\n";
  out << "   LocalEnd=" << LocalEnd << "\n";
  out << "   CodType=" << CodType << "\n";
  out << "   ProcessorLen=" << num(ProcessorLen) << "\n";
  out << "   Processor=" << getText(ProcessorLen, Processor) << "\n";
  out << "   LSymTab=" << LSymTab << "\n";
  out << "   LSymEnd=" << LSymEnd << "\n";
  out << "   MessTab=" << MessTab << "\n";
  out << "   MessEnd=" << MessEnd << "\n";
  out << "   Spare=";
  for (char c : Spare) out << static_cast<int>(static_cast<signed char>(c)) << ' ';
  out << "\n";
}

// ---- Symbol

Symbol::Symbol() : NameLen(0), SymbolType(0), SymbolValue(0) { std::memset(Name, 0, sizeof Name); }

// Asserts the name fits, zero-pads it to the field and sets NameLen to its byte count.
Symbol::Symbol(const std::string &name, SymbolTypes type, int16_t value) {
  size_t len = name.size();
  TOVA_ASSERT("src/Cod", len <= MAX_LENGTH);
  std::memset(Name, 0, sizeof Name);
  std::memcpy(Name, name.data(), len);
  NameLen = static_cast<uint8_t>(len);
  SymbolType = static_cast<uint8_t>(type);
  SymbolValue = value;
}

Symbol &Symbol::operator=(const Symbol &other) {
  // Self-assignment is skipped because init clears Name before copying from the source, which
  // would wipe it.
  if (this != &other) init(other);
  return *this;
}

void Symbol::init(const Symbol &other) {
  NameLen = other.NameLen;
  std::memset(Name, 0, sizeof Name);
  // Copies at most the field size even when NameLen is larger, as it can be after a read from a
  // file.
  std::memcpy(Name, other.Name, NameLen < sizeof Name ? NameLen : sizeof Name);
  SymbolType = other.SymbolType;
  SymbolValue = other.SymbolValue;
}

// Text cut at NameLen, at the field size and at the first zero byte.
std::string Symbol::name() const { return fieldText(Name, NameLen, sizeof Name); }

void Symbol::write(tova::ByteWriter &out) const {
  // A fixed-size record: length byte, the whole name field, a type byte and a 16-bit value.
  tova::FixedWriter f = out.fixed(1 + sizeof Name + 1 + 2);
  f.u8(NameLen);
  f.bytes(Name, sizeof Name);
  f.u8(SymbolType);
  f.i16(SymbolValue);
}

bool Symbol::read(tova::ByteReader &in) {
  if (!in.has(SIZE)) return false;
  in.u8(NameLen);
  in.bytes(Name, sizeof Name);
  in.u8(SymbolType);
  in.i16(SymbolValue);
  return true;
}

void Symbol::maker(const Block &block, Hook hook, void *context) {
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  // Walks every slot of the block; a slot with a name length of 0 is padding and is skipped, so
  // blank space after the last symbol adds nothing.
  for (size_t slot = 0; slot < cod::BLOCK_SIZE / SIZE; ++slot) {
    Symbol s;
    s.read(in);
    if (s.NameLen != 0) hook(context, s);
  }
}

void Symbol::print(std::ostream &out) const {
  out << "Symbol: " << "   NameLen=" << std::setw(3) << static_cast<int>(NameLen) << ",  Name="
      << std::setw(13) << name() << ",  SymbolType=" << std::setw(3) << static_cast<int>(SymbolType)
      << ",  SymbolValue=" << std::setw(4) << SymbolValue << typeSuffix(SymbolType) << "\n\n";
}

// ---- SourceName

SourceName::SourceName() : FileNameLen(0) { std::memset(FileName, 0, sizeof FileName); }

SourceName::SourceName(const std::string &name) {
  size_t len = name.size();
  // The name must be shorter than MAX_LENGTH; it is zero-padded and FileNameLen holds its byte
  // count.
  TOVA_ASSERT("src/Cod", len < MAX_LENGTH);
  std::memset(FileName, 0, sizeof FileName);
  std::memcpy(FileName, name.data(), len);
  FileNameLen = static_cast<uint8_t>(len);
}

SourceName &SourceName::operator=(const SourceName &other) {
  if (this != &other) init(other);
  return *this;
}

void SourceName::init(const SourceName &other) {
  FileNameLen = other.FileNameLen;
  // Copies the whole field, padding included.
  std::memcpy(FileName, other.FileName, sizeof FileName);
}

std::string SourceName::name() const { return fieldText(FileName, FileNameLen, sizeof FileName); }

void SourceName::write(tova::ByteWriter &out) const {
  out.u8(FileNameLen);
  out.bytes(FileName, sizeof FileName);
}

bool SourceName::read(tova::ByteReader &in) {
  if (!in.has(SIZE)) return false;
  in.u8(FileNameLen);
  in.bytes(FileName, sizeof FileName);
  return true;
}

void SourceName::maker(const Block &block, Hook hook, void *context) {
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  // The same slot walk as Symbol::maker, skipping slots whose length byte is 0.
  for (size_t slot = 0; slot < cod::BLOCK_SIZE / SIZE; ++slot) {
    SourceName s;
    s.read(in);
    if (s.FileNameLen != 0) hook(context, s);
  }
}

void SourceName::print(std::ostream &out) const {
  out << "SourceName: " << "   FileNameLen=" << std::setw(3) << static_cast<int>(FileNameLen)
      << ",  FileName=" << name() << "\n";
}

// ---- LineInfo

bool LineInfo::operator<(const LineInfo &other) const {
  // Orders by file number, then by line: (1, 40) comes before (2, 3), and (2, 3) before (2, 9).
  if (FileNum != other.FileNum) return FileNum < other.FileNum;
  return Line < other.Line;
}

void LineInfo::write(tova::ByteWriter &out) const {
  // FileNum is stored as one byte: -1 goes out as 255, and read turns 255 back into -1.
  out.u8(static_cast<uint8_t>(FileNum));
  out.u8(Flags);
  out.i16(Line);
  out.i16(CodeAddress);
}

bool LineInfo::read(tova::ByteReader &in) {
  if (!in.has(SIZE)) return false;
  uint8_t fileNum = 0;
  in.u8(fileNum);
  FileNum = static_cast<int8_t>(fileNum);
  in.u8(Flags);
  in.i16(Line);
  in.i16(CodeAddress);
  return true;
}

void LineInfo::maker(const Block &block, Hook hook, void *context) {
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  for (size_t slot = 0; slot < cod::BLOCK_SIZE / SIZE; ++slot) {
    LineInfo r;
    r.read(in);
    // A slot is empty only when file, line and address are all 0; Flags alone do not keep a
    // record.
    if (r.FileNum != 0 || r.Line != 0 || r.CodeAddress != 0) hook(context, r);
  }
}

void LineInfo::print(std::ostream &out) const {
  out << "LineInfo: " << "   FileNum=" << std::setw(3) << static_cast<int>(FileNum) << ",  Flags="
      << std::setw(4) << hexPrint(Flags, 1) << ",  Line=" << std::setw(5) << Line
      << ",  CodeAddress=" << std::setw(5) << hexPrint(static_cast<uint16_t>(CodeAddress), 2)
      << "\n";
}

// ---- MemoryMap

void MemoryMap::write(tova::ByteWriter &out) const {
  out.i16(Start);
  out.i16(Last);
}

bool MemoryMap::read(tova::ByteReader &in) {
  if (!in.has(SIZE)) return false;
  in.i16(Start);
  in.i16(Last);
  return true;
}

void MemoryMap::maker(const Block &block, Hook hook, void *context) {
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  for (size_t slot = 0; slot < cod::BLOCK_SIZE / SIZE; ++slot) {
    MemoryMap r;
    r.read(in);
    // A range of 0 to 0 reads as padding and is dropped.
    if (r.Start != 0 || r.Last != 0) hook(context, r);
  }
}

void MemoryMap::print(std::ostream &out) const {
  out << "MemoryMap: " << "   Start=" << std::setw(5) << hexPrint(static_cast<uint16_t>(Start), 2)
      << ",  Last=" << std::setw(5) << hexPrint(static_cast<uint16_t>(Last), 2) << "\n";
}

// ---- LongSymbol

void LongSymbol::write(tova::ByteWriter &out) const {
  // Layout: length byte n, n name bytes, 16-bit Type, then Value as 32 bits with the most
  // significant byte first, n + 7 bytes in all, which maker checks before decoding.
  size_t n = storedLength();
  tova::FixedWriter f = out.fixed(1 + n + 2 + 4);
  f.u8(static_cast<uint8_t>(n));
  f.bytes(Name.data(), n);
  f.i16(Type);
  f.u32be(static_cast<uint32_t>(Value));
}

void LongSymbol::maker(const Block &block, Hook hook, void *context) {
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  while (in.remaining() > 0) {
    size_t at = in.pos();
    // Peeks at the length byte without consuming it. Read as signed, 0 (padding after the last
    // record) ends the block, and so does any byte of 128 or more, which reads negative.
    int8_t len = static_cast<int8_t>(block.Bytes[at]);
    if (len <= 0) break;
    size_t n = static_cast<size_t>(len);
    // A record cut off by the end of the block stops the scan instead of reading past it.
    if (!in.has(n + 7)) break;
    LongSymbol s;
    in.u8(s.NameLen);
    std::string raw(n, '\0');
    in.bytes(raw.data(), n);
    // The name is cut at its first zero byte, while NameLen keeps the stored length.
    s.Name = fieldText(raw.data(), n, n);
    in.i16(s.Type);
    uint32_t value;
    in.u32be(value);
    s.Value = static_cast<int32_t>(value);
    hook(context, s);
  }
}

void LongSymbol::print(std::ostream &out) const {
  out << "LongSymbol: " << "   NameLen=" << std::setw(3) << static_cast<int>(NameLen) << ",  Type="
      << std::setw(3) << Type << ",  Value=" << std::setw(10)
      << hexPrint(static_cast<uint32_t>(Value), 4) << ",  Name= " << Name
      << typeSuffix(static_cast<uint16_t>(Type)) << "\n\n";
}

// ---- LocalGroup

void LocalGroup::writeHeader(tova::ByteWriter &out) const {
  // Header layout: length byte 7, the 7-byte mark, then StartAddr and EndAddr as 32-bit values, 16
  // bytes in all.
  tova::FixedWriter f = out.fixed(1 + 7 + 4 + 4);
  f.u8(7);
  f.bytes(kLocalMark, 7);
  f.i32(StartAddr);
  f.i32(EndAddr);
}

// Scans symbol-sized slots. A slot carrying the mark opens a new group and passes on the one
// before it. Any other slot with a name becomes a symbol of the current group, and a slot with an
// empty name ends the scan. The last group is passed on after the scan if any slot was read.
void LocalGroup::maker(const Block &block, Hook hook, void *context) {
  LocalGroup group;
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  size_t slot = 0;
  for (; slot < cod::BLOCK_SIZE / Symbol::SIZE; ++slot) {
    size_t at = slot * Symbol::SIZE;
    // The 7 bytes after the length byte hold the mark in a header slot and the start of the name
    // in a symbol slot.
    std::string mark = fieldText(reinterpret_cast<const char *>(&block.Bytes[at + 1]), 7, 7);
    if (mark.empty()) break;
    if (mark == kLocalMark) {
      // At slot 0 this block has no earlier group to pass on.
      if (slot != 0) hook(context, group);
      tova::ByteReader addrs;
      // The addresses sit 8 bytes into the header slot, right after the length byte and the mark.
      in.sub(at + 8, 8, addrs);
      addrs.i32(group.StartAddr);
      addrs.i32(group.EndAddr);
      group.Symbols.clear();
    } else {
      Symbol s;
      tova::ByteReader slotIn;
      in.sub(at, Symbol::SIZE, slotIn);
      s.read(slotIn);
      group.Symbols.push_back(s);
    }
  }
  if (slot != 0) hook(context, group);
}

// Prints the group's address range, then each member symbol, between opening and closing markers.
void LocalGroup::print(std::ostream &out) const {
  out << "LocalGroup----{" << "\n";
  out << "   StartAddr=" << std::setw(10) << hexPrint(static_cast<uint32_t>(StartAddr), 4)
      << ",  EndAddr=" << std::setw(10) << hexPrint(static_cast<uint32_t>(EndAddr), 4) << "\n";
  for (const Symbol &s : Symbols) s.print(out);
  out << "}----LocalGroup" << "\n\n";
}

// ---- DebugMsg

// The address is kept as a plain number; only the file holds it most significant
// byte first, so what a caller gives is what a reader gets back.
DebugMsg::DebugMsg(int32_t address, char type, uint8_t msgLen, const std::string &msg)
    : Address(address), Type(type), MsgLen(msgLen), Msg(msg) {}

// Layout: 32-bit address with the most significant byte first, a type byte, a length byte n, then
// n message bytes, 6 + n bytes in all.
void DebugMsg::write(tova::ByteWriter &out) const {
  size_t n = storedLength();
  out.u32be(static_cast<uint32_t>(Address));
  out.u8(static_cast<uint8_t>(Type));
  out.u8(static_cast<uint8_t>(n));
  out.bytes(Msg.data(), n);
}

void DebugMsg::maker(const Block &block, Hook hook, void *context) {
  tova::ByteReader in(block.Bytes.data(), block.Bytes.size());
  while (in.has(6)) {
    size_t at = in.pos();
    // The length byte is the sixth byte of the record, after the address and type; 0, or a byte of
    // 128 or more, ends the block.
    int8_t len = static_cast<int8_t>(block.Bytes[at + 5]);
    if (len <= 0) break;
    size_t n = static_cast<size_t>(len);
    // A message running past the end of the block stops the scan.
    if (!in.has(n + 6)) break;
    DebugMsg m;
    uint32_t address = 0;
    in.u32be(address);
    m.Address = static_cast<int32_t>(address);
    uint8_t type = 0;
    in.u8(type);
    m.Type = static_cast<char>(type);
    // MsgLen keeps the byte as stored, while Msg is cut at its first zero byte.
    in.u8(m.MsgLen);
    std::string raw(n, '\0');
    in.bytes(raw.data(), n);
    m.Msg = fieldText(raw.data(), n, n);
    hook(context, m);
  }
}

void DebugMsg::print(std::ostream &out) const {
  out << "DebugMsg: " << "   Address=" << std::setw(10) << hexPrint(static_cast<uint32_t>(Address), 4)
      << ",  Type=" << std::setw(3) << Type << ",  MsgLen=" << std::setw(3) << static_cast<int>(MsgLen)
      << ",  Msg= " << Msg << "\n";
}

// ---- packing

namespace cod {

void BlockPacker::place(const std::vector<uint8_t> &record) {
  TOVA_ASSERT("src/Cod", record.size() <= BLOCK_SIZE);
  // A record that does not fit the space left closes the current block: with 20 bytes free, a
  // 24-byte record opens a new block and those 20 bytes stay as Block() left them.
  if (cFill + record.size() > BLOCK_SIZE) {
    cOut.push_back(cCurrent);
    cCurrent = Block();
    cFill = 0;
  }
  std::copy(record.begin(), record.end(), cCurrent.Bytes.begin() + static_cast<std::ptrdiff_t>(cFill));
  cFill += record.size();
  // Tells finish that there is a block to emit, even a partly filled one.
  cAny = true;
}

void BlockPacker::finish() {
  // With no record placed, no block is emitted, so an empty table takes 0 blocks, as
  // variableBlocks counts. Clearing cAny makes a second finish add nothing.
  if (cAny) cOut.push_back(cCurrent);
  cAny = false;
}

}  // namespace cod
