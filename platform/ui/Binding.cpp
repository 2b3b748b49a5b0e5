/*
 * Keeps Qt widgets and a DialogLogic in step by control id. A signal or focus event goes to the
 * logic, whose DialogState may change; After, or Refresh directly for line edits, then leads back
 * to the widgets. The binding holds raw pointers to the widgets and a reference to the logic, so
 * both must exist whenever it runs. Registering a widget does not apply the state, so a Refresh
 * has to follow the Add calls.
 */
#include "platform/ui/Binding.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include "platform/ui/QtMessageBox.h"

namespace qlx::ui {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

Binding::Binding(DialogLogic& logic, std::function<void()> afterAction, QObject* parent)
    : QObject(parent), logic_(logic), after_(std::move(afterAction)) {}

// A callback takes the place of Refresh, so one that is supplied has to call Refresh itself for
// the widgets to follow the state.
void Binding::After() {
  if (after_) after_();
  else Refresh();
}

void Binding::Add(int id, QWidget* widget) {
  SetControlId(widget, id);
  widgets_[id] = widget;
  if (auto* radio = qobject_cast<QRadioButton*>(widget)) radio->setAutoExclusive(false);  // the logic decides
  if (qobject_cast<QRadioButton*>(widget) || qobject_cast<QCheckBox*>(widget)) {
    auto* check = static_cast<QAbstractButton*>(widget);
    connect(check, &QAbstractButton::clicked, this, [this, id, check] {
      // Qt has already flipped the button when clicked arrives. For a box that was off, the widget
      // turns on, this line puts it back to off, Click turns the state on, and the refresh shows
      // it. If the logic ignores the click, the widget stays off.
      check->setChecked(logic_.State().At(id).checked);  // until the logic says otherwise
      logic_.Click(id);
      After();
    });
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, id] {
      logic_.Click(id);
      After();
    });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    connect(combo, &QComboBox::activated, this, [this, id](int index) {
      logic_.Pick(id, index);
      After();
    });
  } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
    connect(list, &QListWidget::currentRowChanged, this, [this, id](int row) {
      // Row -1 means the list has no current row, which is not a choice to report.
      if (row < 0) return;
      logic_.Pick(id, row);
      After();
    });
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
      // textEdited fires for typing but not for setText. Refresh puts back the text the logic
      // kept, without running the afterAction callback on each keystroke.
      logic_.Type(id, text.toStdString());
      Refresh();
    });
    edit->installEventFilter(this);
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
    connect(text, &QPlainTextEdit::textChanged, this, [this, id, text] {
      logic_.Type(id, text->toPlainText().toStdString());
    });
  }
}

void Binding::AddAction(int id, QAction* action, std::function<void()> command) {
  action->setObjectName(ControlName(id));
  actions_[id] = action;
  connect(action, &QAction::triggered, this, [this, command = std::move(command)] {
    command();
    After();
  });
}

void Binding::AddLabelFor(QLabel* label, int id) { labels_.emplace(id, label); }

// Only line edits install this filter, in Add, so other widgets report no focus changes.
bool Binding::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    for (const auto& [id, widget] : widgets_) {
      if (widget != watched) continue;
      if (event->type() == QEvent::FocusIn) {
        logic_.FocusIn(id);
      } else {
        logic_.FocusOut(id);
      }
      After();
      break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void Binding::Refresh() {
  const DialogState& state = logic_.State();
  for (const auto& [id, widget] : widgets_) {
    const ControlState& c = state.At(id);
    // Without the blocker, setCurrentRow and setPlainText would report the state's own values to
    // the logic as user input. Events still pass: disabling or hiding a focused edit can reach
    // eventFilter from inside this loop.
    const QSignalBlocker block(widget);
    widget->setEnabled(c.enabled);
    widget->setVisible(c.visible);
    if (qobject_cast<QRadioButton*>(widget) || qobject_cast<QCheckBox*>(widget)) {
      static_cast<QAbstractButton*>(widget)->setChecked(c.checked);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      QStringList items;
      for (const auto& item : c.items) items << Q(item);
      QStringList shown;
      for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
      if (shown != items) {
        combo->clear();
        combo->addItems(items);
      }
      // Adding items to an empty combo box makes entry 0 current, so the index is set afterwards,
      // even when it is -1.
      combo->setCurrentIndex(c.selected);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      QStringList items;
      for (const auto& item : c.items) items << Q(item);
      QStringList shown;
      for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
      if (shown != items) {
        list->clear();
        list->addItems(items);
      }
      list->setCurrentRow(c.selected);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      if (c.digitsOnly && !edit->validator()) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
      }
      if (edit->text() != Q(c.text)) edit->setText(Q(c.text));
      edit->setMaxLength(c.maxLength > 0 ? c.maxLength : 32767);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
      // setPlainText resets the cursor and the undo history, so equal text is left alone.
      if (text->toPlainText() != Q(c.text)) text->setPlainText(Q(c.text));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      if (!c.text.empty()) group->setTitle(Q(c.text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (!c.text.empty()) label->setText(Q(c.text));
    }
  }
  for (const auto& [id, label] : labels_) {
    const ControlState& c = state.At(id);
    label->setEnabled(c.enabled);
    label->setVisible(c.visible);
  }
  for (const auto& [id, action] : actions_) action->setEnabled(state.At(id).enabled);
}

void StopBinding(QWidget& view, Binding*& binding) {
  view.hide();
  // Deleting the binding also drops its connections and its event filter on the edits.
  delete binding;
  binding = nullptr;
}

}  // namespace qlx::ui
