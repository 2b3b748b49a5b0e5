#include <stb/stb_image.h>

#include <cstdio>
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

}  // namespace

bool LoadImageMemory(const uint8_t* data, size_t size, Image& out, std::string* error) {
  if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return Fail(error, "no image data", out);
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
