// qlx-testutility: exercises a configured QLX printer and its cash drawer through the OPOS
// control objects and lists every result.
#include <QApplication>

#include "platform/shell/Shell.h"
#include "platform/ui/QtMessageBox.h"
#include "testutility/TestUtilityDlg.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(qlx::testutility::kProgramName);
  qlx::ui::QtMessageBox box;
  qlx::testutility::CQLX80TestUtilityDlg dialog(box);
  box.SetParent(&dialog);
  // Without administrator rights the program starts itself again elevated; a declined prompt
  // goes on with what this user may do.
  qlx::shell::PkexecLauncher launcher;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!dialog.Logic().Elevate(launcher, args)) return 0;
  dialog.exec();
  return 0;
}
