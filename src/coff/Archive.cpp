#include "coff/Archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "coff/ImageIO.h"
#include "common/ByteIO.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/ReplacingFile.h"

namespace {

const char kMagic[Archive::kMagicSize + 1] = "!<arch>\n";

void reportError(const std::string &where, const std::string &message) {
  Error::report(Error::error, where, message);
}

// Formats value as "%ul" does (digits, then the letter l) into a field of n bytes:
// at most n - 1 characters, NUL fill.
void setNumber(char *field, size_t n, uint32_t value) {
  char text[32];
  int len = std::snprintf(text, sizeof text, "%ul", static_cast<unsigned>(value));
  std::memset(field, 0, n);
  std::memcpy(field, text, std::min(static_cast<size_t>(len), n - 1));
}

uint32_t getNumber(const char *field, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n && field[i] >= '0' && field[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint32_t>(field[i] - '0');
  return value;
}

bool readHeader(const uint8_t *bytes, ar_hdr &hdr) {
  tova::ByteReader in(bytes, Archive::kHeaderSize);
  return in.bytes(hdr.ar_name, sizeof hdr.ar_name) && in.bytes(hdr.ar_date, sizeof hdr.ar_date) &&
         in.bytes(hdr.ar_size, sizeof hdr.ar_size) && in.bytes(hdr.ar_fmag, sizeof hdr.ar_fmag);
}

void putHeader(tova::ByteWriter &out, const ar_hdr &hdr) {
  out.bytes(hdr.ar_name, sizeof hdr.ar_name);
  out.bytes(hdr.ar_date, sizeof hdr.ar_date);
  out.bytes(hdr.ar_size, sizeof hdr.ar_size);
  out.bytes(hdr.ar_fmag, sizeof hdr.ar_fmag);
}

}  // namespace

// ---------------------------------------------------------------- header fields

void Archive::setName(ar_hdr &hdr, const std::string &name) {
  std::memset(hdr.ar_name, ' ', sizeof hdr.ar_name);
  size_t len = std::min(name.size(), sizeof hdr.ar_name - 1);
  std::memcpy(hdr.ar_name, name.data(), len);
  hdr.ar_name[len] = '/';
}

// The name ends at the '/' that closes it: the last '/' before the blank fill, so a
// name that holds a directory part reads back whole. A field without any '/' is read
// up to its first NUL, or whole.
std::string Archive::getName(const ar_hdr &hdr) {
  const char *field = hdr.ar_name;
  const void *nul = std::memchr(field, '\0', sizeof hdr.ar_name);
  size_t end = nul ? static_cast<size_t>(static_cast<const char *>(nul) - field) : sizeof hdr.ar_name;
  size_t content = end;
  while (content > 0 && field[content - 1] == ' ') --content;
  const void *slash = ::memrchr(field, '/', content);
  if (slash) return std::string(field, static_cast<size_t>(static_cast<const char *>(slash) - field));
  return std::string(field, end);
}

void Archive::setDate(ar_hdr &hdr, uint32_t time) { setNumber(hdr.ar_date, sizeof hdr.ar_date, time); }

void Archive::setSize(ar_hdr &hdr, uint32_t size) { setNumber(hdr.ar_size, sizeof hdr.ar_size, size); }

void Archive::setMagic(ar_hdr &hdr) {
  hdr.ar_fmag[0] = '`';
  hdr.ar_fmag[1] = '\n';
}

uint32_t Archive::getDate(const ar_hdr &hdr) { return getNumber(hdr.ar_date, sizeof hdr.ar_date); }

uint32_t Archive::getSize(const ar_hdr &hdr) { return getNumber(hdr.ar_size, sizeof hdr.ar_size); }

// ---------------------------------------------------------------- life cycle

Archive::Archive(const Archive &other) : cName(other.cName) {
  for (const auto &member : other.cCoffs) cCoffs.push_back(std::make_unique<Coff>(*member));
  makeSymbols();
}

bool Archive::hasExtDefinition(const std::string &symbol) const { return cExtDefs.count(symbol) != 0; }

std::unique_ptr<Coff> Archive::getCoff(const std::string &symbol) const {
  auto it = cExtDefs.find(symbol);
  if (it == cExtDefs.end()) return nullptr;
  return std::make_unique<Coff>(*it->second);
}

// ---------------------------------------------------------------- index

Archive::Definitions Archive::extDefinitions(const Coff &member) {
  Definitions found;
  const auto &symbols = member.cSymbols;
  const auto &kinds = member.cSymKinds;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i < kinds.size() && kinds[i] != 0) continue;
    if (!Coff::isExtDefinition(symbols[i])) continue;
    if (Coff::needsString(symbols[i]) && !Coff::hasString(member.cStrTbl, symbols[i].n_offset())) {
      found.unnamed = symbols[i];
      break;
    }
    found.names.push_back(Coff::getName(symbols[i], member.cStrTbl));
  }
  return found;
}

bool Archive::makeSymbols() {
  cExtDefs.clear();
  bool unique = true;
  for (const auto &member : cCoffs) {
    Definitions found = extDefinitions(*member);
    for (auto &name : found.names) {
      if (cExtDefs.emplace(name, member.get()).second) continue;
      reportError("Archive::makeSymbols()", "Symbol '" + name + "' has multiple external definitions.");
      unique = false;
    }
    if (found.unnamed) {
      // A missing long name ends the program; say first which member holds it.
      reportError("Archive::makeSymbols()", "Member '" + member->cName + "' of library '" + cName +
                                                "' names a symbol that its string table does not hold.");
      Coff::getName(*found.unnamed, member->cStrTbl);
    }
  }
  if (Debug("Archive::makeSymbols")) print(std::cout);
  return unique;
}

void Archive::print(std::ostream &out) const {
  out << "Archive: \n";
  out << "  Symbols: \n";
  for (const auto &[symbol, member] : cExtDefs) out << "    '" << symbol << "' -> " << member->cName << '\n';
  out << '\n';
  out << "  Members: \n";
  for (const auto &member : cCoffs) {
    member->print(out);
    out << '\n';
  }
}

// ---------------------------------------------------------------- reading

namespace {

// Reads the members of an open library file front to back from one read of the file;
// false after a message.
class LibraryReader {
public:
  LibraryReader(Archive &archive, const coffio::FileBytes &file) : cArchive(archive), cFile(file) {}

  bool run() {
    const uint8_t *magic = cFile.get(0, Archive::kMagicSize);
    if (!magic) return fail("Could not read archive magic string in library file '" + path() + "'.");
    if (std::memcmp(magic, kMagic, Archive::kMagicSize) != 0)
      return fail("File '" + path() + "' is not a valid library file.");
    // Every member must end where the next header or the file begins; a library that
    // ends short of that is damaged, not merely complete.
    uint64_t size = cFile.size();
    uint64_t pos = Archive::kMagicSize;
    while (pos < size) {
      ar_hdr hdr;
      const uint8_t *header = cFile.get(pos, Archive::kHeaderSize);
      if (!header || !readHeader(header, hdr))
        return fail("Library file '" + path() + "' ends inside a member header.");
      pos += Archive::kHeaderSize;
      if (pos >= size) return fail("Library file '" + path() + "' has a missing member object file.");
      if (pos > static_cast<uint64_t>(INT_MAX)) return fail("Library file '" + path() + "' is too large.");
      std::string name = Archive::getName(hdr);
      auto member = coffio::readImage(cFile, pos, name, &cUnbacked);
      if (!member) return fail("Could not build member '" + name + "' in library file '" + path() + "'. ");
      uint32_t length = member->size();
      if (length > size - pos)
        return fail("Member '" + name + "' runs past the end of library file '" + path() + "'.");
      pos += length;
      cArchive.cCoffs.push_back(std::move(member));
    }
    return true;
  }

private:
  const std::string &path() const { return cArchive.cName; }
  bool fail(const std::string &message) {
    reportError("Archive::make()", message);
    return false;
  }

  Archive &cArchive;
  const coffio::FileBytes &cFile;
  uint64_t cUnbacked = 0;  // unbacked section bytes of the members read so far
};

}  // namespace

std::unique_ptr<Archive> Archive::make(const std::string &path) {
  // A directory opens for reading on Linux; only a regular file can be a library.
  coffio::FileBytes bytes(path, std::string_view(kMagic, Archive::kMagicSize));
  if (bytes.tooLarge()) {
    reportError("Archive::make()", bytes.tooLargeMessage("Library file", path));
    return nullptr;
  }
  if (!bytes.valid()) {
    reportError("Archive::make()", "Could not open library file '" + path + "' for reading.");
    return nullptr;
  }
  auto archive = std::make_unique<Archive>();
  archive->cName = path;
  if (!LibraryReader(*archive, bytes).run()) return nullptr;
  // Duplicate definitions are reported; the library still loads with the first indexed.
  archive->makeSymbols();
  return archive;
}

// ---------------------------------------------------------------- writing

namespace {

// The library's bytes are gathered and written out in pieces of at least this size; a
// piece always begins at a member's header, so a failed write is blamed on a member
// of the piece at hand.
constexpr size_t kPiece = 1u << 20;

}  // namespace

LibraryWriter::LibraryWriter(std::string library) : cName(std::move(library)) {
  // Room for a full piece and a member of ordinary size beyond it, so that the buffer
  // is not grown again piece after piece.
  cOut.buffer().reserve(2 * kPiece);
  cOpen = cFile.create(cName, ".orben-");
  if (!cOpen) {
    fail("Archive::write()", "Could not open library file '" + cName + "' for writing.");
    return;
  }
  cOut.bytes(kMagic, Archive::kMagicSize);
}

LibraryWriter::~LibraryWriter() { closeFile(); }

void LibraryWriter::closeFile() {
  if (!cOpen) return;
  cOpen = false;
  if (::close(cFile.fd()) != 0) fail("Archive::write()", "Could not write library file '" + cName + "'.");
}

void LibraryWriter::add(Coff &member) { append(member, false); }

void LibraryWriter::addAsRead(Coff &member) { append(member, true); }

void LibraryWriter::append(Coff &member, bool asRead) {
  if (!good()) return;
  // Bytes as read are laid out by the writer already.
  if (!asRead || !member.cAsRead.data) Archive::fixLayout(member);
  uint64_t headerPos = pos();
  if (headerPos + Archive::kHeaderSize > static_cast<uint64_t>(INT_MAX)) {
    flush(true);
    fail("Archive::write()",
         "Could not write member header for '" + member.cName + "' in library file '" + cName + "'. ");
    return;
  }
  ar_hdr hdr;
  Archive::setName(hdr, member.cName);
  Archive::setDate(hdr, member.cFileHdr.f_timdat);
  Archive::setSize(hdr, 0);
  Archive::setMagic(hdr);
  size_t at = cOut.size();
  putHeader(cOut, hdr);
  Pending pending{headerPos, {}};
  uint32_t length = appendImage(member, asRead, pending.parts);
  if (!good()) return;
  // The image just gathered is exactly the member's size, so its length fills the
  // header without a second layout.
  Archive::setSize(hdr, length);
  std::memcpy(cOut.buffer().data() + at + offsetof(ar_hdr, ar_size), hdr.ar_size, sizeof hdr.ar_size);
  cPending.push_back(std::move(pending));
  flush(false);
}

// Gathers the member's image; gives its length. Bytes kept as read are not copied but
// written from where they lie.
uint32_t LibraryWriter::appendImage(Coff &member, bool asRead, coffio::ImageParts &parts) {
  const Coff::ReadBytes &read = member.cAsRead;
  if (asRead && read.data) {
    parts = coffio::asReadParts(member);
    cBorrowed.push_back({cOut.size(), read.data, read.size});
    cBorrowedSize += read.size;
    return read.size;
  }
  size_t start = cOut.size();
  std::string refusal = coffio::appendImage(member, cOut, parts);
  if (!refusal.empty()) fail("Coff::write()", refusal);
  return static_cast<uint32_t>(cOut.size() - start);
}

// Writes out what is gathered once it makes a piece, or at once when forced.
void LibraryWriter::flush(bool force) {
  uint64_t total = gathered();
  if (!good() || (!force && total < kPiece)) return;
  const uint8_t *out = cOut.buffer().data();
  std::vector<coffio::Piece> pieces;
  size_t from = 0;
  for (const Borrowed &b : cBorrowed) {
    pieces.push_back({out + from, b.at - from});
    pieces.push_back({b.bytes.get(), b.size});
    from = b.at;
  }
  pieces.push_back({out + from, cOut.size() - from});
  uint64_t done = coffio::writeAt(cFile.fd(), cWritten, pieces);
  if (done != total) return failAt(cWritten + done);
  // The file system starts writing each piece out as soon as it is written, while the
  // next ones are gathered, rather than all of them when the rename puts the library
  // in place; only a hint, so its result does not matter.
  ::sync_file_range(cFile.fd(), static_cast<off_t>(cWritten), static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
  cWritten += done;
  cOut.buffer().clear();
  cBorrowed.clear();
  cBorrowedSize = 0;
  cPending.clear();
}

// Names the part of the library that holds byte pos, the first one not written; it
// lies in the piece at hand.
void LibraryWriter::failAt(uint64_t pos) {
  if (pos < Archive::kMagicSize)
    return fail("Archive::write()", "Could not write archive magic string in library file '" + cName + "'. ");
  auto member = std::upper_bound(cPending.begin(), cPending.end(), pos,
                                 [](uint64_t at, const Pending &p) { return at < p.start; });
  if (member == cPending.begin()) return fail("Archive::write()", "Could not write library file '" + cName + "'.");
  --member;
  uint64_t image = member->start + Archive::kHeaderSize;
  if (pos < image)
    return fail("Archive::write()",
                "Could not write member header for '" + member->parts.name + "' in library file '" + cName + "'. ");
  fail("Coff::write()", coffio::writeFailure(member->parts, pos - image));
}

bool LibraryWriter::finish() {
  flush(true);
  closeFile();
  if (!good()) {
    reportError(cFailureWhere, cFailure);
    return false;
  }
  if (!cFile.rename()) {
    reportError("Archive::write()", "Could not replace library file '" + cName + "'.");
    return false;
  }
  return true;
}

bool Archive::write() { return writeMembers(false); }

bool Archive::writeAsRead() { return writeMembers(true); }

bool Archive::writeMembers(bool asRead) {
  LibraryWriter out(cName);
  for (auto &member : cCoffs) asRead ? out.addAsRead(*member) : out.add(*member);
  return out.finish();
}

// ---------------------------------------------------------------- member layout

bool Archive::fixLayout(Coff &coff) {
  if (coff.describesLayout()) return false;
  uint32_t stamp = coff.cFileHdr.f_timdat;
  coff.cFileHdr.f_opthdr = OPTHDR_SIZE;
  coff.preWrite();
  coff.cFileHdr.f_timdat = stamp;
  return true;
}
