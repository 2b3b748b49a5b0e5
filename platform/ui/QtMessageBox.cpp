/*
 * Shows a modal Qt message box and turns the pressed button into an Answer. Show may be called
 * from any thread: off the application's thread it queues itself there and blocks until the user
 * has answered. The application's thread must therefore be processing events and not waiting for
 * the caller.
 */
#include "platform/ui/QtMessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

namespace qlx::ui {

Answer QtMessageBox::Show(const std::string& caption, const std::string& text, Icon icon, Buttons buttons) {
  // Work that runs off the window thread (behind a wait window) still asks on the window thread,
  // and waits for the answer there.
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    Answer answer = Answer::Cancel;
    // Capturing by reference works because this thread waits until the lambda has run. The inner
    // Show finds itself on the application's thread and goes on to build the box.
    QMetaObject::invokeMethod(
        app, [&] { answer = Show(caption, text, icon, buttons); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  QMessageBox box(parent_);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
  }
  switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    case Buttons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
  }
  // Escape counts as Cancel where there is such a button, as No for YesNo, and as Ok when that is
  // the only button.
  switch (box.exec()) {
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Retry: return Answer::Retry;
    default: return Answer::Ok;
  }
}

}  // namespace qlx::ui
