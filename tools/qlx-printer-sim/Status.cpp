/*
 * Turns the condition flags of PrinterStatus into the bytes a host reads. Each answer is computed
 * afresh and the flags are never altered here. A caller that wants to report a change must
 * therefore take Block() first, change the flags, then hand the old block to Reports(), as
 * SimPrinter::Impl::Change does.
 */
#include "Status.h"

namespace qlx::sim {

std::array<uint8_t, 4> PrinterStatus::Block() const {
  uint8_t b0 = asb::kFixed0;
  if (drawer) b0 |= asb::kDrawerHigh;
  if (!Ready()) b0 |= asb::kCannotPrint;
  if (cover) b0 |= asb::kCoverOpen;
  if (feeding) b0 |= asb::kFeeding;
  const uint8_t b2 = paper == kPaperLow ? asb::kPaperNearEnd : paper == kPaperOut ? asb::kPaperEnd : 0x00;
  return {b0, ErrorBits(), b2, asb::kFixed3};
}

uint8_t PrinterStatus::ErrorBits() const {
  switch (error) {
    case kCutterError: return asb::kCutterError;
    case kRecoverableError: return asb::kRecoverable;
    case kUnrecoverableError: return asb::kUnrecoverable;
    default: return 0x00;
  }
}

// Byte 0 has room for one condition, so order decides: cover and drawer both open give 3C. Paper
// end shows only in byte 2, so alone it gives 14 00 0C 0F.
std::array<uint8_t, 4> PrinterStatus::PortReply() const {
  uint8_t b0 = port::kAllWell;
  if (cover) b0 = port::kCoverOpen;
  else if (feeding) b0 = port::kFeeding;
  else if (drawer) b0 = port::kDrawerOpen;
  else if (offline || error != kNoError) b0 = port::kOffline;
  const uint8_t b2 = paper == kPaperOut ? asb::kPaperEnd : paper == kPaperLow ? asb::kPaperNearEnd : 0x00;
  return {b0, ErrorBits(), b2, asb::kFixed3};
}

int PrinterStatus::Realtime(int n) const {
  uint8_t r = rt::kFixed;
  switch (n) {
    case 1:
      if (drawer) r |= rt::kDrawerHigh;
      if (!Ready()) r |= rt::kOffline;
      break;
    case 2:
      if (cover) r |= rt::kCoverOpen;
      if (feeding) r |= rt::kFeeding;
      if (paper == kPaperOut) r |= rt::kPrintStopped;
      if (error != kNoError) r |= rt::kErrorOccurred;
      break;
    case 3: r |= ErrorBits(); break;
    case 4:
      // Paper end sets both pairs of bits: 12 | 0C | 60 = 7E.
      if (paper >= kPaperLow) r |= rt::kPaperNearEnd;
      if (paper == kPaperOut) r |= rt::kPaperEnd;
      break;
    default: return -1;
  }
  return r;
}

bool PrinterStatus::Reports(const std::array<uint8_t, 4>& before) const {
  const auto after = Block();
  if (!autoStatus || before == after) return false;
  // Byte 0 mixes two watch groups, hence the mask. With n = 1, opening the cover turns 10 into 38,
  // but 28 & 04 is 0, so nothing is reported.
  uint8_t mask0 = 0;
  if (autoStatus & asb::kWatchDrawer) mask0 |= asb::kDrawerHigh;
  if (autoStatus & asb::kWatchOnline) mask0 |= asb::kCannotPrint | asb::kCoverOpen | asb::kFeeding;
  return ((before[0] ^ after[0]) & mask0) ||
         ((autoStatus & asb::kWatchErrors) && before[1] != after[1]) ||
         ((autoStatus & asb::kWatchPaper) && before[2] != after[2]);
}

}  // namespace qlx::sim
