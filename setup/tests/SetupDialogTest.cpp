// Setup's dialogs driven offscreen against a private CUPS server.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/QtMessageBox.h"
#include "setup/SetupDialogs.h"
#include "setup/tests/SetupFixture.h"

namespace qlx::setup {
namespace {

using ui::Control;

// The Create Port seam as the TCP/IP dialog would use it: adds one port for an address.
class AddsTcpPort final : public CreatePortSeam {
 public:
  explicit AddsTcpPort(std::string ip) : ip_(std::move(ip)) {}
  bool CreatePort(QWidget*) override {
    ++calls;
    spooler::TcpPortRecord r;
    r.portName = r.hostAddress = r.ipAddress = ip_;
    r.portNumber = 9100;
    return spooler::AddTcpPort(r) == 0;
  }
  int calls = 0;

 private:
  std::string ip_;
};

class SetupDialogTest : public test::SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    ctx_.settings = settings_;
    ctx_.box = &box_;
    ctx_.createPort = &noPort_;
    ctx_.start = [this](const std::string& p) { started_.push_back(p); };
    ctx_.quit = [this](int code) { quitCode_ = code; };
    ctx_.arrivalSettleMs = 2000;
  }

  void TearDown() override {
    watchers_.clear();  // a watcher whose dialog never came must not act in the next test
    SetupFixture::TearDown();
  }

  // Runs `action` on the first modal dialog of type T once it is up (each nested exec waits here).
  template <typename T>
  void OnModal(std::function<void(T*)> action) {
    watchers_.push_back(std::make_unique<QTimer>());
    QTimer* timer = watchers_.back().get();
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
      if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
        timer->stop();
        action(dialog);
      }
    });
    timer->start(20);
  }

  // Opens the main dialog, ticks a port choice, and presses OK.
  void RunMain(int choice, const std::string& name = kDefaultPrinterName, bool setDefault = false) {
    CSetupDlg dialog(ctx_);
    dialog.show();
    Control<QLineEdit>(&dialog, 1017)->setText(QString::fromStdString(name));
    Control<QRadioButton>(&dialog, choice)->setChecked(true);
    if (setDefault) Control<QCheckBox>(&dialog, 1032)->setChecked(true);
    defaultBoxEnabled_ = Control<QCheckBox>(&dialog, 1032)->isEnabled();
    Control<QPushButton>(&dialog, 1)->click();
    mainAccepted_ = dialog.result() == QDialog::Accepted;
  }

  // In the port selection: picks the entry whose port is `port` (none: keep the selection), OK.
  static void ChoosePort(CPortSelection* d, const std::string& port) {
    if (!port.empty()) {
      const auto& entries = d->Logic().Entries();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == port) Control<QListWidget>(d, 1016)->setCurrentRow(static_cast<int>(i));
      }
    }
    Control<QPushButton>(d, 1008)->click();
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : box_.shown) out.push_back(s.text);
    return out;
  }

  SetupContext ctx_;
  NoCreatePort noPort_;
  std::vector<std::unique_ptr<QTimer>> watchers_;
  int quitCode_ = -1;
  bool defaultBoxEnabled_ = false;
  bool mainAccepted_ = false;
};

TEST_F(SetupDialogTest, NameMustBeGivenAndUsable) {
  for (const std::string name : {"", "/// ()"}) {
    box_.shown.clear();
    RunMain(1066, name);
    EXPECT_FALSE(mainAccepted_);
    ASSERT_EQ(box_.shown.size(), 1u);
    EXPECT_EQ(box_.shown[0].text, name.empty() ? kEnterName : kBadName);
  }
  EXPECT_TRUE(Printers().empty());
}

TEST_F(SetupDialogTest, CopyNumberingKeepsTheDefaultAndLpt1IsPreselected) {
  AddExisting("QLX Thermal Printer");
  AddExisting("QLX Thermal Printer (Copy 1)");
  ASSERT_EQ(spooler::SetDefaultPrinter("QLX Thermal Printer (Copy 1)"), 0);
  std::string current;
  OnModal<CPortSelection>([&](CPortSelection* d) {
    current = Control<QLineEdit>(d, 1017)->text().toStdString();
    EXPECT_FALSE(Control<QPushButton>(d, 1034)->isVisibleTo(d));  // Create Port only for TCP/IP
    ChoosePort(d, "");
  });
  RunMain(1066);
  EXPECT_TRUE(mainAccepted_);
  EXPECT_TRUE(defaultBoxEnabled_);
  EXPECT_EQ(current, "LPT1: (Local Port)");
  const auto printers = Printers();
  const auto* made = Printer(printers, "QLX Thermal Printer (Copy 2)");
  ASSERT_NE(made, nullptr) << ::testing::PrintToString(Texts());
  EXPECT_EQ(made->queue, "QLX_Thermal_Printer_Copy_2");
  EXPECT_EQ(made->deviceUri, "parallel:/dev/lp0");
  EXPECT_EQ(Default(), "QLX Thermal Printer (Copy 1)");
  EXPECT_TRUE(box_.shown.empty()) << ::testing::PrintToString(Texts());
}

TEST_F(SetupDialogTest, SetAsDefaultMakesTheNewQueueTheDefault) {
  AddExisting("Office");
  ASSERT_EQ(spooler::SetDefaultPrinter("Office"), 0);
  OnModal<CPortSelection>([&](CPortSelection* d) { ChoosePort(d, "FILE:"); });
  RunMain(1067, "Till 1", true);
  EXPECT_EQ(Default(), "Till 1");
}

TEST_F(SetupDialogTest, SerialInstallRefusesLpt1AndBecomesDefaultOnAnEmptySpooler) {
  OnModal<CPortSelection>([&](CPortSelection* d) {
    ChoosePort(d, "");  // LPT1: as preselected
    EXPECT_TRUE(d->isVisible());
    ChoosePort(d, "COM1:");
  });
  RunMain(1020);
  ASSERT_FALSE(box_.shown.empty());
  EXPECT_EQ(box_.shown[0].text, kPortNotSupported);
  EXPECT_FALSE(defaultBoxEnabled_);
  const auto printers = Printers();
  const auto* made = Printer(printers, kDefaultPrinterName);
  ASSERT_NE(made, nullptr) << ::testing::PrintToString(Texts());
  EXPECT_EQ(made->deviceUri, std::string(test::kSerialScheme) + "/dev/ttyS0?baud=19200+bits=8+parity=none+flow=soft");
  EXPECT_EQ(Default(), kDefaultPrinterName);
}

TEST_F(SetupDialogTest, CreatedTcpPortIsListedOnceAndTheQueueUsesIt) {
  AddsTcpPort creator("192.168.1.50");
  ctx_.createPort = &creator;
  std::vector<int> listed;
  std::string configureFile;
  OnModal<CPortSelection>([&](CPortSelection* d) {
    auto* create = Control<QPushButton>(d, 1034);
    EXPECT_TRUE(create->isVisibleTo(d));
    for (int i = 0; i < 2; ++i) {
      create->click();
      const auto* list = Control<QListWidget>(d, 1016);
      int n = 0;
      for (int row = 0; row < list->count(); ++row) n += list->item(row)->text().startsWith("192.168.1.50 (");
      listed.push_back(n);
    }
    // Configure Port on the file port is not for an IP port.
    const auto& entries = d->Logic().Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == "FILE:") Control<QListWidget>(d, 1016)->setCurrentRow(static_cast<int>(i));
    }
    Control<QPushButton>(d, 1029)->click();
    configureFile = box_.shown.empty() ? "" : box_.shown.back().text;
    ChoosePort(d, "192.168.1.50");
  });
  RunMain(1033);
  EXPECT_EQ(creator.calls, 2);
  EXPECT_EQ(listed, (std::vector<int>{1, 1}));
  EXPECT_EQ(configureFile, kPortNotSupported);
  const auto printers = Printers();
  const auto* made = Printer(printers, kDefaultPrinterName);
  ASSERT_NE(made, nullptr) << ::testing::PrintToString(Texts());
  EXPECT_EQ(made->deviceUri, std::string(test::kTcpScheme) + "192.168.1.50:9100");
}

TEST_F(SetupDialogTest, ConnectedUsbPrinterIsInstalledWithoutWaiting) {
  UsbPrinter("1-2", 0);
  const std::string monitor = StatusMonitor();
  bool waited = false;
  OnModal<CDeviceChangeNotification>([&](CDeviceChangeNotification* d) {
    waited = true;
    d->done(QDialog::Rejected);
  });
  RunMain(1019);
  EXPECT_FALSE(waited);
  const auto printers = Printers();
  const auto* made = Printer(printers, kDefaultPrinterName);
  ASSERT_NE(made, nullptr) << ::testing::PrintToString(Texts());
  EXPECT_EQ(made->deviceUri, std::string(test::kSerialScheme) + "/dev/ttyACM0?baud=19200+bits=8+parity=none+flow=soft");
  EXPECT_TRUE(std::filesystem::exists(root_ + "/udev/60-qlx-printer.rules"));
  EXPECT_EQ(started_, std::vector<std::string>{root_ + "/model/STM/" + kStatusMonitorName});
  EXPECT_TRUE(std::filesystem::exists(root_ + "/autostart/qlx-status-monitor.desktop"));
}

TEST_F(SetupDialogTest, UsbPrinterPluggedInWhileTheWaitDialogIsOpen) {
  std::string before, after;
  OnModal<CDeviceChangeNotification>([&](CDeviceChangeNotification* d) {
    before = Control<QLabel>(d, 1031)->text().toStdString();
    // Enter does nothing before the printer arrived.
    d->accept();
    EXPECT_TRUE(d->isVisible());
    UsbPrinter("1-2", 0);
    QObject::connect(d, &QDialog::finished, [&, d] { after = Control<QLabel>(d, 1031)->text().toStdString(); });
  });
  RunMain(1019);
  EXPECT_EQ(before, kConnectPrinter);
  EXPECT_EQ(after, kInstallInProgress);
  EXPECT_EQ(ctx_.state.arrivals, 1);
  EXPECT_EQ(ctx_.state.installCount, 2);
  const auto printers = Printers();
  const auto* made = Printer(printers, kDefaultPrinterName);
  ASSERT_NE(made, nullptr) << ::testing::PrintToString(Texts());
  EXPECT_EQ(made->deviceUri, std::string(test::kSerialScheme) + "/dev/ttyACM0?baud=19200+bits=8+parity=none+flow=soft");
}

TEST_F(SetupDialogTest, LeavingTheUsbWaitEndsSetupAfterTheQuestion) {
  OnModal<CDeviceChangeNotification>([&](CDeviceChangeNotification* d) {
    box_.answers = {ui::Answer::No, ui::Answer::Yes};
    d->reject();  // No: stays
    EXPECT_TRUE(d->isVisible());
    d->reject();  // Yes: Setup ends with 1
  });
  RunMain(1019);
  EXPECT_EQ(quitCode_, 1);
  ASSERT_EQ(box_.shown.size(), 2u);
  EXPECT_EQ(box_.shown[0].text, kQuitQuestion);
  EXPECT_EQ(box_.shown[0].caption, kCaption);
  EXPECT_TRUE(Printers().empty());
}

TEST_F(SetupDialogTest, DriverFolderOrServerTroubleIsToldAndLeavesNoQueue) {
  // A filter folder that cannot be made: the dialog says where and stays open.
  reg::Key key;
  ASSERT_EQ(reg::Key::Open(spooler::kSettingsKey, reg::Access::All, key), 0);
  WriteFile(root_ + "/plain-file", "");
  ASSERT_EQ(key.SetString("FilterDirectory", root_ + "/plain-file/filter"), 0);
  RunMain(1066);
  EXPECT_FALSE(mainAccepted_);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_NE(box_.shown[0].text.find("could not be copied to " + root_ + "/plain-file/filter/rastertoqlx"),
            std::string::npos)
      << box_.shown[0].text;
  ASSERT_EQ(key.SetString("FilterDirectory", cupsd_->FilterDir()), 0);

  // The print server gone between the dialog's start and the install.
  box_.shown.clear();
  OnModal<CPortSelection>([&](CPortSelection* d) {
    cupsd_->Stop();
    ChoosePort(d, "");
  });
  RunMain(1066);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_NE(box_.shown[0].text.find("The printer queue could not be added (error code 1722)"), std::string::npos)
      << box_.shown[0].text;
}

}  // namespace
}  // namespace qlx::setup
