#include "setup/net/PrinterParameterSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"
#include "setup/net/NetWaitWindow.h"

namespace qlx::setup::net {
namespace {
constexpr int kTickMs = 50;
}

PrinterParameterSettings::PrinterParameterSettings(NetSettings settings, ui::MessageBox& box, PrinterRow row,
                                                   QWidget* parent)
    : QDialog(parent), box_(box), row_(std::move(row)), change_(std::move(settings)) {
  setWindowTitle("Printer New IP Settings");
  auto* group = new QGroupBox("Fix IP Address", this);
  auto* form = new QFormLayout(group);
  auto edit = [&](int id, const char* label, const std::string& text) {
    auto* e = new QLineEdit(QString::fromStdString(text), group);
    e->setMaxLength(15);
    ui::SetControlId(e, id);
    form->addRow(label, e);
    return e;
  };
  ip_ = edit(ctl::kNewAddress, "IP Address:", row_.ip);
  mask_ = edit(ctl::kNewSubnetMask, "Subnet Mask:", row_.subnetMask);
  gateway_ = edit(ctl::kNewGateway, "Gateway Address:", row_.gateway);
  // Kept on the form as the printer's dialog has them; they play no part.
  auto* timeout = new QLineEdit(QString::fromStdString(row_.dhcpTimeout), this);
  ui::SetControlId(timeout, ctl::kDhcpTimeout);
  timeout->hide();
  for (const char* text : {"Restore Default Configuration", "Dynamic IP Address (DHCP)", "Fix IP Address"})
    (new QCheckBox(text, this))->hide();

  set_ = new QPushButton("Set Parameters", this);
  back_ = new QPushButton("Return", this);
  ui::SetControlId(set_, ctl::kOk);
  ui::SetControlId(back_, ctl::kCancel);
  set_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(set_);
  buttons->addWidget(back_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  connect(set_, &QPushButton::clicked, this, &PrinterParameterSettings::SetParameters);
  connect(back_, &QPushButton::clicked, this, &QDialog::reject);

  wait_ = new NetWaitWindow(this);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &PrinterParameterSettings::Tick);
}

PrinterParameterSettings::~PrinterParameterSettings() {
  timer_.stop();
  change_.Stop();
}

QString PrinterParameterSettings::WaitText() const { return wait_->isVisible() ? wait_->Text() : QString(); }

void PrinterParameterSettings::SetParameters() {
  const std::string refused = change_.Begin(
      {ip_->text().trimmed().toStdString(), mask_->text().trimmed().toStdString(),
       gateway_->text().trimmed().toStdString(), row_.mac});
  if (!refused.empty()) {
    box_.Show(kSetupCaption, refused, ui::Icon::Warning);
    return;
  }
  set_->setEnabled(false);
  back_->setEnabled(false);
  wait_->SetText(QString::fromStdString(change_.WaitText()));
  wait_->show();
  timer_.start();
}

void PrinterParameterSettings::Tick() {
  using P = ParameterChange::Phase;
  const P phase = change_.Tick();
  switch (phase) {
    case P::Failed:
      EndWait();
      box_.Show(kSetupCaption, "Couldn't change Printer Parameters. Try again!!", ui::Icon::Error);
      set_->setEnabled(true);
      back_->setEnabled(true);
      return;
    case P::Changed:
      timer_.stop();  // the box is modal; the sequence goes on once it is answered
      box_.Show(kSetupCaption, "Printer Parameters changed successfully", ui::Icon::Information);
      if (change_.CurrentPhase() != P::Changed) return;  // closed meanwhile
      change_.Reboot();
      timer_.start();
      break;
    case P::Finished:
      EndWait();
      accept();
      return;
    default:
      break;
  }
  wait_->SetText(QString::fromStdString(change_.WaitText()));
}

void PrinterParameterSettings::EndWait() {
  timer_.stop();
  wait_->hide();
}

void PrinterParameterSettings::done(int result) {
  // Closing in the middle of a wait ends it at once: every worker stops, its socket shut down.
  if (result != QDialog::Accepted) change_.Stop();
  EndWait();
  QDialog::done(result);
}

}  // namespace qlx::setup::net
