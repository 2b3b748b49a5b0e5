#pragma once
// Setup's dialogs without widgets: the main dialog (102), the port selection (109) and the wait
// for a USB printer (106) as dialog logic classes. They hold the flow, the checks and the state of
// every control; the Qt views mirror that state and open the modal dialogs this logic asks for.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/DialogState.h"
#include "platform/ui/MessageBox.h"
#include "setup/CreatePortSeam.h"
#include "setup/SetupCore.h"
#include "setup/UsbArrival.h"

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

class CPortSelectionLogic;
class CUsbWaitLogic;

// The modal dialogs and the long work the logic asks for: the views run real dialogs and a wait
// window, tests drive the logic themselves.
class SetupDialogs {
 public:
  virtual ~SetupDialogs() = default;
  // Dialog 109 over `logic`, until the logic is done.
  virtual void RunPortSelection(CPortSelectionLogic& logic) = 0;
  // Dialog 106 over `logic`, until the logic is done.
  virtual void RunUsbWait(CUsbWaitLogic& logic) = 0;
  // Create Port: the TCP/IP port dialog; true when a port was added.
  virtual bool CreatePort() = 0;
  // Configure Port: the settings of a serial port or of a TCP/IP port, edited by the user; true
  // when the user confirmed them (the logic stores them).
  virtual bool EditSerialPort(const std::string& port, spooler::SerialSettings& settings) = 0;
  virtual bool EditTcpPort(spooler::TcpPortRecord& record) = 0;
  // Runs `work` off the window thread while a wait window (130) shows `text`; returns when the
  // work is done. Every call to the print server runs here, so a slow server never freezes a window.
  virtual void Busy(const std::string& text, const std::function<void()>& work) = 0;
};

// Configure Port for a serial port: its line settings.
class CSerialPortLogic : public ui::DialogLogic {
 public:
  CSerialPortLogic(const std::string& port, const spooler::SerialSettings& settings);
  bool Closed() const { return closed_; }
  bool Accepted() const { return accepted_; }
  // The settings as the form shows them.
  spooler::SerialSettings Settings() const;

 protected:
  void OnClicked(int id) override;

 private:
  bool closed_ = false;
  bool accepted_ = false;
};

// Configure Port for a TCP/IP port: its port number, 1 to 65535; OK with anything else says why
// beside the box and keeps the dialog open.
class CTcpPortLogic : public ui::DialogLogic {
 public:
  explicit CTcpPortLogic(const spooler::TcpPortRecord& record);
  bool Closed() const { return closed_; }
  bool Accepted() const { return accepted_; }
  spooler::TcpPortRecord Record() const { return record_; }

 protected:
  void OnClicked(int id) override;
  void OnFocusOut(int id) override;

 private:
  bool TakeNumber();
  spooler::TcpPortRecord record_;
  bool closed_ = false;
  bool accepted_ = false;
};

// Dialog 109: the port the queue is created on.
class CPortSelectionLogic : public ui::DialogLogic {
 public:
  CPortSelectionLogic(SetupContext& ctx, SetupDialogs& dialogs);

  // Fills the list. On an enumeration failure it tells the user and asks whether to quit; false
  // when the dialog ends at once.
  bool Start();
  bool Done() const { return done_; }
  bool Accepted() const { return accepted_; }
  const PortSelection& Ports() const { return ports_; }
  // The entry whose port is `name` (-1 when not listed).
  int IndexOf(const std::string& name) const;

 protected:
  void OnClicked(int id) override;
  void OnSelChange(int id) override;

 private:
  bool Fill();
  void Show();
  void Configure();
  void Ok();
  void CreatePort();
  bool ConfirmQuit();

  SetupContext& ctx_;
  SetupDialogs& dialogs_;
  PortSelection ports_;
  bool done_ = false;
  bool accepted_ = false;
};

// Dialog 106: waits for the USB printer to be plugged in.
class CUsbWaitLogic : public ui::DialogLogic {
 public:
  CUsbWaitLogic(SetupContext& ctx, CInstaller& installer);
  ~CUsbWaitLogic() override;

  // Starts listening for the printer (nothing to listen with: it only waits for the user).
  void Start();
  // Looks once whether the printer arrived; when it did, installs what its arrival needs and ends.
  void Poll();
  bool Done() const { return done_; }

 protected:
  void OnClicked(int id) override;

 private:
  void Stop();

  SetupContext& ctx_;
  CInstaller& installer_;
  std::unique_ptr<UsbArrivalSource> source_;
  bool listening_ = false;
  bool done_ = false;
};

// Dialog 102: the main dialog.
class CSetupLogic : public ui::DialogLogic {
 public:
  CSetupLogic(SetupContext& ctx, SetupDialogs& dialogs);

  // Dialog start: counts the installed printers (none: the default box is disabled). When the print
  // server cannot be asked, says why and offers to try again; Cancel then ends Setup.
  void StartUp();
  bool Started() const { return started_; }
  bool Done() const { return done_; }
  bool Accepted() const { return accepted_; }

 protected:
  void OnClicked(int id) override;

 private:
  void Ok();
  void UsbBranch();
  void InstallUsb(CInstaller& installer);

  SetupContext& ctx_;
  SetupDialogs& dialogs_;
  bool started_ = false;
  bool done_ = false;
  bool accepted_ = false;
};

}  // namespace qlx::setup
