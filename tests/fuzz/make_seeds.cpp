// make_seeds DIR: writes the seed corpus of every fuzz target into DIR/<target>/,
// made with the fixture builder and the project's own writers, so that no binary
// input is kept in the repository.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CoffBuilder.h"
#include "FuzzSupport.h"
#include "LinkScripts.h"
#include "Process.h"
#include "cod/Coff2Cod.h"
#include "coff/Archive.h"
#include "common/Error.h"

using testsupport::CoffBuilder;

namespace {

// Absolute output directory, set once in main before any seed is written. A relative DIR is joined
// to the directory main starts in, before fuzzsupport::setUp moves the process, so the name still
// points to the same place afterwards.
std::string gOut;

// Per-family values that the builders need: the processor type and program memory width for the
// optional header, and two instruction words to fill code sections.
struct Family {
  const char *name;
  uint16_t procType;
  uint32_t romWidth;
  uint16_t movlw;  // MOVLW 0x55 of the family
  uint16_t nop;
};

// The order matters: a family's index (&f - kFamilies) selects its linker script and becomes the
// pick byte of its link seeds, so the indices run 0 to 3.
const Family kFamilies[] = {{"wren", 0x2024, 12, 0x0C55, 0x0000},
                            {"lark", 0x4068, 14, 0x3055, 0x0000},
                            {"kite", 0x6001, 16, 0xB055, 0x0000},
                            {"hawk", 0x801C, 8, 0x0E55, 0x0000}};

// Packs each 16-bit word low byte first. For example, {0x0C55, 0x0000} gives 55 0C 00 00.
std::vector<uint8_t> words(std::initializer_list<uint16_t> ws) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : ws) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

// std::string holds NUL bytes, so binary images pass through seed and joinPieces unchanged.
std::string bytesOf(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// The target directory is created on every call and mkdir's result is ignored, so one that already
// exists is fine.
void seed(const std::string &target, const std::string &name, const std::string &bytes) {
  std::string dir = gOut + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  testsupport::writeBytes(dir + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// An object of the family: code calling an external function, initialised and
// uninitialised data, and the line numbers and symbols an assembler leaves.
CoffBuilder object(const Family &f, const std::string &name, const std::string &function,
                   const std::string &callee) {
  CoffBuilder b(name);
  b.processor(f.procType, f.romWidth, 8);
  // The 0x801C family names its code section ".code"; the others use "PROG".
  const std::string codeName = f.procType == 0x801C ? ".code" : "PROG";
  // Four words, eight bytes: movlw, nop, nop, movlw.
  int code = b.section(codeName, STYP_TEXT, words({f.movlw, f.nop, f.nop, f.movlw}));
  int idata = b.section(".idata_" + function, STYP_DATA, {1, 2, 3, 4});
  int udata = b.bss(".udata_" + function, 4);
  uint32_t file = b.file(function + ".asm");
  uint32_t fn = b.function(function, static_cast<int16_t>(code), 0);
  // The external variable lives in the uninitialised section and the static table in the
  // initialised one. The relocation below refers to the variable's symbol index.
  uint32_t var = b.symbol(function + "_var", 0, static_cast<int16_t>(udata), C_EXT);
  b.symbol(function + "_table", 0, static_cast<int16_t>(idata), C_STAT);
  b.line(codeName, file, 3, 0, fn).line(codeName, file, 4, 2);
  b.reloc(codeName, 0, var, RELOCT_F);
  // An empty callee makes a leaf object with no undefined symbol. util is built this way, which
  // ends the chain main → helper → util.
  if (!callee.empty()) {
    uint32_t ext = b.symbol(callee, 0, N_UNDEF, C_EXT);
    // The call relocation sits at offset 2 for the 0x801C family and at offset 1 for the others.
    b.reloc(codeName, f.procType == 0x801C ? 2 : 1, ext, RELOCT_CALL);
  }
  return b;
}

// An object of the family whose first symbol is an external definition of a name of
// no characters: its name field starts with a NUL but is no string-table offset.
CoffBuilder emptyNamed(const Family &f) {
  CoffBuilder b("empty.o");
  b.processor(f.procType, f.romWidth, 8);
  b.section(".empty_code", STYP_TEXT, words({f.nop}));
  b.emptyNamed(1);
  // COFF section numbers start at 1, so section 1 is .empty_code, the only section here.
  b.symbol("after_the_empty_name", 0, 1, C_EXT);
  return b;
}

// An executable of the family as the linker would leave it, with its source files.
CoffBuilder executable(const Family &f, uint32_t paddr) {
  CoffBuilder b("prog.cof");
  b.processor(f.procType, f.romWidth, 8).fileFlags(F_EXECUTABLE);
  // Code starts at paddr and ROM data at paddr + 0x40. The 8-byte uninitialised section sits at
  // 0x20, whatever paddr is.
  b.section("code", STYP_TEXT, words({f.movlw, f.nop, f.movlw}), paddr);
  b.section("rom", STYP_ROMDATA, words({0x1234}), paddr + 0x40);
  b.bss("ram", 8, 0x20);
  uint32_t a = b.file("a.asm");
  // A second .file entry whose auxiliary record names b.inc through the string table, with an
  // include line of 2.
  aux_file included;
  included.x_offset = b.string("b.inc");
  included.x_incline = 2;
  b.symbol(".file", 0, N_DEBUG, C_FILE, 0, {toSyment(included)});
  b.symbol(".nolist", 1, N_DEBUG, 107);
  b.symbol(".list", 2, N_DEBUG, 107);
  b.symbol(".eof", 0, N_DEBUG, 107);
  b.function("main", 1, paddr);
  // Longer than the eight characters a COFF symbol entry holds inline, so the name goes through
  // the string table.
  b.symbol("long_external_name", paddr + 2, 1, C_EXT);
  b.symbol(".eof", 0, N_DEBUG, 107);
  b.line("code", a, 1, paddr).line("code", a, 2, paddr + 1).line("code", a, 3, paddr + 2);
  return b;
}

// Archives the members in the order given, builds the symbol index, writes seed.lib into the
// working directory, then reads it back and deletes it. A failed write aborts the run, so the
// corpus is never left incomplete.
std::string library(const std::vector<CoffBuilder> &members) {
  Archive lib;
  lib.cName = "seed.lib";
  for (const CoffBuilder &m : members) lib.cCoffs.push_back(std::make_unique<Coff>(m.build()));
  lib.makeSymbols();
  if (!lib.write()) std::abort();
  std::vector<uint8_t> bytes = testsupport::readBytes("seed.lib");
  std::remove("seed.lib");
  return bytesOf(bytes);
}

// Converts the executable with the given page length, writes seed.cod, and returns its bytes. Both
// seed.cod and the prog.lst listing are deleted afterwards. preWrite gets a fixed value here,
// while sandril_fuzz calls it with none.
std::string codImage(const CoffBuilder &exe, int32_t pageLength) {
  Coff coff = exe.build();
  Coff2Cod converter;
  Cod *image = converter.transform(coff, pageLength, false);
  if (!image) std::abort();
  image->preWrite(1700000000);
  if (!image->write("seed.cod")) std::abort();
  std::vector<uint8_t> bytes = testsupport::readBytes("seed.cod");
  std::remove("seed.cod");
  std::remove("prog.lst");
  return bytesOf(bytes);
}

}  // namespace

// Exits with 2 on wrong usage and 1 if the working directory cannot be read. The per-family seeds
// are written first, then the family-independent ones.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return 1;
  gOut = argv[1][0] == '/' ? argv[1] : std::string(cwd) + "/" + argv[1];
  ::mkdir(gOut.c_str(), 0755);
  fuzzsupport::setUp();  // work in a directory of our own, quietly
  // a.asm and b.inc are the source names that executable() records, and codImage's conversion runs
  // in this directory.
  testsupport::writeText("a.asm", "start\n  movlw 0x55\n  nop\n  movlw 0x55\n");
  testsupport::writeText("b.inc", "; included\n  nop\n");

  for (const Family &f : kFamilies) {
    const std::string n = f.name;
    CoffBuilder main = object(f, "main.o", "main", "helper");
    CoffBuilder helper = object(f, "helper.o", "helper", "util");
    CoffBuilder util = object(f, "util.o", "util", "");
    CoffBuilder older = object(f, "old.o", "old", "helper");
    // Made from the same parts as main but with a callee that helper defines.
    older.older();
    CoffBuilder exe = executable(f, 0x10);

    seed("coff_object", n + "-object.o", bytesOf(main.image()));
    seed("coff_object", n + "-older.o", bytesOf(older.image()));
    seed("coff_object", n + "-executable.cof", bytesOf(exe.image()));

    // The library holds helper and util but not main, so each link seed still needs main to pull
    // helper and util in.
    const std::string lib = library({helper, util});
    seed("library", n + ".lib", lib);
    seed("library", n + "-one.lib", library({util}));

    // kFamilyScripts is indexed by family position, so it needs at least as many entries as
    // kFamilies.
    seed("linker_script", n + ".lkr", fuzzsupport::kFamilyScripts[&f - kFamilies].text);

    seed("cod_file", n + ".cod", codImage(exe, 0));
    seed("cod_file", n + "-paged.cod", codImage(exe, 5));

    // sandril_fuzz takes the page length from the last input byte modulo 61. The appended 0x07
    // gives 7. The unpadded seed below leaves the choice to the image's own last byte.
    seed("sandril", n + ".cof", bytesOf(exe.image()) + '\x07');
    seed("sandril", n + "-at0.cof", bytesOf(executable(f, 0).image()));
    seed("vorlan", n + ".cof", bytesOf(exe.image()));
    // vorlan_fuzz adds a range when the last byte is odd. 0x05 gives the range from 0x05 & 0x1E =
    // 0x04 to 0x7FF.
    seed("vorlan", n + "-range.cof", bytesOf(executable(f, 0).image()) + '\x05');

    // The family index as a single byte, placed first in every link seed.
    const char pick[2] = {static_cast<char>(&f - kFamilies), 0};
    using fuzzsupport::joinPieces;
    seed("link", n + "-objects.link",
         joinPieces({std::string(pick, 1), bytesOf(main.image()), bytesOf(helper.image()), bytesOf(util.image())}));
    seed("link", n + "-library.link", joinPieces({std::string(pick, 1), bytesOf(main.image()), lib}));
    seed("link", n + "-older.link", joinPieces({std::string(pick, 1), bytesOf(older.image()), lib}));
    // The empty name is the first one the libraries' index copies.
    const std::string withEmpty = library({emptyNamed(f), helper, util});
    seed("library", n + "-empty-name.lib", withEmpty);
    seed("link", n + "-empty-name.link", joinPieces({std::string(pick, 1), bytesOf(main.image()), withEmpty}));
  }

  // An empty input file.
  seed("coff_object", "empty.o", "");
  seed("linker_script", "include.lkr",
       "// comment\nINCLUDE memory.lkr\nLIBPATH a;b LKRPATH .\nFILES x.o \"y z.lib\"\n"
       "SECTION NAME=.code ROM=page0\nSTACK SIZE=0x10 RAM=gpr0\nHEAP MINSIZE=8\n");
  seed("linker_script", "self.lkr", "INCLUDE fuzz.lkr\n");
  // CR LF line ends, and an INCLUDE of a script that is not written anywhere here.
  seed("linker_script", "loop.lkr", "INCLUDE back.lkr\r\nCODEPAGE NAME=p START=0 END=1 FILL=0x12\r\n");
  // Declares SHAREBANK s twice, and gives a SECTION a ROM memory (z) that no directive declares.
  seed("linker_script", "banks.lkr",
       "SHAREBANK NAME=s START=0x70 END=0x7F PROTECTED\nSHAREBANK NAME=s START=0xF0 END=0xFF PROTECTED\n"
       "ACCESSBANK NAME=a START=0 END=0x5F\nDATABANK NAME=b START=0x80 END=0xEF\n"
       "SECTION NAME=x RAM=b\nSECTION NAME=y ROM=z\n");
  return 0;
}
