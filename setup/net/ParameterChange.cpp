/*
 * Moves a printer to new IP settings as a state machine the owner polls. Begin, Reboot and
 * StartRescanAttempt each set a phase and a deadline and give the network work to one Worker, and
 * Tick moves on by the clock. Worker and owner share datagrams_ and replies_ without a lock, so
 * the owner has to join the worker before it changes or reads them.
 */
#include "setup/net/ParameterChange.h"

#include "setup/net/NetJobs.h"

namespace qlx::setup::net {

std::string ParameterChange::Begin(const ParameterRequest& request) {
  Stop();
  auto mac = MacFromText(request.mac);
  if (!mac) return "The printer reported no valid MAC address (twelve hexadecimal digits); its settings cannot be changed.";
  for (const std::string* a : {&request.ip, &request.subnetMask, &request.gateway})
    if (!IsDottedIpv4(*a)) return "\"" + *a + "\" is not an IP address (four numbers 0 to 255 separated by dots).";
  const Secrets secrets{settings_.accessCode, settings_.tag};
  if (!secrets.Valid()) return "The network access settings of Setup are not valid.";
  mac_ = *mac;
  datagrams_ = ParameterDatagrams(*mac, secrets, request.ip, request.subnetMask, request.gateway);
  replies_ = ReplyStore{};
  attempt_ = 0;
  result_ = kPending;
  phase_ = Phase::Sending;
  phaseStart_ = Clock::now();
  deadline_ = phaseStart_ + std::chrono::milliseconds(settings_.parameterWaitMs);
  worker_.Start([this](Worker& w) { result_ = SendDatagrams(w, settings_, datagrams_) ? kSent : kNotSent; });
  return "";
}

ParameterChange::Phase ParameterChange::Tick() {
  const auto now = Clock::now();
  switch (phase_) {
    case Phase::Sending:
      if (result_ == kPending && now < deadline_) break;
      // The join comes before the clear because the worker sends straight from datagrams_. result_
      // is read again afterwards, so a send that completes right at the deadline still counts.
      worker_.Stop();
      datagrams_.clear();
      phase_ = result_ == kSent ? Phase::Changed : Phase::Failed;
      break;
    case Phase::Rebooting:
      if (now < deadline_) break;
      worker_.Stop();
      StartRescanAttempt();
      break;
    case Phase::Rescanning:
      if (now < deadline_) break;
      worker_.Stop();  // the replies are read only once the receiving worker has ended
      // With rescanAttempts at 3, attempts 1 to 3 run and then the phase ends with an empty store;
      // 0 still gives one attempt, as the first starts without this check.
      if (replies_.count == 0 && attempt_ < settings_.rescanAttempts) StartRescanAttempt();
      else phase_ = Phase::Finished;
      break;
    default:
      break;
  }
  return phase_;
}

void ParameterChange::Reboot() {
  if (phase_ != Phase::Changed) return;
  phase_ = Phase::Rebooting;
  phaseStart_ = Clock::now();
  // rebootDelayMs runs inside this wait, since both count from now.
  deadline_ = phaseStart_ + std::chrono::milliseconds(settings_.rebootWaitMs);
  const Bytes reboot = RebootDatagram(mac_, Secrets{settings_.accessCode, settings_.tag});
  worker_.Start([this, reboot](Worker& w) {
    if (w.Sleep(settings_.rebootDelayMs)) SendDatagrams(w, settings_, {reboot});
  });
}

void ParameterChange::StartRescanAttempt() {
  ++attempt_;
  // A retry keeps the first attempt's start, so the blinking does not restart.
  if (phase_ != Phase::Rescanning) phaseStart_ = Clock::now();
  phase_ = Phase::Rescanning;
  deadline_ = Clock::now() + std::chrono::milliseconds(settings_.rescanWaitMs);
  worker_.Start([this](Worker& w) { RunDiscovery(w, settings_, [this](BytesView text) { replies_.Add(text); }); });
}

void ParameterChange::Stop() {
  worker_.Stop();
  datagrams_.clear();  // they hold the access code
  if (phase_ != Phase::Finished) phase_ = Phase::Idle;
}

std::string ParameterChange::WaitText() const {
  const char* head = nullptr;
  int periodMs = 500;
  switch (phase_) {
    case Phase::Sending: head = "Changing Printer parameters.\n\n"; break;
    case Phase::Rebooting: head = "Rebooting Printer.\n\n"; periodMs = 200; break;
    case Phase::Rescanning: head = "Rescanning on-line Printers.\n\n"; break;
    default: return "";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - phaseStart_).count();
  // At 1200 ms with the 500 ms period, 1200 / 500 gives 2, so the second line shows; at 300 ms of
  // rebooting, 300 / 200 gives 1 and it is hidden.
  return std::string(head) + ((ms / periodMs) % 2 == 0 ? "Please wait..." : "");
}

}  // namespace qlx::setup::net
