// qlx-setup: installs the QLX printer driver and a print queue in the system's spooler (CUPS).
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "platform/shell/Shell.h"
#include "platform/sync/Sync.h"
#include "platform/ui/QtMessageBox.h"
#include "setup/CreatePortSeam.h"
#include "setup/SetupDialogs.h"
#include "setup/net/TcpIpPortCreator.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  using namespace qlx;
  ui::QtMessageBox screenBox;
  ui::MessageBox& box = screenBox;
  std::string self;
  shell::OwnProgramPath(self);
  const std::string folder = self.empty() ? "." : self.substr(0, self.find_last_of('/'));

  // Administering the print server needs its administrator; otherwise start again through pkexec.
  // This comes before the single-instance claim, so the elevated copy does not find it taken.
  const shell::AdminTest admin = shell::IsSpoolerAdmin();
  if (admin.error != 0 || !admin.isAdmin) {
    shell::PkexecLauncher launcher;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const shell::ElevationStep step = shell::RelaunchElevatedIfNeeded(launcher, args, admin);
    if (step.outcome == shell::ElevationOutcome::CloseWindow) return 0;
    if (step.outcome == shell::ElevationOutcome::TestFailed) {
      box.Show(shell::kElevationFailureCaption, shell::ElevationFailureText(step.error), ui::Icon::Error);
    } else {
      box.Show(setup::kMutexCaption, setup::kAdminRequired, ui::Icon::Error);
      return 1;
    }
  }

  setup::SetupContext ctx;
  ctx.settings = setup::SetupSettings::Load(folder);
  sync::NamedClaim claim;
  if (claim.Acquire(ctx.settings.mutexName) == sync::NamedClaim::Result::HeldElsewhere) {
    box.Show(setup::kMutexCaption, setup::kAlreadyRunning, ui::Icon::Error);
    return 1;
  }

  setup::net::TcpIpPortCreator createPort(box);  // Create Port: the TCP/IP port dialog
  ctx.box = &box;
  ctx.createPort = &createPort;
  ctx.start = setup::StartDetached;
  ctx.quit = [](int code) { std::exit(code); };
  setup::CSetupDlg dialog(ctx);
  screenBox.SetParent(&dialog);
  dialog.exec();
  return 0;
}
