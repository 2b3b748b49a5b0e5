#pragma once
// Conversion helpers of the bar code, bitmap and statistics support that need no device: image to
// raster rows by the brightness rules, BMP decoding to 1-bit rows, column packing, XML text.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"
#include "platform/imaging/Imaging.h"

namespace qlx::so {

// Widest raster image the 80 mm head prints, in dots.
inline constexpr int32_t kMaxRasterWidth = 576;
// Highest stored bitmap number.
inline constexpr int32_t kMaxBitmapNumber = 20;
// Stored bitmaps without NV memory keep a second, bottom-up command under number + this.
inline constexpr int32_t kReversedBitmapOffset = 25;
// NV image memory of the printer.
inline constexpr int64_t kNvMemoryBytes = 2097152;

// Target size of PrintBitmap for an image iw x ih and the width argument. false when no image
// follows (width 0 or below other than the as-is value, or a target too large to describe).
bool BitmapTargetSize(int32_t imageWidth, int32_t imageHeight, int32_t width, int32_t& targetWidth,
                      int32_t& targetHeight);

// One raster row: `rowBytes` bytes (bit 7 of byte 0 = pixel 0) from `width` pixels 0xBBGGRR by the
// rule PictureBrightness names (3 dark, 2 medium, anything else clear).
void BuildRasterRow(const uint32_t* pixels, int32_t width, int32_t brightness, uint8_t* row, size_t rowBytes);

// A whole raster image: the picture stretched to the target size, rows of width / 8 bytes.
struct RasterImage {
  int32_t width = 0;  // target width in dots
  int32_t height = 0;
  size_t rowBytes = 0;
  Bytes rows;  // height * rowBytes
};
// false when the target size rules give no image.
bool BuildRasterImage(const imaging::Picture& source, int32_t width, int32_t brightness, RasterImage& out);

// A Windows BMP file decoded to a monochrome device bitmap: 1-bit rows with white as 1, rows of
// ((width + 31) / 32) * 4 bytes, top row first; `width` pixels are taken per row (the BMP cropped
// or padded with white on the right). A width of 0 takes the BMP's own. Colours darker than mid
// grey are black. The pixel count is bounded by imaging::kMaxPixels; false for anything that is
// not a readable BMP of that size.
struct MonoBitmap {
  int32_t width = 0;
  int32_t height = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  size_t stride = 0;
  Bytes rows;
};
bool DecodeBmpMono(BytesView file, int32_t width, MonoBitmap& out);
// Nearest-neighbour rescale of 1-bit rows; false when the new size is empty or beyond the bound.
bool ScaleMono(const MonoBitmap& in, int32_t width, int32_t height, MonoBitmap& out);

// Printer reply as XML element text: ends at the first NUL, markup escaped, characters XML
// cannot carry left out.
std::u16string ReplyAsXmlText(std::u16string_view reply);

}  // namespace qlx::so
