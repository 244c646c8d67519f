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
#include <new>
#include <stdexcept>

#include "coff/CoffScan.h"
#include "coff/ImageIO.h"
#include "common/ByteIO.h"
#include "common/Debug.h"
#include "common/Error.h"
#include "common/NameHash.h"
#include "common/ReplacingFile.h"
#include "common/TextUtil.h"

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

// The name held in a member header's name field (see Archive::getName): up to the
// last '/' before the first NUL, or up to that NUL. The last '/' of the field lies
// near its start, behind the name, and a NUL before it is looked for there alone.
std::string_view nameIn(const char *field) {
  constexpr size_t kField = sizeof ar_hdr::ar_name;
  const auto *last = static_cast<const char *>(::memrchr(field, '/', kField));
  size_t end = last ? static_cast<size_t>(last - field) : kField;
  if (const void *nul = std::memchr(field, '\0', end)) {
    end = static_cast<size_t>(static_cast<const char *>(nul) - field);
    last = static_cast<const char *>(::memrchr(field, '/', end));
  }
  if (last) return std::string_view(field, static_cast<size_t>(last - field));
  return std::string_view(field, end);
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
// up to its first NUL, or whole. No blank is a '/', so the last '/' before the fill
// is the last one before the NUL, and the fill need not be found.
std::string Archive::getName(const ar_hdr &hdr) { return std::string(nameIn(hdr.ar_name)); }

void Archive::setDate(ar_hdr &hdr, uint32_t time) { setNumber(hdr.ar_date, sizeof hdr.ar_date, time); }

void Archive::setSize(ar_hdr &hdr, uint32_t size) { setNumber(hdr.ar_size, sizeof hdr.ar_size, size); }

void Archive::setMagic(ar_hdr &hdr) {
  hdr.ar_fmag[0] = '`';
  hdr.ar_fmag[1] = '\n';
}

uint32_t Archive::getDate(const ar_hdr &hdr) { return getNumber(hdr.ar_date, sizeof hdr.ar_date); }

uint32_t Archive::getSize(const ar_hdr &hdr) { return getNumber(hdr.ar_size, sizeof hdr.ar_size); }

// ---------------------------------------------------------------- life cycle

Archive::Archive(const Archive &other) : cName(other.cName), cFile(other.cFile) {
  for (const Member &member : other.cCoffs) {
    if (member.cCoff)
      cCoffs.emplace_back(std::make_unique<Coff>(*member.cCoff));
    else
      addMember(member.name(), member.cImage, member.cSize, member.cDate);
  }
  makeSymbols();
}

Archive::Member &Archive::addMember(std::string_view name, uint32_t image, uint32_t size, uint32_t date) {
  const std::string_view copy = cMemberNames.copy(name);
  if (cDropped.empty()) return cCoffs.emplace_back(Member::Kept(), copy, image, size, date);
  cCoffs.splice(cCoffs.end(), cDropped);
  return cCoffs.back() = Member(Member::Kept(), copy, image, size, date);
}

void Archive::dropLast() {
  cMemberNames.drop(cCoffs.back().name());
  cDropped.splice(cDropped.end(), cCoffs, std::prev(cCoffs.end()));
}

bool Archive::hasExtDefinition(std::string_view symbol) const { return cExtDefs.find(symbol) != nullptr; }

std::unique_ptr<Coff> Archive::getCoff(std::string_view symbol) const {
  const Member *found = cExtDefs.find(symbol);
  if (!found) return nullptr;
  const Member &member = *found;
  if (member.cCoff) return std::make_unique<Coff>(*member.cCoff);
  return decodeImage(member);
}

Coff *Archive::decode(Member &member) {
  if (!member.cCoff) member.cCoff = decodeImage(member);
  return member.cCoff.get();
}

std::unique_ptr<Coff> Archive::take(std::string_view symbol, Coff::Reading reading) {
  Member *found = cExtDefs.find(symbol);
  return found ? take(*found, reading) : nullptr;
}

std::unique_ptr<Coff> Archive::take(Member &member, Coff::Reading reading) {
  if (!member.cCoff) return decodeImage(member, reading);
  const std::string_view name = cMemberNames.copy(member.cCoff->cName);
  member.cName = name.data();
  member.cNameSize = static_cast<uint32_t>(name.size());
  return std::move(member.cCoff);
}

std::unique_ptr<Coff> Archive::decodeImage(const Member &member, Coff::Reading reading) const {
  std::unique_ptr<Coff> coff;
  const std::string name(member.name());
  // Only a member the index scan checked is left undecoded: the scan gave its reports.
  if (cFile) {
    // Read passing, the member's own bytes are read, and no more.
    cFile->bound(uint64_t{member.cImage} + member.cSize);
    coff = coffio::readImage(*cFile, member.cImage, name, nullptr, reading, true);
    // The object shares what it keeps of the bytes; the rest goes until the next
    // member is asked for.
    cFile->letGo();
  }
  if (!coff)
    reportError("Archive::make()", "Could not build member '" + name + "' in library file '" + cName + "'. ");
  return coff;
}

// ---------------------------------------------------------------- index

Archive::Member *Archive::Index::at(std::string_view name) const {
  Member *const *found = lookup(name);
  if (!found) throw std::out_of_range("Archive::Index::at");
  return *found;
}

void LibraryIndex::start(Archive::Member &member) {
  // The member before that defined no name first leaves its place to this one.
  if (cDefiners.empty() || memberDefines()) cDefiners.emplace_back();
  cDefiners.back() = {cLibrary, &member};
  cMemberDefiner = static_cast<uint32_t>(cDefiners.size() - 1);
  cNamesBefore = cNames.size();
}

bool LibraryIndex::define(std::string_view name, uint32_t hash) {
  const auto [entry, added] = cNames.insert(name, hash, Entry{cMemberDefiner, cLibraryNumber}, true);
  if (added) return true;
  if (entry->last == cLibraryNumber) return false;
  entry->last = cLibraryNumber;
  return true;
}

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

namespace {

// Takes the definitions of the members one member after another, the first of each
// name indexed. What it finds to report waits until report(), so that it follows
// every message of reading the members, as it does when the index is built after
// they are all read.
class IndexBuilder : public coffio::DefinitionSink {
public:
  // Into the library's own index. Names are indexed where they lie, or copied when
  // copy is true: the bytes that hold them do not stay.
  IndexBuilder(Archive::Index &index, bool copy) : cOwn(&index), cCopy(copy) {}
  // Into the index that library shares with others, which copies what it keeps.
  IndexBuilder(LibraryIndex &shared, Archive &library) : cShared(&shared) { shared.begin(library); }

  void start(Archive::Member &member) {
    cMember = &member;
    if (cShared) cShared->start(member);
  }

  void define(const std::vector<std::string_view> &names) override {
    // A missing name ends the run when reported: nothing after it is looked at.
    if (cMissing) return;
    if (cShared)
      take(names, *cShared, [this](std::string_view name, uint32_t hash) { return cShared->define(name, hash); });
    else
      take(names, *cOwn, [this](std::string_view name, uint32_t hash) {
        return cOwn->insert(name, hash, cMember, cCopy).second;
      });
  }
  void unnamed(const syment &sym) override {
    if (!cMissing) cMissing = Missing{std::string(cMember->name()), sym};
  }

  // False when a symbol is defined more than once.
  bool report(const std::string &library) const {
    for (const std::string &name : cRepeated)
      reportError("Archive::makeSymbols()", "Symbol '" + name + "' has multiple external definitions.");
    if (cMissing) {
      // A missing long name ends the program; say first which member holds it.
      reportError("Archive::makeSymbols()", "Member '" + cMissing->member + "' of library '" + library +
                                                "' names a symbol that its string table does not hold.");
      Coff::getName(cMissing->symbol, {});
    }
    return cRepeated.empty();
  }

private:
  struct Missing {
    std::string member;
    syment symbol;
  };

  // Hashes the names and has their slots fetched, then adds them: add(name, hash) is
  // false for a name defined before.
  template <class Index, class Add>
  void take(const std::vector<std::string_view> &names, const Index &index, Add add) {
    const size_t count = names.size();
    cHashes.resize(count);
    uint32_t *hashes = cHashes.data();
    for (size_t k = 0; k < count; ++k) {
      hashes[k] = tova::nameHash(names[k]);
      index.prefetch(hashes[k]);
    }
    for (size_t k = 0; k < count; ++k) {
      // Copied: the bytes it lies in may not stay until the report.
      if (!add(names[k], hashes[k])) [[unlikely]]
        cRepeated.emplace_back(names[k]);
    }
  }

  Archive::Index *cOwn = nullptr;
  bool cCopy = false;
  LibraryIndex *cShared = nullptr;
  Archive::Member *cMember = nullptr;
  std::vector<std::string> cRepeated;
  std::optional<Missing> cMissing;
  std::vector<uint32_t> cHashes;  // of the names at hand
};

}  // namespace

bool Archive::makeSymbols() {
  cExtDefs.clear();
  cOwnedNames.clear();
  const bool passing = cFile && cFile->passes();
  IndexBuilder index(cExtDefs, passing);
  coffio::ImageScanner scanner;
  for (Member &member : cCoffs) {
    index.start(member);
    if (!member.cCoff) {
      coffio::ImageScan scan;
      if (cFile) scanner.scan(*cFile, member.cImage, member.name(), scan, index, true);
      if (passing) cFile->release();
      continue;
    }
    Definitions found = extDefinitions(*member.cCoff);
    std::vector<std::string_view> names;
    for (auto &name : found.names) names.push_back(cOwnedNames.emplace_back(std::move(name)));
    index.define(names);
    if (found.unnamed) index.unnamed(*found.unnamed);
  }
  if (passing) cFile->letGo();
  bool unique = index.report(cName);
  if (Debug("Archive::makeSymbols")) print(std::cout);
  return unique;
}

void Archive::print(std::ostream &out) const {
  out << "Archive: \n";
  out << "  Symbols: \n";
  std::vector<std::pair<std::string_view, const Member *>> symbols(cExtDefs.begin(), cExtDefs.end());
  std::sort(symbols.begin(), symbols.end());
  for (const auto &[symbol, member] : symbols) out << "    '" << symbol << "' -> " << member->name() << '\n';
  out << '\n';
  out << "  Members: \n";
  for (const Member &member : cCoffs) {
    if (member.cCoff) {
      member.cCoff->print(out);
    } else if (auto coff = decodeImage(member)) {
      coff->print(out);
    }
    out << '\n';
  }
}

// ---------------------------------------------------------------- reading

// Reads the members front to back from one read of the file; false after a message.
bool Archive::readMembers(const coffio::FileBytes &file, Reading reading, LibraryIndex *shared) {
  auto fail = [](const std::string &message) {
    reportError("Archive::make()", message);
    return false;
  };
  const uint8_t *magic = file.get(0, kMagicSize);
  if (!magic)
    return fail(withReason("Could not read archive magic string in library file '" + cName + "'",
                           file.whyUnread(0, kMagicSize)));
  if (std::memcmp(magic, kMagic, kMagicSize) != 0) return fail("File '" + cName + "' is not a valid library file.");
  IndexBuilder index =
      shared ? IndexBuilder(*shared, *this) : IndexBuilder(cExtDefs, file.passes());
  const bool traced = static_cast<bool>(Debug("Archive::makeSymbols"));
  coffio::ImageScanner scanner;
  uint64_t unbacked = 0;  // unbacked section bytes of the members decoded so far
  // Every member must end where the next header or the file begins; a library that
  // ends short of that is damaged, not merely complete. Read whole, a library whose
  // read failed ends where it failed, maybe right behind a member: it is not complete
  // either.
  uint64_t size = file.size();
  uint64_t pos = kMagicSize;
  while (pos < size || file.whyUnread(pos, kHeaderSize) != 0) {
    // Of the header only the name is read, where it lies: its first field.
    const uint8_t *header = file.get(pos, kHeaderSize);
    if (!header)
      return fail(withReason("Library file '" + cName + "' ends inside a member header",
                             file.whyUnread(pos, kHeaderSize)));
    pos += kHeaderSize;
    if (pos >= size)
      return fail(withReason("Library file '" + cName + "' has a missing member object file", file.whyUnread(pos, 1)));
    if (pos > static_cast<uint64_t>(INT_MAX)) return fail("Library file '" + cName + "' is too large.");
    // The header's bytes may go with the member's: its name is kept by the member.
    const std::string_view field = nameIn(reinterpret_cast<const char *>(header));
    std::string_view name;
    uint32_t length = 0;
    if (reading == Reading::whole) {
      auto member = coffio::readImage(file, pos, std::string(field), &unbacked);
      if (!member)
        return fail("Could not build member '" + std::string(field) + "' in library file '" + cName + "'. ");
      length = member->size();
      name = cCoffs.emplace_back(std::move(member)).name();
    } else {
      Member &member = addMember(field, static_cast<uint32_t>(pos), 0, 0);
      name = member.name();
      index.start(member);
      coffio::ImageScan scan;
      if (!scanner.scan(file, pos, name, scan, index))
        return fail("Could not build member '" + std::string(name) + "' in library file '" + cName + "'. ");
      member.cSize = length = scan.size;
      member.cDate = scan.date;
      // A link takes from its libraries only the members their index names: one that
      // defines no name first is not kept, unless the trace is to show it. Its name
      // stays in view until the next member is added.
      if (shared && !traced && !shared->memberDefines()) dropLast();
    }
    if (length > size - pos)
      return fail(withReason("Member '" + std::string(name) + "' runs past the end of library file '" + cName + "'",
                             file.whyUnread(pos, length)));
    pos += length;
    // The member's bytes are done with: the index holds copies of its names.
    file.release();
  }
  if (reading == Reading::whole) {
    // Duplicate definitions are reported; the library still loads with the first indexed.
    makeSymbols();
    return true;
  }
  cFile = file;
  // Until a member is asked for, the library costs its index alone.
  file.letGo();
  index.report(cName);
  if (traced) print(std::cout);
  return true;
}

std::optional<coffio::FileBytes> Archive::open(const std::string &path, Reading reading) {
  // A directory opens for reading on Linux; only a regular file can be a library.
  // Read for its index, only the parts of the file that the index needs are read.
  const auto loading = reading == Reading::whole ? coffio::FileBytes::whole : coffio::FileBytes::passing;
  coffio::FileBytes bytes(path, std::string_view(kMagic, Archive::kMagicSize), loading, "Library file");
  if (bytes.tooLarge()) {
    reportError("Archive::make()", bytes.tooLargeMessage("Library file", path));
    return std::nullopt;
  }
  if (!bytes.valid()) {
    reportError("Archive::make()", "Could not open library file '" + path + "' for reading.");
    return std::nullopt;
  }
  return bytes;
}

std::unique_ptr<Archive> Archive::make(const std::string &path, Reading reading) {
  std::optional<coffio::FileBytes> bytes = open(path, reading);
  if (!bytes) return nullptr;
  return make(*bytes, path, reading);
}

std::unique_ptr<Archive> Archive::make(const coffio::FileBytes &bytes, const std::string &path, Reading reading,
                                       LibraryIndex *shared) {
  // A link's heap lies in huge pages already, and it may name a great many libraries:
  // the members of each stay there rather than take a huge page of their own.
  std::unique_ptr<Archive> archive(shared ? new Archive(kLinkMemberHeap) : new Archive());
  archive->cName = path;
  if (!archive->readMembers(bytes, reading, shared)) return nullptr;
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
    fail("Archive::write()", tova::cannotOpenForWriting("library file", cName, cFile.createError()));
    return;
  }
  cOut.bytes(kMagic, Archive::kMagicSize);
}

LibraryWriter::~LibraryWriter() { closeFile(); }

void LibraryWriter::closeFile() {
  if (!cOpen) return;
  cOpen = false;
  if (::close(cFile.fd()) != 0) fail("Archive::write()", tova::cannotWrite("library file", cName));
}

void LibraryWriter::add(Coff &member) { append(member, false); }

void LibraryWriter::addAsRead(Coff &member) { append(member, true); }

void LibraryWriter::append(Coff &member, bool asRead) {
  if (!good()) return;
  // Bytes as read are laid out by the writer already.
  if (!asRead || !member.cAsRead.data) Archive::fixLayout(member);
  uint64_t headerPos = pos();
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
  // A library the reader would refuse is not written.
  if (pos() > coffio::FileBytes::kMaxSize) {
    fail("Archive::write()", "Library file '" + cName + "' cannot be written: with its member headers, its members "
                             "take more than " + std::to_string(coffio::FileBytes::kMaxSize >> 20) +
                             " MiB, more than a library may hold.");
    return;
  }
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
  if (member == cPending.begin()) return fail("Archive::write()", tova::cannotWrite("library file", cName));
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
    reportError("Archive::write()", tova::cannotWrite("library file", cName, cFile.renameError()));
    return false;
  }
  return true;
}

bool Archive::write() { return writeMembers(false); }

bool Archive::writeAsRead() { return writeMembers(true); }

bool Archive::writeMembers(bool asRead) {
  LibraryWriter out(cName);
  for (Member &member : cCoffs) {
    Coff *coff = decode(member);
    if (!coff) return false;
    asRead ? out.addAsRead(*coff) : out.add(*coff);
  }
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
