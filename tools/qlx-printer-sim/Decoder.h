#pragma once
// Streaming decoder of the printer's byte command language. Bytes arrive in pieces of any size;
// a command cut by a piece boundary waits for the rest. Bulk data (raster rows, bit-image
// columns, NV images) is handed on record by record, so memory stays bounded whatever the
// headers announce.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"

namespace qlx::sim {

// The realtime buffer clear, the one DLE DC4 8 form the printer acts on.
inline constexpr uint8_t kRealtimeClear[] = {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};

enum class Op {
  // single bytes
  LF, CR, HT, FF, CAN, Nul, AltS1,
  // ESC
  PrintPage, RightSpacing, PrintMode, AbsPos, UserCharSelect, UserCharDefine, BitImage, Underline,
  SpacingDefault, Spacing, Peripheral, UserCharCancel, Init, AltMode, TabSet, Emphasis, FeedUnits,
  DoubleStrike, FeedDots, PageMode, Font, Intl, StandardMode, PageDirection, Rotate90, PageArea,
  ReverseFeedUnits, Justify, PanelSensor, FeedLines, ReverseFeedLines, CutOld, Kick, CodeTable,
  PeripheralStatus, StatusRequest, UpsideDown, EscParen,
  // GS
  Size, AbsVertical, GsParen, TestPrint, ProcessId, DefineImage, PrintImage, Reverse, HriPosition, Identify,
  LeftMargin, MotionUnits, Cut, AreaWidth, RelVertical, AutoStatus, Smoothing, HriFont, BarHeight,
  Barcode, StatusTransmit, Raster, BarWidth, MarkFeed, Macro,
  // GS ( k two-dimensional codes (`fn` says which function), GS ( L / GS 8 L graphics
  Qr, Pdf417, GraphicsDensity, GraphicsPrint, GraphicsRaster, GraphicsColumn,
  // a function a known command does not have (or in a form it does not take), skipped by its
  // length: `name` is the command, `p` its length bytes, `data` what follows them
  UnknownFunction,
  // FS
  NvPrint, NvDefine, NvImage, FsParen, Kanji,
  // DLE
  RtStatus, RtRequest, RtPulse, RtPowerOff, RtClear, RtOther,
};

struct Cmd {
  Op op;
  std::string_view name;        // as the transcript shows it, e.g. "ESC G"
  std::array<int, 10> p{};      // parameter bytes (decimal in the transcript)
  int np = 0;
  BytesView data;               // trailing data: bar code text, tab list, short "(" payloads
  uint64_t end = 0;             // stream offset just past the command
  bool unterminated = false;    // bar code data ended by a byte outside its set, not by NUL
  int fn = 0;                   // GS ( k: the function byte
  bool lengthMismatch = false;  // graphics: the length does not match the image size given
};

class DecoderSink {
 public:
  virtual ~DecoderSink() = default;
  virtual void OnText(BytesView run) = 0;                 // bytes 20..FF between commands
  virtual void OnCommand(const Cmd& c) = 0;
  virtual void OnUnknown(BytesView bytes) = 0;            // bytes no command claims
  // Bulk data after a header: `records` records of `size` bytes, then End (complete or cut off).
  // Data skipped by its length (an unknown function, a refused image) comes as records of any
  // size, announced with size 0.
  virtual void OnBulkBegin(const Cmd& header, int size, int64_t records) = 0;
  virtual void OnBulkRecord(BytesView rec) = 0;
  virtual void OnBulkEnd(bool complete) = 0;
};

class Decoder {
 public:
  explicit Decoder(DecoderSink& sink) : sink_(sink) {}
  void Feed(BytesView data);
  // The line went quiet: a lone "S" of the alternative mode is text after all. (Bar code data
  // stays open until its NUL or its fixed length, as on the printer.)
  void Flush();
  // Drops a half-received command (a new connection, a buffer clear). Bulk data ends unfinished.
  void Abort();
  uint64_t Offset() const { return offset_; }  // bytes fully handled so far

 private:
  enum class Bulk { None, Records, NvHeader, Skip };
  // Parses one item at p (avail bytes). Returns bytes consumed, 0 when more are needed.
  size_t ParseOne(const uint8_t* p, size_t avail, bool flushing);
  size_t ParseEsc(const uint8_t* p, size_t avail);
  size_t ParseGs(const uint8_t* p, size_t avail);
  size_t ParseFs(const uint8_t* p, size_t avail);
  size_t ParseDle(const uint8_t* p, size_t avail);
  size_t Fixed(const uint8_t* p, size_t avail, size_t prefix, int nparams, Op op,
               std::string_view name);
  size_t Unknown(const uint8_t* p, size_t n);
  size_t Paren(const uint8_t* p, size_t avail, Op op, std::string_view name);
  void StartBulk(const Cmd& header, int size, int64_t records);
  void StartSkip(const Cmd& header, uint64_t bytes);
  size_t GsParenK(const uint8_t* p, size_t avail);
  // GS ( L (two length bytes) and GS 8 L (four); `lenBytes` says which.
  size_t Graphics(const uint8_t* p, size_t avail, size_t lenBytes, std::string_view cmd);
  size_t FeedBulk(const uint8_t* p, size_t avail);
  void Run(bool flushing);

  DecoderSink& sink_;
  Bytes buf_;               // bytes not yet handled
  uint64_t offset_ = 0;
  bool alt_ = false;
  bool absorbNul_ = false;  // a NUL right after a cut or a bar code belongs to it
  Bulk bulk_ = Bulk::None;
  int recSize_ = 0;
  int64_t recLeft_ = 0;
  Bytes rec_;               // a record cut by a piece boundary
  int nvLeft_ = 0, nvIndex_ = 0;
  uint64_t skipLeft_ = 0;
};

}  // namespace qlx::sim
