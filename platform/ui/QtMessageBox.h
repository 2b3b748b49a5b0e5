#pragma once
// The message box the dialog programs show on screen, and lookup of widgets by control id.
#include <QWidget>
#include <QString>

#include "platform/ui/MessageBox.h"

namespace qlx::ui {

class QtMessageBox final : public MessageBox {
 public:
  explicit QtMessageBox(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  Answer Show(const std::string& caption, const std::string& text, Icon icon, Buttons buttons) override;

 private:
  QWidget* parent_;
};

// Widgets carry their control id as object name ("1025"), so views and tests address them by id.
inline QString ControlName(int id) { return QString::number(id); }
inline void SetControlId(QWidget* widget, int id) { widget->setObjectName(ControlName(id)); }
template <typename T = QWidget>
T* Control(const QObject* root, int id) {
  return root->findChild<T*>(ControlName(id));
}

}  // namespace qlx::ui
