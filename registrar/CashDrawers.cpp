/*
 * Creates the registry entries of a receipt printer's cash drawers and runs the dialog that adds
 * them. The dialog reads from the registry which drawers the selected printer has, and enables
 * only the controls for the drawers still to be made. Add packs the control values into inputs and
 * passes them to the one creating routine. That routine makes the keys, copies the port values
 * from the printer's key, stores the count and then writes pulse, sensor and connector settings by
 * mode. Failed writes are reported through the message box the caller supplies.
 */
#include "registrar/CashDrawers.h"

#include "platform/common/Utf.h"
#include "registrar/PortSettings.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar {

namespace {

// Both lengths rest on a one-digit printer number: "QLXSeries_1" has 11 characters, and in
// "QLXSeries_1.CD_2" the drawer digit stands at index 15. A change to the name pattern must change
// both.
constexpr size_t kPrinterNameLength = 11;  // "QLXSeries_" and one digit
constexpr size_t kDrawerNumberAt = 15;     // "QLXSeries_1.CD_" then the number

// Writes one value into a drawer key; shows the message when it fails.
bool WriteOrTell(const std::string& key, std::string_view name, std::string_view text, ui::MessageBox& box) {
  // The result lets a caller stop at the first failure; the user has already been told by then.
  if (WriteRegString(key, name, text)) return true;
  box.Show(kCaption, kCouldNotCreate, ui::Icon::None);
  return false;
}

// A null connectorPin leaves the stored connector value untouched. The results of the single
// writes are not checked, so one failure does not keep the remaining values from being written,
// and each failure shows its own message.
void WriteDrawerSettings(const std::string& drawer, const DrawerSettings& s, const char* connectorPin,
                         ui::MessageBox& box) {
  const std::string key = DrawerKey(drawer);
  WriteOrTell(key, config::name::PulseOnTime, s.pulseOn, box);
  WriteOrTell(key, config::name::PulseOffTime, s.pulseOff, box);
  // With the sensor pin disabled the status is stored as "0" whatever pin3High holds, so a
  // leftover High choice does not reach the registry.
  if (s.pin3Enabled) {
    WriteOrTell(key, config::name::PinEnable, "1", box);
    WriteOrTell(key, config::name::Pin3Status, s.pin3High ? "1" : "0", box);
  } else {
    WriteOrTell(key, config::name::Pin3Status, "0", box);
    WriteOrTell(key, config::name::PinEnable, "0", box);
  }
  if (connectorPin) WriteOrTell(key, config::name::ConnectorPin, connectorPin, box);
}

std::string DrawerName(const std::string& printer, int number) { return printer + ".CD_" + std::to_string(number); }

}  // namespace

bool FindCashDrawerOfPrinter(const std::string& printer, std::string& drawerName) {
  for (const std::string& name : Subkeys(kDrawerClassKey)) {
    // The printer name must itself be 11 characters long, so an empty or shorter name finds
    // nothing instead of matching as a prefix. Key names shorter than that are passed over too.
    if (name.compare(0, kPrinterNameLength, printer) == 0 && name.size() >= kPrinterNameLength &&
        printer.size() == kPrinterNameLength) {
      drawerName = name;
      return true;
    }
  }
  return false;
}

void CreateCashDrawerEntries(int count, const std::string& printer, const AddNodeFn& addNode, DrawerMode mode,
                             const DrawerInputs& inputs, ui::MessageBox& box) {
  // An existing drawer of the printer, and the name and number of the other one.
  std::string existing, other;
  int otherNumber = 0;
  // This lookup has to come before the loop that creates keys; afterwards a printer that had no
  // drawer would seem to have one. For "QLXSeries_1.CD_1" the other drawer becomes
  // "QLXSeries_1.CD_2" with number 2. If otherNumber stays 0, no numbered drawer was there before.
  if (FindCashDrawerOfPrinter(printer, existing) && existing.size() > kDrawerNumberAt) {
    const char number = existing[kDrawerNumberAt];
    if (number == '1' || number == '2') {
      otherNumber = number == '1' ? 2 : 1;
      other = existing;
      other[kDrawerNumberAt] = static_cast<char>('0' + otherNumber);
    }
  }

  const std::string printerKey = PrinterKey(printer);
  const std::string port = ReadRegText(config::name::Port, printerKey);
  // A drawer is reached through its printer, so it gets the printer's port, and for TCP/IP the
  // port number and address as well. These are copies: a later change to the printer's key does
  // not reach the drawer by itself.
  const bool tcpIp = EqualsNoCase(port, kTcpIpPort);
  std::string portNumber, address;
  if (tcpIp) {
    portNumber = ReadRegText(config::name::PortNumber, printerKey);
    address = ReadRegText(config::name::PrinterIPAddress, printerKey);
  }

  // Runs over drawers that exist already as well, and writes their common values again. A failure
  // returns at once: keys made so far stay, while the count and the settings below are not
  // written.
  for (int i = 1; i <= count; ++i) {
    const std::string name = DrawerName(printer, i);
    const std::string key = DrawerKey(name);
    if (!CreateRegKey(key)) {
      box.Show(kCaption, kCouldNotCreate, ui::Icon::None);
      return;
    }
    // The logical-name alias, once the class key surely exists.
    WriteRegString(kDrawerClassKey, name, name);
    if (addNode) addNode(name);
    if (!WriteOrTell(key, "", kServiceProgId, box) || !WriteOrTell(key, config::name::Version, "1013000", box) ||
        !WriteOrTell(key, config::name::DeviceName, "CashDrawer", box) || !WriteOrTell(key, config::name::Port, port, box)) {
      return;
    }
    if (tcpIp && (!WriteOrTell(key, config::name::PortNumber, portNumber, box) ||
                  !WriteOrTell(key, config::name::PrinterIPAddress, address, box))) {
      return;
    }
  }

  // A failure here is reported but does not return; the two-drawer branch for the dialog reads the
  // value back before it goes on.
  if (!WriteRegString(printerKey, config::name::NoOfCashDrawer, std::to_string(count))) {
    box.Show(kCaption, kCouldNotCreate, ui::Icon::None);
  }

  if (mode == DrawerMode::Wizard) {
    if (count == 1) {
      // In wizard mode an unknown connector text gives null, so no pin is written. Dialog mode
      // below falls back to "2" instead.
      const char* pin = inputs.connector == "Pin 2" ? "2" : inputs.connector == "Pin 5" ? "5" : nullptr;
      WriteDrawerSettings(DrawerName(printer, 1), inputs.drawer[0], pin, box);
    } else if (count == 2) {
      WriteDrawerSettings(DrawerName(printer, 1), inputs.drawer[0], "2", box);
      WriteDrawerSettings(DrawerName(printer, 2), inputs.drawer[1], "5", box);
    }
    return;
  }

  if (count == 1) {
    // Any choice other than "Pin 5" means pin 2 here.
    WriteDrawerSettings(DrawerName(printer, 1), inputs.drawer[0], inputs.connector == "Pin 5" ? "5" : "2", box);
  } else if (count == 2 && ReadRegText(config::name::NoOfCashDrawer, printerKey) == "2") {
    if (otherNumber == 0) {
      WriteDrawerSettings(DrawerName(printer, 1), inputs.drawer[0], "2", box);
      WriteDrawerSettings(DrawerName(printer, 2), inputs.drawer[1], "5", box);
    } else {
      // Only the newly made drawer gets settings; those of the existing one are kept. The new
      // drawer takes the free connector pin: if the existing one is on "2" it gets "5", otherwise
      // "2". Its inputs come from its own number, so drawer 2 uses inputs.drawer[1].
      const bool existingOnPin2 = ReadRegText(config::name::ConnectorPin, DrawerKey(existing)) == "2";
      WriteDrawerSettings(other, inputs.drawer[otherNumber - 1], existingOnPin2 ? "5" : "2", box);
    }
  }
}

// ---- Add Cash Drawer dialog ----

void CAddCashDrawer::Open(const std::string& printer) {
  state_ = ui::DialogState();
  closed_ = false;
  state_.caption = "Add Cash Drawer";
  state_.AddRadioGroup({kOne, kTwo});
  state_.AddRadioGroup({kEnabled1, kDisabled1});
  state_.AddRadioGroup({kHigh1, kLow1});
  state_.AddRadioGroup({kEnabled2, kDisabled2});
  state_.AddRadioGroup({kHigh2, kLow2});

  std::vector<std::string> printers;
  for (const std::string& name : Subkeys(kPrinterClassKey)) {
    if (name.find("QLXSeries_") != std::string::npos) printers.push_back(name);
  }
  state_.Fill(kPrinterList, printers);
  // The printer selected in the tree, so its drawers are the ones shown.
  if (printer.empty() || !state_.SelectText(kPrinterList, printer)) state_.SelectIndex(kPrinterList, 0);
  // Needs the printer selection made above. The steps after it narrow the enabled controls
  // further, so their order matters.
  ApplyPrinterSelection();

  state_.Fill(kConnectorList, {"Pin 2", "Pin 5"});
  state_.SelectIndex(kConnectorList, 0);
  connector_ = "Pin 2";

  const std::vector<int> drawers = SelectedDrawers();
  if (!state_.SelectedText(kPrinterList).empty()) {
    state_[kEnabled1].checked = state_[kEnabled2].checked = false;
    state_[kDisabled1].checked = state_[kDisabled2].checked = true;
  }
  // Sensing starts as disabled, so the High and Low buttons are off in every case. The connector
  // can be chosen only for a first drawer; with one present, the pin follows from the other
  // drawer's.
  if (drawers.empty()) {
    state_.Enable({kHigh1, kLow1, kHigh2, kLow2}, false);
  } else if (drawers.size() == 1) {
    state_.Enable({kHigh1, kLow1, kHigh2, kLow2, kConnectorList}, false);
  } else {
    state_.Enable({kConnectorList}, false);
  }

  for (int id : {kOn1, kOff1, kOn2, kOff2}) {
    state_[id].digitsOnly = true;
    state_[id].maxLength = 2;
    state_[id].text = "0";
  }
}

std::vector<int> CAddCashDrawer::SelectedDrawers() const {
  std::vector<int> numbers;
  const std::string printer = state_.SelectedText(kPrinterList);
  if (printer.empty()) return numbers;
  // The number is the last character of the key name, so "QLXSeries_1.CD_2" gives 2.
  for (const std::string& drawer : DrawersOfPrinter(printer)) numbers.push_back(drawer.back() - '0');
  return numbers;
}

bool CAddCashDrawer::SelectedPrinterHasDrawer() const {
  std::string drawer;
  return FindCashDrawerOfPrinter(state_.SelectedText(kPrinterList), drawer);
}

void CAddCashDrawer::ApplyPrinterSelection() {
  // By the drawers the printer has now, not by its stored count: a printer added without drawers
  // keeps no count, and a count can be stale.
  if (state_.SelectedText(kPrinterList).empty()) return;
  const std::vector<int> drawers = SelectedDrawers();
  if (drawers.empty()) {
    state_.Enable({kOne, kTwo}, true);
    state_[kOne].checked = true;
    state_[kTwo].checked = false;
    state_.Enable({kOn1, kOff1, kEnabled1, kDisabled1}, true);
    state_.Enable({kOn2, kOff2, kEnabled2, kDisabled2, kHigh2, kLow2}, false);
    state_.Enable({kConnectorList}, true);
  } else if (drawers.size() == 1) {
    state_.Enable({kOne}, false);
    state_.Enable({kTwo}, true);
    state_[kOne].checked = false;
    state_[kTwo].checked = true;
    // The settings of the drawer that will be made, whichever number it gets.
    const std::initializer_list<int> first = {kOn1, kOff1, kEnabled1, kDisabled1, kHigh1, kLow1};
    const std::initializer_list<int> second = {kOn2, kOff2, kEnabled2, kDisabled2, kHigh2, kLow2};
    // If drawer 1 exists, number 2 is made and the second group is enabled; if only drawer 2
    // exists, the first group is.
    const bool makesSecond = drawers.front() == 1;
    state_.Enable(makesSecond ? first : second, false);
    state_.Enable(makesSecond ? second : first, true);
  } else {
    state_.Enable({kOne, kTwo}, false);
    state_[kOne].checked = state_[kTwo].checked = false;
    state_.Enable({kOn1, kOff1, kEnabled1, kDisabled1, kHigh1, kLow1, kOn2, kOff2, kEnabled2, kDisabled2, kHigh2,
                   kLow2},
                  false);
  }
}

void CAddCashDrawer::OnSelChange(int id) {
  if (id == kPrinterList) {
    ApplyPrinterSelection();
  } else if (id == kConnectorList) {
    connector_ = state_.SelectedText(kConnectorList);
  }
}

void CAddCashDrawer::OnClicked(int id) {
  switch (id) {
    case kOne:
      state_[kTwo].checked = false;
      state_.Enable({kHigh1, kLow1, kHigh2, kLow2}, false);
      if (!SelectedPrinterHasDrawer()) {
        state_.Enable({kOn1, kOff1, kEnabled1, kDisabled1}, true);
        state_.Enable({kOn2, kOff2, kEnabled2, kDisabled2}, false);
        state_.Enable({kConnectorList}, true);
      }
      break;
    case kTwo:
      state_[kOne].checked = false;
      if (SelectedPrinterHasDrawer()) {
        ApplyPrinterSelection();  // only the drawer to be made is set here
        break;
      }
      state_.Enable({kConnectorList}, false);
      state_.Enable({kHigh1, kLow1, kHigh2, kLow2}, false);
      state_.Enable({kOn1, kOff1, kEnabled1, kDisabled1, kOn2, kOff2, kEnabled2, kDisabled2}, true);
      break;
    case kEnabled1:
    case kEnabled2: {
      const int high = id == kEnabled1 ? kHigh1 : kHigh2;
      const int low = id == kEnabled1 ? kLow1 : kLow2;
      state_.Enable({high, low}, true);
      // High is the starting choice each time sensing is switched on.
      state_.ClickRadio(high);
      break;
    }
    case kDisabled1:
      state_.Enable({kHigh1, kLow1}, false);
      break;
    case kDisabled2:
      state_.Enable({kHigh2, kLow2}, false);
      break;
    case kAdd: {
      const std::string printer = state_.SelectedText(kPrinterList);
      if (!printer.empty()) {
        // A count button counts only when it is both checked and enabled. With two drawers present
        // both are off, which leads to the message below.
        const bool one = state_.At(kOne).checked && state_.At(kOne).enabled;
        const bool two = state_.At(kTwo).checked && state_.At(kTwo).enabled;
        if (one || two) {
          DrawerInputs in;
          in.drawer[0] = {state_.At(kOn1).text, state_.At(kOff1).text, state_.At(kEnabled1).checked,
                          state_.At(kHigh1).checked};
          in.drawer[1] = {state_.At(kOn2).text, state_.At(kOff2).text, state_.At(kEnabled2).checked,
                          state_.At(kHigh2).checked};
          in.connector = connector_;
          // Two means the total the printer shall have, not the number to add: with one drawer
          // present, just the missing one gets the settings entered here. The null node function
          // is skipped by the routine, so no tree node is added from here.
          CreateCashDrawerEntries(one ? 1 : 2, printer, nullptr, DrawerMode::Dialog, in, box_);
        } else if (SelectedDrawers().size() == 2) {
          box_.Show(kCaption, printer + " has two cash drawers already; nothing was added.", ui::Icon::Information);
        }
      }
      for (int edit : {kOn1, kOff1, kOn2, kOff2}) state_[edit].text.clear();
      closed_ = true;
      break;
    }
    case kCancel:
      closed_ = true;
      break;
    default:
      break;
  }
}

}  // namespace qlx::registrar
