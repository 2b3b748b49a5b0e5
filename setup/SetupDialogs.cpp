#include "setup/SetupDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include "platform/ui/QtMessageBox.h"

namespace qlx::setup {

using ui::Answer;
using ui::Buttons;
using ui::Icon;
using ui::SetControlId;

namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QFont Verdana10() {
  QFont f("Verdana");
  f.setPointSize(10);
  return f;
}

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Keeps the window painted while a long step runs on this thread.
void Pump() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

// --- CFileCopy ------------------------------------------------------------------------------

CFileCopy::CFileCopy(const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  SetControlId(label, 1002);
  label->setFont(Verdana10());
  layout->addWidget(label);
  setModal(false);
}

// --- CDeviceChangeNotification --------------------------------------------------------------

CDeviceChangeNotification::CDeviceChangeNotification(SetupContext& ctx, CInstaller& installer, QWidget* parent)
    : QDialog(parent), ctx_(ctx), installer_(installer) {
  setWindowFlag(Qt::WindowTitleHint, false);
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(kConnectPrinter, this);
  SetControlId(text_, 1031);
  text_->setFont(Verdana10());
  layout->addWidget(text_);
  source_ = ctx_.arrivals ? ctx_.arrivals() : MakeUsbArrivalSource();
  if (source_ && source_->Start()) {
    connect(&timer_, &QTimer::timeout, this, &CDeviceChangeNotification::PollArrival);
    timer_.start(100);
  }
}

void CDeviceChangeNotification::PollArrival() {
  std::string device;
  if (!source_ || !source_->Poll(device)) return;
  // The printer arrived: stop listening, install what its arrival needs, and close.
  timer_.stop();
  source_->Stop();
  text_->setText(kInstallInProgress);
  Pump();
  WaitCursor wait;
  ++ctx_.state.arrivals;
  if (ctx_.state.installCount == 1) {
    if (InstallVirtualComDriver(ctx_.settings)) {
      installer_.InstallStatusMonitor();
      ctx_.state.installCount = 2;
    }
  }
  QDialog::accept();
}

void CDeviceChangeNotification::accept() {
  // Enter ends the wait only once the printer has arrived.
  if (ctx_.state.arrivals == 0) return;
  text_->setText(kPleaseWait);
  Pump();
  QThread::msleep(2000);
  QDialog::accept();
}

void CDeviceChangeNotification::reject() {
  if (ctx_.box->Show(kCaption, kQuitQuestion, Icon::Question, Buttons::YesNo) != Answer::Yes) return;
  timer_.stop();
  if (source_) source_->Stop();
  QDialog::reject();
  if (ctx_.quit) ctx_.quit(1);
}

// --- CPortSelection -------------------------------------------------------------------------

CPortSelection::CPortSelection(SetupContext& ctx, QWidget* parent)
    : QDialog(parent), ctx_(ctx), logic_(ctx.state.portKind) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select the printer port from the Available Ports list, then click OK.", this));
  auto* currentRow = new QHBoxLayout;
  currentRow->addWidget(new QLabel("Current Port:", this));
  current_ = new QLineEdit(this);
  current_->setReadOnly(true);
  SetControlId(current_, 1017);
  currentRow->addWidget(current_);
  layout->addLayout(currentRow);
  layout->addWidget(new QLabel("Available Ports:", this));
  list_ = new QListWidget(this);
  SetControlId(list_, 1016);
  layout->addWidget(list_);
  auto* buttons = new QHBoxLayout;
  auto* create = new QPushButton("Create Port", this);
  SetControlId(create, 1034);
  auto* configure = new QPushButton("Configure Port", this);
  SetControlId(configure, 1029);
  ok_ = new QPushButton("OK", this);
  SetControlId(ok_, 1008);
  auto* cancel = new QPushButton("Cancel", this);
  SetControlId(cancel, 1006);
  for (auto* b : {create, configure, ok_, cancel}) buttons->addWidget(b);
  layout->addLayout(buttons);
  ok_->setEnabled(false);
  ok_->setDefault(true);

  connect(list_, &QListWidget::currentRowChanged, this, &CPortSelection::OnSelect);
  connect(configure, &QPushButton::clicked, this, &CPortSelection::OnConfigure);
  connect(ok_, &QPushButton::clicked, this, &CPortSelection::OnOk);
  connect(cancel, &QPushButton::clicked, this, &CPortSelection::reject);
  connect(create, &QPushButton::clicked, this, &CPortSelection::OnCreatePort);

  const bool filled = Fill();
  current_->setText(Q(logic_.CurrentPortText()));
  create->setVisible(logic_.CreatePortVisible());
  if (!filled) {
    // Told once the dialog runs, so the question has a window to belong to.
    QTimer::singleShot(0, this, [this] {
      ctx_.box->Show(kPortCaption, kEnumFailedAtStart, Icon::None, Buttons::OkCancel);
      if (ConfirmQuit()) QDialog::reject();
    });
  }
}

bool CPortSelection::Fill() {
  const QSignalBlocker block(list_);
  list_->clear();
  if (!logic_.Fill()) return false;
  for (const auto& e : logic_.Entries()) list_->addItem(Q(e.text));
  if (logic_.Preselected() >= 0) {
    list_->setCurrentRow(logic_.Preselected());
    current_->setText(Q(logic_.CurrentPortText()));
    ok_->setEnabled(true);
  }
  return true;
}

void CPortSelection::OnSelect(int row) {
  if (row < 0) return;
  logic_.Select(row);
  current_->setText(Q(logic_.CurrentPortText()));
  ok_->setEnabled(true);
}

void CPortSelection::OnConfigure() {
  const std::string port = logic_.ConfigurablePort(list_->currentRow());
  if (port.empty()) {
    ctx_.box->Show(kPortCaption, kPortNotSupported, Icon::Warning);
    return;
  }
  const bool isIp = std::count(port.begin(), port.end(), '.') == 3;
  const bool ok = isIp ? ConfigureTcpPort(this, port) : ConfigureSerialPort(this, port);
  if (!ok) ctx_.box->Show(kPortCaption, kConfigureFailed, Icon::Error);
}

void CPortSelection::OnOk() {
  if (!logic_.Accepts()) {
    ctx_.box->Show(kPortCaption, kPortNotSupported, Icon::Warning);
    return;
  }
  hide();
  CFileCopy wait(kInstalling, parentWidget());
  wait.show();
  Pump();
  {
    WaitCursor cursor;
    CInstaller installer(ctx_.settings, ctx_.state, *ctx_.box, ctx_.start);
    installer.SetPortName(logic_.SelectedPort());
    ctx_.state.selectedPort = logic_.SelectedPort();
    installer.Install();
  }
  wait.close();
  QDialog::accept();
}

void CPortSelection::OnCreatePort() {
  if (ctx_.createPort) ctx_.createPort->CreatePort(this);
  if (!Fill()) {
    ctx_.box->Show(kPortCaption, kEnumFailedAfterCreate, Icon::None, Buttons::OkCancel);
    if (ConfirmQuit()) QDialog::reject();
  }
}

bool CPortSelection::ConfirmQuit() {
  return ctx_.box->Show(kPortCaption, kQuitQuestion, Icon::Question, Buttons::YesNo) == Answer::Yes;
}

void CPortSelection::reject() {
  if (ConfirmQuit()) QDialog::reject();
}

// --- CSetupDlg ------------------------------------------------------------------------------

CSetupDlg::CSetupDlg(SetupContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  SetControlId(tabs, 1000);
  auto* models = new QListWidget(tabs);
  SetControlId(models, 1001);
  models->setViewMode(QListView::IconMode);
  models->setSpacing(350 / 10);
  models->setToolTip("Printer Model");
  models->addItem(new QListWidgetItem(QIcon::fromTheme("printer"), QString()));
  tabs->addTab(models, "Printer Model");
  layout->addWidget(tabs);

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("Printer Name", this));
  name_ = new QLineEdit(kDefaultPrinterName, this);
  SetControlId(name_, 1017);
  nameRow->addWidget(name_);
  layout->addLayout(nameRow);

  auto* group = new QGroupBox("Select Port", this);
  auto* groupLayout = new QHBoxLayout(group);
  auto* choices = new QButtonGroup(this);  // ticking one clears the others
  auto radio = [&](const char* text, int id) {
    auto* r = new QRadioButton(text, group);
    SetControlId(r, id);
    groupLayout->addWidget(r);
    choices->addButton(r);
    return r;
  };
  usb_ = radio("USB", 1019);
  com_ = radio("SERIAL (COM)", 1020);
  tcp_ = radio("TCP/IP", 1033);
  lpt_ = radio("LPT", 1066);
  utp_ = radio("UTP", 1067);
  layout->addWidget(group);

  setDefault_ = new QCheckBox("Set as default printer", this);
  SetControlId(setDefault_, 1032);
  layout->addWidget(setDefault_);
  layout->addWidget(new QLabel("QLX Series Thermal Receipt Printers", this));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  SetControlId(buttons->button(QDialogButtonBox::Ok), kIdOk);
  SetControlId(buttons->button(QDialogButtonBox::Cancel), kIdCancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSetupDlg::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSetupDlg::reject);
  layout->addWidget(buttons);

  usb_->setChecked(true);
  models->setFocus();
  std::vector<spooler::PrinterInfo> printers;
  spooler::EnumPrinters(printers);
  ctx_.state.installedPrinters = printers.size();
  if (printers.empty()) setDefault_->setEnabled(false);
}

void CSetupDlg::reject() {
  if (ctx_.box->Show(kCaption, kQuitQuestion, Icon::Question, Buttons::YesNo) == Answer::Yes) QDialog::reject();
}

void CSetupDlg::OnOk() {
  ctx_.state.setAsDefault = setDefault_->isChecked();
  std::string what;
  const long copied = CopyDriverFiles(ctx_.settings, ctx_.state, what);
  if (copied != 0) {
    // Without the PPD and the filter in place no queue could print: say so and stay.
    ctx_.box->Show(kCaption, "The printer driver files could not be copied to " + what + " (error code " +
                                 std::to_string(copied) + ").", Icon::Error);
    return;
  }
  ctx_.state.printerName = name_->text().toStdString();
  if (ctx_.state.printerName.empty()) {
    ctx_.box->Show(kCaption, kEnterName, Icon::None);
    return;
  }
  if (!spooler::QueueNameFor(ctx_.state.printerName).size() ||
      std::any_of(ctx_.state.printerName.begin(), ctx_.state.printerName.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    ctx_.box->Show(kCaption, kBadName, Icon::Error);
    return;
  }
  ctx_.state.usbChosen = usb_->isChecked();
  if (ctx_.state.usbChosen) {
    UsbBranch();
  } else {
    ctx_.state.portKind = com_->isChecked() ? "COM" : tcp_->isChecked() ? "TCPIP" : lpt_->isChecked() ? "LPT" : "UTP";
    CPortSelection ports(ctx_, this);
    ports.exec();
  }
  QDialog::accept();
}

void CSetupDlg::UsbBranch() {
  CInstaller installer(ctx_.settings, ctx_.state, *ctx_.box, ctx_.start);
  {
    CFileCopy wait(kInstallingVirtualCom, this);
    wait.show();
    Pump();
    InstallVirtualComDriver(ctx_.settings);
    wait.close();
  }
  if (FindUsbPrinter(ctx_.state.usbComPort)) {
    InstallUsb(installer);
    return;
  }
  CDeviceChangeNotification waitForPrinter(ctx_, installer, this);
  waitForPrinter.exec();
  bool found = FindUsbPrinter(ctx_.state.usbComPort) != 0;
  // The device's serial interface shows up a moment after the device itself.
  QElapsedTimer settle;
  settle.start();
  while (!found && ctx_.state.arrivals > 0 && settle.elapsed() < ctx_.arrivalSettleMs) {
    QThread::msleep(100);
    Pump();
    found = FindUsbPrinter(ctx_.state.usbComPort) != 0;
  }
  if (found) InstallUsb(installer);
}

void CSetupDlg::InstallUsb(CInstaller& installer) {
  WaitCursor cursor;
  installer.SetPortName(ctx_.state.usbComPort + ":");
  installer.Install();
}

// --- Configure Port -------------------------------------------------------------------------

bool ConfigureSerialPort(QWidget* parent, const std::string& port) {
  spooler::SerialSettings s;
  if (spooler::GetSerialSettings(port, s) != 0) return false;
  QDialog dialog(parent);
  dialog.setWindowTitle(Q(port) + " Properties");
  auto* form = new QFormLayout(&dialog);
  auto combo = [&](const char* label, const QStringList& items, const QString& current) {
    auto* c = new QComboBox(&dialog);
    c->addItems(items);
    c->setCurrentText(current);
    form->addRow(label, c);
    return c;
  };
  QStringList bauds;
  for (uint32_t b : config::kSerialPortBauds) bauds << QString::number(b);
  auto* baud = combo("Bits per second:", bauds, QString::number(s.baud));
  auto* bits = combo("Data bits:", {"7", "8"}, QString::number(s.dataBits));
  auto* parity = combo("Parity:", {"none", "even", "odd"}, Q(s.parity));
  auto* flow = combo("Flow control:", {"none", "soft", "hard", "dtrdsr"}, Q(s.flow));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return true;
  s.baud = baud->currentText().toUInt();
  s.dataBits = bits->currentText().toUInt();
  s.parity = parity->currentText().toStdString();
  s.flow = flow->currentText().toStdString();
  return spooler::SetSerialSettings(port, s) == 0;
}

bool ConfigureTcpPort(QWidget* parent, const std::string& port) {
  spooler::TcpPortRecord r;
  if (spooler::GetTcpPort(port, r) != 0) return false;
  QDialog dialog(parent);
  dialog.setWindowTitle("Configure Standard TCP/IP Port Monitor");
  auto* form = new QFormLayout(&dialog);
  form->addRow("Port Name:", new QLabel(Q(r.portName), &dialog));
  auto* number = new QSpinBox(&dialog);
  number->setRange(1, 65535);
  number->setValue(static_cast<int>(r.portNumber));
  form->addRow("Port Number:", number);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return true;
  r.portNumber = static_cast<uint32_t>(number->value());
  return spooler::SetTcpPort(r) == 0;
}

}  // namespace qlx::setup
