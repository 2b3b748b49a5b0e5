// Bitmaps and logos: PrintBitmap prints any image file as a raster image by one of three
// brightness rules; SetBitmap reads a Windows BMP itself and either downloads every stored image
// to the printer's NV memory or keeps ready bit-image band commands; SetLogo keeps logo texts.
// Image files are outside input: every size and offset is checked against the file before use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "service/frame/PortConnection.h"
#include "protocol/Commands.h"
#include "service/printer/Media.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

// Why a bitmap file gave no picture: 109 (OPOS_E_NOEXIST) when there is no such file, else 114 with
// 207 (OPOS_EPTR_BADFORMAT) for a file that is no picture: a directory, a device, an empty or
// damaged file. Either is the call's failure, never a success that printed nothing.
// The largest bitmap file read at all: the setting SOFTWARE\QLX\POSPrinter "MaxBitmapFileBytes"
// (decimal text or REG_DWORD), by default far beyond any picture a receipt can show.
constexpr int64_t kDefaultMaxBitmapFileBytes = 64LL << 20;

int64_t MaxBitmapFileBytes() {
  reg::Key key;
  reg::Value v;
  if (reg::Key::Open("SOFTWARE\\QLX\\POSPrinter", reg::Access::Read, key) != 0 ||
      key.QueryValue("MaxBitmapFileBytes", v) != 0) {
    return kDefaultMaxBitmapFileBytes;
  }
  if (v.type == reg::REG_DWORD) return v.dword > 0 ? v.dword : kDefaultMaxBitmapFileBytes;
  int64_t n = 0;
  const char* end = v.text.data() + v.text.size();
  const auto [ptr, ec] = std::from_chars(v.text.data(), end, n);
  return ec == std::errc() && ptr == end && n > 0 ? n : kDefaultMaxBitmapFileBytes;
}

int32_t BitmapFileFailure(std::u16string_view fileName, std::atomic<int32_t>& resultCodeExtended) {
  const std::string path = ToUtf8(fileName);
  struct stat st {};
  if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return OPOS_E_NOEXIST;
  resultCodeExtended = S_ISREG(st.st_mode) && st.st_size > MaxBitmapFileBytes() ? OPOS_EPTR_TOOBIG : OPOS_EPTR_BADFORMAT;
  return OPOS_E_EXTENDED;
}

uint32_t U16(BytesView b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}
uint32_t U32(BytesView b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
int32_t I32(BytesView b, size_t at) { return static_cast<int32_t>(U32(b, at)); }

size_t MonoStride(int64_t width) { return static_cast<size_t>((width + 31) / 32) * 4; }

bool Dark(uint32_t r, uint32_t g, uint32_t b) { return r * 299 + g * 587 + b * 114 < 128000; }

// One colour channel out of a bit-field pixel, scaled to 0..255.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

}  // namespace

// ==== conversion helpers ====

bool BitmapTargetSize(int32_t imageWidth, int32_t imageHeight, int32_t width, int32_t& targetWidth,
                      int32_t& targetHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return false;
  int64_t w = width == PTR_BM_ASIS ? imageWidth : width;
  if (w <= 0) return false;
  int64_t h;
  if (w > kMaxRasterWidth) {
    h = static_cast<int64_t>(std::ceil(static_cast<double>(imageHeight) * (57600.0 / static_cast<double>(w)))) / 100;
    w = kMaxRasterWidth;
  } else {
    h = static_cast<int64_t>(static_cast<float>(imageHeight) * static_cast<float>(w) / static_cast<float>(imageWidth));
  }
  // The header carries the height in two bytes; rows beyond that cannot be described.
  if (h <= 0 || h > 0xFFFF || w * h > imaging::kMaxPixels) return false;
  targetWidth = static_cast<int32_t>(w);
  targetHeight = static_cast<int32_t>(h);
  return true;
}

void BuildRasterRow(const uint32_t* px, int32_t width, int32_t brightness, uint8_t* row, size_t rowBytes) {
  std::memset(row, 0, rowBytes);
  const int64_t limit = std::min<int64_t>(width, static_cast<int64_t>(rowBytes) * 8);
  auto black = [&](int32_t x) {
    if (x < limit) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  };
  if (brightness == 3) {
    // Eight dots gathered in a register, one store a byte: a branch or a store per dot costs more.
    int32_t x = 0;
    for (; x + 8 <= limit; x += 8) {
      unsigned dots = 0;
      for (int32_t i = 0; i < 8; ++i) dots = dots << 1 | (px[x + i] <= 0x7F7F7F);
      row[x >> 3] = static_cast<uint8_t>(dots);
    }
    for (; x < limit; ++x)
      if (px[x] <= 0x7F7F7F) black(x);
    return;
  }
  if (brightness == 2) {
    // A pair needs an equal neighbour, which is tested before the level: it is rarely there, so its
    // branch is well predicted, where the level of a photograph's pixel is not.
    for (int32_t x = 0; x < width;) {
      const uint32_t p = px[x];
      if (p <= 0x7F7F7F) {
        black(x);
        x += 1;
      } else if (x + 1 < width && px[x + 1] == p && p >= 0x7F7F80 && p <= 0xAFAFAF) {
        black(x);
        x += 2;
      } else {
        x += 1;
      }
    }
    return;
  }
  for (int32_t x = 0; x < width;) {
    const uint32_t p0 = px[x];
    const bool same1 = x + 1 < width && px[x + 1] == p0;
    if (!same1) {  // a photograph's usual case, decided without the ladder below
      if (p0 <= 0x1F1F1F) black(x);
      x += 1;
      continue;
    }
    const bool same2 = x + 2 < width && px[x + 2] == p0;
    int32_t step = 1;
    if (p0 <= 0x1F1F1F) {
      black(x);
    } else if (p0 <= 0x3F3F3F) {
      if (same1) black(x), black(x + 1), step = 3;
    } else if (p0 <= 0x7F7F7F) {
      if (x + 2 <= width) {
        if (same1 && same2) black(x), step = 3;
        else if (same1) black(x), step = 2;
      }
    } else if (p0 <= 0xBFBFBF) {
      if (same1) black(x), black(x + 1), step = 6;
    } else if (p0 <= 0xEFEFEF) {
      if (same1) black(x), black(x + 1), step = 7;
    }
    x += step;
  }
}

bool BuildRasterImage(const imaging::Picture& source, int32_t width, int32_t brightness, RasterImage& out) {
  int32_t tw = 0, th = 0;
  if (!BitmapTargetSize(source.width(), source.height(), width, tw, th)) return false;
  out.width = tw;
  out.height = th;
  out.rowBytes = static_cast<size_t>(tw / 8);
  out.rows.assign(out.rowBytes * static_cast<size_t>(th), '\0');
  if (out.rowBytes == 0) return true;
  // Nearest-neighbour stretch, one target row at a time from one source row at a time; a source
  // row that several target rows repeat is read and stretched once.
  std::vector<int32_t> column(static_cast<size_t>(tw));
  for (int32_t x = 0; x < tw; ++x)
    column[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * source.width() / tw);
  const bool sameWidth = tw == source.width();
  std::vector<uint32_t> pixels(static_cast<size_t>(source.width())), line(sameWidth ? 0 : static_cast<size_t>(tw));
  const uint32_t* src = sameWidth ? pixels.data() : line.data();
  int64_t loaded = -1;
  for (int32_t y = 0; y < th; ++y) {
    const int64_t sy = static_cast<int64_t>(y) * source.height() / th;
    if (sy != loaded) {
      source.Row(static_cast<int>(sy), pixels.data());
      if (!sameWidth)
        for (int32_t x = 0; x < tw; ++x) line[static_cast<size_t>(x)] = pixels[static_cast<size_t>(column[static_cast<size_t>(x)])];
      loaded = sy;
    }
    BuildRasterRow(src, tw, brightness, reinterpret_cast<uint8_t*>(&out.rows[static_cast<size_t>(y) * out.rowBytes]),
                   out.rowBytes);
  }
  return true;
}

bool DecodeBmpMono(BytesView file, int32_t width, MonoBitmap& out) {
  constexpr size_t kFileHeader = 14;
  if (file.size() < kFileHeader + 12 || file[0] != 'B' || file[1] != 'M') return false;
  const uint64_t pixelOffset = U32(file, 10);
  const uint64_t headerSize = U32(file, 14);
  int64_t bmpWidth, bmpHeight;
  uint32_t bitCount, compression = 0, colours = 0;
  int32_t xPels = 0, yPels = 0;
  size_t paletteEntrySize = 4;
  if (headerSize == 12) {  // OS/2 core header
    bmpWidth = U16(file, 18);
    bmpHeight = static_cast<int16_t>(U16(file, 20));
    bitCount = U16(file, 24);
    paletteEntrySize = 3;
  } else if (headerSize >= 40 && file.size() >= kFileHeader + 40) {
    bmpWidth = I32(file, 18);
    bmpHeight = I32(file, 22);
    bitCount = U16(file, 28);
    compression = U32(file, 30);
    xPels = I32(file, 38);
    yPels = I32(file, 42);
    colours = U32(file, 46);
  } else {
    return false;
  }
  const bool topDown = bmpHeight < 0;
  const int64_t height = topDown ? -bmpHeight : bmpHeight;
  if (bmpWidth <= 0 || height <= 0 || height > imaging::kMaxSide) return false;
  const int64_t e = width == 0 ? bmpWidth : width;
  if (e <= 0 || e > imaging::kMaxSide || e * height > imaging::kMaxPixels) return false;

  // Pixel layout: palette sizes, bit fields, and that every row lies inside the file.
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  if (bitCount == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (compression == 3 && (bitCount == 16 || bitCount == 32)) {
    if (file.size() < kFileHeader + 40 + 12) return false;
    for (int i = 0; i < 3; ++i) masks[i] = U32(file, kFileHeader + 40 + 4 * static_cast<size_t>(i));
  } else if (compression != 0) {
    return false;  // run-length and embedded JPEG/PNG bitmaps are not read
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return false;
  bool paletteDark[256] = {};
  if (bitCount <= 8) {
    const uint32_t most = 1u << bitCount;
    const uint32_t entries = (colours == 0 || colours > most) ? most : colours;
    const uint64_t paletteAt = kFileHeader + headerSize + (compression == 3 && headerSize == 40 ? 12 : 0);
    if (paletteAt + uint64_t{entries} * paletteEntrySize > file.size()) return false;
    // Indexes beyond a short palette read as black.
    for (uint32_t i = 0; i < 256; ++i) paletteDark[i] = true;
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t at = static_cast<size_t>(paletteAt) + i * paletteEntrySize;
      paletteDark[i] = Dark(static_cast<uint8_t>(file[at + 2]), static_cast<uint8_t>(file[at + 1]),
                            static_cast<uint8_t>(file[at]));
    }
  }
  const uint64_t bmpStride = ((static_cast<uint64_t>(bmpWidth) * bitCount + 31) / 32) * 4;
  if (pixelOffset > file.size() || bmpStride * static_cast<uint64_t>(height) > file.size() - pixelOffset)
    return false;

  out.width = static_cast<int32_t>(e);
  out.height = static_cast<int32_t>(height);
  out.xPelsPerMeter = xPels;
  out.yPelsPerMeter = yPels;
  out.stride = MonoStride(e);
  out.rows.assign(out.stride * static_cast<size_t>(height), '\xFF');
  const int64_t used = std::min(e, bmpWidth);
  for (int64_t y = 0; y < height; ++y) {
    const int64_t sourceRow = topDown ? y : height - 1 - y;
    const auto* src = reinterpret_cast<const uint8_t*>(file.data()) + pixelOffset +
                      static_cast<uint64_t>(sourceRow) * bmpStride;
    auto* dst = reinterpret_cast<uint8_t*>(&out.rows[static_cast<size_t>(y) * out.stride]);
    for (int64_t x = 0; x < used; ++x) {
      bool dark;
      switch (bitCount) {
        case 1: dark = paletteDark[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: dark = paletteDark[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
        case 8: dark = paletteDark[src[x]]; break;
        case 16: {
          const uint32_t p = src[2 * x] | (uint32_t{src[2 * x + 1]} << 8);
          dark = Dark(Channel(p, masks[0]), Channel(p, masks[1]), Channel(p, masks[2]));
          break;
        }
        case 24: dark = Dark(src[3 * x + 2], src[3 * x + 1], src[3 * x]); break;
        default: {
          const uint32_t p = src[4 * x] | (uint32_t{src[4 * x + 1]} << 8) | (uint32_t{src[4 * x + 2]} << 16) |
                             (uint32_t{src[4 * x + 3]} << 24);
          dark = Dark(Channel(p, masks[0]), Channel(p, masks[1]), Channel(p, masks[2]));
        }
      }
      if (dark) dst[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
    }
  }
  return true;
}

bool ScaleMono(const MonoBitmap& in, int32_t width, int32_t height, MonoBitmap& out) {
  if (in.width <= 0 || in.height <= 0 || width <= 0 || height <= 0 || width > imaging::kMaxSide ||
      height > imaging::kMaxSide || static_cast<int64_t>(width) * height > imaging::kMaxPixels)
    return false;
  if (in.rows.size() < in.stride * static_cast<size_t>(in.height)) return false;
  MonoBitmap result;
  result.width = width;
  result.height = height;
  result.xPelsPerMeter = in.xPelsPerMeter;
  result.yPelsPerMeter = in.yPelsPerMeter;
  result.stride = MonoStride(width);
  result.rows.assign(result.stride * static_cast<size_t>(height), '\xFF');
  for (int32_t y = 0; y < height; ++y) {
    const size_t sy = static_cast<size_t>(static_cast<int64_t>(y) * in.height / height);
    const auto* src = reinterpret_cast<const uint8_t*>(&in.rows[sy * in.stride]);
    auto* dst = reinterpret_cast<uint8_t*>(&result.rows[static_cast<size_t>(y) * result.stride]);
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = static_cast<int64_t>(x) * in.width / width;
      if (!((src[sx >> 3] >> (7 - (sx & 7))) & 1)) dst[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
    }
  }
  out = std::move(result);
  return true;
}

// ==== the device's bitmap operations ====

// The drawing context's monochrome bitmap (white as 1) of RenderedWidth x RenderedHeight, read
// back with black as 1; the padding bits of each row read as white.
Bytes CThermalPOSPrinterFamily::ReadBitmapBits(BytesView image) {
  const size_t stride = MonoStride(RenderedWidth);
  const size_t size = stride * static_cast<size_t>(std::max(RenderedHeight, 0));
  if (RenderedWidth <= 0 || image.size() < size) return {};
  Bytes rows(image.substr(0, size));
  const size_t fullBytes = static_cast<size_t>(RenderedWidth) / 8;
  const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (RenderedWidth % 8));
  for (size_t y = 0; y < static_cast<size_t>(RenderedHeight); ++y) {
    auto* row = reinterpret_cast<uint8_t*>(&rows[y * stride]);
    for (size_t i = 0; i < stride; ++i) {
      uint8_t v = static_cast<uint8_t>(~row[i]);
      if (i == fullBytes) v &= lastMask;
      else if (i > fullBytes) v = 0;
      row[i] = v;
    }
  }
  return rows;
}

Bytes CThermalPOSPrinterFamily::PackBitmapColumns(BytesView rows, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const size_t stride = MonoStride(width);
  if (rows.size() / stride < static_cast<size_t>(height)) return {};
  const size_t columnBytes = static_cast<size_t>((height + 31) / 32) * 4;
  Bytes out(static_cast<size_t>(width) * columnBytes, '\0');
  for (int32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(&rows[static_cast<size_t>(y) * stride]);
    const size_t byteInColumn = static_cast<size_t>(y) / 8;
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (y % 8));
    for (int32_t x = 0; x < width; ++x)
      if ((row[x >> 3] >> (7 - (x & 7))) & 1) out[static_cast<size_t>(x) * columnBytes + byteInColumn] |= static_cast<char>(bit);
  }
  return out;
}

Bytes CThermalPOSPrinterFamily::PackBitmapBand(BytesView rows, int32_t stride) {
  if (stride <= 0 || rows.size() / 8 < static_cast<size_t>(stride)) return {};
  const size_t a = static_cast<size_t>(stride);
  Bytes out(a * 8, '\0');
  for (size_t r = 0; r < 8; ++r) {
    const auto* row = reinterpret_cast<const uint8_t*>(&rows[r * a]);
    const uint8_t bit = static_cast<uint8_t>(0x80u >> r);
    for (size_t x = 0; x < a * 8; ++x)
      if ((row[x >> 3] >> (7 - (x & 7))) & 1) out[x] |= static_cast<char>(bit);
  }
  return out;
}

namespace {

// The band command string shared by both orders; `bands` lists the band indexes to emit.
Bytes BuildBands(CThermalPOSPrinterFamily& printer, BytesView rows, int32_t stride, int32_t height, int32_t alignment,
                 bool reversed) {
  if (stride <= 0 || height <= 0 || static_cast<int64_t>(stride) * 8 > 0xFFFF) return {};
  const size_t s = static_cast<size_t>(stride);
  if (rows.size() / s < static_cast<size_t>(height)) return {};
  const size_t bandCount = (static_cast<size_t>(height) + 7) / 8;
  Bytes padded(rows.substr(0, s * static_cast<size_t>(height)));
  padded.resize(bandCount * 8 * s, '\0');
  Bytes out(cmd::kJustifyPrefix);
  out.push_back(static_cast<char>(alignment));
  out += cmd::kBandLineSpacing;
  for (size_t i = 0; i < bandCount; ++i) {
    const size_t band = reversed ? bandCount - 1 - i : i;
    out += cmd::kBitImageBand;
    cmd::AppendLittleEndian16(out, static_cast<uint32_t>(s * 8));
    out += printer.PackBitmapBand(BytesView(padded).substr(band * 8 * s, 8 * s), stride);
    out += cmd::kLineFeed;
  }
  out += cmd::kBandsEnd;
  return out;
}

}  // namespace

Bytes CThermalPOSPrinterFamily::BuildBitmapBands(BytesView rows, int32_t stride, int32_t height, int32_t alignment) {
  return BuildBands(*this, rows, stride, height, alignment, false);
}

Bytes CThermalPOSPrinterFamily::BuildBitmapBandsReversed(BytesView rows, int32_t stride, int32_t height,
                                                         int32_t alignment) {
  return BuildBands(*this, rows, stride, height, alignment, true);
}

Bytes CThermalPOSPrinterFamily::LoadBitmapFile(std::u16string_view fileName) {
  if (fileName.empty()) return {};
  const std::string path = ToUtf8(fileName);
  if (path.find('\0') != std::string::npos) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  Bytes data;
  struct stat st {};
  // Only plain files: a pipe or device would have no size to check and could block the caller.
  // The size is checked before a byte is read, so a huge file costs no memory.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= MaxBitmapFileBytes()) {
    try {
      data.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < data.size()) {
        const ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got != data.size()) data.clear();
    } catch (const std::bad_alloc&) {
      data.clear();
    }
  }
  ::close(fd);
  return data;
}

Bytes CThermalPOSPrinterFamily::RenderBitmap(BytesView fileBytes, int32_t width) {
  RenderedWidth = RenderedHeight = 0;
  int32_t e = 0;
  if (width != PTR_BM_ASIS) e = ConvertMapUnits(Number(PIDXPtr_MapMode), PTR_MM_DOTS, width);
  if (e < 0) return {};
  MonoBitmap mono;
  try {
    if (!DecodeBmpMono(fileBytes, e, mono)) return {};
    if (MapResolution == 1) {
      auto scaled = [this](int32_t pelsPerMeter, int32_t size) {
        const double perInch = pelsPerMeter > 0 ? pelsPerMeter / 39.375 : 96.0;
        return std::trunc(static_cast<double>(DotsPerInch) / perInch * size);
      };
      const double w = scaled(mono.xPelsPerMeter, mono.width);
      const double h = scaled(mono.yPelsPerMeter, mono.height);
      if (!(w >= 1 && h >= 1 && w <= imaging::kMaxSide && h <= imaging::kMaxSide)) return {};
      MonoBitmap resized;
      if (!ScaleMono(mono, static_cast<int32_t>(w), static_cast<int32_t>(h), resized)) return {};
      mono = std::move(resized);
    }
    RenderedWidth = mono.width;
    RenderedHeight = mono.height;
    return ReadBitmapBits(mono.rows);
  } catch (const std::bad_alloc&) {
    RenderedWidth = RenderedHeight = 0;
    return {};
  }
}

int32_t CThermalPOSPrinterFamily::PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width,
                                              int32_t alignment) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (station != PTR_S_RECEIPT && station != PTR_S_SLIP) return Answer(ResultCode, OPOS_E_ILLEGAL);
  if (PrinterMode == 1) return Answer(ResultCode, OPOS_E_ILLEGAL);
  // A width of 0 or below names no size at all (only the as-is value does).
  if (width <= 0 && width != PTR_BM_ASIS) return Answer(ResultCode, OPOS_E_ILLEGAL);

  RasterImage raster;
  bool ready = false;
  try {
    imaging::Picture picture;
    const Bytes file = LoadBitmapFile(fileName);
    // The decoder fills a BMP that is cut short with zeros; such a file is refused here instead.
    MonoBitmap layout;
    const bool bmp = file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
    ready = !file.empty() && (!bmp || DecodeBmpMono(file, 1, layout)) &&
            picture.Load(reinterpret_cast<const uint8_t*>(file.data()), file.size()) &&
            BuildRasterImage(picture, width, PictureBrightness, raster);
  } catch (const std::bad_alloc&) {
    ready = false;
  }
  if (!ready) return Answer(ResultCode, BitmapFileFailure(fileName, ResultCodeExtended));
  if (raster.rowBytes > 0) {
    Bytes header;
    switch (alignment) {
      case PTR_BM_LEFT: header += cmd::kJustifyPrefix, header.push_back(cmd::kJustifyLeft); break;
      case PTR_BM_CENTER: header += cmd::kJustifyPrefix, header.push_back(cmd::kJustifyCentre); break;
      case PTR_BM_RIGHT: header += cmd::kJustifyPrefix, header.push_back(cmd::kJustifyRight); break;
      default: break;  // a dot position has no justification command
    }
    header += cmd::kPrintRasterImage;
    cmd::AppendLittleEndian16(header, static_cast<uint32_t>(raster.rowBytes));
    cmd::AppendLittleEndian16(header, static_cast<uint32_t>(raster.height));
    // The header and the rows are one printer command: they go out whole, never with anything
    // between them (the printer would take it for pixels).
    std::vector<BytesView> parts;
    parts.reserve(static_cast<size_t>(raster.height) + 1);
    parts.push_back(header);
    for (int32_t y = 0; y < raster.height; ++y)
      parts.push_back(BytesView(raster.rows).substr(static_cast<size_t>(y) * raster.rowBytes, raster.rowBytes));
    // An image the printer did not print is the call's answer, not a success.
    rc = SubmitOutputParts(parts, station);
    if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  }
  rc = SubmitOutput(cmd::kJustifyLeftCommand, station);
  return Answer(ResultCode, rc);
}

int32_t CThermalPOSPrinterFamily::SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName,
                                            int32_t width, int32_t alignment) {
  if (PrinterMode == 1) return Answer(ResultCode, OPOS_E_ILLEGAL);
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if ((station != PTR_S_RECEIPT && station != PTR_S_SLIP) || bitmapNumber < 1 || bitmapNumber > kMaxBitmapNumber)
    return Answer(ResultCode, OPOS_E_ILLEGAL);

  const Bytes file = LoadBitmapFile(fileName);
  if (file.empty()) return Answer(ResultCode, BitmapFileFailure(fileName, ResultCodeExtended));
  if (file.size() < 6 || file[0] != 'B' || file[1] != 'M' || U32(file, 2) != file.size()) {
    ResultCodeExtended = OPOS_EPTR_BADFORMAT;
    return Answer(ResultCode, OPOS_E_EXTENDED);
  }
  const Bytes rows = RenderBitmap(file, width);
  if (rows.empty() || RenderedWidth <= 0 || RenderedHeight <= 0) return Answer(ResultCode, OPOS_E_ILLEGAL);
  const char alignByte = alignment == PTR_BM_RIGHT ? cmd::kJustifyRight
                         : alignment == PTR_BM_CENTER ? cmd::kJustifyCentre
                                                      : cmd::kJustifyLeft;

  auto store = [this](int32_t number, Bytes command) {
    for (auto& object : BitmapList)
      if (object->Number == number) {
        object->Command = std::move(command);
        return;
      }
    auto object = std::make_unique<CBitmapObject>();
    object->Number = number;
    object->Command = std::move(command);
    BitmapList.push_back(std::move(object));
  };

  try {
    if (UseNVRAM == 1) {
      // The record's width is in bytes: an image whose width is not a multiple of 8 is padded
      // with white columns so that the column data matches the width the record announces.
      const int32_t paddedWidth = (RenderedWidth + 7) / 8 * 8;
      const Bytes columns = PackBitmapColumns(rows, paddedWidth, RenderedHeight);
      if (columns.empty()) return Answer(ResultCode, OPOS_E_ILLEGAL);
      const int64_t used = static_cast<int64_t>(NVBytesUsed) + static_cast<int64_t>(columns.size());
      NVBytesUsed = static_cast<int32_t>(std::min<int64_t>(used, std::numeric_limits<int32_t>::max()));
      if (used > kNvMemoryBytes) {
        ResultCodeExtended = OPOS_EPTR_TOOBIG;
        return Answer(ResultCode, OPOS_E_EXTENDED);
      }
      Bytes record;
      cmd::AppendLittleEndian16(record, static_cast<uint32_t>(paddedWidth / 8));
      cmd::AppendLittleEndian16(record, static_cast<uint32_t>((RenderedHeight + 31) / 32 * 4));
      record += columns;
      store(bitmapNumber, std::move(record));

      Bytes download(cmd::kDefineNvBitImages);
      download.push_back(static_cast<char>(BitmapList.size() & 0xFF));
      for (const auto& object : BitmapList) download += object->Command;
      return Answer(ResultCode, DownloadNvImages(download));
    }
    const size_t stride = MonoStride(RenderedWidth);
    Bytes forward = BuildBitmapBands(rows, static_cast<int32_t>(stride), RenderedHeight, alignByte);
    Bytes reversed = BuildBitmapBandsReversed(rows, static_cast<int32_t>(stride), RenderedHeight, alignByte);
    if (forward.empty() || reversed.empty()) return Answer(ResultCode, OPOS_E_ILLEGAL);
    store(bitmapNumber, std::move(forward));
    store(bitmapNumber + kReversedBitmapOffset, std::move(reversed));
    return Answer(ResultCode, OPOS_SUCCESS);
  } catch (const std::bad_alloc&) {
    return Answer(ResultCode, OPOS_E_FAILURE);
  }
}

// The NV download goes straight to the port, past queue and transaction. The device's port lock
// (which every write of this printer, the output thread's included, takes) and the exchange lock
// are held for the write and the wait: no other output reaches the printer while it stores the
// images in flash.
int32_t CThermalPOSPrinterFamily::DownloadNvImages(BytesView download) {
  std::lock_guard device(portLock_);
  const PortConnection conn = Connection;
  int32_t rc = LockPort(conn);
  if (rc != OPOS_SUCCESS) return rc;
  SetPortTimeouts(conn, 0, 0, 0, 0, 0);
  rc = WriteBytes(reinterpret_cast<const uint8_t*>(download.data()), static_cast<uint32_t>(download.size()), conn);
  if (rc == OPOS_SUCCESS) {
    const auto wait = conn.kind == PortKind::Usb ? std::chrono::milliseconds(2810)
                                                         : std::chrono::milliseconds(download.size());
    std::this_thread::sleep_for(wait);
  }
  SetPortTimeouts(conn, 50, 10, 50, 10, WriteTotalConstant);
  UnlockPort(conn);
  return rc;
}

int32_t CThermalPOSPrinterFamily::SetLogo(int32_t location, std::u16string_view data) {
  ResultCodeExtended = 0;
  if (State == OPOS_S_CLOSED || !Claimed || !DeviceEnabled) return Answer(ResultCode, OPOS_E_ILLEGAL);
  if (data.empty()) return Answer(ResultCode, OPOS_SUCCESS);
  Bytes decoded;
  const int32_t rc = DecodeBinaryConversion(data, decoded);
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (location == PTR_L_TOP) TopLogo = std::move(decoded);
  else if (location == PTR_L_BOTTOM) BottomLogo = std::move(decoded);
  else return Answer(ResultCode, OPOS_E_ILLEGAL);
  return Answer(ResultCode, OPOS_SUCCESS);
}

}  // namespace qlx::so
