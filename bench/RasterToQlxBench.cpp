// rastertoqlx's conversion of one A4-length page at the print head's width (576 dots, 180 dpi,
// 2105 rows) from CUPS raster in memory to the printer's commands. The goal is 50 times the
// printer's own speed: at an assumed 250 mm/s the printer needs 1.19 s for 297 mm of paper, so
// one conversion must take less than 23.8 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "setup/driver/RasterToQlx.h"
#include "setup/tests/RasterFixtures.h"

namespace {

using qlx::setup::test::Page;

constexpr unsigned kA4Rows = 2105;  // 297 mm at 180 dpi

// Text-like content: bands of inked lines with blank leading between them.
Page A4Page(unsigned bits) {
  Page p;
  p.width = qlx::setup::driver::kHeadWidth;
  p.height = kA4Rows;
  p.bits = bits;
  p.space = bits == 1 ? CUPS_CSPACE_K : CUPS_CSPACE_SW;
  const size_t rowBytes = (p.width * bits + 7) / 8;
  for (unsigned y = 0; y < p.height; ++y) {
    std::string row(rowBytes, bits == 1 ? '\0' : '\xFF');
    if (y % 30 < 22) {
      for (size_t i = 0; i < rowBytes; ++i) {
        const unsigned v = (i * 131 + y * 17) % 251;
        row[i] = bits == 1 ? static_cast<char>(v) : static_cast<char>(v < 90 ? 0 : 255);
      }
    }
    p.rows.push_back(row);
  }
  return p;
}

void Convert(benchmark::State& state, unsigned bits, unsigned pageCount = 1) {
  const std::string stream = qlx::setup::test::RasterStream(std::vector<Page>(pageCount, A4Page(bits)));
  size_t produced = 0;
  size_t reads = 0;
  for (auto _ : state) {
    qlx::setup::test::MemoryReader reader{stream, 0};
    std::string error;
    produced = 0;
    reads = 0;
    const long pages = qlx::setup::driver::ConvertJob(
        [&](unsigned char* b, size_t n) {
          ++reads;
          return qlx::setup::test::MemoryReader::Read(&reader, b, n);
        },
        [&](const char*, size_t n) {
          produced += n;
          return true;
        },
        error);
    if (pages != static_cast<long>(pageCount)) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["printer_bytes"] = static_cast<double>(produced);
  // Reads of the input for every 16 rows: the goal is at most one.
  state.counters["reads_per_16_rows"] = static_cast<double>(reads) * 16 / (kA4Rows * pageCount);
}

void BM_RasterToQlxA4Mono(benchmark::State& state) { Convert(state, 1); }
void BM_RasterToQlxA4Grey(benchmark::State& state) { Convert(state, 8); }
// Ten pages, as a long document prints: the filter as a whole against its predecessor is measured
// from outside (farm-bench on the rastertoqlx program), this is the conversion alone.
void BM_RasterToQlxTenPagesMono(benchmark::State& state) { Convert(state, 1, 10); }
BENCHMARK(BM_RasterToQlxA4Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterToQlxTenPagesMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterToQlxA4Grey)->Unit(benchmark::kMillisecond);

}  // namespace
