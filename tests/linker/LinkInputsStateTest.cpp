// What the input and symbol steps leave in the link object: the order in which
// library members come in, the merged section sizes and the merged string table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinkFixture.h"
#include "LinkerProbe.h"
#include "common/Debug.h"

namespace {

using namespace linkfixture;
using testsupport::CoffBuilder;
using testsupport::stringEntries;

// Builds a Wren object with a .file entry and one two-byte .code section. It defines each name of
// defs in that section and adds an external reference for each name of refs, in the order given.
CoffBuilder member(const std::string &name, const std::vector<std::string> &defs,
                   const std::vector<std::string> &refs = {}) {
  CoffBuilder b = objectFor(kWren, name);
  b.file(name + ".asm");
  // The section number that section() returns is what define() stores, so the definitions below
  // land in .code.
  int code = b.section(".code", STYP_TEXT, {0, 0});
  for (const auto &d : defs) define(b, d, code);
  for (const auto &r : refs) refer(b, r);
  return b;
}

// Each test gets its own scratch directory, linker and probe.
class LinkState : public ::testing::Test {
protected:
  // Runs after every test, including the ones that switched tracing on through importTrace.
  void TearDown() override { Debug::cleanup(); }

  // Declares the target, then the objects and libraries by absolute path.
  void configure(const std::vector<std::string> &objects, const std::vector<std::string> &libraries = {}) {
    // Gives the linker one code page and one data bank before any input is added. An ASSERT
    // failure here returns from configure only; the message is left in err.
    std::string err;
    ASSERT_TRUE(linker.AddCodePage(Memory("page0", 0, 0x1FF, rom, false, false, ""), err));
    ASSERT_TRUE(linker.AddDataBank(Memory("gpr0", 0x08, 0x1F, ram, false, false, ""), err));
    // Objects are added before libraries, by absolute path. So a command object's name in the link
    // is its full path.
    for (const auto &o : objects) ASSERT_TRUE(linker.AddObjectFile(dir.file(o), err));
    for (const auto &l : libraries) ASSERT_TRUE(linker.AddLibraryFile(dir.file(l), err));
  }

  // The steps up to the binding of external references; true when all passed.
  bool runSymbolSteps(std::string &err) { return probe.runThroughSymbols(err); }

  // The import trace lines of a run of the steps, with the directory taken out.
  std::vector<std::string> importTrace() {
    // Turns on the trace of the import step at level 1. Its lines begin with the function name
    // that the prefix below matches.
    Debug("Linker::importLibraryMembers", 1);
    testing::internal::CaptureStdout();
    std::string err;
    // The result and err are ignored, so the trace is checked even when the binding after the
    // import fails.
    runSymbolSteps(err);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    // The prefix ends with the directory and a slash. What is left of a line is, for example,
    // "one.lib', member 'ab.o' for symbol '_a'.", which imported() builds.
    const std::string prefix = "Linker::importLibraryMembers() - imported library '" + dir.path() + "/";
    // Splits the captured text on '\n'. Text after the last newline is dropped.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = out.substr(at, end - at);
      // rfind with start 0 only matches at the front, so this keeps lines that begin with the
      // prefix.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  }

  LinkDir dir;
  Linker linker;
  // Declared after linker, so the probe is built on a linker that already exists.
  LinkerProbe probe{linker};
};

// Builds the rest of a trace line once importTrace has cut the prefix off.
std::string imported(const std::string &library, const std::string &member, const std::string &symbol) {
  return library + "', member '" + member + "' for symbol '" + symbol + "'.";
}

TEST_F(LinkState, MembersComeInForTheSmallestNeededNameFromTheFirstLibraryThatDefinesIt) {
  dir.object("a.o", member("a.o", {"_main"}, {"_c", "_b", "_a"}));
  // _a and _b both come from ab.o, which one.lib and two.lib both hold.
  dir.library("one.lib", {member("c.o", {"_c"}, {"_d"}), member("ab.o", {"_a", "_b"})});
  // This ab.o repeats one.lib's definitions. It is never imported, because _a and _b are already
  // defined when two.lib is searched.
  dir.library("two.lib", {member("ab.o", {"_a", "_b"}), member("d.o", {"_d"}, {"_e"}), member("e.o", {"_e"})});
  configure({"a.o"}, {"one.lib", "two.lib"});
  EXPECT_EQ(importTrace(),
            (std::vector<std::string>{imported("one.lib", "ab.o", "_a"), imported("one.lib", "c.o", "_c"),
                                      imported("two.lib", "d.o", "_d"), imported("two.lib", "e.o", "_e")}));
  // The inputs in link order: the command's objects, then the members in import order.
  std::vector<std::string> names;
  // Library members keep their builder names, while the command's object keeps its full path.
  for (const Coff *coff : probe.inputs()) names.push_back(coff->cName);
  EXPECT_EQ(names, (std::vector<std::string>{dir.file("a.o"), "ab.o", "c.o", "d.o", "e.o"}));
}

// _z is only in second.lib. z.o then needs _p and _s. _p comes back from first.lib, and p.o adds
// _q, which sorts before _s. self.o needs the _s it defines itself, so the import stops there.
TEST_F(LinkState, AMemberOfALaterLibraryPullsFromAnEarlierOneAndCyclesEnd) {
  dir.object("a.o", member("a.o", {"_main"}, {"_z"}));
  dir.library("first.lib", {member("p.o", {"_p"}, {"_q", "_z"}), member("self.o", {"_s"}, {"_s"})});
  dir.library("second.lib", {member("z.o", {"_z"}, {"_p", "_s"}), member("q.o", {"_q"}, {"_p"})});
  configure({"a.o"}, {"first.lib", "second.lib"});
  EXPECT_EQ(importTrace(),
            (std::vector<std::string>{imported("second.lib", "z.o", "_z"), imported("first.lib", "p.o", "_p"),
                                      imported("second.lib", "q.o", "_q"), imported("first.lib", "self.o", "_s")}));
}

// _nowhere and _also_nowhere produce no trace line and no failure here. b.o comes before a.o in
// the library but is imported after it, because import order follows need, not member order.
TEST_F(LinkState, NamesNoLibraryDefinesAreLeftToTheBinding) {
  dir.object("a.o", member("a.o", {"_main"}, {"_a", "_nowhere"}));
  dir.library("one.lib", {member("b.o", {"_b"}), member("a.o", {"_a"}, {"_b", "_also_nowhere"})});
  configure({"a.o"}, {"one.lib"});
  EXPECT_EQ(importTrace(),
            (std::vector<std::string>{imported("one.lib", "a.o", "_a"), imported("one.lib", "b.o", "_b")}));
}

TEST_F(LinkState, BindingPointsEveryReferenceAtItsDefinition) {
  dir.object("a.o", member("a.o", {"_main", "_x"}, {"_y", "_x", ".code"}));
  dir.object("b.o", member("b.o", {"_y"}, {"_main"}));
  configure({"a.o", "b.o"});
  std::string err;
  ASSERT_TRUE(runSymbolSteps(err)) << err;
  const Coff &a = *probe.inputs().front();
  const Coff &b = *probe.inputs().back();
  // Returns the address of the symbol slot inside the input's own table. The binding map is keyed
  // by such pointers, so equal pointers mean the same slot.
  auto slotOf = [](const Coff &coff, const std::string &name, bool definition) -> const syment * {
    for (const syment &s : coff.cSymbols)
      if (Coff::getName(s, coff.cStrTbl) == name && (definition ? Coff::isExtDefinition(s) : Coff::isExtReference(s)))
        return &s;
    return nullptr;
  };
  const auto &refs = probe.extRefDef();
  // The three entries are _y, _x and _main. a.o's reference to _x binds to a.o's own definition.
  EXPECT_EQ(refs.size(), 3u);  // the section reference is bound to nothing
  EXPECT_EQ(refs.at(slotOf(a, "_y", false)), slotOf(b, "_y", true));
  EXPECT_EQ(refs.at(slotOf(a, "_x", false)), slotOf(a, "_x", true));
  EXPECT_EQ(refs.at(slotOf(b, "_main", false)), slotOf(a, "_main", true));

  // The linker's own "_cinit": named inline, external, undefined, no aux entries.
  const syment *cinit = probe.extSymDef("_cinit");
  ASSERT_NE(cinit, nullptr);
  EXPECT_EQ(std::string(cinit->_n_name, 6), "_cinit");
  EXPECT_EQ(cinit->_n_name[6], 0);
  EXPECT_EQ(cinit->n_sclass, C_EXT);
  EXPECT_EQ(cinit->n_scnum, N_UNDEF);
  EXPECT_EQ(cinit->n_numaux, 0);
  EXPECT_EQ(probe.extSymDef("_stack"), nullptr);
}

TEST_F(LinkState, ResolvingWritesTheFinalValueIntoEveryReference) {
  // A dot before a section's name refers to the section.
  CoffBuilder a = member("a.o", {"_main"}, {"_y", "..code", "..data"});
  a.section(".data", STYP_DATA, {1});
  CoffBuilder b = objectFor(kWren, "b.o");
  b.file("b.asm");
  define(b, "_y", b.section(".code", STYP_TEXT, {0, 0}), 0x123);
  refer(b, "_main");
  dir.object("a.o", a);
  dir.object("b.o", b);
  configure({"a.o", "b.o"});
  std::string err;
  ASSERT_TRUE(runSymbolSteps(err)) << err;
  // .code is placed at 0x40 and .data at 0x80. Each section reference must then read its section's
  // start address.
  probe.placeAt(".code", 0x40, 4);
  probe.placeAt(".data", 0x80, 1);
  ASSERT_TRUE(probe.resolveExternals(err)) << err;
  EXPECT_TRUE(err.empty());

  std::map<std::string, uint32_t> values;
  for (const Coff *coff : probe.inputs())
    for (const syment &s : coff->cSymbols)
      if (Coff::isExtReference(s))
        values[coff->cName.substr(coff->cName.rfind('/') + 1) + ":" + Coff::getName(s, coff->cStrTbl)] = s.n_value;
  // _y keeps its definition value 0x123, unchanged by where .code was placed. _main was defined
  // with value 0.
  EXPECT_EQ(values, (std::map<std::string, uint32_t>{
                        {"a.o:_y", 0x123}, {"a.o:..code", 0x40}, {"a.o:..data", 0x80}, {"b.o:_main", 0}}));
}

TEST_F(LinkState, ASectionReferenceMustNameAPlacedSection) {
  // Each case uses a fresh linker and directory, so no state from one case reaches the next. The
  // symbol steps pass in every case, and the error only shows at resolving.
  struct Case {
    std::string reference;
    std::string message;
  };
  // "." names an empty section and ".nosuch" names no section. ".code" names the object's section
  // "code", which exists but was never placed. The messages show the name without its leading dot.
  for (const Case &c : {Case{".", "could not resolve section reference '' in file '%'."},
                        Case{".nosuch", "could not resolve section reference 'nosuch' in file '%'."},
                        Case{".code", "section 'code' referenced in file '%' has not been placed."}}) {
    SCOPED_TRACE(c.reference);
    LinkDir scratch;
    Linker fresh;
    LinkerProbe p(fresh);
    CoffBuilder a = objectFor(kWren, "a.o");
    a.file("a.asm");
    a.section("code", STYP_TEXT, {0, 0});
    refer(a, c.reference);
    scratch.object("a.o", a);
    std::string err;
    ASSERT_TRUE(fresh.AddCodePage(Memory("page0", 0, 0x1FF, rom, false, false, ""), err));
    ASSERT_TRUE(fresh.AddObjectFile(scratch.file("a.o"), err));
    ASSERT_TRUE(p.runThroughSymbols(err)) << err;
    EXPECT_FALSE(p.resolveExternals(err));
    std::string expected = c.message;
    // The '%' in the expected message stands for the absolute path of a.o.
    expected.replace(expected.find('%'), 1, scratch.file("a.o"));
    EXPECT_EQ(err, expected);
  }
}

// ---------------------------------------------------------------- section sizes

TEST_F(LinkState, SectionSizesMergeOverTheInputs) {
  // Each object has .code, an absolute overlay data section .ovr, and three bytes of .udata.
  auto object = [&](const std::string &name, uint32_t codeBytes, uint32_t overlayBytes) {
    CoffBuilder b = objectFor(kWren, name);
    b.file(name + ".asm");
    b.section(".code", STYP_TEXT, std::vector<uint8_t>(codeBytes));
    b.section(".ovr", STYP_DATA | STYP_OVERLAY | STYP_ABS, std::vector<uint8_t>(overlayBytes), 0x10);
    b.bss(".udata", 3);
    dir.object(name, b);
  };
  object("a.o", 0x10, 0x10);
  object("b.o", 0x20, 0x30);
  object("c.o", 0x4, 0x20);
  configure({"a.o", "b.o", "c.o"});
  std::string err;
  ASSERT_TRUE(runSymbolSteps(err)) << err;
  // Ordinary sections add up: 0x10 + 0x20 + 0x4 = 0x34. The overlay takes the largest part, 0x30,
  // not the sum 0x60. .udata is 3 × 3 = 9.
  EXPECT_EQ(probe.scnSize().at(".code"), 0x34);
  EXPECT_EQ(probe.scnSize().at(".ovr"), 0x30);
  EXPECT_EQ(probe.scnAbsSize().at(".ovr"), 0x30);
  EXPECT_EQ(probe.scnSize().at(".udata"), 9);
}

// Each part is loaded from a whole location on: on two-byte program words, a part
// of odd length leaves the rest of its last word to itself, and the section's room
// counts it.
TEST_F(LinkState, PartsOfOddLengthTakeWholeLocations) {
  // The two 3-byte .code parts each take two whole words, 4 bytes each. The final 1-byte part adds
  // only its byte, giving 9.
  for (const auto &[name, bytes] : {std::pair{"a.o", 3u}, {"b.o", 3u}, {"c.o", 1u}}) {
    CoffBuilder b = objectFor(kWren, name);
    b.file(std::string(name) + ".asm");
    b.section(".code", STYP_TEXT, std::vector<uint8_t>(bytes));
    // Data locations are single bytes: nothing to round.
    b.bss(".udata", bytes);
    dir.object(name, b);
  }
  configure({"a.o", "b.o", "c.o"});
  std::string err;
  ASSERT_TRUE(runSymbolSteps(err)) << err;
  EXPECT_EQ(probe.scnSize().at(".code"), 4 + 4 + 1);
  EXPECT_EQ(probe.scnSize().at(".udata"), 7);
}

// ---------------------------------------------------------------- string table

TEST_F(LinkState, TheMergedStringTableHoldsEveryStringOnceInSortedOrder) {
  CoffBuilder a = objectFor(kWren, "a.o");
  a.string("beta_variable");
  a.string("unused_string_of_a");
  define(a, "shared_long_name", a.section(".long_section_name", STYP_TEXT, {0, 0}));
  a.file("z.c");
  CoffBuilder b = objectFor(kWren, "b.o");
  b.string("alpha_variable");
  refer(b, "shared_long_name");
  b.section(".long_section_name", STYP_TEXT, {0, 0});
  b.symbol("short", 0, N_ABS, C_STAT);
  dir.object("a.o", a);
  dir.object("b.o", b);
  configure({"a.o", "b.o"});
  std::string err;
  ASSERT_TRUE(runSymbolSteps(err)) << err;

  // Strings are sorted, each followed by a NUL, and start at offset 4. For example,
  // ".long_section_name" has 18 characters plus a NUL, so 4 + 19 = 23. Duplicates are held once.
  // Unreferenced strings stay in the table. "short" fits inline, so it is absent.
  const std::map<int, std::string> expected = {{4, ".long_section_name"},  {23, "alpha_variable"},
                                               {38, "beta_variable"},      {52, "shared_long_name"},
                                               {69, "unused_string_of_a"}, {88, "z.c"}};
  // A second probe on the same linker reads the merged output object.
  EXPECT_EQ(stringEntries(LinkerProbe(linker).output().cStrTbl), expected);

  // Every name of every input reads the same as before through the merged table.
  const Coff &ia = *probe.inputs().front();
  const Coff &ib = *probe.inputs().back();
  EXPECT_EQ(ia.cScnHdr.at(".long_section_name").s_offset(), 4u);
  EXPECT_EQ(ib.cScnHdr.at(".long_section_name").s_offset(), 4u);
  // Names are read through the merged table, since each input's own table has been emptied.
  auto offsetOf = [&](const Coff &coff, const std::string &name) {
    for (const syment &s : coff.cSymbols)
      if (Coff::needsString(s) && Coff::getName(s, LinkerProbe(linker).output().cStrTbl) == name) return s.n_offset();
    return 0u;
  };
  EXPECT_EQ(offsetOf(ia, "shared_long_name"), 52u);
  EXPECT_EQ(offsetOf(ib, "shared_long_name"), 52u);
  // The .file entry's source name moved too, short as it is.
  bool seen = false;
  // An AUX_FILE kind at i + 1 marks the auxiliary entry right after the .file symbol. Its source
  // name "z.c" sits at 88.
  for (size_t i = 0; i + 1 < ia.cSymbols.size(); ++i)
    if (ia.cSymKinds[i + 1] == AUX_FILE) {
      EXPECT_EQ(auxOf<aux_file>(ia.cSymbols[i + 1]).x_offset, 88u);
      seen = true;
    }
  EXPECT_TRUE(seen);
  // Inline names keep their bytes.
  const syment &inlineName = ib.cSymbols.back();
  EXPECT_EQ(std::string(inlineName._n_name, 8), std::string("short\0\0\0", 8));
  // Every string is held once: the inputs' own tables are empty.
  for (const Coff *coff : probe.inputs()) EXPECT_TRUE(coff->cStrTbl.empty()) << coff->cName;
}

TEST_F(LinkState, TheTwoVariablesOfTheExampleGetOffsets4And19) {
  CoffBuilder a = objectFor(kWren, "a.o");
  a.symbol("beta_variable", 0, N_ABS, C_EXT);
  CoffBuilder b = objectFor(kWren, "b.o");
  b.symbol("alpha_variable", 0, N_ABS, C_EXT);
  dir.object("a.o", a);
  dir.object("b.o", b);
  configure({"a.o", "b.o"});
  std::string err;
  ASSERT_TRUE(runSymbolSteps(err)) << err;
  EXPECT_EQ(stringEntries(LinkerProbe(linker).output().cStrTbl),
            (std::map<int, std::string>{{4, "alpha_variable"}, {19, "beta_variable"}}));
  // "alpha_variable" takes 14 + 1 bytes from offset 4, so beta starts at 19. The offsets follow
  // sorted order, not the order of the inputs.
  EXPECT_EQ(probe.inputs().front()->cSymbols[0].n_offset(), 19u);
  EXPECT_EQ(probe.inputs().back()->cSymbols[0].n_offset(), 4u);
}

}  // namespace
