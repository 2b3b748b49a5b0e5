#include "setup/net/NetWaitWindow.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"

namespace qlx::setup::net {

NetWaitWindow::NetWaitWindow(QWidget* parent) : QDialog(parent), text_(new QLabel(this)) {
  setWindowTitle(kSetupCaption);
  // Modal over the dialog that waits, so it stands in front of it rather than behind.
  setWindowModality(Qt::WindowModal);
  ui::SetControlId(text_, ctl::kWaitText);
  QFont font("Verdana");
  font.setPointSize(10);
  text_->setFont(font);
  text_->setMinimumWidth(280);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
}

void NetWaitWindow::SetText(const QString& text) {
  if (text_->text() != text) text_->setText(text);
}

QString NetWaitWindow::Text() const { return text_->text(); }

void NetWaitWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace qlx::setup::net
