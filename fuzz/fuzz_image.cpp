// libFuzzer target: PrintBitmap's image path. The first byte picks the width argument and the
// brightness rule; the rest is the image file (BMP, JPEG, GIF, PNG), checked, decoded, scaled
// and turned into raster rows.
#include <cstddef>
#include <cstdint>

#include "upos/OposPtr.h"
#include "service/printer/Media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr int32_t kWidths[] = {qlx::opos::PTR_BM_ASIS, 8, 100, 576, 1000, 3, 0, 65535};
  const int32_t width = kWidths[data[0] & 7];
  const int32_t brightness = (data[0] >> 3) & 3;
  const qlx::Bytes file(reinterpret_cast<const char*>(data + 1), size - 1);
  qlx::so::MonoBitmap layout;
  if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M' && !qlx::so::DecodeBmpMono(file, 1, layout)) return 0;
  qlx::imaging::Picture picture;
  if (!picture.Load(data + 1, size - 1)) return 0;
  if (static_cast<int64_t>(picture.width()) * picture.height() > 4'000'000) return 0;
  qlx::so::RasterImage raster;
  qlx::so::BuildRasterImage(picture, width, brightness, raster);
  return 0;
}
