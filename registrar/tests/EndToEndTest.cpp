// From the wizard to paper: a COM printer with one drawer added through the Registrar's widgets
// on a pseudo-terminal served by qlx-printer-sim, then printed on and kicked through the control
// objects, which find everything they need in what the Registrar wrote.
#include <signal.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <sstream>

#include "opos/CashDrawer.h"
#include "opos/PosPrinter.h"
#include "platform/automation/Automation.h"
#include "registrar/PrinterCheck.h"
#include "registrar/tests/Fixture.h"
#include "registrar/tests/ViewsSupport.h"
#include "service/frame/tests/TestSupport.h"
#include "testsupport/Loopback.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"

namespace qlx::registrar {
namespace {

using namespace std::string_literals;
using ui::Control;

class RegistrarEndToEnd : public test::RegistrarStore {
 protected:
  void SetUp() override {
    RegistrarStore::SetUp();
    ASSERT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllRegisterServer"), com::S_OK);
    tty_ = root_ + "/printer-tty";
    capture_ = root_ + "/capture.bin";
    ASSERT_TRUE(sim_.Start({QLX_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp",
                            "127.0.0.1:0", "--pty", tty_, "--capture", capture_},
                           root_))
        << "the simulator did not start";
  }
  void TearDown() override {
    sim_.Stop();
    RegistrarStore::TearDown();
  }
  // What the simulator received, once it holds `wanted` (or the time is up).
  std::string CaptureWith(const std::string& wanted) {
    std::string got;
    qlx::test::WaitFor([&] {
      got = qlx::test::ReadFile(capture_);
      return got.find(wanted) != std::string::npos;
    });
    return got;
  }

  std::string tty_, capture_;
  qlx::test::SimulatorProcess sim_;
  test::FixedLauncher launcher;
};

TEST_F(RegistrarEndToEnd, WizardPrinterPrintsAndKicksItsDrawer) {
  // The serial port the wizard offers as COM3 is the simulator's line.
  Set("SOFTWARE\\QLX\\DosDevices", "COM3", tty_);
  {
    RegistrarWindow window(box, launcher);
    ASSERT_TRUE(window.StartUp({}));
    window.show();
    test::AddComPrinterByWizardView(window, "COM3", [](QWizard* wizard) {
      Control<QRadioButton>(wizard, CSelectPrinterModel::kOneDrawer)->click();
      QComboBox* pins = Control<QComboBox>(wizard, CSelectPrinterModel::kConnector);
      pins->setCurrentIndex(1);  // Pin 5
      emit pins->activated(1);
      QLineEdit* off = Control<QLineEdit>(wizard, CSelectPrinterModel::kOff1);
      off->setFocus();
      off->selectAll();
      QTest::keyClicks(off, "25");
    });
    QTreeWidget* tree = window.Tree();
    EXPECT_FALSE(tree->findItems("QLXSeries_1", Qt::MatchExactly | Qt::MatchRecursive).empty());
    EXPECT_FALSE(tree->findItems("QLXSeries_1.CD_1", Qt::MatchExactly | Qt::MatchRecursive).empty());
  }
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PulseOffTime"), "25");

  opos::PosPrinter printer;
  ASSERT_EQ(printer.Open(u"QLXSeries_1"), opos::OPOS_SUCCESS) << printer.OpenErrorText();
  ASSERT_EQ(printer.ClaimDevice(1000), opos::OPOS_SUCCESS);
  ASSERT_EQ(printer.SetDeviceEnabled(true), opos::OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(opos::PTR_S_RECEIPT, u"Configured by the Registrar\n"), opos::OPOS_SUCCESS);

  opos::CashDrawer drawer;
  ASSERT_EQ(drawer.Open(u"QLXSeries_1.CD_1"), opos::OPOS_SUCCESS) << drawer.OpenErrorText();
  ASSERT_EQ(drawer.ClaimDevice(1000), opos::OPOS_SUCCESS);
  ASSERT_EQ(drawer.SetDeviceEnabled(true), opos::OPOS_SUCCESS);
  EXPECT_EQ(drawer.OpenDrawer(), opos::OPOS_SUCCESS);

  // Pin 5, no on time, an off time: the kick the drawer entry asks for.
  const std::string kick = "\x1B\x70\x31\x30\x31"s;
  const std::string capture = CaptureWith(kick);
  EXPECT_NE(capture.find("Configured by the Registrar"), std::string::npos) << qlx::test::Hex(capture);
  EXPECT_NE(capture.find(kick), std::string::npos) << qlx::test::Hex(capture);
  EXPECT_EQ(drawer.Close(), opos::OPOS_SUCCESS);
  EXPECT_EQ(printer.Close(), opos::OPOS_SUCCESS);
}

TEST_F(RegistrarEndToEnd, MovedNetworkPrinterTakesItsDrawerAlong) {
  // A network printer and its drawer on an address nothing answers at; the technician types the
  // simulator's address on the panel and saves.
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "127.0.0.1");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "1");
  DrawerInputs inputs;
  inputs.drawer[0] = {"10", "20", false, false};
  CreateCashDrawerEntries(1, "QLXSeries_1", nullptr, DrawerMode::Wizard, inputs, box);
  ASSERT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PortNumber"), "1");
  {
    RegistrarWindow window(box, launcher);
    ASSERT_TRUE(window.StartUp({}));
    window.show();
    window.Tree()->setCurrentItem(window.Tree()->findItems("QLXSeries_1", Qt::MatchExactly | Qt::MatchRecursive)[0]);
    QLineEdit* port = Control<QLineEdit>(&window, CRegistrarDlg::kPortNumber);
    port->setFocus();
    QApplication::processEvents();
    port->selectAll();
    QTest::keyClicks(port, QString::number(sim_.Port("tcp")));
    Control<QPushButton>(&window, CRegistrarDlg::kSave)->click();
  }
  ASSERT_EQ(box.shown.size(), 1u) << box.Last()->text;
  EXPECT_EQ(box.shown[0].text, "Saved: QLXSeries_1 prints to 127.0.0.1, port " + std::to_string(sim_.Port("tcp")) + ".");
  ASSERT_EQ(Get(PrinterKey("QLXSeries_1"), "PortNumber"), std::to_string(sim_.Port("tcp")));

  opos::CashDrawer drawer;
  ASSERT_EQ(drawer.Open(u"QLXSeries_1.CD_1"), opos::OPOS_SUCCESS) << drawer.OpenErrorText();
  ASSERT_EQ(drawer.ClaimDevice(1000), opos::OPOS_SUCCESS);
  ASSERT_EQ(drawer.SetDeviceEnabled(true), opos::OPOS_SUCCESS);
  EXPECT_EQ(drawer.OpenDrawer(), opos::OPOS_SUCCESS);
  const std::string kick = "\x1B\x70\x30"s;  // a pulse on pin 2, from the drawer's new address
  EXPECT_NE(CaptureWith(kick).find(kick), std::string::npos) << qlx::test::Hex(qlx::test::ReadFile(capture_));
  EXPECT_EQ(drawer.Close(), opos::OPOS_SUCCESS);
}

// Test Connection and Print Test Page go the way an application goes: against the simulator they
// identify the printer and print the page; against a port nobody listens on they say what failed
// and what to check.
TEST_F(RegistrarEndToEnd, TestConnectionAndTestPageReachThePrinterOrSayWhyNot) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "127.0.0.1");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", std::to_string(sim_.Port("tcp")));
  const std::string place = "127.0.0.1:" + std::to_string(sim_.Port("tcp"));
  EXPECT_EQ(PrinterPlace("QLXSeries_1"), place);

  const PrinterCheck connection = TestConnection("QLXSeries_1");
  EXPECT_TRUE(connection.ok) << connection.Text();
  ASSERT_GE(connection.lines.size(), 3u) << connection.Text();
  EXPECT_EQ(connection.lines[0], "QLXSeries_1 at " + place + " answers.");
  EXPECT_EQ(connection.lines[1].rfind("Model QLXSeries, serial number ", 0), 0u) << connection.lines[1];
  EXPECT_EQ(connection.lines[2], "The cover is closed, the paper is in.");

  const PrinterCheck page = PrintTestPage("QLXSeries_1");
  EXPECT_TRUE(page.ok) << page.Text();
  EXPECT_EQ(page.lines.back(), "The test page was sent; it ends with a cut.");
  const std::string bytes = CaptureWith("\x1D\x56"s);
  for (const std::string& part : {"QLX test page"s, "Port: " + place, "\x1B\x74\x09"s, "Gr\xFC\xDF" "e \x80" "5"s,
                                 "\x1D\x56"s})
    EXPECT_NE(bytes.find(part), std::string::npos) << qlx::test::Hex(part) << " in " << qlx::test::Hex(bytes);

  // The printer was let go: an application claims it at once.
  {
    opos::PosPrinter printer;
    ASSERT_EQ(printer.Open(u"QLXSeries_1"), opos::OPOS_SUCCESS);
    EXPECT_EQ(printer.ClaimDevice(0), opos::OPOS_SUCCESS);
    printer.Close();
  }

  // Nothing listens on the port: the step that failed (the claim opens the connection), and what
  // to check.
  const uint16_t closed = qlx::test::ClosedPort();
  Set(PrinterKey("QLXSeries_1"), "PortNumber", std::to_string(closed));
  const PrinterCheck refused = TestConnection("QLXSeries_1");
  EXPECT_FALSE(refused.ok);
  ASSERT_GE(refused.lines.size(), 2u) << refused.Text();
  EXPECT_EQ(refused.lines[0].rfind("Claim failed (result 1", 0), 0u) << refused.Text();
  EXPECT_NE(refused.lines[1].find("127.0.0.1:" + std::to_string(closed)), std::string::npos) << refused.Text();
}

}  // namespace
}  // namespace qlx::registrar
