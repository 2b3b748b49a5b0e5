#include "Png.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "OutputFiles.h"

namespace qlx::sim {
namespace {

bool WriteRows(FILE* f, int width, int height, const std::function<const uint8_t*(int)>& rowOf,
               std::vector<uint8_t>& line) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  // Receipts are mostly white: fast compression keeps long receipts cheap to write.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rowOf(y);
    for (size_t i = 0; i < line.size(); ++i)  // in the PNG a set bit is white
      line[i] = row ? static_cast<uint8_t>(~row[i]) : 0xFF;
    png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height,
              const std::function<const uint8_t*(int)>& row) {
  if (width <= 0 || height <= 0) return false;
  std::vector<uint8_t> line(static_cast<size_t>(width + 7) / 8);
  const std::string tmp = path + ".part";
  // The output folder is this user's own: a part left by a crashed run is replaced, and the
  // file is made new, never written through a link.
  const int fd = ReplaceFileInOwnFolder(tmp, 0644);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    std::remove(tmp.c_str());
    return false;
  }
  bool ok = WriteRows(f, width, height, row, line);
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace qlx::sim
