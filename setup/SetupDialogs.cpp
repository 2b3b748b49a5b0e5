/*
 * Builds the Qt windows over the setup logic and closes them when the logic says so. A dialog
 * creates its widgets, registers those the logic works with in a ui::Binding under their control
 * ids, and passes After() as the binding's callback. After() refreshes the widgets from the
 * logic's state and ends the dialog once the logic has finished, so a button press goes through
 * the logic instead of closing the window directly. CSetupDlg also serves the logic as its
 * SetupDialogs: it runs nested dialogs with exec() and slow work on a worker thread. Outcomes
 * travel back in the logic objects, not in exec()'s return value.
 */
#include "setup/SetupDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <thread>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"

namespace qlx::setup {

using ui::SetControlId;
using namespace ctl;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QFont Verdana10() {
  QFont f("Verdana");
  f.setPointSize(10);
  return f;
}

// Qt keeps override cursors on a stack, so a set without its restore would leave the wait cursor
// up; the destructor pairs them however the scope is left.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// --- CFileCopy ------------------------------------------------------------------------------

CFileCopy::CFileCopy(const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  SetControlId(label, kWaitText);
  label->setFont(Verdana10());
  layout->addWidget(label);
  // Modeless by default; Busy() raises the modality itself before it shows the window.
  setModal(false);
}

// --- CDeviceChangeNotification --------------------------------------------------------------

CDeviceChangeNotification::CDeviceChangeNotification(CUsbWaitLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic), binding_(new ui::Binding(logic, [this] { After(); }, this)) {
  setWindowFlag(Qt::WindowTitleHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(this);
  binding_->Add(kConnectText, text);
  text->setFont(Verdana10());
  layout->addWidget(text);
  // The logic is polled from here ten times a second, on the window thread. Poll() changes state
  // outside the binding, hence the explicit After().
  connect(&timer_, &QTimer::timeout, this, [this] {
    logic_.Poll();
    After();
  });
  timer_.start(100);
  binding_->Refresh();
}

void CDeviceChangeNotification::After() {
  binding_->Refresh();
  if (!logic_.Done()) return;
  // Stopped before the dialog ends, so the timer brings no further Poll() to a finished logic. The
  // result is Accepted however the wait ended; RunUsbWait ignores it.
  timer_.stop();
  QDialog::done(QDialog::Accepted);
}

// Replaces QDialog's accept(), which would close at once: the logic lets kOk end the wait only
// when ctx_.state.arrivals is above zero.
void CDeviceChangeNotification::accept() {
  logic_.Click(kOk);
  After();
}

// Escape arrives here. If the user answers No to the quit question, Done() stays false and After()
// leaves the window open.
void CDeviceChangeNotification::reject() {
  logic_.Click(kCancel);
  After();
}

// --- CPortSelection -------------------------------------------------------------------------

CPortSelection::CPortSelection(CPortSelectionLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic), binding_(new ui::Binding(logic, [this] { After(); }, this)) {
  setWindowTitle(Q(logic.State().caption));
  ui::Binding& b = *binding_;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select the printer port from the Available Ports list, then click OK.", this));
  auto* currentRow = new QHBoxLayout;
  currentRow->addWidget(new QLabel("Current Port:", this));
  auto* current = new QLineEdit(this);
  current->setReadOnly(true);
  b.Add(kCurrentPort, current);
  currentRow->addWidget(current);
  layout->addLayout(currentRow);
  layout->addWidget(new QLabel("Available Ports:", this));
  auto* list = new QListWidget(this);
  b.Add(kPortList, list);
  layout->addWidget(list);
  auto* buttons = new QHBoxLayout;
  const std::pair<int, const char*> row[] = {
      {kCreatePort, "Create Port"}, {kConfigurePort, "Configure Port"}, {kPortOk, "OK"}, {kPortCancel, "Cancel"}};
  for (const auto& [id, text] : row) {
    auto* button = new QPushButton(text, this);
    b.Add(id, button);
    buttons->addWidget(button);
  }
  // The button is looked up by its id, so this has to follow the loop that creates the row.
  ui::Control<QPushButton>(this, kPortOk)->setDefault(true);
  layout->addLayout(buttons);
  b.Refresh();
}

void CPortSelection::After() {
  binding_->Refresh();
  // Accepted needs the logic's Ok() to have run to its end; a confirmed quit gives Rejected, and a
  // No to the quit question keeps the dialog up.
  if (logic_.Done()) QDialog::done(logic_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

void CPortSelection::reject() {
  logic_.Click(kPortCancel);
  After();
}

// --- CSetupDlg ------------------------------------------------------------------------------

CSetupDlg::CSetupDlg(SetupContext& ctx, QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      logic_(std::make_unique<CSetupLogic>(ctx, static_cast<SetupDialogs&>(*this))),
      binding_(new ui::Binding(*logic_, [this] { After(); }, this)) {
  setWindowTitle(kCaption);
  // logic_ is declared ahead of binding_ in the class, so it exists by the time the binding takes
  // a reference to it. Keep that order.
  ui::Binding& b = *binding_;
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  SetControlId(tabs, kModelTabs);
  auto* models = new QListWidget(tabs);
  // The model list gets an id but is not added to the binding, so a selection made in it is not
  // passed to the logic from here.
  SetControlId(models, kModels);
  models->setViewMode(QListView::IconMode);
  models->setSpacing(350 / 10);
  models->setToolTip("Printer Model");
  models->addItem(new QListWidgetItem(QIcon::fromTheme("printer"), QString()));
  tabs->addTab(models, "Printer Model");
  layout->addWidget(tabs);

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("Printer Name", this));
  auto* name = new QLineEdit(this);
  b.Add(kPrinterName, name);
  nameRow->addWidget(name);
  layout->addLayout(nameRow);

  auto* group = new QGroupBox("Select Port", this);
  auto* groupLayout = new QHBoxLayout(group);
  const struct {
    int id;
    const char* text;
    const char* tip;
  } choices[] = {
      {kUsb, "USB", "The printer on this computer's USB port"},
      {kSerial, "SERIAL (COM)", "The printer on a serial port (COM1 is /dev/ttyS0, COM2 /dev/ttyS1, ...)"},
      {kTcpIp, "TCP/IP", "A network printer, by its IP address (Create Port finds it or takes it typed in)"},
      {kLpt, "LPT", "The printer on a parallel port (LPT1 is /dev/lp0)"},
      {kUtp, "UTP", "Any other port the print server offers: a USB printer port it found, a file, ..."}};
  for (const auto& c : choices) {
    // None is checked here: the logic's constructor clicks kUsb. The ids must match those in its
    // AddRadioGroup call.
    auto* radio = new QRadioButton(c.text, group);
    radio->setToolTip(c.tip);
    b.Add(c.id, radio);
    groupLayout->addWidget(radio);
  }
  layout->addWidget(group);

  auto* setDefault = new QCheckBox("Set as default printer", this);
  b.Add(kSetDefault, setDefault);
  layout->addWidget(setDefault);
  layout->addWidget(new QLabel("QLX Series Thermal Receipt Printers", this));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The buttons are bound one by one and the box's accepted() and rejected() signals stay
  // unconnected, so the logic can check the input before anything closes.
  b.Add(kOk, buttons->button(QDialogButtonBox::Ok));
  b.Add(kCancel, buttons->button(QDialogButtonBox::Cancel));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  layout->addWidget(buttons);

  models->setFocus();
  b.Refresh();
}

// The printers are counted once the window shows, so the wait window has a window to stand over.
void CSetupDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (logic_->Started()) return;
  // Two shows before the event loop runs would queue this twice; the second call finds Started()
  // true and returns. With the dialog as context, Qt drops the call if the dialog is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    if (logic_->Started()) return;
    logic_->StartUp();
    After();
  });
}

// The binding is a child object, deleted by the QObject base destructor after the member logic_ is
// already gone. It refers to that logic, so it has to be stopped here, while both still exist.
CSetupDlg::~CSetupDlg() {
  ui::StopBinding(*this, binding_);
}

void CSetupDlg::After() {
  binding_->Refresh();
  if (logic_->Done()) QDialog::done(logic_->Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

void CSetupDlg::reject() {
  logic_->Click(kCancel);
  After();
}

void CSetupDlg::RunPortSelection(CPortSelectionLogic& logic) {
  CPortSelection dialog(logic, this);
  dialog.exec();
}

void CSetupDlg::RunUsbWait(CUsbWaitLogic& logic) {
  CDeviceChangeNotification dialog(logic, this);
  dialog.exec();
}

namespace {
// Picks the active modal window, for example the port selection when a port is configured from it,
// so that a new window stands over that one. With none open the fallback is used.
QWidget* Owner(QWidget* fallback) {
  QWidget* modal = QApplication::activeModalWidget();
  return modal ? modal : fallback;
}
}  // namespace

// Without a createPort in the context this returns false and opens nothing.
// CPortSelectionLogic::CreatePort does not read the result; it lists the ports again and compares.
bool CSetupDlg::CreatePort() { return ctx_.createPort && ctx_.createPort->CreatePort(Owner(this)); }


// The work runs on a thread of its own while the window thread keeps the windows painted; the
// wait window is modal, so nothing can be pressed twice meanwhile.
void CSetupDlg::Busy(const std::string& text, const std::function<void()>& work) {
  CFileCopy wait(Q(text), Owner(this));
  // Must be set before show(): Qt does not apply a change of modality to a window that is already
  // visible.
  wait.setWindowModality(Qt::ApplicationModal);
  wait.show();
  WaitCursor cursor;
  QEventLoop loop;
  // Capturing locals by reference works because join() below keeps this function from returning
  // while the worker runs.
  std::thread worker([&] {
    work();
    // Queued, not called directly: if the work ends before exec() has started, a direct quit()
    // would be lost and the loop would run on. The queued call waits until the loop handles
    // events.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop can end while the worker is still leaving invokeMethod, and destroying a std::thread
  // that was not joined terminates the program.
  worker.join();
  wait.close();
}

// --- Configure Port -------------------------------------------------------------------------

namespace {
// Shared by both Configure Port dialogs. The returned box is a child of the dialog, which deletes
// it.
QDialogButtonBox* OkCancel(QDialog* dialog, ui::Binding& binding) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  binding.Add(kOk, ok);
  binding.Add(kCancel, buttons->button(QDialogButtonBox::Cancel));
  ok->setDefault(true);
  return buttons;
}
}  // namespace

// There is no reject() override, so Escape closes the dialog without telling the logic. Its
// accepted flag turns true only on kOk, and EditSerialPort goes by that flag.
CSerialPortDialog::CSerialPortDialog(CSerialPortLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic), binding_(new ui::Binding(logic, [this] { After(); }, this)) {
  setWindowTitle(Q(logic.State().caption));
  auto* form = new QFormLayout(this);
  const std::pair<int, const char*> lists[] = {
      {kBaud, "Bits per second:"}, {kDataBits, "Data bits:"}, {kParity, "Parity:"}, {kFlow, "Flow control:"}};
  for (const auto& [id, label] : lists) {
    auto* combo = new QComboBox(this);
    binding_->Add(id, combo);
    form->addRow(label, combo);
  }
  form->addRow(OkCancel(this, *binding_));
  binding_->Refresh();
}

void CSerialPortDialog::After() {
  binding_->Refresh();
  if (logic_.Closed()) done(logic_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

CTcpPortDialog::CTcpPortDialog(CTcpPortLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic), binding_(new ui::Binding(logic, [this] { After(); }, this)) {
  setWindowTitle(Q(logic.State().caption));
  auto* form = new QFormLayout(this);
  auto* name = new QLabel(this);
  binding_->Add(kTcpPortName, name);
  form->addRow("Port Name:", name);
  auto* number = new QLineEdit(this);
  binding_->Add(kTcpPortNumber, number);
  form->addRow("Port Number:", number);
  auto* problem = new QLabel(this);
  problem->setWordWrap(true);
  problem->setStyleSheet("color: red;");
  binding_->Add(kTcpPortProblem, problem);
  form->addRow(problem);
  form->addRow(OkCancel(this, *binding_));
  binding_->Refresh();
}

void CTcpPortDialog::After() {
  binding_->Refresh();
  if (logic_.Closed()) done(logic_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

// settings is written only after OK, so cancelling leaves the caller's values as they were. The
// logic is declared before the dialog because the dialog holds a reference to it and must be
// destroyed first.
bool CSetupDlg::EditSerialPort(const std::string& port, spooler::SerialSettings& settings) {
  CSerialPortLogic logic(port, settings);
  CSerialPortDialog dialog(logic, Owner(this));
  dialog.exec();
  if (!logic.Accepted()) return false;
  settings = logic.Settings();
  return true;
}

// Same contract as EditSerialPort; acceptance here also means that TakeNumber() has passed the
// port number.
bool CSetupDlg::EditTcpPort(spooler::TcpPortRecord& record) {
  CTcpPortLogic logic(record);
  CTcpPortDialog dialog(logic, Owner(this));
  dialog.exec();
  if (!logic.Accepted()) return false;
  record = logic.Record();
  return true;
}

}  // namespace qlx::setup
