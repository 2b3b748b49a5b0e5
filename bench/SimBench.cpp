// Rendering speed of the virtual printer: a 3000-line receipt from bytes to paper (and to PNG).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SimPrinter.h"

namespace {

// Builds a stream of 3000 numbered lines, with ESC G switched on and off around every fiftieth,
// and times a simulated printer consuming it. Both benchmarks construct a new printer per
// iteration, so no printer state carries over and construction is timed too. The second also sets
// an output folder, made and removed outside the timed loop.
qlx::Bytes Receipt3000() {
  qlx::Bytes s = "\x1b@\x1d\x61\x0f";
  char line[64];
  for (int i = 0; i < 3000; ++i) {
    if (i % 50 == 0) s += "\x1bG\x01";
    std::snprintf(line, sizeof line, "%04d Widget, blue, size %02d      %8.2f\n", i, i % 40,
                  i * 1.25);
    s += line;
    // The explicit length keeps the trailing NUL, which a plain C string would drop.
    if (i % 50 == 0) s += std::string("\x1bG\x00", 3);
  }
  s += std::string("\x1dV\x01\x00", 4);
  return s;
}

void BM_SimRender3000Lines(benchmark::State& state) {
  const qlx::Bytes receipt = Receipt3000();
  for (auto _ : state) {
    qlx::sim::SimPrinter p(qlx::sim::SimOptions{});
    p.Feed(receipt);
    benchmark::DoNotOptimize(p.ReceiptsWritten());
  }
}
BENCHMARK(BM_SimRender3000Lines)->Unit(benchmark::kMillisecond);

void BM_SimRender3000LinesToPng(benchmark::State& state) {
  const qlx::Bytes receipt = Receipt3000();
  std::string dir = (std::filesystem::temp_directory_path() / "qlxsimbenchXXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no temp dir");
    return;
  }
  qlx::sim::SimOptions o;
  o.outDir = dir;
  for (auto _ : state) {
    qlx::sim::SimPrinter p(o);
    p.Feed(receipt);
    benchmark::DoNotOptimize(p.ReceiptsWritten());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimRender3000LinesToPng)->Unit(benchmark::kMillisecond);

}  // namespace
