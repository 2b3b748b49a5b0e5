#pragma once
// Inside the virtual printer: the state one SimPrinter holds and the parts that work on it.
// The definitions are split by concern: SimLayout.cpp (text lines, paper, page mode),
// SimCommands.cpp (what each decoded command does), SimImages.cpp (raster, bit and NV images),
// SimPrinter.cpp (the byte entry and the public face). Status bits live in Status.h.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Decoder.h"
#include "Paper.h"
#include "RenderBarcode.h"
#include "RenderFont.h"
#include "SimPrinter.h"
#include "Status.h"
#include "Transcript.h"

namespace qlx::sim {

constexpr int kWidth = 576;            // dots across the paper
constexpr int kDefaultSpacing = 30;    // ESC 2: one sixth of an inch
constexpr int kMaxImageRows = 16384;   // raster images are cut off below this
constexpr int kMaxPageHeight = 8192;   // page-mode page
constexpr int kDefaultPageHeight = 1662;
constexpr size_t kMaxNvBytes = 8u << 20;  // NV image memory kept, in dots
constexpr size_t kMaxGlyphCacheBytes = 32u << 20;  // styled glyphs kept (sizes up to 8 x 8)

inline int Sel(int n) { return n >= 48 && n <= 57 ? n - 48 : n; }  // "0".."9" stand for 0..9

struct SimPrinter::Impl final : DecoderSink {
  explicit Impl(SimOptions o);

  // ---- state ----
  SimOptions opt;
  Decoder dec{*this};
  Transcript tr;
  GlyphFont& font = GlyphFont::Shared();
  CodeTables& tables = CodeTables::Shared();
  Paper paper;
  int receipts = 0;

  PrinterStatus status;
  bool alt = false;
  bool notedNotReady = false;
  // Printing was dropped (the printer could not print) since the last process ID request.
  bool droppedSinceProcessId = false;

  struct Style {
    int font = kFontA;
    bool emph = false, dstrike = false, rev = false, rot = false, upside = false;
    int ul = 0, wm = 1, hm = 1, rightSpacing = 0;
  } st;
  int justify = 0, lineJustify = 0, spacing = kDefaultSpacing, leftMargin = 0, areaWidth = kWidth, table = 0;
  std::vector<int> tabs;  // in character columns
  BarcodeRequest bc;
  QrRequest qr;            // GS ( k settings and the stored symbol data
  Pdf417Request pdf;
  Bitmap graphics;         // GS ( L / GS 8 L graphics stored in the print buffer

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

  enum class BulkKind { None, Raster, BitImage, Nv, Define, Graphics, Skip } bulk = BulkKind::None;
  Bitmap bulkImg;
  int bulkIndex = 0, bulkM = 0, bulkRecSize = 0;
  int64_t bulkBytes = 0;
  std::string bulkLine;
  std::string bulkNote;    // why the data is skipped, noted after the command's line
  bool bulkColumns = false;
  int bulkBx = 1, bulkBy = 1;
  bool dropBulk = false;

  std::vector<Bitmap> nv;
  size_t nvDots = 0;
  Bitmap downloaded;

  Bytes out;
  uint64_t fed = 0, lastClearEnd = ~uint64_t{0};
  size_t clearMatch = 0;

  // ---- helpers ----
  int LogicalWidth() const { return dir == 0 || dir == 2 ? adx : ady; }
  int LineLimit() const {
    return pageMode ? LogicalWidth() : std::max(1, std::min(areaWidth, kWidth - leftMargin));
  }
  int CharWidth() const { return kCellW[st.font] * st.wm + st.rightSpacing * st.wm; }
  int JustifyX(int blockW, int limit, int how) const {
    const int room = std::max(0, limit - blockW);
    return how == 1 ? room / 2 : how == 2 ? room : 0;
  }
  void Note(const std::string& s) { tr.Line("# " + s); }

  // Runs a state change; the block goes back when automatic status covers what changed.
  template <typename F>
  Bytes Change(F&& f) {
    const auto before = status.Block();
    f();
    if (before != status.Block()) notedNotReady = false;
    if (!status.Reports(before)) return {};
    const auto after = status.Block();
    return Bytes(reinterpret_cast<const char*>(after.data()), after.size());
  }

  void Reply(BytesView b) { out.append(b); }
  void ReplyByte(int b) { out += static_cast<char>(b); }
  void ReplyText(const std::string& s) {
    out += '\x5F';
    out += s;
    out += '\0';
  }
  void Kick() { out += Change([&] { status.drawer = true; }); }

  // ---- text lines, paper and page mode (SimLayout.cpp) ----
  bool CheckReady();
  void ResetModes();
  void ClearLine();
  const Bitmap& StyledGlyph(char32_t cp);
  void AddCell(const Cell& c);
  void AddChar(char32_t cp);
  void AddGap(int w);
  Bitmap ComposeLine();
  // Prints the line buffer and feeds at least `feed` dots (the line's own height if taller).
  void PrintLine(int feed);
  // Places a finished block (bar code, raster or NV image) at the print position.
  void PlaceBlock(const Bitmap& blk);
  void EnsureRoom(int h);
  void Advance(int d);
  void ReverseFeed(int d);
  void WriteReceipt();
  void Cut(int feed);
  void PageSize();
  void PageDraw(const Bitmap& blk, int lx, int ly);
  void PrintPage(bool keep);
  void ClearArea();
  void SelfTest();

  // ---- commands (SimCommands.cpp) ----
  void DoClear();
  void OnText(BytesView run) override;
  void OnCommand(const Cmd& c) override;
  void Identify(int n);
  void RealtimeStatus(int n);
  void Symbol2D(const Cmd& c);
  void GraphicsPrint();
  void OnUnknown(BytesView bytes) override { tr.Line(Transcript::FormatUnknown(bytes)); }

  // ---- images (SimImages.cpp) ----
  void OnBulkBegin(const Cmd& h, int size, int64_t records) override;
  void OnBulkRecord(BytesView rec) override;
  void OnBulkEnd(bool complete) override;

  // ---- entry (SimPrinter.cpp) ----
  void FeedBytes(BytesView data);
};

}  // namespace qlx::sim
