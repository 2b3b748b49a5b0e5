#pragma once
// "Printer New IP Settings": the view of PrinterParameterLogic, with the wait window it shows
// while a change runs.
#include <QDialog>
#include <QTimer>

#include "platform/ui/MessageBox.h"
#include "setup/net/NetDialogLogic.h"

namespace qlx::ui {
class Binding;
}

namespace qlx::setup::net {

class NetWaitWindow;

class PrinterParameterSettings final : public QDialog {
  Q_OBJECT
 public:
  PrinterParameterSettings(NetSettings settings, ui::MessageBox& box, PrinterRow row, QWidget* parent = nullptr);
  ~PrinterParameterSettings() override;

  PrinterParameterLogic& Logic() { return logic_; }
  const PrinterParameterLogic& Logic() const { return logic_; }
  QString WaitText() const;   // "" while no wait window shows

  void done(int result) override;

 private:
  void Tick();
  void After();

  PrinterParameterLogic logic_;
  ui::Binding* binding_;
  NetWaitWindow* wait_;
  QTimer timer_;
};

}  // namespace qlx::setup::net
