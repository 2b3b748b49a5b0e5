// Bar codes, bitmaps, logos, page mode and statistics on real device objects against a loopback
// sink, plus the conversion helpers on hand-made image files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "upos/OposPtr.h"
#include "service/printer/Media.h"
#include "service/printer/tests/PrinterTestSupport.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;
using namespace std::string_literals;
using test::kPrinterKey;
using test::TcpPrinter;

using test::Hex;

// Appends the low byte first, the byte order of BMP header fields: 0x1234 becomes 34 12. Anything
// above 16 bits is dropped by the masks.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so the value 54 becomes 36 00 00 00. Signed values are cast before the call and
// arrive as two's complement, which is how a negative height gets into a header.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A 24-bit BMP whose pixel (x, y) is colour(x, y) as 0xBBGGRR; height < 0 stores it top-down.
std::string Bmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& colour,
                  int32_t pelsPerMeter = 0) {
  // Only the row count loses its sign. The header below still gets the signed height, because the
  // sign is what tells a decoder the row order.
  const int32_t rows = height < 0 ? -height : height;
  // BMP rows are padded to a multiple of four bytes: 10 pixels need 30 bytes and take 32, 8 pixels
  // need 24 and take 24.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  std::string s = "BM";
  // The size field is the 54 header bytes (14 for the file header, 40 for the info header) plus
  // the padded rows. It has to match the real length for files that are meant to be accepted.
  Put32(s, 54 + stride * static_cast<uint32_t>(rows));
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(width));
  Put32(s, static_cast<uint32_t>(height));
  Put16(s, 1);
  Put16(s, 24);
  Put32(s, 0);
  Put32(s, stride * static_cast<uint32_t>(rows));
  // Horizontal and vertical resolution get the same value; the default 0 means the file states
  // none.
  Put32(s, static_cast<uint32_t>(pelsPerMeter));
  Put32(s, static_cast<uint32_t>(pelsPerMeter));
  Put32(s, 0);
  Put32(s, 0);
  for (int32_t r = 0; r < rows; ++r) {
    // Maps the stored row to the picture row, so colour() always sees y = 0 as the top. With 4
    // rows stored bottom-up, r = 0 asks for y = 3.
    const int y = height < 0 ? r : rows - 1 - r;
    std::string line;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      line.push_back(static_cast<char>((c >> 16) & 0xFF));  // blue
      line.push_back(static_cast<char>((c >> 8) & 0xFF));   // green
      line.push_back(static_cast<char>(c & 0xFF));          // red
    }
    line.resize(stride, '\0');
    s += line;
  }
  return s;
}

// Blocks of 4 x 4 pixels, black at (0, 0) and white at (4, 0). Tests that look at the first output
// bytes rely on black coming first.
uint32_t Checker(int x, int y) { return ((x / 4 + y / 4) % 2) ? 0xFFFFFF : 0x000000; }
uint32_t Black(int, int) { return 0; }

// Fixture for tests that compare the exact bytes sent. Input pictures are written below root_, the
// call runs on the real device object, and Sent() then collects what reached the sink, so each
// check covers the output since the previous collection.
class Media : public TcpPrinter {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Using a name again replaces the earlier content.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Widens char by char without decoding, so it suits ASCII paths and data only. Text beyond ASCII
  // has to be written as a u"" literal.
  static std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  // Everything the printer received up to the end marker (a partial cut sent after the call).
  std::string Sent() {
    // The cut must itself succeed, so the device has to be enabled, with no error condition left
    // set, when Sent() is called.
    EXPECT_EQ(printer.CutPaper(0), OPOS_SUCCESS);
    std::string got;
    // The length is given because the marker ends in a zero byte, which a plain C string would
    // lose.
    const std::string marker("\x1D\x56\x01\x00", 4);
    // Output may arrive in pieces, so reading goes on until the last four bytes are the marker.
    // The number of rounds is bounded, so a marker that never comes does not keep the loop going.
    for (int i = 0; i < 200 && (got.size() < 4 || got.compare(got.size() - 4, 4, marker) != 0); ++i)
      got += sink.Take(got.size() + 4, 50);
    // Drops the four marker bytes. A call that sent nothing therefore yields an empty string,
    // which is what the refusal tests compare with.
    return got.size() >= 4 ? got.substr(0, got.size() - 4) : got;
  }
};

// ---- bar codes ----

TEST_F(Media, BarCodeCommandsPerSymbology) {
  Enable();
  // Expected order: text position (1D 48), justification (1B 61), height (1D 68), module width (1D
  // 77), then the code itself (1D 6B). Height 50 is 0x32 and 200 is 0xC8. Types 00 to 06 end their
  // data with a zero byte, while 48 and 49 carry a length instead. For Code 128 that length
  // includes the code set prefix: "QLX128" is 6 + 2 = 08 with {A, and "Qlx-128" is 7 + 2 = 09 with
  // {B because of its lower case.
  struct Case {
    int32_t symbology, height, width, alignment, text;
    std::string data, bytes;
  } cases[] = {
      {PTR_BCS_UPCA, 50, 2, PTR_BC_CENTER, PTR_BC_TEXT_BELOW, "012345678905",
       "\x1D\x48\x02\x1D\x66\x00\x1B\x61\x01\x1D\x68\x32\x1D\x77\x02\x1D\x6B\x00" "012345678905\x00"s},
      {PTR_BCS_Code39, 200, 3, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "ABC",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\xC8\x1D\x77\x03\x1D\x6B\x04" "ABC\x00"s},
      {PTR_BCS_ITF, 40, 2, PTR_BC_RIGHT, PTR_BC_TEXT_ABOVE, "1234",
       "\x1D\x48\x01\x1B\x61\x02\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x05" "1234\x00"s},
      {PTR_BCS_Codabar, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "A12B",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x06" "A12B\x00"s},
      {PTR_BCS_Code93, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "QLX-93",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x48\x06" "QLX-93"s},
      {PTR_BCS_Code128, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "QLX128",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x49\x08{AQLX128"s},
      {PTR_BCS_Code128, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "Qlx-128",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x49\x09{BQlx-128"s},
      {PTR_BCS_JAN8, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "4901234",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x03" "4901234\x00"s},
      {PTR_BCS_JAN13, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "490123456789",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x02" "490123456789\x00"s},
      {PTR_BCS_UPCE, 40, 2, PTR_BC_LEFT, PTR_BC_TEXT_NONE, "0123456",
       "\x1D\x48\x00\x1B\x61\x00\x1D\x68\x28\x1D\x77\x02\x1D\x6B\x01" "0123456\x00"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printer.PrintBarCode(PTR_S_RECEIPT, W(c.data), c.symbology, c.height, c.width, c.alignment, c.text),
              OPOS_SUCCESS);
    // Hex keeps a mismatch readable, as the bytes are mostly control codes. Collecting after each
    // case keeps one case's output out of the next comparison.
    EXPECT_EQ(Hex(Sent()), Hex(c.bytes)) << c.symbology;
  }
}

TEST_F(Media, BarCodeRefusalsSendNothing) {
  // Opened but not claimed: the arguments of the next call are valid, so the missing claim is the
  // reason for its refusal.
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintBarCode(2, u"1", PTR_BCS_Code39, 50, 2, -1, -11), OPOS_E_NOTCLAIMED);
  printer.Close();
  Enable();
  // Each row departs in one field from the valid call 2, Code39, 50, 2, -1, -11, so a row that is
  // accepted points straight at the check that let it through. Keep that property when adding
  // rows.
  struct Case {
    int32_t station, symbology, height, width, alignment, text;
  } cases[] = {
      {1, PTR_BCS_Code39, 50, 2, -1, -11},  {2, PTR_BCS_TF, 50, 2, -1, -11},  {2, 999, 50, 2, -1, -11},
      {2, PTR_BCS_Code39, 0, 2, -1, -11},   {2, PTR_BCS_Code39, 50, 0, -1, -11}, {2, PTR_BCS_Code39, 50, 2, 0, -11},
      {2, PTR_BCS_Code39, 50, 2, 40, -11},  {2, PTR_BCS_Code39, 50, 2, -1, -10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(printer.PrintBarCode(c.station, u"123", c.symbology, c.height, c.width, c.alignment, c.text),
              OPOS_E_ILLEGAL)
        << c.station << " " << c.symbology << " " << c.height << " " << c.width << " " << c.alignment;
  // With BinaryConversion 1 an odd digit count is refused by the decoding itself.
  printer.SetPropertyNumber(PIDX_BinaryConversion, 1);
  EXPECT_EQ(printer.PrintBarCode(2, u"313", PTR_BCS_Code39, 50, 2, -1, -11), OPOS_E_ILLEGAL);
  // Two digits make one byte here: "3132" is decoded to 0x31 0x32 and prints as "12".
  EXPECT_EQ(printer.PrintBarCode(2, u"3132", PTR_BCS_Code39, 50, 2, -1, -11), OPOS_SUCCESS);
  // This also shows that the refusals above sent nothing, since their bytes would stand in front
  // of this one bar code.
  EXPECT_EQ(Hex(Sent()), Hex("\x1D\x48\x00\x1B\x61\x00\x1D\x68\x32\x1D\x77\x02\x1D\x6B\x04\x31\x32\x00"s));
  // In a transaction the bar code is collected like any other output.
  ASSERT_EQ(printer.TransactionPrint(2, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  // The call reports success although the output is held back, as the next line checks.
  EXPECT_EQ(printer.PrintBarCode(2, u"3132", PTR_BCS_Code39, 50, 2, -1, -11), OPOS_SUCCESS);
  EXPECT_EQ(sink.TakeAfter(100), "");
}

// QR Code and PDF417: the settings, the stored data and the print function, checked whole first.
TEST_F(Media, TwoDimensionalCodeBytes) {
  Enable();
  // Stops right before the module size byte, which each expectation appends from its width: width
  // 3 adds 03, width 16 adds 10. The two bytes after 1D 28 6B count what follows them, low byte
  // first.
  const std::string qrHead = "\x1D\x28\x6B\x04\x00\x31\x41\x32\x00\x1D\x28\x6B\x03\x00\x31\x43"s;
  const std::string qrEccM = "\x1D\x28\x6B\x03\x00\x31\x45\x31"s;
  const std::string qrPrint = "\x1D\x28\x6B\x03\x00\x31\x51\x30"s;
  const std::string pdfPrint = "\x1D\x28\x6B\x03\x00\x30\x51\x30"s;
  // Builds the PDF417 settings in the order they must be sent: columns, rows (00, left to the
  // printer), module width, row height, error correction level, truncated flag. The level is a
  // digit character such as '2', the other values are plain numbers, and char parameters make sure
  // that even a 0 is appended as one byte.
  auto pdf = [](char columns, char module, char rowHeight, char level, char truncated) {
    return "\x1D\x28\x6B\x03\x00\x30\x41"s + columns + "\x1D\x28\x6B\x03\x00\x30\x42\x00\x1D\x28\x6B\x03\x00\x30\x43"s +
           module + "\x1D\x28\x6B\x03\x00\x30\x44"s + rowHeight + "\x1D\x28\x6B\x04\x00\x30\x45\x30"s + level +
           "\x1D\x28\x6B\x03\x00\x30\x46"s + truncated;
  };
  struct Case {
    int32_t symbology, height, width, alignment, text, binary;
    std::u16string data;
    std::string bytes;
  } cases[] = {
      // the test utility's Height 50 and Width 3
      {PTR_BCS_QRCODE, 50, 3, PTR_BC_CENTER, PTR_BC_TEXT_BELOW, 0, u"QLX",
       "\x1B\x61\x01"s + qrHead + "\x03"s + qrEccM + "\x1D\x28\x6B\x06\x00\x31\x50\x30QLX"s + qrPrint},
      {PTR_BCS_PDF417, 50, 3, PTR_BC_LEFT, PTR_BC_TEXT_BELOW, 0, u"QLX",
       "\x1B\x61\x00"s + pdf(2, 3, 8, '2', 0) + "\x1D\x28\x6B\x06\x00\x30\x50\x30QLX"s + pdfPrint},
      // QR ignores Height; module sizes 1 and 16
      {PTR_BCS_QRCODE, 0, 16, PTR_BC_RIGHT, PTR_BC_TEXT_NONE, 0, u"1",
       "\x1B\x61\x02"s + qrHead + "\x10"s + qrEccM + "\x1D\x28\x6B\x04\x00\x31\x50\x30" "1"s + qrPrint},
      {PTR_BCS_QRCODE, 999, 1, PTR_BC_LEFT, PTR_BC_TEXT_ABOVE, 0, u"1",
       "\x1B\x61\x00"s + qrHead + "\x01"s + qrEccM + "\x1D\x28\x6B\x04\x00\x31\x50\x30" "1"s + qrPrint},
      // text beyond ASCII as UTF-8; binary conversion passes bytes through
      {PTR_BCS_QRCODE, 50, 4, PTR_BC_LEFT, PTR_BC_TEXT_NONE, 0, u"Caf\u00E9\u20AC",
       "\x1B\x61\x00"s + qrHead + "\x04"s + qrEccM + "\x1D\x28\x6B\x0B\x00\x31\x50\x30" "Caf\xC3\xA9\xE2\x82\xAC"s + qrPrint},
      {PTR_BCS_QRCODE, 50, 4, PTR_BC_LEFT, PTR_BC_TEXT_NONE, 1, u"??00",
       "\x1B\x61\x00"s + qrHead + "\x04"s + qrEccM + "\x1D\x28\x6B\x05\x00\x31\x50\x30\xFF\x00"s + qrPrint},
      // row height in module widths, at least 2; module widths 7 and 8 only fit truncated
      {PTR_BCS_PDF417, 10, 2, PTR_BC_CENTER, PTR_BC_TEXT_NONE, 0, u"QLX",
       "\x1B\x61\x01"s + pdf(1, 2, 5, '2', 0) + "\x1D\x28\x6B\x06\x00\x30\x50\x30QLX"s + pdfPrint},
      {PTR_BCS_PDF417, 1, 8, PTR_BC_RIGHT, PTR_BC_TEXT_NONE, 0, u"QLX",
       "\x1B\x61\x02"s + pdf(1, 8, 2, '2', 1) + "\x1D\x28\x6B\x06\x00\x30\x50\x30QLX"s + pdfPrint},
  };
  for (const auto& c : cases) {
    // Set for every case, not just the binary ones, because the property keeps its value from one
    // case to the next.
    printer.SetPropertyNumber(PIDX_BinaryConversion, c.binary);
    EXPECT_EQ(printer.PrintBarCode(PTR_S_RECEIPT, c.data, c.symbology, c.height, c.width, c.alignment, c.text),
              OPOS_SUCCESS)
        << c.symbology << " " << c.width;
    EXPECT_EQ(Hex(Sent()), Hex(c.bytes)) << c.symbology << " " << c.width;
  }
  // The x characters of the next call are meant as text, so the conversion has to be off whatever
  // the last table row used.
  printer.SetPropertyNumber(PIDX_BinaryConversion, 0);
  // More data needs more error correction and more columns.
  EXPECT_EQ(printer.PrintBarCode(2, std::u16string(200, u'x'), PTR_BCS_PDF417, 50, 3, -1, -11), OPOS_SUCCESS);
  // Kept in a variable because Sent() hands the bytes over once and two checks need them.
  const std::string big = Sent();
  // Three bytes of justification and eight of the column command. The 200 characters get 7
  // columns, where three characters at the same width got 2.
  EXPECT_EQ(Hex(big.substr(0, 11)), Hex("\x1B\x61\x00\x1D\x28\x6B\x03\x00\x30\x41\x07"s));
  EXPECT_NE(big.find("\x1D\x28\x6B\x04\x00\x30\x45\x30\x34"s), std::string::npos) << "level 4";
}

TEST_F(Media, TwoDimensionalCodeRefusalsSendNothing) {
  Enable();
  // Module widths are tried on both sides of their range: 0 and 17 for QR, 1 and 9 for PDF417. The
  // table above accepts 1 and 16 for QR and 2 and 8 for PDF417. Height 0 is refused for PDF417
  // only, as QR does not use it.
  const struct Case {
    int32_t symbology, height, width, alignment;
    std::u16string data;
  } refused[] = {
      {PTR_BCS_QRCODE, 50, 0, -1, u"QLX"},       {PTR_BCS_QRCODE, 50, 17, -1, u"QLX"},
      {PTR_BCS_PDF417, 50, 1, -1, u"QLX"},       {PTR_BCS_PDF417, 50, 9, -1, u"QLX"},
      {PTR_BCS_PDF417, 0, 3, -1, u"QLX"},        {PTR_BCS_QRCODE, 50, 3, 40, u"QLX"},  // dot position
      {PTR_BCS_QRCODE, 50, 3, -1, u""},          {PTR_BCS_PDF417, 50, 3, -1, u""},
      {PTR_BCS_QRCODE, 50, 3, -1, u"a\xD800z"},  // a lone surrogate has no UTF-8
      // data too long: 62 bytes fill the largest symbol of 16-dot modules (version 4 at M)
      {PTR_BCS_QRCODE, 50, 16, -1, std::u16string(63, u'x')},
      {PTR_BCS_QRCODE, 50, 3, -1, std::u16string(2332, u'x')},  // beyond version 40 at M
      {PTR_BCS_PDF417, 50, 6, -1, std::u16string(100, u'x')},   // one column, 90 rows
      {PTR_BCS_PDF417, 50, 2, -1, std::u16string(1100, u'x')},  // beyond 928 codewords
  };
  for (const auto& c : refused)
    EXPECT_EQ(printer.PrintBarCode(2, c.data, c.symbology, c.height, c.width, c.alignment, -11), OPOS_E_ILLEGAL)
        << c.symbology << " " << c.width << " " << c.data.size();
  // One check for the whole table: a refusal has to come before the first setting is sent, or the
  // printer would keep half a configuration.
  EXPECT_EQ(sink.TakeAfter(100), "");
  // At the limits: they fit.
  EXPECT_EQ(printer.PrintBarCode(2, std::u16string(62, u'x'), PTR_BCS_QRCODE, 50, 16, -1, -11), OPOS_SUCCESS);
  // One character fewer than the refused 2332, so the two calls together fix the limit exactly.
  EXPECT_EQ(printer.PrintBarCode(2, std::u16string(2331, u'x'), PTR_BCS_QRCODE, 50, 3, -1, -11), OPOS_SUCCESS);
  // 4000 is far above the limit of 2331 for x characters, so this passes only if the size check
  // takes the kind of data into account.
  EXPECT_EQ(printer.PrintBarCode(2, std::u16string(4000, u'7'), PTR_BCS_QRCODE, 50, 3, -1, -11), OPOS_SUCCESS)
      << "digits pack denser than bytes";
  // Discards the three large codes so that the search at the end sees the transaction's output
  // alone.
  Sent();
  // In a transaction a QR code is collected like any other output.
  ASSERT_EQ(printer.TransactionPrint(2, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintBarCode(2, u"QLX", PTR_BCS_QRCODE, 50, 3, -1, -11), OPOS_SUCCESS);
  EXPECT_EQ(sink.TakeAfter(100), "");
  // Ending the transaction releases what was collected.
  ASSERT_EQ(printer.TransactionPrint(2, PTR_TP_NORMAL), OPOS_SUCCESS);
  // A search is enough here, as the exact bytes of a QR code are checked elsewhere and the
  // transaction may add its own around them.
  EXPECT_NE(Sent().find("\x1D\x28\x6B\x06\x00\x31\x50\x30QLX"s), std::string::npos);
}

// ---- PrintBitmap ----

TEST_F(Media, TargetSizeRules) {
  // Sizes are whole dots, rounded down, and the width is capped at 576. 200 x 100 at width 400
  // doubles to 400 x 200. A requested 1000 is cut to 576 with height 100 * 576 / 1000 = 57. 800 x
  // 10 taken as it is gives 10 * 576 / 800 = 7. 3 x 1 at width 1 gives a height of 1 / 3 = 0 and
  // is refused.
  struct Case {
    int32_t iw, ih, width;
    bool ok;
    int32_t tw, th;
  } cases[] = {
      {200, 100, 400, true, 400, 200}, {500, 100, 1000, true, 576, 57}, {300, 70, PTR_BM_ASIS, true, 300, 70},
      {800, 10, PTR_BM_ASIS, true, 576, 7}, {200, 100, 0, false, 0, 0}, {200, 100, -5, false, 0, 0},
      {3, 1, 1, false, 0, 0},  // no row left
      {1, 65535, 576, false, 0, 0},  // too tall for the header
  };
  for (const auto& c : cases) {
    int32_t tw = 0, th = 0;
    EXPECT_EQ(BitmapTargetSize(c.iw, c.ih, c.width, tw, th), c.ok) << c.iw << "x" << c.ih << " " << c.width;
    // The computed size is compared for accepted cases only; what the outputs hold after a refusal
    // is left open.
    if (c.ok) {
      EXPECT_EQ(std::pair(tw, th), std::pair(c.tw, c.th)) << c.iw << "x" << c.ih << " " << c.width;
    }
  }
}

TEST_F(Media, BrightnessRules) {
  const uint32_t grey = 0x808080, dark = 0x303030, mid = 0x505050, light = 0xC0C0C0, white = 0xFFFFFF;
  // Pixels are compared as whole 24-bit numbers. Rule 3 is a plain limit: 0x7F7F7F prints,
  // 0x7F7F80 does not. Rule 2 turns each pair of grey neighbours into 1 0 and a grey left over
  // into 0, so five greys give 1 0 1 0 0. Rule 1 repeats a pattern along a run of similar pixels:
  // 110 for 0x303030, 100 for 0x505050, 110000 for 0x808080. A run starts its pattern afresh after
  // a break.
  struct Case {
    int32_t rule;
    std::vector<uint32_t> pixels;
    std::string row;  // bits, one per pixel
  } cases[] = {
      {3, {grey, 0x7F7F7F, 0, white, 0x7F7F80, 0, 0, 0}, "01100111"},
      {2, {grey, grey, grey, grey, grey, 0x10, 0xAFAFB0, 0xAFAFB0}, "10100100"},
      {2, {0xAFAFAF, 0xAFAFAF, 0xAFAFAF, white, white, white, white, grey}, "10000000"},
      {1, {0x1F1F1F, 0, white, white, white, white, white, white}, "11000000"},
      {1, {dark, dark, dark, dark, dark, dark, dark, dark}, "11011011"},
      {1, {dark, 0x303031, white, white, white, white, white, white}, "00000000"},
      {1, {mid, mid, mid, mid, mid, white, mid, mid}, "10010010"},
      {1, {white, white, white, white, white, white, white, mid}, "00000000"},  // a lone pixel at the end
      {1, {grey, grey, grey, grey, grey, grey, grey, grey}, "11000011"},
      {1, {light, light, light, light, light, light, light, light}, "11000000"},
      {1, {0xEFEFF0, 0xEFEFF0, white, white, white, white, white, white}, "00000000"},
      {0, {grey, grey, grey, grey, grey, grey, grey, grey}, "11000011"},  // unset: the clear rule
  };
  for (const auto& c : cases) {
    // Starts with every bit set, so an expected 0 has to be written by the call and cannot be left
    // over from initialisation.
    uint8_t row = 0xFF;
    BuildRasterRow(c.pixels.data(), static_cast<int32_t>(c.pixels.size()), c.rule, &row, 1);
    std::string bits;
    // Reads from bit 7 down, as the leftmost pixel is the highest bit of the byte.
    for (int i = 7; i >= 0; --i) bits.push_back((row >> i) & 1 ? '1' : '0');
    EXPECT_EQ(bits, c.row) << "rule " << c.rule;
  }
  // Pixels beyond the row's bytes are dropped; no byte past the row is touched.
  std::vector<uint32_t> ten(10, 0);
  // The second byte is a guard value behind a row declared one byte long. Ten black pixels would
  // need bits in it.
  uint8_t two[2] = {0, 0x5A};
  BuildRasterRow(ten.data(), 10, 3, two, 1);
  EXPECT_EQ(two[0], 0xFF);
  EXPECT_EQ(two[1], 0x5A);
}

TEST_F(Media, PrintBitmapSendsHeaderRowsAndFinalJustification) {
  Enable();
  const std::string path = File("checker.bmp", Bmp24(200, 100, Checker));
  EXPECT_EQ(printer.PrintBitmap(PTR_S_RECEIPT, W(path), 400, PTR_BM_CENTER), OPOS_SUCCESS);
  const std::string got = Sent();
  // Centre, then the raster header: 0x32 = 50 bytes a row, which is 400 dots, and 0xC8 = 200 rows.
  // The picture is 200 x 100, doubled by the requested width.
  const std::string header = "\x1B\x61\x01\x1D\x76\x30\x00\x32\x00\xC8\x00"s;
  // Has to stop the test on failure, because the substr and index expressions below depend on this
  // length. The last three bytes are the return to left justification.
  ASSERT_EQ(got.size(), header.size() + 200 * 50 + 3);
  EXPECT_EQ(Hex(got.substr(0, header.size())), Hex(header));
  EXPECT_EQ(Hex(got.substr(got.size() - 3)), Hex("\x1B\x61\x00"s));
  // The checker doubled in size: blocks of 8 dots, first row black first.
  EXPECT_EQ(static_cast<uint8_t>(got[header.size()]), 0xFF);
  // A block of 4 pixels doubled is 8 dots, exactly one byte, so black and white blocks alternate
  // as FF and 00.
  EXPECT_EQ(static_cast<uint8_t>(got[header.size() + 1]), 0x00);

  EXPECT_EQ(printer.PrintBitmap(PTR_S_RECEIPT, W(File("wide.bmp", Bmp24(500, 100, Black))), 1000, 7), OPOS_SUCCESS);
  const std::string wide = Sent();
  EXPECT_EQ(Hex(wide.substr(0, 8)), Hex("\x1D\x76\x30\x00\x48\x00\x39\x00"s));  // 576 x 57, no justification
  // 8 header bytes, 57 rows of 576 / 8 = 72 bytes, and the final justification, which is sent even
  // though none came first.
  EXPECT_EQ(wide.size(), 8 + 57 * 72 + 3u);
  // A file that gives no picture is the call's failure, and nothing is sent. A file over the
  // size bound (64 MiB, or the setting) is refused before it is read: a sparse 1 GiB file here.
  const std::string huge = File("huge.bmp", Bmp24(16, 4, Checker));
  ASSERT_EQ(::truncate(huge.c_str(), 1LL << 30), 0);
  // 16 x 4 pixels at 24 bits take 54 + 4 * 48 = 246 bytes, above the bound of 100 set for this
  // entry but far below the default.
  const std::string overSetting = File("over-setting.bmp", Bmp24(16, 4, Checker));
  // The entry with a bound stands last because its setting is not taken back and would apply to
  // entries after it.
  const struct {
    std::string file;
    int32_t rc, extended;
    const char* bound;
  } unusable[] = {{root_ + "/none.png", OPOS_E_NOEXIST, 0, nullptr},
                  {root_, OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT, nullptr},
                  {"/dev/zero", OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT, nullptr},
                  {File("text.png", "not a picture"), OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT, nullptr},
                  {huge, OPOS_E_EXTENDED, OPOS_EPTR_TOOBIG, nullptr},
                  {overSetting, OPOS_E_EXTENDED, OPOS_EPTR_TOOBIG, "100"}};
  for (const auto& u : unusable) {
    // Changed while the device is enabled: the call has to honour the bound without being
    // reopened.
    if (u.bound) SetValue("SOFTWARE\\QLX\\POSPrinter", "MaxBitmapFileBytes", u.bound);
    EXPECT_EQ(printer.PrintBitmap(PTR_S_RECEIPT, W(u.file), 400, PTR_BM_LEFT), u.rc) << u.file;
    // The extended code must also be 0 for the missing file, so a value from an earlier failure
    // may not linger.
    EXPECT_EQ(printer.ResultCodeExtended, u.extended) << u.file;
  }
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(Media, PrintBitmapRefusals) {
  const std::string path = File("checker.bmp", Bmp24(16, 4, Checker));
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
  // Claimed but not enabled, so the refusal below can only be the one for a disabled device.
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintBitmap(PTR_S_RECEIPT, W(path), 16, -1), OPOS_E_DISABLED);
  // Sent() would not do here, since it needs a cut that succeeds.
  EXPECT_EQ(sink.TakeAfter(100), "");
  printer.Close();
  Enable();
  EXPECT_EQ(printer.PrintBitmap(1, W(path), 16, -1), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.PrintBitmap(2, W(path), 0, -1), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.PrintBitmap(2, W(path), -3, -1), OPOS_E_ILLEGAL);
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(Media, PictureBrightnessComesFromTheConfiguration) {
  // Eight grey pixels make exactly one data byte, so the brightness rule in force can be read off
  // a single value.
  const std::string path = File("grey.bmp", Bmp24(8, 1, [](int, int) { return 0x808080u; }));
  // 0xC3 is 11000011, 0xAA is 10101010 and 0x00 is blank, the rows rules 1, 2 and 3 give for
  // 0x808080. The empty value leaves the setting unset and must act like "001".
  for (auto [value, row] : {std::pair<const char*, uint8_t>{"", 0xC3}, {"001", 0xC3}, {"002", 0xAA}, {"003", 0x00}}) {
    if (*value) SetValue(kPrinterKey, "PictureBrightness", value);
    Enable();
    EXPECT_EQ(printer.PrintBitmap(2, W(path), PTR_BM_ASIS, -1), OPOS_SUCCESS);
    const std::string got = Sent();
    // Justification, raster header, one data byte, final justification. The data byte is therefore
    // at index 3 + 8 = 11.
    ASSERT_EQ(got.size(), 3 + 8 + 1 + 3u) << value;
    EXPECT_EQ(static_cast<uint8_t>(got[11]), row) << value;
    // Closed in every round so that the next Enable() starts anew and picks up the changed
    // setting.
    printer.Close();
  }
}

TEST_F(Media, PrintBitmapJobsFollowTheSendingRules) {
  Enable();
  const std::string path = File("line.bmp", Bmp24(16, 2, Black));
  // Asynchronously each job, header, rows and the final justification, has its own OutputID.
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  // Read before the call, so the check below measures how many IDs the jobs used up: one for the
  // header, two for the rows and one for the justification.
  const int32_t first = printer.GetPropertyNumber(PIDX_OutputID);
  EXPECT_EQ(printer.PrintBitmap(2, W(path), PTR_BM_ASIS, PTR_BM_LEFT), OPOS_SUCCESS);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), first + 4);
  // The output thread writes them; the synchronous cut behind them waits for all four.
  EXPECT_EQ(driver.WaitFor(4).size(), 4u);
  // The queue has to be empty before the mode is switched back, or the bytes collected next could
  // be incomplete.
  EXPECT_TRUE(test::WaitFor([&] { return printer.GetPropertyNumber(PIDX_State) == OPOS_S_IDLE; }));
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 0);
  // 11 bytes of justification and header, two rows of 16 / 8 = 2 bytes, and 3 for the final
  // justification.
  EXPECT_EQ(Sent().size(), 11 + 2 * 2 + 3u);
  // With the cover open every row fails; the printer code is what the caller learns.
  printer.Number(PIDXPtr_CoverOpen) = 1;
  EXPECT_EQ(printer.PrintBitmap(2, W(path), PTR_BM_ASIS, PTR_BM_LEFT), OPOS_E_EXTENDED);
  EXPECT_EQ(printer.ResultCodeExtended, OPOS_EPTR_COVER_OPEN);
  // Cleared before Sent(), whose cut has to succeed. The empty result then shows that nothing was
  // sent while the cover was open.
  printer.Number(PIDXPtr_CoverOpen) = 0;
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(Media, AlternativePrinterModeRefusesBitmaps) {
  // Set before the object is opened, as even the unclaimed call below already depends on the mode.
  SetValue(kPrinterKey, "PrinterMode", "001");
  const std::string path = File("line.bmp", Bmp24(16, 2, Black));
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
  EXPECT_EQ(printer.SetBitmap(1, 2, W(path), PTR_BM_ASIS, -1), OPOS_E_ILLEGAL);  // before the claim check
  printer.Close();
  Enable("\x1B\x40\x1D\x61\x0F\x1B\x44\x30"s);
  EXPECT_EQ(printer.PrintBitmap(2, W(path), PTR_BM_ASIS, -1), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.SetBitmap(1, 2, W(path), PTR_BM_ASIS, -1), OPOS_E_ILLEGAL);
  EXPECT_EQ(Hex(Sent()), "");
}

// Outside input that is not a usable image: nothing but the final justification, never a crash.
std::vector<std::pair<std::string, std::string>> BadImages() {
  // The valid base of the damaged files, 54 + 8 * 24 = 246 bytes long. Each variant changes one
  // thing, so a failure names the check concerned.
  std::string good = Bmp24(8, 8, Checker);
  std::vector<std::pair<std::string, std::string>> bad = {
      {"empty", ""},
      {"text", "hello, not an image"},
      {"truncated", good.substr(0, good.size() - 20)},
      {"header only", good.substr(0, 30)},
  };
  // Overwrites four bytes of a copy, low byte first. The offsets used are those of the BMP header:
  // 10 for the start of the pixels, 18 for the width, 22 for the height.
  auto patched = [&](const char* name, size_t at, uint32_t value) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    bad.emplace_back(name, b);
  };
  patched("zero width", 18, 0);
  // This is -8 as a signed number; a negative height is legal in a BMP, a negative width is not.
  patched("negative width", 18, 0xFFFFFFF8);
  patched("zero height", 22, 0);
  patched("huge width", 18, 0x7FFFFFFF);
  patched("huge height", 22, 0x7FFFFFFF);
  // The lowest 32-bit value has no positive counterpart, so a decoder that simply negates a
  // top-down height would overflow.
  patched("lowest height", 22, 0x80000000);
  patched("offset beyond the file", 10, 0xFFFFFF00);
  patched("16 M x 16 M", 18, 0x01000000);
  // A signature and an IHDR chunk claiming 0x7FFFFFFF pixels each way, with no image data behind
  // them. The decoder has to refuse it on the claimed size and not allocate for it.
  std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\x7F\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x08\x02\0\0\0"s;
  bad.emplace_back("absurd png", png);
  return bad;
}

TEST_F(Media, BadImageFilesPrintNothing) {
  Enable();
  for (const auto& [name, bytes] : BadImages()) {
    EXPECT_EQ(printer.PrintBitmap(2, W(File("bad.img", bytes)), 200, -2), OPOS_E_EXTENDED) << name;
    EXPECT_EQ(printer.ResultCodeExtended, OPOS_EPTR_BADFORMAT) << name;
    // Held in a variable because both the comparison and its message need it, and a second Sent()
    // would return different bytes.
    const std::string sent = Sent();
    EXPECT_EQ(Hex(sent), "") << name << ", " << sent.size() << " bytes";
  }
}

// ---- SetBitmap ----

TEST_F(Media, BmpDecodingCropsPadsAndRejectsBadFiles) {
  MonoBitmap mono;
  // Bottom-up and top-down files give the same rows; a narrower request crops, a wider pads white.
  auto stripe = [](int x, int y) { return (y == 0 && x < 3) ? 0x000000u : 0xFFFFFFu; };
  // The sign of h picks the row order in the file. The decoder must report height 2 either way.
  for (int32_t h : {2, -2}) {
    ASSERT_TRUE(DecodeBmpMono(Bmp24(10, h, stripe), 0, mono)) << h;
    EXPECT_EQ(mono.width, 10);
    EXPECT_EQ(mono.height, 2);
    // Rows are padded to 32 bits, so 10 pixels still take 4 bytes.
    EXPECT_EQ(mono.stride, 4u);
    // A set bit is white here, the reverse of the raster rows for printing. Three black pixels
    // give 00011111 = 1F, and the padding bits are white too.
    EXPECT_EQ(Hex(mono.rows), Hex("\x1F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s)) << h;
  }
  ASSERT_TRUE(DecodeBmpMono(Bmp24(10, 1, Black), 2, mono));
  // Cropped to two black pixels; the other six bits count as padding: 00111111 = 3F.
  EXPECT_EQ(static_cast<uint8_t>(mono.rows[0]), 0x3F);
  ASSERT_TRUE(DecodeBmpMono(Bmp24(10, 1, Black), 40, mono));
  // 40 pixels need 8 bytes a row. The ten black ones clear 00 and the top two bits of 3F, and the
  // rest is white.
  EXPECT_EQ(Hex(mono.rows), Hex("\x00\x3F\xFF\xFF\xFF\xFF\xFF\xFF"s));
  for (const auto& [name, bytes] : BadImages()) EXPECT_FALSE(DecodeBmpMono(bytes, 0, mono)) << name;
}

// Adds small 1-bit pictures whose rows are written out as bytes, so the expected column data can
// be worked out by hand.
class NvPrinter : public Media {
 protected:
  // A 1-bit BMP of w x h whose rows are given as bytes (already padded to 4).
  static std::string Bmp1(int32_t w, int32_t h, const std::string& rowsTopDown) {
    const uint32_t stride = (static_cast<uint32_t>(w) + 31) / 32 * 4;
    std::string s = "BM";
    // 62 bytes precede the rows: 14 and 40 for the two headers and 8 for the two palette entries.
    Put32(s, 62 + stride * static_cast<uint32_t>(h));
    Put32(s, 0);
    Put32(s, 62);
    Put32(s, 40);
    Put32(s, static_cast<uint32_t>(w));
    // Negative, so the rows are stored from the top in the order given.
    Put32(s, static_cast<uint32_t>(-h));
    Put16(s, 1);
    Put16(s, 1);
    // Six fields that may stay zero: compression, image size, both resolutions and the two colour
    // counts. The test of a compressed file sets the first of them later.
    for (int i = 0; i < 6; ++i) Put32(s, 0);
    Put32(s, 0x000000);  // index 0 black
    Put32(s, 0xFFFFFF);  // index 1 white
    return s + rowsTopDown;
  }
};

TEST_F(NvPrinter, SetBitmapDownloadsEveryStoredImage) {
  Enable();
  // 16 x 2: first row black in its left 8 dots (index 0 = black), second row all white.
  const std::string one = File("one.bmp", Bmp1(16, 2, "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s));
  EXPECT_EQ(printer.SetBitmap(1, PTR_S_RECEIPT, W(one), PTR_BM_ASIS, PTR_BM_CENTER), OPOS_SUCCESS);
  // Stored images run column by column, 4 bytes each, with the top dot in the highest bit. A
  // picture two rows high is therefore filled up to 32 dots, and a black top dot gives 80 00 00
  // 00.
  std::string column1(4, '\0');
  column1[0] = '\x80';
  // Width and height in units of 8 dots, low byte first: 2 for 16 columns and 4 for 32 dots.
  std::string record1 = "\x02\x00\x04\x00"s;
  for (int x = 0; x < 16; ++x) record1 += x < 8 ? column1 : std::string(4, '\0');
  // The byte after 1C 71 is the number of records that follow. Each download repeats the complete
  // set.
  EXPECT_EQ(Hex(Sent()), Hex("\x0A\x1C\x71\x01"s + record1));
  // 16 columns of 4 bytes; the record's own four header bytes are not counted.
  EXPECT_EQ(printer.NVBytesUsed, 64);

  // 12 dots wide: padded with white to 16 columns so the record's width and data agree.
  const std::string two = File("two.bmp", Bmp1(12, 1, "\x00\x00\xFF\xFF"s));
  // Number 5 becomes the second record: records follow one another without gaps for unused
  // numbers.
  EXPECT_EQ(printer.SetBitmap(5, PTR_S_RECEIPT, W(two), PTR_BM_ASIS, PTR_BM_LEFT), OPOS_SUCCESS);
  std::string record2 = "\x02\x00\x04\x00"s;
  for (int x = 0; x < 16; ++x) record2 += x < 12 ? column1 : std::string(4, '\0');
  EXPECT_EQ(Hex(Sent()), Hex("\x0A\x1C\x71\x02"s + record1 + record2));
  // Storing number 1 again replaces its record in place.
  EXPECT_EQ(printer.SetBitmap(1, PTR_S_RECEIPT, W(two), PTR_BM_ASIS, PTR_BM_LEFT), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), Hex("\x0A\x1C\x71\x02"s + record2 + record2));
  // Three downloads of 64 bytes each. Replacing number 1 adds to the count and does not give the
  // old 64 bytes back.
  EXPECT_EQ(printer.NVBytesUsed, 192);
}

TEST_F(NvPrinter, SetBitmapAnswers) {
  Enable();
  const std::string good = File("good.bmp", Bmp1(8, 1, "\x00\xFF\xFF\xFF"s));
  std::string wrongSize = Bmp1(8, 1, "\x00\xFF\xFF\xFF"s);
  // Changes the low byte of the size field, whose true value is 62 + 4 = 66, so the header no
  // longer agrees with the file's length.
  wrongSize[2] = 1;
  std::string rle = Bmp1(8, 1, "\x00\xFF\xFF\xFF"s);
  // Offset 30 holds the compression field. The file is otherwise well formed, which is why the
  // answer is ILLEGAL and not a bad format.
  rle[30] = 1;
  struct Case {
    int32_t number, station;
    std::string file;
    int32_t rc, extended;
  } cases[] = {
      {21, 2, good, OPOS_E_ILLEGAL, 0},
      {0, 2, good, OPOS_E_ILLEGAL, 0},
      {1, 1, good, OPOS_E_ILLEGAL, 0},
      {1, 2, root_ + "/missing.bmp", OPOS_E_NOEXIST, 0},
      {1, 2, File("empty.bmp", ""), OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT},
      {1, 2, root_, OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT},
      {1, 2, File("size.bmp", wrongSize), OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT},
      {1, 2, File("png.bmp", "\x89PNG\r\n\x1A\n"s), OPOS_E_EXTENDED, OPOS_EPTR_BADFORMAT},
      {1, 2, File("rle.bmp", rle), OPOS_E_ILLEGAL, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printer.SetBitmap(c.number, c.station, W(c.file), PTR_BM_ASIS, -1), c.rc) << c.file << " " << c.number;
    EXPECT_EQ(printer.ResultCodeExtended, c.extended) << c.file;
  }
  EXPECT_EQ(Hex(Sent()), "");
  // A bad BMP body (pixel offset past the end, sizes fixed up to match) is refused as unrenderable.
  for (const auto& [name, bytes] : BadImages()) {
    // Files without the signature, or too short to hold the size field, are left out, because the
    // size field could not be corrected in them.
    if (bytes.size() < 6 || bytes.compare(0, 2, "BM") != 0) continue;
    std::string fixed = bytes;
    // Writes the real length into the size field at offset 2, so the file passes that check and
    // the refusal has to come from the damage itself.
    for (int i = 0; i < 4; ++i) fixed[2 + static_cast<size_t>(i)] = static_cast<char>((fixed.size() >> (8 * i)) & 0xFF);
    EXPECT_EQ(printer.SetBitmap(2, 2, W(File("bad.bmp", fixed)), PTR_BM_ASIS, -1), OPOS_E_ILLEGAL) << name;
  }
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(NvPrinter, TheNvBudgetKeepsRefusedImages) {
  Enable();
  // 2048 x 8200: 2048 columns of 1028 bytes, just over 2 MB.
  const std::string big = File("big.bmp", Bmp1(2048, 8200, std::string(256u * 8200u, '\xFF')));
  EXPECT_EQ(printer.SetBitmap(1, 2, W(big), PTR_BM_ASIS, -1), OPOS_E_EXTENDED);
  EXPECT_EQ(printer.ResultCodeExtended, OPOS_EPTR_TOOBIG);
  // Tiny, and yet refused: the refused big image still counts against the budget, so nothing more
  // fits afterwards.
  const std::string small = File("small.bmp", Bmp1(8, 1, "\x00\xFF\xFF\xFF"s));
  EXPECT_EQ(printer.SetBitmap(2, 2, W(small), PTR_BM_ASIS, -1), OPOS_E_EXTENDED);
  EXPECT_EQ(printer.ResultCodeExtended, OPOS_EPTR_TOOBIG);
  // Neither refusal may leave an entry behind, or a later download would include it.
  EXPECT_TRUE(printer.BitmapList.empty());
  EXPECT_EQ(Hex(Sent()), "");
}

TEST_F(NvPrinter, WithoutNvMemoryBandCommandsAreKept) {
  // Without NV memory, SetBitmap stores ready-made print commands in BitmapList and sends nothing
  // itself.
  SetValue(kPrinterKey, "UseNVRAM", "000");
  Enable();
  // 8 x 9: top row black, bottom row black; two bands.
  std::string rows = "\x00\xFF\xFF\xFF"s;
  // Seven white rows make the black bottom row the ninth, the first row of the second band, as a
  // band covers 8 rows.
  for (int i = 0; i < 7; ++i) rows += "\xFF\xFF\xFF\xFF"s;
  rows += "\x00\xFF\xFF\xFF"s;
  const std::string path = File("bands.bmp", Bmp1(8, 9, rows));
  EXPECT_EQ(printer.SetBitmap(3, 2, W(path), PTR_BM_ASIS, PTR_BM_RIGHT), OPOS_SUCCESS);
  EXPECT_EQ(Hex(Sent()), "");
  ASSERT_EQ(printer.BitmapList.size(), 2u);
  // Right justification and a line spacing set before the bands, then both put back after them.
  // What follows on the paper depends on that reset.
  const std::string start = "\x1B\x61\x02\x1B\x33\x10\x00"s, end = "\x1B\x61\x00\x1B\x33\x18\x00"s;
  // 0x20 = 32 columns a band: 8 with only the top dot set, then 24 empty ones. Both bands have
  // black in their first row only, so their bytes are equal.
  std::string top = "\x1B\x2A\x00\x20\x00"s + std::string(8, '\x80') + std::string(24, '\0') + "\x0A";
  std::string bottom = "\x1B\x2A\x00\x20\x00"s + std::string(8, '\x80') + std::string(24, '\0') + "\x0A";
  auto it = printer.BitmapList.begin();
  EXPECT_EQ((*it)->Number, 3);
  EXPECT_EQ(Hex((*it)->Command), Hex(start + top + bottom + end));
  ++it;
  // Each picture is kept twice, the second time under its number plus 25 (3 + 25 = 28) with the
  // bands in the opposite order.
  EXPECT_EQ((*it)->Number, 28);
  EXPECT_EQ(Hex((*it)->Command), Hex(start + bottom + top + end));
}

TEST_F(NvPrinter, RenderBitmapWidthAndResolution) {
  SetValue(kPrinterKey, "MapResolution", "001");
  Enable();
  // 3780 pixels per metre is 96 per inch: 16 pixels become 30 dots at 180 dpi.
  const std::string bmp = Bmp24(16, 8, Black, 3780);
  EXPECT_FALSE(printer.RenderBitmap(bmp, PTR_BM_ASIS).empty());
  // 16 * 180 / 96 = 30 and 8 * 180 / 96 = 15.
  EXPECT_EQ(std::pair(printer.RenderedWidth, printer.RenderedHeight), std::pair(30, 15));
  // Without a resolution in the file 96 per inch is assumed too; a requested width is in map units.
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_TWIPS);
  EXPECT_FALSE(printer.RenderBitmap(Bmp24(16, 8, Black), 192).empty());  // 192 twips = 24 dots
  // The requested 24 replaces the 16 pixels of width before the resolution is applied: 24 * 180 /
  // 96 = 45. The height is still 8 * 180 / 96 = 15.
  EXPECT_EQ(std::pair(printer.RenderedWidth, printer.RenderedHeight), std::pair(45, 15));
  // One pixel per metre would blow the picture up beyond any bound.
  EXPECT_TRUE(printer.RenderBitmap(Bmp24(16, 8, Black, 1), PTR_BM_ASIS).empty());
}

// ---- logos ----

TEST_F(Media, SetLogo) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
  // A valid location, so the refusal is due to the device being open but not claimed.
  EXPECT_EQ(printer.SetLogo(PTR_L_TOP, u"x"), OPOS_E_ILLEGAL);
  printer.Close();
  Enable();
  EXPECT_EQ(printer.SetLogo(3, u"x"), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.SetLogo(PTR_L_TOP, u"Top"), OPOS_SUCCESS);
  EXPECT_EQ(printer.SetLogo(PTR_L_BOTTOM, u"Bottom"), OPOS_SUCCESS);
  // An empty text is accepted but changes nothing: the top logo is still "Top" below.
  EXPECT_EQ(printer.SetLogo(PTR_L_TOP, u""), OPOS_SUCCESS);
  EXPECT_EQ(printer.TopLogo, "Top");
  EXPECT_EQ(printer.BottomLogo, "Bottom");
  EXPECT_EQ(Hex(Sent()), "");
}

// ---- page mode ----

TEST_F(Media, PageModeComposesAndPrintsPages) {
  Enable();
  printer.SetPropertyNumber(PIDXPtr_PageModeStation, PTR_S_RECEIPT);
  // The area is set before page mode is entered and reaches the printer only when the page is
  // printed.
  printer.SetPropertyString(PIDXPtr_PageModePrintArea, u"0,0,512,300");
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PRINT_SAVE), OPOS_SUCCESS);  // not in page mode: nothing
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PAGE_MODE), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(2, u"\x1B|bCPage"), OPOS_SUCCESS);
  // Even immediate output is collected while page mode is active, and it joins the same page.
  EXPECT_EQ(printer.PrintImmediate(2, u" one"), OPOS_SUCCESS);
  // Only the command that enters page mode has gone out; the text waits for the print request.
  EXPECT_EQ(Hex(Sent()), Hex("\x1B\x4C"s));
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PRINT_SAVE), OPOS_SUCCESS);
  // Area first, low bytes first: origin 0, 0, width 00 02 = 512, height 2C 01 = 300. Then the
  // direction and the page. Bold stays on across both print calls and is switched off once at the
  // end.
  EXPECT_EQ(Hex(Sent()), Hex("\x1B\x57\x00\x00\x00\x00\x00\x02\x2C\x01\x1B\x54\x00"s + "\x1B\x47\x01Page one\x1B\x47\x00"s +
                             "\x1B\x0C"));
  EXPECT_EQ(printer.PageAreaWidth, 512);
  // Still in page mode; cancel drops what was collected for the page.
  EXPECT_EQ(printer.PrintNormal(2, u"dropped"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_CANCEL), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageAreaWidth, 0);
  EXPECT_EQ(printer.PrintNormal(2, u"now\n"), OPOS_SUCCESS);
  // 18 clears the printer's page and 1B 53 returns to normal mode. "dropped" does not appear, and
  // the next text is sent at once.
  EXPECT_EQ(Hex(Sent()), Hex("\x18\x1B\x53now\n"s));
  printer.SetPropertyString(PIDXPtr_PageModePrintArea, u"8, x,,4464");
  printer.SetPropertyNumber(PIDXPtr_PageModePrintDirection, 9);  // no parameter byte for it: none sent
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PAGE_MODE), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(2, u"next"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PRINT_SAVE), OPOS_SUCCESS);
  EXPECT_EQ(printer.ClearPrintArea(), OPOS_SUCCESS);
  // The unreadable and the missing field count as 0, and 4464 is 0x1170, sent as 70 11. The final
  // 18 comes from ClearPrintArea, which clears the page without leaving page mode.
  EXPECT_EQ(Hex(Sent()), Hex("\x1B\x4C\x1B\x57\x08\x00\x00\x00\x00\x00\x70\x11next\x1B\x0C\x18"s));
  EXPECT_EQ(printer.PageModeActive, 1);
}

TEST_F(Media, PageModeOnOtherStationsOrDisabled) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  printer.SetPropertyNumber(PIDXPtr_PageModeStation, PTR_S_RECEIPT);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PAGE_MODE), OPOS_E_DISABLED);
  // A refused request must not leave the object believing it is in page mode, or later output
  // would be collected and never printed.
  EXPECT_EQ(printer.PageModeActive, 0);
  EXPECT_EQ(printer.ClearPrintArea(), OPOS_E_DISABLED);
  printer.Close();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_PageModeStation, PTR_S_SLIP);  // no slip: no page mode there
  // Every control value is tried, as the station has to be checked whichever action is asked for.
  for (int32_t control : {1, 2, 3, 4}) EXPECT_EQ(printer.PageModePrint(control), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.ClearPrintArea(), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.PageModeActive, 0);
  EXPECT_EQ(Hex(Sent()), "");
}

// ---- statistics ----

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// xmllint's verdict on a document: true when well-formed.
bool WellFormed(const std::string& dir, const std::string& xml) {
  const std::string path = dir + "/stats.xml";
  // The temporary stream closes the file at the end of the statement, so xmllint reads the
  // complete document.
  std::ofstream(path, std::ios::binary) << xml;
  return test::RunProgram({"/usr/bin/xmllint", "--noout", path}, dir + "/xmllint.out") == 0;
}

// Documents are compared character by character, so the spaces and line breaks here are part of
// the expectation.
const std::string kHeader =
    "<?xml version='1.0' ?>\n<UPOSStat version=\"1.13.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\" "
    "xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/ UPOSStat.xsd\">\n";
// Serial number and firmware are empty because the object is only opened and has not asked a
// printer for them.
const std::string kEquipment =
    "<Equipment>\n<UnifiedPOSVersion>1.13</UnifiedPOSVersion>\n<DeviceCategory UPOS=\"POSPrinter\" />\n"
    "<ModelName>QLXSeries</ModelName>\n<SerialNumber></SerialNumber>\n<FirmwareRevision></FirmwareRevision>"
    "<Interface></Interface>\n</Equipment></UPOSStat>";

std::string Parameter(const std::string& name) {
  return "<Parameter>\n<Name>" + name + "</Name>\n<Value></Value>\n</Parameter>\n";
}

TEST_F(Media, StatisticsRequestForms) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
  // Neither claim nor enable is needed.
  std::u16string doc = u"PaperCutCount,barcodeprintedcount";
  // An arbitrary marker: a successful request must leave ResultCode as it was.
  printer.ResultCode = 4711;
  ASSERT_EQ(printer.RetrieveStatistics(doc), OPOS_SUCCESS);
  EXPECT_EQ(printer.ResultCode, 4711);
  // Names match regardless of case but appear in their standard spelling, in the order requested.
  EXPECT_EQ(Utf8(doc), kHeader + "<Event>\n" + Parameter("PaperCutCount") + Parameter("BarcodePrintedCount") +
                           "</Event>\n" + kEquipment);
  EXPECT_TRUE(WellFormed(root_, Utf8(doc)));

  doc = u"M_";
  ASSERT_EQ(printer.RetrieveStatistics(doc), OPOS_SUCCESS);
  // A group without any statistics gives an empty Parameter element, and the line breaks around it
  // differ from the form with entries.
  EXPECT_EQ(Utf8(doc), kHeader + "<Event>\n<Parameter /></Event>" + kEquipment);
  EXPECT_TRUE(WellFormed(root_, Utf8(doc)));

  // An empty request and "U_" both ask for the full list.
  for (std::u16string all : {u"", u"U_"}) {
    ASSERT_EQ(printer.RetrieveStatistics(all), OPOS_SUCCESS);
    const std::string text = Utf8(all);
    EXPECT_TRUE(WellFormed(root_, text));
    size_t count = 0;
    // Counts the empty values, one per parameter. Each search starts one character after the last
    // match.
    for (size_t at = text.find("<Value></Value>"); at != std::string::npos; at = text.find("<Value></Value>", at + 1))
      ++count;
    EXPECT_EQ(count, 21u);
    EXPECT_NE(text.find(Parameter("StampFiredCount") + "</Event>\n<Equipment>"), std::string::npos);
  }

  // Duplicates are not merged; each mention gets its own entry.
  doc = u"PaperCutCount,PaperCutCount";
  ASSERT_EQ(printer.RetrieveStatistics(doc), OPOS_SUCCESS);
  EXPECT_NE(Utf8(doc).find(Parameter("PaperCutCount") + Parameter("PaperCutCount")), std::string::npos);

  // A space after a comma, an unknown name and an empty last name. One bad entry refuses the whole
  // list, even if the others are valid.
  for (std::u16string bad : {u"PaperCutCount, BarcodePrintedCount", u"NoSuchCount", u"PaperCutCount,"}) {
    const std::u16string before = bad;
    EXPECT_EQ(printer.RetrieveStatistics(bad), OPOS_E_ILLEGAL);
    // The argument serves as both request and reply, so a refusal has to leave the caller's text
    // untouched.
    EXPECT_EQ(bad, before);
  }
  // Without the capability even the empty request, accepted above, is refused.
  printer.CapStatisticsReporting = 0;
  doc = u"";
  EXPECT_EQ(printer.RetrieveStatistics(doc), OPOS_E_ILLEGAL);
  EXPECT_EQ(doc, u"");
}

TEST_F(Media, RepliesBecomeSafeXmlText) {
  // The reply ends at its first zero byte, and the explicit length of 12 is what carries the zeros
  // and the junk into the string. The five XML special characters are escaped, and control
  // characters are dropped except for the tab, which XML permits.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"QLX0000001", u"QLX0000001"},
      {std::u16string(u"_QLX1\0\0\0junk", 12), u"_QLX1"},
      {u"a<b>&\"c'", u"a&lt;b&gt;&amp;&quot;c&apos;"},
      {u"x\x01\x1By\tz", u"xy\tz"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(ReplyAsXmlText(reply), text);
}

}  // namespace
}  // namespace qlx::so
