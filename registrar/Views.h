#pragma once
// The Registrar's Qt views: thin widgets over the logic classes, addressed by control id.
#include <QDialog>
#include <QWizard>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/Shell.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Binding.h"
#include "registrar/RegistrarDlg.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace qlx::registrar {

// Dialog 112 "Add Cash Drawer".
class AddCashDrawerView : public QDialog {
  Q_OBJECT

 public:
  AddCashDrawerView(CAddCashDrawer& logic, QWidget* parent = nullptr);

 private:
  CAddCashDrawer& logic_;
  ui::Binding* binding_;
};

// The add-printer wizard; pages 0 to 3 as CPrinterWizard1 numbers them.
class WizardView : public QWizard {
  Q_OBJECT

 public:
  WizardView(CPrinterWizard1& logic, QWidget* parent = nullptr);
  int nextId() const override;
  bool validateCurrentPage() override;
  void RefreshAll();

 protected:
  void cleanupPage(int id) override;

 private:
  CPrinterWizard1& logic_;
  std::vector<ui::Binding*> bindings_;
};

// Dialog 102 "Registrar", the main window.
class RegistrarWindow : public QDialog, private CRegistrarDlg::Dialogs {
  Q_OBJECT

 public:
  RegistrarWindow(ui::MessageBox& box, shell::Launcher& launcher, QWidget* parent = nullptr);
  ~RegistrarWindow() override;

  // Window creation; false when this copy ends at once (the elevated copy took over).
  bool StartUp(const std::vector<std::string>& args);
  CRegistrarDlg& Logic() { return *logic_; }
  QTreeWidget* Tree() const { return tree_; }
  void RefreshAll();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool RunWizard(CPrinterWizard1& wizard) override;
  void RunAddCashDrawer(CAddCashDrawer& logic) override;
  void ShowAbout() override;
  void RefreshTree();
  void OnCurrentItemChanged(QTreeWidgetItem* current);

  ui::MessageBox& box_;
  std::unique_ptr<CRegistrarDlg> logic_;
  ui::Binding* binding_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  std::string treeShape_;
};

}  // namespace qlx::registrar
