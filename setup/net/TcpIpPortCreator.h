#pragma once
// The Create Port button's TCP/IP port dialog for the port selection of Setup.
#include "platform/ui/MessageBox.h"
#include "setup/CreatePortSeam.h"
#include "setup/net/AddNewTCPIPPort.h"

namespace qlx::setup::net {

class TcpIpPortCreator final : public CreatePortSeam {
 public:
  // addPort defaults to the spooler's "AddPort" of the Standard TCP/IP monitor.
  explicit TcpIpPortCreator(ui::MessageBox& box, AddPortFn addPort = spooler::AddTcpPort)
      : box_(box), addPort_(std::move(addPort)) {}
  // Shows "Add New TCP/IP Port" with the settings in the registry store; true when a port was added.
  bool CreatePort(QWidget* parent) override;

 private:
  ui::MessageBox& box_;
  AddPortFn addPort_;
  ModalNetDialogs dialogs_;
};

}  // namespace qlx::setup::net
