#pragma once
// Setup's dialogs: thin Qt views over the logic classes, their widgets named by control id.
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

#include "platform/ui/Binding.h"
#include "setup/SetupLogic.h"

namespace qlx::setup {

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
  CDeviceChangeNotification(CUsbWaitLogic& logic, QWidget* parent = nullptr);
  CUsbWaitLogic& Logic() { return logic_; }
  void reject() override;
  void accept() override;

 private:
  void After();
  CUsbWaitLogic& logic_;
  ui::Binding* binding_;
  QTimer timer_;
};

// Dialog 109: the port the queue is created on.
class CPortSelection : public QDialog {
  Q_OBJECT
 public:
  CPortSelection(CPortSelectionLogic& logic, QWidget* parent = nullptr);
  CPortSelectionLogic& Logic() { return logic_; }
  void reject() override;

 private:
  void After();
  CPortSelectionLogic& logic_;
  ui::Binding* binding_;
};

// Dialog 102: the main dialog; it opens the other dialogs the logic asks for.
class CSetupDlg : public QDialog, private SetupDialogs {
  Q_OBJECT
 public:
  explicit CSetupDlg(SetupContext& ctx, QWidget* parent = nullptr);
  ~CSetupDlg() override;
  CSetupLogic& Logic() { return *logic_; }
  void reject() override;

 private:
  void After();
  void RunPortSelection(CPortSelectionLogic& logic) override;
  void RunUsbWait(CUsbWaitLogic& logic) override;
  bool CreatePort() override;
  bool EditSerialPort(const std::string& port, spooler::SerialSettings& settings) override;
  bool EditTcpPort(spooler::TcpPortRecord& record) override;
  void showEvent(QShowEvent* event) override;
  void Busy(const std::string& text, const std::function<void()>& work) override;

  SetupContext& ctx_;
  std::unique_ptr<CSetupLogic> logic_;
  ui::Binding* binding_;
};

// Configure Port for a serial port: its line settings.
class CSerialPortDialog : public QDialog {
  Q_OBJECT
 public:
  CSerialPortDialog(CSerialPortLogic& logic, QWidget* parent = nullptr);

 private:
  void After();
  CSerialPortLogic& logic_;
  ui::Binding* binding_;
};

// Configure Port for a TCP/IP port: its port number.
class CTcpPortDialog : public QDialog {
  Q_OBJECT
 public:
  CTcpPortDialog(CTcpPortLogic& logic, QWidget* parent = nullptr);

 private:
  void After();
  CTcpPortLogic& logic_;
  ui::Binding* binding_;
};

}  // namespace qlx::setup
