// The logic of "Add New TCP/IP Port" without a view: the discovery's replies reach it only through
// what its owner posts, on a plain socket on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>

#include "setup/Controls.h"
#include "setup/net/NetDialogLogic.h"
#include "setup/net/tests/SimProcess.h"

namespace qlx::setup::net {
namespace {

using namespace testing;  // the loopback helpers

// The owner's thread, by hand: what the workers post waits here until the test runs it.
struct PostedWork {
  std::mutex mutex;
  std::vector<std::function<void()>> queue;
  AddNewTcpIpPortLogic::Post Post() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(work));
    };
  }
  size_t Size() {
    std::lock_guard lock(mutex);
    return queue.size();
  }
  void Run(size_t i) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex);
      work = queue.at(i);
    }
    work();
  }
};

struct NoSubDialogs final : NetSubDialogs {
  ReplyStore OpenNewIpSettings(const PrinterRow&) override { return {}; }
  void OpenStatus(const std::string& ip) override { statusOpened.push_back(ip); }
  std::vector<std::string> statusOpened;
};

// A printer on another subnet answers no broadcast: typed in by hand it joins the lists (checked
// as the Registrar checks an address), prints its self-test page, opens its status and is the
// port OK adds.
TEST(AddNewTcpIpPortLogic, APrinterTypedInByHandIsAddedAndUsed) {
  SimProcess sim;
  NetSettings settings = sim.Settings();
  const int silent = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);  // the search finds nothing
  settings.discoveryPort = PortOf(silent);
  ui::RecordingMessageBox box;
  std::vector<spooler::TcpPortRecord> added;
  NoSubDialogs dialogs;
  PostedWork posted;
  AddNewTcpIpPortLogic logic(
      settings, box,
      [&](const spooler::TcpPortRecord& r) {
        added.push_back(r);
        return 0L;
      },
      dialogs, posted.Post());
  logic.Start();
  EXPECT_EQ(logic.State().At(ctl::kManualPort).text, "9100");

  const std::string port = std::to_string(settings.rawPort);
  const struct {
    const char* address;
    std::string port;
    const char* complaint;  // the start of the warning; empty: accepted
  } typed[] = {
      {"printer.local", port, "Printer IP Address \"printer.local\" is not an IPv4 address"},
      {"127.0.0.01", port, "Printer IP Address \"127.0.0.01\""},
      {"127.0.0.1", "0", "Port Number \"0\" is not a TCP port number"},
      {"127.0.0.1", "", "Port Number \"\""},
      {" 127.0.0.1 ", port, ""},
      {"127.0.0.1", port, ""},  // the same printer again is chosen, not listed twice
  };
  for (const auto& t : typed) {
    box.shown.clear();
    logic.Type(ctl::kManualAddress, t.address);
    logic.Type(ctl::kManualPort, t.port);
    logic.Click(ctl::kAddManual);
    if (*t.complaint) {
      ASSERT_EQ(box.shown.size(), 1u) << t.address;
      EXPECT_EQ(box.shown[0].text.rfind(t.complaint, 0), 0u) << box.shown[0].text;
      EXPECT_TRUE(logic.State().At(ctl::kNetAddress).items.empty());
    } else {
      EXPECT_TRUE(box.shown.empty()) << box.shown[0].text;
    }
  }
  EXPECT_EQ(logic.State().At(ctl::kNetAddress).items, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(logic.State().SelectedText(ctl::kNetPort), port);
  EXPECT_EQ(logic.State().At(ctl::kNetNotFound).text, " ");

  logic.Click(ctl::kSelfTestPage);
  ASSERT_TRUE(WaitFor([&] { return !logic.SelfTestRunning(); }));
  EXPECT_EQ(sim.Capture(), std::string("\x1D\x28\x41\x02\x00\x00\x02", 7));
  logic.Click(ctl::kPrinterStatus);
  EXPECT_EQ(dialogs.statusOpened, std::vector<std::string>{"127.0.0.1"});
  // New IP settings go to a printer by the MAC address only its answer to the search gives.
  logic.Click(ctl::kNewIpSettings);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_NE(box.shown[0].text.find("127.0.0.1 was typed in by hand"), std::string::npos) << box.shown[0].text;

  logic.Click(ctl::kOk);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].ipAddress, "127.0.0.1");
  EXPECT_EQ(added[0].portNumber, settings.rawPort);
  EXPECT_TRUE(logic.Accepted());
  logic.Stop();
  close(silent);
}

TEST(AddNewTcpIpPortLogic, RepliesPostedAfterStopAreDroppedAndOkAddsTheSelectedPort) {
  const int printer = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  NetSettings settings;
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = PortOf(printer);
  ui::RecordingMessageBox box;
  std::vector<spooler::TcpPortRecord> added;
  NoSubDialogs dialogs;
  PostedWork posted;
  AddNewTcpIpPortLogic logic(
      settings, box,
      [&](const spooler::TcpPortRecord& r) {
        added.push_back(r);
        return 0L;
      },
      dialogs, posted.Post());
  logic.Start();

  char buf[16];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ASSERT_EQ(recvfrom(printer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
  const auto reply = [&](const std::string& text) {
    sendto(printer, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  };
  reply("IP:127.0.0.5;PRNPORT:9100;");
  ASSERT_TRUE(WaitFor([&] { return posted.Size() == 1; }));
  EXPECT_EQ(logic.State().At(ctl::kNetNotFound).text, "* No Printer Found! ") << "nothing before the owner runs it";
  posted.Run(0);
  EXPECT_EQ(logic.State().At(ctl::kNetNotFound).text, " ");
  EXPECT_EQ(logic.State().SelectedText(ctl::kNetPort), "9100");

  reply("IP:127.0.0.6;PRNPORT:9101;");
  ASSERT_TRUE(WaitFor([&] { return posted.Size() == 2; }));
  logic.Stop();
  posted.Run(1);
  EXPECT_EQ(logic.State().At(ctl::kNetAddress).items, std::vector<std::string>{"127.0.0.5"});

  logic.Click(ctl::kOk);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].ipAddress, "127.0.0.5");
  EXPECT_EQ(added[0].portNumber, 9100u);
  EXPECT_TRUE(logic.Closed());
  EXPECT_TRUE(logic.Accepted());
  EXPECT_TRUE(box.shown.empty());
  close(printer);
}

}  // namespace
}  // namespace qlx::setup::net
