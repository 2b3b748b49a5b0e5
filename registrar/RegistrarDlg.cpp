/*
 * Keeps a tree of stored printers and cash drawers beside a panel that shows and edits the
 * selected one. StartUp builds the tree from the registry; after that a node becomes current
 * through Select, which refills the panel by way of OnNodeSelected. Panel edits go to the registry
 * first and, once stored, to the matching record in list_, which owns the objects selected_ points
 * to. The add and delete commands change the registry, then the records, then the tree, and finish
 * by setting the menu items from what is stored.
 */
#include "registrar/RegistrarDlg.h"

#include <algorithm>
#include <cstdio>

#include "platform/common/Utf.h"
#include "registrar/PortDiscovery.h"
#include "registrar/PortSettings.h"
#include "registrar/PrinterCheck.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar {

namespace {

// These three texts are more than labels: OnNodeSelected and DeletePrinter recognise class nodes
// by comparing with them, and ShowNodeDetails knows a drawer by its parent's text. Changing the
// wording on a node without changing the constant would break those tests.
constexpr char kPrinterNodeText[] = "POSPrinter";
constexpr char kDrawerNodeText[] = "Cash Drawer";
constexpr char kRootText[] = "POSDevices";
constexpr char kPortPrefix[] = " Port :  ";
constexpr char kCouldNotUpdatePrinter[] = "Could not update the Printer Registry value!!";
constexpr char kCouldNotUpdateDrawer[] = "Could not update the Cash Drawer Registry value!!";
constexpr char kCouldNotDelete[] = "Could not delete registry. Please check the permissions!!";

// The controls that say which port a serial printer opens: shown and hidden with the serial ones.
constexpr std::initializer_list<int> kComControls = {CRegistrarDlg::kComLabel, CRegistrarDlg::kComList,
                                                     CRegistrarDlg::kDeviceLabel, CRegistrarDlg::kDeviceList};

// Built once at program start and used to fill the baud list. WriteSerialSetting stores the chosen
// text of that list as it stands, so each entry has to be a plain number.
const std::vector<std::string> kBauds = config::AllowedNumbers(config::Value::BaudRate);

// Case counts, and a name shorter than the nine letters does not match.
bool StartsWithQlx(const std::string& name) { return name.compare(0, 9, "QLXSeries") == 0; }

}  // namespace

using Id = CRegistrarDlg::Id;

// Only sets up control state; the tree stays empty and no registry value is read until StartUp
// runs. The message box, launcher and dialogs are passed by reference and used for the life of the
// object, so the caller has to keep them alive.
CRegistrarDlg::CRegistrarDlg(ui::MessageBox& box, shell::Launcher& launcher, Dialogs& dialogs)
    : box_(box), launcher_(launcher), dialogs_(dialogs), addCashDrawer_(box) {
  state_.caption = "Registrar";
  state_.AddRadioGroup({kPin3Enabled, kPin3Disabled});
  state_.AddRadioGroup({kHigh, kLow});
  state_[kPaperList].items = {"80"};
  state_[kPortGroup].text = "Serial Port Setting";
  // The TCP/IP controls share their place with the serial ones and start hidden.
  state_.Show({kAddressLabel, kAddress, kPortNumberLabel, kPortNumber, kSave}, false);
  state_.Show(kComControls, false);
  state_[kComLabel].text = "COM Port";
  state_[kDeviceLabel].text = "Device";
  for (int id : {kExit, kAddPrinter, kDeletePrinter, kAddCashDrawer, kDeleteCashDrawer, kAbout}) state_[id];
}

// Searches level by level: children are appended to the list while it is being walked, which is
// why the loop goes by index and not by iterator. The shallowest match wins, so for a printer
// QLXSeries_1 that has an alias of the same name below it, the printer's node is returned and not
// the alias.
int CRegistrarDlg::FindNode(const std::string& text) const {
  std::vector<int> todo(tree_.Children(DeviceTree::kNone));
  for (size_t i = 0; i < todo.size(); ++i) {
    if (tree_.Text(todo[i]) == text) return todo[i];
    for (int child : tree_.Children(todo[i])) todo.push_back(child);
  }
  return DeviceTree::kNone;
}

// The pointer stays owned by list_. It survives further additions, since the list holds
// unique_ptrs, but it dangles once DeletePrinter erases the record. A null result is normal for
// class nodes, drawers and aliases with a name of their own.
CPrinterData* CRegistrarDlg::FindRecord(const std::string& deviceName) {
  for (auto& record : list_) {
    if (record->deviceName == deviceName) return record.get();
  }
  return nullptr;
}

// The test for a negative drawers_ keeps a selection without a parent from passing as a drawer
// while the class node does not exist yet.
bool CRegistrarDlg::DrawerSelected() const { return tree_.Parent(tree_.selected) == drawers_ && drawers_ >= 0; }

// ---- start-up ----

void CRegistrarDlg::StartUp(const std::vector<std::string>& args) {
  // The class nodes must exist before anything is loaded: printers and drawers are inserted below
  // printers_ and drawers_, and DrawerSelected and PrinterOfSelection compare parents with these
  // ids.
  root_ = tree_.Insert(DeviceTree::kNone, kRootText);
  printers_ = tree_.Insert(root_, kPrinterNodeText);
  drawers_ = tree_.Insert(root_, kDrawerNodeText);
  state_.Enable({kDeleteCashDrawer, kSave, kTestConnection, kPrintTestPage}, false);

  LoadPrinters(list_);
  int last = DeviceTree::kNone;
  const std::string bareKey = PrinterKey("QLXSeries");
  for (auto& record : list_) {
    last = tree_.Insert(printers_, record->deviceName);
    std::string symbolic, port;
    // With no USB printer attached, a key called just QLXSeries, without a digit, gets USB001 as
    // its port. Being inside the loop, this happens only when at least one printer is stored.
    if (!FindAttachedUsbPrinter(symbolic, port) && RegKeyExists(bareKey)) WriteRegString(bareKey, "port", "USB001");
    for (const std::string& alias : record->aliasNames) tree_.Insert(last, alias);
  }

  // The lists are filled before the first Select, because showing a COM printer picks its stored
  // values out of them. They are filled only here; ClearPanel later removes the choice but keeps
  // the items.
  state_.Fill(kBaudList, kBauds);
  state_.Fill(kDataList, config::AllowedNumbers(config::Value::BitLength));
  state_.Fill(kParityList, ParityTexts());
  state_.Fill(kHandShakeList, {HandShakeText(config::kHandShakeXonXoff), HandShakeText(config::kHandShakeRtsCts)});
  state_.Fill(kStopList, config::AllowedNumbers(config::Value::StopBits));

  // This selects each drawer in turn as it is inserted, so the printer chosen further down has to
  // be selected afterwards to be the one the user sees first. The last printer loaded is taken, or
  // the root when there is none.
  FillCashDrawerNodes();

  tree_.Expand(root_);
  tree_.Expand(printers_);
  Select(last != DeviceTree::kNone ? last : root_);

  // Pulse times are limited to two digits, so what can be typed runs from 0 to 99.
  for (int id : {kPulseOn, kPulseOff}) {
    state_[id].maxLength = 2;
    state_[id].digitsOnly = true;
  }
  // Room for the longest address and port there are, and no more.
  state_[kAddress].maxLength = kMaxIpv4Text;
  state_[kPortNumber].maxLength = 5;

  bool anyPrinter = false;
  for (const std::string& name : Subkeys(kPrinterClassKey)) anyPrinter = anyPrinter || StartsWithQlx(name);
  EnablePrinterControls(anyPrinter);
  UpdateDeviceMenu();

  // Done last, when the window is complete. CloseWindow means this instance is to end, so only
  // close_ is set. After a failed test the user is told the error and goes on in this window.
  const shell::ElevationStep step = shell::RelaunchElevatedIfNeeded(launcher_, args);
  if (step.outcome == shell::ElevationOutcome::CloseWindow) {
    close_ = true;
  } else if (step.outcome == shell::ElevationOutcome::TestFailed) {
    box_.Show(shell::kElevationFailureCaption, shell::ElevationFailureText(step.error), ui::Icon::Error);
  }
}

// Each inserted drawer is selected, so the last one stays selected when the loop ends;
// AddCashDrawer relies on that to show a drawer afterwards. Selecting also runs ShowNodeDetails
// for each drawer, which brings a port that differs from its printer's back in step. With no
// matching key the selection is left as it was.
void CRegistrarDlg::FillCashDrawerNodes() {
  for (const std::string& name : Subkeys(kDrawerClassKey)) {
    if (name.size() <= 8 || !StartsWithQlx(name)) continue;
    Select(tree_.Insert(drawers_, name));
    state_.Enable({kDeleteCashDrawer}, true);
  }
}

// The argument covers the printer controls only. The pulse and pin 3 controls are switched off for
// either value, so code that shows a drawer has to enable them after this call, as ShowNodeDetails
// does. The TCP/IP controls are not touched.
void CRegistrarDlg::EnablePrinterControls(bool on) {
  state_.Enable({kPrinterLabel, kPrinterList, kPortLine, kPaperLabel, kPaperList, kBrightnessLabel, kBrightnessList,
                 kBaudLabel, kBaudList, kDataLabel, kDataList, kParityLabel, kParityList, kHandShakeLabel,
                 kHandShakeList, kStopLabel, kStopList, kDefault},
                on);
  state_.Enable(kComControls, on);
  state_.Enable({kPulseOnLabel, kPulseOffLabel, kPulseOn, kPulseOff, kPin3Enabled, kPin3Disabled, kHigh, kLow}, false);
}

// Looks at both the registry and the tree: adding a drawer or deleting a printer is offered only
// when a printer key exists and a printer node is shown. UpdateDrawerMenu runs last and has the
// final word on deleting a drawer, whatever the branches above it set.
void CRegistrarDlg::UpdateDeviceMenu() {
  if (CountSubkeys(kPrinterClassKey) == 0) {
    state_.Enable({kAddCashDrawer, kDeleteCashDrawer, kDeletePrinter}, false);
  } else if (!tree_.Children(printers_).empty()) {
    state_.Enable({kAddCashDrawer, kDeletePrinter}, true);
  } else {
    state_.Enable({kAddCashDrawer, kDeletePrinter, kDeleteCashDrawer}, false);
  }
  UpdateDrawerMenu();
}

void CRegistrarDlg::UpdateDrawerMenu() {
  const std::vector<std::string> drawers = Subkeys(kDrawerClassKey);
  // The test for an empty list has to come first, since back() may not be called on an empty
  // vector.
  state_.Enable({kDeleteCashDrawer}, !drawers.empty() && StartsWithQlx(drawers.back()));
}

// ---- selection and the settings panel ----

void CRegistrarDlg::SelectNode(int node) { Select(node); }

// Selecting a dead node or the node already selected does nothing. Code that needs the panel drawn
// again after removing nodes therefore sets tree_.selected to kNone first, as DeletePrinter and
// AddCashDrawer do. The unsaved settings are offered before tree_.selected changes, because
// OfferUnsavedTcpIp and SaveTcpIp take the printer from it.
void CRegistrarDlg::Select(int node) {
  if (!tree_.Alive(node) || node == tree_.selected) return;
  OfferUnsavedTcpIp();
  tree_.selected = node;
  OnNodeSelected();
}

// An address or port typed on a TCP/IP printer and not saved would be lost when the panel shows
// another node: the user is asked first.
void CRegistrarDlg::OfferUnsavedTcpIp() {
  // Save is enabled when an address or port field gets the focus, so an untouched panel leaves
  // here without reading the registry. The address field is disabled while a drawer is shown,
  // which keeps a drawer's read-only copy from being offered.
  if (!state_.At(kSave).visible || !state_.At(kSave).enabled || !state_.At(kAddress).enabled) return;
  const std::string printer = tree_.Text(tree_.selected);
  if (!FindRecord(printer)) return;
  const std::string key = PrinterKey(printer);
  const std::string address = Trimmed(state_.At(kAddress).text), portNumber = Trimmed(state_.At(kPortNumber).text);
  // Texts are compared after trimming, so added blanks alone raise no question. The comparison is
  // not numeric: with 9100 stored, a typed 09100 still asks, and SaveTcpIp then stores 9100.
  if (address == ReadRegText(config::name::PrinterIPAddress, key) &&
      portNumber == ReadRegText(config::name::PortNumber, key))
    return;
  if (Confirm("Save the TCP/IP settings typed for " + printer + " (" + address + ", port " + portNumber + ")?"))
    SaveTcpIp();
}

// Works in two steps: find the record the node belongs to, then draw the panel. A printer's own
// name is tried before the aliases, so an alias spelled like its printer takes the first branch.
// For a drawer or class node selected_ keeps its old value, which is why WriteSerialSetting checks
// the node's name before it uses selected_.
void CRegistrarDlg::OnNodeSelected() {
  const std::string text = tree_.Text(tree_.selected);
  state_.caption = "Registrar -  " + text;
  state_.Enable({kTestConnection, kPrintTestPage}, !PrinterOfSelection().empty());

  if (CPrinterData* record = FindRecord(text)) {
    selected_ = record;
    state_[kPortLine].text = record->symbolicName;
    ShowPrinterSettings(*record);
  } else {
    for (auto& r : list_) {
      if (std::find(r->aliasNames.begin(), r->aliasNames.end(), text) == r->aliasNames.end()) continue;
      selected_ = r.get();
      state_.Enable({kPaperList}, false);
      break;
    }
  }

  if (text != kPrinterNodeText && text != kDrawerNodeText && text != kRootText) {
    ShowNodeDetails(tree_.selected);
    return;
  }
  // A class node has no settings of its own: nothing of the node shown before stays in the panel.
  ClearPanel();
  // The node reads "Cash Drawer" with a space while the key to count is called CashDrawer; the
  // other class texts serve as key names unchanged. With no subkeys below it, the whole settings
  // panel is switched off.
  const std::string name = text == kDrawerNodeText ? "CashDrawer" : text;
  if (text == kRootText) EnablePrinterControls(false);
  if (CountSubkeys(std::string(kServiceOposKey) + "\\" + name) == 0) {
    EnablePrinterControls(false);
    state_[kPulseOn].text.clear();
    state_[kPulseOff].text.clear();
    for (int id : {kPin3Enabled, kPin3Disabled, kHigh, kLow}) state_[id].checked = false;
    state_.Show({kAddressLabel, kAddress, kPortNumberLabel, kPortNumber, kSave}, false);
    state_.Show(kComControls, false);
  }
}

// Works from a printer, one of its aliases or one of its drawers, since PrinterOfSelection leads
// each of them to the printer. On a class node it does nothing. If the user declines to save typed
// settings, the check still runs, with the stored ones.
void CRegistrarDlg::CheckPrinter(bool printPage) {
  const std::string printer = PrinterOfSelection();
  if (printer.empty()) return;
  OfferUnsavedTcpIp();  // the check uses what is stored
  const PrinterCheck check = printPage ? PrintTestPage(printer) : TestConnection(printer);
  box_.Show(printPage ? "Print Test Page" : "Test Connection", check.Text(),
            check.ok ? ui::Icon::Information : ui::Icon::Warning);
}

// The printer and paper lists are emptied because ShowPrinterSettings fills them for each printer;
// the serial lists only lose their choice, as StartUp filled them for good. The panel returns to
// its serial layout, and with Save hidden OfferUnsavedTcpIp has nothing to ask while a class node
// is shown.
void CRegistrarDlg::ClearPanel() {
  state_[kPortLine].text.clear();
  for (int id : {kPrinterList, kPaperList}) state_.Clear(id);
  for (int id : {kBrightnessList, kBaudList, kDataList, kParityList, kHandShakeList, kStopList})
    state_.SelectIndex(id, -1);
  for (int id : {kAddress, kPortNumber, kPulseOn, kPulseOff}) state_[id].text.clear();
  for (int id : {kPin3Enabled, kPin3Disabled, kHigh, kLow}) state_[id].checked = false;
  state_[kPortGroup].text = "Serial Port Setting";
  state_.Show({kAddressLabel, kAddress, kPortNumberLabel, kPortNumber, kSave}, false);
  state_.Show({kBaudLabel, kBaudList, kDataLabel, kDataList, kParityLabel, kParityList, kHandShakeLabel,
               kHandShakeList, kStopLabel, kStopList, kDefault},
              true);
  state_.Show(kComControls, false);
}

// Fills the panel from the record and not from the registry, so edits must keep the record up to
// date. ShowNodeDetails runs after it when a node is selected and decides which controls end up
// visible and enabled.
void CRegistrarDlg::ShowPrinterSettings(CPrinterData& record) {
  state_.Fill(kBrightnessList, {"Clear", "Medium", "Dark"});
  state_.Fill(kPrinterList, {record.printerName});
  state_.Fill(kPaperList, {"80"});
  state_.SelectIndex(kPrinterList, 0);
  state_.SelectIndex(kPaperList, 0);  // the one width there is
  // Brightness is stored from 1 and the list counts from 0: 1 is Clear at index 0, 3 is Dark at
  // index 2. A stored 0 gives -1, which means no choice. WriteSerialSetting does the reverse.
  state_.SelectIndex(kBrightnessList, static_cast<int>(record.pictureBrightness) - 1);

  const std::initializer_list<int> serial = {kBaudLabel, kBaudList, kDataLabel, kDataList, kParityLabel, kParityList,
                                             kHandShakeLabel, kHandShakeList, kStopLabel, kStopList, kDefault};
  if (record.port.find("COM") != std::string::npos) {
    // The colon is dropped for display, so a port stored as COM3: is shown as COM3.
    std::string port;
    for (char c : record.port) {
      if (c != ':') port += c;
    }
    state_[kPortLine].text = kPortPrefix + port;
    // All choices are removed first. A stored handshake that is neither of the two known values
    // selects nothing below, and without this step the previous printer's handshake would still be
    // showing.
    for (int id : {kBaudList, kDataList, kStopList, kParityList, kHandShakeList}) state_.SelectIndex(id, -1);
    state_.SelectText(kBaudList, std::to_string(record.baudRate));
    state_.SelectText(kDataList, std::to_string(record.bitLength));
    state_.SelectText(kStopList, std::to_string(record.stopBits));
    // The cap keeps a huge stored number from turning negative in the cast: 4294967295 becomes
    // 1000 and not -1.
    state_.SelectIndex(kParityList, static_cast<int>(std::min<uint32_t>(record.parity, 1000)));
    if (record.handShake == config::kHandShakeRtsCts || record.handShake == config::kHandShakeXonXoff)
      state_.SelectText(kHandShakeList, HandShakeText(record.handShake));
    // Showing a COM printer also writes: these six numbers go out from the record each time. A
    // setting changed in the registry but not in the record would be overwritten here, which is
    // why WriteSerialSetting updates both.
    record.WriteNumber(config::name::BaudRate, record.baudRate);
    record.WriteNumber(config::name::HandShake, record.handShake);
    record.WriteNumber(config::name::BitLength, record.bitLength);
    record.WriteNumber(config::name::Parity, record.parity);
    record.WriteNumber(config::name::StopBits, record.stopBits);
    record.WriteNumber(config::name::PictureBrightness, record.pictureBrightness);
    state_.Enable(serial, true);
    state_.Enable({kBrightnessList}, true);
  } else {
    for (int id : {kBaudList, kDataList, kParityList, kHandShakeList, kStopList}) state_.SelectIndex(id, -1);
    state_.Enable(serial, false);
    state_.Enable({kBrightnessList}, true);
  }
}

// Has one path for a drawer, which shows its printer's port for information and its own pulse and
// pin settings for editing, and one for a printer or alias, where the port can be edited and the
// drawer controls are emptied and disabled. Class nodes must not get here; OnNodeSelected handles
// them itself.
void CRegistrarDlg::ShowNodeDetails(int node) {
  const std::string name = tree_.Text(node);
  const std::initializer_list<int> serial = {kBaudLabel, kBaudList, kDataLabel, kDataList, kParityLabel, kParityList,
                                             kHandShakeLabel, kHandShakeList, kStopLabel, kStopList};
  const std::initializer_list<int> tcpIp = {kAddressLabel, kAddress, kPortNumberLabel, kPortNumber, kSave};

  if (tree_.Text(tree_.Parent(node)) == kDrawerNodeText) {
    // A device name is exactly eleven characters, nine letters, an underscore and one digit, so a
    // drawer called QLXSeries_1.CD_2 gives the printer QLXSeries_1. A printer number of two digits
    // would break this cut.
    const std::string printer = name.substr(0, 11);
    const std::string printerKey = PrinterKey(printer);
    // A drawer left on an old port (by an earlier version, or an edit outside the Registrar)
    // would fail to open: it takes its printer's TCP/IP or COM port again, as it shows.
    const std::string printerPort = ReadRegText(config::name::Port, printerKey);
    if ((EqualsNoCase(printerPort, kTcpIpPort) || StartsWithNoCase(printerPort, "COM")) &&
        !DrawerPortsInStep(printer)) {
      CarryPortToDrawers(printer);
    }
    // The panel shows this drawer's printer's port, whatever node was shown before it.
    state_[kPortGroup].text = EqualsNoCase(printerPort, kTcpIpPort) ? "TCP/IP Port Setting" : "Serial Port Setting";
    // Comes before the port branches because it sets the port line and enables the serial controls
    // itself; the code below then replaces both with what suits a drawer.
    if (CPrinterData* record = FindRecord(printer)) ShowPrinterSettings(*record);
    if (EqualsNoCase(printerPort, kTcpIpPort)) {
      state_.Show(tcpIp, true);
      state_.Show(serial, false);
      state_.Show({kDefault}, false);
      state_.Enable(tcpIp, false);  // for information only
      state_[kPortLine].text = std::string(kPortPrefix) + "TCP/IP Port";
      state_[kAddress].text = ReadRegText(config::name::PrinterIPAddress, printerKey);
      state_[kPortNumber].text = ReadRegText(config::name::PortNumber, printerKey);
      state_.Show(kComControls, false);
    } else {
      state_[kAddress].text.clear();
      state_[kPortNumber].text.clear();
      state_.Show(tcpIp, false);
      state_.Show(serial, true);
      state_.Show({kDefault}, true);
      // The port the drawer opens is its printer's: shown, changed on the printer.
      state_[kPortLine].text = kPortPrefix + printerPort;
      ShowComPort(printerPort);
    }
    // This call also disables the pulse and pin 3 controls, so it has to come before they are
    // enabled. ShowCashDrawerSettings follows last, since the stored pin value decides whether
    // High and Low can be used.
    EnablePrinterControls(false);
    // The pin 3 radios are what a drawer is edited with, so they are reachable with one selected.
    state_.Enable({kPulseOnLabel, kPulseOn, kPulseOffLabel, kPulseOff, kPin3Enabled, kPin3Disabled}, true);
    ShowCashDrawerSettings(name);
    return;
  }

  const std::string port = ReadRegText(config::name::Port, PrinterKey(name));
  state_.Enable({kPrinterLabel, kPrinterList, kPortLine, kPaperLabel, kPaperList, kBrightnessLabel, kBrightnessList},
                true);
  state_[kPulseOn].text.clear();
  state_[kPulseOff].text.clear();
  state_.Enable({kPulseOn, kPulseOff, kPulseOnLabel, kPulseOffLabel}, false);
  for (int id : {kPin3Enabled, kPin3Disabled, kHigh, kLow}) state_[id].checked = false;
  state_.Enable({kPin3Enabled, kPin3Disabled, kHigh, kLow}, false);
  if (EqualsNoCase(port, kTcpIpPort)) {
    state_[kPortLine].text = std::string(kPortPrefix) + "TCP/IP Port";
    state_[kAddress].text = ReadRegText(config::name::PrinterIPAddress, PrinterKey(name));
    state_[kPortNumber].text = ReadRegText(config::name::PortNumber, PrinterKey(name));
    // The group includes the Save button, so Save has to be disabled again after this line and not
    // before it.
    state_.Enable(tcpIp, true);
    state_.Enable({kSave}, false);  // until an edit gets the focus
    state_[kPortGroup].text = "TCP/IP Port Setting";
    state_.Show(serial, false);
    state_.Show({kDefault}, false);
    state_.Show(tcpIp, true);
    state_.Show(kComControls, false);
  } else {
    state_[kAddress].text.clear();
    state_[kPortNumber].text.clear();
    state_[kPortGroup].text = "Serial Port Setting";
    state_.Show(serial, true);
    state_.Show({kDefault}, true);
    state_.Enable(serial, true);
    state_.Enable({kDefault}, true);
    state_.Show(tcpIp, false);
    // ShowComPort leaves its controls disabled, which suits a drawer. For a printer they are
    // enabled afterwards, and the visibility of the COM list tells whether the port was a COM name
    // at all.
    ShowComPort(port);
    state_.Enable(kComControls, state_.At(kComList).visible);
  }
}

// Takes the port text as stored, with or without a colon. "COM3:" becomes COM3 and shows the
// controls; "USB001" or a bare "COM" hides them and ends there. The controls are always left
// disabled, and the caller enables them where the port may be changed.
void CRegistrarDlg::ShowComPort(const std::string& port) {
  std::string name;
  for (char c : port) {
    if (c != ':') name += c;
  }
  // Only a COM name stands for a serial device; a USB or parallel port name has no choice here.
  const bool com = name.size() > 3 && StartsWithNoCase(name, "COM");
  state_.Show(kComControls, com);
  state_.Enable(kComControls, false);
  if (!com) return;
  std::vector<std::string> names = ComNames();
  // A stored name that is not among the current COM names is put at the front of the list, so the
  // panel still shows what the printer is set to. Case is ignored here and in the selection below:
  // a stored com3 selects COM3.
  if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsNoCase(n, name); }))
    names.insert(names.begin(), name);
  state_.Fill(kComList, names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualsNoCase(names[i], name)) state_.SelectIndex(kComList, static_cast<int>(i));
  }
  state_.Fill(kDeviceList, DeviceChoices(name));
  state_.SelectText(kDeviceList, DeviceForComName(name));
}

// Stores the new port for the printer, then in its record, then with its drawers, each step only
// if the one before it worked. Afterwards the panel is filled from the registry and not from the
// choice, so a failed write makes the list go back to the port still in force. A selected drawer
// is refused because its port follows its printer's.
void CRegistrarDlg::ChangeComName() {
  const std::string printer = PrinterOfSelection();
  CPrinterData* record = FindRecord(printer);
  const std::string name = state_.SelectedText(kComList);
  if (!record || name.empty() || DrawerSelected()) return;
  if (!WriteRegString(PrinterKey(printer), config::name::Port, name)) {
    box_.Show(kCaption, kCouldNotUpdatePrinter, ui::Icon::None);
  } else {
    record->port = name;
    if (!CarryPortToDrawers(printer)) box_.Show(kCaption, kCouldNotUpdateDrawer, ui::Icon::None);
  }
  // The panel shows what is stored now.
  const std::string port = ReadRegText(config::name::Port, PrinterKey(printer));
  state_[kPortLine].text = kPortPrefix + port;
  ShowComPort(port);
  state_.Enable(kComControls, state_.At(kComList).visible);
}

// Changes which device a COM name stands for; the printer's own key is not written. Choosing the
// device already mapped maps nothing. The device list is filled again from the mapping in either
// case, so after a failure it shows the device still in use.
void CRegistrarDlg::ChangeComDevice() {
  const std::string name = state_.SelectedText(kComList);
  const std::string device = state_.SelectedText(kDeviceList);
  if (name.empty() || device.empty() || DrawerSelected()) return;
  if (device != DeviceForComName(name) && !MapComName(name, device)) {
    box_.Show(kCaption, CouldNotMapText(name, device), ui::Icon::None);
  }
  state_.Fill(kDeviceList, DeviceChoices(name));
  state_.SelectText(kDeviceList, DeviceForComName(name));
}

// Leads a selection to its printer: QLXSeries_1.CD_2 below the drawers gives QLXSeries_1, a
// printer gives its own name, and an alias gives the name of its parent node. Class nodes and a
// dead selection give an empty string, which callers take as no printer.
std::string CRegistrarDlg::PrinterOfSelection() const {
  const int node = tree_.selected;
  if (!tree_.Alive(node)) return {};
  const int parent = tree_.Parent(node);
  if (parent == drawers_) {
    const std::string& text = tree_.Text(node);
    return text.substr(0, text.find(".CD_"));
  }
  if (parent == printers_) return tree_.Text(node);
  if (parent != DeviceTree::kNone && tree_.Parent(parent) == printers_) return tree_.Text(parent);  // an alias
  return {};
}

bool CRegistrarDlg::Confirm(const std::string& question) {
  return box_.Show(kCaption, question, ui::Icon::Question, ui::Buttons::YesNo) == ui::Answer::Yes;
}

// Pin 3 counts as enabled only when the stored text is exactly "1"; a missing or different value
// shows it as disabled. In the same way, any status but "1" is shown as Low. High and Low can be
// reached only while the pin is enabled.
void CRegistrarDlg::ShowCashDrawerSettings(const std::string& drawer) {
  const std::string key = DrawerKey(drawer);
  const std::string status = ReadRegText(config::name::Pin3Status, key);
  const std::string enabled = ReadRegText(config::name::PinEnable, key);
  state_[kPulseOn].text = ReadRegText(config::name::PulseOnTime, key);
  state_[kPulseOff].text = ReadRegText(config::name::PulseOffTime, key);
  if (enabled == "1") {
    state_.ClickRadio(kPin3Enabled);
    state_.Enable({kHigh, kLow}, true);
    state_.ClickRadio(status == "1" ? kHigh : kLow);
  } else {
    state_.Enable({kHigh, kLow}, false);
    state_.ClickRadio(kPin3Disabled);
  }
}

// ---- edits of the panel ----

void CRegistrarDlg::OnSelChange(int id) {
  // The numbers 1 to 6 are the setting kinds WriteSerialSetting switches on, and SetToDefault
  // counts through the same range. A new kind has to be added in all three places.
  switch (id) {
    case kBaudList: WriteSerialSetting(1); break;
    case kDataList: WriteSerialSetting(2); break;
    case kParityList: WriteSerialSetting(3); break;
    case kHandShakeList: WriteSerialSetting(4); break;
    case kStopList: WriteSerialSetting(5); break;
    case kBrightnessList: WriteSerialSetting(6); break;
    case kComList: ChangeComName(); break;
    case kDeviceList: ChangeComDevice(); break;
    default: break;
  }
}

// Stores one setting of the selected printer. The node's text must be the name of a printer key,
// so a drawer, a class node or an alias without such a key changes nothing.
void CRegistrarDlg::WriteSerialSetting(int kind) {
  const std::string node = tree_.Text(tree_.selected);
  bool found = false;
  for (const std::string& name : Subkeys(kPrinterClassKey)) found = found || name == node;
  if (!found) return;

  const int index = [&] {
    switch (kind) {
      case 1: return state_.At(kBaudList).selected;
      case 2: return state_.At(kDataList).selected;
      case 3: return state_.At(kParityList).selected;
      case 4: return state_.At(kHandShakeList).selected;
      case 5: return state_.At(kStopList).selected;
      default: return state_.At(kBrightnessList).selected;
    }
  }();
  if (index < 0) return;  // nothing chosen: nothing to store
  const uint32_t n = static_cast<uint32_t>(index);
  std::string value, text;
  uint32_t number = 0;
  // Turns the list position into the stored number. Data bits add 7, so index 1 means 8; stop bits
  // and brightness add 1; parity is the index itself. These sums hold only while the lists start
  // at those values and rise by one. Baud rates are uneven, so their text is read instead, and a
  // handshake text other than the RTS/CTS one counts as XON/XOFF.
  switch (kind) {
    case 1:
      value = config::name::BaudRate;
      text = state_.SelectedText(kBaudList);
      number = ParseNumber(text).value_or(0);
      break;
    case 2: value = config::name::BitLength; number = n + 7; break;
    case 3: value = config::name::Parity; number = n; break;
    case 4: value = config::name::HandShake; number = state_.SelectedText(kHandShakeList) == HandShakeText(config::kHandShakeRtsCts)
                                   ? config::kHandShakeRtsCts
                                   : config::kHandShakeXonXoff;
      break;
    case 5: value = config::name::StopBits; number = n + 1; break;
    default: value = config::name::PictureBrightness; number = n + 1; break;
  }
  if (kind != 1) text = FormatNumber(number);
  // The record changes only after the registry took the value, so the two do not drift apart when
  // a write fails.
  if (!WriteRegString(PrinterKey(node), value, text) || !selected_) return;
  switch (kind) {
    case 1: selected_->baudRate = number; break;
    case 2: selected_->bitLength = number; break;
    case 3: selected_->parity = number; break;
    case 4: selected_->handShake = number; break;
    case 5: selected_->stopBits = number; break;
    default: selected_->pictureBrightness = number; break;
  }
}

// Makes the default choices in the lists, then stores each through WriteSerialSetting, the same
// path a user's choice takes. The loop must cover all six kinds, or a default would be shown
// without being stored. A list left without a choice is skipped there.
void CRegistrarDlg::SetToDefault() {
  state_.SelectIndex(kPrinterList, 0);
  state_.SelectIndex(kPaperList, 0);
  state_.SelectText(kBaudList, DefaultNumberText(config::Value::BaudRate));
  state_.SelectText(kDataList, DefaultNumberText(config::Value::BitLength));
  state_.SelectText(kParityList, DefaultParityText());
  state_.SelectText(kHandShakeList, DefaultHandShakeText());
  state_.SelectText(kStopList, DefaultNumberText(config::Value::StopBits));
  state_.SelectText(kBrightnessList, "Clear");
  for (int kind = 1; kind <= 6; ++kind) WriteSerialSetting(kind);
}

void CRegistrarDlg::SaveTcpIp() {
  const std::string printer = tree_.Text(tree_.selected);
  const std::string key = PrinterKey(printer);
  // Only what the service object can connect to is stored; a refusal stores neither value.
  const std::string address = Trimmed(state_.At(kAddress).text);
  std::string portNumber = Trimmed(state_.At(kPortNumber).text);
  // Both fields are checked before either is written. The port is parsed and dereferenced right
  // after this, which relies on the check having accepted it. On a refusal Save stays enabled, so
  // the user can correct the text and try again.
  if (const auto problem = TcpSettingsProblem(address, portNumber)) {
    box_.Show(kCaption, *problem + " Nothing was saved.", ui::Icon::Warning);
    return;
  }
  portNumber = std::to_string(*ParseTcpPort(portNumber));  // "09100" is stored as the number it is
  state_[kAddress].text = address;
  state_[kPortNumber].text = portNumber;
  // Both writes are tried even if the first fails, and each failure is reported. The drawers get
  // the new values only when both were stored, so they are not handed a new address with an old
  // port or the reverse.
  bool saved = true;
  if (!WriteRegString(key, config::name::PrinterIPAddress, address)) {
    box_.Show(kCaption, kCouldNotUpdatePrinter, ui::Icon::None);
    saved = false;
  }
  if (!WriteRegString(key, config::name::PortNumber, portNumber)) {
    box_.Show(kCaption, kCouldNotUpdatePrinter, ui::Icon::None);
    saved = false;
  }
  // The drawers open the printer's port with their own copies of these values.
  if (saved && !CarryPortToDrawers(printer)) {
    box_.Show(kCaption, kCouldNotUpdateDrawer, ui::Icon::None);
  } else if (saved) {
    box_.Show(kCaption, "Saved: " + printer + " prints to " + address + ", port " + portNumber + ".",
              ui::Icon::Information);
  }
  state_.Enable({kSave}, false);
}

// The focus alone enables Save, before anything is typed. OfferUnsavedTcpIp compares the texts
// later, so merely clicking into a field does not lead to a question.
void CRegistrarDlg::OnFocusIn(int id) {
  if (id == kAddress || id == kPortNumber) state_.Enable({kSave}, true);
}

// Pulse times have no Save button: leaving the field stores its text for the selected drawer.
void CRegistrarDlg::OnFocusOut(int id) {
  if (id != kPulseOn && id != kPulseOff) return;
  if (!DrawerSelected()) {
    box_.Show(kCaption, "Please select Cash Drawer device", ui::Icon::None);
    return;
  }
  WriteRegString(DrawerKey(tree_.Text(tree_.selected)), id == kPulseOn ? "PulseOnTime" : "PulseOffTime",
                 state_.At(id).text);
}

// Success changes nothing on the panel, as the clicked radio already shows the new value. After a
// failure the radios are set again from the registry, so they do not claim a value that was not
// stored.
void CRegistrarDlg::WriteDrawerValue(const char* value, const char* text) {
  const std::string drawer = tree_.Text(tree_.selected);
  if (WriteRegString(DrawerKey(drawer), value, text)) return;
  box_.Show(kCaption, kCouldNotUpdateDrawer, ui::Icon::None);
  ShowCashDrawerSettings(drawer);  // the panel goes back to what is stored
}

void CRegistrarDlg::OnClicked(int id) {
  switch (id) {
    case kDefault:
      SetToDefault();
      return;
    case kSave:
      SaveTcpIp();
      return;
    case kTestConnection:
    case kPrintTestPage:
      CheckPrinter(id == kPrintTestPage);
      return;
    default:
      break;
  }
  // The buttons above work without a drawer. From here on each control writes to the selected
  // drawer's key, so without one the click ends here.
  if (!DrawerSelected()) return;
  switch (id) {
    case kPin3Enabled:
      state_.Enable({kHigh, kLow}, true);
      WriteDrawerValue(config::name::PinEnable, "1");
      break;
    case kPin3Disabled:
      // Only PinEnable is written; the stored High or Low status stays and is shown again when the
      // drawer is next displayed with its pin enabled.
      state_.Enable({kHigh, kLow}, false);
      WriteDrawerValue(config::name::PinEnable, "0");
      break;
    case kHigh:
      WriteDrawerValue(config::name::Pin3Status, "1");
      break;
    case kLow:
      WriteDrawerValue(config::name::Pin3Status, "0");
      break;
    default:
      break;
  }
}

// ---- commands ----

void CRegistrarDlg::Command(int id) {
  if (!Reachable(id)) return;
  switch (id) {
    case kExit: close_ = true; break;
    case kAddPrinter: AddPrinter(); break;
    case kDeletePrinter: DeletePrinter(); break;
    case kAddCashDrawer: AddCashDrawer(); break;
    case kDeleteCashDrawer: DeleteCashDrawer(); break;
    case kAbout:
      dialogs_.ShowAbout();
      break;
    default: break;
  }
}

// Runs the wizard, settles the kind and name of the printer, stores it, and only then adds it to
// list_ and the tree. Every return before Save leaves the registry without the new printer, and
// the record is freed with the local unique_ptr. Each exit after the wizard also updates the menu.
void CRegistrarDlg::AddPrinter() {
  // Device names carry one digit: with all nine taken the wizard would write over a printer.
  if (NextPrinterNumber() == '\0') {
    box_.Show(kCaption, kNinePrinters, ui::Icon::Error);
    return;
  }
  box_.Show(kCaption, "Please ensure that during <Add Printer> operation there is only one QLXSeries printer attached..",
            ui::Icon::None);
  state_.Enable({kPrinterList, kPaperList}, true);

  // The wizard keeps a reference to this record, so the record is created first. Moving the
  // unique_ptr into list_ later moves only the pointer, and the object the wizard refers to stays
  // where it is.
  auto record = std::make_unique<CPrinterData>();
  CPrinterWizard1 wizard(*record, box_);
  wizard.Start();
  const bool finished = dialogs_.RunWizard(wizard) && wizard.Finished();
  if (!finished) {
    if (tree_.Children(printers_).empty()) {
      state_.Clear(kPrinterList);
      state_.Clear(kPaperList);
      state_.Enable({kPrinterList, kPaperList}, false);
    }
    UpdateDeviceMenu();
    return;
  }

  // The number is asked for again because the wizard was open in between; the first call only
  // decided whether to open it.
  const char digit = NextPrinterNumber();
  if (digit == '\0') {
    box_.Show(kCaption, kNinePrinters, ui::Icon::Error);
    UpdateDeviceMenu();
    return;
  }
  const std::string suffix = std::string("_") + digit;
  const CPrinterWizard1::Result& handover = wizard.Handover();
  if (handover.tcpIp) {
    record->port = kTcpIpPort;
    record->service = handover.servicePath;
  }
  // The kind is read from the port text. A port beginning with "Standard" is TCP/IP, which depends
  // on kTcpIpPort starting that way; otherwise a port containing COM is serial, and what remains,
  // an empty port included, is USB.
  enum class Kind { Com, TcpIp, Usb } kind = Kind::Usb;
  const bool standard = record->port.compare(0, 8, "Standard") == 0;
  if (record->port.find("COM") != std::string::npos && !standard) kind = Kind::Com;
  else if (standard) kind = Kind::TcpIp;

  std::string symbolic, usbPort;
  if (kind == Kind::Usb) {
    for (int list : {kBaudList, kDataList, kParityList, kHandShakeList, kStopList}) state_.SelectIndex(list, -1);
    state_.Enable({kBaudLabel, kBaudList, kDataLabel, kDataList, kParityLabel, kParityList, kHandShakeLabel,
                   kHandShakeList, kStopLabel, kStopList},
                  false);
    if (!FindAttachedUsbPrinter(symbolic, usbPort)) {
      box_.Show(kCaption, "ERROR : Printer is not attached", ui::Icon::Error);
      UpdateDeviceMenu();
      return;
    }
    // Shows its own message when the printer is already stored, so nothing more is said here.
    if (!IsAttachedPrinterNew(box_)) {
      UpdateDeviceMenu();
      return;
    }
  }

  // With the digit 3 the name becomes QLXSeries_3 either way: a TCP/IP printer gets the whole name
  // here, while the other kinds get the suffix added to the name already in the record.
  if (kind == Kind::TcpIp) {
    record->deviceName = "QLXSeries" + suffix;
  } else if (record->deviceName.find("QLXSeries") != std::string::npos) {
    record->deviceName += suffix;
  }
  // Only a USB printer ends up with a symbolic name; anything left in the record for another kind
  // is dropped before Save.
  record->symbolicName.clear();
  if (kind == Kind::Usb) {
    record->port = usbPort;
    record->symbolicName = symbolic;
  }
  record->Save();
  // A key that could not be written is not shown as a printer.
  if (!RegKeyExists(record->keyPath)) {
    box_.Show(kCaption, kCouldNotCreate, ui::Icon::None);
    UpdateDeviceMenu();
    return;
  }
  // Under the class key a value's name is an alias and its data is the device it stands for. This
  // entry makes the device name an alias of itself, and RefreshAliases reads the same pairs back.
  WriteRegString(kPrinterClassKey, record->deviceName, record->deviceName);
  if (kind == Kind::TcpIp) {
    WriteRegString(record->keyPath, config::name::PrinterIPAddress, handover.address);
    WriteRegString(record->keyPath, config::name::PortNumber, handover.portNumber);
  } else if (kind == Kind::Usb) {
    WriteRegString(record->keyPath, config::name::SymbolicName, record->symbolicName);
  }
  record->aliasNames.push_back(record->deviceName);
  // Name and port are copied now because record is null once it has been moved into list_ below.
  const std::string name = record->deviceName;
  const std::string port = record->port;
  list_.push_back(std::move(record));
  const int node = tree_.Insert(printers_, name);
  tree_.Insert(node, name);  // its alias
  tree_.Expand(root_);
  tree_.Expand(printers_);
  std::vector<std::string> added = {name};
  // The device chosen on the COM page for the port's name, once the printer is stored.
  if (kind == Kind::Com && !handover.comDevice.empty() && !MapComName(port, handover.comDevice)) {
    box_.Show(kCaption, CouldNotMapText(port, handover.comDevice), ui::Icon::None);
  }
  // Only the COM page hands over drawers. Their names are then read back with DrawersOfPrinter, so
  // the claim files are made for the drawers that exist and not for the count that was asked for.
  if (kind == Kind::Com) {
    CreateCashDrawerEntries(handover.drawerCount, name, [this](const std::string& drawer) {
      tree_.Insert(drawers_, drawer);
    }, DrawerMode::Wizard, handover.drawers, box_);
    for (const std::string& drawer : DrawersOfPrinter(name)) added.push_back(drawer);
  }
  MakeClaimFiles(added, box_);
  UpdateDeviceMenu();
  Select(node);  // the printer just added is the one the user goes on with
}

// Reads the aliases again from the class key: each value whose data is this device gives one, and
// the unnamed value is skipped. The children of the node are replaced to match.
void CRegistrarDlg::RefreshAliases(CPrinterData& record, int node) {
  record.aliasNames.clear();
  for (const TextValue& v : TextValues(kPrinterClassKey)) {
    if (!v.name.empty() && v.data == record.deviceName) record.aliasNames.push_back(v.name);
  }
  tree_.DeleteChildren(node);
  for (const std::string& alias : record.aliasNames) tree_.Insert(node, alias);
}

// The neighbour has to be found while the node is still in the tree. The selection moves only if
// the deleted node was the selected one.
void CRegistrarDlg::DeleteNode(int node) {
  const bool wasSelected = tree_.selected == node;
  const int next = tree_.Neighbour(node);
  tree_.Delete(node);
  if (wasSelected) Select(next);
}

// Acts only on a node directly below the printer class; an alias or drawer just brings the request
// to select a printer. The root and the printer class node get a second message, which says
// whether there is a printer to choose.
void CRegistrarDlg::DeletePrinter() {
  const int node = tree_.selected;
  const std::string text = tree_.Text(node);
  const bool isClassNode = text == kPrinterNodeText || text == kRootText;
  if (tree_.Parent(node) != printers_) {
    box_.Show(kCaption, "Select POSPrinter device!!", ui::Icon::None);
  } else {
    // The drawers that exist go with it, whatever count the printer keeps (a count can be stale).
    const std::vector<std::string> drawers = DrawersOfPrinter(text);
    std::string question = "Delete the printer " + text;
    // One drawer gives "and its cash drawer X"; two give "and its cash drawers X and Y", and
    // further ones are joined with another "and".
    for (size_t i = 0; i < drawers.size(); ++i) {
      question += i == 0 ? (drawers.size() == 1 ? " and its cash drawer " : " and its cash drawers ") : " and ";
      question += drawers[i];
    }
    if (!Confirm(question + "? Applications can no longer open what is deleted.")) {
      UpdateDeviceMenu();
      return;
    }
    // The user was asked and said yes: what could not be deleted is told, not passed over.
    bool kept = false;
    // Drawers go before their printer. One whose key cannot be deleted keeps its node and is
    // reported at the end, while the loop goes on with the rest and then the printer. The
    // printer's node is the selected one, so removing drawer nodes does not move the selection.
    for (const std::string& drawer : drawers) {
      if (!DeleteRegKey(DrawerKey(drawer))) {
        kept = true;
        continue;
      }
      DeleteAliasesOf(kDrawerClassKey, drawer);
      DeleteNode(tree_.Find(drawers_, drawer));
    }
    if (CPrinterData* record = FindRecord(text)) {
      record->Remove();
      if (RegKeyExists(record->keyPath)) {
        kept = true;
        RefreshAliases(*record, node);  // the key stayed; show what is left of it
      } else {
        if (state_.At(kPortLine).text.find("COM") != std::string::npos) {
          for (int list : {kBaudList, kDataList, kParityList, kHandShakeList, kStopList}) state_.SelectIndex(list, -1);
          state_.Enable({kBaudLabel, kBaudList, kDataLabel, kDataList, kParityLabel, kParityList, kHandShakeLabel,
                         kHandShakeList, kStopLabel, kStopList, kBrightnessList},
                        false);
        }
        state_.Clear(kPrinterList);
        state_.Clear(kPaperList);
        state_[kPortLine].text.clear();
        // selected_ points to an object list_ owns, so it is cleared before the erase frees that
        // object. After the erase, record may not be used either.
        if (selected_ == record) selected_ = nullptr;
        list_.erase(std::find_if(list_.begin(), list_.end(), [&](const auto& r) { return r.get() == record; }));
        tree_.Delete(node);
        // The deleted node must not count as selected when Select runs. As the record is gone too,
        // OfferUnsavedTcpIp finds no printer and does not offer to save what was typed for the
        // deleted one.
        tree_.selected = DeviceTree::kNone;
        Select(tree_.FirstChild(printers_) != DeviceTree::kNone ? tree_.FirstChild(printers_) : printers_);
        state_[kPortLine].text.clear();
      }
    }
    if (kept) box_.Show(kCaption, kCouldNotDelete, ui::Icon::None);
  }
  if (isClassNode) {
    if (!tree_.Children(printers_).empty()) {
      box_.Show(kCaption, "Error - Select printer device from POS device tree", ui::Icon::Error);
      state_.Enable({kPaperList, kPrinterList}, true);
    } else {
      state_.Clear(kPrinterList);
      state_.Clear(kPaperList);
      box_.Show(kCaption, "Error - No printer found in POS device tree", ui::Icon::Error);
      state_.Enable({kPaperList, kPrinterList}, false);
    }
  }
  UpdateDeviceMenu();
}

void CRegistrarDlg::AddCashDrawer() {
  if (CountSubkeys(kPrinterClassKey) == 0) {
    box_.Show(kCaption, "Please add Printer!", ui::Icon::Information);
  } else {
    // The drawers the dialog adds are found by comparing the keys before and after it: with A
    // before and A and B after, only B gets a claim file.
    const std::vector<std::string> before = Subkeys(kDrawerClassKey);
    addCashDrawer_.Open(PrinterOfSelection());
    dialogs_.RunAddCashDrawer(addCashDrawer_);
    std::vector<std::string> added;
    for (const std::string& name : Subkeys(kDrawerClassKey)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    MakeClaimFiles(added, box_);
    // Must be asked before the drawer nodes are deleted, because it looks up the parent of the
    // selected node. If a drawer was selected, its id is given up, and when FillCashDrawerNodes
    // selects no new one the class node is shown instead.
    const bool drawerShown = DrawerSelected();
    tree_.DeleteChildren(drawers_);
    if (drawerShown) tree_.selected = DeviceTree::kNone;
    FillCashDrawerNodes();
    if (tree_.selected == DeviceTree::kNone) Select(drawers_);
  }
  UpdateDrawerMenu();
}

void CRegistrarDlg::DeleteCashDrawer() {
  const int node = tree_.selected;
  if (tree_.Parent(node) != drawers_) {
    box_.Show(kCaption, "Select Cash Drawer device!!", ui::Icon::None);
  } else {
    const std::string drawer = tree_.Text(node);
    const std::string printer = drawer.substr(0, drawer.find(".CD_"));
    if (!Confirm("Delete the cash drawer " + drawer + " of the printer " + printer +
                 "? Applications can no longer open it.")) {
      UpdateDrawerMenu();
      return;
    }
    // The key goes first. If that fails, the aliases, the printer's drawer count and the node all
    // stay as they were, so the drawer is still shown as existing.
    if (!DeleteRegKey(DrawerKey(drawer))) {
      box_.Show(kCaption, kCouldNotDelete, ui::Icon::None);
    } else {
      DeleteAliasesOf(kDrawerClassKey, drawer);
      const std::string printerKey = PrinterKey(printer);
      const std::optional<std::string> count = ReadRegString(config::name::NoOfCashDrawer, printerKey);
      // An absent count is taken as none; a count that is not a plain number is left alone.
      if (!count || (AllDigits(*count) && count->size() <= 9)) {
        const long n = count ? std::stol(*count) : 0;
        if (!WriteRegString(printerKey, config::name::NoOfCashDrawer, std::to_string(n > 0 ? n - 1 : 0))) {
          box_.Show(kCaption, kCouldNotUpdatePrinter, ui::Icon::None);
        }
      }
      DeleteNode(node);
    }
  }
  UpdateDrawerMenu();
}

}  // namespace qlx::registrar
