// libFuzzer target: SetBitmap's own BMP reader. The first byte picks the requested width and the
// resolution mapping; the rest is the file, rendered to 1-bit rows, packed into NV column data
// and into bit-image bands.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "upos/OposPtr.h"
#include "service/printer/POSPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::unique_ptr<qlx::so::CQLX80POSPrinter> printer = [] {
    auto p = std::make_unique<qlx::so::CQLX80POSPrinter>();
    p->Number(qlx::opos::PIDXPtr_MapMode) = qlx::opos::PTR_MM_DOTS;
    return p;
  }();
  static constexpr int32_t kWidths[] = {qlx::opos::PTR_BM_ASIS, 1, 7, 8, 33, 576, 0, -5};
  const int32_t width = kWidths[data[0] & 7];
  printer->MapResolution = (data[0] >> 3) & 1;
  const qlx::Bytes file(reinterpret_cast<const char*>(data + 1), size - 1);
  const qlx::Bytes rows = printer->RenderBitmap(file, width);
  if (rows.empty()) return 0;
  const int32_t w = printer->RenderedWidth, h = printer->RenderedHeight;
  const int32_t stride = (w + 31) / 32 * 4;
  // Bound the work per input: large but valid pictures are checked by the tests.
  if (static_cast<int64_t>(w) * h > 4'000'000) return 0;
  printer->PackBitmapColumns(rows, (w + 7) / 8 * 8, h);
  printer->BuildBitmapBands(rows, stride, h, 1);
  printer->BuildBitmapBandsReversed(rows, stride, h, 2);
  return 0;
}
