#pragma once
// The test utility's dialogs on screen: the main dialog CQLX80TestUtilityDlg and the two property
// dialogs BARCODE and PAGEMODE. Each widget carries its control id as object name; the state and
// every OPOS call live in TestUtility and the forms.
#include <QDialog>

#include <functional>
#include <memory>

#include "platform/ui/MessageBox.h"
#include "testutility/TestUtility.h"

class QListWidget;

namespace qlx::ui {
class Binding;
}

namespace qlx::testutility {

// "Bar Code Properties" (dialog 103) over a BarcodeLogic; a new one for each use.
class BARCODE final : public QDialog {
 public:
  BARCODE(ui::MessageBox& box, QWidget* parent);
  ~BARCODE() override;
  BarcodeLogic& Logic() { return logic_; }
  const std::optional<BarcodeChoice>& Choice() const { return logic_.Choice(); }

 private:
  void Sync();
  BarcodeLogic logic_;
  ui::Binding* binding_;
};

// "Page Mode Properties" (dialog 104) over a PageModeLogic; one for the program's life.
class PAGEMODE final : public QDialog {
 public:
  PAGEMODE(ui::MessageBox& box, QWidget* parent);
  ~PAGEMODE() override;
  PageModeLogic& Logic() { return logic_; }
  // Shows the form's last submitted values, the direction preselected anew, and runs modally.
  void Run(PageModeForm& form);

 private:
  void Sync();
  PageModeLogic logic_;
  ui::Binding* binding_;
};

class CQLX80TestUtilityDlg final : public QDialog, public Prompts {
 public:
  // The modal questions are asked with the window's own dialogs unless `prompts` answers them.
  explicit CQLX80TestUtilityDlg(ui::MessageBox& box, Prompts* prompts = nullptr, QWidget* parent = nullptr);
  ~CQLX80TestUtilityDlg() override;

  TestUtility& Logic() { return *logic_; }

  // The modal questions of the print tests, asked with the real dialogs.
  std::optional<BarcodeChoice> AskBarcode() override;
  std::optional<std::string> AskBitmapFile() override;
  void RunPageMode(PageModeForm& form) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  void Sync();

  ui::MessageBox& box_;
  std::unique_ptr<TestUtility> logic_;
  ui::Binding* binding_ = nullptr;
  PAGEMODE* pageMode_ = nullptr;
  QListWidget* results_ = nullptr;
  uint32_t shownGeneration_ = 0;
};

}  // namespace qlx::testutility
