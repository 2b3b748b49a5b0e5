// Text lines, the paper and page mode of the virtual printer.
#include <cstdio>

#include "Png.h"
#include "SimPrinterImpl.h"

namespace qlx::sim {

// Gate for output bound for the paper: callers drop their output when this is false, and the flag
// set here withholds the next ProcessId answer. The reason is logged once while notedNotReady
// stays set, with an open cover named ahead of paper, error and offline.
bool SimPrinter::Impl::CheckReady() {
  if (status.Ready()) return true;
  droppedSinceProcessId = true;
  if (!notedNotReady) {
    notedNotReady = true;
    tr.Line(std::string("# not printed: ") +
            (status.cover                 ? "cover open"
             : status.paper == kPaperOut  ? "paper end"
             : status.error != kNoError   ? "error"
                                          : "offline"));
  }
  return false;
}

// Serves both construction and Init. The paper, NV images, downloaded image and automatic status
// setting are left alone.
void SimPrinter::Impl::ResetModes() {
  st = Style{};
  justify = 0;
  spacing = kDefaultSpacing;
  leftMargin = 0;
  areaWidth = kWidth;
  table = 0;
  tabs.clear();
  // Default stops lie every 8 characters, from 8 to 256.
  for (int i = 8; i <= 256; i += 8) tabs.push_back(i);
  bc = BarcodeRequest{};
  qr = QrRequest{};
  pdf = Pdf417Request{};
  graphics = Bitmap();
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

// Bit image cells point at bitmaps owned by lineImages, so the two lists must be emptied together.
void SimPrinter::Impl::ClearLine() {
  line.clear();
  lineImages.clear();
  lineW = 0;
}

// Caches glyphs already scaled and turned. The key packs the code point (21 bits), font, bold,
// width and height (3 bits each, stored less one) and rotation; a new style that alters the dots
// needs its own bits, or it would get another style's glyph.
const Bitmap& SimPrinter::Impl::StyledGlyph(char32_t cp) {
  const bool bold = st.emph || st.dstrike;
  const uint64_t key = static_cast<uint64_t>(cp) | static_cast<uint64_t>(st.font) << 21 |
                       static_cast<uint64_t>(bold) << 22 |
                       static_cast<uint64_t>(st.wm - 1) << 23 |
                       static_cast<uint64_t>(st.hm - 1) << 26 | static_cast<uint64_t>(st.rot) << 29;
  auto it = styled.find(key);
  if (it != styled.end()) return it->second;
  // Cells hold pointers into this cache, so it is emptied only between lines and may pass its
  // limit during one.
  if (styledBytes > kMaxGlyphCacheBytes && line.empty()) {
    styled.clear();
    styledBytes = 0;
  }
  Bitmap g = ScaleUp(font.Glyph(cp, st.font, bold), st.wm, st.hm);
  if (st.rot) g = Rotate90(g);
  styledBytes += g.px.size();
  return styled.emplace(key, std::move(g)).first->second;
}

// Wraps before adding. A cell wider than the limit still goes onto an empty line, so wrapping
// cannot loop.
void SimPrinter::Impl::AddCell(const Cell& c) {
  if (lineW + c.w > LineLimit() && !line.empty()) PrintLine(spacing);  // wrap
  if (line.empty()) lineJustify = justify;
  line.push_back(c);
  lineW += c.w;
}

void SimPrinter::Impl::AddChar(char32_t cp) {
  const Bitmap& g = StyledGlyph(cp);
  // Spacing grows with the width: a 24-dot glyph at double width with spacing 2 takes 28 dots.
  AddCell(Cell{&g, g.w + st.rightSpacing * st.wm, g.h, st.ul, st.rev});
}

void SimPrinter::Impl::AddGap(int w) {
  if (w <= 0) return;
  const int h = kCellH[st.font] * st.hm;
  // Cut to the room left, so a gap does not cause a wrap.
  w = std::min(w, LineLimit() - lineW);
  if (w > 0) AddCell(Cell{nullptr, w, h, st.ul, st.rev});
}

Bitmap SimPrinter::Impl::ComposeLine() {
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
      // The cell is already filled black, so the glyph's dots are cleared to show white on black.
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

// Prints the line buffer and feeds at least `feed` dots (the line's own height if taller).
void SimPrinter::Impl::PrintLine(int feed) {
  if (line.empty()) {
    Advance(feed);
    return;
  }
  Bitmap blk = ComposeLine();
  const int h = blk.h;
  // Cleared before the readiness check, so a line that cannot print is dropped and not tried again
  // later.
  ClearLine();
  if (pageMode) {
    PageDraw(blk, JustifyX(blk.w, LogicalWidth(), lineJustify), cy);
    cy += std::max(feed, h);
    return;
  }
  if (!CheckReady()) return;
  int x = leftMargin + JustifyX(blk.w, LineLimit(), lineJustify);
  if (st.upside) {
    // Turning the line also mirrors its place: 100 dots wide at x 0 moves to kWidth - 100.
    blk = Rotate180(blk);
    x = kWidth - x - blk.w;
  }
  // This may write the receipt and clear the paper, so the position is read only afterwards.
  EnsureRoom(h);
  paper.Draw(blk, x, paper.Pos());
  Advance(std::max(feed, h));
}

// Places a finished block (bar code, raster or NV image) at the print position.
void SimPrinter::Impl::PlaceBlock(const Bitmap& blk) {
  // Blocks follow the current justify, not lineJustify, which belongs to the line buffer.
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

void SimPrinter::Impl::EnsureRoom(int h) {
  // Starts a new receipt rather than split a block; the length test avoids writing a blank one.
  if (paper.Pos() + h > paper.MaxHeight() && paper.Length() > 0) {
    Note("paper limit reached: receipt written");
    WriteReceipt();
  }
}

void SimPrinter::Impl::Advance(int d) {
  if (d <= 0) return;
  if (pageMode) {
    cy += d;
    return;
  }
  if (!CheckReady()) return;
  if (paper.Pos() + d > paper.MaxHeight()) {
    Note("paper limit reached: receipt written");
    WriteReceipt();
    // The full feed is applied to the new sheet, not just the part that did not fit, but at most
    // one sheet.
    d = std::min(d, paper.MaxHeight());
  }
  paper.MoveTo(paper.Pos() + d);
}

void SimPrinter::Impl::ReverseFeed(int d) {
  if (pageMode) {
    cy = std::max(0, cy - d);
    return;
  }
  if (!CheckReady()) return;
  paper.MoveTo(std::max(0, paper.Pos() - d));
}

void SimPrinter::Impl::WriteReceipt() {
  // At least one row, so a cut on blank paper still makes an image.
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

void SimPrinter::Impl::Cut(int feed) {
  if (!line.empty()) PrintLine(0);
  // In page mode the pending line goes onto the page and no cut follows.
  if (pageMode) return;
  if (feed > 0) Advance(feed);
  if (!CheckReady()) return;
  WriteReceipt();
}

void SimPrinter::Impl::PageSize() {
  // The page grows to reach the area's lower edge and keeps its dots; a smaller area does not
  // shrink it.
  const int need = std::min(kMaxPageHeight, ay + ady);
  if (page.w == kWidth && page.h >= need) return;
  Bitmap grown(kWidth, std::max(need, page.h));
  if (!page.Empty()) Blit(grown, page, 0, 0);
  page = std::move(grown);
}

// lx runs along the text and ly down the lines, as seen in the print direction. In a 200 x 300
// area at 0,0, a 50 x 20 block at lx 10, ly 0 goes to x 0, y 240 for dir 1 and to x 180, y 10 for
// dir 3.
void SimPrinter::Impl::PageDraw(const Bitmap& blk, int lx, int ly) {
  PageSize();
  const int bw = blk.w, bh = blk.h;
  switch (dir) {
    case 0: Blit(page, blk, ax + lx, ay + ly); break;
    case 1: Blit(page, Rotate270(blk), ax + ly, ay + ady - lx - bw); break;
    case 2: Blit(page, Rotate180(blk), ax + adx - lx - bw, ay + ady - ly - bh); break;
    default: Blit(page, Rotate90(blk), ax + adx - ly - bh, ay + lx); break;
  }
}

void SimPrinter::Impl::PrintPage(bool keep) {
  // Must run while pageMode is still set, or the text would go straight to the paper.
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

// Blanks the current area only; drawing elsewhere on the page stays.
void SimPrinter::Impl::ClearArea() {
  PageSize();
  const int x1 = std::min(page.w, ax + adx);
  for (int y = ay; y < std::min(page.h, ay + ady); ++y)
    if (x1 > ax) std::fill_n(&page.px[static_cast<size_t>(y) * page.w + ax], x1 - ax, 0);
  cy = 0;
  ClearLine();
}

void SimPrinter::Impl::SelfTest() {
  if (!line.empty()) PrintLine(spacing);
  // The sheet changes these settings, so they are saved after the pending line prints in its own
  // style and are restored after the cut.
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
  print(std::string("Cover        ") + (status.cover ? "open" : "closed"));
  print(std::string("Paper        ") +
        (status.paper == kPaperOk ? "ok" : status.paper == kPaperLow ? "near end" : "end"));
  print(std::string("Drawer       ") + (status.drawer ? "open" : "closed"));
  Advance(spacing * 3);
  Cut(0);
  st = saved;
  justify = savedJustify;
  table = savedTable;
  pageMode = savedPage;
}

}  // namespace qlx::sim
