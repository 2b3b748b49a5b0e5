#pragma once
// Drives the add-printer wizard through its widgets, as a user would, from the Device menu.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QRadioButton>
#include <QTimer>
#include <QWizard>
#include <functional>

#include "platform/ui/QtMessageBox.h"
#include "registrar/Views.h"

namespace qlx::registrar::test {

// "Add Printer", "COM" and Next, the port picked, then `page` on the COM page, then Finish.
inline void AddComPrinterByWizardView(RegistrarWindow& window, const QString& port,
                                      std::function<void(QWizard*)> page) {
  QTimer::singleShot(0, [=] {
    auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
    ASSERT_NE(wizard, nullptr);
    ASSERT_EQ(wizard->windowTitle(), "Add New Printer Wizard");
    ui::Control<QRadioButton>(wizard, CPortSelection::kCom)->click();
    wizard->next();
    ASSERT_EQ(wizard->currentId(), CPrinterWizard1::kComPage);
    QComboBox* ports = ui::Control<QComboBox>(wizard, CSelectPrinterModel::kPort);
    const int index = ports->findText(port);
    ports->setCurrentIndex(index);
    emit ports->activated(index);
    page(wizard);
    wizard->accept();  // Finish
  });
  ui::Control<QAction>(&window, CRegistrarDlg::kAddPrinter)->trigger();
}

}  // namespace qlx::registrar::test
