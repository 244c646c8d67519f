// Every program reads each input as one version of one file, or refuses it saying what
// it saw: an input rewritten at its one read, cut before its first, touched only in its
// status, a check the system cannot answer, a file that is gone when it is opened
// again, and a name that leads to a new file with the number of one read before.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "DriverRun.h"
#include "LinkFixture.h"
#include "Process.h"
#include "Sanitizer.h"

namespace {

using linkertest::kBanner;
using namespace linkfixture;
using testsupport::CoffBuilder;
using Read = testsupport::Child::FileRead;

const std::string kScript = "CODEPAGE NAME=rom START=0 END=0x1FFFF\nACCESSBANK NAME=acc START=0 END=0x5F\n";

// A member m<k>.o of bytes of code filled with fill that defines name.
CoffBuilder member(int k, size_t bytes, const std::string &name, uint8_t fill = 0) {
  CoffBuilder b = objectFor(kHawk, std::string("m").append(std::to_string(k)).append(".o"));
  const int code = b.section(std::string(".code").append(std::to_string(k)), STYP_TEXT,
                             std::vector<uint8_t>(bytes, fill));
  define(b, name, code);
  return b;
}

// An object a.o that calls each of names.
CoffBuilder caller(const std::vector<std::string> &names) {
  CoffBuilder b = objectFor(kHawk, "a.o");
  b.section(".code", STYP_TEXT, {0x00, 0x0E, 0x12, 0x00});
  b.function("main", 1, 0);
  for (const std::string &name : names) refer(b, name);
  return b;
}

// The inputs of every reader: a script, an object calling f0 and f1, a library x.lib
// that defines them and is read in one read, one big.lib that defines them too and is
// read in many, the executable a.cof linked from the first three, and big.cof, which
// holds f2 of big.lib too and is read in many reads.
struct Inputs {
  Inputs() {
    dir.script("t.lkr", kScript);
    dir.object("a.o", caller({"f0", "f1"}));
    dir.object("b.o", caller({"f2"}));
    dir.library("x.lib", {member(0, 2, "f0"), member(1, 2, "f1")});
    dir.library("big.lib", {member(0, 2, "f0"), member(1, 2, "f1"), member(2, 70000, "f2")});
    EXPECT_GT(std::filesystem::file_size(dir.file("big.lib")), 64u << 10);
    for (const auto &[object, library, executable] : {std::tuple{"a.o", "x.lib", "a.cof"}, {"b.o", "big.lib", "big.cof"}}) {
      const auto linked = dir.link({"t.lkr", object, library, "/l", ".", "/o", executable});
      EXPECT_EQ(linked.status, 0) << linked.out;
    }
  }
  // The bytes of the file with its last byte changed: another version of one size.
  std::vector<uint8_t> otherVersion(const std::string &name) const {
    std::vector<uint8_t> bytes = testsupport::readBytes(dir.file(name));
    bytes.back() ^= 0xFF;
    return bytes;
  }
  LinkDir dir;
};

// A program that reads an input, with "IN" standing for it in its arguments, and how
// its messages name the input.
struct Reader {
  const char *program;
  std::vector<std::string> args;
  const char *input;
  const char *named;
  const char *kind;
  const char *output;  // a file it writes, or ""
  std::vector<std::string> argsFor() const {
    std::vector<std::string> out;
    for (const std::string &arg : args) out.push_back(arg == "IN" ? input : arg);
    return out;
  }
  std::string path() const { return program == std::string("_telvar") ? std::string("./") + input : input; }
  std::string message(const std::string &ending) const {
    return std::string("Error - ") + kind + " '" + named + "'" + ending + "\n";
  }
};

// Each reader of a file that it reads in one read.
const std::vector<Reader> &oneReadReaders() {
  static const std::vector<Reader> readers = {
      {"_telvar", {"t.lkr", "IN", "x.lib", "/l", ".", "/o", "t.cof"}, "a.o", "./a.o", "Coff file", "t.cof"},
      {"_telvar", {"t.lkr", "a.o", "IN", "/l", ".", "/o", "t.cof"}, "x.lib", "./x.lib", "Library file", "t.cof"},
      {"vorlan", {"IN"}, "a.cof", "a.cof", "Coff file", "a.hex"},
      {"sandril", {"IN"}, "a.cof", "a.cof", "Coff file", "a.cod"},
      {"orben", {"/t", "IN"}, "x.lib", "x.lib", "Library file", ""},
      {"orben", {"/x", "IN", "m0.o"}, "x.lib", "x.lib", "Library file", "m0.o"},
      {"orben", {"/c", "t.lib", "IN"}, "a.o", "a.o", "Coff file", "t.lib"},
  };
  return readers;
}

// Each reader above, and the link's reader of its script.
std::vector<Reader> oneReadReadersAndScript() {
  std::vector<Reader> readers = oneReadReaders();
  readers.push_back({"_telvar", {"IN", "a.o", "x.lib", "/l", ".", "/o", "t.cof"}, "t.lkr", "./t.lkr",
                     "Linker command file", "t.cof"});
  return readers;
}

testsupport::RunResult runReader(const Inputs &inputs, const Reader &reader) {
  return testsupport::run(testsupport::programPath(reader.program), reader.argsFor(), inputs.dir.path());
}

// Runs the reader and does change, given the input's path, right before its nth read
// of its input.
testsupport::RunResult changeBeforeRead(const Inputs &inputs, const Reader &reader, unsigned nth,
                                        const std::function<void(const std::string &)> &change, bool &followed,
                                        bool &changed) {
  return testsupport::changeBeforeReading(testsupport::programPath(reader.program), reader.argsFor(),
                                          inputs.dir.path(), reader.path(),
                                          [nth](const Read &read) { return read.nth == nth; }, change, followed,
                                          changed);
}

// The reader ended refusing its input with the message's ending, and wrote nothing.
void expectRefused(const Inputs &inputs, const Reader &reader, const testsupport::RunResult &r,
                   const std::string &ending) {
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(reader.message(ending)), std::string::npos) << r.out;
  if (*reader.output) {
    EXPECT_FALSE(inputs.dir.has(reader.output));
  }
}

// An input rewritten in place by a writer running beside, at the one read that takes
// it whole: what the read found may hold both versions, and the program refuses it.
TEST(InputVersions, AnInputRewrittenAtItsOneReadIsRefused) {
  for (const Reader &reader : oneReadReaders()) {
    SCOPED_TRACE(std::string(reader.program) + " " + reader.input);
    Inputs inputs;
    const std::vector<uint8_t> other = inputs.otherVersion(reader.input);
    bool followed = false, changed = false;
    auto r = changeBeforeRead(inputs, reader, 1, [&](const std::string &path) {
      testsupport::rewriteInPlace(path, other);
    }, followed, changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << r.out;
    expectRefused(inputs, reader, r, " changed while it was being read.");
  }
}

// An input whose status alone changed while it was read holds the bytes it held: the
// program reads it as if nothing had happened.
TEST(InputVersions, AnInputWhoseStatusAloneChangedIsRead) {
  for (const Reader &reader : oneReadReaders()) {
    for (const testsupport::StatusChange &status : testsupport::statusChanges()) {
      SCOPED_TRACE(std::string(reader.program) + " " + reader.input + ", " + status.name);
      Inputs inputs;
      const auto plain = runReader(inputs, reader);
      ASSERT_EQ(plain.status, 0) << plain.out;
      bool followed = false, changed = false;
      auto r = changeBeforeRead(inputs, reader, 1, status.apply, followed,
                                changed);
      if (!followed) GTEST_SKIP() << "no process can be followed here";
      ASSERT_TRUE(changed) << r.out;
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, plain.out);
    }
  }
}

// An executable read on demand keeps every part it read: one whose status alone
// changed between its reads is compared with them, and converted.
TEST(InputVersions, AnExecutableReadOnDemandWhoseStatusAloneChangedIsConverted) {
  const Reader reader{"vorlan", {"IN"}, "big.cof", "big.cof", "Coff file", "big.hex"};
  for (const testsupport::StatusChange &status : testsupport::statusChanges()) {
    SCOPED_TRACE(status.name);
    Inputs inputs;
    const auto plain = runReader(inputs, reader);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const std::string hex = inputs.dir.read("big.hex");
    bool followed = false, changed = false;
    auto r = changeBeforeRead(inputs, reader, 2, status.apply, followed,
                              changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(inputs.dir.read("big.hex"), hex);
  }
}

// A library read in many reads, passing through it, keeps too few of its bytes to
// compare: one whose status alone changed between its reads is refused, and the
// message says no more than that.
TEST(InputVersions, ALibraryReadPassingSaysItsStatusChanged) {
  const Reader reader{"_telvar", {"t.lkr", "a.o", "IN", "/l", ".", "/o", "t.cof"}, "big.lib", "./big.lib",
                      "Library file", "t.cof"};
  for (const testsupport::StatusChange &status : testsupport::statusChanges()) {
    SCOPED_TRACE(status.name);
    Inputs inputs;
    bool followed = false, changed = false;
    auto r = changeBeforeRead(inputs, reader, 2, status.apply, followed,
                              changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kBanner + reader.message(" had its status changed while it was being read.") +
                         "Errors    : 1\n\n");
    EXPECT_FALSE(inputs.dir.has("t.cof"));
  }
}

// A file cut before its first read is no smaller whole file: the read that meets its
// end before the size it had when opened is refused.
TEST(InputVersions, AnInputCutBeforeItsFirstReadIsRefused) {
  const Reader readers[] = {
      {"_telvar", {"t.lkr", "a.o", "x.lib", "IN", "/l", ".", "/o", "t.cof"}, "big.lib", "./big.lib", "Library file",
       "t.cof"},
      {"orben", {"/t", "IN"}, "big.lib", "big.lib", "Library file", ""},
      {"orben", {"/x", "IN", "m0.o"}, "big.lib", "big.lib", "Library file", "m0.o"},
  };
  for (const Reader &reader : readers) {
    SCOPED_TRACE(std::string(reader.program) + " " + reader.args[0]);
    Inputs inputs;
    bool followed = false, changed = false;
    auto r = changeBeforeRead(inputs, reader, 1, [](const std::string &path) {
      ASSERT_EQ(::truncate(path.c_str(), 30000), 0);
    }, followed, changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << r.out;
    expectRefused(inputs, reader, r, " changed while it was being read.");
  }
}

// A look at the status of an open input that the system fails: the first, right after
// the open, which tells the file's size, is neither a missing file nor one of another
// kind; the second, which checks that the file read is still the version opened, is no
// change. The program says which step failed, and why.
TEST(InputVersions, ALookAtTheStatusThatFailsGivesItsReason) {
  const std::pair<unsigned, std::string> looks[] = {
      {0, " was opened but its status could not be read: Input/output error."},
      {1, " was being read but its status could not be read again: Input/output error."},
  };
  auto expectLookFails = [](const Reader &reader, unsigned before, const std::string &ending) {
    SCOPED_TRACE(std::string(reader.program) + " " + reader.input + ", look " + std::to_string(before + 1));
    Inputs inputs;
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath(reader.program), reader.argsFor(),
                                          inputs.dir.path(),
                                          testsupport::FailedCall(SYS_newfstatat, EIO, reader.path(), before),
                                          followed);
    if (!followed) GTEST_SKIP() << "no system call can be failed here";
    expectRefused(inputs, reader, r, ending);
  };
  for (const auto &[before, ending] : looks)
    for (const Reader &reader : oneReadReadersAndScript()) expectLookFails(reader, before, ending);
  // Read in many reads, on demand or passing, the file is looked at after each: the
  // look after the second read.
  const Reader manyReads[] = {
      {"vorlan", {"IN"}, "big.cof", "big.cof", "Coff file", "big.hex"},
      {"_telvar", {"t.lkr", "a.o", "IN", "/l", ".", "/o", "t.cof"}, "big.lib", "./big.lib", "Library file", "t.cof"},
  };
  for (const Reader &reader : manyReads) expectLookFails(reader, 2, looks[1].second);
}

// An input whose status alone changed between its reads is compared with the bytes
// held of it; when they cannot be read again, the program says so, and why. Read in
// one read, the comparison is the second read; read on demand, the part just read is
// compared, then the parts read before; read passing, the part just read.
TEST(InputVersions, HeldBytesThatCannotBeReadAgainGiveTheReason) {
  struct Case {
    Reader reader;
    unsigned changedBefore;  // the read the status changes before
    unsigned reads;          // the reads that go through; every one after fails
  };
  std::vector<Case> cases;
  for (const Reader &reader : oneReadReadersAndScript()) cases.push_back({reader, 1, 1});
  const Reader onDemand{"vorlan", {"IN"}, "big.cof", "big.cof", "Coff file", "big.hex"};
  cases.push_back({onDemand, 2, 2});
  cases.push_back({onDemand, 2, 3});
  cases.push_back({{"_telvar", {"t.lkr", "a.o", "IN", "/l", ".", "/o", "t.cof"}, "big.lib", "./big.lib",
                    "Library file", "t.cof"},
                   2, 2});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.reader.program) + " " + c.reader.input + ", reads " + std::to_string(c.reads));
    Inputs inputs;
    bool followed = false, changed = false;
    auto r = testsupport::changeBeforeReadingFailing(
        testsupport::programPath(c.reader.program), c.reader.argsFor(), inputs.dir.path(), c.reader.path(),
        [&c](const Read &read) { return read.nth == c.changedBefore; }, testsupport::statusChanges().front().apply,
        testsupport::FailedCall(SYS_pread64, EIO, c.reader.path(), c.reads), followed, changed);
    if (!followed) GTEST_SKIP() << "no system call can be failed here";
    ASSERT_TRUE(changed) << r.out;
    expectRefused(inputs, c.reader, r,
                  " had its status changed while it was being read and could not be read again: "
                  "Input/output error.");
  }
}

// What the program prints before its messages.
std::string bannerOf(const std::string &program) {
  static const std::map<std::string, std::string> banners = {
      {"_telvar", kBanner},
      {"orben", "ORBEN 3.10.03, Librarian\nPart of the Telvar tool chain; no warranties\n\n"},
      {"vorlan", "VORLAN 3.10.03, COFF to HEX File Converter\nPart of the Telvar tool chain; no warranties\n"},
      {"sandril", "SANDRIL 3.10.03, COFF to COD File Converter\nPart of the Telvar tool chain; no warranties\n"},
  };
  return banners.at(program);
}

// All the program prints when it ends on the errors, one a line.
std::string endingOn(const std::string &program, const std::string &errors) {
  const auto count = std::count(errors.begin(), errors.end(), '\n');
  return bannerOf(program) + errors + "Errors    : " + std::to_string(count) + "\n\n";
}

// The reader ended on exactly the errors, wrote nothing, and left its input as it was
// (before).
void expectEndedOn(const Inputs &inputs, const Reader &reader, const testsupport::RunResult &r,
                   const std::string &errors, const std::string &before) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, endingOn(reader.program, errors));
  if (*reader.output) {
    EXPECT_FALSE(inputs.dir.has(reader.output));
  }
  EXPECT_TRUE(inputs.dir.read(reader.input) == before) << "the input was written";
}

// The name of a library whose first member ends at byte end, the second's header
// following it.
std::string edgeLibrary(uint64_t end) { return "edge" + std::to_string(end) + ".lib"; }

// The inputs, with big.o, an object of more than a first piece, and the edge library
// of each of ends.
struct ReadInputs : Inputs {
  explicit ReadInputs(std::initializer_list<uint64_t> ends) {
    dir.object("big.o", member(2, 70000, "f2"));
    for (const uint64_t end : ends) {
      const std::string name = edgeLibrary(end);
      // A member's image grows byte for byte with its code.
      dir.library(name, {member(0, 60000, "f0")});
      const uint64_t code = 60000 + end - std::filesystem::file_size(dir.file(name));
      dir.library(name, {member(0, code, "f0")});
      EXPECT_EQ(std::filesystem::file_size(dir.file(name)), end);
      dir.library(name, {member(0, code, "f0"), member(1, 2, "f1")});
    }
  }
};

// Where a file read in pieces has its first piece end.
constexpr uint64_t kFirstPiece = 64u << 10;

// A read of an input that the system fails ends the input there: a part that lies
// beyond could not be read, and the message says why. Each way a file is read: whole,
// in one read or in two; on demand; passing through a library, and a member decoded
// from it after. A library read whole whose read failed right behind a member is not
// taken as complete: a librarian would write it back without the members it lost.
TEST(InputVersions, AReadThatFailsGivesItsReason) {
  struct Case {
    Reader reader;
    unsigned reads;      // the reads of the input that go through; every one after fails
    std::string errors;  // what the program says
  };
  const std::string link[] = {"t.lkr", "b.o", "IN", "/l", ".", "/o", "t.cof"};
  const std::vector<std::string> linkLibrary(std::begin(link), std::end(link));
  const std::string boundaryLib = edgeLibrary(kFirstPiece), inHeaderLib = edgeLibrary(kFirstPiece - 100),
                    behindHeaderLib = edgeLibrary(kFirstPiece - 280);
  const char *boundary = boundaryLib.c_str(), *inHeader = inHeaderLib.c_str(),
             *behindHeader = behindHeaderLib.c_str();
  const Case cases[] = {
      {{"_telvar", {"t.lkr", "IN", "x.lib", "/l", ".", "/o", "t.cof"}, "a.o", "./a.o", "Coff file", "t.cof"}, 0,
       "Error - Coff file './a.o' could not read file header: Input/output error.\n"},
      {{"_telvar", {"t.lkr", "IN", "/o", "t.cof"}, "big.o", "./big.o", "Coff file", "t.cof"}, 1,
       "Error - Coff file './big.o' could not read string table length: Input/output error.\n"},
      {{"orben", {"/c", "t.lib", "IN"}, "big.o", "big.o", "Coff file", "t.lib"}, 1,
       "Error - Coff file 'big.o' could not read string table length: Input/output error.\n"},
      {{"vorlan", {"IN"}, "a.cof", "a.cof", "Coff file", "a.hex"}, 0,
       "Error - Coff file 'a.cof' could not read file header: Input/output error.\n"},
      {{"vorlan", {"IN"}, "big.cof", "big.cof", "Coff file", "big.hex"}, 1,
       "Error - Coff file 'big.cof' could not read string table length: Input/output error.\n"},
      {{"sandril", {"IN"}, "big.cof", "big.cof", "Coff file", "big.cod"}, 1,
       "Error - Coff file 'big.cof' could not read string table length: Input/output error.\n"},
      {{"_telvar", linkLibrary, "x.lib", "./x.lib", "Library file", "t.cof"}, 0,
       "Error - Could not read archive magic string in library file './x.lib': Input/output error.\n"},
      {{"_telvar", linkLibrary, "big.lib", "./big.lib", "Library file", "t.cof"}, 1,
       "Error - Coff file 'm2.o' could not read string table length: Input/output error.\n"
       "Error - Could not build member 'm2.o' in library file './big.lib'. \n"},
      {{"_telvar", linkLibrary, "big.lib", "./big.lib", "Library file", "t.cof"}, 3,
       "Error - Coff file 'm2.o' could not read file header: Input/output error.\n"
       "Error - Could not build member 'm2.o' in library file './big.lib'. \n"},
      {{"orben", {"/t", "IN"}, "big.lib", "big.lib", "Library file", ""}, 1,
       "Error - Coff file 'm2.o' could not read string table length: Input/output error.\n"
       "Error - Could not build member 'm2.o' in library file 'big.lib'. \n"},
      {{"orben", {"/t", "IN"}, inHeader, inHeader, "Library file", ""}, 1,
       "Error - Library file '" + inHeaderLib + "' ends inside a member header: Input/output error.\n"},
      {{"orben", {"/x", "IN", "m2.o"}, "big.lib", "big.lib", "Library file", "m2.o"}, 3,
       "Error - Coff file 'm2.o' could not read file header: Input/output error.\n"
       "Error - Could not build member 'm2.o' in library file 'big.lib'. \n"},
      {{"orben", {"/d", "IN", "m0.o"}, "big.lib", "big.lib", "Library file", ""}, 1,
       "Error - Coff file 'm2.o' could not read string table length: Input/output error.\n"
       "Error - Could not build member 'm2.o' in library file 'big.lib'. \n"},
      {{"orben", {"/d", "IN", "m0.o"}, boundary, boundary, "Library file", ""}, 1,
       "Error - Library file '" + boundaryLib + "' ends inside a member header: Input/output error.\n"},
      {{"orben", {"/d", "IN", "m0.o"}, inHeader, inHeader, "Library file", ""}, 1,
       "Error - Library file '" + inHeaderLib + "' ends inside a member header: Input/output error.\n"},
      {{"orben", {"/d", "IN", "m0.o"}, behindHeader, behindHeader, "Library file", ""}, 1,
       "Error - Library file '" + behindHeaderLib + "' has a missing member object file: Input/output error.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.reader.program) + " " + c.reader.input + ", reads " + std::to_string(c.reads));
    ReadInputs inputs{kFirstPiece, kFirstPiece - 100, kFirstPiece - 280};
    const std::string before = inputs.dir.read(c.reader.input);
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath(c.reader.program), c.reader.argsFor(),
                                          inputs.dir.path(),
                                          testsupport::FailedCall(SYS_pread64, EIO, c.reader.path(), c.reads),
                                          followed);
    if (!followed) GTEST_SKIP() << "no system call can be failed here";
    expectEndedOn(inputs, c.reader, r, c.errors, before);
  }
}

// An input merely shorter than its headers say (cut, or damaged) is refused naming the
// part that could not be read, as always, and no reason: cut where the reads above
// failed (a byte further, where the file would then be read in one read), and where a
// library ends inside or right behind a member header.
TEST(InputVersions, AShortInputGivesNoReason) {
  struct Case {
    Reader reader;
    uint64_t size;       // the input is cut to this many bytes
    std::string errors;  // what the program says
  };
  const std::string link[] = {"t.lkr", "b.o", "IN", "/l", ".", "/o", "t.cof"};
  const std::vector<std::string> linkLibrary(std::begin(link), std::end(link));
  const std::string inHeaderLib = edgeLibrary(kFirstPiece - 100), behindHeaderLib = edgeLibrary(kFirstPiece - 280);
  const char *inHeader = inHeaderLib.c_str(), *behindHeader = behindHeaderLib.c_str();
  const Case cases[] = {
      {{"_telvar", {"t.lkr", "IN", "x.lib", "/l", ".", "/o", "t.cof"}, "a.o", "./a.o", "Coff file", "t.cof"}, 0,
       "Error - Coff file './a.o' could not read file header.\n"},
      {{"_telvar", {"t.lkr", "IN", "/o", "t.cof"}, "big.o", "./big.o", "Coff file", "t.cof"}, kFirstPiece,
       "Error - Coff file './big.o' could not read string table length.\n"},
      {{"orben", {"/c", "t.lib", "IN"}, "big.o", "big.o", "Coff file", "t.lib"}, kFirstPiece,
       "Error - Coff file 'big.o' could not read string table length.\n"},
      {{"vorlan", {"IN"}, "big.cof", "big.cof", "Coff file", "big.hex"}, kFirstPiece + 1,
       "Error - Coff file 'big.cof' could not read string table length.\n"},
      {{"sandril", {"IN"}, "big.cof", "big.cof", "Coff file", "big.cod"}, kFirstPiece,
       "Error - Coff file 'big.cof' could not read string table length.\n"},
      {{"_telvar", linkLibrary, "x.lib", "./x.lib", "Library file", "t.cof"}, 4,
       "Error - Could not read archive magic string in library file './x.lib'.\n"},
      {{"_telvar", linkLibrary, "big.lib", "./big.lib", "Library file", "t.cof"}, kFirstPiece + 1,
       "Error - Coff file 'm2.o' could not read string table length.\n"
       "Error - Could not build member 'm2.o' in library file './big.lib'. \n"},
      {{"orben", {"/t", "IN"}, "big.lib", "big.lib", "Library file", ""}, kFirstPiece + 1,
       "Error - Coff file 'm2.o' could not read string table length.\n"
       "Error - Could not build member 'm2.o' in library file 'big.lib'. \n"},
      {{"orben", {"/d", "IN", "m0.o"}, "big.lib", "big.lib", "Library file", ""}, kFirstPiece,
       "Error - Coff file 'm2.o' could not read string table length.\n"
       "Error - Could not build member 'm2.o' in library file 'big.lib'. \n"},
      {{"orben", {"/d", "IN", "m0.o"}, inHeader, inHeader, "Library file", ""}, kFirstPiece,
       "Error - Library file '" + inHeaderLib + "' ends inside a member header.\n"},
      {{"orben", {"/d", "IN", "m0.o"}, behindHeader, behindHeader, "Library file", ""}, kFirstPiece,
       "Error - Library file '" + behindHeaderLib + "' has a missing member object file.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.reader.program) + " " + c.reader.input + ", " + std::to_string(c.size) + " bytes");
    ReadInputs inputs{kFirstPiece - 100, kFirstPiece - 280};
    ASSERT_EQ(::truncate(inputs.dir.file(c.reader.input).c_str(), static_cast<off_t>(c.size)), 0);
    const std::string before = inputs.dir.read(c.reader.input);
    auto r = runReader(inputs, c.reader);
    expectEndedOn(inputs, c.reader, r, c.errors, before);
  }
}

// A link of more libraries than it holds open closes the one read least recently and
// opens it again to take a member: a library that cannot be opened again is said to be
// gone, or why it cannot be read, and nothing is written.
TEST(InputVersions, ALibraryThatCannotBeOpenedAgainSaysWhy) {
  Inputs inputs;
  std::vector<std::string> args = {"t.lkr", "a.o"};
  for (int k = 0; k < 20; ++k) {
    const std::string name = "lib" + std::to_string(k) + ".lib";
    std::filesystem::copy_file(inputs.dir.file("big.lib"), inputs.dir.file(name));
    args.push_back(name);
  }
  args.insert(args.end(), {"/l", ".", "/o", "t.cof"});
  const std::pair<int, std::string> failures[] = {
      {ENOENT, " was removed while it was being read."},
      {EACCES, " could not be read again: Permission denied."},
      {EIO, " could not be read again: Input/output error."},
  };
  for (const auto &[error, ending] : failures) {
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("_telvar"), args, inputs.dir.path(),
                                          testsupport::FailedCall(SYS_openat, error, "./lib0.lib", 1), followed);
    if (!followed) GTEST_SKIP() << "no system call can be failed here";
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kBanner + "Error - Library file './lib0.lib'" + ending + "\nErrors    : 1\n\n");
    EXPECT_FALSE(inputs.dir.has("t.cof"));
  }
}

// A library read in one read and let go, then removed (as a librarian writing a library
// anew removes the old), frees its inode number, which the system may give the next
// file made. A later library made so is another file, not the first one read again:
// the link takes the member from it, as from any library.
TEST(InputVersions, ALaterLibraryWithAReusedInodeIsReadAsItself) {
  Inputs inputs;
  LinkDir &dir = inputs.dir;
  dir.object("a.o", caller({"gnew"}));
  dir.library("l00.lib", {member(0, 2, "g0")});
  dir.library("l01.lib", {member(1, 2, "g1")});
  dir.library("z.lib", {member(2, 2, "gnew", 0xAA)});
  dir.library("zz.lib", {member(3, 2, "gnew", 0x55)});
  const std::vector<uint8_t> zBytes = testsupport::readBytes(dir.file("z.lib"));
  const auto alone = dir.link({"t.lkr", "a.o", "z.lib", "/l", ".", "/o", "alone.cof"});
  ASSERT_EQ(alone.status, 0) << alone.out;

  const Reader reader{"_telvar", {"t.lkr", "a.o", "l00.lib", "l01.lib", "z.lib", "zz.lib", "/l", ".", "/o", "t.cof"},
                      "l01.lib", "./l01.lib", "Library file", "t.cof"};
  testsupport::RunResult r;
  bool reused = false;
  // Files made at the same time elsewhere may take the number first: a few links are
  // tried.
  for (int round = 0; round < 10 && !reused; ++round) {
    dir.library("l00.lib", {member(0, 2, "g0")});
    dir.library("z.lib", {member(2, 2, "gnew", 0xAA)});
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("l00.lib").c_str(), &st), 0);
    const ino_t freed = st.st_ino;
    bool followed = false, changed = false;
    // Before the link reads l01.lib: l00.lib, read already, goes, and z.lib is made
    // anew until it has l00.lib's number.
    r = changeBeforeRead(inputs, reader, 1, [&](const std::string &) {
      ASSERT_EQ(::unlink(dir.file("l00.lib").c_str()), 0);
      for (int k = 0; k < 50 && !reused; ++k) {
        const std::string made = dir.file("made" + std::to_string(round) + "_" + std::to_string(k));
        testsupport::writeBytes(made, zBytes);
        struct stat now {};
        ::stat(made.c_str(), &now);
        reused = now.st_ino == freed;
        if (reused) {
          ASSERT_EQ(std::rename(made.c_str(), dir.file("z.lib").c_str()), 0);
        }
      }
    }, followed, changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << r.out;
  }
  if (!reused) GTEST_SKIP() << "the file system gave no new file the number of one removed";
  EXPECT_EQ(r.status, 0) << r.out;
  auto unstamped = [&](const std::string &name) {
    std::vector<uint8_t> bytes = testsupport::readBytes(dir.file(name));
    if (bytes.size() >= 8) std::fill(bytes.begin() + 4, bytes.begin() + 8, 0);
    return bytes;
  };
  EXPECT_EQ(unstamped("t.cof"), unstamped("alone.cof"));
}

// A reader done with its input lets its descriptor go before its outputs need one:
// what links with one descriptor to spare converts and extracts with one too.
TEST(InputVersions, EveryProgramWorksWithOneDescriptorToSpare) {
#ifdef TOVA_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's runtime needs descriptors of its own";
#endif
  Inputs inputs;
  const Reader readers[] = {
      {"_telvar", {"t.lkr", "a.o", "IN", "/l", ".", "/m", "t.map", "/o", "t.cof"}, "big.lib", "", "", "t.cof"},
      {"vorlan", {"/a", "INHX8S", "IN"}, "a.cof", "", "", "a.hxh"},
      {"sandril", {"IN"}, "a.cof", "", "", "a.lst"},
      {"orben", {"/x", "IN", "m0.o", "m2.o"}, "big.lib", "", "", "m2.o"},
  };
  for (const Reader &reader : readers) {
    SCOPED_TRACE(reader.program);
    // Standard input, output and error, and one more.
    auto r = testsupport::run(testsupport::programPath(reader.program), reader.argsFor(), inputs.dir.path(),
                              [] { testsupport::limitDescriptors(4); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(inputs.dir.has(reader.output));
  }
}

}  // namespace
