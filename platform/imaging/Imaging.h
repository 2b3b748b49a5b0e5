#pragma once
// Image loading and stretching in place of GDI+: decodes BMP, JPEG, GIF and PNG files into 24-bit
// colour numbers 0xBBGGRR (blue in the high byte), either a row at a time from a `Picture` or as
// one whole pixel buffer (`Image`).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlx::imaging {

// Image files are outside input: larger pictures than this are refused before decoding.
inline constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;
inline constexpr int kMaxSide = 65535;

// A decoded picture kept as the decoder leaves it (rows of 8-bit RGB or RGBA samples), so that
// whoever turns it into something else reads it a row at a time instead of through a second
// whole-picture buffer. The sample buffer is taken from a spare the thread keeps and given back
// at the end, so one picture after another faults in no fresh pages.
class Picture {
 public:
  Picture();
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // false (with a reason) when the data is not an image, is damaged or cut short, or is too
  // large; the picture is then empty. PNG goes through libdeflate (the common truecolour forms),
  // JPEG through libjpeg-turbo, the rest through stb_image.
  bool Load(const uint8_t* data, size_t size, std::string* error = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  // Row y (0 <= y < height) as `width` colour numbers 0xBBGGRR; transparent pixels are drawn on
  // white.
  void Row(int y, uint32_t* out) const;

  // Sample storage without zero-filling what the decoder is about to write.
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    uint8_t* Reserve(size_t size);  // at least `size` bytes; old contents are not kept
  };

 private:
  void Clear();
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;  // 3 (RGB) or 4 (RGBA), rows packed; one spare byte follows the last sample
  Buffer samples_;
};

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
