/*
 * Turns image files into rows of 0xBBGGRR colour numbers and stretches whole images. Picture::Load
 * picks a decoder by content: JPEG data goes to the JPEG decoder alone, anything else to the fast
 * PNG path and then to stb. All leave packed samples plus one spare byte in the picture's buffer,
 * which Row converts on demand. LoadImageFile reads the file and hands it to LoadImageMemory,
 * which collects the rows into an Image. Sample buffers pass from picture to picture through a
 * spare kept for each thread.
 */
#include <stb/stb_image.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/imaging/Decoders.h"
#include "platform/imaging/Imaging.h"

namespace qlx::imaging {

namespace detail {

bool WithinLimits(int64_t width, int64_t height) {
  // The side limits bound the product, so it cannot overflow. A 65535 x 1024 picture just fits in
  // kMaxPixels; 65535 x 1025 does not.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

}  // namespace detail

namespace {

// Sample buffers up to this size (a 576 x 4000 RGBA picture is 9 MB) stay with the thread for
// the next picture; a larger one goes back to the system when its picture ends. Not a
// ThreadBuffers: a Picture holds its samples past the call that filled them and gives them back on
// whichever thread it ends, and they grow without zero-filling, which a string cannot.
constexpr size_t kKeptSampleBuffer = 32u << 20;
// A second picture alive on the same thread finds this empty and allocates its own buffer.
thread_local Picture::Buffer spareSamples;

// Returns false so that a caller can report and leave in one statement; the reason is dropped when
// error is null.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// stb allocates the pixels, so they must go back through its own free function.
struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// Files without transparency decode to three channels and skip the compositing.
int WantedChannels(int fileChannels) { return (fileChannels == 2 || fileChannels == 4) ? 4 : 3; }

// Drawn on white paper, so that transparent areas print as nothing.
inline uint32_t OnWhite(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // With alpha 128, black becomes 255 * 127 / 255 = 127, while white stays 255.
  r = (r * a + 255 * (255 - a)) / 255;
  g = (g * a + 255 * (255 - a)) / 255;
  b = (b * a + 255 * (255 - a)) / 255;
  return b << 16 | g << 8 | r;
}

}  // namespace

uint8_t* Picture::Buffer::Reserve(size_t size) {
  if (size > capacity) {
    // The old block is released first, so the two are never held together. Capacity is 0
    // meanwhile, so if the allocation throws, the buffer is left empty and consistent.
    bytes.reset();
    capacity = 0;
    bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    capacity = size;
  }
  return bytes.get();
}

Picture::Picture() { std::swap(samples_, spareSamples); }

Picture::~Picture() {
  // Keeps the larger of the two buffers, up to the limit. After a swap the former spare is freed
  // with this picture.
  if (samples_.capacity <= kKeptSampleBuffer && samples_.capacity >= spareSamples.capacity)
    std::swap(samples_, spareSamples);
}

// Leaves the sample buffer in place for the next Load to reuse.
void Picture::Clear() { width_ = height_ = channels_ = 0; }

bool Picture::Load(const uint8_t* data, size_t size, std::string* error) {
  Clear();
  // stb takes the length as an int, hence the upper bound.
  if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return Fail(error, "no image data");
  detail::Decoded decoded;
  std::string why;
  if (detail::IsJpeg(data, size)) {
    if (!detail::DecodeJpeg(data, size, samples_, decoded, why)) return Fail(error, why);
  } else if (!detail::DecodePngFast(data, size, samples_, decoded)) {
    int w = 0, h = 0, n = 0;
    const int len = static_cast<int>(size);
    // Reads only the header, so an oversized picture is refused before stb allocates memory for
    // it.
    if (!stbi_info_from_memory(data, len, &w, &h, &n)) return Fail(error, "not an image");
    if (!detail::WithinLimits(w, h)) return Fail(error, "the image is too large");
    const int channels = WantedChannels(n);
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, len, &w, &h, &n, channels));
    if (!pixels) return Fail(error, stbi_failure_reason() ? stbi_failure_reason() : "cannot decode");
    // The load call wrote w and h anew, and the copy size below is computed from them.
    if (!detail::WithinLimits(w, h)) return Fail(error, "the image is too large");
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels);
    std::memcpy(samples_.Reserve(bytes + 1), pixels.get(), bytes);
    decoded = {w, h, channels};
  }
  const size_t bytes = static_cast<size_t>(decoded.width) * static_cast<size_t>(decoded.height) *
                       static_cast<size_t>(decoded.channels);
  // This index is in range only because each decoder reserves one byte more than its samples.
  samples_.bytes[bytes] = 0;  // the spare byte the last pixel's four-byte read takes in
  width_ = decoded.width;
  height_ = decoded.height;
  channels_ = decoded.channels;
  return true;
}

// y is not checked, and out must have room for width() values.
void Picture::Row(int y, uint32_t* out) const {
  const size_t w = static_cast<size_t>(width_);
  const uint8_t* s = samples_.bytes.get() + static_cast<size_t>(y) * w * static_cast<size_t>(channels_);
  // Read a pixel as one little-endian word: R, G, B fall where 0xBBGGRR wants them.
  auto word = [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
  };
  if (channels_ == 3) {
    // The fourth byte read is the next pixel's red, or the spare byte at the very end, and is
    // masked off.
    for (size_t x = 0; x < w; ++x) out[x] = word(s + 3 * x) & 0xFFFFFFu;
    return;
  }
  for (size_t x = 0; x < w; ++x) {
    const uint32_t v = word(s + 4 * x);
    const uint32_t a = v >> 24;
    out[x] = a == 255 ? v & 0xFFFFFFu : OnWhite(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, a);
  }
}

bool LoadImageMemory(const uint8_t* data, size_t size, Image& out, std::string* error) {
  out = Image{};
  Picture picture;
  if (!picture.Load(data, size, error)) return false;
  out.width = picture.width();
  out.height = picture.height();
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) picture.Row(y, &out.pixels[static_cast<size_t>(y) * static_cast<size_t>(out.width)]);
  return true;
}

bool LoadImageFile(const std::string& path, Image& out, std::string* error) {
  out = Image{};
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Fail(error, "cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;) {
    // The same bound as in Load, checked while reading, so an endless file cannot fill memory.
    if (bytes.size() + n > static_cast<size_t>(INT32_MAX)) return Fail(error, "the image is too large: " + path);
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end and on an error; only ferror tells a partly read file from a
  // whole one.
  if (std::ferror(f.get())) return Fail(error, "cannot read " + path);
  std::string why;
  if (!LoadImageMemory(bytes.data(), bytes.size(), out, &why)) return Fail(error, why + ": " + path);
  return true;
}

Image StretchNearest(const Image& source, int width, int height) {
  Image out;
  // Sizes out of range give an empty image, not an error.
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > kMaxPixels)
    return out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // The source column for each output column is worked out once and reused for every row. From 3
  // to 6 columns it is 0, 0, 1, 1, 2, 2; rounding down keeps it below source.width.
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
