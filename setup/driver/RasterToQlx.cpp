#include "setup/driver/RasterToQlx.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/Commands.h"
#include "setup/driver/CopyStore.h"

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
// When trimming, blank rows above the first inked row shrink to `topMargin`. A run of blank rows
// goes out as paper feeds (3 bytes for up to 255 rows) wherever that is shorter than rows of
// zero bytes, which on a serial line is most of a text page's time. A band never leaves in two
// writes; short bands and their feeds gather into writes of about a full band's size.
class PageWriter {
 public:
  PageWriter(unsigned dots, const Sink& out, unsigned long topMargin)
      : rowBytes_((dots + 7) / 8), out_(out), topMargin_(topMargin),
        flushAt_(static_cast<size_t>(rowBytes_) * kBandRows) {
    pending_.reserve(flushAt_ * 2);
  }

  bool AddRow(const uint8_t* row, bool inked) {
    if (!inked) {
      ++pendingBlank_;
      return true;
    }
    if (!inked_) pendingBlank_ = std::min(pendingBlank_, topMargin_);
    inked_ = true;
    if (!PlaceBlank()) return false;
    AppendRow(reinterpret_cast<const char*>(row));
    return bandRows_ < kBandRows || EndBand();
  }

  // Ends the page; blank rows at its end are fed only for a full-length page.
  bool Finish(bool keepTrailingBlank) {
    if (keepTrailingBlank && !PlaceBlank()) return false;
    return Flush();
  }

 private:
  static constexpr size_t kHeadBytes = cmd::kPrintRasterImage.size() + 4;
  static constexpr size_t kFeedBytes = cmd::kFeedDotsPrefix.size() + 1;
  static constexpr unsigned long kMaxFeed = 255;  // dot rows one feed command moves

  bool PlaceBlank() {
    if (pendingBlank_ == 0) return true;
    const unsigned long feeds = (pendingBlank_ + kMaxFeed - 1) / kMaxFeed;
    // Feeding ends an open band: the rows after the feed need a band head of their own.
    const unsigned long feedCost = feeds * kFeedBytes + (bandRows_ > 0 ? kHeadBytes : 0);
    if (pendingBlank_ * rowBytes_ <= feedCost) {
      for (; pendingBlank_ > 0; --pendingBlank_) {
        AppendRow(nullptr);
        if (bandRows_ == kBandRows && !EndBand()) return false;
      }
      return true;
    }
    if (!EndBand()) return false;
    for (; pendingBlank_ > 0; pendingBlank_ -= std::min(pendingBlank_, kMaxFeed)) {
      pending_ += cmd::kFeedDotsPrefix;
      pending_.push_back(static_cast<char>(std::min(pendingBlank_, kMaxFeed)));
    }
    return true;
  }

  // A row of dots to the open band (a band is opened first); null: a blank row.
  void AppendRow(const char* row) {
    if (bandRows_ == 0) {
      bandHead_ = pending_.size();
      pending_ += cmd::kPrintRasterImage;
      cmd::AppendLittleEndian16(pending_, rowBytes_);
      cmd::AppendLittleEndian16(pending_, 0);  // the row count, set when the band closes
    }
    if (row) pending_.append(row, rowBytes_);
    else pending_.append(rowBytes_, '\0');
    ++bandRows_;
  }

  void CloseBand() {
    if (bandRows_ == 0) return;
    const size_t count = bandHead_ + cmd::kPrintRasterImage.size() + 2;
    pending_[count] = static_cast<char>(bandRows_ & 0xFF);
    pending_[count + 1] = static_cast<char>((bandRows_ >> 8) & 0xFF);
    bandRows_ = 0;
  }

  // Ends the open band; writes what gathered once it is about a band's size.
  bool EndBand() {
    CloseBand();
    return pending_.size() < flushAt_ || Flush();
  }

  // Writes the bands and feeds gathered.
  bool Flush() {
    CloseBand();
    if (pending_.empty()) return true;
    const bool ok = out_(pending_.data(), pending_.size());
    pending_.clear();
    return ok;
  }

  unsigned rowBytes_;
  const Sink& out_;
  unsigned long topMargin_;
  bool inked_ = false;
  size_t flushAt_;
  Bytes pending_;         // closed bands and feeds, then the open band's head and rows
  size_t bandHead_ = 0;   // where the open band's head starts in pending_
  unsigned bandRows_ = 0;
  unsigned long pendingBlank_ = 0;
};

bool Send(const Sink& out, BytesView bytes) { return out(bytes.data(), bytes.size()); }

}  // namespace

Bytes DrawerKickCommand(DrawerKick kick) {
  Bytes b(cmd::kDrawerKickPrefix);
  b += kick == DrawerKick::Pin5 ? cmd::kDrawerPin5 : cmd::kDrawerPin2;
  b += cmd::kDrawerPulseLong;
  b += cmd::kDrawerPulseLong;
  return b;
}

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
  for (unsigned r : h.HWResolution) {
    if (r > kMaxResolution) return "resolution of " + std::to_string(r) + " dpi is out of range (0 to " + std::to_string(kMaxResolution) + ")";
  }
  // The page size and the imaged box place the printed strip on the page: every one is bounded
  // (and a number at all) before they are scaled to dots.
  const auto inRange = [](double v) { return v >= -kMaxPagePoints && v <= kMaxPagePoints; };
  bool placed = inRange(h.cupsPageSize[0]) && inRange(h.cupsPageSize[1]);
  for (float v : h.cupsImagingBBox) placed = placed && inRange(v);
  for (unsigned v : h.PageSize) placed = placed && v <= kMaxPagePoints;
  for (unsigned v : h.ImagingBoundingBox) placed = placed && v <= kMaxPagePoints;
  if (!placed) {
    return "page size or imaged area is out of range (0 to " + std::to_string(static_cast<int>(kMaxPagePoints)) + " points)";
  }
  const uint64_t expected = (static_cast<uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8;
  if (h.cupsBytesPerLine != expected) {
    return "page header gives " + std::to_string(h.cupsBytesPerLine) + " bytes per line for " +
           std::to_string(h.cupsWidth) + " pixels (expected " + std::to_string(expected) + ")";
  }
  return {};
}

PrintedColumns ColumnsOf(const cups_page_header2_t& h) {
  PrintedColumns c;
  const double res = h.HWResolution[0] > 0 ? h.HWResolution[0] : 180.0;
  const double page = h.cupsPageSize[0] > 0 ? h.cupsPageSize[0] : h.PageSize[0];
  if (page <= 0) {
    c.dots = std::min(h.cupsWidth, kHeadWidth);
    return c;
  }
  const double printable = std::min(page, kPrintableWidthPoints);
  const double headLeft = (page - printable) / 2;
  const bool spansPage = std::abs(h.cupsWidth - page * res / 72) <= 2;
  const double boxLeft = h.cupsImagingBBox[2] > h.cupsImagingBBox[0] ? h.cupsImagingBBox[0] : h.ImagingBoundingBox[0];
  const double rasterLeft = spansPage ? 0 : boxLeft;
  c.first = std::lround((headLeft - rasterLeft) * res / 72);
  c.dots = std::clamp(static_cast<unsigned>(std::lround(printable * res / 72)), 1u, kHeadWidth);
  return c;
}

namespace {

uint64_t BigEndianWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

void StoreBigEndianWord(uint8_t* p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

bool AnyInk(const uint8_t* dots, size_t size) {
  uint64_t any = 0;
  size_t i = 0;
  for (uint64_t w; i + 8 <= size; i += 8) {
    std::memcpy(&w, dots + i, sizeof w);
    any |= w;
  }
  for (; i < size; ++i) any |= dots[i];
  return any != 0;
}

}  // namespace

bool PackRow(const cups_page_header2_t& h, const uint8_t* px, unsigned dots, uint8_t* out, size_t dotBytes,
             long first) {
  std::memset(out, 0, dotBytes);
  // Dots [lo, hi) show columns of the row; the others stay white.
  const long lo = std::max(0L, -first);
  const long hi = std::min(static_cast<long>(dots), static_cast<long>(h.cupsWidth) - first);
  if (lo >= hi) return false;
  const bool white = Raw(h.cupsColorSpace) != CUPS_CSPACE_K;
  if (h.cupsBitsPerColor == 1) {
    // 1-bit rows are already dots; white spaces store 1 for white, so invert them.
    const uint8_t flip = white ? 0xFF : 0x00;
    uint64_t any = 0;
    long d = lo;
    if (lo == 0) {
      // Whole dot bytes from whole or straddled source bytes, eight at a time as one big-endian
      // word where the byte after them (if shifted in) is in the row, then one by one.
      const uint8_t* in = px + first / 8;
      const unsigned shift = static_cast<unsigned>(first % 8);
      const long whole = hi / 8;
      const long paired =
          shift ? std::clamp(static_cast<long>(h.cupsBytesPerLine) - first / 8 - 1, 0L, whole) : whole;
      const uint64_t flipWord = flip ? ~uint64_t{0} : 0;
      long i = 0;
      for (; i + 8 <= paired; i += 8) {
        uint64_t w = BigEndianWord(in + i) ^ flipWord;
        if (shift) w = w << shift | static_cast<uint8_t>(in[i + 8] ^ flip) >> (8 - shift);
        StoreBigEndianWord(out + i, w);
        any |= w;
      }
      for (; i < whole; ++i) {
        unsigned v = static_cast<uint8_t>(in[i] ^ flip) << shift;
        if (shift && i < paired) v |= static_cast<uint8_t>(in[i + 1] ^ flip) >> (8 - shift);
        out[i] = static_cast<uint8_t>(v);
        any |= out[i];
      }
      d = whole * 8;
    }
    for (; d < hi; ++d) {
      const long col = first + d;
      if ((((px[col >> 3] ^ flip) >> (7 - (col & 7))) & 1) != 0) {
        out[d >> 3] |= static_cast<uint8_t>(0x80 >> (d & 7));
        any = 1;
      }
    }
    return any != 0;
  }
  // 8-bit grey: a dot where the pixel is darker than mid grey.
  for (long d = lo; d < hi; ++d) {
    const uint8_t v = px[first + d];
    if (white ? v < 128 : v >= 128) out[d >> 3] |= static_cast<uint8_t>(0x80 >> (d & 7));
  }
  return AnyInk(out, dotBytes);
}

namespace {

// The raster library's read callback over the caller's reader: reads in large pieces (the
// library asks for one row at a time on uncompressed streams), counting what it delivered.
struct BufferedReader {
  const Reader& in;
  uint64_t delivered = 0;
  bool ended = false;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadChunk);
  size_t pos = 0, end = 0;

  static ssize_t Read(void* ctx, unsigned char* out, size_t size) {
    auto* self = static_cast<BufferedReader*>(ctx);
    if (self->pos == self->end) {
      if (self->ended) return 0;
      // A request as large as the buffer goes straight to the caller's memory.
      const bool direct = size >= self->buffer.size();
      const ssize_t n = self->in(direct ? out : self->buffer.data(), direct ? size : self->buffer.size());
      if (n <= 0) {
        self->ended = true;
        return n;
      }
      self->delivered += static_cast<uint64_t>(n);
      if (direct) return n;
      self->pos = 0;
      self->end = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, self->end - self->pos);
    std::memcpy(out, self->buffer.data() + self->pos, n);
    self->pos += n;
    return static_cast<ssize_t>(n);
  }
  // Whether everything the reader gave has been handed on.
  bool Drained() const { return pos == end; }
};

struct RasterCloser {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};

}  // namespace

long ConvertJob(const Reader& in, const Sink& sink, std::string& error,
                const std::function<void(long page)>& onPage, unsigned copies) {
  if (copies == 0 || copies > kMaxCopies) {
    error = "copies must be 1 to " + std::to_string(kMaxCopies) + ", not " + std::to_string(copies);
    return -1;
  }
  BufferedReader reader{in};
  std::unique_ptr<cups_raster_t, RasterCloser> owned(
      cupsRasterOpenIO(BufferedReader::Read, &reader, CUPS_RASTER_READ));
  if (!owned) {
    error = "the input is not CUPS raster";
    return -1;
  }
  CopyStore store(copies > 1);
  if (!store.Usable()) {
    error = std::string("cannot keep the job for its copies: ") + std::strerror(errno);
    return -1;
  }
  bool recording = false;
  // What goes to the printer: everything after the job's start is kept for the copies.
  const Sink out = [&](const char* data, size_t size) {
    return sink(data, size) && (!recording || store.Keep(data, size));
  };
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
    const bool drained = reader.Drained();
    if (!cupsRasterReadHeader2(raster, &h)) {
      if (reader.delivered != before || !drained || !reader.ended) {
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
    recording = true;
    const PrintedColumns columns = ColumnsOf(h);
    const size_t dotBytes = (columns.dots + 7) / 8;
    line.resize(h.cupsBytesPerLine);
    dotsRow.resize(dotBytes);
    const bool trim = end != PageEnd::FullLength;
    const unsigned long margin =
        trim ? static_cast<unsigned long>(kTopMarginMm * h.HWResolution[1] / 25.4 + 0.5) : ~0ul;
    PageWriter writer(columns.dots, out, margin);
    // Row by row from the raster library, which takes them from the reader's large pieces.
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        error = "page " + std::to_string(pages) + " ends early: row " + std::to_string(y) + " of " +
                std::to_string(h.cupsHeight) + " is missing";
        return -1;
      }
      const bool inked = PackRow(h, line.data(), columns.dots, dotsRow.data(), dotBytes, columns.first);
      if (!writer.AddRow(dotsRow.data(), inked)) {
        error = "cannot write to the printer";
        return -1;
      }
    }
    bool ok = writer.Finish(!trim);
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
  recording = false;
  for (unsigned copy = 1; copy < copies && pages > 0; ++copy) {
    if (!store.Replay(sink)) {
      error = "cannot write copy " + std::to_string(copy + 1) + " to the printer";
      return -1;
    }
  }
  return pages;
}

}  // namespace qlx::setup::driver
