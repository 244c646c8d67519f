// _telvar run as a process on objects built in code: placement on each family,
// the partial map file it leaves, and the refusals of the call-graph steps.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "CoffBuilder.h"
#include "GraphFixture.h"
#include "Process.h"

namespace {

using placetest::Fn;
using testsupport::CoffBuilder;

const std::string kBanner = "TELVAR 3.10.03, Linker\nPart of the Telvar tool chain; no warranties\n";
// A placement that succeeds goes on to the steps after it; the executable's name is
// taken by a directory, so the link stops when it writes and the partial map stays.
const std::string kAfterPlacement = "Error - Could not open Coff file 'a.cof' for writing.\n";

// The closing lines of a failed run: the message, an error count of one, then a blank line.
std::string errorEnd(const std::string &message) { return "Error - " + message + "\nErrors    : 1\n\n"; }

// The map file is a text file: its lines end in CR LF.
std::string crlf(const std::string &text) {
  // Example: "a\nb" becomes "a\r\nb".
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The <date> placeholder matches what map() puts in place of the creation date.
const std::string kMapHead =
    "TELVAR 3.10.03, Linker\n"
    "Linker Error Map File - Created <date>\n"
    "\n"
    "*Warning* - This is only a partial map file due to a link time error.\n"
    "   Only sections which were allocated prior to the error are shown below.\n"
    "\n";
const std::string kColumns =
    "    Memory      Start        End              Section    Address Size(Bytes)\n"
    " ---------  ---------  ---------            ---------  ---------  ---------\n";

struct Telvar : ::testing::Test {
  testsupport::TempDir dir;

  // Writes the script and then makes a directory named a.cof. The run can then place everything
  // but fails when it writes a.cof, so the partial map file is left behind. _telvar runs inside
  // the test's temporary directory.
  testsupport::RunResult link(const std::string &script, const std::vector<std::string> &objects) {
    testsupport::writeText(dir.file("a.lkr"), script);
    std::filesystem::create_directories(dir.file("a.cof"));
    std::vector<std::string> args{"a.lkr"};
    args.insert(args.end(), objects.begin(), objects.end());
    for (const char *arg : {"/m", "a.map", "/o", "a.cof"}) args.emplace_back(arg);
    return testsupport::run(testsupport::programPath("_telvar"), args, dir.path());
  }
  // Both write overloads return the file name, so a call can sit directly in the object list given
  // to link.
  std::string write(CoffBuilder &b, const std::string &name) {
    b.writeTo(dir.file(name));
    return name;
  }
  std::string write(const Coff &coff, const std::string &name) {
    testsupport::writeBytes(dir.file(name), testsupport::imageOf(coff));
    return name;
  }
  bool hasMap() { return testsupport::exists(dir.file("a.map")); }
  // The map file with the creation date masked.
  std::string map() {
    std::string text = testsupport::readText(dir.file("a.map"));
    const std::string created = "Created ";
    auto at = text.find(created);
    if (at == std::string::npos) return text;
    at += created.size();
    // Replaces the text between "Created " and the next CR with <date>; if no CR follows, the
    // count becomes npos and the rest of the text is replaced.
    return text.replace(at, text.find('\r', at) - at, "<date>");
  }
};

// ---- every section kind on each family ----

struct Family {
  const char *name;
  // procType and romBits are passed to the builder's processor() call as they stand.
  uint16_t procType;
  uint16_t romBits;
  std::string map;
};

TEST_F(Telvar, EverySectionKindOnEachFamily) {
  const std::string script =
      "CODEPAGE NAME=vectors START=0 END=0x3 PROTECTED\n"
      "CODEPAGE NAME=page START=0x4 END=0x7FF\n"
      "SHAREBANK NAME=share START=0x70 END=0x7F\n"
      "DATABANK NAME=gpr START=0x20 END=0x6F\n"
      "ACCESSBANK NAME=acc START=0x0 END=0xF\n"
      "SECTION NAME=reset ROM=vectors\n"
      "SECTION NAME=tables ROM=page\n"
      "STACK SIZE=0x10 RAM=gpr\n";
  // 12- and 14-bit program words hold a data byte each: images and the table
  // are twice as long there. Hawk's table is of the wide form.
  const Family families[] = {
      {"Wren", 0x2024, 12,
       "      page     0x0004     0x07ff               tables     0x0004     0x0004\n"
       "                                               .cinit     0x0006     0x0010\n"
       "                                                .text     0x000e     0x000a\n"
       "                                             .idata_i     0x0013     0x0006\n"},
      {"Lark", 0x4068, 14,
       "      page     0x0004     0x07ff               tables     0x0004     0x0004\n"
       "                                               .cinit     0x0006     0x0010\n"
       "                                                .text     0x000e     0x000a\n"
       "                                             .idata_i     0x0013     0x0006\n"},
      {"Kite", 0x6001, 16,
       "      page     0x0004     0x07ff               tables     0x0004     0x0004\n"
       "                                               .cinit     0x0006     0x0008\n"
       "                                                .text     0x000a     0x000a\n"
       "                                             .idata_i     0x000f     0x0004\n"},
      // Byte addresses: the code section moves to the next even address.
      {"Hawk", 0x801C, 8,
       "      page     0x0004     0x07ff               tables     0x0004     0x0004\n"
       "                                               .cinit     0x0008     0x000e\n"
       "                                                .text     0x0016     0x000a\n"
       "                                             .idata_i     0x0020     0x0003\n"},
  };
  for (const Family &f : families) {
    SCOPED_TRACE(f.name);
    CoffBuilder b("a.o");
    b.processor(f.procType, f.romBits, 8);
    int text = b.section(".text", STYP_TEXT, std::vector<uint8_t>(10, 0));
    // reset is absolute at 0 and also named by a directive for the PROTECTED vectors page, the
    // only section that enters it.
    b.section("reset", STYP_TEXT | STYP_ABS, {0, 0}, 0);
    b.section("tables", STYP_ROMDATA, {1, 2, 3, 4});
    b.section(".idata", STYP_DATA, {1, 2, 3});
    b.bss(".udata", 5);
    b.section("fixed", STYP_BSS | STYP_ABS, {0, 0}, 0x68);
    b.section("shared", STYP_BSS | STYP_SHARED, {0, 0});
    b.section("near", STYP_BSS | STYP_ACCESS, {0, 0, 0});
    // Gives the object a main function in .text; without main the link stops with "unable to
    // resolve symbol 'main'", as the call-graph cases show.
    b.function("main", static_cast<int16_t>(text), 0);
    auto r = link(script, {write(b, "a.o")});
    // Placement succeeds on every family, so the only error is the failed write of a.cof.
    EXPECT_EQ(r.out, kBanner + kAfterPlacement + "Errors    : 1\n\n");
    EXPECT_EQ(r.status, 1);
    // .udata (5 bytes) takes the tightest hole, the 6 bytes behind the fixed section.
    EXPECT_EQ(map(), crlf(kMapHead + "CODEPAGES:\n" + kColumns +
                         "   vectors     0x0000     0x0003                reset     0x0000     " +
                         "0x0002" + "\n\n" + f.map + "\n\n" +
                         "SHAREBANKS:\n" + kColumns +
                         "     share     0x0070     0x007f               shared     0x0070     0x0002\n\n\n"
                         "DATABANKS:\n" + kColumns +
                         "       gpr     0x0020     0x006f               .stack     0x0020     0x0010\n"
                         "                                               .idata     0x0030     0x0003\n"
                         "                                                fixed     0x0068     0x0002\n"
                         "                                               .udata     0x006a     0x0005\n\n\n"
                         "ACCESSBANKS:\n" + kColumns +
                         "       acc     0x0000     0x000f                 near     0x0000     0x0003\n\n\n"));
  }
}

// The table and the directives' sections first, in directive order; then the
// rest largest first, equal sizes in descending name order, an image at its
// data section's place.
TEST_F(Telvar, PlacementOrderInTheMap) {
  CoffBuilder b("a.o");
  // On 16-bit words every address holds 2 bytes.
  b.processor(0x6001, 16, 8);
  for (const char *name : {"first", "second"}) b.section(name, STYP_ROMDATA, std::vector<uint8_t>(4, 0));
  for (const char *name : {"a", "b"}) b.section(name, STYP_ROMDATA, std::vector<uint8_t>(8, 0));
  b.section("c", STYP_ROMDATA, std::vector<uint8_t>(16, 0));
  b.section("d", STYP_DATA, {1, 2});
  auto r = link("CODEPAGE NAME=page START=0 END=0xFF\n"
                "DATABANK NAME=gpr START=0x20 END=0x7F\n"
                "SECTION NAME=second ROM=page\n"
                "SECTION NAME=first ROM=page\n"
                "SECTION NAME=.cinit ROM=page\n",
                {write(b, "a.o")});
  EXPECT_EQ(r.out, kBanner + kAfterPlacement + "Errors    : 1\n\n");
  const std::string text = map();
  // Worked addresses: .cinit (8 bytes) takes 0-3, second 4-5, first 6-7, c (16 bytes) 8-0xf, b
  // 0x10-0x13, a 0x14-0x17, and d_i (2 bytes) at 0x18. d_i comes last because its data section d
  // is the smallest.
  EXPECT_EQ(text.substr(0, text.find("SHAREBANKS:")),
            crlf(kMapHead + "CODEPAGES:\n" + kColumns +
                 "      page     0x0000     0x00ff               .cinit     0x0000     0x0008\n"
                 "                                               second     0x0004     0x0004\n"
                 "                                                first     0x0006     0x0004\n"
                 "                                                    c     0x0008     0x0010\n"
                 "                                                    b     0x0010     0x0008\n"
                 "                                                    a     0x0014     0x0008\n"
                 "                                                  d_i     0x0018     0x0002\n\n\n"));
}

// ---- failures ----

TEST_F(Telvar, APlacementFailureLeavesThePartialMapOfWhatWasPlaced) {
  CoffBuilder b("a.o");
  b.processor(0x4068, 14, 8);
  b.section("big", STYP_TEXT, std::vector<uint8_t>(0x40, 0));
  b.section("small", STYP_TEXT, {0, 0});
  b.section("fixed", STYP_TEXT | STYP_ABS, {0, 0, 0, 0}, 0x2);
  b.bss("vars", 4);
  // page0 and page1 hold 16 locations each, too few for the 0x40-byte big. The stack has no RAM,
  // so it goes to a data bank.
  auto r = link("CODEPAGE NAME=page0 START=0 END=0xF\n"
                "CODEPAGE NAME=page1 START=0x10 END=0x1F\n"
                "DATABANK NAME=gpr START=0x20 END=0x2F\n"
                "DATABANK NAME=gpr1 START=0xA0 END=0xAF\n"
                "STACK SIZE=4\n",
                {write(b, "a.o")});
  // small and vars are never placed, because big, the largest unassigned section, fails first.
  EXPECT_EQ(r.out, kBanner + errorEnd("section 'big' can not fit the section. Section 'big' length=0x00000040"));
  EXPECT_EQ(r.status, 1);
  // Placed before the failure: the absolute section, the stack and the table,
  // which takes the tightest hole, the two locations before the absolute section.
  EXPECT_EQ(map(), crlf(kMapHead + "CODEPAGES:\n" + kColumns +
                        "     page0     0x0000     0x000f               .cinit     0x0000     0x0004\n"
                        "                                                fixed     0x0002     0x0004\n\n"
                        "     page1     0x0010     0x001f                                           \n\n\n"
                        "SHAREBANKS:\n\n"
                        "DATABANKS:\n" + kColumns +
                        "       gpr     0x0020     0x002f               .stack     0x0020     0x0004\n\n"
                        "      gpr1     0x00a0     0x00af                                           \n\n\n"
                        "ACCESSBANKS:\n\n"));
}

TEST_F(Telvar, AnActivationRecordLargerThanEveryBank) {
  CoffBuilder b("a.o");
  b.processor(0x4068, 14, 8);
  int text = b.section(".text", STYP_TEXT, {0, 0});
  // A 0x20-byte record against two data banks of 0x10 bytes each.
  int record = b.section("ar_main", STYP_ACTREC, std::vector<uint8_t>(0x20, 0));
  aux_fcn head;
  head.x_actscnum = static_cast<int16_t>(record);
  b.function("main", static_cast<int16_t>(text), 0, C_EXT, head);
  auto r = link("CODEPAGE NAME=page START=0 END=0x7FF\n"
                "DATABANK NAME=gpr START=0x20 END=0x2F\n"
                "DATABANK NAME=gpr1 START=0xA0 END=0xAF\n",
                {write(b, "a.o")});
  EXPECT_EQ(r.out, kBanner + errorEnd("section 'ar_main' can not fit the section. Section 'ar_main' length=0x00000020"));
  EXPECT_EQ(r.status, 1);
  // Even this failure writes a map file, unlike the call-graph refusals below.
  EXPECT_TRUE(hasMap());
}

// Records of functions that never run together share their locations. The map
// shows each record with the block it was packed into: one block of 8 bytes
// holds a's 8 bytes beside c's and b's 4 each, since only b and c interfere.
TEST_F(Telvar, OverlaidRecordsInThePartialMap) {
  CoffBuilder b("a.o");
  b.processor(0x4068, 14, 8);
  int text = b.section(".text", STYP_TEXT, {0, 0});
  int ra = b.section("ra", STYP_ACTREC, std::vector<uint8_t>(8, 0));
  int rb = b.section("rb", STYP_ACTREC, std::vector<uint8_t>(4, 0));
  int rc = b.section("rc", STYP_ACTREC, std::vector<uint8_t>(4, 0));
  auto head = [](int section) {
    aux_fcn fcn;
    fcn.x_actscnum = static_cast<int16_t>(section);
    return fcn;
  };
  // Slots: main 0-3, a 4-5, b 6-8, c 9-10.
  b.function("main", static_cast<int16_t>(text), 0, C_EXT, aux_fcn{}, {4, 6});
  b.function("a", static_cast<int16_t>(text), 0, C_EXT, head(ra));
  b.function("b", static_cast<int16_t>(text), 0, C_EXT, head(rb), {9});
  b.function("c", static_cast<int16_t>(text), 0, C_EXT, head(rc));
  auto r = link("CODEPAGE NAME=page START=0 END=0x7FF\n"
                "DATABANK NAME=gpr START=0x20 END=0x7F\n",
                {write(b, "a.o")});
  EXPECT_EQ(r.out, kBanner + kAfterPlacement + "Errors    : 1\n\n");
  const std::string text0 = map();
  // Only the data-bank part of the map is compared; all three records start at 0x20 and show the
  // size of the 8-byte block they share.
  const std::string banks = text0.substr(text0.find("DATABANKS:"));
  EXPECT_EQ(banks, crlf("DATABANKS:\n" + kColumns +
                        "       gpr     0x0020     0x007f                   ra     0x0020     0x0008\n"
                        "                                                   rb     0x0020     0x0008\n"
                        "                                                   rc     0x0020     0x0008\n\n\n"
                        "ACCESSBANKS:\n\n"));
}

TEST_F(Telvar, CallGraphRefusalsEndWithStatusMinusOneAndNoMap) {
  struct Case {
    const char *what;
    std::vector<Fn> fns;
    std::string message;
  };
  Fn pointer{"main", {}, "ar_m"};
  // main calls through a pointer, which is refused while overlaid records are in use.
  pointer.pointerCall = true;
  // h1 interrupts main; h2 interrupts h1 and calls it back: the cycle runs
  // through both interrupt kinds.
  Fn h1{"h1", {}, "ar_h1"};
  h1.interrupt = 1;
  Fn h2{"h2", {"h1"}};
  h2.interrupt = 2;
  const Case cases[] = {
      {"no main", {{"start", {}, "ar_s"}}, "unable to resolve symbol 'main'"},
      {"pointer call", {pointer}, "higher order function calls not supported yet in the presence of the overlay storage class"},
      {"recursion", {{"main", {"main"}, "ar_m"}},
       "Recursion not supported for functions with locals of \"overlay\" storage class: main"},
      {"cycle through interrupts", {{"main", {}}, h1, h2},
       "Recursion not supported for functions with locals of \"overlay\" storage class: h1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, without an a.cof directory, so no file from an earlier case
    // can satisfy the checks below.
    testsupport::TempDir fresh;
    auto built = placetest::object("a.o", c.fns, 0x4068);
    testsupport::writeBytes(fresh.file("a.o"), testsupport::imageOf(built.coff));
    testsupport::writeText(fresh.file("a.lkr"), "CODEPAGE NAME=page START=0 END=0x7FF\nDATABANK NAME=gpr START=0x20 END=0x7F\n");
    auto r = testsupport::run(testsupport::programPath("_telvar"), {"a.lkr", "a.o", "/m", "a.map", "/o", "a.cof"},
                              fresh.path());
    EXPECT_EQ(r.out, kBanner + errorEnd(c.message));
    // Call-graph refusals end with status 255, where placement failures end with 1.
    EXPECT_EQ(r.status, 255);
    // Neither a map file nor an output file is written.
    EXPECT_FALSE(testsupport::exists(fresh.file("a.map")));
    EXPECT_FALSE(testsupport::exists(fresh.file("a.cof")));
  }
}

}  // namespace
