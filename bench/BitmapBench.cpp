// PrintBitmap's conversion of a picture into raster rows: decoding a 576 x 2000 photo-like PNG,
// scaling it to the print width and building every row by each brightness rule. The printer
// prints about 2000 dot rows a second, so the conversion should stay within 10 ms (1 % of that).
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/Imaging.h"
#include "service/printer/Media.h"

namespace {

// Smooth shading with fine noise, like a photograph: it compresses about as badly as one.
const std::string& PhotoPng() {
  static const std::string png = [] {
    constexpr int w = 576, h = 2000;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const double shade = 128 + 100 * std::sin(x / 37.0) * std::cos(y / 53.0);
        const int noise = static_cast<int>((seed >> 24) % 24) - 12;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        for (int c = 0; c < 3; ++c) {
          const int v = static_cast<int>(shade) + noise + c * 6;
          p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
          static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
        },
        &out, w, h, 3, rgb.data(), w * 3);
    return out;
  }();
  return png;
}

void BM_PrintBitmapConvert(benchmark::State& state) {
  const std::string& png = PhotoPng();
  const int32_t rule = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    qlx::imaging::Image image;
    if (!qlx::imaging::LoadImageMemory(reinterpret_cast<const uint8_t*>(png.data()), png.size(), image)) {
      state.SkipWithError("the PNG does not decode");
      break;
    }
    qlx::so::RasterImage raster;
    qlx::so::BuildRasterImage(image, 576, rule, raster);
    benchmark::DoNotOptimize(raster.rows.data());
  }
  state.SetLabel(std::to_string(png.size() / 1024) + " KiB PNG");
}
// 1 clear (run patterns), 2 medium, 3 dark.
BENCHMARK(BM_PrintBitmapConvert)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The conversion alone, once the picture is decoded: scaling and the brightness rule.
void BM_PrintBitmapRows(benchmark::State& state) {
  const std::string& png = PhotoPng();
  qlx::imaging::Image image;
  qlx::imaging::LoadImageMemory(reinterpret_cast<const uint8_t*>(png.data()), png.size(), image);
  const int32_t rule = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    qlx::so::RasterImage raster;
    qlx::so::BuildRasterImage(image, 576, rule, raster);
    benchmark::DoNotOptimize(raster.rows.data());
  }
}
BENCHMARK(BM_PrintBitmapRows)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The decoder alone (stb_image, RGBA out), to tell its share of the conversion from ours.
void BM_PngDecodeOnly(benchmark::State& state) {
  const std::string& png = PhotoPng();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &w, &h, &n, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
}
BENCHMARK(BM_PngDecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
