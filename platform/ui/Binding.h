#pragma once
// Mirrors a dialog's logic state into Qt widgets that carry its control ids, and reports the
// user's actions on them back to the logic by id.
#include <QObject>
#include <functional>
#include <map>

#include "platform/ui/DialogState.h"

class QAction;
class QLabel;
class QWidget;

namespace qlx::ui {

class Binding : public QObject {
  Q_OBJECT

 public:
  // afterAction runs after every user action the logic handled (the view refreshes there).
  Binding(DialogLogic& logic, std::function<void()> afterAction, QObject* parent = nullptr);

  // Registers a widget under its control id (and names it so tests find it by the id).
  void Add(int id, QWidget* widget);
  // A menu entry whose enabled state the logic holds; triggering it runs `command`.
  void AddAction(int id, QAction* action, std::function<void()> command);
  // A label without an id of its own, enabled and shown with the control it describes.
  void AddLabelFor(QLabel* label, int id);
  // Brings every registered widget in line with the logic's state, without firing signals.
  void Refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void After();

  DialogLogic& logic_;
  std::function<void()> after_;
  std::map<int, QWidget*> widgets_;
  std::map<int, QAction*> actions_;
  std::multimap<int, QLabel*> labels_;
};

// For a view whose logic goes before its widgets (a member of the view, while the widgets are
// children of its QWidget base), called from the view's destructor: hiding moves the focus, so an
// edit that stores its text on losing it does so while the logic is still there; then the binding
// goes, and no widget torn down afterwards reports to freed logic.
void StopBinding(QWidget& view, Binding*& binding);

}  // namespace qlx::ui
