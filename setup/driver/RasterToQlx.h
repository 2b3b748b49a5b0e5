#pragma once
// The heart of the CUPS filter rastertoqlx: CUPS raster pages in, the printer's raster bit-image
// commands out. Input is outside data (any program may submit raster), so every header field is
// checked before a buffer is sized from it, and a short page ends the job with a message.
#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/common/Bytes.h"

namespace qlx::setup::driver {

// Widest raster the 80 mm head prints, in dots; wider pages are cropped on the right.
inline constexpr unsigned kHeadWidth = 576;
// Bounds on what a page header may claim before anything is allocated from it.
inline constexpr unsigned kMaxPageWidth = 32768;
inline constexpr unsigned kMaxPageHeight = 1u << 22;
// Bounds on the page geometry a header may claim (points, dots per inch) before any arithmetic
// on it: a page 5 m long at most, and the resolutions of real printers.
inline constexpr double kMaxPagePoints = 14400;
inline constexpr unsigned kMaxResolution = 2400;
// Rows per raster command: the command carries at most 65535 rows, and bands let the printer
// start while the rest of the page is still converted.
inline constexpr unsigned kBandRows = 256;
// The size of the reads beneath the raster library: the stream is read in large pieces, never
// row by row.
inline constexpr size_t kReadChunk = 64 * 1024;
// Blank paper kept above a receipt's first printed row when blank paper is trimmed (3 mm).
inline constexpr double kTopMarginMm = 3.0;
// Copies beyond this are refused: a typo in a copy count must not run off a whole roll.
inline constexpr unsigned kMaxCopies = 999;

// What the PPD's options put into the header's cupsInteger fields.
enum class CutMode : unsigned { EachPage = 0, EndOfJob = 1, Never = 2 };
enum class PageEnd : unsigned { TrimBlank = 0, FullLength = 1 };
enum class DrawerKick : unsigned { None = 0, Pin2 = 1, Pin5 = 2 };

// The drawer kick the QLXDrawer option asks for (Pin2 or Pin5), sent once before a job's pages.
Bytes DrawerKickCommand(DrawerKick kick);

// Checks a page header: supported pixel format (1-bit or 8-bit, one colour), width and height
// within bounds, bytes per line matching the width. "" when fine, else the reason.
std::string CheckHeader(const cups_page_header2_t& header);

// Converts every page of the raster stream `in` delivers (a read call: bytes read, 0 at the end,
// below 0 on error), handing command bytes to `out` in pieces. Returns the number of pages, or -1
// with `error` set (the bytes of complete bands may already have gone out). A page header that
// the raster library refuses is told apart from the end of the stream by whether it had bytes.
// `onPage` is told each page number as it starts (the filter reports PAGE: lines from it).
// With `copies` above 1 the whole job (without the initialisation and the drawer kick, each sent
// once) is sent again that many times in all, each copy ending with its cut.
using Reader = std::function<ssize_t(unsigned char* buffer, size_t size)>;
using Sink = std::function<bool(const char* data, size_t size)>;
long ConvertJob(const Reader& in, const Sink& out, std::string& error,
                const std::function<void(long page)>& onPage = {}, unsigned copies = 1);

// What the head prints of the 80 mm roll: the middle 72.2 mm (the PPD's imageable area).
inline constexpr double kPrintableWidthPoints = 204.8;

// The columns of a page that go to the head. A raster that spans its page (pdftoraster's) is cut
// to the printable strip in the middle of the page; a raster of only the painted region of the
// page (imagetoraster's) sits where its bounding box says, white around it. A raster without a
// page size is printed from its first column. `first` is the raster column of the head's first
// dot (below 0: that many white dots come first).
struct PrintedColumns {
  long first = 0;
  unsigned dots = 0;
};
PrintedColumns ColumnsOf(const cups_page_header2_t& header);

// Converts one row of pixels in the header's format to printer dots (bit 7 = leftmost, 1 = black)
// over `dotBytes` bytes covering `dots` dots, dot d showing raster column first + d (white where
// that column is not in the row). True when any dot is black.
bool PackRow(const cups_page_header2_t& header, const uint8_t* pixels, unsigned dots, uint8_t* out,
             size_t dotBytes, long first = 0);

}  // namespace qlx::setup::driver
