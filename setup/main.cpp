// qlx-setup: installs the QLX printer driver and a print queue in the system's spooler.
#include <QApplication>

#include "setup/CreatePortSeam.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qlx::setup::NoCreatePort createPort;  // the TCP/IP port dialog, when built, replaces this
  (void)createPort;
  return 0;
}
