#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/Commands.h"
#include "setup/driver/RasterToQlx.h"
#include "setup/tests/RasterFixtures.h"
#ifdef QLX_HAVE_SIM_CORE
#include "tools/qlx-printer-sim/SimPrinter.h"
#endif

namespace qlx::setup::driver {
namespace {

namespace cmd = qlx::so::cmd;
using test::Page;
using test::RasterStream;

std::string Convert(const std::string& stream, long& pages, std::string& error, unsigned copies = 1,
                    size_t* reads = nullptr) {
  test::MemoryReader reader{stream, 0};
  std::string out;
  pages = ConvertJob(
      [&](unsigned char* b, size_t n) {
        if (reads) ++*reads;
        return test::MemoryReader::Read(&reader, b, n);
      },
      [&](const char* d, size_t n) {
        out.append(d, n);
        return true;
      },
      error, {}, copies);
  return out;
}

std::string RasterCommand(unsigned rowBytes, unsigned rows) {
  Bytes b(cmd::kPrintRasterImage);
  cmd::AppendLittleEndian16(b, rowBytes);
  cmd::AppendLittleEndian16(b, rows);
  return b;
}

// Paper feeds of `rows` dot rows, 255 at most each.
std::string Feeds(unsigned rows) {
  std::string b;
  for (; rows > 0; rows -= std::min(rows, 255u)) {
    b += cmd::kFeedDotsPrefix;
    b += static_cast<char>(std::min(rows, 255u));
  }
  return b;
}

TEST(RasterToQlx, OnePageBecomesInitRasterBandsAndCut) {
  // 16 dots wide, 3 rows: a dark first row, a blank row, a dark third row, then 4 blank rows.
  Page page = Page::Mono(16, 7);
  page.rows[0] = std::string("\xF0\x0F", 2);
  page.rows[2] = std::string("\x80\x01", 2);
  long pages = 0;
  std::string error;
  const std::string out = Convert(RasterStream({page}), pages, error);
  ASSERT_EQ(pages, 1) << error;
  // The trailing blank rows are left out; the blank row between inked rows stays.
  const std::string expected = std::string(cmd::kInitialize) + RasterCommand(2, 3) +
                               std::string("\xF0\x0F\x00\x00\x80\x01", 6) + std::string(cmd::kFeedAndCut);
  EXPECT_EQ(out, expected);
}

TEST(RasterToQlx, OptionsCutDrawerAndPageEnd) {
  Page a = Page::Mono(8, 2);
  a.rows[0] = "\xFF";
  a.options = {1 /*cut at end of job*/, 1 /*full length*/, 2 /*drawer pin 5*/};
  Page b = a;
  long pages = 0;
  std::string error;
  const std::string out = Convert(RasterStream({a, b}), pages, error);
  ASSERT_EQ(pages, 2) << error;
  const std::string kick = std::string(cmd::kDrawerKickPrefix) + cmd::kDrawerPin5 + cmd::kDrawerPulseLong +
                           cmd::kDrawerPulseLong;
  const std::string band = RasterCommand(1, 2) + std::string("\xFF\x00", 2);
  EXPECT_EQ(out, std::string(cmd::kInitialize) + kick + band + band + std::string(cmd::kFeedAndCut));
}

TEST(RasterToQlx, GreyWhiteSpaceThresholdsAndWidePagesAreCroppedToTheHead) {
  Page page;
  page.width = kHeadWidth + 100;
  page.height = 1;
  page.bits = 8;
  page.space = CUPS_CSPACE_SW;
  std::string row(page.width, '\xFF');
  row[0] = 0;     // black
  row[1] = 127;   // darker than mid grey
  row[2] = static_cast<char>(128);  // lighter
  row[kHeadWidth + 1] = 0;  // beyond the head: cropped
  page.rows = {row};
  long pages = 0;
  std::string error;
  const std::string out = Convert(RasterStream({page}), pages, error);
  ASSERT_EQ(pages, 1) << error;
  std::string dots(kHeadWidth / 8, '\0');
  dots[0] = '\xC0';
  EXPECT_EQ(out.substr(cmd::kInitialize.size()), RasterCommand(kHeadWidth / 8, 1) + dots + std::string(cmd::kFeedAndCut));
}

TEST(RasterToQlx, TallPagesGoOutInBands) {
  Page page = Page::Mono(8, kBandRows + 5);
  for (auto& r : page.rows) r = "\x01";
  long pages = 0;
  std::string error;
  const std::string out = Convert(RasterStream({page}), pages, error);
  ASSERT_EQ(pages, 1) << error;
  const size_t first = cmd::kInitialize.size();
  EXPECT_EQ(out.substr(first, 8), RasterCommand(1, kBandRows));
  EXPECT_EQ(out.substr(first + 8 + kBandRows, 8), RasterCommand(1, 5));
}

TEST(RasterToQlx, CopiesRepeatTheJobWithItsCutsButInitialiseAndKickOnce) {
  Page a = Page::Mono(8, 1);
  a.rows[0] = "\x81";
  const std::string kick = std::string(cmd::kDrawerKickPrefix) + cmd::kDrawerPin2 + cmd::kDrawerPulseLong +
                           cmd::kDrawerPulseLong;
  const std::string page = RasterCommand(1, 1) + "\x81";
  struct Case {
    unsigned cut;
    std::string oneCopy;
  };
  for (const Case& c : {Case{0, page + std::string(cmd::kFeedAndCut) + page + std::string(cmd::kFeedAndCut)},
                        Case{1, page + page + std::string(cmd::kFeedAndCut)}}) {
    SCOPED_TRACE(c.cut);
    a.options = {c.cut, 0, 1 /*drawer pin 2*/};
    long pages = 0;
    std::string error;
    const std::string out = Convert(RasterStream({a, a}), pages, error, 3);
    ASSERT_EQ(pages, 2) << error;
    EXPECT_EQ(out, std::string(cmd::kInitialize) + kick + c.oneCopy + c.oneCopy + c.oneCopy);
  }
  long pages = 0;
  std::string error;
  Convert(RasterStream({a}), pages, error, 0);
  EXPECT_EQ(pages, -1);
  EXPECT_NE(error.find("copies must be 1 to 999"), std::string::npos) << error;
}

// Blank paper above the first printed row shrinks to the top margin (3 mm: 21 rows at 180 dpi)
// and below the last one goes; a full-length page keeps both (as feeds).
TEST(RasterToQlx, BlankPaperIsTrimmedAboveAndBelowUnlessFullLength) {
  constexpr unsigned kMargin = 21;
  struct Case {
    unsigned blankAbove;
    unsigned pageEnd;
    unsigned fedAbove, fedBelow;  // blank rows that go out as feeds
  };
  for (const Case& c : {Case{500, 0, kMargin, 0}, Case{5, 0, 5, 0}, Case{0, 0, 0, 0}, Case{500, 1, 500, 40}}) {
    SCOPED_TRACE(std::to_string(c.blankAbove) + " blank rows, page end " + std::to_string(c.pageEnd));
    Page p = Page::Mono(8, c.blankAbove + 1 + 40);
    p.rows[c.blankAbove] = "\x18";
    p.options = {2 /*no cut*/, c.pageEnd};
    long pages = 0;
    std::string error;
    const std::string out = Convert(RasterStream({p}), pages, error);
    ASSERT_EQ(pages, 1) << error;
    EXPECT_EQ(out, std::string(cmd::kInitialize) + Feeds(c.fedAbove) + RasterCommand(1, 1) + "\x18" + Feeds(c.fedBelow));
  }
}

// Runs of blank rows inside a page: as feeds (at most 255 rows each) where those are shorter than
// the rows of zero bytes, with the band ended before them; kept as rows where they are not. Inked
// rows go out byte for byte.
TEST(RasterToQlx, BlankRowRunsBecomeFeedsAndInkedRowsStayExact) {
  struct Case {
    unsigned width;  // dots
    unsigned blank;  // rows between two inked rows
    bool fed;
  };
  const Case cases[] = {
      {576, 1, true},   {576, 255, true},  {576, 256, true}, {576, 600, true},
      {16, 1, false},   {16, 5, false},    {16, 6, true},    // 2-byte rows: 11 bytes of feed and head
      {8, 11, false},   {8, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " dots, " + std::to_string(c.blank) + " blank rows");
    Page p = Page::Mono(c.width, c.blank + 2);
    const unsigned rowBytes = (c.width + 7) / 8;
    std::string top(rowBytes, '\0'), bottom(rowBytes, '\0');
    for (unsigned i = 0; i < rowBytes; ++i) {
      top[i] = static_cast<char>(0x80 >> (i % 8) | i);
      bottom[i] = static_cast<char>(0xFF - i);
    }
    p.rows.front() = top;
    p.rows.back() = bottom;
    p.options = {2 /*no cut*/};
    long pages = 0;
    std::string error;
    const std::string out = Convert(RasterStream({p}), pages, error);
    ASSERT_EQ(pages, 1) << error;
    std::string expected(cmd::kInitialize);
    if (c.fed) {
      expected += RasterCommand(rowBytes, 1) + top + Feeds(c.blank) + RasterCommand(rowBytes, 1) + bottom;
    } else {
      expected += RasterCommand(rowBytes, c.blank + 2) + top + std::string(size_t{rowBytes} * c.blank, '\0') + bottom;
    }
    EXPECT_EQ(out, expected);
  }
}

// A band never goes out in two writes; short bands and feeds gather into writes of about a band.
TEST(RasterToQlx, BandsGoOutWholeInWritesOfABandsSize) {
  Page p = Page::Mono(kHeadWidth, kBandRows + 40);
  for (unsigned y = 0; y < kBandRows + 10; ++y) p.rows[y].assign(kHeadWidth / 8, '\x55');
  p.rows.back().assign(kHeadWidth / 8, '\xAA');
  p.options = {2 /*no cut*/};
  const std::string stream = RasterStream({p});
  test::MemoryReader reader{stream, 0};
  std::vector<std::string> writes;
  std::string error;
  const long pages = ConvertJob([&](unsigned char* b, size_t n) { return test::MemoryReader::Read(&reader, b, n); },
                                [&](const char* d, size_t n) {
                                  writes.emplace_back(d, n);
                                  return true;
                                },
                                error);
  ASSERT_EQ(pages, 1) << error;
  const size_t rowBytes = kHeadWidth / 8;
  ASSERT_EQ(writes.size(), 3u);  // initialise, the full band, the rest of the page
  EXPECT_EQ(writes[0], cmd::kInitialize);
  EXPECT_EQ(writes[1], RasterCommand(rowBytes, kBandRows) + std::string(rowBytes * kBandRows, '\x55'));
  EXPECT_EQ(writes[2], RasterCommand(rowBytes, 10) + std::string(rowBytes * 10, '\x55') + Feeds(29) +
                           RasterCommand(rowBytes, 1) + std::string(rowBytes, '\xAA'));
}

#ifdef QLX_HAVE_SIM_CORE
// The paper the virtual printer makes of `commands`: one byte per dot, row after row.
std::vector<uint8_t> PaperOf(const std::string& commands, int& height) {
  sim::SimPrinter printer(sim::SimOptions{});
  printer.Feed(commands);
  height = printer.PaperHeight();
  std::vector<uint8_t> dots;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < printer.PaperWidth(); ++x) dots.push_back(printer.Dot(x, y));
  return dots;
}

// Text-like pages (lines of ink, blank leading, blank runs longer than one feed), trimmed and full
// length: the feeds leave the same paper as sending every row, blank ones as zero bytes.
TEST(RasterToQlx, FeedsLeaveTheSamePaperAsBlankRows) {
  Page p = Page::Mono(kHeadWidth, 1400);
  for (unsigned y = 40; y < p.height; ++y) {
    if (y % 30 >= 22 || (y > 500 && y < 1100)) continue;
    for (unsigned i = 0; i < kHeadWidth / 8; ++i) p.rows[y][i] = static_cast<char>((i * 131 + y * 17) % 251);
  }
  for (unsigned pageEnd : {0u, 1u}) {
    SCOPED_TRACE("page end " + std::to_string(pageEnd));
    p.options = {2 /*no cut*/, pageEnd};
    long pages = 0;
    std::string error;
    const std::string out = Convert(RasterStream({p, p}), pages, error);
    ASSERT_EQ(pages, 2) << error;
    EXPECT_NE(out.find(std::string(cmd::kFeedDotsPrefix) + '\xFF'), std::string::npos);
    // Every row as the rows of zero bytes went before: trimmed to the margin above the first
    // inked row (21 rows here) and after the last, or whole.
    unsigned firstInked = 40, lastInked = 1400 - 1;
    while (p.rows[lastInked].find_first_not_of('\0') == std::string::npos) --lastInked;
    const unsigned from = pageEnd ? 0 : firstInked - 21, to = pageEnd ? p.height : lastInked + 1;
    std::string page;
    for (unsigned y = from; y < to; y += kBandRows) {
      const unsigned rows = std::min(kBandRows, to - y);
      page += RasterCommand(kHeadWidth / 8, rows);
      for (unsigned r = y; r < y + rows; ++r) page += p.rows[r];
    }
    int height = 0, expectedHeight = 0;
    const std::vector<uint8_t> paper = PaperOf(out, height);
    const std::vector<uint8_t> expected = PaperOf(std::string(cmd::kInitialize) + page + page, expectedHeight);
    EXPECT_EQ(height, expectedHeight);
    EXPECT_TRUE(paper == expected);
    EXPECT_LT(out.size(), (std::string(cmd::kInitialize) + page + page).size() * 3 / 4);
  }
}
#endif

// A page from the PPD is the 80 mm roll; the head prints the 512 dots in its middle. A raster
// that spans the page is cut to them (from inside a byte for 1-bit rows); a raster of only its
// painted region sits where its box says on the page.
TEST(RasterToQlx, TheHeadPrintsTheMiddleOfTheRollWhereTheRasterPutsIt) {
  struct Case {
    const char* what;
    unsigned width;
    float boxLeft, boxRight;
    long column0;  // the dot that shows the raster's first column
  };
  const Case cases[] = {
      {"whole page", 567, 10.98f, 215.78f, -27},       // 80 mm at 180 dpi, cut 27 dots in
      {"painted region", 200, 73.38f, 153.38f, 156},   // an 80 pt wide image, centred
  };
  for (const Case& c : cases) {
    for (unsigned bits : {1u, 8u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bits) + " bits");
      Page p;
      p.width = c.width;
      p.height = 1;
      p.bits = bits;
      p.space = CUPS_CSPACE_K;
      p.pageWidth = 226.77f;
      p.box[0] = c.boxLeft;
      p.box[2] = c.boxRight;
      p.box[3] = 10;
      std::string row((p.width * bits + 7) / 8, '\0');
      std::string dots(64, '\0');
      // Ink at these raster columns; the ones that fall on the head show at their dot.
      for (long x : {0L, 26L, 27L, 36L, 199L, 538L, 539L}) {
        if (x >= static_cast<long>(c.width)) continue;
        if (bits == 1) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        else row[x] = '\xFF';
        const long dot = x + c.column0;
        if (dot >= 0 && dot < 512) dots[dot / 8] = static_cast<char>(dots[dot / 8] | (0x80 >> (dot % 8)));
      }
      p.rows = {row};
      long pages = 0;
      std::string error;
      const std::string out = Convert(RasterStream({p}), pages, error);
      ASSERT_EQ(pages, 1) << error;
      EXPECT_EQ(out, std::string(cmd::kInitialize) + RasterCommand(64, 1) + dots + std::string(cmd::kFeedAndCut));
    }
  }
}

// The raster library asks for one row at a time; the reads beneath it are large pieces.
TEST(RasterToQlx, TheStreamIsReadInLargePieces) {
  Page p = Page::Mono(kHeadWidth, 2105);  // an A4 length at the head's width
  for (size_t y = 0; y < p.rows.size(); y += 3) p.rows[y][y % 72] = '\x5A';
  const std::string stream = RasterStream(std::vector<Page>(10, p));
  size_t reads = 0;
  long pages = 0;
  std::string error;
  Convert(stream, pages, error, 1, &reads);
  ASSERT_EQ(pages, 10) << error;
  EXPECT_LE(reads, 10u * 2105 / 16);
  EXPECT_LE(reads, stream.size() / kReadChunk + 2);
}

struct BadCase {
  const char* what;
  size_t field;  // offset of the 32-bit header field to overwrite
  unsigned value;
  const char* message;
};

TEST(RasterToQlx, MalformedPagesFailTheJobWithAReason) {
  const BadCase cases[] = {
      {"absurd width", offsetof(cups_page_header2_t, cupsWidth), 0x7FFFFFFF, "page width of 2147483647"},
      {"zero height (refused by the raster library)", offsetof(cups_page_header2_t, cupsHeight), 0,
       "page 1: the page header is damaged"},
      {"absurd height", offsetof(cups_page_header2_t, cupsHeight), 0x40000000, "page height of 1073741824"},
      {"line length mismatch", offsetof(cups_page_header2_t, cupsBytesPerLine), 3, "bytes per line"},
      {"colour", offsetof(cups_page_header2_t, cupsColorSpace), CUPS_CSPACE_RGB, "unsupported raster format"},
      // Page geometry that would overflow once scaled to dots: refused before any arithmetic.
      {"huge page size (2.4e20 points)", offsetof(cups_page_header2_t, cupsPageSize), 0x61500000, "page size"},
      {"page size not a number", offsetof(cups_page_header2_t, cupsPageSize), 0x7FC00000, "page size"},
      {"huge imaged box", offsetof(cups_page_header2_t, cupsImagingBBox) + 8, 0x7F000000, "imaged area"},
      {"huge resolution", offsetof(cups_page_header2_t, HWResolution), 1u << 30, "resolution of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stream = RasterStream({Page::Mono(16, 4)});
    test::PatchHeader(stream, 0, c.field, c.value);
    long pages = 0;
    std::string error;
    Convert(stream, pages, error);
    EXPECT_EQ(pages, -1);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(RasterToQlx, TruncatedPageFailsAndSaysWhichRow) {
  std::string stream = RasterStream({Page::Mono(16, 10)});
  stream.resize(stream.size() - 2 * 7);  // the last seven rows of 2 bytes are gone
  long pages = 0;
  std::string error;
  Convert(stream, pages, error);
  EXPECT_EQ(pages, -1);
  EXPECT_NE(error.find("page 1 ends early: row 3 of 10"), std::string::npos) << error;
}

TEST(RasterToQlx, FilterProgramReportsFailuresForTheLog) {
  const std::string dir = ::testing::TempDir();
  const std::string bad = dir + "/truncated.ras";
  std::string stream = RasterStream({Page::Mono(16, 10)});
  stream.resize(stream.size() - 4);
  test::WriteFile(bad, stream);
  const std::string good = dir + "/good.ras";
  test::WriteFile(good, RasterStream({Page::Mono(16, 10)}));
  const std::string garbage = dir + "/garbage.ras";
  test::WriteFile(garbage, "%!PS-Adobe-3.0\n");

  struct Run {
    std::string file;
    int status;
    const char* text;
  };
  for (const Run& run : {Run{bad, 1, "ERROR: rastertoqlx: page 1 ends early"},
                         Run{garbage, 1, "ERROR: rastertoqlx: the input is not CUPS raster"},
                         Run{good, 0, "INFO: rastertoqlx: 1 page(s) converted"}}) {
    SCOPED_TRACE(run.file);
    std::string err;
    const int status = test::RunFilter(QLX_RASTERTOQLX, run.file, err);
    EXPECT_EQ(status, run.status);
    EXPECT_NE(err.find(run.text), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace qlx::setup::driver
