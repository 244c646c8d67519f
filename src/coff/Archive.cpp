#include "coff/Archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/ByteIO.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/FileInfo.h"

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

bool readHeader(std::FILE *file, uint64_t pos, ar_hdr &hdr) {
  uint8_t bytes[Archive::kHeaderSize];
  if (fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0 || std::fread(bytes, sizeof bytes, 1, file) != 1)
    return false;
  tova::ByteReader in(bytes, sizeof bytes);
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
  size_t end = 0;
  while (end < sizeof hdr.ar_name && field[end] != '\0') ++end;
  size_t content = end;
  while (content > 0 && field[content - 1] == ' ') --content;
  for (size_t i = content; i > 0; --i) {
    if (field[i - 1] == '/') return std::string(field, i - 1);
  }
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

// Reads the members of an open library file; false after a message.
class LibraryReader {
public:
  LibraryReader(Archive &archive, std::FILE *file, uint64_t size) : cArchive(archive), cFile(file), cSize(size) {}

  bool run() {
    char magic[Archive::kMagicSize];
    if (std::fread(magic, sizeof magic, 1, cFile) != 1)
      return fail("Could not read archive magic string in library file '" + path() + "'.");
    if (std::memcmp(magic, kMagic, sizeof magic) != 0) return fail("File '" + path() + "' is not a valid library file.");
    // Every member must end where the next header or the file begins; a library that
    // ends short of that is damaged, not merely complete.
    uint64_t pos = Archive::kMagicSize;
    while (pos < cSize) {
      ar_hdr hdr;
      if (cSize - pos < Archive::kHeaderSize || !readHeader(cFile, pos, hdr))
        return fail("Library file '" + path() + "' ends inside a member header.");
      pos += Archive::kHeaderSize;
      if (pos >= cSize) return fail("Library file '" + path() + "' has a missing member object file.");
      if (pos > static_cast<uint64_t>(INT_MAX)) return fail("Library file '" + path() + "' is too large.");
      std::string name = Archive::getName(hdr);
      auto member = Coff::make(cFile, static_cast<int>(pos), name);
      if (!member) return fail("Could not build member '" + name + "' in library file '" + path() + "'. ");
      uint32_t length = member->size();
      if (length > cSize - pos)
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
  std::FILE *cFile;
  uint64_t cSize;
};

}  // namespace

std::unique_ptr<Archive> Archive::make(const std::string &path) {
  // A directory opens for reading on Linux; only a regular file can be a library.
  std::FILE *file = tova::isRegularFile(path) ? std::fopen(path.c_str(), "rb") : nullptr;
  struct stat st;
  if (!file || ::fstat(fileno(file), &st) != 0) {
    if (file) std::fclose(file);
    reportError("Archive::make()", "Could not open library file '" + path + "' for reading.");
    return nullptr;
  }
  // Closed also when a fatal error in a member unwinds through the read.
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, std::fclose);
  auto archive = std::make_unique<Archive>();
  archive->cName = path;
  if (!LibraryReader(*archive, file, static_cast<uint64_t>(st.st_size)).run()) return nullptr;
  // Duplicate definitions are reported; the library still loads with the first indexed.
  archive->makeSymbols();
  return archive;
}

// ---------------------------------------------------------------- writing

namespace {

bool putBytes(std::FILE *file, const void *bytes, size_t n) {
  return std::fwrite(bytes, n, 1, file) == 1 && std::fflush(file) == 0;
}

// The file a write finally replaces: a symbolic link keeps pointing at the library.
std::string finalPath(const std::string &name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char *real = ::realpath(name.c_str(), nullptr);
  if (!real) return name;
  std::string path = real;
  std::free(real);
  return path;
}

// The new library takes the permissions of the one it replaces, or those a newly
// created file would get.
mode_t modeFor(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool Archive::writeMembers(std::FILE *file) {
  if (!putBytes(file, kMagic, kMagicSize)) {
    reportError("Archive::write()", "Could not write archive magic string in library file '" + cName + "'. ");
    return false;
  }
  uint64_t pos = kMagicSize;
  for (const auto &member : cCoffs) {
    ar_hdr hdr;
    setName(hdr, member->cName);
    setDate(hdr, member->cFileHdr.f_timdat);
    uint32_t length = member->size();
    setSize(hdr, length);
    setMagic(hdr);
    tova::ByteWriter out;
    putHeader(out, hdr);
    pos += kHeaderSize;
    if (pos > static_cast<uint64_t>(INT_MAX) || !putBytes(file, out.buffer().data(), out.size())) {
      reportError("Archive::write()", "Could not write member header for '" + member->cName +
                                          "' in library file '" + cName + "'. ");
      return false;
    }
    if (!member->write(file, static_cast<int>(pos))) return false;
    pos += length;
  }
  return true;
}

// The new library goes to a temporary file beside the old one and replaces it only
// when every byte is written and closed, so a failed write never destroys a library.
bool Archive::write() {
  for (auto &member : cCoffs) fixLayout(*member);
  std::string target = finalPath(cName);
  // The rename would replace a library the user may not write; refuse it as opening
  // it for writing would.
  if (tova::entryExists(target) && ::access(target.c_str(), W_OK) != 0) {
    reportError("Archive::write()", "Could not open library file '" + cName + "' for writing.");
    return false;
  }
  auto slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".orben-XXXXXX";
  int fd = ::mkstemp(temp.data());
  std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!file) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
    }
    reportError("Archive::write()", "Could not open library file '" + cName + "' for writing.");
    return false;
  }
  ::fchmod(fd, modeFor(target));
  bool ok = writeMembers(file);
  if (std::fclose(file) != 0 && ok) {
    reportError("Archive::write()", "Could not write library file '" + cName + "'.");
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    reportError("Archive::write()", "Could not replace library file '" + cName + "'.");
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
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
