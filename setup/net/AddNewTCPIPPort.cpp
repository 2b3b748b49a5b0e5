#include "setup/net/AddNewTCPIPPort.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"
#include "setup/net/NetJobs.h"
#include "setup/net/PrinterParameterSettings.h"
#include "setup/net/PrinterStatusDialog.h"

namespace qlx::setup::net {
namespace {
constexpr const char* kNoPrinter = "* No Printer Found! ";
}

void ModalNetDialogs::RunParameterDialog(PrinterParameterSettings& dialog) { dialog.exec(); }
void ModalNetDialogs::RunStatusDialog(PrinterStatusDialog& dialog) { dialog.exec(); }

AddNewTCPIPPort::AddNewTCPIPPort(NetSettings settings, ui::MessageBox& box, AddPortFn addPort, NetDialogs& dialogs,
                                 QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), box_(box), addPort_(std::move(addPort)), dialogs_(dialogs) {
  setWindowTitle("Add New TCP/IP Port");
  ips_ = new QComboBox(this);
  ports_ = new QComboBox(this);
  ui::SetControlId(ips_, ctl::kNetAddress);
  ui::SetControlId(ports_, ctl::kNetPort);
  notFound_ = new QLabel(kNoPrinter, this);
  ui::SetControlId(notFound_, ctl::kNetNotFound);
  notFound_->setStyleSheet("color: red;");
  auto* form = new QFormLayout;
  form->addRow("IP Address :", ips_);
  form->addRow("Port :", ports_);

  auto button = [&](int id, const char* text) {
    auto* b = new QPushButton(text, this);
    ui::SetControlId(b, id);
    return b;
  };
  auto* ok = button(ctl::kOk, "OK");
  auto* cancel = button(ctl::kCancel, "Cancel");
  auto* newIp = button(ctl::kNewIpSettings, "Printer New IP Settings");
  auto* status = button(ctl::kPrinterStatus, "Printer Status");
  auto* selfTest = button(ctl::kSelfTestPage, "Printer Self Test Page");
  auto* reboot = button(ctl::kRebootPrinter, "Reboot Printer");
  reboot->setEnabled(false);
  reboot->hide();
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
  layout->addWidget(notFound_);
  layout->addLayout(actions);
  layout->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, &AddNewTCPIPPort::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(newIp, &QPushButton::clicked, this, &AddNewTCPIPPort::NewIpSettings);
  connect(status, &QPushButton::clicked, this, &AddNewTCPIPPort::ShowStatus);
  connect(selfTest, &QPushButton::clicked, this, &AddNewTCPIPPort::SelfTestPage);
  // The two lists move together.
  connect(ips_, &QComboBox::currentIndexChanged, ports_, &QComboBox::setCurrentIndex);
  connect(ports_, &QComboBox::currentIndexChanged, ips_, &QComboBox::setCurrentIndex);

  discovery_.Start([this](Worker& w) {
    RunDiscovery(w, settings_, [this](BytesView text) {
      // On the worker's thread: the reply goes to the dialog's thread. The dialog stops this
      // worker before it goes, and Qt drops what is still queued for it.
      QMetaObject::invokeMethod(this, [this, t = std::string(text)] { OnReply(t); }, Qt::QueuedConnection);
    });
  });
}

AddNewTCPIPPort::~AddNewTCPIPPort() {
  discovery_.Stop();
  selfTest_.Stop();
}

void AddNewTCPIPPort::OnReply(const std::string& text) { AddToLists(ParseDiscoveryReply(text)); }

void AddNewTCPIPPort::AddToLists(const DiscoveryReply& reply) {
  if (table_.Add(reply) != PrinterTable::Added::Row) return;
  const PrinterRow& row = table_.Rows().back();
  const bool first = ips_->count() == 0;
  ips_->addItem(QString::fromStdString(row.ip));
  ports_->addItem(QString::fromStdString(row.printerPort));
  notFound_->setText(" ");
  if (first) ips_->setCurrentIndex(0);
}

bool AddNewTCPIPPort::NeedsPrinter() {
  if (ips_->count() > 0 && ips_->currentIndex() >= 0) return false;
  box_.Show("Warning", "Add Printer IP Address!!", ui::Icon::Warning);
  return true;
}

spooler::TcpPortRecord AddNewTCPIPPort::PortRecord() const {
  spooler::TcpPortRecord r;
  const std::string ip = ips_->currentText().toStdString();
  const std::string port = ports_->currentText().trimmed().toStdString();
  r.portName = r.hostAddress = r.ipAddress = ip;
  unsigned number = 0;
  const auto parsed = std::from_chars(port.data(), port.data() + port.size(), number);
  r.portNumber = parsed.ec == std::errc() && parsed.ptr == port.data() + port.size() ? number : 0;
  return r;
}

void AddNewTCPIPPort::accept() {
  if (NeedsPrinter()) return;
  if (ports_->count() == 0) {
    box_.Show("Warning", "Set Printer Port!!", ui::Icon::Warning);
    return;
  }
  const spooler::TcpPortRecord record = PortRecord();
  const long rc = addPort_ ? addPort_(record) : spooler::kErrorNotSupported;
  if (rc != 0) {
    const std::string why = rc == spooler::kErrorAlreadyExists ? "A port of that name exists already."
                            : rc == spooler::kErrorInvalidParameter
                                ? "The printer reported no usable port number (\"" + ports_->currentText().toStdString() + "\")."
                                : "The spooler refused it (error " + std::to_string(rc) + ").";
    box_.Show("Add New TCP/IP Port", "The TCP/IP port " + record.portName + " could not be added. " + why,
              ui::Icon::Error);
    return;
  }
  QDialog::accept();
}

void AddNewTCPIPPort::done(int result) {
  discovery_.Stop();
  selfTest_.Stop();
  QDialog::done(result);
}

void AddNewTCPIPPort::NewIpSettings() {
  if (NeedsPrinter()) return;
  const size_t row = static_cast<size_t>(ips_->currentIndex());
  if (row >= table_.Rows().size()) return;
  PrinterParameterSettings dialog(settings_, box_, table_.Rows()[row], this);
  dialogs_.RunParameterDialog(dialog);
  const ReplyStore& found = dialog.Logic().Replies();
  if (found.count == 0) return;
  // The printers as the search after the restart found them.
  ips_->clear();
  ports_->clear();
  table_.Clear();
  for (const std::string& text : found.texts) AddToLists(ParseDiscoveryReply(text));
}

void AddNewTCPIPPort::ShowStatus() {
  if (NeedsPrinter()) return;
  PrinterStatusDialog dialog(settings_, ips_->currentText().toStdString(), this);
  dialogs_.RunStatusDialog(dialog);
}

void AddNewTCPIPPort::SelfTestPage() {
  if (NeedsPrinter() || selfTest_.Running()) return;
  const std::string ip = ips_->currentText().toStdString();
  // Errors are not reported: a printer that cannot be reached prints nothing.
  selfTest_.Start([this, ip](Worker& w) { PrintSelfTest(w, settings_, ip); });
}

}  // namespace qlx::setup::net
