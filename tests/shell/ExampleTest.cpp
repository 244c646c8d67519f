// The example projects linked through telvar with the real programs, as the README's
// first command does, and their outputs read back by other readers: the HEX file by
// srec_cat, the COD file by the COD reader. Also a Hawk firmware whose INHX8S pair,
// merged back, is its INHX32 image, and the programs as cmake --install lays them out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "CaseName.h"
#include "CoffBuilder.h"
#include "ExampleProject.h"
#include "LanguageToolShared/mginst.h"
#include "LanguageToolShared/mgproc.h"
#include "Process.h"
#include "cod/Cod.h"
#include "coff/Coff.h"

using exampletest::makeProject;
using exampletest::sourcesIn;
using testsupport::readBytes;
using testsupport::readText;
using testsupport::RunResult;

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

std::string onPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Program memory of an executable as bytes at byte addresses: what the code and
// ROM-data sections hold, zeros between them.
std::vector<uint8_t> programBytes(const Coff &exe) {
  ProcessorId proc = convertTovaProcType(exe.cOptHdr.proc_type & 0xFFFF);
  uint32_t perLocation = (getRomWidth(proc) + 7) / 8;
  std::vector<uint8_t> image;
  for (const auto &[name, hdr] : exe.cScnHdr) {
    Coff::ScnType type = Coff::getScnType(hdr);
    auto data = exe.cRawData.find(name);
    if ((type != Coff::code && type != Coff::romdata) || data == exe.cRawData.end()) continue;
    size_t start = static_cast<size_t>(hdr.s_paddr) * perLocation;
    if (image.size() < start + data->second.size()) image.resize(start + data->second.size());
    std::copy(data->second.bytes(), data->second.bytes() + data->second.size(), image.begin() + start);
  }
  return image;
}

uint32_t symbolValue(const Coff &exe, const std::string &name) {
  for (size_t i = 0; i < exe.cSymbols.size(); i += 1 + numAux(exe.cSymbols[i]))
    if (Coff::getName(exe.cSymbols[i], exe.cStrTbl) == name) return exe.cSymbols[i].n_value;
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

class Example : public ::testing::TestWithParam<const char *> {
protected:
  std::string name() const { return GetParam(); }
  std::string source() const { return std::string(TOVA_SOURCE_DIR) + "/examples/" + name(); }
  std::string out(const std::string &ext) const { return dir.file(name() + ext); }

  // Makes the objects and the library, then links through telvar with extra switches.
  RunResult build(const Args &extra = {}) {
    Args args = makeProject(name(), dir.path());
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::run(testsupport::programPath("telvar"), args, dir.path());
  }

  testsupport::TempDir dir;
};

TEST_P(Example, LinksIntoEveryOutput) {
  RunResult r = build();
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char *ext : {".cof", ".map", ".cod", ".lst", ".hex"}) EXPECT_TRUE(fs::exists(out(ext))) << ext;

  std::unique_ptr<Coff> exe = Coff::make(out(".cof"));
  ASSERT_TRUE(exe);
  // Calls across objects and into the library reach their targets.
  ProcessorId proc = convertTovaProcType(exe->cOptHdr.proc_type & 0xFFFF);
  InstSet family = getInstSet(proc);
  const std::vector<uint8_t> program = programBytes(*exe);
  uint32_t perLocation = (getRomWidth(proc) + 7) / 8;
  uint32_t start = symbolValue(*exe, "start") * perLocation;
  std::vector<uint32_t> targets;
  for (uint32_t at = start; at + 1 < program.size() && targets.size() < 3; at += 2) {
    uint32_t word = program[at] | (program[at + 1] << 8);
    if (!isOpcodeValid(word, family) || getInstType(word, family) != InstType::CALL) continue;
    uint32_t target = getOperandOne(word, family);
    if (family == InstSet::Hawk) target = target * 2 + ((program[at + 2] | (program[at + 3] << 8)) & 0xFFF) * 512;
    targets.push_back(target);
  }
  EXPECT_EQ(targets, (std::vector<uint32_t>{symbolValue(*exe, "copy_init"), symbolValue(*exe, "init_counter"),
                                            symbolValue(*exe, "delay")}));

  // The listing shows the source lines beside their code.
  std::string listing = readText(out(".lst"));
  EXPECT_NE(listing.find("call    init_counter"), std::string::npos);
  EXPECT_NE(listing.find(" delay.asm\r\n"), std::string::npos);
}

TEST_P(Example, HexFileHoldsTheExecutablesProgramMemory) {
  const std::string srecCat = onPath("srec_cat");
  if (srecCat.empty()) GTEST_SKIP() << "srec_cat is not installed";
  RunResult r = build();
  ASSERT_EQ(r.status, 0) << r.out;
  std::unique_ptr<Coff> exe = Coff::make(out(".cof"));
  ASSERT_TRUE(exe);

  RunResult read = testsupport::run(srecCat, {out(".hex"), "-Intel", "-o", out(".bin"), "-Binary"});
  ASSERT_EQ(read.status, 0) << read.err;
  std::vector<uint8_t> expected = programBytes(*exe);
  EXPECT_GT(expected.size(), 0u);
  EXPECT_EQ(readBytes(out(".bin")), expected);
}

TEST_P(Example, CodFileReadsBack) {
  RunResult r = build();
  ASSERT_EQ(r.status, 0) << r.out;
  std::unique_ptr<Coff> exe = Coff::make(out(".cof"));
  ASSERT_TRUE(exe);
  std::unique_ptr<Cod> cod(Cod::make(out(".cod").c_str()));
  ASSERT_TRUE(cod);

  // Every byte of program memory is in the code blocks of its 64K page.
  const std::vector<uint8_t> program = programBytes(*exe);
  size_t mismatches = 0;
  for (const auto &[name, hdr] : exe->cScnHdr) {
    auto data = exe->cRawData.find(name);
    Coff::ScnType type = Coff::getScnType(hdr);
    if ((type != Coff::code && type != Coff::romdata) || data == exe->cRawData.end()) continue;
    ProcessorId proc = convertTovaProcType(exe->cOptHdr.proc_type & 0xFFFF);
    size_t first = static_cast<size_t>(hdr.s_paddr) * ((getRomWidth(proc) + 7) / 8);
    for (size_t at = first; at < first + data->second.size(); ++at) {
      size_t page = at >> 16, block = (at & 0xFFFF) / 512;
      ASSERT_LT(page, cod->cRawDataMap.size());
      auto found = cod->cRawDataMap[page].find(static_cast<int>(block));
      ASSERT_NE(found, cod->cRawDataMap[page].end()) << "no block for byte " << at;
      if (found->second.Bytes[at % 512] != program[at]) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);

  // Each source file the objects name, by its bare name, is among the COD file's
  // source names.
  std::vector<std::string> names;
  for (const SourceName &s : cod->cSourceName) names.push_back(s.name());
  std::vector<std::string> sources = sourcesIn(source());
  for (const std::string &src : sourcesIn(source() + "/lib")) sources.push_back(src);
  for (const std::string &src : sources)
    EXPECT_NE(std::find(names.begin(), names.end(), fs::path(src).filename().string()), names.end()) << src;
}

// The switches that concern the converters reach the real programs; a value the
// linker refuses stops the chain before them.
TEST_P(Example, SwitchesReachTheConverters) {
  struct Case {
    Args args;
    int status;
    std::vector<const char *> written, absent;
    bool silent;
  } cases[] = {
      {{"/a", "INHX8S"}, 0, {".cof", ".cod", ".lst", ".hxl", ".hxh"}, {".hex"}, false},
      {{"-D", "/n", "20"}, 0, {".cof", ".cod", ".hex"}, {".lst"}, false},
      {{"/q"}, 0, {".cof", ".cod", ".lst", ".hex"}, {}, true},
      {{"/a", "INHX99"}, 1, {}, {".cof", ".cod", ".hex"}, false},
      {{"/n", "x"}, 1, {}, {".cof", ".cod", ".hex"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front());
    for (const char *ext : {".cof", ".map", ".cod", ".lst", ".hex", ".hxl", ".hxh"}) fs::remove(out(ext));
    RunResult r = build(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const char *ext : c.written) EXPECT_TRUE(fs::exists(out(ext))) << ext;
    for (const char *ext : c.absent) EXPECT_FALSE(fs::exists(out(ext))) << ext;
    if (c.silent) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// With /s the linker writes no symbols; the converters still take the executable.
TEST_P(Example, StrippedLinkConvertsToo) {
  RunResult r = build({"/s"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::unique_ptr<Coff> exe = Coff::make(out(".cof"));
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->cSymbols.empty());
  for (const char *ext : {".cod", ".lst", ".hex"}) EXPECT_TRUE(fs::exists(out(ext))) << ext;
  std::unique_ptr<Cod> cod(Cod::make(out(".cod").c_str()));
  EXPECT_TRUE(cod);
}

INSTANTIATE_TEST_SUITE_P(Projects, Example, ::testing::Values("lark", "hawk"), testsupport::caseName);

// A Hawk firmware whose code page has FILL, with a ROM table and initialised data of odd
// sizes: the ROM image after the table and the fill after the last ROM image start at
// odd addresses. The INHX8S pair telvar writes, merged back by srec_cat, is the INHX32
// image of the same executable byte for byte.
TEST(HawkSplitHex, PairMergesIntoTheInhx32Image) {
  const std::string srecCat = onPath("srec_cat");
  if (srecCat.empty()) GTEST_SKIP() << "srec_cat is not installed";
  testsupport::TempDir dir;
  testsupport::CoffBuilder object("fw.o");
  object.processor(0x801C, 8, 8);  // HAWKEVAL
  int code = object.section(".code", STYP_TEXT, {0x00, 0x0E, 0x12, 0x00, 0x03, 0xEF, 0x00, 0xF0});
  object.section(".idata_odd", STYP_DATA, {0x41, 0x42, 0x43});
  object.section(".idata_next", STYP_DATA, {0x51});
  object.section("table", STYP_ROMDATA, {0x61, 0x62, 0x63, 0x64, 0x65});
  object.function("main", static_cast<int16_t>(code), 0);
  object.writeTo(dir.file("fw.o"));
  testsupport::writeText(dir.file("fw.lkr"),
                         "CODEPAGE NAME=page0 START=0 END=0x3F FILL=0x0102ABCD\n"
                         "ACCESSBANK NAME=acc START=0 END=0x5F\n"
                         "DATABANK NAME=gpr0 START=0x100 END=0x1FF\n");
  RunResult link = testsupport::run(testsupport::programPath("telvar"),
                                    {"fw.lkr", "fw.o", "/m", "fw.map", "/o", "fw.cof", "/a", "INHX8S"}, dir.path());
  ASSERT_EQ(link.status, 0) << link.out;
  std::unique_ptr<Coff> exe = Coff::make(dir.file("fw.cof"));
  ASSERT_TRUE(exe);
  std::vector<std::string> odd;
  for (const auto &[name, hdr] : exe->cScnHdr) {
    Coff::ScnType type = Coff::getScnType(hdr);
    if ((type == Coff::code || type == Coff::romdata) && hdr.s_size != 0 && hdr.s_paddr % 2 != 0) odd.push_back(name);
  }
  EXPECT_EQ(odd, (std::vector<std::string>{".fill_1", ".idata_odd_i"})) << readText(dir.file("fw.map"));

  RunResult inhx32 = testsupport::run(testsupport::programPath("vorlan"), {"/q", "fw.cof"}, dir.path());
  ASSERT_EQ(inhx32.status, 0) << inhx32.out;
  // srec_cat writes both images in the same layout; holes would stay holes.
  auto srec = [&](const Args &args) {
    RunResult r = testsupport::run(srecCat, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
  };
  const Args merged = {"fw.hxl", "-Intel", "-unsplit", "2", "0", "fw.hxh", "-Intel", "-unsplit", "2", "1"};
  srec({"fw.hex", "-Intel", "-o", "whole.hex", "-Intel"});
  Args toHex = merged, toBinary = merged;
  toHex.insert(toHex.end(), {"-o", "merged.hex", "-Intel"});
  toBinary.insert(toBinary.end(), {"-o", "merged.bin", "-Binary"});
  srec(toHex);
  srec(toBinary);
  EXPECT_EQ(readText(dir.file("merged.hex")), readText(dir.file("whole.hex")));
  // The whole page, fill included.
  EXPECT_EQ(readBytes(dir.file("merged.bin")), programBytes(*exe));
  EXPECT_EQ(programBytes(*exe).size(), 0x40u);
}

std::vector<std::string> namesIn(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// cmake --install puts the five programs, and nothing else, into <prefix>/bin and the
// pages into <prefix>/share/doc; the installed telvar starts its installed siblings
// whether it is run by its path, through a symbolic link elsewhere or from PATH, and
// writes what the built one writes.
TEST(Install, InstalledTelvarLinksTheExample) {
  testsupport::TempDir prefix;
  RunResult install = testsupport::run(TOVA_CMAKE, {"--install", TOVA_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string bin = prefix.file("bin");
  EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"_telvar", "orben", "sandril", "telvar", "vorlan"}));
  const std::string docs = prefix.file(TOVA_INSTALL_DOCDIR);
  EXPECT_TRUE(fs::exists(docs + "/README.md"));
  const std::vector<std::string> pages = namesIn(std::string(TOVA_SOURCE_DIR) + "/docs");
  EXPECT_FALSE(pages.empty());
  EXPECT_EQ(namesIn(docs + "/docs"), pages);

  testsupport::TempDir work;
  const Args args = makeProject("lark", work.path());
  RunResult built = testsupport::run(testsupport::programPath("telvar"), args, work.path());
  ASSERT_EQ(built.status, 0) << built.out;
  const std::vector<uint8_t> hex = readBytes(work.file("lark.hex"));
  ASSERT_FALSE(hex.empty());

  // The link lies in a directory that holds no program.
  testsupport::TempDir elsewhere;
  fs::create_symlink(bin + "/telvar", elsewhere.file("telvar"));
  Args fromPath = {"PATH=" + bin, "telvar"};
  fromPath.insert(fromPath.end(), args.begin(), args.end());
  struct Way {
    const char *how;
    std::string program;
    Args args;
  } ways[] = {
      {"by its path", bin + "/telvar", args},
      {"through a symbolic link", elsewhere.file("telvar"), args},
      {"from PATH", "/usr/bin/env", fromPath},
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.how);
    for (const char *ext : {".cof", ".map", ".cod", ".lst", ".hex"}) fs::remove(work.file(std::string("lark") + ext));
    RunResult r = testsupport::run(way.program, way.args, work.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *ext : {".cof", ".map", ".cod", ".lst"})
      EXPECT_TRUE(fs::exists(work.file(std::string("lark") + ext))) << ext;
    EXPECT_EQ(readBytes(work.file("lark.hex")), hex);
  }
}

// The object writer refuses a source it cannot turn into an object, naming the line,
// and leaves no object behind.
TEST(MakeExample, RefusesBadSources) {
  struct Case {
    const char *source;
    const char *message;
  } cases[] = {
      {"  code .c\n", "x.asm:1: processor must come first"},
      {"  processor NOSUCH\n", "x.asm:1: unknown processor"},
      {"  processor 4L09A\n  code .c\n  frob 1\n", "x.asm:3: unknown instruction 'frob'"},
      {"  processor 4L09A\n  code .c\n  goto nowhere\n", "x.asm: undefined label 'nowhere'"},
      {"  processor 4L09A\n  global g\n", "x.asm: global label 'g' not defined"},
      {"  processor 4L09A\n  udata .u\n  res 0xFFFFFFFF\n", "x.asm:3: res exceeds the device's data memory"},
      {"  processor 4L09A\n  idata .d\n  db 0x100\n", "x.asm:3: db takes byte values"},
      {"  processor 4L09A\n  idata .d\n  clrw\n", "x.asm:3: instructions belong in a code section"},
      {"  processor 4L09A\n  code .c\n  a: clrw\n  a: clrw\n", "x.asm:4: label 'a' defined twice"},
      {"  processor 8H05A\n  code .c\n  pagesel x\nx: nop\n", "x.asm:3: pagesel is not written for this family"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    testsupport::TempDir dir;
    testsupport::writeText(dir.file("x.asm"), c.source);
    RunResult r = testsupport::run(MAKE_EXAMPLE, {"x.asm", "x.o"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("x.o")));
  }
}

}  // namespace
