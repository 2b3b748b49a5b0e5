#pragma once
// Whether a dialog program's window is usable on a till: at 1024x768 its content shows whole (room
// left for the title bar), and nothing holds it larger than 800x600, where it scrolls instead.
#include <QWidget>
#include <QWizard>
#include <gtest/gtest.h>

#include "platform/ui/Fit.h"

namespace qlx::test {

inline ::testing::AssertionResult FitsTillScreen(QWidget* window) {
  QSize content = ui::ContentSize(window);
  if (auto* wizard = qobject_cast<QWizard*>(window)) {
    // A wizard shows one page at a time: its frame plus the largest page's content.
    QSize pages;
    for (int id : wizard->pageIds()) pages = pages.expandedTo(ui::ContentSize(wizard->page(id)));
    const QSize current = wizard->currentPage() ? wizard->currentPage()->size() : QSize();
    content = wizard->size() - current + pages;
  }
  const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
  auto text = [](QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); };
  if (content.width() > 1024 || content.height() > 728)
    return ::testing::AssertionFailure() << "content needs " << text(content) << ", more than 1024x768 shows";
  if (minimum.width() > 800 || minimum.height() > 600)
    return ::testing::AssertionFailure() << "held at least " << text(minimum) << ", more than 800x600";
  if (window->size().width() > 1024 || window->size().height() > 728)
    return ::testing::AssertionFailure() << "opens at " << text(window->size());
  return ::testing::AssertionSuccess();
}

}  // namespace qlx::test
