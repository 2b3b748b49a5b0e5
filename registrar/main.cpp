// qlx-registrar: the configuration tool for QLX printers and their cash drawers.
#include <QApplication>

#include "platform/ui/QtMessageBox.h"
#include "registrar/Views.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qlx::ui::QtMessageBox box;
  qlx::shell::PkexecLauncher launcher;
  qlx::registrar::RegistrarWindow window(box, launcher);
  box.SetParent(&window);
  // Qt has taken its own options out; the rest goes to an elevated copy unchanged.
  std::vector<std::string> args;
  const QStringList rest = QApplication::arguments();
  for (qsizetype i = 1; i < rest.size(); ++i) args.push_back(rest[i].toStdString());
  if (!window.StartUp(args)) return 0;
  return window.exec() == QDialog::Accepted ? 0 : 0;
}
