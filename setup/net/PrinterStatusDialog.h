#pragma once
// "Check Printer Status": the view of PrinterStatusLogic, its indicators drawn as lamps.
#include <QDialog>
#include <QPixmap>
#include <array>

#include "setup/net/NetDialogLogic.h"

class QLabel;
class QPushButton;

namespace qlx::ui {
class Binding;
}

namespace qlx::setup::net {

class PrinterStatusDialog final : public QDialog {
  Q_OBJECT
 public:
  PrinterStatusDialog(NetSettings settings, std::string printerIp, QWidget* parent = nullptr);
  ~PrinterStatusDialog() override;

  PrinterStatusLogic& Logic() { return logic_; }
  const PrinterStatusLogic& Logic() const { return logic_; }

  void done(int result) override;

 private:
  void After();

  PrinterStatusLogic logic_;
  ui::Binding* binding_;
  std::array<QLabel*, 10> pictures_{};
  std::array<QPixmap, 3> bitmaps_;  // grey, green, red
  QPushButton* button_;
};

}  // namespace qlx::setup::net
