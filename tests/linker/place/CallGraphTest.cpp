// The call graph with its interrupt edges, the interference between functions
// with overlay locals, the owners of activation records and the refusals that end
// the link.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "Ending.h"
#include "GraphFixture.h"
#include "PlaceProbe.h"

namespace {

using placetest::Fn;

// Each test starts from a fresh Linker with the probe bound to it. A test that needs a second link
// builds its own Linker, because a link that has ended leaves its state behind.
struct CallGraph : ::testing::Test {
  Linker linker;
  // Members are built in declaration order, so `linker` exists before the probe takes a reference
  // to it.
  LinkerProbe p{linker};

  // Symbol entries of the linker's own copy of input i.
  const syment *fn(const placetest::Built &b, const std::string &name, size_t input = 0) {
    // The slot comes from the Built's name map, and `at` throws for a name it lacks. The entry is
    // then taken from the linker's own copy of the input, because the graphs are keyed by the
    // addresses of those entries, not by the addresses in `b.coff`.
    return &p.inputAt(input).cSymbols.at(b.slot.at(name));
  }
  // Returns an empty set both when the function is no key of the call graph and when its set is
  // empty, so tests do not need to tell the two cases apart.
  std::set<const syment *> callees(const syment *f) {
    auto it = p.callGraph().find(f);
    return it == p.callGraph().end() ? std::set<const syment *>{} : it->second;
  }
};

// The link ends by unwinding to its caller with status -1 after the message and the
// summary (whose count is the test process's own).
#define EXPECT_LINK_ENDS(statement, message)                                                              \
  do {                                                                                                    \
    testsupport::Ending ending = testsupport::endingOf([&] { statement; });                              \
    EXPECT_EQ(ending.status, -1);                                                                         \
    EXPECT_TRUE(ending.printed("Error - " + std::string(message) + "\nErrors    : ")) << ending.out;      \
  } while (false)

// An object without functions leaves the call graph and the function records empty.
TEST_F(CallGraph, NoFunctionsLeaveEverythingEmpty) {
  p.input(placetest::object("a.o", {}).coff);
  p.graphs();
  EXPECT_TRUE(p.callGraph().empty());
  EXPECT_EQ(p.funcCount(), 0u);
}

// The chain is main → a → b → c, with b calling c twice and a, b and c each owning an
// activation-record section.
TEST_F(CallGraph, AChainIsClosedTransitivelyInOneDirection) {
  auto b = placetest::object("a.o", {{"main", {"a"}},
                                     {"a", {"b"}, "ar_a"},
                                     {"b", {"c", "c"}, "ar_b"},
                                     {"c", {}, "ar_c"}});
  p.input(b.coff);
  p.graphs();
  // Callees form a set, so b's two calls of c give one entry.
  EXPECT_EQ(callees(fn(b, "b")), (std::set<const syment *>{fn(b, "c")}));
  EXPECT_TRUE(p.reaches(fn(b, "a"), fn(b, "b")));
  EXPECT_TRUE(p.reaches(fn(b, "a"), fn(b, "c")));
  EXPECT_TRUE(p.reaches(fn(b, "b"), fn(b, "c")));
  EXPECT_FALSE(p.reaches(fn(b, "b"), fn(b, "a")));
  // Reachability takes no step for free: c reaches nothing, itself included, because no path leads
  // back to it.
  EXPECT_FALSE(p.reaches(fn(b, "c"), fn(b, "c")));
  EXPECT_EQ(p.owner("ar_b"), fn(b, "b"));
  // Owners are looked up by section name, and no section is called "main", so the lookup yields
  // null.
  EXPECT_EQ(p.owner("main"), nullptr);
  EXPECT_EQ(p.funcCount(), 0u);  // the records are released
}

// A function with an overlay record that calls itself ends the link, and so does the two-function
// cycle a ↔ b in the second link, whose message names a.
TEST_F(CallGraph, RecursionWithOverlayLocalsEndsTheLink) {
  auto self = placetest::object("a.o", {{"main", {}}, {"f", {"f"}, "ar_f"}});
  p.input(self.coff);
  EXPECT_LINK_ENDS(p.graphs(), "Recursion not supported for functions with locals of \"overlay\" storage class: f");

  Linker other;
  LinkerProbe q(other);
  q.input(placetest::object("a.o", {{"main", {"a"}}, {"a", {"b"}, "ar_a"}, {"b", {"a"}, "ar_b"}}).coff);
  EXPECT_LINK_ENDS(q.graphs(), "Recursion not supported for functions with locals of \"overlay\" storage class: a");
}

// The cycle x ↔ y has no records and passes. Main has a record but lies outside the cycle, so it
// does not reach itself.
TEST_F(CallGraph, CyclesWithoutOverlayLocalsPass) {
  auto b = placetest::object("a.o", {{"main", {"x"}, "ar_m"}, {"x", {"y"}}, {"y", {"x"}}});
  p.input(b.coff);
  p.graphs();
  EXPECT_FALSE(p.reaches(fn(b, "main"), fn(b, "main")));
}

// A record section with no main function in the link ends it with an unresolved-symbol message.
TEST_F(CallGraph, OverlayLocalsNeedMain) {
  p.input(placetest::object("a.o", {{"start", {}, "ar_s"}}).coff);
  EXPECT_LINK_ENDS(p.graphs(), "unable to resolve symbol 'main'");
}

// With `pointerCall` set, the fixture adds a call entry with callee index 0xFFFFFFFF. With a
// record that ends the link. Without one, main gets no entry in the call graph at all.
TEST_F(CallGraph, CallsThroughPointersWithOverlayLocalsEndTheLink) {
  Fn caller{"main", {}, "ar_m"};
  caller.pointerCall = true;
  p.input(placetest::object("a.o", {caller}).coff);
  EXPECT_LINK_ENDS(p.graphs(), "higher order function calls not supported yet in the presence of the overlay storage class");

  Linker other;
  LinkerProbe q(other);
  // The fixture makes record sections only for names that are not empty, so clearing `actRec` also
  // drops the section.
  caller.actRec.clear();
  q.input(placetest::object("a.o", {caller}).coff);
  q.graphs();
  EXPECT_TRUE(q.callGraph().empty());
}

// Kind 1 handlers become callees of main and f, which main reaches. Kind 2 handlers become callees
// of main, f, h1 and g, so of what main or a kind 1 handler reaches.
TEST_F(CallGraph, InterruptHandlersBecomeCalleesOfWhatCanBeInterrupted) {
  Fn h1{"h1", {"g"}};
  h1.interrupt = 1;
  Fn h2{"h2", {}};
  h2.interrupt = 2;
  Fn odd{"odd", {}};
  odd.interrupt = 3;
  auto b = placetest::object("a.o", {{"main", {"f"}}, {"f", {}}, h1, {"g", {}}, h2, odd});
  p.input(b.coff);
  p.graphs();
  const syment *m = fn(b, "main"), *f = fn(b, "f"), *g = fn(b, "g");
  // Main's set is its direct call f plus both handlers.
  EXPECT_EQ(callees(m), (std::set<const syment *>{f, fn(b, "h1"), fn(b, "h2")}));
  EXPECT_EQ(callees(f), (std::set<const syment *>{fn(b, "h1"), fn(b, "h2")}));
  // h1 gains h2 as a callee, but not itself, since main never calls it here.
  EXPECT_EQ(callees(fn(b, "h1")), (std::set<const syment *>{g, fn(b, "h2")}));
  EXPECT_EQ(callees(g), (std::set<const syment *>{fn(b, "h2")}));
  // Kind 2 handlers are never roots, and kind 3 marks nothing.
  EXPECT_TRUE(callees(fn(b, "h2")).empty());
  EXPECT_TRUE(callees(fn(b, "odd")).empty());
}

// Main calls h1 directly, so h1 is reachable and gains itself as a kind 1 callee. That self-edge,
// with h1's record, is refused as recursion.
TEST_F(CallGraph, AHandlerThatMainAlsoCallsIsItsOwnCallee) {
  Fn h1{"h1", {}, "ar_h"};
  h1.interrupt = 1;
  p.input(placetest::object("a.o", {{"main", {"h1"}}, h1}).coff);
  EXPECT_LINK_ENDS(p.graphs(), "Recursion not supported for functions with locals of \"overlay\" storage class: h1");
}

// Without main, h1 still acts as a root for the kind 2 handler, and no record means nothing
// demands a main.
TEST_F(CallGraph, HandlersWithoutMainOrOverlayLocalsLink) {
  Fn h1{"h1", {}};
  h1.interrupt = 1;
  Fn h2{"h2", {}};
  h2.interrupt = 2;
  auto b = placetest::object("a.o", {h1, h2});
  p.input(b.coff);
  p.graphs();
  EXPECT_EQ(callees(fn(b, "h1")), (std::set<const syment *>{fn(b, "h2")}));
}

// Both objects define a static main, and only the second input's main gains the handler as a
// callee.
TEST_F(CallGraph, TheLastMainInInputOrderIsTaken) {
  Fn h1{"h1", {}};
  h1.interrupt = 1;
  Fn local{"main"};
  // C_STAT still counts as main here.
  local.sclass = C_STAT;
  auto first = placetest::object("a.o", {local});
  auto second = placetest::object("b.o", {local, h1});
  p.input(first.coff);
  p.input(second.coff);
  p.graphs();
  EXPECT_TRUE(callees(fn(first, "main", 0)).empty());
  EXPECT_EQ(callees(fn(second, "main", 1)).count(fn(second, "h1", 1)), 1u);
}

// A hand-built caller calls an undefined external "lib" and a ".text" function symbol. After the
// reference is bound to lib.o's definition, main's expected callees are that definition and one
// null entry.
TEST_F(CallGraph, CallsToExternalReferencesGoToTheirDefinitions) {
  testsupport::CoffBuilder caller("a.o");
  int text = caller.section(".text", STYP_TEXT, {0, 0});
  // Section number 0 leaves "lib" undefined in this object, the usual COFF marking of an external
  // reference.
  uint32_t ext = caller.symbol("lib", 0, 0, C_EXT, static_cast<uint16_t>(DT_FCN << 4), {toSyment(aux_fcn{})});
  uint32_t dot = caller.symbol(".text", 0, 0, C_EXT, static_cast<uint16_t>(DT_FCN << 4), {toSyment(aux_fcn{})});
  uint32_t mainSlot = caller.function("main", static_cast<int16_t>(text), 0, C_EXT, aux_fcn{}, {ext, dot});
  auto lib = placetest::object("lib.o", {{"lib", {}}});
  p.input(caller.build());
  p.input(lib.coff);
  // The reference is taken from the linker's copy, because the binding is keyed by that entry's
  // address.
  const syment *reference = &p.inputAt(0).cSymbols[ext];
  p.bind(0, reference, fn(lib, "lib", 1));
  p.graphs();
  EXPECT_EQ(callees(&p.inputAt(0).cSymbols[mainSlot]), (std::set<const syment *>{nullptr, fn(lib, "lib", 1)}));
}

// The fixture gives the unknown callee "nowhere" the index 0x7FFFFFFF, which is 2147483647 in the
// message.
TEST_F(CallGraph, ACalleePastTheSymbolTableEndsTheLink) {
  p.input(placetest::object("bad.o", {{"main", {"nowhere"}}}).coff);
  EXPECT_LINK_ENDS(p.graphs(), "function 'main' of 'bad.o' calls symbol 2147483647, which lies past the end of its "
                               "symbol table");
}

// A function symbol with no aux entries gets no call-graph entry.
TEST_F(CallGraph, AFunctionWithoutAuxEntriesHasNoRecordAndNoCalls) {
  testsupport::CoffBuilder b("a.o");
  int text = b.section(".text", STYP_TEXT, {0, 0});
  b.symbol("bare", 0, static_cast<int16_t>(text), C_EXT, static_cast<uint16_t>(DT_FCN << 4));
  p.input(b.build());
  p.graphs();
  EXPECT_TRUE(p.callGraph().empty());
}

// Section 1 exists but is the code section without STYP_ACTREC. The second link uses 9, which
// names no section at all, and gets the same message.
TEST_F(CallGraph, ARecordNumberThatNamesNoActivationRecordSectionEndsTheLink) {
  testsupport::CoffBuilder b("bad.o");
  int text = b.section(".text", STYP_TEXT, {0, 0});
  aux_fcn head;
  head.x_actscnum = static_cast<int16_t>(text);
  b.function("main", static_cast<int16_t>(text), 0, C_EXT, head);
  p.input(b.build());
  EXPECT_LINK_ENDS(p.graphs(), "function 'main' of 'bad.o' names section number 1, which is no activation-record section");

  Linker other;
  LinkerProbe q(other);
  head.x_actscnum = 9;
  testsupport::CoffBuilder c("bad.o");
  text = c.section(".text", STYP_TEXT, {0, 0});
  c.function("main", static_cast<int16_t>(text), 0, C_EXT, head);
  q.input(c.build());
  EXPECT_LINK_ENDS(q.graphs(), "function 'main' of 'bad.o' names section number 9, which is no activation-record section");
}

// Two functions in different inputs name the same record section, and the one from the later input
// owns it.
TEST_F(CallGraph, ARecordNamedInTwoObjectsBelongsToTheLaterFunction) {
  auto a = placetest::object("a.o", {{"main", {}}, {"f", {}, "shared"}});
  auto b = placetest::object("b.o", {{"g", {}, "shared"}});
  p.input(a.coff);
  p.input(b.coff);
  p.graphs();
  EXPECT_EQ(p.owner("shared"), fn(b, "g", 1));
}

// isr (an interrupt handler of kind 1), then main (with overlay locals), f1, ...,
// each calling the next; the last calls main again when asked. Built slot by slot:
// the fixture builder re-reads the whole table for every symbol it adds.
Coff chain(int length, bool backToMain) {
  // Builds the object without the fixture builder, so it can scale to one hundred thousand
  // functions.
  Coff coff;
  coff.cName = "long.o";
  coff.cScnNum[1] = ".text";
  coff.cScnHdr[".text"] = scnhdr{};
  // Section 2 is the only activation-record section, and main's head names it below.
  coff.cScnNum[2] = "ar_main";
  scnhdr record{};
  record.s_flags = STYP_ACTREC;
  coff.cScnHdr["ar_main"] = record;
  // Appends the function symbol, its head aux entry and one entry per call. `n_numaux` counts the
  // head plus the calls.
  auto add = [&](const std::string &name, const aux_fcn &head, std::vector<aux_fcn_calls> calls) {
    syment sym;
    // Short names sit in the entry itself, NUL-terminated.
    std::memset(sym._n_name, 0, sizeof sym._n_name);
    // Copies at most one character less than the field holds, so the NUL written by memset stays
    // in place.
    name.copy(sym._n_name, sizeof sym._n_name - 1);
    sym.n_scnum = 1;
    sym.n_sclass = C_EXT;
    sym.n_type = static_cast<uint16_t>(DT_FCN << 4);
    sym.n_numaux = static_cast<int8_t>(1 + calls.size());
    coff.cSymbols.push_back(sym);
    coff.cSymbols.push_back(toSyment(head));
    for (const aux_fcn_calls &call : calls) coff.cSymbols.push_back(toSyment(call));
  };
  // The handler's only extra aux entry marks it as kind 1 and names no callee.
  aux_fcn_calls interrupt;
  interrupt.x_is_interrupt = 1;
  add("isr", aux_fcn{}, {interrupt});
  // isr takes slots 0 to 2; function i then starts at slot 3 + 3 i.
  const uint32_t first = 3;
  // Each function takes three slots, so f1 sits at 3 + 3·1 = 6, and main at slot 3 calls slot 6.
  // The last function takes only two slots when it calls nothing.
  for (int i = 0; i < length; ++i) {
    aux_fcn head;
    // Only main gets the record, so a cycle is refused only when it passes through main.
    if (i == 0) head.x_actscnum = 2;
    std::vector<aux_fcn_calls> calls(1);
    // When `backToMain` is set, the last function calls slot 3, closing main → f1 → … → main.
    if (i + 1 < length)
      calls[0].x_calleendx = first + 3 * static_cast<uint32_t>(i + 1);
    else if (backToMain)
      calls[0].x_calleendx = first;
    else
      calls.clear();
    add(i == 0 ? "main" : std::string("f").append(std::to_string(i)), head, calls);
  }
  return coff;
}

// A firmware's call chain can be as long as it has functions: nothing walks it
// on the machine stack.
TEST_F(CallGraph, AChainOfAHundredThousandFunctions) {
  // One hundred thousand functions in the chain.
  constexpr int kLength = 100000;
  p.input(chain(kLength, false));
  p.graphs();
  const Coff &open = p.inputAt(0);
  const syment *isr = &open.cSymbols[0];
  const syment *mainSym = &open.cSymbols[3];
  // The last function sits at slot 3 + 3·99999 = 300000.
  const syment *last = &open.cSymbols[3 + 3 * (kLength - 1)];
  // The kind 1 handler is a callee of both ends of the chain, since main reaches both.
  EXPECT_EQ(callees(last).count(isr), 1u);
  EXPECT_EQ(callees(mainSym).count(isr), 1u);
  EXPECT_FALSE(p.reaches(mainSym, mainSym));

  Linker other;
  LinkerProbe q(other);
  // The same chain closed back to main is refused, and the message names main, the function with
  // the record.
  q.input(chain(kLength, true));
  EXPECT_LINK_ENDS(q.graphs(), "Recursion not supported for functions with locals of \"overlay\" storage class: main");
}

}  // namespace
