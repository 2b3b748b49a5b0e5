#pragma once
// Setup's dialogs: thin Qt views over SetupCore, their widgets named by control id.
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

#include "platform/ui/MessageBox.h"
#include "setup/CreatePortSeam.h"
#include "setup/SetupCore.h"
#include "setup/UsbArrival.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QCheckBox;
class QRadioButton;

namespace qlx::setup {

// What the dialogs of one run share.
struct SetupContext {
  SetupSettings settings;
  SetupState state;
  ui::MessageBox* box = nullptr;
  CreatePortSeam* createPort = nullptr;
  Starter start;                                            // starts the status monitor
  std::function<std::unique_ptr<UsbArrivalSource>()> arrivals;
  std::function<void(int code)> quit;                       // ends the whole program
  int arrivalSettleMs = 5000;  // after an arrival, how long the new device may take to show up
};

// Dialog 130: a modeless wait window with one text; Escape does not close it.
class CFileCopy : public QDialog {
  Q_OBJECT
 public:
  CFileCopy(const QString& text, QWidget* parent = nullptr);
  void reject() override {}
};

// Dialog 106: waits for the USB printer to be plugged in.
class CDeviceChangeNotification : public QDialog {
  Q_OBJECT
 public:
  CDeviceChangeNotification(SetupContext& ctx, CInstaller& installer, QWidget* parent = nullptr);
  void reject() override;
  void accept() override;

 private:
  void PollArrival();
  SetupContext& ctx_;
  CInstaller& installer_;
  std::unique_ptr<UsbArrivalSource> source_;
  QTimer timer_;
  QLabel* text_;
};

// Dialog 109: the port the queue is created on.
class CPortSelection : public QDialog {
  Q_OBJECT
 public:
  CPortSelection(SetupContext& ctx, QWidget* parent = nullptr);
  void reject() override;
  const PortSelection& Logic() const { return logic_; }

 private:
  bool Fill();
  void OnSelect(int row);
  void OnConfigure();
  void OnOk();
  void OnCreatePort();
  bool ConfirmQuit();

  SetupContext& ctx_;
  PortSelection logic_;
  QLineEdit* current_;
  QListWidget* list_;
  QPushButton* ok_;
};

// Dialog 102: the main dialog.
class CSetupDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CSetupDlg(SetupContext& ctx, QWidget* parent = nullptr);
  void reject() override;

 private:
  void OnOk();
  void UsbBranch();
  void InstallUsb(CInstaller& installer);

  SetupContext& ctx_;
  QLineEdit* name_;
  QCheckBox* setDefault_;
  QRadioButton* usb_;
  QRadioButton* com_;
  QRadioButton* tcp_;
  QRadioButton* lpt_;
  QRadioButton* utp_;
};

// Configure Port for a serial port: line settings. True when stored.
bool ConfigureSerialPort(QWidget* parent, const std::string& port);
// Configure Port for a TCP/IP port: its port number. True when stored.
bool ConfigureTcpPort(QWidget* parent, const std::string& port);

}  // namespace qlx::setup
