// What reaches the paper: text styles, images, page mode, bar codes read back with zbarimg,
// receipts written at cuts, and nothing printed while the printer cannot print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SimPrinter.h"
#include "testsupport/Process.h"

namespace qlx::sim {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  long black = 0;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
  bool Empty() const { return black == 0; }
};

Box Ink(const SimPrinter& p, int y0 = 0, int y1 = -1) {
  Box b;
  if (y1 < 0) y1 = p.PaperHeight();
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.PaperWidth(); ++x)
      if (p.Dot(x, y)) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
        ++b.black;
      }
  return b;
}

Box Render(const Bytes& in) {
  SimPrinter p(SimOptions{});
  p.Feed(in);
  return Ink(p);
}

using qlx::test::TempDir;

bool ReadPng(const std::string& path, int* w, int* h, std::vector<uint8_t>* gray) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_GRAY;
  gray->assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, gray->data(), 0, nullptr)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return true;
}

// Runs a program (no shell) and returns what it wrote on stdout.
std::string ProgramOutput(std::vector<std::string> args) {
  const TempDir dir("qlxsim-run");
  const std::string out = dir.path() + "/out";
  qlx::test::WaitExit(qlx::test::Spawn(std::move(args), out));
  return qlx::test::ReadFile(out);
}

TEST(SimRender, TextStyles) {
  const Box plain = Render("HHHH\n"s);
  ASSERT_FALSE(plain.Empty());
  EXPECT_LE(plain.Width(), 4 * 12);
  EXPECT_LE(plain.bottom, 24);

  EXPECT_GT(Render("\x1bG\x01HHHH\n"s).black, plain.black * 5 / 4) << "bold";
  const Box big = Render("\x1d!\x11HHHH\n"s);
  EXPECT_NEAR(big.Width(), 2 * plain.Width(), 2) << "double width";
  EXPECT_NEAR(big.Height(), 2 * plain.Height(), 2) << "double height";
  const Box fontB = Render("\x1bM\x01HHHH\n"s);
  EXPECT_LT(fontB.Width(), plain.Width()) << "font B";
  EXPECT_LE(fontB.bottom, 17);

  SimPrinter ul(SimOptions{});
  ul.Feed("\x1b-\x01HHHH\n"s);
  for (int x = 0; x < 48; ++x) ASSERT_EQ(ul.Dot(x, 23), 1) << "underline at " << x;
  SimPrinter rev(SimOptions{});
  rev.Feed("\x1d\x42\x01HHHH\n"s);
  EXPECT_GT(Ink(rev).black, 48 * 24 / 2) << "reverse: mostly black";
  EXPECT_EQ(rev.Dot(0, 0), 1);

  const Box centre = Render("\x1b\x61\x01HHHH\n"s);
  EXPECT_NEAR(centre.left, 576 - 1 - centre.right, 12);
  const Box right = Render("\x1b\x61\x02HHHH\n"s);
  EXPECT_GE(right.right, 576 - 12);
  // A line keeps the justification it started with; a change mid-line holds from the next.
  SimPrinter mid(SimOptions{});
  mid.Feed("HH\x1b\x61\x01HH\nHH\n"s);
  EXPECT_LT(Ink(mid, 0, 30).left, 12);
  EXPECT_GT(Ink(mid, 30, 60).left, 200);
}

TEST(SimRender, LinesFeedAndWrap) {
  SimPrinter p(SimOptions{});
  p.Feed("A\nB\n"s);
  EXPECT_EQ(p.PaperHeight(), 60);  // two lines at the default 30 dots
  p.Feed("\x1b\x33\x40\n\x1bJ\x10\x1b\x46\x00\x05"s);
  EXPECT_EQ(p.PaperHeight(), 60 + 64 + 16 + 5);
  // 60 characters of 12 dots do not fit in 576: the line wraps.
  SimPrinter w(SimOptions{});
  w.Feed(Bytes(60, 'H') + "\n");
  const Box b = Ink(w);
  EXPECT_GT(b.top + b.Height(), 30);
  EXPECT_LE(b.right, 575);
  // Tab stops every eight columns, absolute position in dots, left margin, character spacing.
  EXPECT_GE(Render("\tH\n"s).left, 8 * 12);
  EXPECT_LT(Render("\tH\n"s).left, 9 * 12);
  EXPECT_GE(Render("\x1b$\x2c\x01H\n"s).left, 300);
  EXPECT_GE(Render("\x1dL\x64\x00H\n"s).left, 100);
  EXPECT_GT(Render("\x1b\x20\x0cHH\n"s).Width(), Render("HH\n"s).Width() + 10);
}

TEST(SimRender, CodeTablesChangeTheGlyph) {
  // 0x82 is e-acute in CP437 and CP850 but a low quotation mark in CP1252.
  SimPrinter a(SimOptions{}), b(SimOptions{});
  a.Feed("\x1bt\x00\x82\n"s);
  b.Feed("\x1bt\x09\x82\n"s);
  EXPECT_NE(Ink(a).top, Ink(b).top);
  EXPECT_NE(a.TranscriptText(), b.TranscriptText());
  EXPECT_NE(a.TranscriptText().find("TEXT \"é\""), std::string::npos);
}

TEST(SimRender, EuroSignPrintsInTables9And19) {
  // The euro sign is 80h in table 9 (CP1252) and D5h in table 19 (CP858); the font draws it,
  // unlike a character it lacks (half-width katakana in table 1), which prints as a box.
  SimPrinter t9(SimOptions{}), t19(SimOptions{}), missing(SimOptions{});
  t9.Feed("\x1bt\x09\x80\n"s);
  t19.Feed("\x1bt\x13\xd5\n"s);
  missing.Feed("\x1bt\x01\xb1\n"s);
  for (const SimPrinter* p : {&t9, &t19}) {
    EXPECT_NE(p->TranscriptText().find("TEXT \"€\""), std::string::npos) << p->TranscriptText();
    EXPECT_GT(Ink(*p).black, 20);
    EXPECT_NE(Ink(*p).black, Ink(missing).black);
  }
  EXPECT_EQ(Ink(t9).black, Ink(t19).black);
}

TEST(SimRender, RasterBitImageAndNvImage) {
  SimPrinter r(SimOptions{});
  r.Feed("\x1dv0\x00\x01\x00\x02\x00\xf0\x0f"s);
  EXPECT_EQ(r.PaperHeight(), 2);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(r.Dot(x, 0), x < 4 ? 1 : 0) << x;
    EXPECT_EQ(r.Dot(x, 1), x < 4 ? 0 : 1) << x;
  }
  SimPrinter quad(SimOptions{});
  quad.Feed("\x1b\x61\x01\x1dv0\x03\x01\x00\x01\x00\xff"s);
  const Box q = Ink(quad);
  EXPECT_EQ(q.Width(), 16);
  EXPECT_EQ(q.Height(), 2);
  EXPECT_EQ(q.left, (576 - 16) / 2);

  SimPrinter band(SimOptions{});
  band.Feed("\x1b*\x00\x01\x00\x80\n"s);  // 8-dot single density: each dot 2 x 2
  const Box bb = Ink(band);
  EXPECT_EQ(bb.Width(), 2);
  EXPECT_EQ(bb.Height(), 2);
  SimPrinter band24(SimOptions{});
  band24.Feed("\x1b*\x21\x02\x00\x80\x00\x01\xff\xff\xff\n"s);
  EXPECT_EQ(band24.Dot(0, 0), 1);
  EXPECT_EQ(band24.Dot(0, 23), 1);
  EXPECT_EQ(band24.Dot(0, 1), 0);
  EXPECT_EQ(Ink(band24).black, 2 + 24);

  SimPrinter nv(SimOptions{});
  Bytes def = "\n\x1cq\x02\x01\x00\x01\x00"s;  // image 1: 8 x 8, a diagonal
  for (int c = 0; c < 8; ++c) def += static_cast<char>(0x80 >> c);
  def += "\x01\x00\x01\x00"s + Bytes(8, '\xff');  // image 2: all black
  nv.Feed(def);
  const int top = nv.PaperHeight();
  nv.Feed("\x1cp\x01\x00"s);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(nv.Dot(i, top + i), 1) << i;
  EXPECT_EQ(Ink(nv).black, 8);
  nv.Feed("\x1cp\x02\x03"s);  // quadruple
  EXPECT_EQ(Ink(nv).black, 8 + 16 * 16);
  nv.Feed("\x1cp\x03\x00"s);
  EXPECT_NE(nv.TranscriptText().find("# NV image 3 is not defined"), std::string::npos);
}

TEST(SimRender, PageModeAreaAndDirection) {
  // Area at x 100, y 50, 200 x 100; text in direction 0 lands at the area's top left.
  const Bytes area = "\x1bL\x1bW\x64\x00\x32\x00\xc8\x00\x64\x00"s;
  SimPrinter p0(SimOptions{});
  p0.Feed(area + "\x1bT\x00HH\n\x1b\x0c"s);
  const Box b0 = Ink(p0);
  EXPECT_GE(b0.left, 100);
  EXPECT_LT(b0.left, 110);
  EXPECT_GE(b0.top, 50);
  EXPECT_LT(b0.top, 60);
  EXPECT_EQ(p0.PaperHeight(), 150);
  // Direction 2 turns the page over: the text ends at the area's bottom right.
  SimPrinter p2(SimOptions{});
  p2.Feed(area + "\x1bT\x02HH\n\x1b\x0c"s);
  const Box b2 = Ink(p2);
  EXPECT_GT(b2.right, 290);
  EXPECT_GT(b2.bottom, 140);
  // Direction 1 runs bottom to top: the text is taller than wide.
  SimPrinter p1(SimOptions{});
  p1.Feed(area + "\x1bT\x01HHHH\n\x1b\x0c"s);
  const Box b1 = Ink(p1);
  EXPECT_GT(b1.Height(), b1.Width());
  // Nothing prints before the print command; FF prints and leaves page mode.
  SimPrinter pf(SimOptions{});
  pf.Feed(area + "HH\n"s);
  EXPECT_EQ(pf.PaperHeight(), 0);
  pf.Feed("\x0cX\n"s);
  EXPECT_GT(pf.PaperHeight(), 150);
  // Cancel drops the page.
  SimPrinter pc(SimOptions{});
  pc.Feed(area + "HH\n\x18\x1bS"s);
  EXPECT_EQ(Ink(pc).black, 0);
}

TEST(SimRender, NothingPrintsWhileTheCoverIsOpenOrPaperIsOut) {
  for (int fault = 0; fault < 3; ++fault) {
    SimPrinter p(SimOptions{});
    if (fault == 0) p.SetCoverOpen(true);
    if (fault == 1) p.SetPaper(2);
    if (fault == 2) p.SetOffline(true);
    p.Feed("Lost\n\x1dv0\x00\x01\x00\x01\x00\xff\x1dV\x01"s);
    EXPECT_EQ(p.PaperHeight(), 0) << fault;
    EXPECT_EQ(p.ReceiptsWritten(), 0) << fault;
    EXPECT_NE(p.TranscriptText().find("# not printed"), std::string::npos) << fault;
    p.SetCoverOpen(false);
    p.SetPaper(1);  // near end still prints
    p.SetOffline(false);
    p.Feed("Kept\n"s);
    EXPECT_FALSE(Ink(p).Empty()) << fault;
  }
}

TEST(SimRender, ReceiptsAndTranscriptFiles) {
  TempDir dir;
  SimOptions o;
  o.outDir = dir.path();
  {
    SimPrinter p(o);
    p.Feed("First\n\x1dV\x01\x00"s);
    p.Feed("\x1b\x4a\x40\x1dV\x00"s);  // blank paper, cut
    p.Feed("Last words"s);
    p.Finish();
    EXPECT_EQ(p.ReceiptsWritten(), 3);
  }
  int w = 0, h = 0;
  std::vector<uint8_t> g;
  ASSERT_TRUE(ReadPng(dir.path() + "/receipt-0001.png", &w, &h, &g));
  EXPECT_EQ(w, 576);
  EXPECT_EQ(h, 30);
  EXPECT_NE(std::count(g.begin(), g.end(), 0), 0);  // black dots present
  ASSERT_TRUE(ReadPng(dir.path() + "/receipt-0002.png", &w, &h, &g));
  EXPECT_EQ(h, 64);
  EXPECT_EQ(std::count(g.begin(), g.end(), 0), 0);
  ASSERT_TRUE(ReadPng(dir.path() + "/receipt-0003.png", &w, &h, &g));
  EXPECT_FALSE(fs::exists(dir.path() + "/receipt-0004.png"));
  std::ifstream t(dir.path() + "/transcript.txt");
  const std::string text((std::istreambuf_iterator<char>(t)), {});
  EXPECT_EQ(text,
            "TEXT \"First\"\nLF\nGS V 1 0\nESC J 64\nGS V 0\nTEXT \"Last words\"\n");
}

TEST(SimRender, LongPaperIsCutOffAtTheCap) {
  SimOptions o;
  o.maxPaperDots = 1000;
  SimPrinter p(o);
  for (int i = 0; i < 20; ++i) p.Feed("\x1bJ\xc8"s);  // 4000 dots
  EXPECT_GE(p.ReceiptsWritten(), 3);
  EXPECT_LE(p.PaperHeight(), 1000);
}

TEST(SimRender, SelfTestPrintsTheStatusSheet) {
  SimOptions o;
  o.serial = "SN-77";
  SimPrinter p(o);
  p.Feed("\x1d(A\x02\x00\x00\x02"s);
  EXPECT_EQ(p.ReceiptsWritten(), 1);
}

TEST(SimRender, PrintersInSeveralThreadsShareTheFont) {
  // Each printer belongs to one thread; the glyph and code table caches are shared.
  const Bytes job = "\x1b@\x1bt\x02\x1bG\x01\x1d!\x11\x82\x9c\xe1XYZ\n\x1bM\x01\xa0\xa1\xa2\n"s;
  SimPrinter ref(SimOptions{});
  ref.Feed(job);
  const Box want = Ink(ref);
  std::vector<std::thread> threads;
  std::vector<long> black(4, 0);
  for (size_t t = 0; t < black.size(); ++t)
    threads.emplace_back([&, t] {
      SimPrinter p(SimOptions{});
      for (int i = 0; i < 20; ++i) p.Feed(job);
      black[t] = Ink(p).black;
    });
  for (auto& th : threads) th.join();
  for (long b : black) EXPECT_EQ(b, want.black * 20);
}

struct Symbol {
  const char* what;
  Bytes command;   // GS k and the data
  std::string read;  // what zbarimg reports
};

TEST(SimRender, EveryBarcodeReadsBack) {
  const std::string zbar = QLX_ZBARIMG;
  if (zbar.empty()) GTEST_SKIP() << "zbarimg not installed";
  const std::vector<Symbol> symbols = {
      {"UPC-A", "\x1dk\x00" "012345678905"s, "UPC-A:012345678905"},
      {"UPC-E", "\x1dk\x01" "01234565\x00"s, "UPC-E:01234565"},
      {"EAN-13", "\x1dk\x02" "490123456789\x00"s, "EAN-13:4901234567894"},
      {"EAN-8", "\x1dk\x03" "9638507\x00"s, "EAN-8:96385074"},
      {"Code 39", "\x1dk\x04" "QLX-39\x00"s, "CODE-39:QLX-39"},
      {"ITF", "\x1dk\x05" "12345678\x00"s, "I2/5:12345678"},
      {"Codabar", "\x1dk\x06" "A40156B\x00"s, "Codabar:A40156B"},
      {"Code 93", "\x1dk\x48\x06" "QLX-93"s, "CODE-93:QLX-93"},
      {"Code 128", "\x1dk\x49\x0b{AQLX-12345"s, "CODE-128:QLX-12345"},
  };
  TempDir dir;
  SimOptions o;
  o.outDir = dir.path();
  SimPrinter p(o);
  int n = 0;
  for (const Symbol& s : symbols) {
    // As the engine sends it: text below in font A, centred, 80 dots high, modules of 2 dots.
    p.Feed("\x1dH\x02\x1d\x66\x00\x1b\x61\x01\x1dh\x50\x1dw\x02"s + s.command +
           "\x1b\x61\x00\n\x1dV\x01\x00"s);
    char name[64];
    std::snprintf(name, sizeof name, "/receipt-%04d.png", ++n);
    ASSERT_EQ(p.ReceiptsWritten(), n) << s.what << "\n" << p.TranscriptText();
    const std::string out = ProgramOutput({zbar, "-q", "--nodbus", "-Supca.enable", "-Supce.enable",
                                 "-Scodabar.enable", "-Scode93.enable", "-Si25.enable",
                                 dir.path() + name});
    EXPECT_NE(out.find(s.read), std::string::npos) << s.what << ": zbarimg read [" << out << "]";
  }
}

TEST(SimRender, InvalidBarcodeDataPrintsNothing) {
  SimPrinter p(SimOptions{});
  p.Feed("\x1dk\x00" "123\x00\n"s);  // UPC-A needs 11 or 12 digits
  EXPECT_EQ(p.PaperHeight(), 30);  // only the line feed
  EXPECT_NE(p.TranscriptText().find("# UPC-A bar code not printed"), std::string::npos);
}

TEST(SimRender, RefusedBarCodesAndSizesAreNoted) {
  const struct {
    std::string bytes, note;
  } cases[] = {
      {"\x1dk\x49\x03QLX\n"s, "# Code 128 bar code not printed: Code 128 data does not begin with a code set"},
      {"\x1dk\x49\x06{AQ{xL\n"s, "# Code 128 bar code not printed: Code 128 data holds an unknown escape"},
      {"\x1dk\x49\x02{A\n"s, "# Code 128 bar code not printed"},
      {"\x1dk\x48\x00\n"s, "# Code 93 bar code not printed: no data"},
      {"\x1dh\x00"s, "# bar code height 0 is out of range: ignored"},
      {"\x1dw\x07"s, "# bar code module width 7 is out of range: ignored"},
  };
  for (const auto& c : cases) {
    SimPrinter p(SimOptions{});
    p.Feed(c.bytes);
    EXPECT_NE(p.TranscriptText().find(c.note), std::string::npos) << p.TranscriptText();
  }
}

TEST(SimRender, Code128EndsAtACharacterOutsideItsCodeSet) {
  SimPrinter a(SimOptions{});
  a.Feed("\x1dk\x49\x08{AQLXabc\n"s);  // set A holds no lowercase letters
  EXPECT_NE(a.TranscriptText().find("# Code 128 symbol ended at a character outside its code set"),
            std::string::npos);
  EXPECT_NE(a.TranscriptText().find("TEXT \"abc\""), std::string::npos);
  SimPrinter b(SimOptions{});
  b.Feed("\x1dk\x49\x08{BQLXabc\n"s);  // set B holds them
  EXPECT_EQ(b.TranscriptText().find("outside its code set"), std::string::npos);
  EXPECT_GT(b.PaperHeight(), 30);
}

// GS ( k pL pH cn fn and its parameters.
Bytes SymbolFunction(int cn, int fn, const Bytes& params) {
  const size_t n = params.size() + 2;
  return "\x1d(k"s + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8) + static_cast<char>(cn) +
         static_cast<char>(fn) + params;
}

TEST(SimRender, QrCodeStoredAndPrintedReadsBack) {
  const std::string zbar = QLX_ZBARIMG;
  if (zbar.empty()) GTEST_SKIP() << "zbarimg not installed";
  const struct {
    int module;
    char ecc;
    std::string text;
  } cases[] = {
      {3, '0', "https://qlx.example/r/0042"},
      {6, '1', "Café Zoë, 12.50 €"},  // UTF-8 bytes as sent
      {8, '3', std::string(300, '7')},
  };
  TempDir dir;
  SimOptions o;
  o.outDir = dir.path();
  SimPrinter p(o);
  int n = 0;
  for (const auto& c : cases) {
    p.Feed("\x1b\x61\x01"s + SymbolFunction(49, 65, "\x32\x00"s) +
           SymbolFunction(49, 67, Bytes(1, static_cast<char>(c.module))) + SymbolFunction(49, 69, Bytes(1, c.ecc)) +
           SymbolFunction(49, 80, "0"s + c.text) + SymbolFunction(49, 81, "0"s));
    const Box b = Ink(p);
    EXPECT_EQ(b.Width(), b.Height()) << c.text;
    EXPECT_EQ(b.Width() % c.module, 0) << c.text;
    EXPECT_NEAR(b.left, 575 - b.right, 1) << "centred";
    EXPECT_EQ(p.PaperHeight(), b.bottom + 1) << "fed by the symbol's height";
    p.Feed("\x1bJ\x20\x1dV\x01\x00"s);
    char name[64];
    std::snprintf(name, sizeof name, "/receipt-%04d.png", ++n);
    // The bytes as stored, unconverted (zbarimg would otherwise guess Shift JIS for UTF-8).
    const std::string out = ProgramOutput({zbar, "-q", "--nodbus", "--raw", "-Sbinary", dir.path() + name});
    EXPECT_EQ(out, c.text) << p.TranscriptText();
  }
}

TEST(SimRender, TwoDimensionalCodesRefusedAsThePrinterWould) {
  const struct {
    Bytes bytes;
    std::string note;
  } cases[] = {
      {SymbolFunction(49, 81, "0"s), "# QR Code not printed: no data stored"},
      {SymbolFunction(49, 67, "\x11"s), "# QR Code module size out of range: ignored"},
      {SymbolFunction(49, 69, "\x34"s), "# QR Code error correction out of range: ignored"},
      {SymbolFunction(49, 67, "\x10"s) + SymbolFunction(49, 80, "0"s + std::string(200, 'x')) +
           SymbolFunction(49, 81, "0"s),
       "# QR Code not printed: wider than the print area"},
      {SymbolFunction(49, 69, "\x33"s) + SymbolFunction(49, 80, "0"s + std::string(3000, '\xa5')) +
           SymbolFunction(49, 81, "0"s),
       "# QR Code not printed: data too long for the symbol"},
      {SymbolFunction(48, 67, "\x09"s), "# PDF417 module width out of range: ignored"},
      {SymbolFunction(48, 66, "\x02"s), "# PDF417 rows out of range: ignored"},
      {SymbolFunction(48, 69, "\x31\x29"s), "# PDF417 error correction out of range: ignored"},
  };
  for (const auto& c : cases) {
    SimPrinter p(SimOptions{});
    p.Feed(c.bytes);
    EXPECT_NE(p.TranscriptText().find(c.note), std::string::npos) << p.TranscriptText();
    if (c.note.find("not printed") != std::string::npos) {
      EXPECT_EQ(p.PaperHeight(), 0);
    }
  }
}

TEST(SimRender, Pdf417WidthFollowsColumnsAndModuleWidth) {
  // Start pattern, row indicators and stop pattern take 69 modules (35 truncated), and each
  // data column 17; a row is the module width times the row height.
  const struct {
    int columns, module, rowHeight;
    bool truncated;
    int rows;
  } cases[] = {{2, 2, 3, false, 0}, {4, 3, 3, false, 10}, {6, 2, 4, false, 0}, {3, 2, 3, true, 0}};
  for (const auto& c : cases) {
    SimPrinter p(SimOptions{});
    p.Feed(SymbolFunction(48, 65, Bytes(1, static_cast<char>(c.columns))) +
           SymbolFunction(48, 66, Bytes(1, static_cast<char>(c.rows))) +
           SymbolFunction(48, 67, Bytes(1, static_cast<char>(c.module))) +
           SymbolFunction(48, 68, Bytes(1, static_cast<char>(c.rowHeight))) +
           SymbolFunction(48, 69, "\x30\x32"s) + SymbolFunction(48, 70, Bytes(1, c.truncated ? 1 : 0)) +
           SymbolFunction(48, 80, "0QLX receipt 0042, total 12.50"s) + SymbolFunction(48, 81, "0"s));
    const Box b = Ink(p);
    ASSERT_FALSE(b.Empty()) << p.TranscriptText();
    EXPECT_EQ(b.left, 0);
    // The stop pattern ends in a bar; the last module of a truncated symbol is a bar too.
    EXPECT_EQ(b.Width(), (17 * c.columns + (c.truncated ? 35 : 69)) * c.module) << c.columns;
    EXPECT_EQ(p.PaperHeight() % (c.module * c.rowHeight), 0);
    if (c.rows) {
      EXPECT_EQ(p.PaperHeight(), c.rows * c.module * c.rowHeight);
    }
  }
}

// The dots of an image given as rows of bits ('#' black), for pixel-exact comparisons.
void ExpectPicture(const SimPrinter& p, int x0, int y0, const std::vector<std::string>& rows,
                   const std::string& what) {
  const Box b = Ink(p);
  long black = 0;
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const int want = rows[y][x] == '#';
      black += want;
      EXPECT_EQ(p.Dot(x0 + static_cast<int>(x), y0 + static_cast<int>(y)), want)
          << what << " at " << x << "," << y;
    }
  EXPECT_EQ(b.black, black) << what << ": no dots elsewhere";
}

TEST(SimRender, StoredGraphicsLandDotForDot) {
  // A 10 x 3 picture: as raster rows of two bytes, and as ten columns of one byte.
  const std::vector<std::string> pic = {"#.#.#.#.##", ".#.#.#.#..", "##......##"};
  const Bytes raster = "\xaa\xc0\x55\x00\xc0\xc0"s;
  Bytes columns;
  for (int x = 0; x < 10; ++x) {
    int col = 0;
    for (int y = 0; y < 3; ++y)
      if (pic[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#') col |= 0x80 >> y;
    columns += static_cast<char>(col);
  }
  auto store = [](bool longForm, int fn, int bx, int by, int x, int y, const Bytes& data) {
    const size_t n = 10 + data.size();
    Bytes s = longForm ? "\x1d" "8L"s + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8) + "\x00\x00"s
                       : "\x1d(L"s + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8);
    return s + "\x30"s + static_cast<char>(fn) + "\x30"s + static_cast<char>(bx) + static_cast<char>(by) +
           "\x31"s + static_cast<char>(x) + "\x00"s + static_cast<char>(y) + "\x00"s + data;
  };
  const Bytes print = "\x1d(L\x02\x00\x30\x32"s;
  for (bool longForm : {false, true}) {
    SimPrinter r(SimOptions{});
    r.Feed(store(longForm, 112, 1, 1, 10, 3, raster));
    EXPECT_EQ(r.PaperHeight(), 0) << "stored, not yet printed";
    r.Feed(print);
    ExpectPicture(r, 0, 0, pic, longForm ? "GS 8 L raster" : "GS ( L raster");
    EXPECT_EQ(r.PaperHeight(), 3);
    r.Feed(print);  // printing emptied the buffer
    EXPECT_NE(r.TranscriptText().find("# no graphics stored"), std::string::npos);

    SimPrinter c(SimOptions{});
    c.Feed(store(longForm, 113, 1, 1, 10, 3, columns) + print);
    ExpectPicture(c, 0, 0, pic, "columns");
  }
  // Double across and down, right-aligned.
  SimPrinter d(SimOptions{});
  d.Feed("\x1b\x61\x02"s + store(false, 112, 2, 2, 10, 3, raster) + print);
  std::vector<std::string> big;
  for (const std::string& row : pic) {
    std::string wide;
    for (char ch : row) wide += std::string(2, ch);
    big.push_back(wide);
    big.push_back(wide);
  }
  ExpectPicture(d, 576 - 20, 0, big, "scaled");
  // Refused settings store nothing and print nothing; their data is not taken as text.
  for (const Bytes& bad : {store(false, 112, 3, 1, 10, 3, raster), store(false, 112, 1, 1, 0, 3, ""s)}) {
    SimPrinter q(SimOptions{});
    q.Feed(bad + print);
    EXPECT_EQ(q.PaperHeight(), 0);
    EXPECT_NE(q.TranscriptText().find("# graphics not stored"), std::string::npos) << q.TranscriptText();
    EXPECT_EQ(q.TranscriptText().find("TEXT"), std::string::npos);
  }
}

TEST(SimRender, BitImagesInEachDensityLandDotForDot) {
  // Two columns: the first with its top and bottom dot, the second with the second dot only.
  const struct {
    int m, dotsDown, fx, fy;
  } densities[] = {{0, 8, 2, 2}, {1, 8, 1, 2}, {32, 24, 2, 1}, {33, 24, 1, 1}};
  for (const auto& d : densities) {
    const int bytes = d.dotsDown / 8;
    Bytes first(static_cast<size_t>(bytes), '\0'), second(static_cast<size_t>(bytes), '\0');
    first.front() = '\x80';
    first.back() = static_cast<char>(first.back() | 0x01);
    second.front() = '\x40';
    SimPrinter p(SimOptions{});
    p.Feed("\x1b\x33\x00\x1b*"s + static_cast<char>(d.m) + "\x02\x00"s + first + second + "\n"s);
    std::vector<std::string> want(static_cast<size_t>(d.dotsDown * d.fy), std::string(static_cast<size_t>(2 * d.fx), '.'));
    auto set = [&](int col, int dot) {
      for (int y = dot * d.fy; y < (dot + 1) * d.fy; ++y)
        for (int x = col * d.fx; x < (col + 1) * d.fx; ++x) want[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
    };
    set(0, 0);
    set(0, d.dotsDown - 1);
    set(1, 1);
    ExpectPicture(p, 0, 0, want, "ESC * " + std::to_string(d.m));
    EXPECT_EQ(p.PaperHeight(), d.dotsDown * d.fy) << "line spacing 0 still feeds the image";
  }
}

TEST(SimRender, LinesAtSpacingZeroDoNotOverlap) {
  // Each line as it prints alone, then all of them after ESC 3 0: stacked, none over another.
  const std::vector<Bytes> lines = {"Total 12.50\n"s, "\x1d!\x01Thank you\x1d!\x00\n"s,
                                    "\x1b*\x21\x03\x00"s + Bytes(9, '\xff') + "\n"s, "gjpqy\n"s};
  SimPrinter all(SimOptions{});
  all.Feed("\x1b\x33\x00"s);
  int y0 = 0;
  for (const Bytes& line : lines) {
    SimPrinter one(SimOptions{});
    one.Feed("\x1b\x33\x00"s + line);
    all.Feed(line);
    const int h = one.PaperHeight();  // the height of the line's tallest character or image
    ASSERT_GE(h, Ink(one).bottom + 1);
    EXPECT_EQ(all.PaperHeight(), y0 + h) << "fed the line's height";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 576; ++x) ASSERT_EQ(all.Dot(x, y0 + y), one.Dot(x, y)) << x << "," << y0 + y;
    y0 += h;
  }
}

}  // namespace
}  // namespace qlx::sim
