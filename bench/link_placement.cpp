// Times the placement half of a link: the call graph, the interference graph,
// the activation-record map and the placement of every section, on a firmware
// of 2,000 sections over 16 regions with 500 functions with overlay locals, and
// on the same at twice the size. The link state that the input steps would leave
// is set directly. Prints both times and their ratio: steps that grow as
// n log n stay near 2; the goal beside it leaves room for the caches, which the
// larger size outgrows, and for noise. It is judged only at 30 repeats or more:
// the fastest of fewer runs is too often a slow one.
//
//   link_placement [repeats [scale]]
// repeats (default 30): runs of each size, the fastest counting. scale (1 to 32):
// time one size alone, scale times the first (2,000 x scale sections over 16 x scale
// regions), and print only its time, for a profiler.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "coff/coff_records.h"
#include "linker/Linker.h"

class LinkerProbe {
public:
  explicit LinkerProbe(Linker &linker) : l(linker) {}

  // scale 1: 8 code pages, 8 data banks, 1,000 program-memory sections, 500
  // data sections, 500 functions with overlay locals (500 more sections, their
  // records) and 500 functions without.
  void build(int scale, unsigned seed) {
    std::mt19937 random(seed);
    auto between = [&](uint32_t low, uint32_t high) {
      return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    l.cProcessor = 1;
    convertTovaProcName("6K01A", &l.cProcessor);
    l.cRomWidthBits = 16;
    l.cRamWidthBits = 8;
    const int regions = 8 * scale;
    for (int i = 0; i < regions; ++i) {
      Memory page("page" + std::to_string(i), 0x4000u * i, 0x4000u * i + 0x3FFF, rom, i % 7 == 6, false, "");
      page.setRangeWidths(16);
      l.cCodePage.push_back(page);
      Memory bank("bank" + std::to_string(i), 0x1000u + 0x400u * i, 0x1000u + 0x400u * i + 0x3FF, ram, false, false,
                  "");
      bank.setRangeWidths(8);
      l.cDataBanks.push_back(bank);
    }
    auto section = [&](const std::string &name, Coff::ScnType type, uint32_t size) {
      l.cScnSize[name] = static_cast<int32_t>(size);
      l.cScnType[name] = type;
      l.cScnAbs[name] = false;
    };
    for (int i = 0; i < 1000 * scale; ++i)
      section("code" + std::to_string(i), i % 4 ? Coff::code : Coff::romdata, 2 * between(8, 128));
    for (int i = 0; i < 500 * scale; ++i)
      section("data" + std::to_string(i), i % 3 ? Coff::udata : Coff::idata, between(1, 12));
    for (int i = 0; i < 2 * scale; ++i) {
      const std::string name = "fixed" + std::to_string(i);
      section(name, Coff::code, 64);
      l.cScnAbs[name] = true;
      l.cScnAbsStart[name] = static_cast<int32_t>(0x4000u * i + 0x100);
      l.cScnAbsSize[name] = 64;
    }
    for (int i = 0; i < 4 * scale; ++i) l.cSectionDescs.emplace_back("code" + std::to_string(i * 7), "page1", "");

    // One object: main, then 1,000 functions; the even ones have overlay locals.
    // Every function calls up to three later ones, so the graph has no cycle.
    const int functions = 1000 * scale;
    auto *coff = new Coff;
    coff->cName = "firmware.o";
    coff->cScnNum[1] = ".text";
    coff->cScnHdr[".text"] = scnhdr{};
    std::vector<uint32_t> slot(functions + 1);
    std::vector<std::vector<int>> calls(functions + 1);
    uint32_t next = 0;
    for (int f = 0; f <= functions; ++f) {
      int count = f == 0 ? 8 : static_cast<int>(between(0, 3));
      for (int c = 0; c < count && f < functions; ++c) calls[f].push_back(static_cast<int>(between(f + 1, functions)));
      slot[f] = next;
      next += 2 + static_cast<uint32_t>(calls[f].size());
    }
    int records = 0;
    for (int f = 0; f <= functions; ++f) {
      syment sym;
      std::snprintf(sym._n_name, sizeof sym._n_name, "%s", f == 0 ? "main" : ("f" + std::to_string(f)).c_str());
      sym.n_scnum = 1;
      sym.n_sclass = C_EXT;
      sym.n_type = static_cast<uint16_t>(DT_FCN << 4);
      sym.n_numaux = static_cast<int8_t>(1 + calls[f].size());
      coff->cSymbols.push_back(sym);
      aux_fcn head;
      if (f % 2 == 0 && f > 0) {
        const std::string record = "ar" + std::to_string(records);
        head.x_actscnum = static_cast<int16_t>(2 + records++);
        coff->cScnNum[head.x_actscnum] = record;
        scnhdr h{};
        h.s_flags = STYP_ACTREC;
        coff->cScnHdr[record] = h;
        section(record, Coff::actrec, between(1, 16));
      }
      coff->cSymbols.push_back(toSyment(head));
      for (int callee : calls[f]) {
        aux_fcn_calls call;
        call.x_calleendx = slot[callee];
        coff->cSymbols.push_back(toSyment(call));
      }
    }
    l.cCoff.push_back(coff);
  }

  bool run() {
    auto t0 = std::chrono::steady_clock::now();
    l.buildCallGraph();
    auto t1 = std::chrono::steady_clock::now();
    l.buildInterferenceGraph();
    auto t2 = std::chrono::steady_clock::now();
    l.buildScnActivationRecordMap();
    auto t3 = std::chrono::steady_clock::now();
    std::string err;
    bool ok = l.mapSections(err);
    auto t4 = std::chrono::steady_clock::now();
    if (getenv("STEPS")) {
      auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
      std::fprintf(stderr, "calls %.3f interference %.3f records %.3f placement %.3f\n", ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4));
    }
    if (!ok) {
      std::fprintf(stderr, "placement failed: %s\n", err.c_str());
      return false;
    }
    return true;
  }

private:
  Linker &l;
};

namespace {

// The fastest of several runs, in milliseconds; the set-up is not timed.
double timeOf(int scale, int repeats) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    Linker linker;
    LinkerProbe probe(linker);
    probe.build(scale, 12345u);
    auto start = std::chrono::steady_clock::now();
    if (!probe.run()) std::exit(1);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The whole argument as a count from 1 to most; 0 when it is none (a typo would
// otherwise time another size than the one asked for).
int countOf(const char *text, long most) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 1 || value > most) return 0;
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char **argv) {
  // Past 32 times the first size the initialisation table no longer fits the memory
  // the probe declares, and the placement fails.
  const long mostRepeats = 1000000, mostScale = 32;
  if (argc > 3) {
    std::fprintf(stderr, "usage: link_placement [repeats [scale]]\n");
    return 2;
  }
  // A run takes a millisecond or two: the fastest of fewer runs moves with the load.
  const int repeats = argc > 1 ? countOf(argv[1], mostRepeats) : 30;
  if (repeats == 0) {
    std::fprintf(stderr, "link_placement: repeats '%s' is no whole number from 1 to %ld\n", argv[1], mostRepeats);
    return 2;
  }
  if (argc > 2) {
    const int scale = countOf(argv[2], mostScale);
    if (scale == 0) {
      std::fprintf(stderr, "link_placement: scale '%s' is no whole number from 1 to %ld\n", argv[2], mostScale);
      return 2;
    }
    std::printf("%.3f ms\n", timeOf(scale, repeats));
    return 0;
  }
  double one = timeOf(1, repeats);
  double two = timeOf(2, repeats);
  std::printf("placement, 2000 sections, 16 regions, 500 overlay functions: %8.3f ms\n", one);
  std::printf("placement, 4000 sections, 32 regions, 1000 overlay functions: %8.3f ms\n", two);
  // As the benchmark scripts print a goal: a miss is reported, never a failure. The
  // two sizes are timed one after the other, so a busy machine may slow one of them
  // alone, the larger one the more as it shares the caches: the goal allows for what
  // the ratio came to over many runs of an unchanged build. Steps grown quadratic as
  // a whole, 4 and past it with the caches, still miss it.
  const double ratio = two / one, goal = 4.0;
  if (repeats < 30)
    std::printf("ratio %.2f (no goal judged: it holds at 30 repeats or more)\n", ratio);
  else
    std::printf("ratio %.2f (goal: at most %.1f, measured 1.6-3.8: %s)\n", ratio, goal, ratio > goal ? "missed" : "met");
  return 0;
}
