// Reading, checking, laying out and writing a large object: about 10 MB with 50,000
// symbol-table slots, long names, relocations and line entries naming functions.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "coff/Coff.h"

namespace {

// 35 sections of 200 KB give about 7 MB of raw data, and 10,000 functions at two slots each plus
// 30,000 plain symbols fill the 50,000 symbol-table slots.
constexpr int kSections = 35;
constexpr uint32_t kSectionBytes = 200 * 1024;
constexpr int kRelocsPerSection = 2000;
constexpr int kLinesPerSection = 2000;
constexpr int kFunctions = 10000;    // two slots each
constexpr int kPlainSymbols = 30000;  // one slot each

// Returns the string-table offset that section and function names store in place of an inline
// name.
uint32_t addString(Coff &c, const std::string &text) { return c.cStrTbl.append(text); }

Coff bigObject() {
  Coff c;
  c.cName = "big.o";
  c.cFileHdr.f_opthdr = OPTHDR_SIZE;
  c.cOptHdr.proc_type = 0x3B07;
  c.cOptHdr.rom_width_bits = 16;
  c.cOptHdr.ram_width_bits = 8;
  std::vector<uint8_t> bytes(kSectionBytes);
  // Keeping the low byte of i * 7 gives the repeating pattern 0, 7, 14, ... 252, 3, 10, ...
  for (uint32_t i = 0; i < kSectionBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  for (int s = 1; s <= kSections; ++s) {
    std::string name = "code_section_";
    name += std::to_string(s);
    scnhdr h;
    h.set_s_offset(addString(c, name));
    h.s_flags = STYP_TEXT;
    // cScnNum maps each section number, from 1, to the name that keys the header, data, relocation
    // and line maps.
    c.cScnNum[s] = name;
    c.cScnHdr[name] = h;
    c.cRawData[name] = Data(kSectionBytes, bytes.data());
  }
  for (int f = 0; f < kFunctions; ++f) {
    syment s;
    s.set_n_offset(addString(c, "function_number_" + std::to_string(f)));
    s.n_value = static_cast<uint32_t>(f * 8);
    s.n_scnum = static_cast<int16_t>(1 + f % kSections);
    s.n_type = DT_FCN << 4;
    s.n_sclass = C_EXT;
    // Each function is followed by its aux_fcn slot, so function f sits at slot 2f and its aux
    // slot at 2f + 1. cSymKinds grows in step, one kind per slot.
    s.n_numaux = 1;
    c.cSymbols.push_back(s);
    c.cSymKinds.push_back(AUX_NONE);
    c.cSymbols.push_back(toSyment(aux_fcn{}));
    c.cSymKinds.push_back(AUX_FCN);
  }
  for (int p = 0; p < kPlainSymbols; ++p) {
    syment s;
    std::snprintf(s._n_name, sizeof s._n_name, "v%d", p);
    s.n_scnum = static_cast<int16_t>(1 + p % kSections);
    s.n_sclass = C_STAT;
    c.cSymbols.push_back(s);
    c.cSymKinds.push_back(AUX_NONE);
  }
  for (int s = 1; s <= kSections; ++s) {
    auto &relocs = c.cRelocs[c.cScnNum[s]];
    auto &lines = c.cLineNums[c.cScnNum[s]];
    for (int r = 0; r < kRelocsPerSection; ++r)
      relocs.push_back(reloc{static_cast<uint32_t>(r * 2), static_cast<uint32_t>(r * 17 % 50000), 0, RELOCT_CALL});
    for (int l = 0; l < kLinesPerSection; ++l) {
      // Always an even slot, so a function's own entry: for l = 1 and s = 1 it is 2 * 35 = 70, the
      // slot of function 35.
      uint32_t fn = static_cast<uint32_t>(2 * ((l * kSections + s - 1) % kFunctions));
      lines.push_back(coff_lineno{0, static_cast<uint16_t>(l + 1), static_cast<uint32_t>(l * 2), LINENO_HASFCN, fn});
    }
  }
  // Lays the file out before the object is shared, so size() and write() see final offsets.
  c.preWrite();
  return c;
}

const Coff &object() {
  // Built on the first call only; later calls return the same object.
  static const Coff c = bigObject();
  return c;
}

// Each reading benchmark gets its own temporary image and closes it after its loop.
std::FILE *imageFile() {
  std::FILE *f = std::tmpfile();
  if (!f || !object().write(f, 0)) throw std::runtime_error("cannot write the benchmark image");
  return f;
}

void BM_Read(benchmark::State &state) {
  std::FILE *f = imageFile();
  for (auto _ : state) {
    auto c = Coff::make(f, 0, "big.o");
    if (!c) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(c.get());
  }
  std::fclose(f);
  // Throughput counts the image size once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * object().size());
}

void BM_Verify(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(object().verify());
}

void BM_LayOut(benchmark::State &state) {
  // A private copy, since preWrite changes the object and the shared one is const; each iteration
  // lays out an already laid-out object again.
  Coff c = object();
  for (auto _ : state) {
    c.preWrite();
    benchmark::DoNotOptimize(c.size());
  }
}

void BM_Write(benchmark::State &state) {
  std::FILE *f = std::tmpfile();
  for (auto _ : state) {
    if (!object().write(f, 0)) state.SkipWithError("write failed");
  }
  std::fclose(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * object().size());
}

void BM_ReadWrite(benchmark::State &state) {
  std::FILE *in = imageFile();
  std::FILE *out = std::tmpfile();
  for (auto _ : state) {
    auto c = Coff::make(in, 0, "big.o");
    if (!c || !c->write(out, 0)) state.SkipWithError("round trip failed");
  }
  std::fclose(in);
  std::fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * object().size());
}

}  // namespace

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWrite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
