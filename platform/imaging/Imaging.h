#pragma once
// Image loading and stretching in place of GDI+: decodes BMP, JPEG, GIF and PNG files into a
// plain pixel buffer of 24-bit colour numbers 0xBBGGRR (blue in the high byte).
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::imaging {

// Image files are outside input: larger pictures than this are refused before decoding.
inline constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;
inline constexpr int kMaxSide = 65535;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // row-major, 0xBBGGRR; transparent pixels are drawn on white
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// false (with a reason) when the file cannot be read, is not an image, is cut short, or is too
// large; `out` is then left empty.
bool LoadImageFile(const std::string& path, Image& out, std::string* error = nullptr);
bool LoadImageMemory(const uint8_t* data, size_t size, Image& out, std::string* error = nullptr);

// Nearest-neighbour stretch to width x height (each at least 1 and within kMaxPixels).
Image StretchNearest(const Image& source, int width, int height);

}  // namespace qlx::imaging
