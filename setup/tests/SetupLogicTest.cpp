// Setup's dialog logic against a private CUPS server, the modal dialogs answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "setup/Controls.h"
#include "setup/SetupLogic.h"
#include "setup/tests/SetupFixture.h"
#include "testsupport/Process.h"

namespace qlx::setup {
namespace {

using namespace ctl;

// The dialogs the logic opens, each answered by the step the test gives; work runs at once.
class ScriptedDialogs final : public SetupDialogs {
 public:
  void RunPortSelection(CPortSelectionLogic& logic) override {
    ++portDialogs;
    if (portSteps) portSteps(logic);
  }
  void RunUsbWait(CUsbWaitLogic& logic) override {
    ++usbWaits;
    if (usbSteps) usbSteps(logic);
  }
  bool CreatePort() override { return createPort && createPort(); }
  // Configure Port: the user sets the TCP/IP port number or the serial speed the test gives.
  bool EditSerialPort(const std::string& port, spooler::SerialSettings& settings) override {
    configured.push_back(port + " serial");
    settings.baud = baud;
    return true;
  }
  bool EditTcpPort(spooler::TcpPortRecord& record) override {
    configured.push_back(record.portName + " tcp");
    record.portNumber = tcpPort;
    return true;
  }
  void Busy(const std::string& text, const std::function<void()>& work) override {
    busy.push_back(text);
    work();
  }

  std::function<void(CPortSelectionLogic&)> portSteps;
  std::function<void(CUsbWaitLogic&)> usbSteps;
  std::function<bool()> createPort;
  int portDialogs = 0, usbWaits = 0;
  uint32_t baud = 9600, tcpPort = 9101;
  std::vector<std::string> configured, busy;
};

class SetupLogicTest : public test::SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    ctx_.settings = settings_;
    ctx_.box = &box_;
    ctx_.start = [this](const std::string& p) { started_.push_back(p); };
    ctx_.quit = [this](int code) { quitCode_ = code; };
    ctx_.arrivalSettleMs = 2000;
  }

  // Starts the main dialog, types the name, ticks a port choice and presses OK.
  void RunMain(int choice, const std::string& name = kDefaultPrinterName, bool setDefault = false) {
    CSetupLogic main(ctx_, dialogs_);
    main.StartUp();
    main.Type(kPrinterName, name);
    main.Click(choice);
    defaultBoxEnabled_ = main.Enabled(kSetDefault);
    if (setDefault) main.Click(kSetDefault);
    main.Click(kOk);
    mainAccepted_ = main.Accepted();
  }

  // In the port selection: picks the entry whose port is `port` (none: keep the selection), OK.
  static void ChoosePort(CPortSelectionLogic& d, const std::string& port) {
    if (!port.empty()) d.Pick(kPortList, d.IndexOf(port));
    d.Click(kPortOk);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : box_.shown) out.push_back(s.text);
    return out;
  }
  std::string Made(const std::string& name = kDefaultPrinterName) {
    const auto printers = Printers();
    const auto* made = Printer(printers, name);
    return made ? made->deviceUri : "(none) " + ::testing::PrintToString(Texts());
  }

  // The files an install writes that are on the machine now.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const std::string& f : {root_ + "/model/qlx/qlx80.ppd", cupsd_->FilterDir() + "/rastertoqlx",
                                 cupsd_->FilterDir() + "/texttoqlx", cupsd_->BackendDir() + "/qlx",
                                 root_ + "/udev/60-qlx-printer.rules"})
      if (std::filesystem::exists(f)) out.push_back(f);
    return out;
  }

  SetupContext ctx_;
  ScriptedDialogs dialogs_;
  int quitCode_ = -1;
  bool defaultBoxEnabled_ = false;
  bool mainAccepted_ = false;
};

TEST_F(SetupLogicTest, NameMustBeGivenAndUsable) {
  for (const std::string name : {"", "/// ()"}) {
    box_.shown.clear();
    RunMain(kLpt, name);
    EXPECT_FALSE(mainAccepted_);
    ASSERT_EQ(box_.shown.size(), 1u);
    EXPECT_EQ(box_.shown[0].text, name.empty() ? kEnterName : kBadName);
  }
  EXPECT_EQ(dialogs_.portDialogs, 0);
  EXPECT_TRUE(Printers().empty());
}

TEST_F(SetupLogicTest, CopyNumberingKeepsTheDefault) {
  AddExisting("QLX Thermal Printer");
  AddExisting("QLX Thermal Printer (Copy 1)");
  ASSERT_EQ(spooler::SetDefaultPrinter("QLX Thermal Printer (Copy 1)"), 0);
  dialogs_.portSteps = [&](CPortSelectionLogic& d) {
    EXPECT_FALSE(d.State().At(kCreatePort).visible);  // Create Port only for TCP/IP
    ChoosePort(d, "");
  };
  RunMain(kLpt);
  EXPECT_TRUE(mainAccepted_);
  EXPECT_TRUE(defaultBoxEnabled_);
  const auto printers = Printers();
  const auto* made = Printer(printers, "QLX Thermal Printer (Copy 2)");
  ASSERT_NE(made, nullptr) << ::testing::PrintToString(Texts());
  EXPECT_EQ(made->queue, "QLX_Thermal_Printer_Copy_2");
  EXPECT_EQ(made->deviceUri, "parallel:/dev/lp0");
  EXPECT_EQ(Default(), "QLX Thermal Printer (Copy 1)");
  // The end says so, naming the queue and how to print a test page.
  ASSERT_EQ(box_.shown.size(), 1u) << ::testing::PrintToString(Texts());
  EXPECT_EQ(box_.shown[0].icon, ui::Icon::Information);
  // The page is on the server in use, not on a fixed localhost:631.
  for (const std::string& part : std::vector<std::string>{"\"QLX Thermal Printer (Copy 2)\"", "LPT1:", "\n    lp -d QLX_Thermal_Printer_Copy_2 ",
                                 spooler::ServerWebAddress() + "/printers/QLX_Thermal_Printer_Copy_2\n"})
    EXPECT_NE(box_.shown[0].text.find(part), std::string::npos) << part << " in " << box_.shown[0].text;
  EXPECT_EQ(dialogs_.busy, (std::vector<std::string>{kLookingForPrinters, kInstalling}));
}

// Each kind opens on a port of its own kind, so OK never installs on another kind unseen.
TEST_F(SetupLogicTest, PortListPreselectsAPortOfTheChosenKind) {
  spooler::TcpPortRecord r;
  r.portName = r.hostAddress = r.ipAddress = "192.168.1.50";
  r.portNumber = 9100;
  ASSERT_EQ(spooler::AddTcpPort(r), 0);
  const std::pair<std::string, std::string> kinds[] = {
      {"COM", "COM1: (Local Port)"}, {"LPT", "LPT1: (Local Port)"}, {"TCPIP", "192.168.1.50 ("}, {"UTP", ""}};
  for (const auto& [kind, current] : kinds) {
    ctx_.state.portKind = kind;
    CPortSelectionLogic d(ctx_, dialogs_);
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(d.State().At(kCurrentPort).text.substr(0, current.size()), current) << kind;
    EXPECT_EQ(d.Enabled(kPortOk), !current.empty()) << kind;
  }
}

TEST_F(SetupLogicTest, SetAsDefaultMakesTheNewQueueTheDefault) {
  AddExisting("Office");
  ASSERT_EQ(spooler::SetDefaultPrinter("Office"), 0);
  dialogs_.portSteps = [&](CPortSelectionLogic& d) { ChoosePort(d, "FILE:"); };
  RunMain(kUtp, "Till 1", true);
  EXPECT_EQ(Default(), "Till 1");
}

TEST_F(SetupLogicTest, SerialInstallRefusesLpt1AndBecomesDefaultOnAnEmptySpooler) {
  dialogs_.portSteps = [&](CPortSelectionLogic& d) {
    ChoosePort(d, "LPT1:");
    EXPECT_FALSE(d.Done());
    ChoosePort(d, "COM1:");
  };
  RunMain(kSerial);
  ASSERT_FALSE(box_.shown.empty());
  EXPECT_EQ(box_.shown[0].text, std::string(kPortNotSupported) +
                                    "\n\nA serial printer needs a serial port: choose one whose name begins with COM.");
  EXPECT_FALSE(defaultBoxEnabled_);
  EXPECT_EQ(Made(), std::string(test::kSerialScheme) + "/dev/ttyS0?baud=19200+bits=8+parity=none+flow=soft");
  EXPECT_EQ(Default(), kDefaultPrinterName);
}

TEST_F(SetupLogicTest, CreatedTcpPortIsListedOnceSelectedAndUsed) {
  int calls = 0;
  dialogs_.createPort = [&] {
    ++calls;
    spooler::TcpPortRecord r;
    r.portName = r.hostAddress = r.ipAddress = "192.168.1.50";
    r.portNumber = 9100;
    return spooler::AddTcpPort(r) == 0;
  };
  std::vector<int> listed;
  dialogs_.portSteps = [&](CPortSelectionLogic& d) {
    EXPECT_TRUE(d.State().At(kCreatePort).visible);
    for (int i = 0; i < 2; ++i) {
      d.Click(kCreatePort);
      int n = 0;
      for (const auto& text : d.State().At(kPortList).items) n += text.rfind("192.168.1.50 (", 0) == 0;
      listed.push_back(n);
      EXPECT_EQ(d.Ports().SelectedPort(), "192.168.1.50");
    }
    // Configure Port: not for the file port; the serial or TCP/IP dialog for the others.
    d.Pick(kPortList, d.IndexOf("FILE:"));
    d.Click(kConfigurePort);
    EXPECT_EQ(Texts(), std::vector<std::string>{kPortNotSupported});
    d.Pick(kPortList, d.IndexOf("192.168.1.50"));
    d.Click(kConfigurePort);
    EXPECT_EQ(dialogs_.configured, std::vector<std::string>{"192.168.1.50 tcp"});
    EXPECT_EQ(dialogs_.busy.back(), kConfiguringPort);  // stored off the window thread
    spooler::TcpPortRecord stored;
    ASSERT_EQ(spooler::GetTcpPort("192.168.1.50", stored), 0);
    EXPECT_EQ(stored.portNumber, 9101u);
    d.Click(kPortOk);  // the port Create Port made, without choosing it again
  };
  RunMain(kTcpIp);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(listed, (std::vector<int>{1, 1}));
  EXPECT_EQ(Made(), std::string(test::kTcpScheme) + "192.168.1.50:9101");
}

TEST_F(SetupLogicTest, CancelAsksAndQuitsOnlyOnYes) {
  box_.answers = {ui::Answer::No, ui::Answer::Yes};
  dialogs_.portSteps = [&](CPortSelectionLogic& d) {
    d.Click(kPortCancel);
    EXPECT_FALSE(d.Done());
    d.Click(kPortCancel);
    EXPECT_TRUE(d.Done());
    EXPECT_FALSE(d.Accepted());
  };
  RunMain(kLpt);
  ASSERT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown[1].text, kQuitQuestion);
  EXPECT_EQ(box_.shown[1].caption, kPortCaption);
  EXPECT_TRUE(Printers().empty());
  EXPECT_EQ(Written(), std::vector<std::string>{});  // nothing copied before the user chose a port
}

TEST_F(SetupLogicTest, ConnectedUsbPrinterIsInstalledWithoutWaiting) {
  UsbPrinter("1-2", 0);
  StatusMonitor();
  RunMain(kUsb);
  EXPECT_EQ(dialogs_.usbWaits, 0);
  EXPECT_EQ(Made(), std::string(test::kSerialScheme) + "/dev/ttyACM0?baud=19200+bits=8+parity=none+flow=soft");
  EXPECT_TRUE(std::filesystem::exists(root_ + "/udev/60-qlx-printer.rules"));
  EXPECT_EQ(started_, std::vector<std::string>{root_ + "/model/STM/" + kStatusMonitorName});
  EXPECT_TRUE(std::filesystem::exists(root_ + "/autostart/qlx-status-monitor.desktop"));
  EXPECT_EQ(dialogs_.busy, (std::vector<std::string>{kLookingForPrinters, kInstallingVirtualCom, kInstalling}));
}

TEST_F(SetupLogicTest, UsbPrinterPluggedInWhileWaiting) {
  std::string before;
  dialogs_.usbSteps = [&](CUsbWaitLogic& d) {
    before = d.State().At(kConnectText).text;
    d.Click(kOk);  // Enter does nothing before the printer arrived
    EXPECT_FALSE(d.Done());
    UsbPrinter("1-2", 0);
    EXPECT_TRUE(qlx::test::WaitFor([&] {
      d.Poll();
      return d.Done();
    }));
    EXPECT_EQ(d.State().At(kConnectText).text, kInstallInProgress);
  };
  RunMain(kUsb);
  EXPECT_EQ(before, kConnectPrinter);
  EXPECT_EQ(ctx_.state.arrivals, 1);
  EXPECT_EQ(ctx_.state.installCount, 2);
  EXPECT_EQ(Made(), std::string(test::kSerialScheme) + "/dev/ttyACM0?baud=19200+bits=8+parity=none+flow=soft");
}

TEST_F(SetupLogicTest, LeavingTheUsbWaitEndsSetupAfterTheQuestion) {
  dialogs_.usbSteps = [&](CUsbWaitLogic& d) {
    box_.answers = {ui::Answer::No, ui::Answer::Yes};
    d.Click(kCancel);  // No: stays
    EXPECT_FALSE(d.Done());
    d.Click(kCancel);  // Yes: Setup ends with 1
    EXPECT_TRUE(d.Done());
  };
  RunMain(kUsb);
  EXPECT_EQ(quitCode_, 1);
  ASSERT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown[0].text, kQuitQuestion);
  EXPECT_EQ(box_.shown[0].caption, kCaption);
  EXPECT_TRUE(Printers().empty());
  EXPECT_EQ(Written(), std::vector<std::string>{});  // the udev rule went again
}

// A failed install says why and takes back every file it wrote: what was there before comes back.
TEST_F(SetupLogicTest, DriverFolderOrServerTroubleIsToldAndLeavesNothingBehind) {
  dialogs_.portSteps = [&](CPortSelectionLogic& d) { ChoosePort(d, ""); };
  // A filter folder that cannot be made: the message says where.
  reg::Key key;
  ASSERT_EQ(reg::Key::Open(spooler::kSettingsKey, reg::Access::All, key), 0);
  WriteFile(root_ + "/plain-file", "");
  ASSERT_EQ(key.SetString("FilterDirectory", root_ + "/plain-file/filter"), 0);
  RunMain(kLpt);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_NE(box_.shown[0].text.find("could not be copied to " + root_ + "/plain-file/filter/rastertoqlx"),
            std::string::npos)
      << box_.shown[0].text;
  EXPECT_EQ(Written(), std::vector<std::string>{});
  ASSERT_EQ(key.SetString("FilterDirectory", cupsd_->FilterDir()), 0);

  // The print server gone between the dialog's start and the install; a filter of an earlier
  // install is in place.
  const std::string filter = cupsd_->FilterDir() + "/rastertoqlx";
  WriteFile(filter, "earlier filter");
  box_.shown.clear();
  dialogs_.portSteps = [&](CPortSelectionLogic& d) {
    cupsd_->Stop();
    ChoosePort(d, "");
  };
  RunMain(kLpt);
  ASSERT_EQ(box_.shown.size(), 1u);
  // In words first; no errno text that means nothing here.
  EXPECT_EQ(box_.shown[0].text.rfind("The printer queue could not be added: The print server at ", 0), 0u)
      << box_.shown[0].text;
  EXPECT_EQ(box_.shown[0].text.find("Bad file descriptor"), std::string::npos) << box_.shown[0].text;
  EXPECT_EQ(Written(), std::vector<std::string>{filter});
  EXPECT_EQ(qlx::test::ReadFile(filter), "earlier filter");
  EXPECT_EQ(spooler::DriverPpdPath(kDefaultPrinterName), "");
}

// A print server that is down is told in plain words with what to do: at the start (Retry asks
// again, Cancel leaves Setup) and when Configure Port stores a port's settings.
TEST_F(SetupLogicTest, PrintServerDownIsToldWithWhatToDo) {
  ctx_.state.portKind = "COM";
  CPortSelectionLogic ports(ctx_, dialogs_);
  ASSERT_TRUE(ports.Start());
  cupsd_->Stop();
  ports.Pick(kPortList, ports.IndexOf("COM1:"));
  ports.Click(kConfigurePort);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].text.rfind(kConfigureFailed, 0), 0u) << box_.shown[0].text;
  EXPECT_NE(box_.shown[0].text.find("CUPS"), std::string::npos) << box_.shown[0].text;

  box_.shown.clear();
  box_.answers = {ui::Answer::Retry, ui::Answer::Cancel};
  CSetupLogic main(ctx_, dialogs_);
  main.StartUp();
  EXPECT_TRUE(main.Done());
  EXPECT_FALSE(main.Accepted());
  ASSERT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown[1].buttons, ui::Buttons::RetryCancel);
  for (const char* part : {"print server (CUPS)", "CUPS is not running there", "systemctl start cups"})
    EXPECT_NE(box_.shown[1].text.find(part), std::string::npos) << part << " in " << box_.shown[1].text;
  EXPECT_EQ(std::count(dialogs_.busy.begin(), dialogs_.busy.end(), std::string(kLookingForPrinters)), 2);
}

// Configure Port: the form shows the port's settings (the first entry for one it does not list)
// and gives back what was chosen; Cancel gives nothing back.
TEST(ConfigurePort, SerialFormShowsTheSettingsAndGivesBackTheChoice) {
  spooler::SerialSettings s;
  s.baud = 38400;
  s.dataBits = 7;
  s.parity = "even";
  s.flow = "odd-one";
  CSerialPortLogic form("COM2:", s);
  EXPECT_EQ(form.State().caption, "COM2: Properties");
  EXPECT_EQ(form.State().SelectedText(kBaud), "38400");
  EXPECT_EQ(form.State().SelectedText(kDataBits), "7");
  EXPECT_EQ(form.State().SelectedText(kParity), "even");
  EXPECT_EQ(form.State().SelectedText(kFlow), "None");
  EXPECT_EQ(form.State().At(kFlow).items, (std::vector<std::string>{"None", "Xon/Xoff", "RTS/CTS", "DTR/DSR"}));
  form.Pick(kBaud, 7);
  form.Pick(kFlow, 2);
  form.Click(kOk);
  EXPECT_TRUE(form.Closed() && form.Accepted());
  EXPECT_EQ(form.Settings().baud, 115200u);
  EXPECT_EQ(form.Settings().dataBits, 7u);
  EXPECT_EQ(form.Settings().flow, "hard");

  CSerialPortLogic cancelled("COM2:", s);
  cancelled.Click(kCancel);
  EXPECT_TRUE(cancelled.Closed() && !cancelled.Accepted());
}

// A port number is 1 to 65535; OK with anything else says why and stays open.
TEST(ConfigurePort, TcpPortNumberStaysAPortNumber) {
  spooler::TcpPortRecord record;
  record.portName = "192.168.1.50";
  record.portNumber = 9100;
  const std::pair<const char*, uint32_t> cases[] = {
      {"9101", 9101}, {"65535", 65535}, {"65536", 0}, {"70000", 0}, {"0", 0},
      {"", 0},        {"91x0", 910},    {"09100", 9100}, {"1234567", 12345}};
  for (auto [typed, number] : cases) {
    CTcpPortLogic form(record);
    EXPECT_EQ(form.State().At(kTcpPortName).text, "192.168.1.50");
    form.Type(kTcpPortNumber, typed);
    form.Click(kOk);
    if (number == 0) {
      EXPECT_FALSE(form.Closed()) << typed;
      EXPECT_EQ(form.State().At(kTcpPortProblem).text.rfind("Port Number \"", 0), 0u) << typed;
      form.Type(kTcpPortNumber, "9102");  // corrected, it goes
      form.Click(kOk);
      number = 9102;
    }
    EXPECT_TRUE(form.Closed() && form.Accepted()) << typed;
    EXPECT_EQ(form.State().At(kTcpPortProblem).text, "");
    EXPECT_EQ(form.Record().portNumber, number) << typed;
    EXPECT_EQ(form.Record().portName, "192.168.1.50");
  }
}

}  // namespace
}  // namespace qlx::setup
