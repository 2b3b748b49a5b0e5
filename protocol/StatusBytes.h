#pragma once
// The status part of the printer's command catalogue: the named bits of every status byte the
// printer sends (automatic status blocks, realtime status answers, process ID replies, the
// status port's answer) and the one decoder of each. Every reader in the driver and in Setup
// decodes status here, so two readers cannot disagree on what a byte means. Header only, so a
// program that links nothing else of the printer's language can still decode status.
#include <array>
#include <cstdint>

namespace qlx::status {

// ---- automatic status block (GS a n): four bytes, sent whenever the status changes ----
// First byte: bit 4 set and bits 0, 1 and 7 clear. The other three: bits 4 and 7 clear.
inline constexpr uint8_t kBlockFixedMask = 0x93;
inline constexpr uint8_t kBlockFixed = 0x10;
inline constexpr uint8_t kBlockTailMask = 0x90;
// First byte.
inline constexpr uint8_t kBlockDrawerSensor = 0x04;  // drawer-kick connector pin 3 high
inline constexpr uint8_t kBlockCannotPrint = 0x08;   // off line: cover open, paper out or error
inline constexpr uint8_t kBlockCoverOpen = 0x20;
inline constexpr uint8_t kBlockFeedButton = 0x40;
// Second byte: errors. An error also takes the printer off line (first byte).
inline constexpr uint8_t kBlockCutterError = 0x08;
inline constexpr uint8_t kBlockUnrecoverableError = 0x20;
inline constexpr uint8_t kBlockRecoverableError = 0x40;  // clears by itself (a head too hot)
// Third byte.
inline constexpr uint8_t kBlockPaperNearEnd = 0x03;
inline constexpr uint8_t kBlockPaperEnd = 0x0C;
inline constexpr int kBlockLength = 4;

constexpr bool IsBlockStart(uint8_t b) { return (b & kBlockFixedMask) == kBlockFixed; }
constexpr bool IsBlockTail(uint8_t b) { return (b & kBlockTailMask) == 0; }

struct Block {
  bool drawerSensor = false;
  bool cannotPrint = false;
  bool coverOpen = false;
  bool feedButton = false;
  bool paperEnd = false;
  bool paperNearEnd = false;
  bool cutterError = false;
  bool unrecoverableError = false;
  bool recoverableError = false;
  // The printer stopped printing: it cannot print, its cover is open or its paper ran out.
  constexpr bool Stopped() const { return cannotPrint || coverOpen || paperEnd; }
};

constexpr Block DecodeBlock(const uint8_t* b) {
  Block s;
  s.drawerSensor = (b[0] & kBlockDrawerSensor) != 0;
  s.cannotPrint = (b[0] & kBlockCannotPrint) != 0;
  s.coverOpen = (b[0] & kBlockCoverOpen) != 0;
  s.feedButton = (b[0] & kBlockFeedButton) != 0;
  s.paperEnd = (b[2] & kBlockPaperEnd) != 0;
  s.paperNearEnd = (b[2] & kBlockPaperNearEnd) != 0;
  s.cutterError = (b[1] & kBlockCutterError) != 0;
  s.unrecoverableError = (b[1] & kBlockUnrecoverableError) != 0;
  s.recoverableError = (b[1] & kBlockRecoverableError) != 0;
  return s;
}

// ---- realtime status answer (DLE EOT 1): one byte, bits 1 and 4 set, 0 and 7 clear ----
inline constexpr uint8_t kRealtimeFixedMask = 0x93;
inline constexpr uint8_t kRealtimeFixed = 0x12;
inline constexpr uint8_t kRealtimeCannotPrint = 0x08;  // off line

constexpr bool IsRealtimeAnswer(uint8_t b) { return (b & kRealtimeFixedMask) == kRealtimeFixed; }
// The printer could print when it read the request.
constexpr bool RealtimeReady(uint8_t b) { return (b & kRealtimeCannotPrint) == 0; }

// ---- replies that start with 37: process ID (37 22 d1 d2 d3 d4 00), buffer clear (37 25 00) ----
inline constexpr uint8_t kReplyStart = 0x37;
inline constexpr uint8_t kProcessIdReply = 0x22;
// Process IDs: four digits 20..7E in base 95, first digit first.
inline constexpr uint8_t kProcessIdDigit0 = 0x20;
inline constexpr uint32_t kProcessIdBase = 95;
inline constexpr uint32_t kProcessIdLimit = kProcessIdBase * kProcessIdBase * kProcessIdBase * kProcessIdBase;

inline void EncodeProcessId(uint32_t id, char (&out)[4]) {
  for (int k = 3; k >= 0; --k) {
    out[k] = static_cast<char>(kProcessIdDigit0 + id % kProcessIdBase);
    id /= kProcessIdBase;
  }
}
// The five bytes after 37 22: four digits and the closing 00. false when they are not a reply.
constexpr bool DecodeProcessId(const uint8_t (&bytes)[5], uint32_t& id) {
  id = 0;
  bool valid = bytes[4] == 0;
  for (int k = 0; k < 4; ++k) {
    valid = valid && bytes[k] >= kProcessIdDigit0 && bytes[k] < kProcessIdDigit0 + kProcessIdBase;
    id = id * kProcessIdBase + static_cast<uint32_t>(bytes[k] - kProcessIdDigit0);
  }
  return valid;
}

// ---- identification replies: 5F text 00 ----
inline constexpr uint8_t kTextReplyStart = 0x5F;

// ---- the status port's answer (TCP port 4000, request 1B 76): four bytes B0..B3 ----
// Laid out as the automatic status block. The status dialog reads some whole first bytes: these
// are the values it knows; the rest it reads by the block's bits.
inline constexpr std::array<uint8_t, 4> kPortAnswerNone = {0xFF, 0xFF, 0xFF, 0xFF};  // no answer
inline constexpr std::array<uint8_t, 4> kPortAnswerAllWell = {0x14, 0x00, 0x00, 0x0F};
inline constexpr uint8_t kPortCoverOpen = 0x3C;
inline constexpr uint8_t kPortDrawerOpen = 0x10;
inline constexpr uint8_t kPortFeedButton = 0x5C;  // feed button held: printing waits
inline constexpr uint8_t kPortPaperEnd = 0x0C;    // B2

struct PortAnswer {
  enum class First { Other, CoverOpen, DrawerOpen, FeedButton };
  bool none = false;     // all four bytes FF: the printer did not answer
  bool allWell = false;  // 14 00 00 0F
  bool paperEnd = false;
  First first = First::Other;
  Block bits;            // the four bytes by the automatic status block's bits
};

constexpr PortAnswer DecodePortAnswer(const std::array<uint8_t, 4>& b) {
  PortAnswer a;
  a.none = b == kPortAnswerNone;
  a.allWell = b == kPortAnswerAllWell;
  a.paperEnd = b[2] == kPortPaperEnd;
  a.first = b[0] == kPortCoverOpen    ? PortAnswer::First::CoverOpen
            : b[0] == kPortDrawerOpen ? PortAnswer::First::DrawerOpen
            : b[0] == kPortFeedButton ? PortAnswer::First::FeedButton
                                      : PortAnswer::First::Other;
  a.bits = DecodeBlock(b.data());
  return a;
}

}  // namespace qlx::status
