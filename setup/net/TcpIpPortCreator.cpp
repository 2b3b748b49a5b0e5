/*
 * Loads the stored network settings, warns when some are unusable, then runs the modal port dialog
 * with the injected add function and reports whether it was accepted.
 */
#include "setup/net/TcpIpPortCreator.h"

namespace qlx::setup::net {

bool TcpIpPortCreator::CreatePort(QWidget* parent) {
  std::string problems;
  NetSettings settings = LoadNetSettings(&problems);
  if (!problems.empty())
    box_.Show("Add New TCP/IP Port",
              std::string("These network settings of Setup (") + kNetSettingsKey + ") are not valid and their "
              "defaults are used: " + problems + ".", ui::Icon::Warning);
  AddNewTCPIPPort dialog(std::move(settings), box_, addPort_, dialogs_, parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace qlx::setup::net
