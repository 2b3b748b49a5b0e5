#pragma once
// The virtual QLX printer: byte command decoder, printer state and paper.
// Not thread-safe by itself; the network front end serialises calls with its own mutex.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/common/Bytes.h"

namespace qlx::sim {

struct SimOptions {
  std::string outDir;               // receipts and transcript go here; empty: keep nothing on disk
  bool clearReply = true;           // answer the realtime buffer clear with 37 25 00
  // Identity texts the identification requests (GS I n) answer.
  std::string serial = "QLX0000001";
  std::string firmware = "1.00 QLX80";
  std::string model = "QLX80";
  std::string maker = "QLX";
  // Network identity, reported and changed by the UDP configuration protocol.
  std::string mac = "00:11:62:00:00:01";
  std::string ip = "127.0.0.1";
  std::string netmask = "255.0.0.0";
  std::string gateway = "0.0.0.0";
  bool dhcp = false;
  int dhcpTimeout = 30;
  int printPort = 9100;
  int maxPaperDots = 100000;        // paper length held before it is cut off as a receipt
};

struct NetIdentity {
  std::string mac, ip, netmask, gateway;
  bool dhcp = false;
  int dhcpTimeout = 30;
  int printPort = 9100;
};

class SimPrinter {
 public:
  explicit SimPrinter(SimOptions);
  ~SimPrinter();
  SimPrinter(const SimPrinter&) = delete;
  SimPrinter& operator=(const SimPrinter&) = delete;

  // Bytes received on a print channel (any split, any garbage). Returns the bytes the printer
  // sends back on that channel: identification replies (5F text 00), the realtime-clear reply
  // 37 25 00 (unless switched off), the one-byte status answers (DLE EOT n, GS r n, ESC u n),
  // the status request 1B 76 answered as on the status port, and the 4-byte automatic status
  // block when automatic status is switched on (1D 61 n) and when a command (the drawer kick)
  // changed the state while it is on.
  // While the cover is open, the paper is out or the printer is offline, commands are still
  // decoded and answered but nothing reaches the paper.
  Bytes Feed(BytesView data);

  // State changes from the control socket. Each returns the automatic status block to send on the
  // print channel when automatic status is on and the block changed, else empty.
  Bytes SetCoverOpen(bool open);
  Bytes SetPaper(int state);        // 0 ok, 1 near end, 2 end
  Bytes SetDrawerOpen(bool open);
  Bytes SetOffline(bool offline);
  Bytes SetError(int kind);         // 0 none, 1 cutter, 2 recoverable, 3 unrecoverable
  Bytes SetFeeding(bool feeding);
  void SetClearReply(bool on);

  // The automatic status block: 10 + 04 drawer sensor high, + 08 cannot print (offline, cover
  // open or paper end), + 20 cover open, + 40 feeding; 00; 03 paper near end or 0C paper end; 0F.
  std::array<uint8_t, 4> StatusBlock() const;
  // Answer to 1B 76 on the status port: first byte 14 all well, else by precedence 3C cover
  // open, 5C feeding, 10 drawer open, 1C offline; 00; 0C paper end or 03 near end; 0F.
  std::array<uint8_t, 4> StatusPortReply() const;
  bool DrawerOpen() const;
  bool CoverOpen() const;
  int PaperState() const;
  bool Offline() const;
  bool AutoStatus() const;          // automatic status back enabled (1D 61 n, n != 0)
  std::string StateText() const;    // several "key value" lines for the control socket

  // Call when the print channel has been quiet for a moment (some tens of milliseconds): bar code
  // data sent without a terminator ends there, and the transcript catches up. Returns replies.
  Bytes Idle();

  // A new print connection starts: a half-received command from the last one is dropped (an
  // image in progress prints the rows that arrived, as the printer would).
  void ResetStream();

  void Finish();                    // write what is on the paper as the last receipt
  int ReceiptsWritten() const;

  NetIdentity Identity() const;
  void SetIdentity(const NetIdentity&);
  std::string Serial() const;
  std::string Firmware() const;

  // For tests and the benchmark: the transcript lines so far and the paper in progress
  // (one byte per dot, 0 white, 1 black; width 576).
  std::string TranscriptText() const;
  int PaperWidth() const;
  int PaperHeight() const;
  uint8_t Dot(int x, int y) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlx::sim
