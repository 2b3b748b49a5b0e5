#include <libdeflate.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/imaging/Imaging.h"

namespace qlx::imaging {

namespace {

bool Fail(std::string* error, const std::string& why, Image& out) {
  out = Image{};
  if (error) *error = why;
  return false;
}

// Pixels from stb's interleaved channels; `channels` is 3 (no transparency) or 4.
bool Decode(const stbi_uc* data, int channels, int w, int h, Image& out) {
  out.width = w;
  out.height = h;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  out.pixels.resize(count);
  uint32_t* px = out.pixels.data();
  if (channels == 3) {
    for (size_t i = 0; i < count; ++i, data += 3)
      px[i] = static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[1]) << 8 | data[0];
    return true;
  }
  for (size_t i = 0; i < count; ++i, data += 4) {
    const uint32_t a = data[3];
    if (a == 255) {
      px[i] = static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[1]) << 8 | data[0];
      continue;
    }
    // Composite on white paper so transparent areas print as nothing.
    const uint32_t r = (data[0] * a + 255 * (255 - a)) / 255;
    const uint32_t g = (data[1] * a + 255 * (255 - a)) / 255;
    const uint32_t b = (data[2] * a + 255 * (255 - a)) / 255;
    px[i] = b << 16 | g << 8 | r;
  }
  return true;
}

// Files without transparency decode to three channels and skip the compositing.
int WantedChannels(int fileChannels) { return (fileChannels == 2 || fileChannels == 4) ? 4 : 3; }

bool CheckSize(int w, int h, std::string* error, Image& out) {
  if (w <= 0 || h <= 0) return Fail(error, "the image has no pixels", out);
  if (w > kMaxSide || h > kMaxSide || static_cast<int64_t>(w) * h > kMaxPixels)
    return Fail(error, "the image is too large", out);
  return true;
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

struct DeflateFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the PNG row filters in place: rows arrive as 1 filter byte + `stride` sample bytes and
// leave packed at the front of the buffer (each write lands on bytes already read). The first
// `bpp` bytes of a row have no left neighbour, so they get their own loop and the rest runs
// without tests. false for an unknown filter.
bool Unfilter(uint8_t* data, size_t stride, size_t rows, size_t bpp) {
  thread_local std::vector<uint8_t> zeros;
  zeros.assign(stride, 0);
  const uint8_t* prev = zeros.data();  // the row above the first is all zero
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* raw = data + y * (stride + 1) + 1;
    const uint8_t filter = raw[-1];
    uint8_t* row = data + y * stride;
    switch (filter) {
      case 0: std::memmove(row, raw, stride); break;
      case 1:
        for (size_t i = 0; i < bpp; ++i) row[i] = raw[i];
        for (size_t i = bpp; i < stride; ++i) row[i] = static_cast<uint8_t>(raw[i] + row[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(raw[i] + prev[i]);
        break;
      case 3:
        for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(raw[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < stride; ++i)
          row[i] = static_cast<uint8_t>(raw[i] + ((row[i - bpp] + prev[i]) >> 1));
        break;
      case 4:
        for (size_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(raw[i] + prev[i]);
        for (size_t i = bpp; i < stride; ++i)
          row[i] = static_cast<uint8_t>(raw[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
      default: return false;
    }
    prev = row;
  }
  return true;
}

// The common PNG (8-bit truecolour, with or without alpha, not interlaced, no transparency key)
// inflated at once by libdeflate, several times faster than stb's decoder, into buffers this
// thread keeps (big pictures then fault in no fresh pages). Samples are the same as stb gives;
// any other PNG, and any this path finds fault with, is left to stb. true when `out` holds the
// picture.
bool DecodePngFast(const uint8_t* data, size_t size, Image& out) {
  if (size < 8 + 25 || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0) return false;
  const uint8_t* ihdr = data + 8;
  if (Be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
  const uint32_t w = Be32(ihdr + 8), h = Be32(ihdr + 12);
  const uint8_t depth = ihdr[16], colour = ihdr[17];
  if (depth != 8 || (colour != 2 && colour != 6) || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) return false;
  if (w == 0 || h == 0 || w > static_cast<uint32_t>(kMaxSide) || h > static_cast<uint32_t>(kMaxSide) ||
      static_cast<int64_t>(w) * h > kMaxPixels)
    return false;
  thread_local std::vector<uint8_t> compressed;
  compressed.clear();
  bool ended = false;
  for (size_t pos = 8; !ended;) {
    if (size - pos < 12) return false;
    const size_t length = Be32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (length > size - pos - 12) return false;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), data + pos + 8, data + pos + 8 + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      return false;  // a transparency key: stb's way of reading it stays
    } else if (!(type[0] & 0x20) && std::memcmp(type, "IHDR", 4) != 0 && std::memcmp(type, "PLTE", 4) != 0) {
      return false;  // a critical chunk this path does not know
    }
    pos += 12 + length;
  }
  const size_t channels = colour == 6 ? 4 : 3;
  const size_t stride = static_cast<size_t>(w) * channels;
  const size_t expected = static_cast<size_t>(h) * (stride + 1);
  thread_local std::vector<uint8_t> samples;
  samples.resize(expected);
  thread_local std::unique_ptr<libdeflate_decompressor, DeflateFree> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return false;
  size_t actual = 0;
  if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), samples.data(), expected,
                                 &actual) != LIBDEFLATE_SUCCESS ||
      actual != expected)
    return false;
  if (!Unfilter(samples.data(), stride, h, channels)) return false;
  return Decode(samples.data(), static_cast<int>(channels), static_cast<int>(w), static_cast<int>(h), out);
}

}  // namespace

bool LoadImageMemory(const uint8_t* data, size_t size, Image& out, std::string* error) {
  if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return Fail(error, "no image data", out);
  if (DecodePngFast(data, size, out)) return true;
  int w = 0, h = 0, n = 0;
  const int len = static_cast<int>(size);
  if (!stbi_info_from_memory(data, len, &w, &h, &n)) return Fail(error, "not an image", out);
  if (!CheckSize(w, h, error, out)) return false;
  const int channels = WantedChannels(n);
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, len, &w, &h, &n, channels));
  if (!pixels) return Fail(error, stbi_failure_reason() ? stbi_failure_reason() : "cannot decode", out);
  if (!CheckSize(w, h, error, out)) return false;
  return Decode(pixels.get(), channels, w, h, out);
}

bool LoadImageFile(const std::string& path, Image& out, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Fail(error, "cannot open " + path, out);
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_file(f.get(), &w, &h, &n)) return Fail(error, "not an image: " + path, out);
  if (!CheckSize(w, h, error, out)) return false;
  const int channels = WantedChannels(n);
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_file(f.get(), &w, &h, &n, channels));
  if (!pixels) return Fail(error, std::string("cannot decode ") + path, out);
  if (!CheckSize(w, h, error, out)) return false;
  return Decode(pixels.get(), channels, w, h, out);
}

Image StretchNearest(const Image& source, int width, int height) {
  Image out;
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > kMaxPixels)
    return out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  std::vector<int> column(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x)
    column[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * source.width / width);
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<int64_t>(y) * source.height / height);
    const uint32_t* src = &source.pixels[static_cast<size_t>(sy) * static_cast<size_t>(source.width)];
    uint32_t* dst = &out.pixels[static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int x = 0; x < width; ++x) dst[x] = src[column[static_cast<size_t>(x)]];
  }
  return out;
}

}  // namespace qlx::imaging
