#include "setup/net/TcpIpPortCreator.h"

namespace qlx::setup::net {

bool TcpIpPortCreator::CreatePort(QWidget* parent) {
  AddNewTCPIPPort dialog(LoadNetSettings(), box_, addPort_, parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace qlx::setup::net
