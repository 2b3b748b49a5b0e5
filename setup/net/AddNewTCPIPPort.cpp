/*
 * Shows the printer search as a dialog and passes events between the Qt widgets and the logic that
 * decides what happens. The binding ties widgets to the logic's state by control id, and After()
 * copies that state back to the widgets and closes the dialog once the logic has closed. Replies
 * found on a worker thread are queued to the dialog's own thread first. The workers must be
 * stopped before the dialog and its binding are destroyed.
 */
#include "setup/net/AddNewTCPIPPort.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Binding.h"
#include "setup/Controls.h"
#include "setup/net/PrinterParameterSettings.h"
#include "setup/net/PrinterStatusDialog.h"

namespace qlx::setup::net {

void ModalNetDialogs::RunParameterDialog(PrinterParameterSettings& dialog) { dialog.exec(); }
void ModalNetDialogs::RunStatusDialog(PrinterStatusDialog& dialog) { dialog.exec(); }

// Members are initialised in declaration order: settings_ copies the settings before logic_ takes
// them by move, so settings_ must stay declared ahead of logic_.
AddNewTCPIPPort::AddNewTCPIPPort(NetSettings settings, ui::MessageBox& box, AddPortFn addPort, NetDialogs& dialogs,
                                 QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      box_(box),
      dialogs_(dialogs),
      logic_(std::move(settings), box, std::move(addPort), *this,
             // Qt drops what is queued for a deleted dialog; the workers stop before it goes.
             [this](std::function<void()> work) {
               // The logic calls this from a worker thread; the queued call runs the work on the
               // dialog's thread, where widgets may be touched, and After() then shows its result.
               QMetaObject::invokeMethod(this, [this, work = std::move(work)] {
                 work();
                 After();
               }, Qt::QueuedConnection);
             }),
      binding_(new ui::Binding(logic_, [this] { After(); }, this)) {
  setWindowTitle(QString::fromStdString(logic_.State().caption));
  auto* ips = new QComboBox(this);
  auto* ports = new QComboBox(this);
  binding_->Add(ctl::kNetAddress, ips);
  binding_->Add(ctl::kNetPort, ports);
  auto* notFound = new QLabel(this);
  binding_->Add(ctl::kNetNotFound, notFound);
  notFound->setStyleSheet("color: red;");
  auto* form = new QFormLayout;
  form->addRow("IP Address :", ips);
  form->addRow("Port :", ports);

  // A printer the search cannot find, typed in by hand.
  auto* manual = new QGroupBox("Printer not found? Type its address", this);
  auto* manualAddress = new QLineEdit(manual);
  manualAddress->setPlaceholderText("192.168.1.100");
  auto* manualPort = new QLineEdit(manual);
  binding_->Add(ctl::kManualAddress, manualAddress);
  binding_->Add(ctl::kManualPort, manualPort);
  auto* manualLayout = new QHBoxLayout(manual);
  manualLayout->addWidget(new QLabel("IP Address :", manual));
  manualLayout->addWidget(manualAddress, 3);
  manualLayout->addWidget(new QLabel("Port :", manual));
  manualLayout->addWidget(manualPort, 1);

  auto button = [&](int id, const char* text) {
    auto* b = new QPushButton(text, this);
    binding_->Add(id, b);
    return b;
  };
  auto* ok = button(ctl::kOk, "OK");
  auto* cancel = button(ctl::kCancel, "Cancel");
  auto* newIp = button(ctl::kNewIpSettings, "Printer New IP Settings");
  auto* status = button(ctl::kPrinterStatus, "Printer Status");
  auto* selfTest = button(ctl::kSelfTestPage, "Printer Self Test Page");
  // Bound like the others but placed in no layout; the logic starts it hidden and disabled.
  button(ctl::kRebootPrinter, "Reboot Printer");
  manualLayout->addWidget(button(ctl::kAddManual, "Add to List"));
  ok->setDefault(true);

  auto* actions = new QHBoxLayout;
  actions->addWidget(newIp);
  actions->addWidget(status);
  actions->addWidget(selfTest);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(notFound);
  layout->addWidget(manual);
  layout->addLayout(actions);
  layout->addLayout(buttons);
  // The widgets take the initial state first; the search starts last because its replies end in
  // After(), which needs the finished binding.
  binding_->Refresh();
  logic_.Start();
}

AddNewTCPIPPort::~AddNewTCPIPPort() {
  logic_.Stop();
  ui::StopBinding(*this, binding_);
}

// The isVisible() test keeps work that was still queued when the dialog closed from calling done()
// a second time.
void AddNewTCPIPPort::After() {
  binding_->Refresh();
  if (logic_.Closed() && isVisible()) done(logic_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

// Accepting does not stop the workers in the logic, so they are stopped here, whichever way the
// dialog ends.
void AddNewTCPIPPort::done(int result) {
  logic_.Stop();
  QDialog::done(result);
}

// The replies are taken after the modal run and before the local dialog is destroyed.
ReplyStore AddNewTCPIPPort::OpenNewIpSettings(const PrinterRow& row) {
  PrinterParameterSettings dialog(settings_, box_, row, this);
  dialogs_.RunParameterDialog(dialog);
  return dialog.Logic().Replies();
}

void AddNewTCPIPPort::OpenStatus(const std::string& ip) {
  PrinterStatusDialog dialog(settings_, ip, this);
  dialogs_.RunStatusDialog(dialog);
}

}  // namespace qlx::setup::net
