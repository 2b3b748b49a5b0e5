#pragma once
// The thermal printer's command catalogue. Every command byte the engine sends is built from the
// constants here; fixed commands are whole byte strings, parametrised ones are the prefix to which
// the caller appends its parameter bytes.
#include <cstdint>
#include <string_view>

#include "platform/common/Bytes.h"
#include "protocol/DrawerCommands.h"
#include "protocol/StatusBytes.h"

namespace qlx::so::cmd {

using namespace std::string_view_literals;

// Control characters.
inline constexpr char ESC = 0x1B;
inline constexpr char GS = 0x1D;
inline constexpr char FS = 0x1C;
inline constexpr char DLE = 0x10;
inline constexpr char DC4 = 0x14;
inline constexpr char CAN = 0x18;
inline constexpr char LF = 0x0A;
inline constexpr char FF = 0x0C;
inline constexpr char NUL = 0x00;

// Start of a UnifiedPOS escape sequence in print data: ESC "|".
inline constexpr char kEscapeIntroducer = '|';

// ---- enable-time initialisation ----
inline constexpr BytesView kInitialize = "\x1B\x40"sv;
inline constexpr BytesView kEnableAutoStatusBack = "\x1D\x61\x0F"sv;  // all four status groups
inline constexpr BytesView kDisableAutoStatusBack = "\x1D\x61\x00"sv;
inline constexpr BytesView kAlternativeModeEnable = "\x1B\x44\x30"sv;  // sent while PrinterMode != 0

// ---- paper handling ----
inline constexpr BytesView kPartialCut = "\x1D\x56\x01\x00"sv;           // CutPaper
inline constexpr BytesView kCutPrefix = "\x1D\x56"sv;                    // + 00 full / 01 partial
inline constexpr char kCutFull = 0x00;
inline constexpr char kCutPartial = 0x01;
inline constexpr BytesView kFeedAndCut = "\x1B\x4A\x00\x1B\x4A\xFE\x1B\x4A\x24\x1D\x56\x01"sv;
inline constexpr BytesView kMarkFeedToCutter = "\x1D\x0C"sv;
inline constexpr BytesView kFeedDotsPrefix = "\x1B\x4A"sv;               // + n dot rows (0..255)
inline constexpr BytesView kFeedUnitsPrefix = "\x1B\x46\x00"sv;          // + n dots
inline constexpr BytesView kReverseFeedUnitsPrefix = "\x1B\x5C\x00"sv;   // + n dots
inline constexpr BytesView kLineFeed = "\x0A"sv;

// ---- realtime buffer clear and its answer ----
inline constexpr BytesView kRealtimeClearBuffer = "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"sv;
inline constexpr BytesView kRealtimeClearAnswer = "\x37\x25\x00"sv;
// Realtime status request (printer status): answered at once in the order it was read, with bit
// 3 set while the printer cannot print. Sent around queued jobs to confirm their delivery.
inline constexpr BytesView kRealtimeStatusRequest = "\x10\x04\x01"sv;
// Process ID request (+ 4 id bytes, 20..7E): answered 37 22 id 00 in order, and only when every
// byte before it printed. After each queued job, before its status request: the one sign that
// tells a job that printed from one dropped at the moment the printer stopped.
inline constexpr BytesView kProcessIdRequest = "\x1D\x28\x48\x06\x00\x30\x30"sv;

// ---- character tables, fonts, spacing ----
inline constexpr BytesView kSelectCharacterTable = "\x1B\x74"sv;   // + n
inline constexpr BytesView kSelectFont = "\x1B\x4D"sv;             // + 00 font A / 01 font B
inline constexpr char kFontA = 0x00;
inline constexpr char kFontB = 0x01;
inline constexpr BytesView kSetLineSpacing = "\x1B\x33"sv;         // + n dots

// ---- styles ----
inline constexpr BytesView kBoldOn = "\x1B\x47\x01"sv;
inline constexpr BytesView kBoldOff = "\x1B\x47\x00"sv;
inline constexpr BytesView kUnderlineOn = "\x1B\x2D\x01"sv;
inline constexpr BytesView kUnderlineOff = "\x1B\x2D\x00"sv;
inline constexpr BytesView kReverseOn = "\x1D\x42\x01"sv;
inline constexpr BytesView kReverseOff = "\x1D\x42\x00"sv;
inline constexpr BytesView kCharacterSizePrefix = "\x1D\x21"sv;    // + size byte
inline constexpr BytesView kCharacterSizePadding = "\x00\x00\x00"sv;
inline constexpr uint8_t kSizeNormal = 0x00;
inline constexpr uint8_t kSizeDoubleWidth = 0x10;
inline constexpr uint8_t kSizeDoubleHeight = 0x01;
inline constexpr uint8_t kSizeDoubleBoth = 0x11;
inline constexpr BytesView kSizeReset = "\x1D\x21\x00"sv;

// ---- justification ----
inline constexpr BytesView kJustifyPrefix = "\x1B\x61"sv;          // + n
inline constexpr char kJustifyLeft = 0x00;
inline constexpr char kJustifyCentre = 0x01;
inline constexpr char kJustifyRight = 0x02;
inline constexpr BytesView kJustifyLeftCommand = "\x1B\x61\x00"sv;

// ---- DirectIO mode commands ----
inline constexpr BytesView kDirectIO1000 = "\x1B\x41"sv;
inline constexpr BytesView kDirectIO1001 = "\x53\x31"sv;

// ---- identification queries ----
inline constexpr BytesView kRequestSerialNumber = "\x1D\x49\x44"sv;
inline constexpr BytesView kRequestFirmwareVersion = "\x1D\x49\x41"sv;
inline constexpr BytesView kRequestMakerName = "\x1D\x49\x42"sv;
inline constexpr BytesView kRequestModelName = "\x1D\x49\x43"sv;

// ---- the network printer's self test and status request (sent by Setup on a raw socket) ----
inline constexpr BytesView kSelfTestStatusPattern = "\x1D\x28\x41\x02\x00\x00\x02"sv;  // test print: status pattern
inline constexpr BytesView kTransmitPaperStatus = "\x1B\x76"sv;

// ---- bar codes ----
inline constexpr BytesView kBarCodeTextPosition = "\x1D\x48"sv;    // + 00 none / 01 above / 02 below
inline constexpr BytesView kBarCodeTextFontA = "\x1D\x66\x00"sv;
inline constexpr BytesView kBarCodeHeight = "\x1D\x68"sv;          // + n
inline constexpr BytesView kBarCodeModuleWidth = "\x1D\x77"sv;     // + n
inline constexpr BytesView kPrintBarCode = "\x1D\x6B"sv;           // + m ...
inline constexpr char kBarCodeUpcA = 0x00;  // 00..06: data, then NUL
inline constexpr char kBarCodeUpcE = 0x01;
inline constexpr char kBarCodeJan13 = 0x02;
inline constexpr char kBarCodeJan8 = 0x03;
inline constexpr char kBarCodeCode39 = 0x04;
inline constexpr char kBarCodeItf = 0x05;
inline constexpr char kBarCodeCodabar = 0x06;
inline constexpr char kBarCodeCode93 = 0x48;   // + n, data
inline constexpr char kBarCodeCode128 = 0x49;  // + n, "{A" or "{B", data
inline constexpr BytesView kCode128CodeSetA = "\x7B\x41"sv;  // controls, space to underscore
inline constexpr BytesView kCode128CodeSetB = "\x7B\x42"sv;  // space to DEL: lowercase too

// ---- two-dimensional codes: 1D 28 6B pL pH cn fn parameters (pL pH count from cn on) ----
inline constexpr BytesView kSymbolFunction = "\x1D\x28\x6B"sv;  // + pL pH cn fn ...
// QR Code (cn 31): model 2, module size, error correction M, store (+ data), print.
inline constexpr BytesView kQrModel2 = "\x1D\x28\x6B\x04\x00\x31\x41\x32\x00"sv;
inline constexpr BytesView kQrModuleSize = "\x1D\x28\x6B\x03\x00\x31\x43"sv;  // + n dots, 1..16
inline constexpr BytesView kQrErrorCorrectionM = "\x1D\x28\x6B\x03\x00\x31\x45\x31"sv;
inline constexpr BytesView kQrStore = "\x31\x50\x30"sv;  // after kSymbolFunction pL pH; + data
inline constexpr BytesView kQrPrint = "\x1D\x28\x6B\x03\x00\x31\x51\x30"sv;
// PDF417 (cn 30): columns, rows, module width, row height, error correction level, options,
// store (+ data), print.
inline constexpr BytesView kPdf417Columns = "\x1D\x28\x6B\x03\x00\x30\x41"sv;      // + n, 1..30
inline constexpr BytesView kPdf417RowsAutomatic = "\x1D\x28\x6B\x03\x00\x30\x42\x00"sv;
inline constexpr BytesView kPdf417ModuleWidth = "\x1D\x28\x6B\x03\x00\x30\x43"sv;  // + n dots, 2..8
inline constexpr BytesView kPdf417RowHeight = "\x1D\x28\x6B\x03\x00\x30\x44"sv;    // + n module widths, 2..8
inline constexpr BytesView kPdf417ErrorCorrectionLevel = "\x1D\x28\x6B\x04\x00\x30\x45\x30"sv;  // + (30 + level 0..8)
inline constexpr BytesView kPdf417Options = "\x1D\x28\x6B\x03\x00\x30\x46"sv;      // + 00 standard / 01 truncated
inline constexpr BytesView kPdf417Store = "\x30\x50\x30"sv;  // after kSymbolFunction pL pH; + data
inline constexpr BytesView kPdf417Print = "\x1D\x28\x6B\x03\x00\x30\x51\x30"sv;

// ---- images ----
inline constexpr BytesView kPrintRasterImage = "\x1D\x76\x30\x00"sv;  // + xL xH yL yH rows
inline constexpr BytesView kBitImageBand = "\x1B\x2A\x00"sv;          // + nL nH columns, then LF
inline constexpr BytesView kDefineNvBitImages = "\x0A\x1C\x71"sv;     // + n records
// Line spacing of stored band commands: 16 dots between bands, back to 24 after the image.
inline constexpr BytesView kBandLineSpacing = "\x1B\x33\x10\x00"sv;
inline constexpr BytesView kBandsEnd = "\x1B\x61\x00\x1B\x33\x18\x00"sv;

// ---- page mode ----
inline constexpr BytesView kSelectPageMode = "\x1B\x4C"sv;
inline constexpr BytesView kPageModePrintArea = "\x1B\x57"sv;          // + x y dx dy (two bytes each)
inline constexpr BytesView kPageModePrintDirection = "\x1B\x54"sv;     // + n
inline constexpr BytesView kPrintPage = "\x1B\x0C"sv;                 // page mode stays
inline constexpr BytesView kPrintPageAndLeave = "\x0C"sv;             // back to standard mode
inline constexpr BytesView kCancelPageToStandard = "\x18\x1B\x53"sv;
inline constexpr BytesView kCancelPageData = "\x18"sv;

// The drawer kick: protocol/DrawerCommands.h, where the cash drawer reaches it too.

// Appends a two-byte little-endian value (low byte first).
inline void AppendLittleEndian16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace qlx::so::cmd
