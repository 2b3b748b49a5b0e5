#include "setup/net/PrinterStatusDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"
#include "setup/net/NetJobs.h"

namespace qlx::setup::net {
namespace {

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

const char* LightName(Light l) { return l == Light::Red ? "red" : l == Light::Green ? "green" : "grey"; }

}  // namespace

PrinterStatusDialog::PrinterStatusDialog(NetSettings settings, std::string printerIp, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), ip_(std::move(printerIp)), shown_(AllLights(Light::Grey)) {
  setWindowTitle("Check Printer Status");
  bitmaps_ = {Lamp(QColor(160, 160, 160)), Lamp(QColor(0, 176, 80)), Lamp(QColor(220, 0, 0))};

  auto* title = new QLabel("Status List of the Printer", this);
  ui::SetControlId(title, ctl::kStatusTitle);
  QFont font("Verdana");
  font.setPointSize(10);
  title->setFont(font);
  title->setStyleSheet("color: red; background: transparent;");

  auto* grid = new QGridLayout;
  for (size_t i = 0; i < pictures_.size(); ++i) {
    pictures_[i] = new QLabel(this);
    ui::SetControlId(pictures_[i], kIndicatorIds[i]);
    grid->addWidget(pictures_[i], static_cast<int>(i % 5), static_cast<int>(i / 5) * 2);
    grid->addWidget(new QLabel(kLabels[i], this), static_cast<int>(i % 5), static_cast<int>(i / 5) * 2 + 1);
  }
  button_ = new QPushButton("Auto Status Start", this);
  ui::SetControlId(button_, ctl::kAutoStatus);
  button_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  ui::SetControlId(cancel, ctl::kCancel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(button_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  connect(button_, &QPushButton::clicked, this, &PrinterStatusDialog::Toggle);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Show(shown_);
}

PrinterStatusDialog::~PrinterStatusDialog() { StopWorker(); }

void PrinterStatusDialog::StopWorker() {
  ++run_;
  worker_.Stop();
}

void PrinterStatusDialog::Toggle() {
  if (!polling_) {
    polling_ = true;
    StopWorker();
    button_->setText("Auto Status Stop");
    const unsigned run = run_;
    worker_.Start([this, run](Worker& w) {
      RunStatusMonitor(w, settings_, ip_, [this, run](const Lights& lights) {
        // Runs on the worker's thread: hand the lights to the dialog's thread. The dialog joins
        // this thread before it goes, and Qt drops what is queued for a deleted dialog.
        QMetaObject::invokeMethod(this, [this, run, lights] {
          if (run == run_ && polling_) Show(lights);
        }, Qt::QueuedConnection);
      });
    });
  } else {
    polling_ = false;
    Show(AllLights(Light::Grey));
    button_->setText("Auto Status Start");
    StopWorker();
  }
}

void PrinterStatusDialog::Show(const Lights& lights) {
  shown_ = lights;
  for (size_t i = 0; i < pictures_.size(); ++i) {
    pictures_[i]->setPixmap(bitmaps_[static_cast<size_t>(lights[i])]);
    pictures_[i]->setProperty("light", LightName(lights[i]));
  }
}

void PrinterStatusDialog::done(int result) {
  polling_ = false;
  StopWorker();
  QDialog::done(result);
}

}  // namespace qlx::setup::net
