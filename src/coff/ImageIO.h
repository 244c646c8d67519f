#pragma once
// File access shared by the object reader and writer and the library: an object or a
// library is read in one pass into one buffer and written in large pieces, while every
// message still names the part of the image at fault.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coff/Coff.h"
#include "common/ByteIO.h"
#include "common/FileInfo.h"

namespace tova {
class Descriptor;
class FileVersion;
}  // namespace tova

namespace coffio {

// The bytes of an open file, read once. Read whole, they lie in one buffer, and
// everything parsed from the file may share it (a section's bytes are not copied
// until written), so an object or a library costs one read of its bytes and no copy.
// Read on demand, only the parts asked for are read, each the first time, so that a
// reader that looks at a small part of a large (or sparse) file costs that part.
// Copies of a FileBytes share its bytes, and what it has read.
class FileBytes {
public:
  // The largest file read: far beyond any object, library or executable of a device's
  // memories, and it keeps a huge (or sparse) file from being read into memory.
  static constexpr uint64_t kMaxSize = uint64_t{1} << 30;

  // How the bytes of a file are read: all at once, or each part the first time it
  // is asked for, for a reader that looks at a small part of a large file (the
  // contents of an executable and not its symbols, a library's index and not its
  // members' contents), or passing through it: each part the first time it is
  // asked for into a window of bounded size, reused once the reader has let go of
  // what it got (release), for a reader that goes through the file once and keeps
  // little of it (the listing of a library's members).
  enum Loading { whole, onDemand, passing };

  // Takes the file's size now and reads it unless it is too large; pending output of
  // the stream is flushed first. The stream's own position is neither used nor
  // moved. Bytes that cannot be read end the file early, so a part that lies in them
  // is one that cannot be read.
  explicit FileBytes(std::FILE *file);
  // Opens and reads the regular file at path; not valid when there is none. Of a file
  // that does not begin with magic only a first piece is read, enough to say what it
  // is not. Read onDemand or passing, the file is read from while the object (or a
  // copy) lives, and a part that cannot be read when it is asked for gives null.
  // Memory that runs out for the bytes throws std::bad_alloc, as any allocation does:
  // it is no file that cannot be read. Neither is a file that the system will not open
  // for lack of descriptors, nor one that opens and whose status the system will not
  // give (see tova::statusUnread): those throw tova::ReadFailure, whose message says so.
  //
  // A file is read as one version of it or not at all: after every read, however many
  // the file takes, it must still be the version opened (see tova::FileVersion), or
  // the run ends there with a tova::ReadFailure that says what was seen ("<what>
  // '<path>' changed while it was being read.", ...). A read that meets the end of the
  // file before the size it had at open is a change too. The descriptors of all the
  // files read onDemand or passing together are few: the one read least recently is
  // closed, and opened again by path when it is read next; a path that then leads to
  // another file, or to the file changed, is a file that changed.
  FileBytes(const std::string &path, std::string_view magic, Loading loading = whole,
            const char *what = "File");

  bool valid() const { return cValid; }
  // True when the file was not read because it holds more than kMaxSize bytes;
  // size() then gives its size.
  bool tooLarge() const { return cTooLarge; }
  // The message for a file that was too large to read: what it holds and the bound.
  std::string tooLargeMessage(const std::string &what, const std::string &path) const;
  uint64_t size() const { return cSize; }
  // The file's stamp as last checked (see tova::FileVersion): a name that leads to a
  // file of this stamp now leads to the very version read.
  tova::FileStamp stamp() const;
  bool fits(uint64_t pos, uint64_t n) const { return cValid && tova::rangeFits(pos, n, cSize); }

  // The n bytes at file offset pos, or null when they do not lie wholly inside the
  // file (or, read onDemand or passing, cannot be read now). They stay in place while
  // the FileBytes or a copy lives; read passing, only until the next release. A
  // reader mostly asks for parts that lie near one another: those in the stretch of
  // bytes the last part came from are found here.
  const uint8_t *get(uint64_t pos, uint64_t n) const {
    if (pos >= cWindow.start && pos <= cWindow.end && n <= cWindow.end - pos &&
        (!cWindow.releases || *cWindow.releases == cWindow.released))
      return cWindow.bytes + (pos - cWindow.start);
    return fetch(pos, n);
  }
  // The same bytes, sharing ownership of the memory that holds them.
  std::shared_ptr<const uint8_t> share(uint64_t pos, uint64_t n) const;
  // Why the n bytes at offset pos could not be got (get or share gave null, or, read
  // whole, fits was false): the errno of the read of the file that failed before them,
  // or 0 when they do not lie inside the file as it was opened, which is then short or
  // damaged. For the message of a reader that was refused them: the reads themselves
  // keep no more than the errno of one that failed.
  int whyUnread(uint64_t pos, uint64_t n) const;

  bool loadsOnDemand() const { return cParts != nullptr || cPassing != nullptr; }
  bool passes() const { return cPassing != nullptr; }
  // Read passing, lets go of every part got so far but those shared: their memory
  // serves the parts asked for next. Nothing otherwise.
  void release() const;
  // Read passing, reads from a part asked for up to byte end of the file, and no
  // further, until the next release or letGo: a reader about to look at one stretch of
  // the file (a library member) then costs that stretch in one read, not a window's
  // worth, nor a window at a time. Nothing otherwise.
  void bound(uint64_t end) const;
  // Read passing, lets go of every part got so far but those shared, and of the memory
  // that held them: for a reader done with the file for a while (a library whose index
  // is read, of many on one link). Nothing otherwise.
  void letGo() const;
  // Read onDemand or passing, lets go of the file's descriptor, for a reader done with
  // the file for a while, whose outputs may need descriptors: the file is opened again
  // by its path, and checked to be the version read, when it is read next. Nothing
  // otherwise.
  void closeFile() const;

private:
  class Parts;
  class Passing;
  // Bytes of the file that lie in one piece of memory: all of them when read whole.
  // Read passing, the memory may be read into again at a release by any copy: the
  // window is good only while the file's count of releases is what it was.
  struct Window {
    uint64_t start = 0;
    uint64_t end = 0;
    const uint8_t *bytes = nullptr;      // the byte at start
    const uint64_t *releases = nullptr;  // read passing: the file's count of releases
    uint64_t released = 0;               // and what it was when the window was taken
  };

  // What the system tells of an open file.
  struct Described;
  static Described describe(int fd);
  // The size of the file described, when it is one to read: false when the system
  // tells none, or when the file is too large (tooLarge, and size() gives it).
  bool sized(const Described &file, uint64_t &size);
  // Takes the got bytes read whole of a file of size bytes; error is the errno of the
  // read that ended before them, or 0.
  void hold(std::shared_ptr<uint8_t> bytes, uint64_t got, uint64_t size, int error);
  // Reads the file of size bytes that path opened as fd, as loading asks, as the one
  // version that version stamps; read onDemand or passing, its reader takes fd.
  void readFile(tova::Descriptor fd, uint64_t size, std::string_view magic, Loading loading,
                tova::FileVersion version);
  // get for a part outside the window; the window moves to the bytes that hold it.
  const uint8_t *fetch(uint64_t pos, uint64_t n) const;

  std::shared_ptr<const uint8_t> cBytes;  // whole: the file's bytes
  std::shared_ptr<Parts> cParts;          // onDemand: the open file and the parts read
  std::shared_ptr<Passing> cPassing;      // passing: the open file and the parts held
  mutable Window cWindow;
  uint64_t cSize = 0;
  tova::FileStamp cStamp;  // read whole: as the read found it
  // Read whole, the size the file had when opened, and the errno of the read that
  // failed before the end, or 0: the bytes from cSize up to that size could not be read.
  uint64_t cOpenedSize = 0;
  int cFailure = 0;
  bool cValid = false;
  bool cTooLarge = false;
};

// n bytes of memory, not zero-filled, for a file's bytes or an image about to be
// written whole: every byte used is written first. Memory that runs out throws
// std::bad_alloc, as any other allocation does. A buffer that fills at least half of a
// huge page takes one, which costs one page fault where the heap's pages would cost up
// to 512 (see tova::largeBuffer).
std::shared_ptr<uint8_t> bufferFor(uint64_t n);

// The files a run has read, each by its device and inode, so that a file named again
// (through another path or a link) need not be read again. A name is taken for a file
// read before only while its file provably is the version read: the same device and
// inode, numbers the system gives a new file once the old one is gone, and the same
// stamp besides (see FileBytes::stamp).
class FilesRead {
public:
  // The file read before that name leads to now, unchanged; null when there is none.
  const FileBytes *find(const std::string &name) const;
  // The same for a file whose stamp is now.
  const FileBytes *find(const tova::FileStamp &now) const;
  // Keeps the file, read under a name, and gives it.
  const FileBytes &add(FileBytes bytes);

private:
  struct Inode {
    dev_t dev;
    ino_t ino;
    bool operator==(const Inode &) const = default;
  };
  struct InodeHash {
    size_t operator()(const Inode &inode) const;
  };
  std::deque<FileBytes> cFiles;
  std::unordered_map<Inode, const FileBytes *, InodeHash> cByInode;
};

// Opens path for reading, as FileBytes does; -1 when it cannot be, errno telling why.
// A system out of descriptors is given back those of the files FileBytes holds open,
// one at a time, before it is taken at its word: then the run ends, as a
// tova::ReadFailure saying "<what> '<path>' was not read: <reason>.", and one out of
// memory throws std::bad_alloc.
int openForReading(const std::string &path, const char *what);

// Reads the image whose file header starts at byte offset of the file, as Coff::make
// does, all of it or only what reading names; null after the message. The images of
// one file (the members of a library) share one bound on unbacked section bytes:
// unbacked, when given, holds the bytes of the images read before and gets this
// image's added. An image read again (a library member whose image was scanned when
// the library was read) does not repeat the report that does not refuse it, of a
// missing optional header.
std::unique_ptr<Coff> readImage(const FileBytes &file, uint64_t offset, const std::string &name,
                                uint64_t *unbacked = nullptr, Coff::Reading reading = Coff::whole,
                                bool again = false);

// Bytes to write that lie somewhere in memory.
struct Piece {
  const uint8_t *bytes;
  size_t size;
};
// Writes the pieces one after another from file offset pos of fd, in as few calls as
// the system allows; gives the number of bytes written before the first failure (all
// of them when all went out).
uint64_t writeAt(int fd, uint64_t pos, const std::vector<Piece> &pieces);

// What a failed write of an image is blamed on once the object itself is gone: the
// object's name and the lengths of the image's parts in the order they are written.
struct ImageParts {
  static constexpr size_t kCount = 9;
  std::string name;
  std::array<uint32_t, kCount> lengths{};
};

// Appends the image of coff as the writer lays it out to out and gives its parts.
// When its counts do not fit the header fields nothing is appended and the message
// that says so is given back, unreported; otherwise the result is empty.
std::string appendImage(const Coff &coff, tova::ByteWriter &out, ImageParts &parts);
// One numbered section of an object and its parts in the object's tables, each null
// when its table has no entry of the section's name.
struct ScnParts {
  const std::string *name;
  const scnhdr *hdr;
  const Data *data;
  const Coff::RelocList *relocs;
  const std::vector<coff_lineno> *lines;

  bool isBss() const { return hdr && isBssScn(*hdr); }
  uint32_t dataSize() const { return data ? data->size() : 0; }
  size_t relocCount() const { return relocs ? relocs->size() : 0; }
  size_t lineCount() const { return lines ? lines->size() : 0; }
};

// Coff::preWrite, then, when check passes, Coff::write(tempPrefix): the sections are
// found once for both, so check may look at the object but must not change it. False
// when check fails (which reports its own failure) or the write does.
bool layOutAndWrite(Coff &coff, const char *tempPrefix, const std::function<bool()> &check);
// As above, for a maker of the object that knows its sections' parts: sections holds,
// for each entry of cScnNum in number order, the parts its tables hold for that name,
// as their owner found them, so they need not be matched by name again.
bool layOutAndWrite(Coff &coff, std::vector<ScnParts> sections, const char *tempPrefix,
                    const std::function<bool()> &check);
// True when the stored headers describe the writer's layout of coff, as
// Coff::describesLayout; size then holds the image's length, as Coff::size gives it.
// The sections are found once for both answers.
bool describedSize(const Coff &coff, uint32_t &size);
// The parts of the image that the bytes kept as read hold (see Coff::cAsRead).
ImageParts asReadParts(const Coff &coff);
// The message for a failed write of an image that reached byte pos of it, naming the
// part that byte belongs to.
std::string writeFailure(const ImageParts &parts, uint64_t pos);

// The bytes of a string table's strings that a reader takes, the size bytes at
// bytes being the strings behind its length field: strings back to back, each
// ended by a NUL, up to the first empty string. False when one of them has no NUL.
inline bool takenStrings(const uint8_t *bytes, size_t size, size_t &taken) {
  taken = 0;
  while (taken < size && bytes[taken] != 0) {
    const void *nul = std::memchr(bytes + taken, 0, size - taken);
    if (!nul) return false;
    taken = static_cast<size_t>(static_cast<const uint8_t *>(nul) - bytes) + 1;
  }
  return true;
}

// Where the last part of an image ends that the section headers place: an image
// without symbols has f_symptr 0, and its string table, still present, lies right
// behind that. headerOf(k, hdr) gives section k's header, false when it cannot be read.
template <class HeaderOf>
bool endOfParts(uint32_t nscns, uint64_t headersEnd, uint64_t relocSize, uint64_t lineSize, HeaderOf headerOf,
                uint64_t &end) {
  end = headersEnd;
  for (uint32_t k = 0; k < nscns; ++k) {
    scnhdr h;
    if (!headerOf(k, h)) return false;
    if (h.s_scnptr != 0) end = std::max(end, uint64_t{h.s_scnptr} + h.s_size);
    if (h.s_relptr != 0) end = std::max(end, h.s_relptr + relocSize * h.s_nreloc);
    if (h.s_lnnoptr != 0) end = std::max(end, h.s_lnnoptr + lineSize * h.s_nlnno);
  }
  return true;
}

// Each section's parts are copied in full wherever they go, so sections laid over one
// stretch of the file would multiply it: a reader refuses two sections whose raw
// data, relocation entries or line numbers share bytes of the file. Given the count
// of sections, the header of section k (from 0) and the sizes of one relocation entry
// and one line number, the first two sections in file order whose parts of one kind
// share bytes, and what those parts are ("raw data", ...); false when none do. Only
// the parts a reader reads count: those of a section with a size, and its raw data
// only when it lies in the file.
template <class HeaderOf>
bool sharedBytes(uint32_t count, HeaderOf headerOf, uint64_t relocSize, uint64_t lineSize, uint32_t &first,
                 uint32_t &second, const char *&parts) {
  struct Span {
    uint64_t start, end;
    uint32_t k;
  };
  std::vector<Span> spans;
  spans.reserve(count);
  // Up to the first overlap the spans lie apart in start order, so the first to
  // overlap any earlier one overlaps the one just before it.
  // Contents at position 0 are a section's zeros, taking no file bytes; relocations
  // and line numbers have no such form, and at 0 they would read the file's header
  // once for every section that points there.
  auto overlap = [&](auto spanOf, bool zeroIsNone) {
    spans.clear();
    for (uint32_t k = 0; k < count; ++k) {
      const scnhdr &h = headerOf(k);
      uint64_t start = 0, length = 0;
      spanOf(h, start, length);
      if (h.s_size != 0 && (start != 0 || !zeroIsNone) && length != 0) spans.push_back({start, start + length, k});
    }
    // Parts mostly lie in section order already: then there is nothing to sort.
    auto byStart = [](const Span &a, const Span &b) { return a.start < b.start; };
    if (!std::is_sorted(spans.begin(), spans.end(), byStart)) std::stable_sort(spans.begin(), spans.end(), byStart);
    for (size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].start >= spans[i - 1].end) continue;
      first = spans[i - 1].k;
      second = spans[i].k;
      return true;
    }
    return false;
  };
  // Parts mostly lie one after another in section order, as a writer lays them out:
  // one walk of the headers then finds every kind apart, with no list made or sorted.
  auto inOrderApart = [&] {
    uint64_t dataEnd = 0, relocEnd = 0, lineEnd = 0;
    auto follows = [](uint64_t start, uint64_t length, uint64_t &end) {
      if (length == 0) return true;
      if (start < end) return false;
      end = start + length;
      return true;
    };
    for (uint32_t k = 0; k < count; ++k) {
      const scnhdr &h = headerOf(k);
      if (h.s_size == 0) continue;
      if (h.s_scnptr != 0 && !follows(h.s_scnptr, h.s_size, dataEnd)) return false;
      if (!follows(h.s_relptr, relocSize * h.s_nreloc, relocEnd)) return false;
      if (!follows(h.s_lnnoptr, lineSize * h.s_nlnno, lineEnd)) return false;
    }
    return true;
  };
  if (inOrderApart()) return false;
  parts = "raw data";
  if (overlap([](const scnhdr &h, uint64_t &start, uint64_t &length) {
        start = h.s_scnptr;
        length = h.s_size;
      }, true))
    return true;
  parts = "relocation entries";
  if (overlap([&](const scnhdr &h, uint64_t &start, uint64_t &length) {
        start = h.s_relptr;
        length = relocSize * h.s_nreloc;
      }, false))
    return true;
  parts = "line numbers";
  return overlap([&](const scnhdr &h, uint64_t &start, uint64_t &length) {
    start = h.s_lnnoptr;
    length = lineSize * h.s_nlnno;
  }, false);
}

}  // namespace coffio
