#pragma once
// The dialog programs' windows on a till's small screen: every window fits 1024x768 whole and,
// on a smaller screen (800x600), scrolls instead of putting its buttons off screen.
#include <QSize>

class QWidget;

namespace qlx::ui {

// A scroll area that fills `window`; the window's content is laid out on the returned body.
QWidget* ScrollBody(QWidget* window);

// Sizes `window` to show its content whole, within `available` (by default the available area of
// the window's screen, less room for the title bar).
void FitToScreen(QWidget* window, QSize available = {});

// The size a window's content needs to show whole: its scroll body's size hint when it has one.
QSize ContentSize(const QWidget* window);

}  // namespace qlx::ui
