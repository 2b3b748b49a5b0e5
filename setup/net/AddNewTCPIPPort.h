#pragma once
// "Add New TCP/IP Port": the network printers that answer the discovery, as two lists that move
// together (IP address and printer port); OK adds a Standard TCP/IP port for the chosen one. The
// buttons lead to its new IP settings, its status and its self-test page.
#include <QDialog>

#include "setup/net/NetDialogLogic.h"

namespace qlx::ui {
class Binding;
}

namespace qlx::setup::net {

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

// The view of AddNewTcpIpPortLogic; it builds the dialogs the logic opens and runs them through
// NetDialogs.
class AddNewTCPIPPort final : public QDialog, private NetSubDialogs {
  Q_OBJECT
 public:
  AddNewTCPIPPort(NetSettings settings, ui::MessageBox& box, AddPortFn addPort, NetDialogs& dialogs,
                  QWidget* parent = nullptr);
  ~AddNewTCPIPPort() override;

  AddNewTcpIpPortLogic& Logic() { return logic_; }
  const AddNewTcpIpPortLogic& Logic() const { return logic_; }

  void done(int result) override;

 private:
  ReplyStore OpenNewIpSettings(const PrinterRow& row) override;
  void OpenStatus(const std::string& ip) override;
  void After();

  NetSettings settings_;
  ui::MessageBox& box_;
  NetDialogs& dialogs_;
  AddNewTcpIpPortLogic logic_;
  ui::Binding* binding_;
};

}  // namespace qlx::setup::net
