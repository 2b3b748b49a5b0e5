#pragma once
// The wait window shown while a printer's settings change: one text, no buttons, Escape ignored.
#include <QDialog>
#include <QLabel>

#include "setup/net/NetDialogLogic.h"

namespace qlx::setup::net {

class NetWaitWindow final : public QDialog {
  Q_OBJECT
 public:
  explicit NetWaitWindow(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* text_;
};

}  // namespace qlx::setup::net
