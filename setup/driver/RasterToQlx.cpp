#include "setup/driver/RasterToQlx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "service/printer/Commands.h"

namespace qlx::setup::driver {

namespace cmd = qlx::so::cmd;

namespace {

// Enum fields of a header hold whatever the stream held; read them as plain numbers.
template <typename Enum>
unsigned Raw(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(unsigned));
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

bool Supported(const cups_page_header2_t& h) {
  if (Raw(h.cupsColorOrder) != CUPS_ORDER_CHUNKED) return false;
  switch (Raw(h.cupsColorSpace)) {
    case CUPS_CSPACE_K:
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      return (h.cupsBitsPerColor == 1 || h.cupsBitsPerColor == 8) && h.cupsBitsPerPixel == h.cupsBitsPerColor;
    default:
      return false;
  }
}

// One page's output: rows gathered into bands, blank rows held back until something follows them.
class PageWriter {
 public:
  PageWriter(unsigned dots, const Sink& out) : dots_(dots), rowBytes_((dots + 7) / 8), out_(out) {
    band_.reserve(static_cast<size_t>(rowBytes_) * kBandRows);
  }

  bool AddRow(const uint8_t* row, bool inked) {
    if (!inked) {
      ++pendingBlank_;
      return true;
    }
    if (!FlushBlank()) return false;
    band_.append(reinterpret_cast<const char*>(row), rowBytes_);
    return ++bandRows_ < kBandRows || FlushBand();
  }

  // Ends the page; blank rows at its end are printed only for a full-length page.
  bool Finish(bool keepTrailingBlank) {
    if (keepTrailingBlank && !FlushBlank()) return false;
    return FlushBand();
  }

 private:
  bool FlushBlank() {
    for (; pendingBlank_ > 0; --pendingBlank_) {
      band_.append(rowBytes_, '\0');
      if (++bandRows_ == kBandRows && !FlushBand()) return false;
    }
    return true;
  }

  bool FlushBand() {
    if (bandRows_ == 0) return true;
    Bytes head(cmd::kPrintRasterImage);
    cmd::AppendLittleEndian16(head, rowBytes_);
    cmd::AppendLittleEndian16(head, bandRows_);
    const bool ok = out_(head.data(), head.size()) && out_(band_.data(), band_.size());
    band_.clear();
    bandRows_ = 0;
    return ok;
  }

  unsigned dots_;
  unsigned rowBytes_;
  const Sink& out_;
  Bytes band_;
  unsigned bandRows_ = 0;
  unsigned long pendingBlank_ = 0;
};

bool Send(const Sink& out, BytesView bytes) { return out(bytes.data(), bytes.size()); }

Bytes DrawerKickCommand(DrawerKick kick) {
  Bytes b(cmd::kDrawerKickPrefix);
  b += kick == DrawerKick::Pin5 ? cmd::kDrawerPin5 : cmd::kDrawerPin2;
  b += cmd::kDrawerPulseLong;
  b += cmd::kDrawerPulseLong;
  return b;
}

}  // namespace

std::string CheckHeader(const cups_page_header2_t& h) {
  if (!Supported(h)) {
    return "unsupported raster format (colour space " + std::to_string(Raw(h.cupsColorSpace)) + ", " +
           std::to_string(h.cupsBitsPerColor) + " bits per colour, " + std::to_string(h.cupsBitsPerPixel) +
           " bits per pixel); the printer takes 1-bit or 8-bit grey";
  }
  if (h.cupsWidth == 0 || h.cupsWidth > kMaxPageWidth) {
    return "page width of " + std::to_string(h.cupsWidth) + " pixels is out of range (1 to " +
           std::to_string(kMaxPageWidth) + ")";
  }
  if (h.cupsHeight == 0 || h.cupsHeight > kMaxPageHeight) {
    return "page height of " + std::to_string(h.cupsHeight) + " rows is out of range (1 to " +
           std::to_string(kMaxPageHeight) + ")";
  }
  const uint64_t expected = (static_cast<uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8;
  if (h.cupsBytesPerLine != expected) {
    return "page header gives " + std::to_string(h.cupsBytesPerLine) + " bytes per line for " +
           std::to_string(h.cupsWidth) + " pixels (expected " + std::to_string(expected) + ")";
  }
  return {};
}

bool PackRow(const cups_page_header2_t& h, const uint8_t* px, unsigned dots, uint8_t* out, size_t dotBytes) {
  std::memset(out, 0, dotBytes);
  uint8_t any = 0;
  if (h.cupsBitsPerColor == 1) {
    // 1-bit rows are already dots; white spaces store 1 for white, so invert them.
    const bool white = Raw(h.cupsColorSpace) != CUPS_CSPACE_K;
    const unsigned whole = dots / 8;
    for (unsigned i = 0; i < whole; ++i) {
      out[i] = white ? static_cast<uint8_t>(~px[i]) : px[i];
      any |= out[i];
    }
    if (dots % 8) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - dots % 8));
      out[whole] = static_cast<uint8_t>((white ? ~px[whole] : px[whole]) & mask);
      any |= out[whole];
    }
    return any != 0;
  }
  // 8-bit grey: a dot where the pixel is darker than mid grey.
  const bool white = Raw(h.cupsColorSpace) != CUPS_CSPACE_K;
  for (unsigned x = 0; x < dots; ++x) {
    const bool black = white ? px[x] < 128 : px[x] >= 128;
    if (black) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  for (size_t i = 0; i < dotBytes; ++i) any |= out[i];
  return any != 0;
}

namespace {

// The raster library's read callback over the caller's reader, counting what it delivered.
struct CountingReader {
  const Reader& in;
  uint64_t delivered = 0;
  bool ended = false;
  static ssize_t Read(void* ctx, unsigned char* buffer, size_t size) {
    auto* self = static_cast<CountingReader*>(ctx);
    const ssize_t n = self->in(buffer, size);
    if (n <= 0) self->ended = true;
    else self->delivered += static_cast<uint64_t>(n);
    return n;
  }
};

struct RasterCloser {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};

}  // namespace

long ConvertJob(const Reader& in, const Sink& out, std::string& error,
                const std::function<void(long page)>& onPage) {
  CountingReader reader{in};
  std::unique_ptr<cups_raster_t, RasterCloser> owned(
      cupsRasterOpenIO(CountingReader::Read, &reader, CUPS_RASTER_READ));
  if (!owned) {
    error = "the input is not CUPS raster";
    return -1;
  }
  cups_raster_t* raster = owned.get();
  cups_page_header2_t h;
  long pages = 0;
  bool cutPending = false;
  std::vector<uint8_t> line, dotsRow;
  if (!Send(out, cmd::kInitialize)) {
    error = "cannot write to the printer";
    return -1;
  }
  for (;;) {
    const uint64_t before = reader.delivered;
    if (!cupsRasterReadHeader2(raster, &h)) {
      if (reader.delivered != before || !reader.ended) {
        error = "page " + std::to_string(pages + 1) + ": the page header is damaged";
        return -1;
      }
      break;
    }
    ++pages;
    const std::string bad = CheckHeader(h);
    if (!bad.empty()) {
      error = "page " + std::to_string(pages) + ": " + bad;
      return -1;
    }
    if (onPage) onPage(pages);
    const auto cut = static_cast<CutMode>(h.cupsInteger[0]);
    const auto end = static_cast<PageEnd>(h.cupsInteger[1]);
    const auto kick = static_cast<DrawerKick>(h.cupsInteger[2]);
    if (pages == 1 && (kick == DrawerKick::Pin2 || kick == DrawerKick::Pin5) &&
        !Send(out, DrawerKickCommand(kick))) {
      error = "cannot write to the printer";
      return -1;
    }
    const unsigned dots = std::min(h.cupsWidth, kHeadWidth);
    const size_t dotBytes = (dots + 7) / 8;
    line.resize(h.cupsBytesPerLine);
    dotsRow.resize(dotBytes);
    PageWriter writer(dots, out);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        error = "page " + std::to_string(pages) + " ends early: row " + std::to_string(y) + " of " +
                std::to_string(h.cupsHeight) + " is missing";
        return -1;
      }
      const bool inked = PackRow(h, line.data(), dots, dotsRow.data(), dotBytes);
      if (!writer.AddRow(dotsRow.data(), inked)) {
        error = "cannot write to the printer";
        return -1;
      }
    }
    bool ok = writer.Finish(end == PageEnd::FullLength);
    if (cut == CutMode::EachPage) {
      ok = ok && Send(out, cmd::kFeedAndCut);
    } else {
      cutPending = cut == CutMode::EndOfJob;
    }
    if (!ok) {
      error = "cannot write to the printer";
      return -1;
    }
  }
  if (cutPending && !Send(out, cmd::kFeedAndCut)) {
    error = "cannot write to the printer";
    return -1;
  }
  return pages;
}

}  // namespace qlx::setup::driver
