#pragma once
// Reading the virtual printer's receipts (PNG files) in tests.
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qlx::setup::test {

// Which rows of a receipt hold black dots (true) and its width; empty when it cannot be read.
inline std::vector<bool> InkedRowMap(const std::string& pngPath, int& width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, pngPath.c_str())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  width = static_cast<int>(image.width);
  std::vector<bool> rows(image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    const unsigned char* row = px.data() + static_cast<size_t>(y) * image.width;
    rows[y] = std::any_of(row, row + image.width, [](unsigned char v) { return v < 128; });
  }
  return rows;
}

// Rows of the receipt that hold black dots; -1 when it cannot be read.
inline int InkedRows(const std::string& pngPath, int& width) {
  const std::vector<bool> rows = InkedRowMap(pngPath, width);
  if (rows.empty()) return -1;
  return static_cast<int>(std::count(rows.begin(), rows.end(), true));
}

}  // namespace qlx::setup::test
