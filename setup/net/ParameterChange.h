#pragma once
// Set Parameters of the printer's new IP settings, from the first datagram to the rescan: the
// parameter datagrams (waited for at most ParameterWaitMs), the reboot command after
// RebootDelayMs, the printer's restart (RebootWaitMs), then up to RescanAttempts discoveries of
// RescanWaitMs each until a reply arrives. The owner's thread drives it with Tick() and shows
// WaitText(); every step runs in a Worker, and Stop() (or destruction) ends it at once.
#include <atomic>
#include <chrono>
#include <string>

#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "setup/net/Worker.h"

namespace qlx::setup::net {

// What is sent: taken from the printer's table row, the three addresses as the user typed them.
struct ParameterRequest {
  std::string ip, subnetMask, gateway, mac;
};

class ParameterChange {
 public:
  enum class Phase { Idle, Sending, Failed, Changed, Rebooting, Rescanning, Finished };
  using Clock = std::chrono::steady_clock;

  explicit ParameterChange(NetSettings settings) : settings_(std::move(settings)) {}
  ~ParameterChange() { Stop(); }

  // Checks the request and starts the parameter datagrams. Returns "" when started, else the text
  // to show (nothing was sent): a MAC that is not twelve hexadecimal digits, an address that is
  // not dotted IPv4, an access code or tag of the wrong length.
  std::string Begin(const ParameterRequest& request);
  // Advances by the clock and answers the phase now. Failed and Changed wait for the owner:
  // after Changed, Reboot() goes on.
  Phase Tick();
  void Reboot();
  // Ends whatever runs; the phase goes back to Idle (a finished rescan keeps its replies).
  void Stop();

  Phase CurrentPhase() const { return phase_; }
  // The wait window's text for now: alternates every 500 ms (200 ms while rebooting) between the
  // text with and without "Please wait...". Empty when no wait window shows.
  std::string WaitText() const;
  // The rescan's replies; complete once Finished.
  const ReplyStore& Replies() const { return replies_; }

 private:
  void StartRescanAttempt();

  NetSettings settings_;
  Phase phase_ = Phase::Idle;
  Clock::time_point phaseStart_{}, deadline_{};
  MacBytes mac_{};
  std::vector<Bytes> datagrams_;
  Worker worker_;
  enum Result { kPending, kSent, kNotSent };
  std::atomic<int> result_{kPending};
  int attempt_ = 0;
  ReplyStore replies_;
};

}  // namespace qlx::setup::net
