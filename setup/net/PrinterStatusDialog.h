#pragma once
// "Check Printer Status": ten indicators (green normal, red the condition, grey no status) fed
// by a status worker that polls the printer while Auto Status runs.
#include <QDialog>
#include <QPixmap>
#include <array>

#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "setup/net/Worker.h"

class QLabel;
class QPushButton;

namespace qlx::setup::net {

class PrinterStatusDialog final : public QDialog {
  Q_OBJECT
 public:
  PrinterStatusDialog(NetSettings settings, std::string printerIp, QWidget* parent = nullptr);
  ~PrinterStatusDialog() override;

  Lights Shown() const { return shown_; }
  bool Polling() const { return polling_; }

  void done(int result) override;

 private:
  void Toggle();
  void Show(const Lights& lights);
  void StopWorker();

  NetSettings settings_;
  std::string ip_;
  bool polling_ = false;
  unsigned run_ = 0;   // reports of an earlier run that arrive late are dropped
  Lights shown_;
  std::array<QLabel*, 10> pictures_{};
  std::array<QPixmap, 3> bitmaps_;  // grey, green, red
  QPushButton* button_;
  Worker worker_;
};

}  // namespace qlx::setup::net
