#pragma once
// CUPS raster streams made in memory for the filter's tests, fuzz seeds and benchmark.
#include <cups/raster.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Process.h"

extern "C" char** environ;

namespace qlx::setup::test {

struct Page {
  unsigned width = 0, height = 0, bits = 1;
  cups_cspace_t space = CUPS_CSPACE_K;
  std::vector<unsigned> options;  // cupsInteger0, 1, 2 ...
  float pageWidth = 0;            // points; 0: the raster has no page
  float box[4] = {};              // painted region in points (left, bottom, right, top)
  std::vector<std::string> rows;  // each row's bytes

  static Page Mono(unsigned width, unsigned height) {
    Page p;
    p.width = width;
    p.height = height;
    p.rows.assign(height, std::string((width + 7) / 8, '\0'));
    return p;
  }
};

struct MemoryWriter {
  std::string data;
  static ssize_t Write(void* ctx, unsigned char* buffer, size_t length) {
    static_cast<MemoryWriter*>(ctx)->data.append(reinterpret_cast<char*>(buffer), length);
    return static_cast<ssize_t>(length);
  }
};

struct MemoryReader {
  const std::string& data;
  size_t pos;
  static ssize_t Read(void* ctx, unsigned char* buffer, size_t length) {
    auto* r = static_cast<MemoryReader*>(ctx);
    const size_t n = std::min(length, r->data.size() - r->pos);
    std::memcpy(buffer, r->data.data() + r->pos, n);
    r->pos += n;
    return static_cast<ssize_t>(n);
  }
};

// An uncompressed raster stream: the sync word, then per page the raw header and the rows.
inline std::string RasterStream(const std::vector<Page>& pages) {
  MemoryWriter w;
  cups_raster_t* r = cupsRasterOpenIO(MemoryWriter::Write, &w, CUPS_RASTER_WRITE);
  for (const Page& p : pages) {
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = 180;
    h.cupsWidth = p.width;
    h.cupsHeight = p.height;
    h.cupsBitsPerColor = p.bits;
    h.cupsBitsPerPixel = p.bits;
    h.cupsBytesPerLine = (p.width * p.bits + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = p.space;
    h.cupsNumColors = 1;
    for (size_t i = 0; i < p.options.size() && i < 16; ++i) h.cupsInteger[i] = p.options[i];
    h.cupsPageSize[0] = p.pageWidth;
    h.PageSize[0] = static_cast<unsigned>(p.pageWidth);
    for (int i = 0; i < 4; ++i) {
      h.cupsImagingBBox[i] = p.box[i];
      h.ImagingBoundingBox[i] = static_cast<unsigned>(p.box[i]);
    }
    cupsRasterWriteHeader2(r, &h);
    for (const auto& row : p.rows) {
      cupsRasterWritePixels(r, reinterpret_cast<unsigned char*>(const_cast<char*>(row.data())),
                            static_cast<unsigned>(row.size()));
    }
  }
  cupsRasterClose(r);
  return w.data;
}

// Overwrites a 32-bit field of the first page's header in an uncompressed stream.
inline void PatchHeader(std::string& stream, size_t /*page*/, size_t offset, unsigned value) {
  std::memcpy(stream.data() + 4 + offset, &value, sizeof value);
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

using qlx::test::ReadFile;

// Runs the filter as CUPS does on one file; its exit status, standard error in `err`.
inline int RunFilter(const std::string& filter, const std::string& file, std::string& err,
                     std::string* out = nullptr) {
  const std::string outPath = file + ".out";
  const int status = qlx::test::WaitExit(qlx::test::Spawn({filter, "1", "user", "title", "1", "", file}, outPath));
  err = ReadFile(outPath + ".err");
  if (out) *out = ReadFile(outPath);
  return status;
}

}  // namespace qlx::setup::test
