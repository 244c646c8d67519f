#pragma once
// A library of COFF objects held in memory: its path, the members it owns and an
// index from external symbol name to the member that defines it. The file holds no
// index; it is rebuilt from the members whenever a library is read or changed.
//
// Library file: "!<arch>\n", then per member a 280-byte header and the member's COFF
// image, back to back, nothing else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "coff/Coff.h"
#include "coff/ImageIO.h"
#include "coff/NameIndex.h"
#include "common/ByteIO.h"
#include "common/LargeBlocks.h"
#include "common/NameHash.h"
#include "common/ReplacingFile.h"

class LibraryIndex;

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

  // How Archive::make reads the members: each decoded whole, or passing, only checked
  // and indexed, each decoded when it is asked for (Archive::decode or take). Read
  // passing, a member costs no memory for its sections, relocations, line numbers or
  // uninitialised data. A library of more than 64 KB is read passing through its bytes
  // (see coffio::FileBytes::passing) and keeps none of them: the index holds copies
  // of its names, and a member asked for is read from the file again, its own bytes
  // and no more. A smaller one is read in one read, and its bytes are kept whole while
  // the library lives: its members decode from them.
  enum class Reading { whole, passing };

  // One member: the object itself once decoded, and until then where its image lies
  // in the library's bytes with the header facts a listing shows. A library of many
  // small members holds one for each, most never decoded: the name of one not decoded
  // lies in the library's member memory, so that a member costs no allocation of its
  // own and no more bytes than a listing and a link need.
  class Member {
  public:
    // A decoded member; implicit, so that a new object joins the member list as it is.
    Member(std::unique_ptr<Coff> coff) : cCoff(std::move(coff)) {}  // NOLINT

    std::string_view name() const {
      return cCoff ? std::string_view(cCoff->cName) : std::string_view(cName, cNameSize);
    }
    // The image's length and time stamp, as the decoded object gives them.
    uint32_t size() const { return cCoff ? cCoff->size() : cSize; }
    uint32_t date() const { return cCoff ? cCoff->cFileHdr.f_timdat : cDate; }

    // The decoded object; null while it is not decoded.
    Coff *get() const { return cCoff.get(); }
    Coff *operator->() const { return cCoff.get(); }
    Coff &operator*() const { return *cCoff; }

  private:
    friend class Archive;
    // Only the archive makes a member that is not decoded: it keeps the name's bytes.
    struct Kept {
      explicit Kept() = default;
    };

  public:
    // A member not decoded; a library holds less than 2 GiB, so offsets within it
    // take 32 bits.
    Member(Kept, std::string_view name, uint32_t image, uint32_t size, uint32_t date)
        : cName(name.data()), cNameSize(static_cast<uint32_t>(name.size())), cImage(image), cSize(size),
          cDate(date) {}

  private:
    std::unique_ptr<Coff> cCoff;
    const char *cName = nullptr;
    uint32_t cNameSize = 0;
    uint32_t cImage = 0;  // file offset of the image, while not decoded
    uint32_t cSize = 0;
    uint32_t cDate = 0;
  };

  // External symbol names, each with the member that defines it, in the order they
  // were added.
  class Index : public NameIndex<Member *> {
  public:
    // The member of the name; null when the index does not hold it.
    Member *find(std::string_view name) const {
      Member *const *member = lookup(name);
      return member ? *member : nullptr;
    }
    size_t count(std::string_view name) const { return find(name) ? 1 : 0; }
    // The same; std::out_of_range when the index does not hold it.
    Member *at(std::string_view name) const;
    // Adds the name for the member; false, keeping the first, when it is there.
    bool emplace(std::string_view name, Member *member) { return emplace(name, tova::nameHash(name), member); }
    // The same for a name whose tova::nameHash is known.
    bool emplace(std::string_view name, uint32_t hash, Member *member) { return insert(name, hash, member).second; }
    // The member of the name, added as null when the index does not hold it.
    Member *&operator[](std::string_view name) { return *insert(name, tova::nameHash(name), nullptr).first; }
  };

  std::string cName;

private:
  // The members' entries and the names of those not decoded, made together and
  // dropped together: a library of many small members costs no allocation of its
  // own per member.
  tova::Arena cMemberMemory;
  NameCopies cMemberNames{cMemberMemory};

public:
  std::pmr::list<Member> cCoffs{&cMemberMemory};

private:
  // A member dropped, kept for the room of the next one.
  std::pmr::list<Member> cDropped{&cMemberMemory};

public:
  // External symbol name to the member that defines it. The names view the library's
  // bytes, or copies the archive keeps of the names of members that came from
  // elsewhere or of a library read passing. Valid after make or makeSymbols until
  // cCoffs changes; empty for a library whose names went to a LibraryIndex.
  Index cExtDefs;

  Archive() = default;
  // Deep copy; the copy's index is rebuilt (duplicates are reported again).
  Archive(const Archive &other);
  Archive &operator=(const Archive &) = delete;

  // Reads a library; nothing after an error message.
  static std::unique_ptr<Archive> make(const std::string &path, Reading reading = Reading::whole);
  // The same in two steps, so that one file's bytes may serve every name it is
  // known by: the file opened for the reading (nothing after an error message), and
  // the library read from the file's bytes under a name. Read for its index (not
  // whole), the library may give its names to an index that several libraries share
  // (see LibraryIndex) in place of its own: cExtDefs then stays empty, and cCoffs
  // holds only the members that index names, all of them while the trace of
  // Archive::makeSymbols is on.
  static std::optional<coffio::FileBytes> open(const std::string &path, Reading reading);
  static std::unique_ptr<Archive> make(const coffio::FileBytes &bytes, const std::string &path, Reading reading,
                                       LibraryIndex *shared = nullptr);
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

  // Lets go of the library file's descriptor, for a reader done with the members for
  // a while (see coffio::FileBytes::closeFile).
  void closeFile() const {
    if (cFile) cFile->closeFile();
  }

  bool hasExtDefinition(std::string_view symbol) const;
  // A fresh copy of the member that defines the symbol, or nothing (also after the
  // message of a member that cannot be decoded).
  std::unique_ptr<Coff> getCoff(std::string_view symbol) const;
  // The member's object, decoded first when it is not; null after the reader's
  // message and the library's.
  Coff *decode(Member &member);
  // The object of the member that defines the symbol, moved out of the library and
  // decoded afresh (as reading says) when it was not: the member is left without it.
  // Null when the index does not hold the name, or after the messages of a failed
  // decoding.
  std::unique_ptr<Coff> take(std::string_view symbol, Coff::Reading reading = Coff::whole);
  // The same for a member of the library.
  std::unique_ptr<Coff> take(Member &member, Coff::Reading reading);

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
  // An archive whose member memory comes from the heap up to blocks of lastHeapBlock
  // bytes (see tova::Arena).
  explicit Archive(size_t lastHeapBlock) : cMemberMemory(lastHeapBlock) {}
  // The largest heap block of the members of a library that a link reads: the link
  // maps blocks of a megabyte or more apart, and smaller ones share its heap.
  static constexpr size_t kLinkMemberHeap = size_t{512} << 10;

  // Adds a member not decoded, with a copy of its name.
  Member &addMember(std::string_view name, uint32_t image, uint32_t size, uint32_t date);
  // Drops the member added last, whose room the next one takes.
  void dropLast();
  bool readMembers(const coffio::FileBytes &file, Reading reading, LibraryIndex *shared);
  bool writeMembers(bool asRead);
  // A new decoding of a member that is not decoded; null after the messages.
  std::unique_ptr<Coff> decodeImage(const Member &member, Coff::Reading reading = Coff::whole) const;

  // The library's bytes while members are left to decode from them.
  std::optional<coffio::FileBytes> cFile;
  // Copies of index names that no library bytes hold.
  std::deque<std::string> cOwnedNames;
};

// The index that the libraries of one link share, in place of an index of each: every
// name that a member of one of them defines, with the first library (in the order
// they were read) whose member defines it, and that member. A link asks its libraries
// only that, once for each name; a name that a thousand libraries define costs one
// entry and one copy of it, and the libraries hold no index of their own.
class LibraryIndex {
public:
  struct Definer {
    Archive *library;
    Archive::Member *member;
  };

  // The first definer of the name, valid until the next member starts; null when no
  // library defines it.
  const Definer *find(std::string_view name) const {
    const Entry *entry = cNames.lookup(name);
    return entry ? &cDefiners[entry->first] : nullptr;
  }
  // The names defined after this are the library's, until the next library begins.
  void begin(Archive &library) {
    cLibrary = &library;
    ++cLibraryNumber;
  }
  // The names defined after this are the member's, a member of the library begun
  // last, until the next member starts.
  void start(Archive::Member &member);
  // Whether the member started last has defined a name first: only then does the
  // index name it.
  bool memberDefines() const { return cNames.size() != cNamesBefore; }
  // Adds the name, whose tova::nameHash is hash, as defined by the member started
  // last; false when its library defined it before: a name that one library defines
  // twice.
  bool define(std::string_view name, uint32_t hash);
  void prefetch(uint32_t hash) const { cNames.prefetch(hash); }

private:
  // A name's first definer, of which a member that defines several names first keeps
  // one for all of them, and the number of the library that defined it last: numbers
  // rather than pointers, as a link may hold millions of names.
  struct Entry {
    uint32_t first;  // in cDefiners
    uint32_t last;
  };

  // A link's heap lies in huge pages already: the index of a few libraries stays
  // there rather than take a huge page of its own.
  NameIndex<Entry> cNames{size_t{1} << 20};
  // The definers, the last one that of the member started last, also while it has
  // defined no name first.
  std::vector<Definer> cDefiners;
  Archive *cLibrary = nullptr;
  uint32_t cLibraryNumber = 0;  // of cLibrary, counted from 1
  uint32_t cMemberDefiner = 0;  // the place of the member started last in cDefiners
  size_t cNamesBefore = 0;      // the names held when it started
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
