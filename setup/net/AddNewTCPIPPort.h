#pragma once
// "Add New TCP/IP Port": the network printers that answer the discovery, as two lists that move
// together (IP address and printer port); OK adds a Standard TCP/IP port for the chosen one. The
// buttons lead to its new IP settings, its status and its self-test page.
#include <QDialog>
#include <functional>

#include "platform/spooler/Spooler.h"
#include "platform/ui/MessageBox.h"
#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "setup/net/Worker.h"

class QComboBox;
class QLabel;

namespace qlx::setup::net {

// "AddPort" of the Standard TCP/IP port monitor: a Win32 code, 0 when the port was added.
using AddPortFn = std::function<long(const spooler::TcpPortRecord&)>;

class PrinterParameterSettings;
class PrinterStatusDialog;

// The modal dialogs "Add New TCP/IP Port" opens: the view runs them (ModalNetDialogs), tests drive
// them themselves.
class NetDialogs {
 public:
  virtual ~NetDialogs() = default;
  virtual void RunParameterDialog(PrinterParameterSettings& dialog) = 0;
  virtual void RunStatusDialog(PrinterStatusDialog& dialog) = 0;
};

// Runs each dialog modally until it closes.
class ModalNetDialogs final : public NetDialogs {
 public:
  void RunParameterDialog(PrinterParameterSettings& dialog) override;
  void RunStatusDialog(PrinterStatusDialog& dialog) override;
};

class AddNewTCPIPPort final : public QDialog {
  Q_OBJECT
 public:
  AddNewTCPIPPort(NetSettings settings, ui::MessageBox& box, AddPortFn addPort, NetDialogs& dialogs,
                  QWidget* parent = nullptr);
  ~AddNewTCPIPPort() override;

  const PrinterTable& Table() const { return table_; }
  bool SelfTestRunning() const { return selfTest_.Running(); }
  // The record OK sends to "AddPort" for the selected printer.
  spooler::TcpPortRecord PortRecord() const;

  void accept() override;
  void done(int result) override;

 private:
  void OnReply(const std::string& text);
  void AddToLists(const DiscoveryReply& reply);
  void NewIpSettings();
  void ShowStatus();
  void SelfTestPage();
  bool NeedsPrinter();

  NetSettings settings_;
  ui::MessageBox& box_;
  AddPortFn addPort_;
  NetDialogs& dialogs_;
  PrinterTable table_;
  QComboBox *ips_, *ports_;
  QLabel* notFound_;
  Worker discovery_, selfTest_;
};

}  // namespace qlx::setup::net
