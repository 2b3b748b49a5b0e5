// Setup's network steps against qlx-printer-sim (and, for replies no printer should send, a
// plain socket on loopback), each in a Worker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <mutex>
#include <thread>

#include "setup/net/NetJobs.h"
#include "setup/net/ParameterChange.h"
#include "setup/net/tests/SimProcess.h"

namespace qlx::setup::net {
namespace {

using namespace testing;  // the simulator process and the loopback helpers
using Clock = std::chrono::steady_clock;

const std::string kTag("\x47\x50\x52\x49\x4E\x54\x45\x52\x47\x50", 10);

// Replies collected from a worker's thread.
struct Collected {
  std::mutex mutex;
  PrinterTable table;
  std::vector<std::string> texts;
  void Add(BytesView text) {
    std::lock_guard lock(mutex);
    texts.emplace_back(text);
    table.Add(ParseDiscoveryReply(text));
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
};

struct LightLog {
  std::mutex mutex;
  std::vector<Lights> seen;
  void Add(const Lights& l) {
    std::lock_guard lock(mutex);
    seen.push_back(l);
  }
  // Whether l was reported, counting from the from-th report on.
  bool Saw(const Lights& l, size_t from = 0) {
    std::lock_guard lock(mutex);
    return std::find(seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())), seen.end(), l) !=
           seen.end();
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  Lights Last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? AllLights(Light::Grey) : seen.back();
  }
};

// How long stopping a worker took; the waits it interrupts are minutes long.
template <typename F>
std::chrono::milliseconds TimeToStop(F&& stop) {
  const auto t0 = Clock::now();
  stop();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}
constexpr auto kPromptly = std::chrono::seconds(5);

TEST(NetExchange, DiscoverySendsTheRequestAndFillsTheTable) {
  SimProcess sim;
  Collected got;
  Worker worker;
  worker.Start([&](Worker& w) { RunDiscovery(w, sim.Settings(), [&](BytesView t) { got.Add(t); }); });
  ASSERT_TRUE(WaitFor([&] { return got.Count() == 1; }));
  EXPECT_EQ(sim.Datagrams(), HexLine("B[]G"));
  {
    std::lock_guard lock(got.mutex);
    ASSERT_EQ(got.table.Rows().size(), 1u);
    const PrinterRow& row = got.table.Rows()[0];
    EXPECT_EQ(row.ip, "127.0.0.1");
    EXPECT_EQ(row.printerPort, std::to_string(sim.tcp));
    EXPECT_EQ(row.subnetMask, "255.0.0.0");
    EXPECT_EQ(row.gateway, "0.0.0.0");
    EXPECT_EQ(row.dhcp, "0");
    EXPECT_EQ(row.dhcpTimeout, "30");
    EXPECT_EQ(row.mac, "02 51 4C 58 00 07");
  }
  // The worker receives without end; stopping it ends its wait at once.
  EXPECT_TRUE(worker.Running());
  EXPECT_LT(TimeToStop([&] { worker.Stop(); }), kPromptly);
  EXPECT_FALSE(worker.Running());
}

TEST(NetExchange, RepliesNoPrinterShouldSendAreReadSafelyOrDropped) {
  // A peer on the discovery address and port that answers the request with every kind of bad
  // datagram, and two that are not the printer asked.
  const int printer = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  ASSERT_GE(printer, 0);
  const uint16_t port = PortOf(printer);
  const int otherHost = BoundSocket(SOCK_DGRAM, "127.0.0.2", port);
  const int otherPort = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  ASSERT_GE(otherHost, 0);
  NetSettings settings;
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = port;
  Collected got;
  Worker worker;
  worker.Start([&](Worker& w) { RunDiscovery(w, settings, [&](BytesView t) { got.Add(t); }); });

  char buf[64];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  pollfd p{printer, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  ASSERT_EQ(recvfrom(printer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 4);
  auto reply = [&](int fd, const std::string& d) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  };
  // UDP drops what a full receive buffer cannot hold: each counted reply waits for its turn.
  size_t expected = 0;
  auto counted = [&](const std::string& d) {
    reply(printer, d);
    ++expected;
    ASSERT_TRUE(WaitFor([&] { return got.Count() >= expected; })) << got.Count() << " of " << expected;
  };
  reply(otherHost, "IP:127.0.0.66;PRNPORT:1;");
  reply(otherPort, "IP:127.0.0.67;PRNPORT:1;");
  reply(printer, "");
  reply(printer, "no fields at all");
  counted("IP:127.0.0.10;PRNPORT:" + std::string(65000, '9'));  // 64 KiB, no terminator
  counted("IP:127.0.0.11;IP:127.0.0.12;MAC:zz;MAC:01;");
  for (int i = 0; i < 300; ++i) counted("IP:127.0.1." + std::to_string(i % 250) + ";");
  counted("MAC:last;");
  worker.Stop();
  EXPECT_EQ(got.Count(), 303u);
  std::lock_guard lock(got.mutex);
  const auto& rows = got.table.Rows();
  ASSERT_EQ(rows.size(), kMaxPrinters);
  EXPECT_EQ(rows[0].ip, "127.0.0.10");
  EXPECT_EQ(rows[0].printerPort, "") << "a port without ';' within the text read is empty";
  EXPECT_EQ(got.texts[0].size(), kMaxReplyText);
  EXPECT_EQ(rows[1].ip, "127.0.0.11");
  EXPECT_EQ(rows[1].mac, "zz");
  EXPECT_EQ(rows.back().ip, "127.0.1.2") << "rows past the last are not taken";
  EXPECT_EQ(rows.back().mac, "last") << "a reply without an address fills the last row";
  for (const auto& row : rows) EXPECT_NE(row.ip.substr(0, 12), "127.0.0.6") << row.ip;
  close(printer);
  close(otherHost);
  close(otherPort);
}

TEST(NetExchange, NewAddressRebootAndRescanFindThePrinterThere) {
  SimProcess sim;
  ParameterChange change(sim.Settings());
  ASSERT_EQ(change.Begin({"127.0.0.42", "255.255.0.0", "127.0.0.254", "02 51 4C 58 00 07"}), "");
  EXPECT_NE(change.WaitText().find("Changing Printer parameters.\n\n"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return change.Tick() != ParameterChange::Phase::Sending; }));
  ASSERT_EQ(change.CurrentPhase(), ParameterChange::Phase::Changed);
  change.Reboot();
  EXPECT_NE(change.WaitText().find("Rebooting Printer.\n\n"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return change.Tick() == ParameterChange::Phase::Finished; }));
  ASSERT_GE(change.Replies().count, 1u);
  EXPECT_NE(change.Replies().texts[0].find("IP:127.0.0.42;"), std::string::npos) << change.Replies().texts[0];
  EXPECT_NE(change.Replies().texts[0].find("GATEWAY:127.0.0.254;"), std::string::npos);

  const std::string head = std::string("B[\x02\x51\x4C\x58\x00\x07]", 9);
  const std::string sent = head + "Y" + testing::kSimAccessCode + kTag;
  const std::string datagrams = sim.Datagrams();
  EXPECT_EQ(datagrams.substr(0, datagrams.find("42 5B 5D 47")),
            HexLine(sent + "D0") + HexLine(sent + "I127.0.0.42") + HexLine(sent + "S255.255.0.0") +
                HexLine(sent + "W127.0.0.254") + HexLine(head + "E" + testing::kSimAccessCode));

  // The printer now prints at its new address.
  NetSettings settings = sim.Settings();
  Worker worker;
  SelfTestResult result = SelfTestResult::Stopped;
  worker.Start([&](Worker& w) { result = PrintSelfTest(w, settings, "127.0.0.42"); });
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  worker.Stop();
  EXPECT_EQ(result, SelfTestResult::Printed);
}

TEST(NetExchange, MalformedMacOrAddressSendsNothing) {
  SimProcess sim;
  ParameterChange change(sim.Settings());
  for (const ParameterRequest& bad : {ParameterRequest{"127.0.0.42", "255.0.0.0", "0.0.0.0", "02 51 4C 58 00"},
                                      ParameterRequest{"127.0.0.42", "255.0.0.0", "0.0.0.0", "02:51:4C:58:00:07"},
                                      ParameterRequest{"127.0.0.42", "255.0.0.0", "0.0.0.0", "02 51 4C 58 00 07 08"},
                                      ParameterRequest{"127.0.0.420", "255.0.0.0", "0.0.0.0", "02 51 4C 58 00 07"},
                                      ParameterRequest{"127.0.0.42", "", "0.0.0.0", "02 51 4C 58 00 07"}}) {
    EXPECT_NE(change.Begin(bad), "") << bad.mac << " " << bad.ip;
    EXPECT_EQ(change.CurrentPhase(), ParameterChange::Phase::Idle);
  }
  // Only the discovery that follows reaches the printer.
  Collected got;
  Worker worker;
  worker.Start([&](Worker& w) { RunDiscovery(w, sim.Settings(), [&](BytesView t) { got.Add(t); }); });
  ASSERT_TRUE(WaitFor([&] { return got.Count() == 1; }));
  worker.Stop();
  EXPECT_EQ(sim.Datagrams(), HexLine("B[]G"));
}

TEST(NetExchange, APrinterThatDoesNotAnswerStillCountsAsChangedAndTheRescanGivesUp) {
  NetSettings settings;
  const int silent = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);  // receives, never answers
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = PortOf(silent);
  settings.rebootDelayMs = 10;
  settings.rebootWaitMs = 50;
  settings.rescanWaitMs = 50;
  ParameterChange change(settings);
  ASSERT_EQ(change.Begin({"127.0.0.42", "255.0.0.0", "0.0.0.0", "02514C580007"}), "");
  ASSERT_TRUE(WaitFor([&] { return change.Tick() == ParameterChange::Phase::Changed; }));
  change.Reboot();
  // Each step's datagram is waited for before the step may end, so a busy machine cannot stop a
  // step before it sent: a step's deadline lies at most one wait after its datagram arrived, so one
  // Tick after that wait ends the step (and starts the next attempt).
  int datagrams = 0;
  char buf[128];
  const auto arrived = [&](int n) {
    return WaitFor([&] {
      while (recv(silent, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++datagrams;
      return datagrams >= n;
    });
  };
  ASSERT_TRUE(arrived(4 + 1)) << datagrams;  // four parameter datagrams and the reboot
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.rebootWaitMs));
  ASSERT_EQ(change.Tick(), ParameterChange::Phase::Rescanning);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(arrived(4 + 1 + attempt)) << "discovery request " << attempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.rescanWaitMs));
    EXPECT_EQ(change.Tick(), attempt < 5 ? ParameterChange::Phase::Rescanning : ParameterChange::Phase::Finished)
        << attempt;
  }
  EXPECT_EQ(change.Replies().count, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.rescanWaitMs));
  while (recv(silent, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++datagrams;
  EXPECT_EQ(datagrams, 4 + 1 + 5) << "nothing after the last attempt";
  close(silent);
}

TEST(NetExchange, EveryWaitEndsWhenStopped) {
  constexpr int kLong = 600000;
  NetSettings settings;
  const int silent = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  const int mute = BoundSocket(SOCK_STREAM, "127.0.0.1", 0);  // accepts (backlog), never answers
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = PortOf(silent);
  settings.rawPort = settings.statusPort = PortOf(mute);
  settings.rebootDelayMs = settings.rebootWaitMs = settings.rescanWaitMs = kLong;
  settings.selfTestTimeoutMs = settings.statusReplyTimeoutMs = settings.parameterWaitMs = kLong;

  {  // the reboot worker's pause before the reboot command
    ParameterChange change(settings);
    ASSERT_EQ(change.Begin({"127.0.0.42", "255.0.0.0", "0.0.0.0", "02514C580007"}), "");
    ASSERT_TRUE(WaitFor([&] { return change.Tick() == ParameterChange::Phase::Changed; }));
    change.Reboot();
    EXPECT_LT(TimeToStop([&] { change.Stop(); }), kPromptly);
  }
  {  // a rescan attempt, by destroying the owner
    NetSettings quick = settings;
    quick.rebootDelayMs = 0;
    quick.rebootWaitMs = 0;
    auto change = std::make_unique<ParameterChange>(quick);
    ASSERT_EQ(change->Begin({"127.0.0.42", "255.0.0.0", "0.0.0.0", "02514C580007"}), "");
    ASSERT_TRUE(WaitFor([&] { return change->Tick() == ParameterChange::Phase::Changed; }));
    change->Reboot();
    ASSERT_TRUE(WaitFor([&] { return change->Tick() == ParameterChange::Phase::Rescanning; }));
    EXPECT_LT(TimeToStop([&] { change.reset(); }), kPromptly);
  }
  Worker worker;
  {  // the self-test page waiting for the printer to close
    SelfTestResult result = SelfTestResult::Printed;
    worker.Start([&](Worker& w) { result = PrintSelfTest(w, settings, "127.0.0.1"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(TimeToStop([&] { worker.Stop(); }), kPromptly);
    EXPECT_EQ(result, SelfTestResult::Stopped);
  }
  {  // the status worker waiting for an answer
    LightLog lights;
    worker.Start([&](Worker& w) { RunStatusMonitor(w, settings, "127.0.0.1", [&](const Lights& l) { lights.Add(l); }); });
    ASSERT_TRUE(WaitFor([&] { return lights.Saw(AllLights(Light::Green)); }));
    EXPECT_LT(TimeToStop([&] { worker.Stop(); }), kPromptly);
  }
  {  // a connection that is never accepted nor refused (a black-holed address) times out or stops
    NetSettings far = settings;
    far.connectTimeoutMs = kLong;
    worker.Start([&](Worker& w) { PrintSelfTest(w, far, "127.0.0.1"); });
    EXPECT_LT(TimeToStop([&] { worker.Stop(); }), kPromptly);
  }
  close(silent);
  close(mute);
}

TEST(NetExchange, SelfTestPageBytesReachThePrinter) {
  SimProcess sim;
  Worker worker;
  SelfTestResult result = SelfTestResult::Stopped;
  worker.Start([&](Worker& w) { result = PrintSelfTest(w, sim.Settings(), "127.0.0.1"); });
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  worker.Stop();
  EXPECT_EQ(result, SelfTestResult::Printed);
  EXPECT_EQ(sim.Capture(), std::string("\x1D\x28\x41\x02\x00\x00\x02", 7));

  // A refused connection ends the action quietly.
  NetSettings closed = sim.Settings();
  closed.rawPort = ClosedPort();
  worker.Start([&](Worker& w) { result = PrintSelfTest(w, closed, "127.0.0.1"); });
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  worker.Stop();
  EXPECT_EQ(result, SelfTestResult::NoConnection);
}

TEST(NetExchange, StatusIndicatorsFollowThePrinter) {
  SimProcess sim;
  LightLog lights;
  Worker worker;
  worker.Start([&](Worker& w) { RunStatusMonitor(w, sim.Settings(), "127.0.0.1", [&](const Lights& l) { lights.Add(l); }); });
  ASSERT_TRUE(WaitFor([&] { return lights.Saw(AllLights(Light::Green)); }));

  // 3C 00 0C 0F: cover open and paper end red, and off-line; the rest unchanged.
  ASSERT_EQ(sim.Control("cover open"), "ok\n");
  ASSERT_EQ(sim.Control("paper end"), "ok\n");
  Lights coverAndPaper = AllLights(Light::Green);
  coverAndPaper[kCoverOpen] = coverAndPaper[kPaperEnd] = coverAndPaper[kOffline] = Light::Red;
  ASSERT_TRUE(WaitFor([&] { return lights.Last() == coverAndPaper; }));
  // 14 00 00 0F: all green again.
  ASSERT_EQ(sim.Control("cover closed"), "ok\n");
  ASSERT_EQ(sim.Control("paper ok"), "ok\n");
  ASSERT_TRUE(WaitFor([&] { return lights.Last() == AllLights(Light::Green); }));

  // Paper near its end and each kind of error: off-line and the error's own lamp.
  ASSERT_EQ(sim.Control("paper near-end"), "ok\n");
  for (const auto& [error, lamp] : {std::pair{"cutter", kCutterError}, std::pair{"recoverable", kRecoverableError},
                                    std::pair{"unrecoverable", kUnrecoverableError}}) {
    ASSERT_EQ(sim.Control(std::string("error ") + error), "ok\n");
    Lights expected = AllLights(Light::Green);
    expected[kPaperNearEnd] = expected[kOffline] = expected[lamp] = Light::Red;
    ASSERT_TRUE(WaitFor([&] { return lights.Last() == expected; })) << error;
  }
  ASSERT_EQ(sim.Control("error none"), "ok\n");
  ASSERT_EQ(sim.Control("paper ok"), "ok\n");
  ASSERT_TRUE(WaitFor([&] { return lights.Last() == AllLights(Light::Green); }));

  // The printer restarts and closes the connection: off-line, then connected again. The off-line
  // report is looked for among the reports since the restart: the printer is back within a
  // second, and a busy machine may wake this thread only after that.
  const size_t beforeRestart = lights.Count();
  Worker udp;
  const std::string reboot = std::string("B[\x02\x51\x4C\x58\x00\x07]E", 10) + testing::kSimAccessCode;
  udp.Start([&](Worker& w) { SendDatagrams(w, sim.Settings(), {reboot}); });
  ASSERT_TRUE(WaitFor([&] { return !udp.Running(); }));
  udp.Stop();
  ASSERT_TRUE(WaitFor([&] { return lights.Saw(OfflineLights(), beforeRestart); }));
  ASSERT_TRUE(WaitFor([&] { return lights.Last() == AllLights(Light::Green); }));
  worker.Stop();
}

TEST(NetExchange, StatusOfAPrinterThatRefusesIsOffline) {
  NetSettings settings;
  settings.statusPort = ClosedPort();
  LightLog lights;
  Worker worker;
  worker.Start([&](Worker& w) { RunStatusMonitor(w, settings, "127.0.0.1", [&](const Lights& l) { lights.Add(l); }); });
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); })) << "the worker ends by itself";
  worker.Stop();
  EXPECT_EQ(lights.Last(), OfflineLights());
}

}  // namespace
}  // namespace qlx::setup::net
