/*
 * Shows a printer's reported state as ten lamps and keeps them in step with the logic. The logic's
 * worker thread posts its work through the function given in the constructor, which queues it to
 * the dialog's thread; each piece of work is followed by After, which copies the logic's state
 * into the widgets. done and the destructor both stop the logic, so the polling does not outlive
 * the dialog.
 */
#include "setup/net/PrinterStatusDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Binding.h"
#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"

namespace qlx::setup::net {
namespace {

// Index i ties a label to kIndicatorIds[i], pictures_[i] and the logic's light i, so a new order
// here would put texts beside the wrong lamps.
constexpr const char* kLabels[10] = {
    "Printer is off-line", "Cover is open", "Cutter is error", "Paper is near end",
    "Autimatically restorable error", "Paper is end", "CashDrawer is open", "Running feed button",
    "Printer is busy", "Unstorable error"};

QPixmap Lamp(const QColor& color) {
  QPixmap p(30, 31);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(color);
  painter.setPen(color.darker(150));
  painter.drawEllipse(3, 3, 24, 24);
  return p;
}

}  // namespace

PrinterStatusDialog::PrinterStatusDialog(NetSettings settings, std::string printerIp, QWidget* parent)
    : QDialog(parent),
      logic_(std::move(settings), std::move(printerIp),
             // Qt drops what is queued for a deleted dialog; the worker is joined before it goes.
             [this](std::function<void()> work) {
               // work and After run in one queued call, so the lamps are redrawn right after the
               // state has changed.
               QMetaObject::invokeMethod(this, [this, work = std::move(work)] {
                 work();
                 After();
               }, Qt::QueuedConnection);
             }),
      binding_(new ui::Binding(logic_, [this] { After(); }, this)) {
  setWindowTitle(QString::fromStdString(logic_.State().caption));
  bitmaps_ = {Lamp(QColor(160, 160, 160)), Lamp(QColor(0, 176, 80)), Lamp(QColor(220, 0, 0))};

  auto* title = new QLabel(this);
  binding_->Add(ctl::kStatusTitle, title);
  QFont font("Verdana");
  font.setPointSize(10);
  title->setFont(font);
  title->setStyleSheet("color: red; background: transparent;");

  auto* grid = new QGridLayout;
  for (size_t i = 0; i < pictures_.size(); ++i) {
    pictures_[i] = new QLabel(this);
    ui::SetControlId(pictures_[i], kIndicatorIds[i]);  // drawn from the state's light, not bound as text
    // Lamps fill two columns of five, each with its label to the right: i = 7 goes to row 2, lamp
    // in column 2 and label in column 3.
    grid->addWidget(pictures_[i], static_cast<int>(i % 5), static_cast<int>(i / 5) * 2);
    grid->addWidget(new QLabel(kLabels[i], this), static_cast<int>(i % 5), static_cast<int>(i / 5) * 2 + 1);
  }
  button_ = new QPushButton(this);
  binding_->Add(ctl::kAutoStatus, button_);
  button_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  binding_->Add(ctl::kCancel, cancel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(button_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  binding_->Refresh();
  After();
}

PrinterStatusDialog::~PrinterStatusDialog() {
  logic_.Stop();
  ui::StopBinding(*this, binding_);
}

void PrinterStatusDialog::After() {
  binding_->Refresh();
  button_->setText(QString::fromStdString(logic_.State().At(ctl::kAutoStatus).text));
  const Lights& lights = logic_.Shown();
  for (size_t i = 0; i < pictures_.size(); ++i) {
    // The light's numeric value picks the pixmap, so bitmaps_ must keep the order of the Light
    // values.
    pictures_[i]->setPixmap(bitmaps_[static_cast<size_t>(lights[i])]);
    pictures_[i]->setProperty("light", QString::fromStdString(logic_.State().At(kIndicatorIds[i]).text));
  }
  // The visibility check keeps a dialog that is already hidden from being rejected again by work
  // still in the queue.
  if (logic_.Closed() && isVisible()) reject();
}

void PrinterStatusDialog::done(int result) {
  logic_.Stop();
  QDialog::done(result);
}

}  // namespace qlx::setup::net
