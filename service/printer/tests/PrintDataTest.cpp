// Print data that means what the application wrote: the bytes the engine sends for text in each
// character set, bar codes and page mode, and what the printer model makes of them (its
// transcript, its paper, and zbarimg reading the bar codes back from the paper).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "SimPrinter.h"
#include "upos/OposPtr.h"
#include "platform/common/Utf.h"
#include "service/printer/tests/PrinterTestSupport.h"
#include "testsupport/Process.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;
using namespace std::string_literals;
using test::Hex;

constexpr char kCut[] = "\x1D\x56\x01\x00";

class PrintData : public test::TcpPrinter {
 protected:
  // Everything the printer received for the calls since the last look: a cut is sent after
  // them as an end marker, so that "nothing was sent" is told apart from "not yet arrived".
  std::string Sent() {
    EXPECT_EQ(printer.CutPaper(0), OPOS_SUCCESS);
    std::string got;
    const std::string marker(kCut, 4);
    for (int i = 0; i < 200 && (got.size() < 4 || got.compare(got.size() - 4, 4, marker) != 0); ++i)
      got += sink.Take(got.size() + 4, 50);
    EXPECT_GE(got.size(), 4u);
    return got.size() >= 4 ? got.substr(0, got.size() - 4) : got;
  }
  // The transcript the printer model writes for these bytes, from a fresh printer.
  static std::string Transcript(const std::string& bytes) {
    sim::SimPrinter p(sim::SimOptions{});
    p.Feed(bytes);
    p.Idle();
    return p.TranscriptText();
  }
};

// Text in the character set the properties name: UTF-16 straight into the printer's table, a
// blank for what the table lacks, the table selected in front of the first text that needs it,
// the default (998) byte for byte as far as Latin-1 goes, and ANSI (999) as written.
TEST_F(PrintData, TextReachesTheCharacterSetsTable) {
  Enable();
  const std::u16string receipt = u"Total \u20AC17 \u0141\u00F3d\u017A\n";  // Total €17 Łódź
  const struct Case {
    int32_t characterSet, map;
    std::u16string text;
    std::string bytes;
    std::string shown;  // the printer's transcript text; empty: not looked at
  } cases[] = {
      {998, 1, u"e\u00E9\u00FF|\n", "e\xE9\xFF|\n", ""},
      {998, 1, receipt, "Total  17  \xF3" "d \n", ""},
      {1252, 1, receipt, "\x1B\x74\x09Total \x80" "17  \xF3" "d \n"s, "Total €17  ód "},
      {858, 1, receipt, "\x1B\x74\x13Total \xD5" "17  \xA2" "d \n"s, "Total €17  ód "},
      {852, 1, receipt, "\x1B\x74\x06Total  17 \x9D\xA2" "d\xAB\n"s, "Total  17 Łódź"},
      {866, 1, u"\u041F\u0440\u0438\u0432\u0435\u0442", "\x1B\x74\x07\x8F\xE0\xA8\xA2\xA5\xE2"s, "Привет"},
      {858, 1, u"plain ASCII\n", "plain ASCII\n", ""},          // no table needed, none selected
      {858, 1, u"\u0080", "\x1B\x74\x13\xD5"s, "€"},             // widened ANSI text keeps its euro
      {858, 1, u"\U0001F600.", " .", ""},                       // one blank for a surrogate pair
      {852, 1, u"\u011B|bC\u017C", "\x1B\x74\x06\xD8|bC\xBE"s, "ě|bCż"},  // low bytes 1B and 7C are text
      {437, 1, u"\u00E9\u0141", "\xE9 ", ""},                   // 437 is never converted
      {858, 0, u"\u20AC\u00E9", "\xAC\xE9", ""},                // no mapping: the low bytes
      // ANSI (999) is the Windows-1252 table, with or without mapping; bytes sent for the table
      // (widened ANSI text, its euro at 80h) stay as they are
      {999, 1, u"Gr\u00FC\u00DFe \u20AC5 \u2013", "\x1B\x74\x09Gr\xFC\xDF" "e \x80" "5 \x96"s, "Grüße €5 –"},
      {999, 0, u"Gr\u00FC\u00DFe \u20AC5 \u2013", "\x1B\x74\x09Gr\xFC\xDF" "e \x80" "5 \x96"s, "Grüße €5 –"},
      {999, 0, u"\u0080\u00E9\u0141", "\x1B\x74\x09\x80\xE9 "s, "€é "},
      {998, 1, u"Gr\u00FC\u00DFe", "Gr\xFC\xDF" "e", ""},         // 998 sends its bytes as they are
  };
  for (const Case& c : cases) {
    printer.SetPropertyNumber(PIDXPtr_CharacterSet, c.characterSet);
    printer.SetPropertyNumber(PIDXPtr_MapCharacterSet, c.map);
    Sent();
    EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, c.text), OPOS_SUCCESS);
    const std::string bytes = Sent();
    EXPECT_EQ(Hex(bytes), Hex(c.bytes)) << c.characterSet;
    if (!c.shown.empty()) {
      EXPECT_NE(Transcript(bytes).find("TEXT \"" + c.shown), std::string::npos)
          << c.characterSet << "\n" << Transcript(bytes);
    }
  }
}

// A station the printer does not have is refused with nothing sent; only the receipt prints.
TEST_F(PrintData, StationsThePrinterLacksAreRefused) {
  Enable();
  for (int32_t station : {0, PTR_S_JOURNAL, PTR_S_SLIP, -1, INT_MAX}) {
    EXPECT_EQ(printer.PrintNormal(station, u"x"), OPOS_E_ILLEGAL) << station;
    EXPECT_EQ(printer.PrintImmediate(station, u"x"), OPOS_E_ILLEGAL) << station;
    EXPECT_EQ(printer.ValidateData(station, u"x"), OPOS_E_ILLEGAL) << station;
    EXPECT_EQ(printer.PrintBarCode(station, u"QLX", PTR_BCS_Code39, 50, 2, PTR_BC_CENTER, PTR_BC_TEXT_NONE),
              OPOS_E_ILLEGAL)
        << station;
  }
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL);
  EXPECT_EQ(Hex(Sent()), "");
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"x"), OPOS_SUCCESS);
  EXPECT_EQ(printer.ValidateData(PTR_S_RECEIPT, u"x"), OPOS_SUCCESS);
  EXPECT_EQ(Sent(), "x");
}

// Every bar code the engine accepts prints and reads back as its data; everything it refuses
// (106) sends nothing, where the printer would have wrapped a size, cut the symbol, printed part
// of the data as text or printed nothing.
TEST_F(PrintData, BarCodesAreCheckedAndWhatIsAcceptedReadsBack) {
  const std::string zbar = "/usr/bin/zbarimg";
  if (!std::filesystem::exists(zbar)) GTEST_SKIP() << "zbarimg not installed";
  Enable();
  const test::TempDir dir("qlx-barcodes");
  struct Case {
    int32_t symbology;
    std::u16string data;
    int32_t height, width, text;
    std::string read;  // what zbarimg reads; empty: refused with 106
  };
  const std::u16string longest128(49, u'Q');  // 11 x 51 + 13 = 574 modules of 1 dot
  const Case cases[] = {
      // accepted
      {PTR_BCS_UPCA, u"03600029145", 50, 2, PTR_BC_TEXT_BELOW, "UPC-A:036000291452"},
      {PTR_BCS_UPCA, u"036000291452", 255, 6, PTR_BC_TEXT_ABOVE, "UPC-A:036000291452"},
      {PTR_BCS_UPCE, u"123456", 50, 2, PTR_BC_TEXT_BELOW, "UPC-E:01234565"},
      {PTR_BCS_UPCE, u"01234565", 50, 2, PTR_BC_TEXT_NONE, "UPC-E:01234565"},
      {PTR_BCS_JAN8, u"9638507", 50, 2, PTR_BC_TEXT_BELOW, "EAN-8:96385074"},
      {PTR_BCS_JAN13, u"4006381333931", 50, 2, PTR_BC_TEXT_BELOW, "EAN-13:4006381333931"},
      {PTR_BCS_ITF, u"12345670", 50, 2, PTR_BC_TEXT_BELOW, "I2/5:12345670"},
      {PTR_BCS_Codabar, u"a40156B", 50, 2, PTR_BC_TEXT_BELOW, "Codabar:A40156B"},
      {PTR_BCS_Code39, u"*QLX-39 $%*", 50, 2, PTR_BC_TEXT_BELOW, "CODE-39:QLX-39 $%"},
      {PTR_BCS_Code93, u"Qlx-93 test", 50, 2, PTR_BC_TEXT_BELOW, "CODE-93:Qlx-93 test"},
      {PTR_BCS_Code128, u"Receipt {42}", 50, 2, PTR_BC_TEXT_BELOW, "CODE-128:Receipt {42}"},
      {PTR_BCS_Code128, u"AB\tcd", 50, 2, PTR_BC_TEXT_NONE, "CODE-128:AB\tcd"},
      {PTR_BCS_Code128, longest128, 50, 1, PTR_BC_TEXT_NONE, "CODE-128:" + std::string(49, 'Q')},
      // refused: data
      {PTR_BCS_Code128, std::u16string(289, u'A'), 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code128, u"", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code128, u"caf\u00E9", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code128, longest128 + u"Q", 50, 1, PTR_BC_TEXT_NONE, ""},  // wider than the paper
      {PTR_BCS_Code39, u"AB\0CD"s, 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"abc", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"A*B", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"**", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"\u0141", 50, 2, PTR_BC_TEXT_NONE, ""},  // low byte 41 is an "A"
      {PTR_BCS_UPCA, u"123", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_UPCA, u"036000291453", 50, 2, PTR_BC_TEXT_NONE, ""},  // wrong check digit
      {PTR_BCS_UPCA, u"0360002914A", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_UPCE, u"2123456", 50, 2, PTR_BC_TEXT_NONE, ""},  // number system 2
      {PTR_BCS_UPCE, u"01234567", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_JAN8, u"96385075", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_JAN13, u"12345", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_ITF, u"123", 50, 2, PTR_BC_TEXT_NONE, ""},  // the last digit would be lost
      {PTR_BCS_ITF, u"12a4", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Codabar, u"40156", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Codabar, u"A4B5B", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code93, u"", 50, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, std::u16string(20, u'A'), 50, 2, PTR_BC_TEXT_NONE, "CODE-39:" + std::string(20, 'A')},
      {PTR_BCS_Code39, std::u16string(21, u'A'), 50, 2, PTR_BC_TEXT_NONE, ""},  // 298 modules of 2 dots
      // refused: sizes the command cannot carry
      {PTR_BCS_Code39, u"QLX", 0, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"QLX", 256, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"QLX", -1, 2, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"QLX", 50, 0, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"QLX", 50, 7, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"QLX", 50, 256, PTR_BC_TEXT_NONE, ""},
      {PTR_BCS_Code39, u"QLX", 50, 1000, PTR_BC_TEXT_NONE, ""},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.symbology) + " " + Hex(std::string(c.data.begin(), c.data.end())) +
                             " " + std::to_string(c.height) + "x" + std::to_string(c.width);
    const int32_t rc = printer.PrintBarCode(PTR_S_RECEIPT, c.data, c.symbology, c.height, c.width, PTR_BC_CENTER, c.text);
    const std::string bytes = Sent();
    if (c.read.empty()) {
      EXPECT_EQ(rc, OPOS_E_ILLEGAL) << what;
      EXPECT_EQ(Hex(bytes), "") << what;
      continue;
    }
    ASSERT_EQ(rc, OPOS_SUCCESS) << what;
    // The printer draws it, cuts, and the picture of that receipt reads back as the data.
    sim::SimOptions options;
    options.outDir = dir.path();
    sim::SimPrinter paper(options);
    paper.Feed(bytes + "\n\n" + std::string(kCut, 4));
    paper.Idle();
    ASSERT_EQ(paper.ReceiptsWritten(), 1) << what;
    EXPECT_EQ(paper.TranscriptText().find("not printed"), std::string::npos) << what << paper.TranscriptText();
    const std::string png = dir.path() + "/receipt-0001.png";
    const std::string out = dir.path() + "/zbar.txt";
    test::WaitExit(test::Spawn({zbar, "--quiet", "--nodbus", "-Supca.enable", "-Supce.enable", "-Scodabar.enable",
                                "-Scode93.enable", "-Si25.enable", png},
                               out));
    EXPECT_EQ(test::ReadFile(out), c.read + "\n") << what;
    std::filesystem::remove(png);
  }
}

// QR Code and PDF417 as the test utility sends them (Height 50, Width 3) print on the printer
// model: the QR code reads back as its text, UTF-8 beyond ASCII included; the PDF417 symbol is as
// wide as its columns and module width make it.
TEST_F(PrintData, TwoDimensionalCodesPrint) {
  const std::string zbar = "/usr/bin/zbarimg";
  Enable();
  const test::TempDir dir("qlx-2d");
  auto print = [&](const std::string& bytes, sim::SimPrinter& paper) {
    paper.Feed(bytes + "\n\n" + std::string(kCut, 4));
    paper.Idle();
    const std::string t = paper.TranscriptText();
    EXPECT_EQ(t.find("not printed"), std::string::npos) << t;
    EXPECT_EQ(t.find("UNKNOWN"), std::string::npos) << t;
    EXPECT_EQ(t.find("TEXT"), std::string::npos) << t;
  };
  const std::u16string texts[] = {u"https://qlx.example/r/0042?total=12.50",
                                  u"Caf\u00E9 Zo\u00EB \u20AC12.50 \U0001F9FE"};
  for (const std::u16string& text : texts) {
    ASSERT_EQ(printer.PrintBarCode(PTR_S_RECEIPT, text, PTR_BCS_QRCODE, 50, 3, PTR_BC_CENTER, PTR_BC_TEXT_BELOW),
              OPOS_SUCCESS);
    sim::SimOptions options;
    options.outDir = dir.path();
    sim::SimPrinter paper(options);
    print(Sent(), paper);
    ASSERT_EQ(paper.ReceiptsWritten(), 1);
    if (!std::filesystem::exists(zbar)) continue;
    const std::string png = dir.path() + "/receipt-0001.png";
    const std::string out = dir.path() + "/zbar.txt";
    // The bytes of the symbol, unconverted (zbarimg would guess a character set).
    test::WaitExit(test::Spawn({zbar, "--quiet", "--nodbus", "--raw", "-Sbinary", png}, out));
    EXPECT_EQ(test::ReadFile(out), ToUtf8(text));
  }

  ASSERT_EQ(printer.PrintBarCode(PTR_S_RECEIPT, u"QLX receipt 0042, total 12.50", PTR_BCS_PDF417, 50, 3,
                                 PTR_BC_LEFT, PTR_BC_TEXT_BELOW),
            OPOS_SUCCESS);
  const std::string bytes = Sent();
  const std::string columnsCommand = "\x1D\x28\x6B\x03\x00\x30\x41"s;
  const size_t at = bytes.find(columnsCommand);
  ASSERT_NE(at, std::string::npos);
  const int columns = static_cast<unsigned char>(bytes[at + columnsCommand.size()]);
  sim::SimPrinter paper(sim::SimOptions{});
  paper.Feed(bytes);
  paper.Idle();
  int right = -1, bottom = -1;
  for (int y = 0; y < paper.PaperHeight(); ++y)
    for (int x = 0; x < paper.PaperWidth(); ++x)
      if (paper.Dot(x, y)) {
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(right + 1, (17 * columns + 69) * 3) << paper.TranscriptText();
  EXPECT_EQ((bottom + 1) % (3 * 8), 0) << "rows of 8 module widths";
}

// Page mode sequences: the bytes sent and what the printer makes of them.
TEST_F(PrintData, PageModeControlsDoWhatTheySay) {
  Enable();
  printer.SetPropertyNumber(PIDXPtr_PageModeStation, PTR_S_RECEIPT);
  printer.SetPropertyString(PIDXPtr_PageModePrintArea, u"0,0,512,300");
  const std::string area = "\x1B\x57\x00\x00\x00\x00\x00\x02\x2C\x01\x1B\x54\x00"s;

  // Print the page and leave page mode: FF, and text after it prints at once again.
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PAGE_MODE), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"page"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_NORMAL), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModeActive, 0);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"after\n"), OPOS_SUCCESS);
  std::string bytes = Sent();
  EXPECT_EQ(Hex(bytes), Hex("\x1B\x4C"s + area + "page\x0C" + "after\n"));
  std::string transcript = Transcript(bytes);
  EXPECT_NE(transcript.find("ESC L\nESC W 0 0 0 0 0 2 44 1\nESC T 0\nTEXT \"page\"\nFF\nTEXT \"after\"\nLF"),
            std::string::npos)
      << transcript;

  // Cancel drops the page's text as well: the next page does not carry it.
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PAGE_MODE), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"cancelled"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_CANCEL), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PAGE_MODE), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"kept"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_PRINT_SAVE), OPOS_SUCCESS);
  bytes = Sent();
  EXPECT_EQ(Hex(bytes), Hex("\x1B\x4C\x18\x1B\x53\x1B\x4C"s + area + "kept\x1B\x0C"));
  transcript = Transcript(bytes);
  EXPECT_EQ(transcript.find("cancelled"), std::string::npos) << transcript;

  // Areas beyond the two-byte fields are refused before anything is sent, and the page waits.
  const struct {
    std::u16string area;
    int32_t rc;
    std::string bytes;
  } areas[] = {
      {u"-1,0,100,100", OPOS_E_ILLEGAL, ""},
      {u"0,70000,100,100", OPOS_E_ILLEGAL, ""},
      {u"0,0,65536,1", OPOS_E_ILLEGAL, ""},
      {u"0,0,99999999999999999999,1", OPOS_E_ILLEGAL, ""},
      {u"65535,0,1,x", OPOS_SUCCESS, "\x1B\x57\xFF\xFF\x00\x00\x01\x00\x00\x00\x1B\x54\x00\x1B\x0C"s},
  };
  for (const auto& a : areas) {
    printer.SetPropertyString(PIDXPtr_PageModePrintArea, a.area);
    EXPECT_EQ(printer.PageModePrint(PTR_PM_PRINT_SAVE), a.rc) << Hex(std::string(a.area.begin(), a.area.end()));
    EXPECT_EQ(Hex(Sent()), Hex(a.bytes));
  }

  // Controls that do not exist, and stations without page mode, are refused.
  for (int32_t control : {0, 5, -1}) EXPECT_EQ(printer.PageModePrint(control), OPOS_E_ILLEGAL) << control;
  printer.SetPropertyNumber(PIDXPtr_PageModeStation, PTR_S_SLIP);
  EXPECT_EQ(printer.PageModePrint(PTR_PM_CANCEL), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.ClearPrintArea(), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.PageModeActive, 1);
  EXPECT_EQ(Hex(Sent()), "");
}

}  // namespace
}  // namespace qlx::so
