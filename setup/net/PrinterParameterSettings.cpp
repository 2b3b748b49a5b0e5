#include "setup/net/PrinterParameterSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Binding.h"
#include "setup/Controls.h"
#include "setup/net/NetWaitWindow.h"

namespace qlx::setup::net {
namespace {
constexpr int kTickMs = 50;
}

PrinterParameterSettings::PrinterParameterSettings(NetSettings settings, ui::MessageBox& box, PrinterRow row,
                                                   QWidget* parent)
    : QDialog(parent),
      logic_(std::move(settings), box, std::move(row)),
      binding_(new ui::Binding(logic_, [this] { After(); }, this)) {
  setWindowTitle(QString::fromStdString(logic_.State().caption));
  auto* group = new QGroupBox("Fix IP Address", this);
  auto* form = new QFormLayout(group);
  for (const auto& [id, label] : {std::pair<int, const char*>{ctl::kNewAddress, "IP Address:"},
                                  {ctl::kNewSubnetMask, "Subnet Mask:"},
                                  {ctl::kNewGateway, "Gateway Address:"}}) {
    auto* edit = new QLineEdit(group);
    binding_->Add(id, edit);
    form->addRow(label, edit);
  }
  binding_->Add(ctl::kDhcpTimeout, new QLineEdit(this));
  // Kept on the form as the printer's dialog has them; they play no part.
  for (const char* text : {"Restore Default Configuration", "Dynamic IP Address (DHCP)", "Fix IP Address"})
    (new QCheckBox(text, this))->hide();

  auto* set = new QPushButton("Set Parameters", this);
  auto* back = new QPushButton("Return", this);
  binding_->Add(ctl::kOk, set);
  binding_->Add(ctl::kCancel, back);
  set->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(set);
  buttons->addWidget(back);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);

  wait_ = new NetWaitWindow(this);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &PrinterParameterSettings::Tick);
  binding_->Refresh();
}

PrinterParameterSettings::~PrinterParameterSettings() {
  timer_.stop();
  logic_.Stop();
  ui::StopBinding(*this, binding_);
}

QString PrinterParameterSettings::WaitText() const { return wait_->isVisible() ? wait_->Text() : QString(); }

void PrinterParameterSettings::Tick() {
  // Stopped while the logic runs: a modal box it shows must not let the timer tick again.
  timer_.stop();
  logic_.Tick();
  After();
}

void PrinterParameterSettings::After() {
  binding_->Refresh();
  if (logic_.Waiting()) {
    wait_->SetText(QString::fromStdString(logic_.WaitText()));
    if (!wait_->isVisible()) {
      // On top of this modal dialog, also after a message box closed: the user sees why the
      // buttons do nothing for the seconds a restart takes.
      wait_->show();
      wait_->raise();
      wait_->activateWindow();
    }
    timer_.start();
  } else {
    timer_.stop();
    wait_->hide();
  }
  if (logic_.Closed()) done(logic_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

void PrinterParameterSettings::done(int result) {
  if (result != QDialog::Accepted) logic_.Stop();
  timer_.stop();
  wait_->hide();
  QDialog::done(result);
}

}  // namespace qlx::setup::net
