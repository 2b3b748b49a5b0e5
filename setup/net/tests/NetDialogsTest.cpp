// The TCP/IP port dialog, the new IP settings and the status dialog, offscreen, against
// qlx-printer-sim on loopback.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"
#include "setup/net/AddNewTCPIPPort.h"
#include "setup/net/NetWaitWindow.h"
#include "setup/net/PrinterParameterSettings.h"
#include "setup/net/PrinterStatusDialog.h"
#include "setup/net/TcpIpPortCreator.h"
#include "platform/registry/Registry.h"
#include "setup/net/tests/SimProcess.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/WindowFit.h"

namespace qlx::setup::net {
namespace {

using namespace testing;  // the simulator process and the loopback helpers
using ui::Control;

// Lets the dialogs' queued work run until done() holds.
bool Until(const std::function<bool()>& done) {
  // Replies reach the dialogs as queued calls, which run only when events are processed, so each
  // check handles pending events first.
  return testing::WaitFor([&] {
    QApplication::processEvents();
    return done();
  });
}

// The dialogs "Add New TCP/IP Port" opens, each run by the step the test gives.
struct ScriptedNetDialogs final : NetDialogs {
  // With no script set, the dialog is not run at all, and control goes straight back to the
  // caller.
  void RunParameterDialog(PrinterParameterSettings& d) override {
    if (parameters) parameters(d);
  }
  void RunStatusDialog(PrinterStatusDialog& d) override {
    if (status) status(d);
  }
  std::function<void(PrinterParameterSettings&)> parameters;
  std::function<void(PrinterStatusDialog&)> status;
};

struct AddPortLog {
  std::vector<spooler::TcpPortRecord> records;
  long answer = 0;
  AddPortFn Fn() {
    // Captures the log itself, so a later change of answer counts for the next call; the record is
    // kept even when the answer is a refusal.
    return [this](const spooler::TcpPortRecord& r) {
      records.push_back(r);
      return answer;
    };
  }
};

// The view stores each light's name in this property next to the pixmap, so tests compare words
// instead of pixels.
QString Light(const QWidget* dialog, int id) { return Control<QLabel>(dialog, id)->property("light").toString(); }

std::vector<int> RedIds(const QWidget* dialog) {
  std::vector<int> red;
  for (int id : kIndicatorIds)
    if (Light(dialog, id) == "red") red.push_back(id);
  return red;
}

// The simulator answers the search over UDP, and its reply fills both lists. OK then has to hand
// the add function a complete record built from that reply, without a message box in between.
TEST(AddNewTcpIpPortDialog, FindsThePrinterAndAddsItsPort) {
  SimProcess sim;
  ui::RecordingMessageBox box;
  AddPortLog added;
  ScriptedNetDialogs dialogs;
  AddNewTCPIPPort dialog(sim.Settings(), box, added.Fn(), dialogs);
  dialog.show();
  EXPECT_EQ(Control<QLabel>(&dialog, ctl::kNetNotFound)->text(), "* No Printer Found! ");
  auto* ips = Control<QComboBox>(&dialog, ctl::kNetAddress);
  auto* ports = Control<QComboBox>(&dialog, ctl::kNetPort);
  ASSERT_TRUE(Until([&] { return ips->count() == 1; }));
  EXPECT_EQ(Control<QLabel>(&dialog, ctl::kNetNotFound)->text(), " ");
  EXPECT_EQ(ips->currentText(), "127.0.0.1");
  EXPECT_EQ(ports->currentText(), QString::number(sim.tcp));
  EXPECT_FALSE(Control<QPushButton>(&dialog, ctl::kRebootPrinter)->isVisible());

  Control<QPushButton>(&dialog, ctl::kOk)->click();
  ASSERT_EQ(added.records.size(), 1u);
  const spooler::TcpPortRecord& r = added.records[0];
  EXPECT_EQ(r.portName, "127.0.0.1");
  EXPECT_EQ(r.hostAddress, "127.0.0.1");
  EXPECT_EQ(r.ipAddress, "127.0.0.1");
  EXPECT_EQ(r.portNumber, sim.tcp);
  EXPECT_EQ(r.protocol, spooler::kProtocolRaw);
  EXPECT_EQ(r.snmpCommunity, "public");
  EXPECT_EQ(r.snmpDevIndex, 1u);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(box.shown.empty());
  EXPECT_EQ(sim.Datagrams(), HexLine("B[]G"));
}

// A bare socket plays the printer here, which lets the test decide when replies arrive and leave
// one malformed. First the buttons are pressed with nothing listed, then two replies fill the
// lists.
TEST(AddNewTcpIpPortDialog, ListsMoveTogetherAndEmptyListsWarn) {
  const int printer = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  NetSettings settings;
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = PortOf(printer);
  ui::RecordingMessageBox box;
  AddPortLog added;
  ScriptedNetDialogs dialogs;
  AddNewTCPIPPort dialog(settings, box, added.Fn(), dialogs);
  dialog.show();
  for (int id : {1, 1034, 1037, 1038}) {
    Control<QPushButton>(&dialog, id)->click();
    ASSERT_NE(box.Last(), nullptr) << id;
    EXPECT_EQ(box.Last()->caption, "Warning");
    EXPECT_EQ(box.Last()->text, "Add Printer IP Address!!");
  }
  EXPECT_TRUE(added.records.empty());
  EXPECT_TRUE(dialog.isVisible()) << "the dialog stays";

  // Two printers answer (here one peer answers for both).
  char buf[16];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ASSERT_EQ(recvfrom(printer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
  for (const std::string reply : {"IP:127.0.0.5;PRNPORT:9100;", "IP:127.0.0.6;PRNPORT:9101"})
    sendto(printer, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  AddNewTcpIpPortLogic& logic = dialog.Logic();
  auto* ips = Control<QComboBox>(&dialog, ctl::kNetAddress);
  ASSERT_TRUE(Until([&] { return ips->count() == 2; }));
  EXPECT_EQ(ips->currentIndex(), 0);
  EXPECT_EQ(logic.State().At(ctl::kNetPort).items.at(1), "") << "a port without ';' at the end is empty";
  // Row 1 of one list belongs to row 1 of the other, so a pick in either has to move both.
  logic.Pick(ctl::kNetAddress, 1);
  EXPECT_EQ(logic.State().At(ctl::kNetPort).selected, 1);
  logic.Pick(ctl::kNetPort, 0);
  EXPECT_EQ(logic.State().At(ctl::kNetAddress).selected, 0);

  // The port the spooler refuses is reported, and the dialog stays.
  logic.Pick(ctl::kNetAddress, 1);
  // A non-zero answer stands for an error code of the spooler. The log keeps the record before it
  // answers, so one entry is expected although no port was added.
  added.answer = spooler::kErrorInvalidParameter;
  Control<QPushButton>(&dialog, ctl::kOk)->click();
  ASSERT_EQ(added.records.size(), 1u);
  // The empty port text of the second reply arrives as 0.
  EXPECT_EQ(added.records[0].portNumber, 0u);
  EXPECT_EQ(box.Last()->icon, ui::Icon::Error);
  EXPECT_TRUE(dialog.isVisible());
  dialog.reject();
  close(printer);
}

// Follows one change from start to end: search, new settings, reboot, rescan, and a self-test page
// at the new address. The script runs inside the click on the settings button, with the parameter
// dialog in its own event loop.
TEST(ParameterDialog, NewAddressRebootRescanAndSelfTestAtTheNewAddress) {
  SimProcess sim;
  ui::RecordingMessageBox box;
  AddPortLog added;
  ScriptedNetDialogs dialogs;
  AddNewTCPIPPort dialog(sim.Settings(), box, added.Fn(), dialogs);
  dialog.show();
  auto* ips = Control<QComboBox>(&dialog, ctl::kNetAddress);
  ASSERT_TRUE(Until([&] { return ips->count() == 1; }));

  std::vector<QString> waitTexts;
  bool ran = false;
  dialogs.parameters = [&](PrinterParameterSettings& d) {
    ran = true;
    EXPECT_EQ(d.windowTitle(), "Printer New IP Settings");
    EXPECT_EQ(Control<QLineEdit>(&d, ctl::kNewAddress)->text(), "127.0.0.1");
    EXPECT_EQ(Control<QLineEdit>(&d, ctl::kNewSubnetMask)->text(), "255.0.0.0");
    EXPECT_EQ(Control<QLineEdit>(&d, ctl::kNewGateway)->text(), "0.0.0.0");
    d.Logic().Type(ctl::kNewAddress, " 127.0.0.42");  // sent without the blank
    d.Logic().Type(ctl::kNewGateway, "127.0.0.254");
    QTimer watch;
    bool waitInFront = true;
    // Sampling every 20 ms catches both halves of the 200 ms blink; a text is stored only when it
    // differs from the one before.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const QString t = d.WaitText();
      if (!t.isEmpty() && (waitTexts.empty() || waitTexts.back() != t)) waitTexts.push_back(t);
      // While it waits, the wait window is the one in front, the restart included.
      if (!t.isEmpty() && !qobject_cast<NetWaitWindow*>(QApplication::activeModalWidget())) waitInFront = false;
    });
    watch.start(20);
    // exec() blocks, so the click is queued beforehand and runs once the dialog's event loop has
    // started.
    QTimer::singleShot(0, &d, [&d] { Control<QPushButton>(&d, ctl::kOk)->click(); });
    QTimer::singleShot(60000, &d, &QDialog::reject);  // never hang the test
    EXPECT_EQ(d.exec(), QDialog::Accepted) << "closes by itself after the rescan";
    EXPECT_TRUE(waitInFront);
  };
  Control<QPushButton>(&dialog, ctl::kNewIpSettings)->click();
  ASSERT_TRUE(ran);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "Printer Parameters changed successfully");
  // The reboot text must turn up without its second line too, which takes a reboot wait longer
  // than 200 ms. For the other two phases the bare form is not asked for: it first shows after 500
  // ms, when they may already be over.
  for (const char* t : {"Changing Printer parameters.\n\nPlease wait...", "Rebooting Printer.\n\nPlease wait...",
                        "Rebooting Printer.\n\n", "Rescanning on-line Printers.\n\nPlease wait..."})
    EXPECT_NE(std::find(waitTexts.begin(), waitTexts.end(), QString(t)), waitTexts.end()) << t;
  // The lists hold what the rescan found.
  ASSERT_EQ(ips->count(), 1);
  EXPECT_EQ(ips->itemText(0), "127.0.0.42");
  ASSERT_EQ(dialog.Logic().Table().Rows().size(), 1u);
  EXPECT_EQ(dialog.Logic().Table().Rows()[0].gateway, "127.0.0.254");

  // The self-test page goes to the printer at its new address.
  Control<QPushButton>(&dialog, ctl::kSelfTestPage)->click();
  ASSERT_TRUE(Until([&] { return !dialog.Logic().SelfTestRunning(); }));
  // The length is given because the text contains zero bytes; without it the string would end
  // after the fourth byte.
  EXPECT_EQ(sim.Capture(), std::string("\x1D\x28\x41\x02\x00\x00\x02", 7));
  dialog.reject();
}

// Three endings other than success, the first two on the logic alone and the third through the
// dialog. They share one simulator, whose datagram log is counted at the end.
TEST(ParameterDialog, RefusalsFailuresAndClosingInTheMiddle) {
  SimProcess sim;
  ui::RecordingMessageBox box;
  PrinterRow row{"127.0.0.1", "9100", "255.0.0.0", "0.0.0.0", "0", "30", "02 51 4C 58 00"};
  {  // a MAC that is not twelve hexadecimal digits: nothing is sent
    PrinterParameterLogic logic(sim.Settings(), box, row);
    logic.Click(ctl::kOk);
    ASSERT_NE(box.Last(), nullptr);
    EXPECT_NE(box.Last()->text.find("MAC"), std::string::npos);
    EXPECT_FALSE(logic.Waiting());
    EXPECT_FALSE(logic.Closed());
    EXPECT_TRUE(logic.Enabled(ctl::kOk));
  }
  row.mac = "02 51 4C 58 00 07";
  {  // the datagrams cannot be sent: the buttons come back once the failure is told
    NetSettings unreachable = sim.Settings();
    // Linux refuses to send a datagram to port 0, so the worker reports a failed send without a
    // reply or a timeout being involved.
    unreachable.discoveryPort = 0;
    PrinterParameterLogic logic(unreachable, box, row);
    logic.Click(ctl::kOk);
    EXPECT_TRUE(logic.Waiting());
    EXPECT_FALSE(logic.Enabled(ctl::kOk));
    EXPECT_FALSE(logic.Enabled(ctl::kCancel));
    // There is no view here and so no timer; the test has to call Tick itself. Last() is not null
    // before the failure is told, as the first block already left a message.
    ASSERT_TRUE(testing::WaitFor([&] {
      logic.Tick();
      return box.Last()->text == "Couldn't change Printer Parameters. Try again!!";
    }));
    EXPECT_FALSE(logic.Closed());
    EXPECT_FALSE(logic.Waiting());
    EXPECT_TRUE(logic.WaitText().empty());
    EXPECT_TRUE(logic.Enabled(ctl::kOk));
    EXPECT_TRUE(logic.Enabled(ctl::kCancel));
  }
  {  // closing the window during the printer's restart ends the wait at once
    NetSettings slow = sim.Settings();
    slow.rebootDelayMs = slow.rebootWaitMs = 600000;
    PrinterParameterSettings d(slow, box, row);
    d.show();
    Control<QPushButton>(&d, ctl::kOk)->click();
    ASSERT_TRUE(Until([&] { return d.Logic().Phase() == ParameterChange::Phase::Rebooting; }));
    EXPECT_FALSE(d.WaitText().isEmpty());
    const auto t0 = std::chrono::steady_clock::now();
    // reject() leads to done(), which stops the logic; that wakes the worker out of its ten-minute
    // sleep and joins it, so returning within seconds shows the wake-up works.
    d.reject();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(d.Logic().Phase(), ParameterChange::Phase::Idle);
    EXPECT_EQ(d.Logic().Replies().count, 0u);
    EXPECT_TRUE(d.WaitText().isEmpty());
  }
  // Only the first change's four datagrams reached the printer; no reboot was sent.
  const std::string datagrams = sim.DatagramsSoFar();
  // Each datagram takes one line of the log. The first two blocks add none, and a reboot command
  // would make it five.
  EXPECT_EQ(std::count(datagrams.begin(), datagrams.end(), '\n'), 4) << datagrams;
}

TEST(StatusDialog, IndicatorsFollowThePrinterAndTheButtonStartsAndStops) {
  SimProcess sim;
  PrinterStatusDialog dialog(sim.Settings(), "127.0.0.1");
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Check Printer Status");
  for (int id : kIndicatorIds) EXPECT_EQ(Light(&dialog, id), "grey") << id;
  auto* button = Control<QPushButton>(&dialog, ctl::kAutoStatus);
  EXPECT_EQ(button->text(), "Auto Status Start");
  button->click();
  EXPECT_EQ(button->text(), "Auto Status Stop");
  ASSERT_TRUE(Until([&] { return dialog.Logic().Shown() == AllLights(Light::Green); }));

  ASSERT_EQ(sim.Control("cover open"), "ok\n");
  ASSERT_EQ(sim.Control("paper end"), "ok\n");
  // The whole set is compared, since one command can light more than one lamp: id 1055 is red in
  // both sets here and is also the one red lamp when the printer cannot be reached.
  ASSERT_TRUE(Until([&] { return RedIds(&dialog) == std::vector<int>{1055, 1056, 1060}; }));
  EXPECT_EQ(Light(&dialog, 1061), "green") << "the others keep their light";
  ASSERT_EQ(sim.Control("cover closed"), "ok\n");
  ASSERT_EQ(sim.Control("paper near-end"), "ok\n");
  ASSERT_EQ(sim.Control("error cutter"), "ok\n");
  ASSERT_TRUE(Until([&] { return RedIds(&dialog) == std::vector<int>{1055, 1057, 1058}; }));
  ASSERT_EQ(sim.Control("error none"), "ok\n");
  // The cover stays open across the stop, so the second run has something to find at once.
  ASSERT_EQ(sim.Control("cover open"), "ok\n");

  button->click();
  EXPECT_EQ(button->text(), "Auto Status Start");
  // Checked without processing events: stopping itself has to reset the lamps.
  for (int id : kIndicatorIds) EXPECT_EQ(Light(&dialog, id), "grey") << id;
  // Late reports of the stopped run change nothing.
  QApplication::processEvents();
  EXPECT_EQ(dialog.Logic().Shown(), AllLights(Light::Grey));

  button->click();
  // No command was sent since the restart, so the red lamp comes from the new run reading the
  // printer's present state.
  ASSERT_TRUE(Until([&] { return dialog.Logic().Shown()[kCoverOpen] == Light::Red; }));
  dialog.reject();  // closing stops the worker
  EXPECT_FALSE(dialog.Logic().Polling());
}

// Nothing listens on the status port, so each connection is refused. The dialog is reached through
// the port dialog, which needs one listed printer first, so the bare socket answers one search.
TEST(StatusDialog, APrinterThatRefusesShowsOffline) {
  NetSettings settings;
  settings.statusPort = ClosedPort();
  ui::RecordingMessageBox box;
  const int silent = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = PortOf(silent);
  ScriptedNetDialogs dialogs;
  AddNewTCPIPPort ports(settings, box, AddPortLog{}.Fn(), dialogs);
  // The status dialog opens for the selected address.
  char buf[16];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ASSERT_EQ(recvfrom(silent, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
  const std::string reply = "IP:127.0.0.1;PRNPORT:9100;";
  sendto(silent, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  ASSERT_TRUE(Until([&] { return Control<QComboBox>(&ports, ctl::kNetAddress)->count() == 1; }));
  bool ran = false;
  dialogs.status = [&](PrinterStatusDialog& d) {
    ran = true;
    d.show();
    Control<QPushButton>(&d, ctl::kAutoStatus)->click();
    ASSERT_TRUE(Until([&] { return d.Logic().Shown() == OfflineLights(); }));
    EXPECT_EQ(RedIds(&d), std::vector<int>{1055});
    // A refused connection does not end the run; the button still offers to stop it.
    EXPECT_EQ(Control<QPushButton>(&d, ctl::kAutoStatus)->text(), "Auto Status Stop");
    Control<QPushButton>(&d, ctl::kCancel)->click();  // closes and stops the worker
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.Logic().Polling());
  };
  Control<QPushButton>(&ports, ctl::kPrinterStatus)->click();
  EXPECT_TRUE(ran);
  close(silent);
}

TEST(NetDialogs, FitATillScreen) {
  const int silent = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);  // the discovery stays on loopback
  NetSettings settings;
  settings.discoveryAddress = "127.0.0.1";
  settings.discoveryPort = PortOf(silent);
  ui::RecordingMessageBox box;
  ScriptedNetDialogs dialogs;
  AddNewTCPIPPort ports(settings, box, AddPortLog{}.Fn(), dialogs);
  ports.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&ports));
  PrinterParameterSettings parameters(settings, box, PrinterRow{"127.0.0.1", "9100", "255.0.0.0", "0.0.0.0", "0", "30",
                                                                "02 51 4C 58 00 07"}, &ports);
  parameters.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&parameters));
  PrinterStatusDialog status(settings, "127.0.0.1", &ports);
  status.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&status));
  // These dialogs are on the stack and have parents, which works because locals are destroyed in
  // reverse order: each child is gone before its parent could delete it.
  NetWaitWindow wait(&parameters);
  wait.SetText("Rescanning on-line Printers.\n\nPlease wait...");
  wait.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&wait));
  ports.reject();
  close(silent);
}

class TcpIpPortCreatorSeam : public qlx::test::TempStore {};

// Takes the whole way with the real pieces: settings from the registry store, the dialog run by
// exec(), and the default add function, whose result is read back from the spooler.
TEST_F(TcpIpPortCreatorSeam, CreatePortUsesTheStoredSettingsAndAddsThePortToTheSpooler) {
  SimProcess sim;
  {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(kNetSettingsKey, key), 0);
    key.SetString("DiscoveryAddress", "127.0.0.1");
    key.SetDword("DiscoveryPort", sim.udp);
    // A text where a number is expected; the warning checked at the end comes from this value.
    key.SetString("StatusPollMs", "fast");
  }
  std::string problems;
  const NetSettings loaded = LoadNetSettings(&problems);
  EXPECT_EQ(loaded.discoveryAddress, "127.0.0.1") << problems;
  EXPECT_EQ(loaded.discoveryPort, sim.udp) << problems;
  ui::RecordingMessageBox box;
  TcpIpPortCreator creator(box);
  // Once the printer is listed, press OK in the dialog Create Port shows.
  QTimer poll;
  // CreatePort blocks in exec(), so OK is pressed from a timer that its event loop serves. Before
  // the dialog is up, the active modal widget is null and the cast gives null.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<AddNewTCPIPPort*>(QApplication::activeModalWidget());
    if (dialog && Control<QComboBox>(dialog, ctl::kNetAddress)->count() == 1) Control<QPushButton>(dialog, ctl::kOk)->click();
  });
  poll.start(20);
  QTimer::singleShot(30000, [] {  // never hang the test
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  EXPECT_TRUE(creator.CreatePort(nullptr));
  spooler::TcpPortRecord stored;
  ASSERT_EQ(spooler::GetTcpPort("127.0.0.1", stored), 0);
  EXPECT_EQ(stored.portNumber, sim.tcp);
  EXPECT_EQ(stored.hostAddress, "127.0.0.1");
  // A value that does not parse is named (never its content) and its default used.
  ASSERT_EQ(box.shown.size(), 1u);
  // The warning ends with the list of problems and a full stop, so this match also shows that
  // StatusPollMs is the one value named.
  EXPECT_NE(box.shown[0].text.find(": StatusPollMs."), std::string::npos) << box.shown[0].text;
}

}  // namespace
}  // namespace qlx::setup::net
