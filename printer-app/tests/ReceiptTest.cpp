// Blank paper trimmed from a page's rows: what reaches the printer of a receipt laid out on a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer-app/Receipt.h"
#include "protocol/Commands.h"

namespace qlx::printerapp {
namespace {

namespace cmd = qlx::so::cmd;

// The rows the page's raster commands print, as '#' (inked) and '.' (blank), band by band.
std::string RowsOf(const Bytes& out, size_t rowBytes, std::vector<unsigned>* bands = nullptr) {
  std::string rows;
  size_t pos = 0;
  while (pos < out.size()) {
    EXPECT_EQ(out.compare(pos, cmd::kPrintRasterImage.size(), cmd::kPrintRasterImage), 0);
    const auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<uint8_t>(out[pos + k])); };
    EXPECT_EQ(at(4) | at(5) << 8, rowBytes);
    const unsigned n = at(6) | at(7) << 8;
    if (bands) bands->push_back(n);
    pos += 8;
    for (unsigned r = 0; r < n; ++r, pos += rowBytes) rows += out[pos] ? '#' : '.';
  }
  return rows;
}

TEST(ReceiptPage, BlankRunsAreCutToTheLimitAndTheBlankEndIsDropped) {
  struct Case {
    const char* page;  // '#' an inked row, '.' a blank one
    unsigned long limit;
    const char* printed;
  } cases[] = {
      {"......#..#", 2, "..#..#"},      // blank top cut to the limit, shorter runs kept
      {"#.....#", 3, "#...#"},          // a gap between printed rows too
      {"#..#......", 2, "#..#"},        // nothing of the blank end
      {"..........", 2, ""},            // a blank page prints nothing
      {"#", 0, "#"},
  };
  for (const auto& c : cases) {
    ReceiptPage page(512, c.limit);
    const std::string want(c.page);
    std::vector<uint8_t> inked(page.RowBytes(), 0x80), blank(page.RowBytes(), 0);
    for (char r : want) page.AddRow(r == '#' ? inked.data() : blank.data(), r == '#');
    EXPECT_EQ(RowsOf(page.Finish(), 64), c.printed) << c.page;
  }
}

TEST(ReceiptPage, LongPagesGoInBandsOf256Rows) {
  ReceiptPage page(576, 1000);
  std::vector<uint8_t> row(page.RowBytes(), 0xFF);
  for (int i = 0; i < 600; ++i) page.AddRow(row.data(), true);
  std::vector<unsigned> bands;
  EXPECT_EQ(RowsOf(page.Finish(), 72, &bands), std::string(600, '#'));
  EXPECT_EQ(bands, (std::vector<unsigned>{256, 256, 88}));
}

}  // namespace
}  // namespace qlx::printerapp
