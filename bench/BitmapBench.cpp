// PrintBitmap's conversion of a picture into raster rows: decoding a 576 x 2000 photo-like PNG (and
// the same picture as a JPEG), scaling it to the print width and building every row by each
// brightness rule. The printer prints about 2000 dot rows a second, so the conversion should stay
// within 10 ms (1 % of that).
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

constexpr int kPhotoWidth = 576, kPhotoHeight = 2000;

// Smooth shading with fine noise, like a photograph: it compresses about as badly as one.
const std::vector<uint8_t>& PhotoRgb() {
  static const std::vector<uint8_t> rgb = [] {
    std::vector<uint8_t> out(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < kPhotoHeight; ++y)
      for (int x = 0; x < kPhotoWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const double shade = 128 + 100 * std::sin(x / 37.0) * std::cos(y / 53.0);
        const int noise = static_cast<int>((seed >> 24) % 24) - 12;
        uint8_t* p = &out[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
        for (int c = 0; c < 3; ++c) {
          const int v = static_cast<int>(shade) + noise + c * 6;
          p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    return out;
  }();
  return rgb;
}

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

const std::string& PhotoPng() {
  static const std::string png = [] {
    std::string out;
    stbi_write_png_to_func(Append, &out, kPhotoWidth, kPhotoHeight, 3, PhotoRgb().data(), kPhotoWidth * 3);
    return out;
  }();
  return png;
}

// The same photograph as a JPEG of quality 90 (4:4:4, baseline), as a camera or an editor saves one.
const std::string& PhotoJpeg() {
  static const std::string jpeg = [] {
    std::string out;
    stbi_write_jpg_to_func(Append, &out, kPhotoWidth, kPhotoHeight, 3, PhotoRgb().data(), 90);
    return out;
  }();
  return jpeg;
}

const uint8_t* Bytes(const std::string& file) { return reinterpret_cast<const uint8_t*>(file.data()); }

// Decoding, scaling to the print width and building every row, as PrintBitmap does.
void Convert(benchmark::State& state, const std::string& file) {
  const int32_t rule = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    qlx::imaging::Picture picture;
    if (!picture.Load(Bytes(file), file.size())) {
      state.SkipWithError("the picture does not decode");
      break;
    }
    qlx::so::RasterImage raster;
    qlx::so::BuildRasterImage(picture, 576, rule, raster);
    benchmark::DoNotOptimize(raster.rows.data());
  }
  state.SetLabel(std::to_string(file.size() / 1024) + " KiB");
}

void BM_PrintBitmapConvert(benchmark::State& state) { Convert(state, PhotoPng()); }
// 1 clear (run patterns), 2 medium, 3 dark.
BENCHMARK(BM_PrintBitmapConvert)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_PrintBitmapConvertJpeg(benchmark::State& state) { Convert(state, PhotoJpeg()); }
BENCHMARK(BM_PrintBitmapConvertJpeg)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The conversion alone, once the picture is decoded: scaling and the brightness rule.
void BM_PrintBitmapRows(benchmark::State& state) {
  const std::string& png = PhotoPng();
  qlx::imaging::Picture picture;
  picture.Load(Bytes(png), png.size());
  const int32_t rule = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    qlx::so::RasterImage raster;
    qlx::so::BuildRasterImage(picture, 576, rule, raster);
    benchmark::DoNotOptimize(raster.rows.data());
  }
}
BENCHMARK(BM_PrintBitmapRows)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The decoders alone: ours as PrintBitmap uses it, and stb_image's (RGBA out) beside it.
void Decode(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    qlx::imaging::Picture picture;
    benchmark::DoNotOptimize(picture.Load(Bytes(file), file.size()));
  }
}
void DecodeStb(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(Bytes(file), static_cast<int>(file.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
}
void BM_PngDecodeOnly(benchmark::State& state) { Decode(state, PhotoPng()); }
void BM_PngDecodeStb(benchmark::State& state) { DecodeStb(state, PhotoPng()); }
void BM_JpegDecodeOnly(benchmark::State& state) { Decode(state, PhotoJpeg()); }
void BM_JpegDecodeStb(benchmark::State& state) { DecodeStb(state, PhotoJpeg()); }
BENCHMARK(BM_PngDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeStb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeStb)->Unit(benchmark::kMillisecond);

}  // namespace
