/*
 * Sizes windows so that their content shows whole or scrolls. ScrollBody puts a scroll area
 * directly under the window, and AreaOf later finds it among the window's direct children, so the
 * area must stay there for ContentSize and FitToScreen to measure the body.
 */
#include "platform/ui/Fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <QWizard>

namespace qlx::ui {

namespace {
// Kept free for the window manager's title bar and frame.
constexpr int kDecoration = 40;

QScrollArea* AreaOf(const QWidget* window) {
  for (QObject* child : window->children())
    if (auto* area = qobject_cast<QScrollArea*>(child)) return area;
  return nullptr;
}
}  // namespace

QWidget* ScrollBody(QWidget* window) {
  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea(window);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(area);
  area->setWidget(body);
  outer->addWidget(area);
  return body;
}

QSize ContentSize(const QWidget* window) {
  const QScrollArea* area = AreaOf(window);
  if (!area || !area->widget()) return window->sizeHint();
  // QScrollArea limits its own size hint, so the body is asked instead.
  return area->widget()->sizeHint().expandedTo(area->widget()->minimumSizeHint());
}

void FitToScreen(QWidget* window, QSize available) {
  if (!available.isValid()) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    available = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    available.rheight() -= kDecoration;
  }
  QSize want = ContentSize(window);
  if (auto* wizard = qobject_cast<QWizard*>(window)) {
    // The wizard's frame around its largest page's content.
    QSize pages, hints;
    for (int id : wizard->pageIds()) {
      pages = pages.expandedTo(ContentSize(wizard->page(id)));
      hints = hints.expandedTo(wizard->page(id)->sizeHint());
    }
    // Taking the largest page hint off the wizard's hint leaves its frame. With a hint of 600x450,
    // page hints of 500x300 and content of 700x400, the result is 800x550.
    want = (wizard->sizeHint() - hints + pages).expandedTo(wizard->minimumSizeHint());
  } else if (AreaOf(window)) {
    // Room for the scroll bars a smaller screen brings.
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The order matters, as the horizontal bar can bring on the vertical one: 900x550 in 800x560
    // with a 16 pixel bar grows to 566 high, so the width gets a bar too.
    if (want.width() > available.width()) want.rheight() += bar;
    if (want.height() > available.height()) want.rwidth() += bar;
  }
  window->resize(want.boundedTo(available));
}

}  // namespace qlx::ui
