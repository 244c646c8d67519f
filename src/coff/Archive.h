#pragma once
// A library of COFF objects held in memory: its path, the member objects it owns and
// an index from external symbol name to the member that defines it. The file holds
// no index; it is rebuilt from the members whenever a library is read or changed.
//
// Library file: "!<arch>\n", then per member a 280-byte header and the member's COFF
// image, back to back, nothing else.

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "coff/Coff.h"
#include "coff/ImageIO.h"
#include "common/ByteIO.h"
#include "common/ReplacingFile.h"

// Member header as it lies in the file, 280 bytes of text fields.
struct ar_hdr {
  char ar_name[256];  // name, '/', blank fill
  char ar_date[12];   // time stamp as decimal digits and 'l', NUL fill
  char ar_size[10];   // image length, the same way
  char ar_fmag[2];    // '`' and a line feed
};

class Archive {
public:
  static constexpr size_t kMagicSize = 8;
  static constexpr size_t kHeaderSize = 280;

  std::string cName;
  std::list<std::unique_ptr<Coff>> cCoffs;
  // Points into cCoffs; valid after make or makeSymbols until cCoffs changes.
  std::map<std::string, Coff *> cExtDefs;

  Archive() = default;
  // Deep copy; the copy's index is rebuilt (duplicates are reported again).
  Archive(const Archive &other);
  Archive &operator=(const Archive &) = delete;

  // Reads a library; nothing after an error message.
  static std::unique_ptr<Archive> make(const std::string &path);
  // Rebuilds cExtDefs; false when an external symbol is defined more than once.
  bool makeSymbols();
  // Writes the library to cName; an existing library is replaced only once every
  // byte of the new one is on disk.
  bool write();
  // The same library, but each member still as it was read is written as the bytes it
  // was read from, without encoding it afresh: only for members nobody has changed
  // since they were read.
  bool writeAsRead();

  // The external symbols a member defines, in symbol-table order, as the index takes
  // them. A definition whose long name the member's string table lacks ends the walk:
  // it is given as unnamed, after the names of those before it.
  struct Definitions {
    std::vector<std::string> names;
    std::optional<syment> unnamed;
  };
  static Definitions extDefinitions(const Coff &member);

  bool hasExtDefinition(const std::string &symbol) const;
  // A fresh copy of the member that defines the symbol, or nothing.
  std::unique_ptr<Coff> getCoff(const std::string &symbol) const;

  void print(std::ostream &out) const;

  static void setName(ar_hdr &hdr, const std::string &name);
  static std::string getName(const ar_hdr &hdr);
  static void setDate(ar_hdr &hdr, uint32_t time);
  static void setSize(ar_hdr &hdr, uint32_t size);
  static void setMagic(ar_hdr &hdr);
  static uint32_t getDate(const ar_hdr &hdr);
  static uint32_t getSize(const ar_hdr &hdr);

  // Members are written without a new layout, so an object whose stored positions and
  // counts do not describe the image the writer emits (an older-variant object, or one
  // laid out in another order) is laid out here first; its time stamp is kept.
  // Returns true when it had to lay the object out.
  static bool fixLayout(Coff &coff);

private:
  bool writeMembers(bool asRead);
};

// Writes a new library a member at a time, so that whoever builds it need hold only the
// member at hand. The bytes go to a temporary file beside the library, which takes the
// library's name only once every byte is written and closed: a failed write never
// destroys the old library. The first failure is kept, unreported, until finish(), so
// that a caller still reading its members gives their messages first, as it would if it
// had read them all before writing.
class LibraryWriter {
public:
  explicit LibraryWriter(std::string library);
  LibraryWriter(const LibraryWriter &) = delete;
  LibraryWriter &operator=(const LibraryWriter &) = delete;
  // A library that was not finished is not written.
  ~LibraryWriter();

  // False once the library cannot be written; what is added then is passed over.
  bool good() const { return cFailure.empty(); }
  // Appends the member behind its header, laid out first when Archive::fixLayout says
  // it must be.
  void add(Coff &member);
  // The same for a member nobody has changed since it was read: bytes kept as read
  // are written as they are (see Coff::cAsRead).
  void addAsRead(Coff &member);
  // Reports the first failure, or puts the library in place; true when it was written.
  bool finish();

private:
  // A member whose bytes are gathered but not yet on disk, kept to name the part of it
  // that a failed write reached.
  struct Pending {
    uint64_t start;  // file offset of its header
    coffio::ImageParts parts;
  };

  // Bytes kept as read by a member, written from where they lie: they follow the
  // first `at` bytes gathered in cOut.
  struct Borrowed {
    size_t at;
    std::shared_ptr<const uint8_t> bytes;
    uint32_t size;
  };

  uint64_t gathered() const { return cOut.size() + cBorrowedSize; }
  uint64_t pos() const { return cWritten + gathered(); }
  uint32_t appendImage(Coff &member, bool asRead, coffio::ImageParts &parts);
  void append(Coff &member, bool asRead);
  void flush(bool force);
  void fail(const char *where, const std::string &message) {
    if (!good()) return;
    cFailureWhere = where;
    cFailure = message;
  }
  void failAt(uint64_t pos);
  void closeFile();

  std::string cName;
  tova::ReplacingFile cFile;
  bool cOpen = false;
  uint64_t cWritten = 0;
  tova::ByteWriter cOut;
  std::vector<Borrowed> cBorrowed;
  uint64_t cBorrowedSize = 0;
  std::vector<Pending> cPending;
  const char *cFailureWhere = "";
  std::string cFailure;
};
