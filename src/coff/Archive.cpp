#include "coff/Archive.h"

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
#include "common/FileInfo.h"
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

bool Archive::makeSymbols() {
  cExtDefs.clear();
  bool unique = true;
  for (const auto &member : cCoffs) {
    const auto &symbols = member->cSymbols;
    const auto &kinds = member->cSymKinds;
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (i < kinds.size() && kinds[i] != 0) continue;
      if (!Coff::isExtDefinition(symbols[i])) continue;
      // A missing long name ends the program; say first which member holds it.
      if (Coff::needsString(symbols[i]) && !Coff::hasString(member->cStrTbl, symbols[i].n_offset()))
        reportError("Archive::makeSymbols()", "Member '" + member->cName + "' of library '" + cName +
                                                  "' names a symbol that its string table does not hold.");
      std::string name = Coff::getName(symbols[i], member->cStrTbl);
      if (!cExtDefs.emplace(name, member.get()).second) {
        reportError("Archive::makeSymbols()", "Symbol '" + name + "' has multiple external definitions.");
        unique = false;
      }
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
  LibraryReader(Archive &archive, std::FILE *file) : cArchive(archive), cFile(file) {}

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
      auto member = coffio::readImage(cFile, pos, name);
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
  coffio::FileBytes cFile;
};

}  // namespace

std::unique_ptr<Archive> Archive::make(const std::string &path) {
  // A directory opens for reading on Linux; only a regular file can be a library.
  std::FILE *file = tova::isRegularFile(path) ? std::fopen(path.c_str(), "rb") : nullptr;
  if (!file) {
    reportError("Archive::make()", "Could not open library file '" + path + "' for reading.");
    return nullptr;
  }
  // Closed also when a fatal error in a member unwinds through the read.
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, std::fclose);
  auto archive = std::make_unique<Archive>();
  archive->cName = path;
  if (!LibraryReader(*archive, file).run()) return nullptr;
  // Duplicate definitions are reported; the library still loads with the first indexed.
  archive->makeSymbols();
  return archive;
}

// ---------------------------------------------------------------- writing

namespace {

// Gathers the bytes of a new library and writes them to its file in large pieces.
class LibraryOut {
public:
  explicit LibraryOut(int fd) : cFd(fd) { cOut.buffer().reserve(kPiece); }

  tova::ByteWriter &out() { return cOut; }
  // File offset of the next byte gathered.
  uint64_t pos() const { return cWritten + cOut.size(); }
  // Writes out what is gathered once it makes a piece, or at once when forced.
  bool flush(bool force) {
    if (!force && cOut.size() < kPiece) return true;
    size_t done = coffio::writeAt(cFd, cWritten, cOut.buffer().data(), cOut.size());
    cWritten += done;
    bool ok = done == cOut.size();
    cOut.buffer().clear();
    return ok;
  }
  // After a failed flush: the file offset of the first byte that was not written.
  uint64_t failedAt() const { return cWritten; }

private:
  static constexpr size_t kPiece = 1u << 20;
  int cFd;
  uint64_t cWritten = 0;
  tova::ByteWriter cOut;
};

}  // namespace

bool Archive::writeMembers(int fd) {
  LibraryOut file(fd);
  tova::ByteWriter &out = file.out();
  out.bytes(kMagic, kMagicSize);
  for (const auto &member : cCoffs) {
    uint64_t headerPos = file.pos();
    if (headerPos + kHeaderSize > static_cast<uint64_t>(INT_MAX)) {
      if (file.flush(true))
        reportError("Archive::write()", "Could not write member header for '" + member->cName +
                                            "' in library file '" + cName + "'. ");
      else
        reportWriteFailure(file.failedAt());
      return false;
    }
    ar_hdr hdr;
    setName(hdr, member->cName);
    setDate(hdr, member->cFileHdr.f_timdat);
    setSize(hdr, 0);
    setMagic(hdr);
    size_t at = out.size();
    putHeader(out, hdr);
    if (!coffio::appendImage(*member, out)) return false;
    // The image just gathered is exactly the member's size, so its length fills the
    // header without a second layout.
    setSize(hdr, static_cast<uint32_t>(out.size() - at - kHeaderSize));
    std::memcpy(out.buffer().data() + at + offsetof(ar_hdr, ar_size), hdr.ar_size, sizeof hdr.ar_size);
    if (!file.flush(false)) {
      reportWriteFailure(file.failedAt());
      return false;
    }
  }
  if (!file.flush(true)) {
    reportWriteFailure(file.failedAt());
    return false;
  }
  return true;
}

// Names the part of the library that holds byte pos, the first one not written.
void Archive::reportWriteFailure(uint64_t pos) const {
  if (pos < kMagicSize) {
    reportError("Archive::write()", "Could not write archive magic string in library file '" + cName + "'. ");
    return;
  }
  uint64_t start = kMagicSize;
  for (const auto &member : cCoffs) {
    if (pos < start + kHeaderSize) {
      reportError("Archive::write()", "Could not write member header for '" + member->cName +
                                          "' in library file '" + cName + "'. ");
      return;
    }
    start += kHeaderSize;
    uint64_t length = member->size();
    if (pos < start + length) return coffio::reportWriteFailure(*member, pos - start);
    start += length;
  }
  reportError("Archive::write()", "Could not write library file '" + cName + "'.");
}

// The new library goes to a temporary file beside the old one and replaces it only
// when every byte is written and closed, so a failed write never destroys a library.
bool Archive::write() {
  for (auto &member : cCoffs) fixLayout(*member);
  tova::ReplacingFile file;
  if (!file.create(cName, ".orben-")) {
    reportError("Archive::write()", "Could not open library file '" + cName + "' for writing.");
    return false;
  }
  bool ok = writeMembers(file.fd());
  if (::close(file.fd()) != 0 && ok) {
    reportError("Archive::write()", "Could not write library file '" + cName + "'.");
    ok = false;
  }
  if (ok && !file.rename()) {
    reportError("Archive::write()", "Could not replace library file '" + cName + "'.");
    ok = false;
  }
  return ok;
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
