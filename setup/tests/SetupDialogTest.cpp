// Setup's Qt views offscreen against a private CUPS server: what only the widgets can show.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"
#include "setup/SetupDialogs.h"
#include "setup/tests/SetupFixture.h"
#include "testsupport/WindowFit.h"

namespace qlx::setup {
namespace {

using namespace ctl;
using ui::Control;

// The Create Port seam as the TCP/IP dialog would use it: adds one port for an address.
class AddsTcpPort final : public CreatePortSeam {
 public:
  // No window opens here, so the parent widget goes unused. AddTcpPort gives 0 for success, and
  // the comparison turns that into the true that stands for a port made.
  bool CreatePort(QWidget*) override {
    spooler::TcpPortRecord r;
    r.portName = r.hostAddress = r.ipAddress = "192.168.1.50";
    r.portNumber = 9100;
    return spooler::AddTcpPort(r) == 0;
  }
};

// The context holds raw pointers to the fixture's message box and to creator_, which live as long
// as the test object, so dialogs made inside a test body can use them freely.
class SetupDialogTest : public test::SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    // Must follow the base SetUp, which is where settings_ is loaded from the private registry
    // store.
    ctx_.settings = settings_;
    ctx_.box = &box_;
    ctx_.createPort = &creator_;
    ctx_.start = [this](const std::string& p) { started_.push_back(p); };
    // Does nothing, so a quit request cannot end the test process.
    ctx_.quit = [](int) {};
  }

  SetupContext ctx_;
  AddsTcpPort creator_;
};

// The main dialog's choices reach the logic; Create Port shows the port it made as the selected
// row and current port, and OK installs there behind the wait window.
TEST_F(SetupDialogTest, CreatePortSelectsTheNewPortOnScreen) {
  QString row, current;
  QTimer watcher;
  // The click on OK further down does not return while the port selection is open, so its answers
  // must come from a timer that fires inside the modal loop.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* d = qobject_cast<CPortSelection*>(QApplication::activeModalWidget());
    // No modal window yet, or one of another type: try again at the next tick, 20 ms later.
    if (!d) return;
    // Stopped before the clicks, so that events handled during them cannot start this step a
    // second time.
    watcher.stop();
    auto* list = Control<QListWidget>(d, kPortList);
    EXPECT_TRUE(Control<QPushButton>(d, kCreatePort)->isVisibleTo(d));
    Control<QPushButton>(d, kCreatePort)->click();
    // Row and current port are copied out before OK closes the dialog; if it never appeared, both
    // stay empty and the prefix check below fails.
    row = list->currentItem() ? list->currentItem()->text() : QString();
    current = Control<QLineEdit>(d, kCurrentPort)->text();
    Control<QPushButton>(d, kPortOk)->click();
  });
  watcher.start(20);
  {
    CSetupDlg dialog(ctx_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Logic().Started(); }, 10000));
    EXPECT_FALSE(Control<QCheckBox>(&dialog, kSetDefault)->isEnabled());  // no printers yet
    Control<QRadioButton>(&dialog, kTcpIp)->click();
    EXPECT_FALSE(Control<QRadioButton>(&dialog, kUsb)->isChecked());
    Control<QPushButton>(&dialog, kOk)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(row.startsWith("192.168.1.50 (")) << row.toStdString();
  EXPECT_EQ(current, row);
  // Printer returns a pointer into this list, so the list needs a name that outlives the pointer.
  const auto printers = Printers();
  const auto* made = Printer(printers, kDefaultPrinterName);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->deviceUri, std::string(test::kTcpScheme) + "192.168.1.50:9100");
}

TEST_F(SetupDialogTest, WindowsFitATillScreen) {
  CSetupDlg main(ctx_);
  main.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&main));
  // Create Port is visible for this kind, so the port selection is measured with that button on
  // it.
  ctx_.state.portKind = "TCPIP";
  // Satisfies the interface for windows that are only measured. Busy drops its work, so a step
  // that needs the result of that work cannot be tested with this stub.
  struct NoDialogs final : SetupDialogs {
    void RunPortSelection(CPortSelectionLogic&) override {}
    void RunUsbWait(CUsbWaitLogic&) override {}
    bool CreatePort() override { return false; }
    bool EditSerialPort(const std::string&, spooler::SerialSettings&) override { return false; }
    bool EditTcpPort(spooler::TcpPortRecord&) override { return false; }
    void Busy(const std::string&, const std::function<void()>&) override {}
  } none;
  CPortSelectionLogic ports(ctx_, none);
  ASSERT_TRUE(ports.Start());
  CPortSelection portView(ports, &main);
  EXPECT_TRUE(qlx::test::FitsTillScreen(&portView));
  CInstaller installer(ctx_.settings, ctx_.state, box_, ctx_.start);
  CUsbWaitLogic wait(ctx_, installer);
  CDeviceChangeNotification waitView(wait, &main);
  EXPECT_TRUE(qlx::test::FitsTillScreen(&waitView));
  CFileCopy copy(kInstallingVirtualCom, &main);
  EXPECT_TRUE(qlx::test::FitsTillScreen(&copy));
  // Configure Port's two dialogs.
  CSerialPortLogic serialLogic("COM1:", spooler::SerialSettings{});
  CSerialPortDialog serial(serialLogic, &main);
  serial.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&serial));
  spooler::TcpPortRecord record;
  record.portName = "192.168.1.50";
  CTcpPortLogic tcpLogic(record);
  CTcpPortDialog tcp(tcpLogic, &main);
  tcp.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&tcp));
}

}  // namespace
}  // namespace qlx::setup
