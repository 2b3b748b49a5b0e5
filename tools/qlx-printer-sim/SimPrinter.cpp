#include "SimPrinter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "Decoder.h"
#include "Paper.h"
#include "Png.h"
#include "RenderBarcode.h"
#include "RenderFont.h"
#include "Transcript.h"

namespace qlx::sim {
namespace {

constexpr int kWidth = 576;            // dots across the paper
constexpr int kDefaultSpacing = 30;    // ESC 2: one sixth of an inch
constexpr int kMaxImageRows = 16384;   // raster images are cut off below this
constexpr int kMaxPageHeight = 8192;   // page-mode page
constexpr int kDefaultPageHeight = 1662;
constexpr size_t kMaxNvBytes = 8u << 20;  // NV image memory kept, in dots
constexpr size_t kMaxGlyphCacheBytes = 32u << 20;  // styled glyphs kept (sizes up to 8 x 8)
constexpr uint8_t kClearSeq[] = {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};

int Sel(int n) { return n >= 48 && n <= 57 ? n - 48 : n; }  // "0".."9" stand for 0..9

}  // namespace

// The output folder must exist before the transcript opens in it.
static std::string PrepareOutDir(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/transcript.txt";
}

struct SimPrinter::Impl final : DecoderSink {
  explicit Impl(SimOptions o)
      : opt(std::move(o)),
        tr(PrepareOutDir(opt.outDir)),
        paper(kWidth, std::max(1000, opt.maxPaperDots)) {
    ResetModes();
    if (!font.Loaded()) Note("no font file found (fonts-dejavu-core): text prints as boxes");
  }

  // ---- state ----
  SimOptions opt;
  Decoder dec{*this};
  Transcript tr;
  GlyphFont& font = GlyphFont::Shared();
  CodeTables& tables = CodeTables::Shared();
  Paper paper;
  int receipts = 0;

  bool cover = false, drawer = false, offline = false, feeding = false;
  int paperState = 0;
  int asb = 0;
  bool alt = false;
  bool notedNotReady = false;

  struct Style {
    int font = kFontA;
    bool emph = false, dstrike = false, rev = false, rot = false, upside = false;
    int ul = 0, wm = 1, hm = 1, rightSpacing = 0;
  } st;
  int justify = 0, lineJustify = 0, spacing = kDefaultSpacing, leftMargin = 0, areaWidth = kWidth, table = 0;
  std::vector<int> tabs;  // in character columns
  BarcodeRequest bc;

  struct Cell {
    const Bitmap* b;  // null: blank space (tab, absolute position)
    int w, h, ul;
    bool rev;
  };
  std::vector<Cell> line;
  int lineW = 0;
  std::vector<std::unique_ptr<Bitmap>> lineImages;
  std::unordered_map<uint64_t, Bitmap> styled;
  size_t styledBytes = 0;

  bool pageMode = false;
  int ax = 0, ay = 0, adx = kWidth, ady = kDefaultPageHeight, dir = 0;
  int cy = 0;
  Bitmap page;

  enum class BulkKind { None, Raster, BitImage, Nv, Define, Skip } bulk = BulkKind::None;
  Bitmap bulkImg;
  int bulkIndex = 0, bulkM = 0, bulkRecSize = 0;
  int64_t bulkBytes = 0;
  std::string bulkLine;
  bool dropBulk = false;

  std::vector<Bitmap> nv;
  size_t nvDots = 0;
  Bitmap downloaded;

  Bytes out;
  uint64_t fed = 0, lastClearEnd = ~uint64_t{0};
  size_t clearMatch = 0;

  // ---- helpers ----
  bool Ready() const { return !cover && paperState != 2 && !offline; }

  bool CheckReady() {
    if (Ready()) return true;
    if (!notedNotReady) {
      notedNotReady = true;
      tr.Line(std::string("# not printed: ") +
              (cover ? "cover open" : paperState == 2 ? "paper end" : "offline"));
    }
    return false;
  }

  void Note(const std::string& s) { tr.Line("# " + s); }

  void ResetModes() {
    st = Style{};
    justify = 0;
    spacing = kDefaultSpacing;
    leftMargin = 0;
    areaWidth = kWidth;
    table = 0;
    tabs.clear();
    for (int i = 8; i <= 256; i += 8) tabs.push_back(i);
    bc = BarcodeRequest{};
    pageMode = false;
    page = Bitmap();
    ax = ay = 0;
    adx = kWidth;
    ady = kDefaultPageHeight;
    dir = 0;
    cy = 0;
    ClearLine();
    alt = false;
  }

  void ClearLine() {
    line.clear();
    lineImages.clear();
    lineW = 0;
  }

  int LogicalWidth() const { return dir == 0 || dir == 2 ? adx : ady; }
  int LineLimit() const {
    return pageMode ? LogicalWidth() : std::max(1, std::min(areaWidth, kWidth - leftMargin));
  }
  int CharWidth() const { return kCellW[st.font] * st.wm + st.rightSpacing * st.wm; }

  const Bitmap& StyledGlyph(char32_t cp) {
    const bool bold = st.emph || st.dstrike;
    const uint64_t key = static_cast<uint64_t>(cp) | static_cast<uint64_t>(st.font) << 21 |
                         static_cast<uint64_t>(bold) << 22 |
                         static_cast<uint64_t>(st.wm - 1) << 23 |
                         static_cast<uint64_t>(st.hm - 1) << 26 | static_cast<uint64_t>(st.rot) << 29;
    auto it = styled.find(key);
    if (it != styled.end()) return it->second;
    if (styledBytes > kMaxGlyphCacheBytes && line.empty()) {
      styled.clear();
      styledBytes = 0;
    }
    Bitmap g = ScaleUp(font.Glyph(cp, st.font, bold), st.wm, st.hm);
    if (st.rot) g = Rotate90(g);
    styledBytes += g.px.size();
    return styled.emplace(key, std::move(g)).first->second;
  }

  void AddCell(const Cell& c) {
    if (lineW + c.w > LineLimit() && !line.empty()) PrintLine(spacing);  // wrap
    if (line.empty()) lineJustify = justify;
    line.push_back(c);
    lineW += c.w;
  }

  void AddChar(char32_t cp) {
    const Bitmap& g = StyledGlyph(cp);
    AddCell(Cell{&g, g.w + st.rightSpacing * st.wm, g.h, st.ul, st.rev});
  }

  void AddGap(int w) {
    if (w <= 0) return;
    const int h = kCellH[st.font] * st.hm;
    w = std::min(w, LineLimit() - lineW);
    if (w > 0) AddCell(Cell{nullptr, w, h, st.ul, st.rev});
  }

  Bitmap ComposeLine() {
    int h = 0;
    for (const Cell& c : line) h = std::max(h, c.h);
    Bitmap blk(std::max(1, lineW), std::max(1, h));
    int x = 0;
    for (const Cell& c : line) {
      const int top = h - c.h;
      if (c.rev)
        for (int y = top; y < h; ++y)
          for (int xx = x; xx < std::min(blk.w, x + c.w); ++xx) blk.Set(xx, y);
      if (c.b) {
        if (c.rev) {
          for (int y = 0; y < c.b->h && top + y < h; ++y)
            for (int xx = 0; xx < c.b->w && x + xx < blk.w; ++xx)
              if (c.b->At(xx, y)) blk.Set(x + xx, top + y, 0);
        } else {
          Blit(blk, *c.b, x, top);
        }
      }
      if (c.ul && !c.rev)
        for (int y = std::max(0, h - c.ul); y < h; ++y)
          for (int xx = x; xx < std::min(blk.w, x + c.w); ++xx) blk.Set(xx, y);
      x += c.w;
    }
    return blk;
  }

  int JustifyX(int blockW, int limit, int how) const {
    const int room = std::max(0, limit - blockW);
    return how == 1 ? room / 2 : how == 2 ? room : 0;
  }

  // Prints the line buffer and feeds at least `feed` dots (the line's own height if taller).
  void PrintLine(int feed) {
    if (line.empty()) {
      Advance(feed);
      return;
    }
    Bitmap blk = ComposeLine();
    const int h = blk.h;
    ClearLine();
    if (pageMode) {
      PageDraw(blk, JustifyX(blk.w, LogicalWidth(), lineJustify), cy);
      cy += std::max(feed, h);
      return;
    }
    if (!CheckReady()) return;
    int x = leftMargin + JustifyX(blk.w, LineLimit(), lineJustify);
    if (st.upside) {
      blk = Rotate180(blk);
      x = kWidth - x - blk.w;
    }
    EnsureRoom(h);
    paper.Draw(blk, x, paper.Pos());
    Advance(std::max(feed, h));
  }

  // Places a finished block (bar code, raster or NV image) at the print position.
  void PlaceBlock(const Bitmap& blk) {
    if (blk.Empty()) return;
    if (pageMode) {
      PageDraw(blk, JustifyX(blk.w, LogicalWidth(), justify), cy);
      cy += blk.h;
      return;
    }
    if (!CheckReady()) return;
    EnsureRoom(blk.h);
    paper.Draw(blk, leftMargin + JustifyX(blk.w, LineLimit(), justify), paper.Pos());
    Advance(blk.h);
  }

  void EnsureRoom(int h) {
    if (paper.Pos() + h > paper.MaxHeight() && paper.Length() > 0) {
      Note("paper limit reached: receipt written");
      WriteReceipt();
    }
  }

  void Advance(int d) {
    if (d <= 0) return;
    if (pageMode) {
      cy += d;
      return;
    }
    if (!CheckReady()) return;
    if (paper.Pos() + d > paper.MaxHeight()) {
      Note("paper limit reached: receipt written");
      WriteReceipt();
      d = std::min(d, paper.MaxHeight());
    }
    paper.MoveTo(paper.Pos() + d);
  }

  void ReverseFeed(int d) {
    if (pageMode) {
      cy = std::max(0, cy - d);
      return;
    }
    if (!CheckReady()) return;
    paper.MoveTo(std::max(0, paper.Pos() - d));
  }

  void WriteReceipt() {
    const int len = std::max(1, paper.Length());
    ++receipts;
    if (!opt.outDir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/receipt-%04d.png", receipts);
      if (!WritePng(opt.outDir + name, kWidth, len, [&](int y) { return paper.Row(y); }))
        Note(std::string("could not write receipt") + name);
    }
    paper.Clear();
  }

  void Cut(int feed) {
    if (!line.empty()) PrintLine(0);
    if (pageMode) return;
    if (feed > 0) Advance(feed);
    if (!CheckReady()) return;
    WriteReceipt();
  }

  // ---- page mode ----
  void PageSize() {
    const int need = std::min(kMaxPageHeight, ay + ady);
    if (page.w == kWidth && page.h >= need) return;
    Bitmap grown(kWidth, std::max(need, page.h));
    if (!page.Empty()) Blit(grown, page, 0, 0);
    page = std::move(grown);
  }

  void PageDraw(const Bitmap& blk, int lx, int ly) {
    PageSize();
    const int bw = blk.w, bh = blk.h;
    switch (dir) {
      case 0: Blit(page, blk, ax + lx, ay + ly); break;
      case 1: Blit(page, Rotate270(blk), ax + ly, ay + ady - lx - bw); break;
      case 2: Blit(page, Rotate180(blk), ax + adx - lx - bw, ay + ady - ly - bh); break;
      default: Blit(page, Rotate90(blk), ax + adx - ly - bh, ay + lx); break;
    }
  }

  void PrintPage(bool keep) {
    if (!line.empty()) PrintLine(spacing);
    PageSize();
    pageMode = false;  // the page goes onto the paper like any block
    const int h = std::min(page.h, ay + ady);
    if (CheckReady()) {
      EnsureRoom(h);
      paper.Draw(page, 0, paper.Pos());
      Advance(h);
    }
    pageMode = keep;
    if (!keep) page = Bitmap();
  }

  void ClearArea() {
    PageSize();
    const int x1 = std::min(page.w, ax + adx);
    for (int y = ay; y < std::min(page.h, ay + ady); ++y)
      if (x1 > ax) std::fill_n(&page.px[static_cast<size_t>(y) * page.w + ax], x1 - ax, 0);
    cy = 0;
    ClearLine();
  }

  // ---- status ----
  std::array<uint8_t, 4> Block() const {
    uint8_t b0 = 0x10;
    if (drawer) b0 |= 0x04;
    if (offline || cover || paperState == 2) b0 |= 0x08;  // the printer cannot print
    if (cover) b0 |= 0x20;
    if (feeding) b0 |= 0x40;
    const uint8_t b2 = paperState == 1 ? 0x03 : paperState == 2 ? 0x0C : 0x00;
    return {b0, 0x00, b2, 0x0F};
  }

  // Runs a state change; the block goes back when automatic status covers what changed.
  template <typename F>
  Bytes Change(F&& f) {
    const auto before = Block();
    f();
    const auto after = Block();
    if (before != after) notedNotReady = false;
    if (!asb || before == after) return {};
    uint8_t mask0 = 0;
    if (asb & 0x01) mask0 |= 0x04;
    if (asb & 0x02) mask0 |= 0x08 | 0x20 | 0x40;
    const bool report = ((before[0] ^ after[0]) & mask0) ||
                        ((asb & 0x04) && before[1] != after[1]) ||
                        ((asb & 0x08) && before[2] != after[2]);
    if (!report) return {};
    return Bytes(reinterpret_cast<const char*>(after.data()), after.size());
  }

  void Reply(BytesView b) { out.append(b); }
  void ReplyByte(int b) { out += static_cast<char>(b); }
  void ReplyText(const std::string& s) {
    out += '\x5F';
    out += s;
    out += '\0';
  }

  void Kick() { out += Change([&] { drawer = true; }); }

  void DoClear() {
    ClearLine();
    if (pageMode) page = Bitmap();
    if (!opt.clearReply) return;
    ReplyByte(0x37);
    ReplyByte(0x25);
    ReplyByte(0x00);
  }

  void SelfTest() {
    if (!line.empty()) PrintLine(spacing);
    const Style saved = st;
    const int savedJustify = justify, savedTable = table;
    const bool savedPage = pageMode;
    st = Style{};
    justify = 0;
    table = 0;
    pageMode = false;
    auto print = [&](const std::string& s) {
      for (unsigned char c : s) AddChar(c);
      PrintLine(spacing);
    };
    st.emph = true;
    st.wm = st.hm = 2;
    print(opt.model + " SELF TEST");
    st = Style{};
    print("Firmware     " + opt.firmware);
    print("Serial       " + opt.serial);
    print("MAC address  " + opt.mac);
    print("IP address   " + opt.ip);
    print("Subnet mask  " + opt.netmask);
    print("Gateway      " + opt.gateway);
    print(std::string("DHCP         ") + (opt.dhcp ? "on" : "off"));
    print("Print port   " + std::to_string(opt.printPort));
    print(std::string("Cover        ") + (cover ? "open" : "closed"));
    print(std::string("Paper        ") +
          (paperState == 0 ? "ok" : paperState == 1 ? "near end" : "end"));
    print(std::string("Drawer       ") + (drawer ? "open" : "closed"));
    Advance(spacing * 3);
    Cut(0);
    st = saved;
    justify = savedJustify;
    table = savedTable;
    pageMode = savedPage;
  }

  // ---- decoder sink ----
  void OnText(BytesView run) override {
    const auto& t = tables.Table(table);
    std::string utf8;
    utf8.reserve(run.size());
    for (char ch : run) {
      const auto b = static_cast<unsigned char>(ch);
      char32_t cp = t[b];
      if (cp == 0) cp = U'?';
      if (cp < 0x80) utf8 += static_cast<char>(cp);
      else utf8 += ToUtf8(cp);
      AddChar(cp);
    }
    tr.Text(utf8);
  }

  void OnUnknown(BytesView bytes) override { tr.Line(Transcript::FormatUnknown(bytes)); }

  void OnCommand(const Cmd& c) override {
    tr.Line(Transcript::Format(c));
    const int a = c.p[0], b = c.p[1];
    switch (c.op) {
      case Op::LF: PrintLine(spacing); break;
      case Op::CR: break;  // the line prints at LF; CR alone does nothing here
      case Op::HT: {
        const int cw = std::max(1, CharWidth());
        const int col = lineW / cw;
        for (int t : tabs)
          if (t > col) {
            AddGap(t * cw - lineW);
            break;
          }
        break;
      }
      case Op::FF: if (pageMode) PrintPage(false); break;
      case Op::CAN: if (pageMode) ClearArea(); break;
      case Op::Nul: break;
      case Op::AltS1: break;  // alternative-mode command: nothing visible on paper
      case Op::PrintPage: if (pageMode) PrintPage(true); break;
      case Op::RightSpacing: st.rightSpacing = a; break;
      case Op::PrintMode:
        st.font = (a & 1) ? kFontB : kFontA;
        st.emph = a & 0x08;
        st.hm = (a & 0x10) ? 2 : 1;
        st.wm = (a & 0x20) ? 2 : 1;
        st.ul = (a & 0x80) ? 1 : 0;
        break;
      case Op::AbsPos: AddGap((a | b << 8) - lineW); break;
      case Op::UserCharSelect: case Op::UserCharDefine: case Op::UserCharCancel: break;
      case Op::Underline:
        if (Sel(a) <= 2) st.ul = Sel(a);
        break;
      case Op::SpacingDefault: spacing = kDefaultSpacing; break;
      case Op::Spacing: spacing = a; break;
      case Op::Peripheral: break;
      case Op::Init:
        ResetModes();
        break;
      case Op::AltMode: alt = true; break;
      case Op::TabSet: {
        tabs.clear();
        int last = 0;
        for (char ch : c.data) {
          const int v = static_cast<unsigned char>(ch);
          if (v <= last) break;  // positions must ascend
          tabs.push_back(v);
          last = v;
        }
        break;
      }
      case Op::Emphasis: st.emph = a & 1; break;
      case Op::DoubleStrike: st.dstrike = a & 1; break;
      case Op::FeedUnits: PrintLine((a << 8) | b); break;
      case Op::FeedDots: PrintLine(a); break;
      case Op::FeedLines:
        PrintLine(a > 0 ? spacing : 0);
        if (a > 1) Advance((a - 1) * spacing);
        break;
      case Op::ReverseFeedUnits:
        if (!line.empty()) PrintLine(0);
        ReverseFeed((a << 8) | b);
        break;
      case Op::ReverseFeedLines:
        if (!line.empty()) PrintLine(0);
        ReverseFeed(a * spacing);
        break;
      case Op::PageMode:
        if (!pageMode) {
          if (!line.empty()) PrintLine(spacing);
          pageMode = true;
          page = Bitmap();
          cy = 0;
        }
        break;
      case Op::Font:
        if (Sel(a) <= 2) st.font = Sel(a) == 0 ? kFontA : kFontB;
        break;
      case Op::Intl: break;
      case Op::StandardMode:
        if (pageMode) {
          ClearLine();
          pageMode = false;
          page = Bitmap();
        }
        break;
      case Op::PageDirection:
        if (Sel(a) <= 3) {
          if (pageMode && !line.empty()) PrintLine(spacing);
          dir = Sel(a);
          cy = 0;
        }
        break;
      case Op::Rotate90: st.rot = Sel(a) == 1; break;
      case Op::PageArea: {
        if (pageMode && !line.empty()) PrintLine(spacing);
        const int x = c.p[0] | c.p[1] << 8, y = c.p[2] | c.p[3] << 8;
        const int dx = c.p[4] | c.p[5] << 8, dy = c.p[6] | c.p[7] << 8;
        if (dx == 0 || dy == 0) break;  // an empty area is refused
        ax = std::min(x, kWidth - 1);
        adx = std::min(dx, kWidth - ax);
        ay = std::min(y, kMaxPageHeight - 1);
        ady = std::min(dy, kMaxPageHeight - ay);
        cy = 0;
        break;
      }
      case Op::Justify:
        // A line keeps the justification it started with; a change mid-line (the style trailer
        // after centred text) holds from the next line on.
        if (Sel(a) <= 2) justify = Sel(a);
        break;
      case Op::PanelSensor: break;
      case Op::CutOld: Cut(0); break;
      case Op::Kick: Kick(); break;
      case Op::CodeTable: table = a; break;
      case Op::PeripheralStatus: ReplyByte(drawer ? 0x01 : 0x00); break;
      case Op::StatusRequest: {
        const auto r = StatusPort();
        Reply(BytesView(reinterpret_cast<const char*>(r.data()), r.size()));
        break;
      }
      case Op::UpsideDown: st.upside = a & 1; break;
      case Op::EscParen: case Op::GsParen: case Op::FsParen: case Op::Kanji: break;
      case Op::TestPrint:
        // GS ( A 2 0 n m: m 2 prints the status sheet; the hex dump and rolling pattern
        // (m 1 and 3) are not drawn.
        if (c.data.size() == 2 && Sel(static_cast<unsigned char>(c.data[1])) == 2) SelfTest();
        else Note("test print pattern not simulated");
        break;
      case Op::Size:
        st.wm = ((a >> 4) & 7) + 1;
        st.hm = (a & 7) + 1;
        break;
      case Op::AbsVertical: if (pageMode) cy = a | b << 8; break;
      case Op::RelVertical:
        if (pageMode) cy = std::max(0, cy + static_cast<int16_t>(a | b << 8));
        break;
      case Op::PrintImage: {
        const int m = Sel(a) & 3;
        if (!line.empty()) PrintLine(0);
        if (!downloaded.Empty()) PlaceBlock(ScaleUp(downloaded, m & 1 ? 2 : 1, m & 2 ? 2 : 1));
        break;
      }
      case Op::Reverse: st.rev = a & 1; break;
      case Op::HriPosition:
        if (Sel(a) <= 3) bc.hri = Sel(a);
        break;
      case Op::Identify: Identify(a); break;
      case Op::LeftMargin:
        if (line.empty()) leftMargin = std::min(a | b << 8, kWidth - 1);
        break;
      case Op::MotionUnits: break;
      case Op::Cut: {
        const int m = a;
        Cut(m == 65 || m == 66 || m == 97 || m == 98 ? b : 0);
        break;
      }
      case Op::AreaWidth:
        if (line.empty()) areaWidth = std::clamp(a | b << 8, 1, kWidth);
        break;
      case Op::AutoStatus: asb = a; break;
      case Op::Smoothing: break;
      case Op::HriFont: bc.hriFont = Sel(a) & 1; break;
      case Op::BarHeight:
        if (a >= 1) bc.height = a;
        break;
      case Op::BarWidth:
        if (a >= 1 && a <= 6) bc.module = a;
        break;
      case Op::Barcode: {
        if (!line.empty()) PrintLine(0);
        BarcodeRequest r = bc;
        r.format = a;
        r.data.assign(c.data.data(), c.data.size());
        std::string why;
        Bitmap blk = RenderBarcode(r, font, &why);
        const std::string what = std::string(BarcodeName(a)) + " bar code not printed: ";
        if (blk.Empty()) {
          Note(what + why);
        } else if (blk.w > LineLimit()) {
          Note(what + "wider than the print area");
        } else {
          PlaceBlock(blk);
        }
        break;
      }
      case Op::StatusTransmit:
        if (Sel(a) == 1) ReplyByte(Block()[2]);
        else if (Sel(a) == 2) ReplyByte(drawer ? 0x01 : 0x00);
        break;
      case Op::MarkFeed: if (!line.empty()) PrintLine(0); break;
      case Op::Macro: break;
      case Op::NvPrint: {
        if (!line.empty()) PrintLine(0);
        const int m = Sel(b) & 3;
        if (a >= 1 && static_cast<size_t>(a) <= nv.size() && !nv[static_cast<size_t>(a - 1)].Empty())
          PlaceBlock(ScaleUp(nv[static_cast<size_t>(a - 1)], m & 1 ? 2 : 1, m & 2 ? 2 : 1));
        else
          Note("NV image " + std::to_string(a) + " is not defined");
        break;
      }
      case Op::NvDefine:
        nv.clear();
        nvDots = 0;
        break;
      case Op::RtStatus: RealtimeStatus(a); break;
      case Op::RtRequest: break;
      case Op::RtPulse: Kick(); break;
      case Op::RtPowerOff: break;
      case Op::RtClear:
        lastClearEnd = c.end;
        DoClear();
        break;
      case Op::RtOther: break;
      // bulk headers come through OnBulkBegin
      case Op::BitImage: case Op::DefineImage: case Op::Raster: case Op::NvImage: break;
    }
  }

  void Identify(int n) {
    switch (n) {
      case 1: case 49: ReplyByte(0x20); break;  // model
      case 2: case 50: ReplyByte(0x02); break;  // type: auto-cutter fitted
      case 3: case 51: ReplyByte(0x10); break;  // ROM version
      case 0x41: ReplyText(opt.firmware); break;
      case 0x42: ReplyText(opt.maker); break;
      case 0x43: ReplyText(opt.model); break;
      case 0x44: ReplyText(opt.serial); break;
      default: break;
    }
  }

  void RealtimeStatus(int n) {
    uint8_t r = 0x12;
    switch (n) {
      case 1:
        if (drawer) r |= 0x04;
        if (!Ready()) r |= 0x08;
        break;
      case 2:
        if (cover) r |= 0x04;
        if (feeding) r |= 0x08;
        if (paperState == 2) r |= 0x20;
        break;
      case 3: break;
      case 4:
        if (paperState >= 1) r |= 0x0C;
        if (paperState == 2) r |= 0x60;
        break;
      default: return;
    }
    ReplyByte(r);
  }

  std::array<uint8_t, 4> StatusPort() const {
    uint8_t b0 = 0x14;
    if (cover) b0 = 0x3C;
    else if (feeding) b0 = 0x5C;
    else if (drawer) b0 = 0x10;
    else if (offline) b0 = 0x1C;
    const uint8_t b2 = paperState == 2 ? 0x0C : paperState == 1 ? 0x03 : 0x00;
    return {b0, 0x00, b2, 0x0F};
  }

  void OnBulkBegin(const Cmd& h, int size, int64_t records) override {
    tr.EndText();
    bulkLine = Transcript::Format(h);
    bulkBytes = 0;
    bulkIndex = 0;
    bulkRecSize = size;
    dropBulk = false;
    switch (h.op) {
      case Op::Raster: {
        bulk = BulkKind::Raster;
        bulkM = Sel(h.p[0]) & 3;
        // Rows are added as they arrive, so a header promising much costs nothing.
        bulkImg = Bitmap(static_cast<int>(std::min<int64_t>(int64_t{size} * 8, kWidth)), 0);
        (void)records;
        if (!line.empty()) PrintLine(0);
        break;
      }
      case Op::BitImage: {
        bulk = BulkKind::BitImage;
        bulkM = h.p[0];
        const int hs = (bulkM == 0 || bulkM == 32) ? 2 : 1;
        const int dots = size * 8 * ((bulkM == 0 || bulkM == 1) ? 2 : 1);
        const int w = static_cast<int>(std::min<int64_t>(records * hs, kWidth));
        bulkImg = Bitmap(w, dots);
        break;
      }
      case Op::NvImage:
      case Op::DefineImage: {
        bulk = h.op == Op::NvImage ? BulkKind::Nv : BulkKind::Define;
        // Columns beyond the paper width are dropped; taller images than the printer takes
        // (2304 dots) or more than the NV memory holds are not stored.
        const int64_t w = std::min<int64_t>(records, kWidth), hgt = int64_t{size} * 8;
        const bool fits = hgt <= 2304 &&
                          (bulk == BulkKind::Define ||
                           nvDots + static_cast<size_t>(w * hgt) <= kMaxNvBytes);
        bulkImg = fits ? Bitmap(static_cast<int>(w), static_cast<int>(hgt)) : Bitmap();
        if (!fits) bulkLine += " (too large, not stored)";
        break;
      }
      default: bulk = BulkKind::Skip; break;
    }
  }

  void OnBulkRecord(BytesView rec) override {
    bulkBytes += static_cast<int64_t>(rec.size());
    const int i = bulkIndex++;
    const auto* r = reinterpret_cast<const uint8_t*>(rec.data());
    switch (bulk) {
      case BulkKind::Raster:
        if (i < kMaxImageRows) {
          bulkImg.h = i + 1;
          bulkImg.px.resize(static_cast<size_t>(bulkImg.w) * bulkImg.h, 0);
          for (int x = 0; x < bulkImg.w; ++x)
            if ((r[x >> 3] >> (7 - (x & 7))) & 1) bulkImg.Set(x, i);
        }
        break;
      case BulkKind::BitImage: {
        const int hs = (bulkM == 0 || bulkM == 32) ? 2 : 1;
        const int vs = (bulkM == 0 || bulkM == 1) ? 2 : 1;
        for (int k = 0; k < static_cast<int>(rec.size()) * 8; ++k) {
          if (!((r[k >> 3] >> (7 - (k & 7))) & 1)) continue;
          for (int dx = 0; dx < hs; ++dx)
            for (int dy = 0; dy < vs; ++dy) {
              const int x = i * hs + dx, y = k * vs + dy;
              if (x < bulkImg.w && y < bulkImg.h) bulkImg.Set(x, y);
            }
        }
        break;
      }
      case BulkKind::Nv:
      case BulkKind::Define:
        if (i < bulkImg.w)
          for (int k = 0; k < bulkImg.h; ++k)
            if ((r[k >> 3] >> (7 - (k & 7))) & 1) bulkImg.Set(i, k);
        break;
      default: break;
    }
  }

  void OnBulkEnd(bool complete) override {
    tr.Line(bulkLine + " [" + std::to_string(bulkBytes) + " bytes" +
            (complete ? "]" : ", cut off]"));
    const BulkKind kind = bulk;
    bulk = BulkKind::None;
    if (dropBulk) {
      bulkImg = Bitmap();
      return;
    }
    switch (kind) {
      case BulkKind::Raster:
        PlaceBlock(ScaleUp(bulkImg, bulkM & 1 ? 2 : 1, bulkM & 2 ? 2 : 1));
        break;
      case BulkKind::BitImage:
        if (!bulkImg.Empty()) {
          const int room = LineLimit() - lineW;
          if (room > 0) {
            auto img = std::make_unique<Bitmap>(std::move(bulkImg));
            if (img->w > room) {  // dots beyond the line are dropped
              Bitmap cut(room, img->h);
              Blit(cut, *img, 0, 0);
              *img = std::move(cut);
            }
            AddCell(Cell{img.get(), img->w, img->h, 0, false});
            lineImages.push_back(std::move(img));
          }
        }
        break;
      case BulkKind::Nv:
        nvDots += bulkImg.px.size();
        nv.push_back(std::move(bulkImg));
        break;
      case BulkKind::Define: downloaded = std::move(bulkImg); break;
      default: break;
    }
    bulkImg = Bitmap();
  }

  // ---- entry ----
  void FeedBytes(BytesView data) {
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      const auto b = static_cast<uint8_t>(data[i]);
      if (b == kClearSeq[clearMatch]) ++clearMatch;
      else clearMatch = b == kClearSeq[0] ? 1 : 0;
      if (clearMatch < sizeof kClearSeq) continue;
      clearMatch = 0;
      // The buffer clear acts in real time, even inside another command's data.
      dec.Feed(data.substr(start, i + 1 - start));
      fed += i + 1 - start;
      start = i + 1;
      if (lastClearEnd != fed) {
        dropBulk = true;
        dec.Abort();
        dropBulk = false;
        tr.Line("DLE DC4 8 1 3 20 1 6 2 8");
        lastClearEnd = fed;
        DoClear();
      }
    }
    dec.Feed(data.substr(start));
    fed += data.size() - start;
  }
};

SimPrinter::SimPrinter(SimOptions o) : impl_(std::make_unique<Impl>(std::move(o))) {}
SimPrinter::~SimPrinter() = default;

Bytes SimPrinter::Feed(BytesView data) {
  impl_->out.clear();
  impl_->FeedBytes(data);
  impl_->tr.Sync();
  return std::move(impl_->out);
}

Bytes SimPrinter::Idle() {
  impl_->out.clear();
  impl_->dec.Flush();
  impl_->tr.EndText();
  impl_->tr.Sync();
  return std::move(impl_->out);
}

void SimPrinter::ResetStream() {
  impl_->dec.Abort();
  impl_->clearMatch = 0;
  impl_->tr.EndText();
  impl_->tr.Sync();
}

Bytes SimPrinter::SetCoverOpen(bool open) {
  Bytes r = impl_->Change([&] { impl_->cover = open; });
  impl_->tr.Line(std::string("STATUS cover ") + (open ? "open" : "closed"));
  return r;
}

Bytes SimPrinter::SetPaper(int state) {
  state = std::clamp(state, 0, 2);
  Bytes r = impl_->Change([&] { impl_->paperState = state; });
  static const char* const names[] = {"ok", "near-end", "end"};
  impl_->tr.Line(std::string("STATUS paper ") + names[state]);
  return r;
}

Bytes SimPrinter::SetDrawerOpen(bool open) {
  Bytes r = impl_->Change([&] { impl_->drawer = open; });
  impl_->tr.Line(std::string("STATUS drawer ") + (open ? "open" : "closed"));
  return r;
}

Bytes SimPrinter::SetOffline(bool off) {
  Bytes r = impl_->Change([&] { impl_->offline = off; });
  impl_->tr.Line(std::string("STATUS offline ") + (off ? "on" : "off"));
  return r;
}

Bytes SimPrinter::SetFeeding(bool on) {
  return impl_->Change([&] { impl_->feeding = on; });
}

void SimPrinter::SetClearReply(bool on) { impl_->opt.clearReply = on; }

std::array<uint8_t, 4> SimPrinter::StatusBlock() const { return impl_->Block(); }
std::array<uint8_t, 4> SimPrinter::StatusPortReply() const { return impl_->StatusPort(); }
bool SimPrinter::DrawerOpen() const { return impl_->drawer; }
bool SimPrinter::CoverOpen() const { return impl_->cover; }
int SimPrinter::PaperState() const { return impl_->paperState; }
bool SimPrinter::Offline() const { return impl_->offline; }
bool SimPrinter::AutoStatus() const { return impl_->asb != 0; }

std::string SimPrinter::StateText() const {
  const Impl& p = *impl_;
  static const char* const paperNames[] = {"ok", "near-end", "end"};
  std::string s;
  s += std::string("cover ") + (p.cover ? "open" : "closed") + "\n";
  s += std::string("paper ") + paperNames[p.paperState] + "\n";
  s += std::string("drawer ") + (p.drawer ? "open" : "closed") + "\n";
  s += std::string("offline ") + (p.offline ? "on" : "off") + "\n";
  s += std::string("clear-reply ") + (p.opt.clearReply ? "on" : "off") + "\n";
  s += "auto-status " + std::to_string(p.asb) + "\n";
  s += std::string("mode ") + (p.pageMode ? "page" : "standard") + (p.alt ? " alternative" : "") +
       "\n";
  s += "receipts " + std::to_string(p.receipts) + "\n";
  s += "paper-length " + std::to_string(p.paper.Length()) + "\n";
  return s;
}

void SimPrinter::Finish() {
  Impl& p = *impl_;
  p.dec.Flush();
  if (!p.line.empty()) p.PrintLine(0);
  if (p.paper.Length() > 0) p.WriteReceipt();
  p.tr.EndText();
  p.tr.Sync();
}

int SimPrinter::ReceiptsWritten() const { return impl_->receipts; }

NetIdentity SimPrinter::Identity() const {
  const SimOptions& o = impl_->opt;
  return NetIdentity{o.mac, o.ip, o.netmask, o.gateway, o.dhcp, o.dhcpTimeout, o.printPort};
}

void SimPrinter::SetIdentity(const NetIdentity& id) {
  SimOptions& o = impl_->opt;
  o.mac = id.mac;
  o.ip = id.ip;
  o.netmask = id.netmask;
  o.gateway = id.gateway;
  o.dhcp = id.dhcp;
  o.dhcpTimeout = id.dhcpTimeout;
  o.printPort = id.printPort;
}

std::string SimPrinter::Serial() const { return impl_->opt.serial; }
std::string SimPrinter::Firmware() const { return impl_->opt.firmware; }
std::string SimPrinter::TranscriptText() const { return impl_->tr.Recent(); }
int SimPrinter::PaperWidth() const { return kWidth; }
int SimPrinter::PaperHeight() const { return impl_->paper.Length(); }
uint8_t SimPrinter::Dot(int x, int y) const { return impl_->paper.Dot(x, y); }

}  // namespace qlx::sim
