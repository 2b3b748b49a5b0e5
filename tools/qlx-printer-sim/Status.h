#pragma once
// The printer's status conditions and the bytes that report them: the automatic status block, the
// status port's answer, the realtime status bytes and the one-byte answers of GS r.
#include <array>
#include <cstdint>

namespace qlx::sim {

// Bits of the automatic status block (4 bytes).
namespace asb {
constexpr uint8_t kFixed0 = 0x10;           // byte 0: always set
constexpr uint8_t kDrawerHigh = 0x04;       // byte 0: drawer sensor (connector pin 3) high
constexpr uint8_t kCannotPrint = 0x08;      // byte 0: offline, cover open or paper end
constexpr uint8_t kCoverOpen = 0x20;        // byte 0
constexpr uint8_t kFeeding = 0x40;          // byte 0: feed button held
constexpr uint8_t kCutterError = 0x08;      // byte 1: the autocutter failed
constexpr uint8_t kUnrecoverable = 0x20;    // byte 1: an error only a service can clear
constexpr uint8_t kRecoverable = 0x40;      // byte 1: an error that clears by itself (head too hot)
constexpr uint8_t kPaperNearEnd = 0x03;     // byte 2
constexpr uint8_t kPaperEnd = 0x0C;         // byte 2
constexpr uint8_t kFixed3 = 0x0F;           // byte 3: always this value
// What GS a n asks to be reported (bits of n).
constexpr int kWatchDrawer = 0x01;
constexpr int kWatchOnline = 0x02;          // offline, cover and feeding (byte 0)
constexpr int kWatchErrors = 0x04;          // byte 1
constexpr int kWatchPaper = 0x08;           // byte 2
}  // namespace asb

// First byte of the status port's answer to 1B 76, by precedence.
namespace port {
constexpr uint8_t kAllWell = 0x14;
constexpr uint8_t kCoverOpen = 0x3C;
constexpr uint8_t kFeeding = 0x5C;
constexpr uint8_t kDrawerOpen = 0x10;
constexpr uint8_t kOffline = 0x1C;
}  // namespace port

// Realtime status bytes (DLE EOT n).
namespace rt {
constexpr uint8_t kFixed = 0x12;            // bits 1 and 4 are always set
constexpr uint8_t kDrawerHigh = 0x04;       // n 1
constexpr uint8_t kOffline = 0x08;          // n 1
constexpr uint8_t kCoverOpen = 0x04;        // n 2
constexpr uint8_t kFeeding = 0x08;          // n 2
constexpr uint8_t kPrintStopped = 0x20;     // n 2: stopped for paper end
constexpr uint8_t kPaperNearEnd = 0x0C;     // n 4
constexpr uint8_t kPaperEnd = 0x60;         // n 4
constexpr uint8_t kErrorOccurred = 0x40;    // n 2
// n 3: the error bits of the automatic status block's byte 1.
}  // namespace rt

enum PaperLevel { kPaperOk = 0, kPaperLow = 1, kPaperOut = 2 };
enum ErrorKind { kNoError = 0, kCutterError = 1, kRecoverableError = 2, kUnrecoverableError = 3 };

struct PrinterStatus {
  bool cover = false, drawer = false, offline = false, feeding = false;
  int paper = kPaperOk;
  int error = kNoError;             // a printer in error stops printing until it is cleared
  int autoStatus = 0;               // GS a n: which changes go back unasked

  bool Ready() const { return !cover && paper != kPaperOut && !offline && error == kNoError; }
  uint8_t ErrorBits() const;        // byte 1 of the block, the answer to DLE EOT 3
  std::array<uint8_t, 4> Block() const;
  std::array<uint8_t, 4> PortReply() const;
  // DLE EOT n; -1 for an n the printer does not answer.
  int Realtime(int n) const;
  uint8_t DrawerByte() const { return drawer ? 0x01 : 0x00; }
  // Whether the change from `before` to the block now is one automatic status reports.
  bool Reports(const std::array<uint8_t, 4>& before) const;
};

}  // namespace qlx::sim
