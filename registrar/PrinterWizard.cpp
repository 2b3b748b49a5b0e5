/*
 * Runs the pages for adding a printer as dialog state. CPrinterWizard1 tracks the current page:
 * Start shows the port page, Next moves to the USB, COM or TCP/IP page by the checked radio
 * button, Back returns, and Finish collects. The USB and COM pages fill record_, the COM page also
 * gives the drawers and a new device mapping to result_, and the TCP/IP page fills result_ alone.
 * Apart from the page code that Next stores, nothing here writes to the store; what was collected
 * waits in those two members.
 */
#include "registrar/PrinterWizard.h"

#include <filesystem>

#include "platform/registry/Registry.h"
#include "registrar/PortDiscovery.h"
#include "registrar/PortSettings.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar {

std::string ServicePath() {
  // The error_code form does not throw; if the working folder cannot be read, the path comes back
  // empty.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  return (ec ? std::filesystem::path() : dir / kServiceLibrary).string();
}

// Takes the lowest free number: with QLXSeries_1 and QLXSeries_3 present the answer is '2'. With
// all nine taken it is '\0', which callers have to test for.
char NextPrinterNumber() {
  const std::vector<std::string> names = Subkeys(kPrinterClassKey);
  for (int n = 1; n <= 9; ++n) {
    const std::string candidate = "QLXSeries_" + std::to_string(n);
    bool taken = false;
    for (const std::string& name : names) taken = taken || name == candidate;
    if (!taken) return static_cast<char>('0' + n);
  }
  return '\0';
}

bool IsAttachedPrinterNew(ui::MessageBox& box) {
  for (const std::string& name : Subkeys(kPrinterClassKey)) {
    const std::string stored = ReadRegText(config::name::SymbolicName, PrinterKey(name));
    std::string symbolic, port;
    // The attached printer counts as known only if its interface path equals a stored one exactly.
    // With no printer attached, or none configured, the answer is true.
    if (FindAttachedUsbPrinter(symbolic, port) && symbolic == stored) {
      box.Show(kCaption, "Error - Printer already exist", ui::Icon::Error);
      return false;
    }
  }
  return true;
}

// ---- Select Port ----

CPortSelection::CPortSelection() {
  state_.caption = "Select Port";
  state_.AddRadioGroup({kUsb, kCom, kTcpIp});
  state_.Fill(kPageCode, {"English_United States.1252", "864"});
}

void CPortSelection::Activate() {
  // Runs on every visit, unlike the filling of the USB and COM pages, so coming Back resets both
  // choices. It also restores the USB radio that Next clears.
  state_.SelectIndex(kPageCode, 0);
  state_.ClickRadio(kUsb);
}

// ---- USB page ----

CADDPRINTER::CADDPRINTER() { state_.caption = "Add New Printer"; }

void CADDPRINTER::Activate() {
  // Filled once; later visits keep what was chosen.
  if (filled_) return;
  filled_ = true;
  state_.Fill(kModel, {"QLXSeries"});
  state_.Fill(kPaperWidth, {"80"});
  state_.Fill(kBrightness, {"Clear", "Medium", "Dark"});
  for (int id : {kModel, kPaperWidth, kBrightness}) state_.SelectIndex(id, 0);
}

void CADDPRINTER::Finish(CPrinterData& record) {
  record.deviceName = state_.SelectedText(kModel);
  record.service = ServicePath();
  record.paperModel = 1;
  // List index 0 to 2 becomes 1 to 3. An index of -1 gives 0, which the next line turns into 1.
  record.pictureBrightness = static_cast<uint32_t>(state_.At(kBrightness).selected + 1);
  if (record.pictureBrightness < 1 || record.pictureBrightness > 3) record.pictureBrightness = 1;
}

// ---- COM page ----

CSelectPrinterModel::CSelectPrinterModel() {
  state_.caption = "Add new printer";
  state_.AddRadioGroup({kNoDrawer, kOneDrawer, kTwoDrawers});
  state_.AddRadioGroup({kEnabled1, kDisabled1});
  state_.AddRadioGroup({kHigh1, kLow1});
  state_.AddRadioGroup({kEnabled2, kDisabled2});
  state_.AddRadioGroup({kHigh2, kLow2});
}

void CSelectPrinterModel::Activate() {
  if (filled_) return;
  filled_ = true;
  // As the page is created: no drawer, everything of the drawers disabled.
  state_.ClickRadio(kNoDrawer);
  state_.ClickRadio(kDisabled1);
  state_.ClickRadio(kDisabled2);
  for (int id : {kOn1, kOff1, kOn2, kOff2}) {
    state_[id].text = "0";
    state_[id].maxLength = 2;
    state_[id].digitsOnly = true;
  }
  state_.Enable({kOn1, kOff1, kOn2, kOff2, kEnabled1, kDisabled1, kHigh1, kLow1, kEnabled2, kDisabled2, kHigh2,
                 kLow2, kConnector},
                false);
  count_ = 0;
  connector_ = "Pin 2";

  state_.Fill(kModel, {"QLXSeries"});
  state_.Fill(kPort, ComNames());
  state_.Fill(kPaperWidth, {"80"});
  state_.Fill(kBrightness, {"Clear", "Medium", "Dark"});
  state_.Fill(kBaud, config::AllowedNumbers(config::Value::BaudRate));
  state_.Fill(kDataLength, config::AllowedNumbers(config::Value::BitLength));
  state_.Fill(kParity, ParityTexts());
  // In number order: the entry's index + 1 is the stored HandShake.
  state_.Fill(kHandShake, {HandShakeText(config::kHandShakeRtsCts), HandShakeText(config::kHandShakeXonXoff)});
  state_.Fill(kStopBit, config::AllowedNumbers(config::Value::StopBits));
  state_.Fill(kConnector, {"Pin 2", "Pin 5"});
  // Needs the lists above to be filled, as it selects entries in them. It does not touch the
  // connector or the drawer choices, hence the separate selection below.
  SetToDefault();
  state_.SelectIndex(kConnector, 0);
}

void CSelectPrinterModel::SetToDefault() {
  state_.SelectIndex(kModel, 0);
  state_.SelectIndex(kPaperWidth, 0);
  state_.SelectText(kPort, "COM1");
  state_.SelectText(kBaud, DefaultNumberText(config::Value::BaudRate));
  state_.SelectText(kDataLength, DefaultNumberText(config::Value::BitLength));
  state_.SelectText(kParity, DefaultParityText());
  state_.SelectText(kHandShake, DefaultHandShakeText());
  state_.SelectText(kStopBit, DefaultNumberText(config::Value::StopBits));
  state_.SelectText(kBrightness, "Clear");
  // Comes after the port selection, because the device list depends on the selected COM name.
  ShowDevice();
}

void CSelectPrinterModel::ShowDevice() {
  const std::string name = state_.SelectedText(kPort);
  state_.Fill(kDevice, DeviceChoices(name));
  // DeviceChoices includes the file the name maps to now, if there is one, so the current mapping
  // is selected and NewDevice sees no change until the user picks another.
  state_.SelectText(kDevice, DeviceForComName(name));
}

std::string CSelectPrinterModel::NewDevice() const {
  const std::string device = state_.SelectedText(kDevice);
  // If COM1 maps to /dev/ttyS0 and /dev/ttyUSB0 is selected, the answer is /dev/ttyUSB0; with the
  // mapping unchanged it is empty, meaning there is nothing to map.
  return device == DeviceForComName(state_.SelectedText(kPort)) ? std::string() : device;
}

void CSelectPrinterModel::OnClicked(int id) {
  switch (id) {
    case kNoDrawer:
      count_ = 0;
      state_.ClickRadio(kDisabled1);
      state_.Enable({kOn1, kOff1, kOn2, kOff2, kEnabled1, kDisabled1, kHigh1, kLow1, kEnabled2, kDisabled2, kHigh2,
                     kLow2, kConnector},
                    false);
      break;
    case kOneDrawer:
      count_ = 1;
      // The drawer starts as disabled, so its High and Low stay off until kEnabled1 is clicked.
      // The connector can be chosen only with a single drawer.
      state_.ClickRadio(kDisabled1);
      state_.Enable({kHigh1, kLow1}, false);
      state_.Enable({kOn1, kOff1, kEnabled1, kDisabled1}, true);
      state_.Enable({kOn2, kOff2, kEnabled2, kDisabled2, kHigh2, kLow2}, false);
      state_.Enable({kConnector}, true);
      break;
    case kTwoDrawers:
      count_ = 2;
      state_.Enable({kOn1, kOff1, kEnabled1, kDisabled1, kOn2, kOff2, kEnabled2, kDisabled2}, true);
      state_.Enable({kConnector}, false);
      break;
    case kEnabled1:
    case kEnabled2: {
      const int high = id == kEnabled1 ? kHigh1 : kHigh2;
      state_.Enable({high, id == kEnabled1 ? kLow1 : kLow2}, true);
      // High is preselected each time, even if Low was chosen before.
      state_.ClickRadio(high);
      break;
    }
    case kDisabled1:
    case kDisabled2: {
      const int high = id == kDisabled1 ? kHigh1 : kHigh2;
      state_.Enable({high, id == kDisabled1 ? kLow1 : kLow2}, false);
      // Finish reads only the High button, so clearing it makes that input false for a disabled
      // drawer.
      state_[high].checked = false;
      break;
    }
    case kDefault:
      SetToDefault();
      break;
    default:
      break;
  }
}

void CSelectPrinterModel::OnSelChange(int id) {
  // Remembered here because Finish takes connector_ and not the list.
  if (id == kConnector) connector_ = state_.SelectedText(kConnector);
  if (id == kPort) ShowDevice();
}

void CSelectPrinterModel::Finish(CPrinterData& record, int& drawerCount, DrawerInputs& drawers) {
  record.deviceName = state_.SelectedText(kModel);
  // Without a model the rest of the record and drawerCount stay as they are, but the drawer inputs
  // below are still copied.
  if (!record.deviceName.empty()) {
    record.port = state_.SelectedText(kPort);
    record.stopBits = ParseNumber(state_.SelectedText(kStopBit)).value_or(1);
    record.printerName = "QLXSeries";
    record.baudRate = ParseNumber(state_.SelectedText(kBaud)).value_or(19200);
    record.bitLength = ParseNumber(state_.SelectedText(kDataLength)).value_or(8);
    // Parity is stored as the list index itself, hand shake and brightness as index + 1; max turns
    // a negative index into the first entry.
    record.parity = static_cast<uint32_t>(std::max(state_.At(kParity).selected, 0));
    record.handShake = static_cast<uint32_t>(std::max(state_.At(kHandShake).selected, 0) + 1);
    record.service = ServicePath();
    record.paperModel = 1;
    record.pictureBrightness = static_cast<uint32_t>(std::max(state_.At(kBrightness).selected, 0) + 1);
    drawerCount = state_.At(kOneDrawer).checked ? 1 : state_.At(kTwoDrawers).checked ? 2 : 0;
    if (drawerCount == 0) state_.ClickRadio(kNoDrawer);
  }
  drawers.drawer[0] = {state_.At(kOn1).text, state_.At(kOff1).text, state_.At(kEnabled1).checked,
                       state_.At(kHigh1).checked};
  drawers.drawer[1] = {state_.At(kOn2).text, state_.At(kOff2).text, state_.At(kEnabled2).checked,
                       state_.At(kHigh2).checked};
  drawers.connector = connector_;
}

// ---- TCP/IP page ----

CTCPIPPort::CTCPIPPort() {
  state_[kAddress].text = kDefaultPrinterAddress;
  state_[kPortNumber].text = "9100";
  state_[kAddress].maxLength = kMaxIpv4Text;
  // Five characters hold the largest port number, 65535.
  state_[kPortNumber].maxLength = 5;
}

// ---- the wizard ----

void CPrinterWizard1::Start() {
  current_ = kPortPage;
  finished_ = done_ = false;
  Activate(kPortPage);
}

ui::DialogLogic& CPrinterWizard1::PageLogic(Page page) {
  switch (page) {
    case kUsbPage: return usbPage;
    case kComPage: return comPage;
    case kTcpIpPage: return tcpIpPage;
    default: return portPage;
  }
}

void CPrinterWizard1::Activate(Page page) {
  current_ = page;
  switch (page) {
    case kPortPage: portPage.Activate(); break;
    case kUsbPage: usbPage.Activate(); break;
    case kComPage: comPage.Activate(); break;
    case kTcpIpPage: tcpIpPage.Activate(); break;
  }
}

CPrinterWizard1::Page CPrinterWizard1::NextPage() const {
  const ui::DialogState& s = portPage.State();
  if (s.At(CPortSelection::kCom).checked) return kComPage;
  if (s.At(CPortSelection::kTcpIp).checked) return kTcpIpPage;
  // This is the fallback as well as the USB choice, so the answer is still USB after Next has
  // cleared that radio.
  return kUsbPage;
}

void CPrinterWizard1::Next() {
  if (current_ != kPortPage) return;
  // The page code flag of every printer; it stays even when the wizard is cancelled later.
  const int position = portPage.State().At(CPortSelection::kPageCode).selected;
  reg::Key cls;
  // Stored as the list position, "0" for the first entry. If the key cannot be created the wizard
  // goes on without it.
  if (reg::Key::Create(kPrinterClassKey, cls) == 0) cls.SetString("CP", std::to_string(position));
  const Page next = NextPage();
  if (next == kUsbPage) portPage.State()[CPortSelection::kUsb].checked = false;
  Activate(next);
}

void CPrinterWizard1::Back() {
  if (current_ != kPortPage) Activate(kPortPage);
}

void CPrinterWizard1::Finish() {
  switch (current_) {
    case kUsbPage:
      usbPage.Finish(record_);
      break;
    case kComPage:
      comPage.Finish(record_, result_.drawerCount, result_.drawers);
      result_.comDevice = comPage.NewDevice();
      break;
    case kTcpIpPage: {
      // Only what the service object can connect to; the page stays open to be corrected.
      ui::DialogState& page = tcpIpPage.State();
      const std::string address = Trimmed(page.At(CTCPIPPort::kAddress).text);
      std::string portNumber = Trimmed(page.At(CTCPIPPort::kPortNumber).text);
      // Checked before result_ is touched, so a refused entry leaves it and done_ as they were.
      if (const auto problem = TcpSettingsProblem(address, portNumber)) {
        box_.Show(kCaption, *problem, ui::Icon::Warning);
        return;
      }
      // The dereference relies on the check above having accepted the number.
      portNumber = std::to_string(*ParseTcpPort(portNumber));  // "09100" is stored as 9100
      page[CTCPIPPort::kAddress].text = address;
      page[CTCPIPPort::kPortNumber].text = portNumber;
      result_.servicePath = ServicePath();
      result_.tcpIp = true;
      result_.address = address;
      result_.portNumber = portNumber;
      break;
    }
    // On the port page there is nothing to collect, and the wizard stays unfinished.
    default:
      return;
  }
  finished_ = done_ = true;
}

}  // namespace qlx::registrar
