// The listing: rows, banners and pages, includes, .list/.nolist, disassembly, and
// the line information that the listing leaves in the COD file.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "Numbered.h"
#include "SandrilTest.h"
#include "Sanitizer.h"
#include "cod/Cod.h"
#include "common/DateText.h"
#include "common/Version.h"

using namespace sandriltest;
using testsupport::numbered;
using testsupport::TempDir;
using testsupport::writeText;

namespace {

const char *kDateMark = "Listing File Generated: <date>";

std::string row(const std::string &addr, const std::string &value, const std::string &dis,
                const std::string &src, const std::string &file) {
  std::vector<char> buf(src.size() + file.size() + 256);
  std::snprintf(buf.data(), buf.size(), "%-6s   %-6s   %-24s %-80s %-s", addr.c_str(), value.c_str(),
                dis.c_str(), src.c_str(), file.c_str());
  return buf.data();
}

std::vector<std::string> banner(bool first) {
  std::vector<std::string> lines;
  if (!first) lines.push_back("\f");
  char header[256];
  std::snprintf(header, sizeof header, "%-9s%-9s%-25s%-81s%s", "Address", "Value", "Disassembly", "Source",
                "File");
  std::string rule = std::string(7, '-') + "  " + std::string(7, '-') + "  " + std::string(23, '-') + "  " +
                     std::string(79, '-') + "  " + std::string(5, '-');
  for (std::string l : {std::string(Version::coff2cod()), std::string(Version::notice()),
                        std::string(kDateMark), std::string(), std::string(), std::string(header), rule})
    lines.push_back(l);
  return lines;
}

// A listing's lines with every banner date checked against the run's time window
// and replaced by a mark.
class Listing {
public:
  explicit Listing(const std::string &dir, std::vector<std::string> args) {
    before = tova::now();
    result = sandril(dir, args);
    after = tova::now();
  }
  std::vector<std::string> lines(const std::string &path) {
    auto ls = listingLines(path);
    std::string prefix = "Listing File Generated: ";
    for (auto &l : ls) {
      if (l.rfind(prefix, 0) != 0) continue;
      bool inWindow = false;
      // The run set TZ=UTC; so does this comparison.
      for (std::time_t t = before; t <= after && !inWindow; ++t) inWindow = l == prefix + utcText(t);
      EXPECT_TRUE(inWindow) << l;
      l = kDateMark;
    }
    return ls;
  }
  static std::string utcText(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
  }
  testsupport::RunResult result;
  std::time_t before, after;
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A listing of one page: the first banner, then the rows.
std::vector<std::string> onePage(const std::vector<std::string> &rows) { return concat({banner(true), rows}); }

// sandril run in dir must succeed; gives the lines of dir/prog.lst, dates checked.
std::vector<std::string> listingOf(const TempDir &dir, const std::vector<std::string> &args = {"prog.cof"}) {
  Listing run(dir.path(), args);
  EXPECT_EQ(run.result.status, 0) << run.result.out;
  if (run.result.status != 0) return {};
  return run.lines(dir.file("prog.lst"));
}

struct Rec {
  int file, flags, line, address;
  bool operator==(const Rec &o) const {
    return file == o.file && flags == o.flags && line == o.line && address == o.address;
  }
};
std::ostream &operator<<(std::ostream &out, const Rec &r) {
  return out << "{" << r.file << ", 0x" << std::hex << r.flags << std::dec << ", " << r.line << ", 0x"
             << std::hex << r.address << std::dec << "}";
}

std::vector<Rec> lineInfo(const std::string &codPath, size_t directory) {
  std::unique_ptr<Cod> cod(Cod::make(codPath.c_str()));
  EXPECT_TRUE(cod) << codPath;
  std::vector<Rec> out;
  if (!cod || directory >= cod->cLineInfoTable.size()) return out;
  for (const LineInfo &r : cod->cLineInfoTable[directory])
    out.push_back({r.FileNum, r.Flags, static_cast<uint16_t>(r.Line), static_cast<uint16_t>(r.CodeAddress)});
  return out;
}

std::vector<Rec> bannerRecords(int banners) { return std::vector<Rec>(8 * banners, Rec{0, 0x02, 1, 0}); }

std::vector<Rec> concatRecs(std::initializer_list<std::vector<Rec>> parts) {
  std::vector<Rec> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Listing, RowsOfOneLarkFile) {
  TempDir dir;
  writeProgram(dir, {.source = "main.asm",
                     .text = "; start\n  movlw 0x55\n  return\tdone\nend",
                     .code = words({0x3055, 0x0008, 0x000A}),
                     .lines = {{2, 0}, {3, 1}, {3, 2}}});

  EXPECT_EQ(listingOf(dir), onePage({row("", "", "", "; start", "main.asm"),
                                     row("000000", "3055", "MOVLW     0x55", "  movlw 0x55", "main.asm"),
                                     row("000001", "0008", "RETURN    ", "  return\tdone", "main.asm"),
                                     row("000002", "000a", "??? Illegal Opcode", "", ""),
                                     row("", "", "", "end", "main.asm")}));
  EXPECT_EQ(lineInfo(dir.file("prog.cod"), 0),
            concatRecs({bannerRecords(1),
                        {{0, 0x90, 1, 0}, {0, 0x80, 2, 0}, {0, 0x80, 3, 1}, {0, 0x00, 3, 2}, {0, 0x90, 4, 0}}}));
}

TEST(Listing, EveryFamilyDisassemblesItsOwnWords) {
  struct Case {
    uint16_t proc;
    uint16_t word;
    std::string text;
  };
  for (const Case &c : {Case{kWren, 0x0C55, "MOVLW     0x55"}, Case{kLark, 0x3055, "MOVLW     0x55"},
                        Case{kKite, 0xB055, "MOVLW     0x55"}, Case{kHawk, 0x0E55, "MOVLW     0x55"},
                        Case{kKite, 0x0006, "??? Illegal Opcode"}, Case{kLark, 0x3B00, "??? Illegal Opcode"}}) {
    TempDir dir;
    uint32_t address = c.proc == kHawk ? 0x12 : 0x11;
    writeProgram(dir, {.proc = c.proc, .text = "w\n", .paddr = 0x10, .code = words({0, c.word}),
                       .lines = {{1, address}}});

    char value[8];
    std::snprintf(value, sizeof value, "%04x", c.word);
    EXPECT_EQ(listingOf(dir), onePage({row(c.proc == kHawk ? "000012" : "000011", value, c.text, "w", "a.asm")}))
        << c.proc << " " << c.word;
  }
}

TEST(Listing, PagesHoldABannerAndPageLengthRows) {
  for (int rows : {6, 7}) {
    TempDir dir;
    std::string src;
    std::vector<std::string> r;
    for (int i = 1; i <= rows; ++i) {
      std::string text(1, 'l');
      text += std::to_string(i);
      src += text + "\n";
      r.push_back(row("", "", "", text, "a.asm"));
    }
    writeProgram(dir, {.proc = kWren, .text = src, .code = words({0}), .lines = {}});

    std::vector<std::string> expected = concat({banner(true), {r[0], r[1], r[2]}, banner(false), {r[3], r[4], r[5]},
                                                banner(false)});
    if (rows == 7) expected.push_back(r[6]);
    EXPECT_EQ(listingOf(dir, {"-n", "3", "prog.cof"}), expected) << rows << " rows";
    EXPECT_EQ(lineInfo(dir.file("prog.cod"), 0).size(), 8u * 3 + rows);

    EXPECT_EQ(listingOf(dir, {"/n", "0", "prog.cof"}), onePage(r));
  }
}

TEST(Listing, IncludedFilesFollowTheirIncludingLine) {
  TempDir dir;
  writeText(dir.file("parent.asm"), "p1\np2\np3\n");
  writeText(dir.file("first.inc"), "f1\n");
  writeText(dir.file("child.inc"), "c1\nc2\n");
  Exe exe(kKite);
  exe.section("code", kCode, 0, words({0}));
  exe.file("parent.asm");
  exe.file("first.inc", 0);  // right behind its parent: included after line 1
  exe.eof();
  exe.file("child.inc", 2);
  exe.eof();
  exe.eof();
  exe.write(dir.file("prog.cof"));

  EXPECT_EQ(listingOf(dir), onePage({row("", "", "", "p1", "parent.asm"), row("", "", "", "f1", "first.inc"),
                                     row("", "", "", "p2", "parent.asm"), row("", "", "", "c1", "child.inc"),
                                     row("", "", "", "c2", "child.inc"), row("", "", "", "p3", "parent.asm")}));
  // File numbers follow the .file entries.
  EXPECT_EQ(lineInfo(dir.file("prog.cod"), 0),
            concatRecs({bannerRecords(1),
                        {{0, 0x90, 1, 0}, {1, 0x90, 1, 0}, {0, 0x90, 2, 0}, {2, 0x90, 1, 0}, {2, 0x90, 2, 0},
                         {0, 0x90, 3, 0}}}));
}

TEST(Listing, ListAndNolistSwitchLines) {
  TempDir dir;
  writeText(dir.file("a.asm"), "a1\na2\na3\na4\na5\n");
  writeText(dir.file("b.inc"), "b1\nb2\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0x3001, 0x3002}));
  uint32_t a = exe.file("a.asm");
  exe.file("b.inc", 1);
  exe.listSwitch(false, 2);  // end of the included file: the parent stays unlisted
  exe.eof();
  exe.listSwitch(true, 4);
  exe.listSwitch(false, 4);  // of two entries for one line the first decides
  exe.eof();
  exe.line("code", a, 2, 0);  // an unlisted line leaves no record either
  exe.line("code", a, 4, 1);
  exe.write(dir.file("prog.cof"));

  EXPECT_EQ(listingOf(dir),
            onePage({row("", "", "", "a1", "a.asm"), row("", "", "", "b1", "b.inc"),
                     row("000001", "3002", "MOVLW     0x2", "a4", "a.asm"), row("", "", "", "a5", "a.asm")}));
  EXPECT_EQ(lineInfo(dir.file("prog.cod"), 0),
            concatRecs({bannerRecords(1), {{0, 0x90, 1, 0}, {1, 0x90, 1, 0}, {0, 0x80, 4, 1}, {0, 0x90, 5, 0}}}));
}

TEST(Listing, SwitchInTheLastSymbolSlotCounts) {
  TempDir dir;
  writeText(dir.file("a.asm"), "a1\na2\na3\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  exe.file("a.asm");
  exe.listSwitch(false, 2);  // last slot, and no .eof at all
  exe.write(dir.file("prog.cof"));

  EXPECT_EQ(listingOf(dir), onePage({row("", "", "", "a1", "a.asm")}));
}

// Names that steer the listing count wherever they are stored, the string table included.
TEST(Listing, SwitchNamesFromTheStringTable) {
  TempDir dir;
  writeText(dir.file("a.asm"), "a1\na2\na3\na4\n");
  writeText(dir.file("b.inc"), "b1\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  auto stored = [&](const std::string &name, uint32_t value) {
    syment s;
    s.set_n_offset(exe.builder.string(name));
    s.n_value = value;
    s.n_scnum = -2;
    s.n_sclass = 107;
    return exe.builder.rawSlot(s);
  };
  exe.file("a.asm");
  exe.file("b.inc", 1);
  stored(".eof", 0);
  stored(".nolist", 3);
  stored(".list", 4);
  stored(".eof", 0);
  exe.write(dir.file("prog.cof"));

  EXPECT_EQ(listingOf(dir), onePage({row("", "", "", "a1", "a.asm"), row("", "", "", "b1", "b.inc"),
                                     row("", "", "", "a2", "a.asm"), row("", "", "", "a4", "a.asm")}));
}

TEST(Listing, HawkTwoWordInstructions) {
  TempDir dir;
  writeProgram(dir, {.proc = kHawk,
                     .source = "h.asm",
                     .text = "call\nnop\ngoto\nbad\ncall2\nafter\nnop2\n",
                     .paddr = 0x100,
                     .code = words({0xEC05, 0xF001, 0x0000, 0xEF05, 0x0002, 0xEC05, 0xF001, 0x0000, 0x0000}),
                     .lines = {{1, 0x100},
                               {1, 0x102},  // the second word of the CALL
                               {2, 0x104},
                               {3, 0x106},  // a GOTO whose next word is no second word
                               {4, 0x108},
                               {5, 0x10A},  // a CALL whose second word has no row:
                               {6, 0x110},  // the next row takes its place
                               {7, 0x10E}}});

  EXPECT_EQ(listingOf(dir), onePage({row("000100", "ec05", "CALL      0x20a,0x0", "call", "h.asm"),
                                     row("000102", "f001", "", "", ""),
                                     row("000104", "0000", "NOP       ", "nop", "h.asm"),
                                     row("000106", "ef05", "GOTO      ???", "goto", "h.asm"),
                                     row("000108", "0002", "??? Illegal Opcode", "bad", "h.asm"),
                                     row("00010a", "ec05", "CALL      0x20a,0x0", "call2", "h.asm"),
                                     row("000110", "0000", "", "after", "h.asm"),
                                     row("00010e", "0000", "NOP       ", "nop2", "h.asm")}));
}

TEST(Listing, RecordsGoToTheDirectoryOfTheirAddress) {
  for (uint16_t proc : {kLark, kHawk}) {
    TempDir dir;
    writeProgram(dir, {.proc = proc,
                       .text = "far\nnone\n",
                       .paddr = 0x12340,
                       .code = words({0x3000, 0x3001, 0x3002, 0x3003, 0x3004, 0x3005}),
                       .lines = {{1, 0x12345}}});

    Listing run(dir.path(), {"prog.cof"});
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    // 2 bytes per location: byte 0x2468a lies in directory 2; Hawk: byte 0x12345 in directory 1.
    size_t d = proc == kHawk ? 1 : 2;
    EXPECT_EQ(lineInfo(dir.file("prog.cod"), d), (std::vector<Rec>{{0, 0x80, 1, 0x2345}})) << proc;
    EXPECT_EQ(lineInfo(dir.file("prog.cod"), 0), concatRecs({bannerRecords(1), {{0, 0x90, 2, 0}}})) << proc;
  }
}

TEST(Listing, MissingSourceFileSkipsEverythingItStandsFor) {
  TempDir dir;
  writeText(dir.file("good.asm"), "g1\ng2\ng3\n");
  writeText(dir.file("sub.inc"), "s1\n");
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  exe.file("good.asm");
  exe.file("missing.inc", 1);
  exe.file("sub.inc", 1);  // included by the missing file: not listed
  exe.eof();
  exe.listSwitch(false, 2);  // the missing file's own switch: not applied to its parent
  exe.eof();
  exe.eof();
  exe.file("missing.asm");  // a missing top-level file with an include of its own
  exe.file("sub.inc", 0);
  exe.eof();
  exe.eof();
  exe.write(dir.file("prog.cof"));

  Listing run(dir.path(), {"/v", "prog.cof"});
  ASSERT_EQ(run.result.status, 0) << run.result.out;
  EXPECT_EQ(run.lines(dir.file("prog.lst")),
            concat({banner(true),
                    {row("", "", "", "g1", "good.asm"), row("", "", "", "g2", "good.asm"),
                     row("", "", "", "g3", "good.asm")}}));
  std::string warning = "Warning - Could not open source file '%s'.\nThis file will not be present in the list file.\n";
  char a[256], b[256];
  std::snprintf(a, sizeof a, warning.c_str(), "missing.inc");
  std::snprintf(b, sizeof b, warning.c_str(), "missing.asm");
  EXPECT_NE(run.result.out.find(std::string(a) + b + "Errors    : 0\nWarnings  : 2\n\n"), std::string::npos)
      << run.result.out;

  // Without /v the warnings only count.
  auto quiet = sandril(dir.path(), {"prog.cof"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("Warning"), std::string::npos);
}

// What sandril prints for a run with this one warning.
std::string warnedRun(const std::string &warning) {
  return std::string(Version::coff2cod()) + "\n" + Version::notice() + "\nWarning - " + warning +
         "\nErrors    : 0\n\n";
}

// The lines of a listing with the banner's date replaced by the mark, unchecked.
std::vector<std::string> undatedListing(const std::string &path) {
  std::vector<std::string> lines = listingLines(path);
  for (std::string &line : lines)
    if (line.rfind("Listing File Generated: ", 0) == 0) line = kDateMark;
  return lines;
}

std::string unreadable(const std::string &name, const std::string &reason) {
  return "Could not read source file '" + name + "': " + reason +
         ".\nThis file will not be present in the list file.";
}

// A source that is there but cannot be read is no source left behind elsewhere: the
// warning shows without /v (not with /q), the listing goes on without the file, and
// the run ends with 0. Things in a source's place that are no file to read, and (as a
// user other than root, whom no permission stops) a file without read permission and
// one in a directory without search permission. Where root has no other user to be,
// the system refuses the source's open instead, as it would refuse that user.
TEST(Listing, SourceThatIsThereButCannotBeReadIsReportedWithoutVerbose) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("dir.asm").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.asm").c_str(), 0644), 0);
  writeText(dir.file("closed.asm"), "c1\n");
  ASSERT_EQ(::chmod(dir.file("closed.asm").c_str(), 0), 0);
  ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0755), 0);
  writeText(dir.file("locked/b.asm"), "b1\n");
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0600), 0);
  testsupport::Unprivileged other("sandril", dir.path());
  struct Case {
    std::string source;
    std::string reason;
    bool asOther;
  } cases[] = {{"dir.asm", "Is a directory", false},
               {"fifo.asm", "not a regular file", false},
               {"closed.asm", "Permission denied", true},
               {"locked/b.asm", "Permission denied", true}};
  std::string unrun;
  for (const Case &c : cases) {
    writeTwoSources(dir, c.source);
    // Outputs of the run before, which another user may not replace.
    for (const char *output : {"prog.lst", "prog.cod"}) ::unlink(dir.file(output).c_str());
    testsupport::RunResult r;
    if (!c.asOther) {
      r = sandril(dir.path(), {"prog.cof"});
    } else if (other.possible()) {
      r = other.run({"prog.cof"}, dir.path());
    } else {
      bool followed = false;
      r = testsupport::runFailingCalls(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(),
                                       {SYS_openat, EACCES, c.source}, followed);
      if (!followed) {
        unrun += " " + c.source;
        continue;
      }
    }
    EXPECT_EQ(r.status, 0) << c.source;
    EXPECT_EQ(r.out, warnedRun(unreadable(c.source, c.reason)));
    EXPECT_EQ(undatedListing(dir.file("prog.lst")), onePage({row("", "", "", "a1", "a.asm")})) << c.source;
  }
  writeTwoSources(dir, "dir.asm");
  auto quiet = sandril(dir.path(), {"/q", "prog.cof"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  if (!unrun.empty()) GTEST_SKIP() << "no other user to be and no process can be traced here; not run:" << unrun;
}

// A source of lines 100001, 100002 and on: more than one piece of a read.
std::string numberedLines(int count, int first = 100001) {
  std::string text;
  for (int k = 0; k < count; ++k) text += std::to_string(first + k) + "\n";
  return text;
}

// The system's failures, injected: an open, the look at the status of the file opened,
// or a read before or after the first lines of the file. Lines read before a read
// failed stay listed, and the warning says so.
TEST(Listing, SourceThatFailsToBeReadIsListedAsFarAsItWasRead) {
  TempDir dir;
  // Line k reads 100000 + k.
  writeText(dir.file("b.asm"), numberedLines(20000));
  writeTwoSources(dir, "b.asm");
  struct Case {
    testsupport::FailedCall failure;
    std::string reason;
  } cases[] = {{{SYS_openat, EMFILE, "b.asm"}, "Too many open files"},
               {{SYS_openat, EACCES, "b.asm"}, "Permission denied"},
               {{SYS_newfstatat, EIO, "b.asm"}, "Input/output error"},
               {{SYS_pread64, EIO, "b.asm"}, "Input/output error"},
               {{SYS_pread64, EIO, "b.asm", 1}, "Input/output error"}};
  for (const Case &c : cases) {
    bool followed = false;
    auto r = testsupport::runFailingCalls(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), c.failure,
                                          followed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    EXPECT_EQ(r.status, 0) << c.reason;
    std::vector<std::string> rows = {row("", "", "", "a1", "a.asm")};
    if (c.failure.skip == 0) {
      EXPECT_EQ(r.out, warnedRun(unreadable("b.asm", c.reason)));
    } else {
      // As far as the first read reached: whole lines, at least one, not all.
      const std::string mark = "in the list file beyond line ";
      const size_t at = r.out.find(mark);
      ASSERT_NE(at, std::string::npos) << r.out;
      const int listed = std::atoi(r.out.c_str() + at + mark.size());
      EXPECT_GT(listed, 0);
      EXPECT_LT(listed, 20000);
      EXPECT_EQ(r.out, warnedRun("Could not read source file 'b.asm': " + c.reason +
                                 ".\nThis file will not be present in the list file beyond line " +
                                 std::to_string(listed) + "."));
      for (int k = 1; k <= listed; ++k) rows.push_back(row("", "", "", std::to_string(100000 + k), "b.asm"));
    }
    EXPECT_EQ(undatedListing(dir.file("prog.lst")), onePage(rows)) << c.reason;
  }
}

// A source copied over in place while it is read (by an editor saving it, say): before
// its first read, right after it was opened, or between two reads of it. A listing of
// two versions of it would show neither, so the run refuses it and writes neither
// output.
TEST(Listing, SourceChangedWhileItIsReadIsRefused) {
  TempDir dir;
  const std::string before = numberedLines(20000), after = numberedLines(20000, 200001);
  writeTwoSources(dir, "b.asm");
  for (unsigned nth : {1u, 2u}) {
    writeText(dir.file("b.asm"), before);
    bool followed = false, rewritten = false;
    auto r = testsupport::rewriteBeforeReading(
        testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), "b.asm",
        [nth](const testsupport::Child::FileRead &read) { return read.nth == nth; },
        std::vector<uint8_t>(after.begin(), after.end()), followed, rewritten);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(rewritten) << r.out;
    EXPECT_EQ(r.out, std::string(Version::coff2cod()) + "\n" + Version::notice() +
                         "\nError - Source file 'b.asm' changed while it was being read.\nErrors    : 1\n\n")
        << nth;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(testsupport::exists(dir.file("prog.lst")));
    EXPECT_FALSE(testsupport::exists(dir.file("prog.cod")));
  }
}

// A source whose status alone changes while it is read (a chmod, an access time set,
// a new link to it), right after it was opened, holds the bytes it held: it is listed
// as it would have been. One too large to be held is read through a window, and
// nothing read is left to prove its bytes the same: the run says what it saw.
TEST(Listing, SourceWhoseStatusChangedWhileItIsReadIsListed) {
  TempDir dir;
  writeText(dir.file("b.asm"), numberedLines(20000));
  writeTwoSources(dir, "b.asm");
  Listing unchanged(dir.path(), {"prog.cof"});
  ASSERT_EQ(unchanged.result.status, 0) << unchanged.result.out;
  const std::vector<std::string> listing = unchanged.lines(dir.file("prog.lst"));
  for (const testsupport::StatusChange &change : testsupport::statusChanges()) {
    bool followed = false, changed = false;
    auto r = testsupport::changeBeforeReading(
        testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), "b.asm",
        [](const testsupport::Child::FileRead &read) { return read.nth == 1; }, change.apply, followed, changed);
    if (!followed) GTEST_SKIP() << "no process can be followed here";
    ASSERT_TRUE(changed) << change.name;
    EXPECT_EQ(r.out, unchanged.result.out) << change.name;
    EXPECT_EQ(r.status, 0) << change.name;
    EXPECT_EQ(undatedListing(dir.file("prog.lst")), listing) << change.name;
  }

  // 65 MiB of a sparse file, beyond what the listing holds.
  ASSERT_EQ(::truncate(dir.file("b.asm").c_str(), off_t{65} << 20), 0);
  for (const char *output : {"prog.lst", "prog.cod"}) ::unlink(dir.file(output).c_str());
  bool followed = false, changed = false;
  auto r = testsupport::changeBeforeReading(
      testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), "b.asm",
      [](const testsupport::Child::FileRead &read) { return read.nth == 2; },
      testsupport::statusChanges().front().apply, followed, changed);
  if (!followed) GTEST_SKIP() << "no process can be followed here";
  ASSERT_TRUE(changed);
  EXPECT_EQ(r.out, std::string(Version::coff2cod()) + "\n" + Version::notice() +
                       "\nError - Source file 'b.asm' had its status changed while it was being read.\nErrors    : 1"
                       "\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(testsupport::exists(dir.file("prog.lst")));
  EXPECT_FALSE(testsupport::exists(dir.file("prog.cod")));
}

// A source too large to be held is read through a window. A read of it that fails
// after the file changed is a change, as for a source held whole: the run refuses it
// and writes neither output. On the version opened, the lines read before the failure
// are listed and the warning says so.
TEST(Listing, SourceReadThroughAWindowThatFailsIsCheckedForAChange) {
  TempDir dir;
  // Line k reads 100000 + k, in the first of 65 MiB of a sparse file.
  writeText(dir.file("b.asm"), numberedLines(20000));
  ASSERT_EQ(::truncate(dir.file("b.asm").c_str(), off_t{65} << 20), 0);
  writeTwoSources(dir, "b.asm");
  // The whole lines of the first window.
  const int listed = static_cast<int>((64u << 10) / numberedLines(1).size());
  std::vector<std::string> rows = {row("", "", "", "a1", "a.asm")};
  for (int k = 1; k <= listed; ++k) rows.push_back(row("", "", "", std::to_string(100000 + k), "b.asm"));
  struct Case {
    const char *name;
    std::function<void(const std::string &)> change;
    bool refused;
  } cases[] = {{"unchanged", [](const std::string &) {}, false},
               {"grown", [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), off_t{66} << 20), 0); },
                true}};
  for (const Case &c : cases) {
    for (const char *output : {"prog.lst", "prog.cod"}) ::unlink(dir.file(output).c_str());
    bool followed = false, changed = false;
    // The change comes before the second read of the window, which fails.
    auto r = testsupport::changeBeforeReadingFailing(
        testsupport::programPath("sandril"), {"prog.cof"}, dir.path(), "b.asm",
        [](const testsupport::Child::FileRead &read) { return read.nth == 2; }, c.change,
        {SYS_pread64, EIO, "b.asm", 1}, followed, changed);
    if (!followed) GTEST_SKIP() << "no process can be traced here";
    ASSERT_TRUE(changed) << c.name;
    if (c.refused) {
      EXPECT_EQ(r.out, std::string(Version::coff2cod()) + "\n" + Version::notice() +
                           "\nError - Source file 'b.asm' changed while it was being read.\nErrors    : 1\n\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(testsupport::exists(dir.file("prog.lst")));
      EXPECT_FALSE(testsupport::exists(dir.file("prog.cod")));
    } else {
      EXPECT_EQ(r.out, warnedRun("Could not read source file 'b.asm': Input/output error.\nThis file will not be "
                                 "present in the list file beyond line " +
                                 std::to_string(listed) + "."));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(undatedListing(dir.file("prog.lst")), onePage(rows));
    }
  }
}

// Each source being listed holds its bytes, not a descriptor: sources included one
// inside the other, deeper than the descriptors the run may have, are all listed.
TEST(Listing, NestedSourcesAreListedOnFewDescriptors) {
  TempDir dir;
  Exe exe(kLark);
  exe.section("code", kCode, 0, words({0}));
  std::vector<std::string> rows;
  const int depth = 12;
  for (int k = 0; k < depth; ++k) {
    const std::string name = numbered("s", k) + ".inc";
    writeText(dir.file(name), numbered("in", k) + "\n" + numbered("out", k) + "\n");
    // Each but the first included after the first line of the one it lies in.
    if (k == 0)
      exe.file(name);
    else
      exe.file(name, 1);
    rows.push_back(row("", "", "", numbered("in", k), name));
  }
  for (int k = depth; k-- > 0;) {
    exe.eof();
    rows.push_back(row("", "", "", numbered("out", k), numbered("s", k) + ".inc"));
  }
  exe.write(dir.file("prog.cof"));
  auto r = testsupport::run(testsupport::programPath("sandril"), {"prog.cof"}, dir.path(),
                            [] { testsupport::limitDescriptors(6); });
  EXPECT_EQ(r.out, std::string(Version::coff2cod()) + "\n" + Version::notice() + "\nErrors    : 0\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(undatedListing(dir.file("prog.lst")), onePage(rows));
}

TEST(Listing, LongAndOddSourceLinesKeepLineNumbers) {
  TempDir dir;
  std::string longLine(3000, 'x');
  writeProgram(dir, {.text = std::string("one\0cut\r\n", 9) + longLine + "\r\nthree\r\n",
                     .code = words({0x3003}),
                     .lines = {{3, 0}}});

  // The listing shows the first 1023 characters of a longer line.
  EXPECT_EQ(listingOf(dir), onePage({row("", "", "", "one", "a.asm"), row("", "", "", longLine.substr(0, 1023), "a.asm"),
                                     row("000000", "3003", "MOVLW     0x3", "three", "a.asm")}));
}

// A line of 512 MiB (a sparse file) is listed cut, in little memory, and the lines
// after it are listed too.
TEST(Listing, HugeSourceLineIsCutInBoundedMemory) {
  TempDir dir;
  writeProgram(dir, {.text = "one\n", .code = words({0x3003}), .lines = {{3, 0}}});
  {
    std::FILE *f = std::fopen(dir.file("a.asm").c_str(), "r+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(::fseeko(f, 0, SEEK_END), 0);
    std::fputs("big", f);
    ASSERT_EQ(::fseeko(f, off_t{512} << 20, SEEK_CUR), 0);
    std::fputs("end\r\nthree\n", f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  // The address sanitizer's shadow memory does not fit under the limit; there the
  // test still shows that the lines after the long one are listed.
  auto limitMemory = [] {
#ifndef TOVA_ADDRESS_SANITIZER
    struct rlimit limit = {256u << 20, 256u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
  };
  auto result = testsupport::run(testsupport::programPath("sandril"), {"/q", "prog.cof"}, dir.path(), limitMemory);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::string> lines = listingLines(dir.file("prog.lst"));
  size_t bannerLines = banner(true).size();
  ASSERT_GE(lines.size(), bannerLines);
  // The stray NULs of the cut line end what is shown of it.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(bannerLines), lines.end()),
            (std::vector<std::string>{row("", "", "", "one", "a.asm"), row("", "", "", "big", "a.asm"),
                                      row("000000", "3003", "MOVLW     0x3", "three", "a.asm")}));
}

TEST(Listing, WordsOutsideTheirSectionShowAsAbsent) {
  TempDir dir;
  writeText(dir.file("a.asm"), "below\npast\ninside\nodd\n");
  Exe exe(kHawk);
  exe.section("code", kCode, 0x10, words({0x0E05}));
  exe.section("tail", kCode, 0x20, {0x00, 0x00, 0x12});  // its last word has one byte only
  uint32_t f = exe.file("a.asm");
  exe.eof();
  exe.line("code", f, 1, 0x0F);
  exe.line("code", f, 2, 0x12);
  exe.line("code", f, 3, 0x10);
  exe.line("tail", f, 4, 0x22);
  exe.write(dir.file("prog.cof"));

  EXPECT_EQ(listingOf(dir), onePage({row("00000f", "", "", "below", "a.asm"), row("000012", "", "", "past", "a.asm"),
                                     row("000010", "0e05", "MOVLW     0x5", "inside", "a.asm"),
                                     row("000022", "", "", "odd", "a.asm")}));
}

TEST(Listing, ExecutableWithoutFilesListsOnlyTheBanner) {
  TempDir dir;
  Exe exe(kKite);
  exe.section("code", kCode, 0, words({0}));
  exe.symbol("main", 0, 1, kExternal);
  exe.write(dir.file("prog.cof"));

  EXPECT_EQ(listingOf(dir), banner(true));
  EXPECT_EQ(lineInfo(dir.file("prog.cod"), 0), bannerRecords(1));
}

TEST(Listing, NoListingLeavesTheCodFileWithoutLineInfo) {
  TempDir dir;
  writeProgram(dir);

  auto r = sandril(dir.path(), {"-d", "prog.cof"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(testsupport::exists(dir.file("prog.lst")));
  EXPECT_TRUE(lineInfo(dir.file("prog.cod"), 0).empty());
}

}  // namespace
