// What each decoded command does to the virtual printer.
#include "SimPrinterImpl.h"

namespace qlx::sim {

// Drops what has arrived but is not yet on paper: the line, the stored graphics and, in page mode,
// the page. Styles, margins, mode and dots already on the paper stay. RtClear and FeedBytes both
// call this after setting lastClearEnd, so one clear sequence acts once.
void SimPrinter::Impl::DoClear() {
  ClearLine();
  graphics = Bitmap();
  if (pageMode) page = Bitmap();
  if (!opt.clearReply) return;
  ReplyByte(0x37);
  ReplyByte(0x25);
  ReplyByte(0x00);
}

// Lays out each byte of the run through the selected code table while collecting the run as UTF-8
// for the transcript. Lines can wrap and print before the run ends. Data left over from a bar code
// comes through here too.
void SimPrinter::Impl::OnText(BytesView run) {
  const auto& t = tables.Table(table);
  std::string utf8;
  utf8.reserve(run.size());
  for (char ch : run) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t cp = t[b];
    // The tables hold 0 for control bytes, so such a byte prints as a question mark.
    if (cp == 0) cp = U'?';
    // ASCII is its own UTF-8 encoding, so this path needs no temporary string.
    if (cp < 0x80) utf8 += static_cast<char>(cp);
    else utf8 += ToUtf8(cp);
    AddChar(cp);
  }
  tr.Text(utf8);
}

// Logs the command before running it, so notes raised on the way follow its transcript line.
// Commands that place a block print the pending line first, which puts the block below the text.
void SimPrinter::Impl::OnCommand(const Cmd& c) {
  tr.Line(Transcript::Format(c));
  const int a = c.p[0], b = c.p[1];
  switch (c.op) {
    case Op::LF: PrintLine(spacing); break;
    case Op::CR: break;  // the line prints at LF; CR alone does nothing here
    case Op::HT: {
      // Stops count characters of the current width. With a width of 12 and lineW 100 the column
      // is 8, the next default stop is 16 and the gap is 16 * 12 - 100 = 92 dots. The max guards
      // the division against zero.
      const int cw = std::max(1, CharWidth());
      const int col = lineW / cw;
      for (int t : tabs)
        if (t > col) {
          AddGap(t * cw - lineW);
          break;
        }
      break;
    }
    // FF prints the page and leaves page mode; PrintPage below keeps both page and mode, so the
    // same page can print again.
    case Op::FF: if (pageMode) PrintPage(false); break;
    case Op::CAN: if (pageMode) ClearArea(); break;
    case Op::Nul: break;
    case Op::AltS1: break;  // alternative-mode command: nothing visible on paper
    case Op::PrintPage: if (pageMode) PrintPage(true); break;
    case Op::RightSpacing: st.rightSpacing = a; break;
    // One byte sets font, emphasis, size and underline together, and a 0 bit switches its item
    // off: 0x38 gives font A, emphasis, double height, double width and no underline.
    case Op::PrintMode:
      st.font = (a & 1) ? kFontB : kFontA;
      st.emph = a & 0x08;
      st.hm = (a & 0x10) ? 2 : 1;
      st.wm = (a & 0x20) ? 2 : 1;
      st.ul = (a & 0x80) ? 1 : 0;
      break;
    // The target counts from the line start and the gap from the current position: a 44, b 1 is
    // 300, so lineW 100 gives a gap of 200. A target behind the position does nothing, as AddGap
    // ignores negative widths.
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
    // Replaces the whole list, keeping what comes before the first value that fails to ascend: 8,
    // 16, 12, 24 sets 8 and 16. HT relies on the order, since it takes the first stop past its
    // column.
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
    // High byte first here, unlike positions and margins: a 1, b 44 feeds 300 dots.
    case Op::FeedUnits: PrintLine((a << 8) | b); break;
    case Op::FeedDots: PrintLine(a); break;
    case Op::FeedLines:
      // The pending line uses up the first spacing and the rest is plain feed: 3 lines at spacing
      // 30 feed 30 + 60 = 90 dots, or more if the line is taller than 30. With 0 only the line's
      // own height is fed.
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
      // The line prints before the switch, because PrintLine would otherwise draw it on the page.
      // A repeated command keeps the current page and position.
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
      // Leaves page mode without printing: both the page and the pending line are discarded.
      if (pageMode) {
        ClearLine();
        pageMode = false;
        page = Bitmap();
      }
      break;
    case Op::PageDirection:
      if (Sel(a) <= 3) {
        // PageDraw reads dir when the line prints, so waiting text must go out before the
        // direction changes.
        if (pageMode && !line.empty()) PrintLine(spacing);
        dir = Sel(a);
        cy = 0;
      }
      break;
    case Op::Rotate90: st.rot = Sel(a) == 1; break;
    case Op::PageArea: {
      // Waiting text belongs to the old area, so it is drawn before the area moves.
      if (pageMode && !line.empty()) PrintLine(spacing);
      const int x = c.p[0] | c.p[1] << 8, y = c.p[2] | c.p[3] << 8;
      const int dx = c.p[4] | c.p[5] << 8, dy = c.p[6] | c.p[7] << 8;
      if (dx == 0 || dy == 0) break;  // an empty area is refused
      // The start is limited before the size, which depends on it: an x beyond the paper becomes
      // kWidth - 1 and leaves a width of 1.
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
    case Op::PeripheralStatus: ReplyByte(status.DrawerByte()); break;
    case Op::StatusRequest: {
      const auto r = status.PortReply();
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
    case Op::ProcessId:
      // GS ( H 6 0 48 48 d1..d4: answered with 37 22 d1..d4 00 once everything before it has
      // printed. Output dropped while the printer could not print never will, so then no answer
      // comes: the realtime answers after it show the host what did not print.
      if (c.data.size() == 6 && c.data[0] == '0' && c.data[1] == '0') {
        if (!droppedSinceProcessId) {
          ReplyByte(0x37);
          ReplyByte(0x22);
          Reply(c.data.substr(2, 4));
          ReplyByte(0x00);
        }
        // Cleared after the test, so one loss withholds one answer and the next request starts
        // afresh.
        droppedSinceProcessId = false;
      }
      break;
    case Op::Size:
      // Each factor is stored as 0 to 7 for 1 to 8 times: 0x12 gives width 2 and height 3.
      st.wm = ((a >> 4) & 7) + 1;
      st.hm = (a & 7) + 1;
      break;
    case Op::AbsVertical: if (pageMode) cy = a | b << 8; break;
    case Op::RelVertical:
      // The value is signed 16 bit: a 246, b 255 is -10 and moves up 10 dots, stopping at the top
      // of the area.
      if (pageMode) cy = std::max(0, cy + static_cast<int16_t>(a | b << 8));
      break;
    case Op::PrintImage: {
      // Bit 0 doubles the width and bit 1 the height. The downloaded image is kept and can be
      // printed again.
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
      // PrintLine reads the margin when the line prints, so a change in mid-line would shift text
      // already laid out; it is ignored until the line is empty.
      if (line.empty()) leftMargin = std::min(a | b << 8, kWidth - 1);
      break;
    case Op::MotionUnits: break;
    case Op::Cut: {
      const int m = a;
      // Only these four modes carry a feed amount: a 66, b 100 feeds 100 dots before cutting.
      Cut(m == 65 || m == 66 || m == 97 || m == 98 ? b : 0);
      break;
    }
    case Op::AreaWidth:
      if (line.empty()) areaWidth = std::clamp(a | b << 8, 1, kWidth);
      break;
    case Op::AutoStatus: {
      // Every GS a with items enabled sends the current block at once, as a printer does even
      // when the setting is unchanged; later blocks follow changes.
      status.autoStatus = a;
      if (a != 0) {
        const auto block = status.Block();
        Reply(BytesView(reinterpret_cast<const char*>(block.data()), block.size()));
      }
      break;
    }
    case Op::Smoothing: break;
    case Op::HriFont: bc.hriFont = Sel(a) & 1; break;
    case Op::BarHeight:
      if (a >= 1) bc.height = a;
      else Note("bar code height 0 is out of range: ignored");
      break;
    case Op::BarWidth:
      if (a >= 1 && a <= 6) bc.module = a;
      else Note("bar code module width " + std::to_string(a) + " is out of range: ignored");
      break;
    case Op::Barcode: {
      if (!line.empty()) PrintLine(0);
      const std::string what = std::string(BarcodeName(a)) + " bar code not printed: ";
      if (c.unterminated) {
        Note(what + "data not ended by NUL");
        break;
      }
      // Works on a copy, so this symbol's format and data do not enter the lasting settings in bc.
      BarcodeRequest r = bc;
      r.format = a;
      r.data.assign(c.data.data(), c.data.size());
      std::string why;
      Bytes rest;
      Bitmap blk = RenderBarcode(r, font, &why, &rest);
      // An empty bitmap means the symbol could not be drawn and why says so. One that is too wide
      // is refused whole, since a clipped bar code would not scan.
      if (blk.Empty()) {
        Note(what + why);
      } else if (blk.w > LineLimit()) {
        Note(what + "wider than the print area");
      } else {
        PlaceBlock(blk);
      }
      // Leftover data prints as ordinary text below the symbol, even if the symbol itself was
      // refused.
      if (!rest.empty()) {
        Note("Code 128 symbol ended at a character outside its code set");
        OnText(rest);
      }
      break;
    }
    case Op::StatusTransmit:
      // Item 1 sends the third byte of the block used by automatic status; item 2 sends the same
      // byte as PeripheralStatus.
      if (Sel(a) == 1) ReplyByte(status.Block()[2]);
      else if (Sel(a) == 2) ReplyByte(status.DrawerByte());
      break;
    case Op::MarkFeed: if (!line.empty()) PrintLine(0); break;
    case Op::Macro: break;
    case Op::NvPrint: {
      if (!line.empty()) PrintLine(0);
      const int m = Sel(b) & 3;
      // Images count from 1. One that was too large holds an empty bitmap in its place, so later
      // images keep their numbers.
      if (a >= 1 && static_cast<size_t>(a) <= nv.size() && !nv[static_cast<size_t>(a - 1)].Empty())
        PlaceBlock(ScaleUp(nv[static_cast<size_t>(a - 1)], m & 1 ? 2 : 1, m & 2 ? 2 : 1));
      else
        Note("NV image " + std::to_string(a) + " is not defined");
      break;
    }
    case Op::NvDefine:
      nv.clear();
      // OnBulkBegin measures new images against this total, so it must restart with the list.
      nvDots = 0;
      break;
    case Op::RtStatus: RealtimeStatus(a); break;
    case Op::RtRequest: break;
    case Op::RtPulse: Kick(); break;
    case Op::RtPowerOff: break;
    case Op::RtClear:
      // FeedBytes compares this with its own byte count to see whether the decoder has already
      // acted on the sequence.
      lastClearEnd = c.end;
      DoClear();
      break;
    case Op::RtOther: break;
    case Op::Qr: case Op::Pdf417: Symbol2D(c); break;
    case Op::GraphicsDensity:
      // 50 (180 dpi) or 51 (360 dpi) across and down; graphics print dot for dot either way
      if ((a != 50 && a != 51) || (b != 50 && b != 51)) Note("graphics density out of range: ignored");
      break;
    case Op::GraphicsPrint: GraphicsPrint(); break;
    case Op::UnknownFunction: break;
    // bulk headers come through OnBulkBegin
    case Op::BitImage: case Op::DefineImage: case Op::Raster: case Op::NvImage:
    case Op::GraphicsRaster: case Op::GraphicsColumn: break;
  }
}

// GS ( k: the settings and data of QR Code (cn 49) and PDF417 (cn 48), and printing them. A
// parameter out of range leaves the setting as it was, as the printer ignores the command.
void SimPrinter::Impl::Symbol2D(const Cmd& c) {
  // Settings and stored data stay in qr and pdf until ResetModes, so a symbol can be printed again
  // without sending them anew.
  const bool isQr = c.op == Op::Qr;
  const std::string sym = isQr ? "QR Code" : "PDF417";
  const int a = c.p[0], b = c.p[1];
  auto ignored = [&](const std::string& what) { Note(sym + " " + what + " out of range: ignored"); };
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  switch (c.fn) {
    case 65:
      if (isQr) {
        if (in(a, 49, 51) && b == 0) qr.model = a;
        else ignored("model");
        if (a == 49 && b == 0) Note("QR Code model 1 is drawn as model 2");
      } else {
        if (in(a, 0, 30)) pdf.columns = a;
        else ignored("columns");
      }
      break;
    case 66:
      if (a == 0 || in(a, 3, 90)) pdf.rows = a;
      else ignored("rows");
      break;
    case 67:
      if (isQr && in(a, 1, 16)) qr.module = a;
      else if (!isQr && in(a, 2, 8)) pdf.module = a;
      else ignored(isQr ? "module size" : "module width");
      break;
    case 68:
      if (in(a, 2, 8)) pdf.rowHeight = a;
      else ignored("row height");
      break;
    case 69:
      if (isQr) {
        if (in(a, 48, 51)) qr.ecc = a;
        else ignored("error correction");
      } else if ((a == 48 && in(b, 48, 56)) || (a == 49 && in(b, 1, 40))) {
        // The range of b depends on the mode, so both are stored together or not at all: a 48 with
        // b 40 is refused, a 49 with b 40 is taken.
        pdf.eccMode = a;
        pdf.ecc = b;
      } else {
        ignored("error correction");
      }
      break;
    case 70:
      if (in(a, 0, 1)) pdf.truncated = a == 1;
      else ignored("options");
      break;
    case 80:
      if (a != 48) {
        ignored("store mode");
        break;
      }
      (isQr ? qr.data : pdf.data).assign(c.data.data(), c.data.size());
      break;
    case 81: {
      if (a != 48) {
        ignored("print mode");
        break;
      }
      if (!line.empty()) PrintLine(0);
      std::string why;
      // Drawn from the settings in force now, so those sent after the data still count.
      const Bitmap blk = isQr ? RenderQr(qr, &why) : RenderPdf417(pdf, &why);
      if (blk.Empty()) Note(sym + " not printed: " + why);
      else if (blk.w > LineLimit()) Note(sym + " not printed: wider than the print area");
      else PlaceBlock(blk);
      break;
    }
    case 82: Note(sym + " size information not simulated: no answer"); break;
    default: break;
  }
}

// GS ( L / GS 8 L fn 50: prints the graphics stored in the print buffer, which empties it.
void SimPrinter::Impl::GraphicsPrint() {
  if (!line.empty()) PrintLine(0);
  if (graphics.Empty()) {
    Note("no graphics stored: nothing printed");
    return;
  }
  PlaceBlock(graphics);
  // Emptied even if the printer was not ready and nothing was drawn.
  graphics = Bitmap();
}

// Codes 1 to 3 are also accepted as ASCII digits (49 is '1') and get one byte. 0x41 to 0x44 get
// text from the options, and other codes no answer.
void SimPrinter::Impl::Identify(int n) {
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

void SimPrinter::Impl::RealtimeStatus(int n) {
  // A negative result means there is nothing to send.
  const int r = status.Realtime(n);
  if (r >= 0) ReplyByte(r);
}

}  // namespace qlx::sim
