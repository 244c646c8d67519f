// The link object before any link step: its output object and its debug dump.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "coff/Archive.h"
#include "common/DateText.h"
#include "common/Debug.h"
#include "linker/Linker.h"
#include "LinkerProbe.h"

namespace {

std::string dump(const Linker &linker) {
  std::ostringstream out;
  linker.print(out);
  return out.str();
}

std::string dump(const Coff &coff) {
  std::ostringstream out;
  coff.print(out);
  return out.str();
}

// Everything from the strip line on; the lines before it are the configuration's.
std::string tail(const std::string &text) {
  const std::string from = "  cStrip=0\n";
  auto at = text.find(from);
  return at == std::string::npos ? "missing strip line in:\n" + text : text.substr(at + from.size());
}

class LinkerObject : public ::testing::Test {
protected:
  void TearDown() override { Debug::cleanup(); }
  static void traceDump() { Debug("Linker::print", 1); }
};

TEST_F(LinkerObject, ConstructorLaysOutTheEmptyOutput) {
  const auto before = static_cast<uint32_t>(tova::now());
  Linker linker;
  const auto after = static_cast<uint32_t>(tova::now());
  const Coff &out = LinkerProbe(linker).output();

  EXPECT_EQ(out.cFileHdr.f_magic, COFF_MAGIC);
  EXPECT_GE(out.cFileHdr.f_timdat, before);
  EXPECT_LE(out.cFileHdr.f_timdat, after);
  EXPECT_EQ(out.cFileHdr.f_nscns, 0);
  EXPECT_EQ(out.cFileHdr.f_nsyms, 0u);
  EXPECT_EQ(out.cFileHdr.f_symptr, 0u);
  // The optional header and the flags are the output steps' to set.
  EXPECT_EQ(out.cFileHdr.f_opthdr, 0);
  EXPECT_EQ(out.cFileHdr.f_flags, 0);
  EXPECT_EQ(out.cOptHdr.proc_type, 0u);
  EXPECT_TRUE(out.cName.empty());
  EXPECT_TRUE(out.cScnNum.empty() && out.cScnHdr.empty() && out.cRawData.empty());
  EXPECT_TRUE(out.cSymbols.empty() && out.cStrTbl.empty());
}

TEST_F(LinkerObject, TracedDumpWithoutInputsShowsTheLaidOutOutput) {
  traceDump();
  Linker linker;
  Coff expected;
  expected.preWrite();
  expected.cFileHdr.f_timdat = LinkerProbe(linker).output().cFileHdr.f_timdat;

  EXPECT_EQ(tail(dump(linker)), "\n  cOutput=" + dump(expected) + "\n------- Linker Internals: \n");
}

TEST_F(LinkerObject, TracedDumpShowsEveryInputThenTheOutputThenTheSectionTables) {
  traceDump();
  Linker linker;
  std::string err;
  ASSERT_TRUE(linker.AddCodePage(Memory("page", 0, 0x7FF, rom, false, false, ""), err));
  LinkerProbe probe(linker);
  probe.addInput("a.o", ".code", 6);
  probe.addInput("lib\\b.o", "", 0);
  probe.addSection(".code", 6);
  probe.setType(".code", Coff::code);
  probe.setAbsolute(".code", 0x100, 6);
  probe.placeInFirstCodePage(".code");
  // Neither typed nor placed: the missing entries read as 0 and the region line is left out.
  probe.addSection(".udata", 16);

  Coff a;
  a.cName = "a.o";
  a.cScnNum[1] = ".code";
  a.cScnHdr[".code"] = scnhdr{};
  a.cRawData[".code"] = Data(6);
  Coff b;
  Coff out;
  out.preWrite();
  out.cFileHdr.f_timdat = probe.output().cFileHdr.f_timdat;

  EXPECT_EQ(tail(dump(linker)), "  cCoff[a.o]=" + dump(a) + "\n" +               //
                                    "  cCoff[lib\\b.o]=" + dump(b) + "\n" +       //
                                    "\n  cOutput=" + dump(out) + "\n" +          //
                                    "------- Linker Internals: \n"               //
                                    "cScnSize[.code]=6\ncScnType[.code]=1\n"     //
                                    "cScnAbs[.code]=1\ncScnShare[.code]=0\ncScnAccess[.code]=0\n"
                                    "cScnAbsStart[.code]=0x00000100\ncScnAbsSize[.code]=0x00000006\n"
                                    "cScnMem[.code]=page\n\n"
                                    "cScnSize[.udata]=16\ncScnType[.udata]=0\n"
                                    "cScnAbs[.udata]=0\ncScnShare[.udata]=0\ncScnAccess[.udata]=0\n\n");
}

// What the destructor fails to delete, the sanitizer build reports as a leak.
TEST_F(LinkerObject, DestructorDeletesTheInputsAndTheLibraries) {
  Linker linker;
  LinkerProbe probe(linker);
  probe.addLibrary("one.lib", "m1.o");
  probe.addLibrary("two.lib", "m2.o");
  probe.addInput("a.o", ".code", 4);
  // An imported member is a copy of its own, beside the member its library keeps.
  probe.addInput("m1.o", ".code", 4);
}

TEST_F(LinkerObject, UntracedDumpLeavesOutTheObjects) {
  Linker linker;
  LinkerProbe probe(linker);
  probe.addInput("a.o", ".code", 2);
  probe.addSection(".code", 2);
  probe.setType(".code", Coff::romdata);

  EXPECT_EQ(tail(dump(linker)),
            "------- Linker Internals: \n"
            "cScnSize[.code]=2\ncScnType[.code]=4\ncScnAbs[.code]=0\ncScnShare[.code]=0\ncScnAccess[.code]=0\n\n");
}

}  // namespace
