// _telvar run as a process on objects built in code: placement on each family,
// the partial map file it leaves, and the refusals of the call-graph steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoffBuilder.h"
#include "GraphFixture.h"
#include "Process.h"

namespace {

using placetest::Fn;
using testsupport::CoffBuilder;

const std::string kBanner = "TELVAR 3.10.03, Linker\nPart of the Telvar tool chain; no warranties\n";
// A placement that succeeds goes on to the steps after it; until they are built
// the link stops at the first of them, and the partial map shows the placement.
const std::string kAfterPlacement = "Error - The link stops before relocateSymbols: this step is not built yet.\n";

std::string errorEnd(const std::string &message) { return "Error - " + message + "\nErrors    : 1\n\n"; }

// The map file is a text file: its lines end in CR LF.
std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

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

  testsupport::RunResult link(const std::string &script, const std::vector<std::string> &objects) {
    testsupport::writeText(dir.file("a.lkr"), script);
    std::vector<std::string> args{"a.lkr"};
    args.insert(args.end(), objects.begin(), objects.end());
    for (const char *arg : {"/m", "a.map", "/o", "a.cof"}) args.emplace_back(arg);
    return testsupport::run(testsupport::programPath("_telvar"), args, dir.path());
  }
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
    return text.replace(at, text.find('\r', at) - at, "<date>");
  }
};

// ---- every section kind on each family ----

struct Family {
  const char *name;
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
    b.section("reset", STYP_TEXT | STYP_ABS, {0, 0}, 0);
    b.section("tables", STYP_ROMDATA, {1, 2, 3, 4});
    b.section(".idata", STYP_DATA, {1, 2, 3});
    b.bss(".udata", 5);
    b.section("fixed", STYP_BSS | STYP_ABS, {0, 0}, 0x68);
    b.section("shared", STYP_BSS | STYP_SHARED, {0, 0});
    b.section("near", STYP_BSS | STYP_ACCESS, {0, 0, 0});
    b.function("main", static_cast<int16_t>(text), 0);
    auto r = link(script, {write(b, "a.o")});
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

}  // namespace
