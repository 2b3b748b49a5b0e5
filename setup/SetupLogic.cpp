/*
 * Decides what Setup does on each press, without touching a widget: handlers change state_ and the
 * done and accepted flags, which the dialogs read afterwards. CSetupLogic checks the printer name,
 * records the choices in ctx_.state, and then either takes the USB branch or runs a
 * CPortSelectionLogic, which does its own install. The USB branch puts in the virtual COM driver,
 * looks for the printer, waits for its arrival through CUsbWaitLogic if need be, and installs.
 * Slow calls go through dialogs_.Busy(), which must not return before the work is over, since
 * results come back in captured locals.
 */
#include "setup/SetupLogic.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/common/DeviceValues.h"
#include "platform/common/Ipv4.h"
#include "platform/common/SerialLine.h"
#include "platform/spooler/Spooler.h"
#include "setup/Controls.h"

namespace qlx::setup {

using namespace ctl;
using ui::Answer;
using ui::Buttons;
using ui::Icon;

// --- Port selection -------------------------------------------------------------------------

CPortSelectionLogic::CPortSelectionLogic(SetupContext& ctx, SetupDialogs& dialogs)
    : ctx_(ctx), dialogs_(dialogs), ports_(ctx.state.portKind) {
  state_.caption = kCaption;
  state_[kCreatePort].visible = ports_.CreatePortVisible();
  // Disabled until Show() finds a selected port.
  state_[kPortOk].enabled = false;
}

// Returns false only when the ports could not be listed and the user confirms quitting; the caller
// then opens no dialog. After a No the dialog opens with whatever entries there are.
bool CPortSelectionLogic::Start() {
  if (Fill()) return true;
  ctx_.box->Show(kPortCaption, kEnumFailedAtStart, Icon::None, Buttons::OkCancel);
  if (!ConfirmQuit()) return true;
  done_ = true;
  return false;
}

// The index is also the row in the list, because Fill() adds one text per entry in the same order.
// Gives the first match, or -1 when the name is not there.
int CPortSelectionLogic::IndexOf(const std::string& name) const {
  const auto& entries = ports_.Entries();
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == name) return static_cast<int>(i);
  return -1;
}

// The list and the selection are rebuilt even when the listing fails, so the state matches ports_
// either way; the return value tells the caller whether to report a failure.
bool CPortSelectionLogic::Fill() {
  const bool filled = ports_.Fill();
  std::vector<std::string> texts;
  for (const auto& e : ports_.Entries()) texts.push_back(e.text);
  state_.Fill(kPortList, std::move(texts));
  state_.SelectIndex(kPortList, ports_.Selected());
  Show();
  return filled;
}

// A negative Selected() means no choice: the current port is blanked and OK disabled. The row is
// tested before CurrentPortText() is asked for.
void CPortSelectionLogic::Show() {
  state_[kCurrentPort].text = ports_.Selected() >= 0 ? ports_.CurrentPortText() : std::string();
  state_[kPortOk].enabled = ports_.Selected() >= 0;
}

void CPortSelectionLogic::OnSelChange(int id) {
  if (id != kPortList) return;
  ports_.Select(state_.At(kPortList).selected);
  // The row is read back from ports_ instead of trusting the click, so the list shows the choice
  // that ports_ holds.
  state_.SelectIndex(kPortList, ports_.Selected());
  Show();
}

void CPortSelectionLogic::OnClicked(int id) {
  switch (id) {
    case kConfigurePort: Configure(); break;
    case kCreatePort: CreatePort(); break;
    case kPortOk: Ok(); break;
    case kPortCancel:
      if (ConfirmQuit()) done_ = true;
      break;
    default: break;
  }
}

// Reads the port's settings, has them edited, and stores them. Cancelling the edit returns before
// anything is stored and without a message; a failed read or store ends in one error box.
void CPortSelectionLogic::Configure() {
  const std::string port = ports_.ConfigurablePort(state_.At(kPortList).selected);
  if (port.empty()) {
    ctx_.box->Show(kPortCaption, kPortNotSupported, Icon::Warning);
    return;
  }
  // The settings are read from the store and edited on the window thread; storing them moves the
  // queues on the port along, which asks the print server, so that runs behind the wait window.
  long rc = 0;
  std::string why;
  // Runs set on the worker and leaves its code in rc. The error text is fetched there too,
  // directly after the failing call, and carried out in why.
  const auto store = [&](const std::function<long()>& set) {
    dialogs_.Busy(kConfiguringPort, [&] {
      rc = set();
      if (rc != 0) why = spooler::ErrorText(rc);
    });
  };
  // The kind of port is told from its name: exactly three dots, as in a dotted IPv4 address, means
  // TCP/IP. A name like COM1 has none and takes the serial path.
  if (std::count(port.begin(), port.end(), '.') == 3) {
    spooler::TcpPortRecord record;
    rc = spooler::GetTcpPort(port, record);
    if (rc == 0 && !dialogs_.EditTcpPort(record)) return;
    if (rc == 0) store([&] { return spooler::SetTcpPort(record); });
  } else {
    spooler::SerialSettings settings;
    rc = spooler::GetSerialSettings(port, settings);
    if (rc == 0 && !dialogs_.EditSerialPort(port, settings)) return;
    if (rc == 0) store([&] { return spooler::SetSerialSettings(port, settings); });
  }
  if (rc == 0) return;
  // A failed read never gets as far as store, so its text is still to be fetched.
  if (why.empty()) why = spooler::ErrorText(rc);
  ctx_.box->Show(kPortCaption, std::string(kConfigureFailed) + "\n\n" + why, Icon::Error);
}

void CPortSelectionLogic::Ok() {
  // A refused port leaves done_ unset, so the dialog stays open for another choice.
  if (!ports_.Accepts()) {
    ctx_.box->Show(kPortCaption, std::string(kPortNotSupported) + "\n\n" + ports_.KindHint(), Icon::Warning);
    return;
  }
  // Recorded before the installer is built and run, since the installer works with the same
  // ctx_.state.
  ctx_.state.selectedPort = ports_.SelectedPort();
  CInstaller installer(ctx_.settings, ctx_.state, *ctx_.box, ctx_.start);
  installer.SetPortName(ctx_.state.selectedPort);
  bool installed = false;
  dialogs_.Busy(kInstalling, [&] { installed = installer.Install(); });
  if (installed)
    ctx_.box->Show(kCaption, InstalledText(installer.finalPrinterName, ctx_.state.selectedPort), Icon::Information);
  // Reached after a failed install too; only the success message depends on installed.
  done_ = accepted_ = true;
}

// Finds the new port by comparing names before and after. With COM1, COM2 before and COM1, COM3,
// COM2 after, row 1 is the first name not seen before, so COM3 is selected.
void CPortSelectionLogic::CreatePort() {
  std::vector<std::string> before;
  for (const auto& e : ports_.Entries()) before.push_back(e.name);
  // Kept by name, not by row, because a refilled list can move the old choice to another row.
  const std::string chosen = ports_.Selected() >= 0 ? ports_.SelectedPort() : std::string();
  dialogs_.CreatePort();
  if (!Fill()) {
    ctx_.box->Show(kPortCaption, kEnumFailedAfterCreate, Icon::None, Buttons::OkCancel);
    if (ConfirmQuit()) done_ = true;
    return;
  }
  // The port just made is the one the user wants; without a new one the choice stays.
  int select = -1;
  const auto& entries = ports_.Entries();
  for (size_t i = 0; i < entries.size() && select < 0; ++i)
    if (std::find(before.begin(), before.end(), entries[i].name) == before.end()) select = static_cast<int>(i);
  if (select < 0 && !chosen.empty()) select = IndexOf(chosen);
  // Still negative when there is neither a new port nor a remaining old choice; the selection made
  // by Fill() then stands.
  if (select >= 0) {
    ports_.Select(select);
    state_.SelectIndex(kPortList, select);
    Show();
  }
}

bool CPortSelectionLogic::ConfirmQuit() {
  return ctx_.box->Show(kPortCaption, kQuitQuestion, Icon::Question, Buttons::YesNo) == Answer::Yes;
}

// --- USB wait -------------------------------------------------------------------------------

CUsbWaitLogic::CUsbWaitLogic(SetupContext& ctx, CInstaller& installer) : ctx_(ctx), installer_(installer) {
  state_[kConnectText].text = kConnectPrinter;
}

// Ends listening even when the wait closes in some other way. Stop() clears listening_, so a
// second call does nothing.
CUsbWaitLogic::~CUsbWaitLogic() { Stop(); }

// The context may supply its own arrival source; otherwise the built-in one is made. If there is
// no source or it will not start, listening_ is false and Poll() returns at once.
void CUsbWaitLogic::Start() {
  source_ = ctx_.arrivals ? ctx_.arrivals() : MakeUsbArrivalSource();
  listening_ = source_ && source_->Start();
}

void CUsbWaitLogic::Stop() {
  if (listening_) source_->Stop();
  listening_ = false;
}

void CUsbWaitLogic::Poll() {
  std::string device;
  // The order matters: source_ may be null, and it is only touched once listening_ has shown that
  // it started.
  if (done_ || !listening_ || !source_->Poll(device)) return;
  // The printer arrived: stop listening, install what its arrival needs, and end.
  Stop();
  state_[kConnectText].text = kInstallInProgress;
  ++ctx_.state.arrivals;
  // The driver is tried only while installCount is 1, and the status monitor follows only if the
  // driver went in. Moving the count to 2 keeps a later arrival from repeating both.
  if (ctx_.state.installCount == 1 && InstallVirtualComDriver(ctx_.settings, installer_.Changes())) {
    installer_.InstallStatusMonitor();
    ctx_.state.installCount = 2;
  }
  done_ = true;
}

void CUsbWaitLogic::OnClicked(int id) {
  if (done_) return;
  if (id == kOk) {
    // Enter ends the wait only once the printer has arrived.
    if (ctx_.state.arrivals > 0) done_ = true;
  } else if (id == kCancel) {
    // Any answer but Yes leaves the wait as it was, still listening.
    if (ctx_.box->Show(kCaption, kQuitQuestion, Icon::Question, Buttons::YesNo) != Answer::Yes) return;
    Stop();
    done_ = true;
    // Leaving Setup here installs nothing: what the USB branch wrote goes again.
    installer_.Changes().Undo();
    if (ctx_.quit) ctx_.quit(1);
  }
}

// --- Main dialog ----------------------------------------------------------------------------

CSetupLogic::CSetupLogic(SetupContext& ctx, SetupDialogs& dialogs) : ctx_(ctx), dialogs_(dialogs) {
  state_.caption = kCaption;
  state_[kPrinterName].text = kDefaultPrinterName;
  state_.AddRadioGroup({kUsb, kSerial, kTcpIp, kLpt, kUtp});
  // Has to come after AddRadioGroup, which makes the five buttons known as one group.
  state_.ClickRadio(kUsb);
  state_.AddCheckBox(kSetDefault);
}

void CSetupLogic::StartUp() {
  // Set before the first Busy(), whose event loop can deliver a second queued start while this one
  // is still running.
  started_ = true;
  std::vector<spooler::PrinterInfo> printers;
  // Repeats until the printers are listed or the user stops retrying. Giving up sets done_ without
  // accepted_, so the main dialog closes as rejected.
  for (;;) {
    long rc = 0;
    std::string why;
    dialogs_.Busy(kLookingForPrinters, [&] {
      rc = spooler::EnumPrinters(printers);
      if (rc != 0) why = spooler::ErrorText(rc);
    });
    if (rc == 0) break;
    if (ctx_.box->Show(kCaption, ServerDownText(why), Icon::Error, Buttons::RetryCancel) != Answer::Retry) {
      done_ = true;
      return;
    }
  }
  ctx_.state.installedPrinters = printers.size();
  // Only the box is disabled; Ok() still reads its checked state.
  if (printers.empty()) state_[kSetDefault].enabled = false;
}

void CSetupLogic::OnClicked(int id) {
  if (id == kOk) {
    Ok();
  } else if (id == kCancel) {
    if (ctx_.box->Show(kCaption, kQuitQuestion, Icon::Question, Buttons::YesNo) == Answer::Yes) done_ = true;
  }
}

void CSetupLogic::Ok() {
  // Nothing is written to the machine here: the driver files go in with the install itself.
  ctx_.state.setAsDefault = state_.At(kSetDefault).checked;
  const std::string& name = state_.At(kPrinterName).text;
  // Stored ahead of the checks, so a refused name stays in ctx_.state until the next OK replaces
  // it.
  ctx_.state.printerName = name;
  if (name.empty()) {
    ctx_.box->Show(kCaption, kEnterName, Icon::None);
    return;
  }
  // Refuses names that yield no queue name or hold control characters. The lambda takes unsigned
  // char because bytes of 0x80 and up can be negative as plain char: 0xC3 would be -61, below
  // 0x20, and accented UTF-8 names would be refused.
  if (spooler::QueueNameFor(name).empty() ||
      std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    ctx_.box->Show(kCaption, kBadName, Icon::Error);
    return;
  }
  ctx_.state.usbChosen = state_.At(kUsb).checked;
  if (ctx_.state.usbChosen) {
    UsbBranch();
  } else {
    // Must be set before the CPortSelectionLogic below is built, as its constructor reads
    // portKind. UTP is what remains when no other button is checked.
    ctx_.state.portKind = state_.At(kSerial).checked  ? "COM"
                          : state_.At(kTcpIp).checked ? "TCPIP"
                          : state_.At(kLpt).checked   ? "LPT"
                                                      : "UTP";
    CPortSelectionLogic ports(ctx_, dialogs_);
    if (ports.Start()) dialogs_.RunPortSelection(ports);
  }
  // The main dialog ends whichever way the branch went, so quitting the port selection closes it
  // as well. Only the early returns above keep it open.
  done_ = accepted_ = true;
}

void CSetupLogic::UsbBranch() {
  CInstaller installer(ctx_.settings, ctx_.state, *ctx_.box, ctx_.start);
  // The rule and what the arrival installs stay only when the queue is added; otherwise they go.
  dialogs_.Busy(kInstallingVirtualCom, [&] { InstallVirtualComDriver(ctx_.settings, installer.Changes()); });
  // A non-zero result means found, and usbComPort then names the port that InstallUsb uses. No
  // wait window is needed in that case.
  if (FindUsbPrinter(ctx_.state.usbComPort)) {
    InstallUsb(installer);
    return;
  }
  {
    // The inner scope destroys the wait logic, and with it the listening, before the search below
    // begins.
    CUsbWaitLogic wait(ctx_, installer);
    wait.Start();
    dialogs_.RunUsbWait(wait);
  }
  bool found = FindUsbPrinter(ctx_.state.usbComPort) != 0;
  if (!found && ctx_.state.arrivals > 0) {
    // The device's serial interface shows up a moment after the device itself.
    dialogs_.Busy(kPleaseWait, [this, &found] {
      // Tries every 100 ms until the printer is found or the time is up: an arrivalSettleMs of
      // 1000 allows about ten tries, and 0 allows none. The steady clock keeps a change of system
      // time from stretching the wait. The sleeping is done on the worker, so the windows stay
      // painted.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ctx_.arrivalSettleMs);
      while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        found = FindUsbPrinter(ctx_.state.usbComPort) != 0;
      }
    });
  }
  if (found) InstallUsb(installer);
}

void CSetupLogic::InstallUsb(CInstaller& installer) {
  // A usbComPort of COM3 gives the port name COM3: with the colon.
  const std::string port = ctx_.state.usbComPort + ":";
  installer.SetPortName(port);
  bool installed = false;
  dialogs_.Busy(kInstalling, [&] { installed = installer.Install(); });
  if (installed) ctx_.box->Show(kCaption, InstalledText(installer.finalPrinterName, port), Icon::Information);
}

// --- Configure Port -------------------------------------------------------------------------

namespace {

// Fills a list and selects `current`, or the first entry when it is not one of them.
void FillSelecting(ui::DialogState& state, int id, std::vector<std::string> items, const std::string& current) {
  state.Fill(id, std::move(items));
  // A stored value that is not offered therefore shows as the first entry, and pressing OK stores
  // that entry in its place.
  if (!state.SelectText(id, current)) state.SelectIndex(id, 0);
}

std::string FlowLabel(const std::string& flow) {
  if (flow == "soft") return "Xon/Xoff";
  if (flow == "hard") return "RTS/CTS";
  if (flow == "dtrdsr") return "DTR/DSR";
  // Any other value, an unknown one included, is shown as None.
  return "None";
}

// Builds the number digit by digit: 9600 goes through 9, 96, 960 and 9600. Empty text gives 0.
// Nothing checks for non-digits, so pass only texts from the number lists.
uint32_t NumberOf(const std::string& text) {
  uint32_t v = 0;
  for (char c : text) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

}  // namespace

CSerialPortLogic::CSerialPortLogic(const std::string& port, const spooler::SerialSettings& s) {
  state_.caption = port + " Properties";
  std::vector<std::string> bauds;
  for (uint32_t b : config::kSerialPortBauds) bauds.push_back(std::to_string(b));
  FillSelecting(state_, kBaud, std::move(bauds), std::to_string(s.baud));
  FillSelecting(state_, kDataBits, config::AllowedNumbers(config::Value::BitLength), std::to_string(s.dataBits));
  FillSelecting(state_, kParity, {config::kSerialPortParities.begin(), config::kSerialPortParities.end()}, s.parity);
  // Shown in the words the Registrar uses ("Xon/Xoff" where the print server says "soft").
  std::vector<std::string> flows;
  for (const char* flow : config::kSerialPortFlows) flows.push_back(FlowLabel(flow));
  FillSelecting(state_, kFlow, std::move(flows), FlowLabel(s.flow));
  state_[kOk];
  state_[kCancel];
}

spooler::SerialSettings CSerialPortLogic::Settings() const {
  spooler::SerialSettings s;
  s.baud = NumberOf(state_.SelectedText(kBaud));
  s.dataBits = NumberOf(state_.SelectedText(kDataBits));
  s.parity = state_.SelectedText(kParity);
  // Taken by row, since the list shows labels while the print server needs the original word. The
  // constructor filled the rows in the order of kSerialPortFlows; a row outside it, such as -1,
  // gives the first flow.
  const int flow = state_.At(kFlow).selected;
  s.flow = flow >= 0 && flow < static_cast<int>(config::kSerialPortFlows.size())
               ? config::kSerialPortFlows[static_cast<size_t>(flow)]
               : config::kSerialPortFlows[0];
  return s;
}

void CSerialPortLogic::OnClicked(int id) {
  if (id != kOk && id != kCancel) return;
  closed_ = true;
  accepted_ = id == kOk;
}

// Edits its own copy of the record; the caller takes it through Record() after acceptance.
CTcpPortLogic::CTcpPortLogic(const spooler::TcpPortRecord& record) : record_(record) {
  state_.caption = "Configure Standard TCP/IP Port Monitor";
  state_[kTcpPortName].text = record.portName;
  ui::ControlState& number = state_[kTcpPortNumber];
  number.digitsOnly = true;
  // Five digits are enough for 65535 but also let 99999 through, so TakeNumber() still checks the
  // range.
  number.maxLength = 5;
  number.text = std::to_string(record.portNumber);
  state_[kTcpPortProblem];
  state_[kOk];
  state_[kCancel];
}

// Moves the typed number into record_ and clears the problem text. On a bad number record_ keeps
// its last good value and the text explains the refusal.
bool CTcpPortLogic::TakeNumber() {
  const std::string& text = state_.At(kTcpPortNumber).text;
  if (const auto number = ParseTcpPort(text)) {
    record_.portNumber = *number;
    state_[kTcpPortNumber].text = std::to_string(*number);
    state_[kTcpPortProblem].text.clear();
    return true;
  }
  // Said beside the box, and the dialog stays: a number that cannot be one is never dropped unseen.
  state_[kTcpPortProblem].text =
      "Port Number \"" + text + "\" is not a TCP port number. Type a number from 1 to 65535 (the printer's "
      "print port is usually 9100).";
  return false;
}

void CTcpPortLogic::OnFocusOut(int id) {
  // The result is not needed here: leaving the box only shows or clears the problem text early,
  // and OK checks again.
  if (id == kTcpPortNumber) TakeNumber();
}

void CTcpPortLogic::OnClicked(int id) {
  if (id != kOk && id != kCancel) return;
  // A refused number leaves closed_ unset, so the dialog stays open. Cancel skips the check, so a
  // bad number cannot hold the user in the dialog.
  if (id == kOk && !TakeNumber()) return;
  closed_ = true;
  accepted_ = id == kOk;
}

}  // namespace qlx::setup
