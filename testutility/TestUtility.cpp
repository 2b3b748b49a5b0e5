/*
 * Drives a printer and its cash drawer through two OPOS control objects from the buttons of a
 * dialog, and keeps the outcome as text lines in results_. OnClicked picks the operation, which
 * calls the control, usually reports through Log, and switches controls on or off with Set. Those
 * switches lead the user through open, claim, enable, print, disable, release and close, and they
 * follow the click, not the result code. The printer and drawer names are taken at Open and stay
 * in use until the next Open. The free functions before the class members only turn codes,
 * settings and XML into text.
 */
#include "testutility/TestUtility.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/DeviceValues.h"
#include "platform/common/PortFailure.h"
#include "platform/common/Text.h"
#include "platform/common/Utf.h"
#include "platform/devices/Devices.h"
#include "platform/imaging/Imaging.h"
#include "platform/registry/Registry.h"
#include "testutility/Controls.h"

namespace qlx::testutility {

using namespace ctl;

namespace {

constexpr char kPrinterClassId[] = "{CCB90152-B81E-11D2-AB74-0040054C3719}";
constexpr char kDrawerClassId[] = "{CCB90042-B81E-11D2-AB74-0040054C3719}";
constexpr const auto& kPrinterKey = config::kPrinterClassKey;
constexpr const auto& kDrawerKey = config::kDrawerClassKey;
constexpr char kPrinterPrefix[] = "QLXSeries_";
// A drawer belongs to the printer whose name its first characters spell ("QLXSeries_1.CD_2").
constexpr size_t kDrawerPrefixLength = 11;

constexpr char16_t kEsc = u'\x1B';
constexpr int32_t kBarcodeHeight = 50;
constexpr int32_t kBarcodeWidth = 3;
// Indexed by the number PrintBitmap works out from the radio buttons: 0 left, 1 center, 2 right.
constexpr int32_t kBitmapAlignments[] = {opos::PTR_BM_LEFT, opos::PTR_BM_CENTER, opos::PTR_BM_RIGHT};

// Controls grouped as the state table names them.
constexpr std::initializer_list<int> kPrintButtons = {kPrintText,  kPrintNormal, kPrintImmediate,
                                                      kFeedPaper,  kPartialCut,  kPrintBarcode,
                                                      kPrintBitmap, kStatistics, kTransactionOn,
                                                      kCheckHealth};
// Not part of kModeLocked, so the style of the text can still be changed during a transaction or
// in page mode.
constexpr std::initializer_list<int> kStyleControls = {kBold, kUnderline, kReverse, kFont, kSize, kCharacterSet};
constexpr std::initializer_list<int> kBitmapControls = {kBitmapGroup, kBitmapLeft, kBitmapCenter, kBitmapRight};
// What a transaction or page mode shuts off while it lasts.
constexpr std::initializer_list<int> kModeLocked = {kPrintNormal, kPrintImmediate, kFeedPaper, kPartialCut,
                                                    kPrintBarcode, kPrintBitmap,   kStatistics};
// These reach the same operations as the ordinary print buttons. While a transaction lasts they
// take the place of the ones kModeLocked shuts off.
constexpr std::initializer_list<int> kTransactionButtons = {kTransactionPrintNormal, kTransactionBarcode,
                                                            kTransactionCut, kTransactionOff};
constexpr std::initializer_list<int> kPageModeButtons = {kPageModeStart,         kPageModePrintNormal,
                                                         kPageModePrintImmediate, kPageModeEnd,
                                                         kPageModeEndHidden,     kProperties,
                                                         kPrintPageMode};

// Every control the state table covers, and the few that start enabled.
constexpr int kAllControls[] = {
    kOpen,          kClaim,          kEnable,          kPrintText,     kDisable,
    kRelease,       kClose,          kResultList,      kPrinterList,   kText,
    kBold,          kUnderline,      kReverse,         kFont,          kSize,
    kPrintNormal,   kPrintImmediate, kFeedPaper,       kPartialCut,    kFullCut,
    kPrintBarcode,  kBitmapGroup,    kPrintBitmap,     kBitmapLeft,    kBitmapCenter,
    kBitmapRight,   kStatistics,     kSetLogo,         kSetBitmap,     kTransactionOn,
    kTransactionPrintNormal, kTransactionBarcode, kTransactionCut, kTransactionOff, kPageModeStart,
    kPageModePrintNormal, kPageModePrintImmediate, kPageModeEnd, kPageModeEndHidden, kPageModeCheck,
    kProperties,    kPrintPageMode,  kTestCashDrawerHidden, kDrawerGroup, kDrawerList,
    kOpenCashDrawer, kCharacterSet,   kCheckHealth};

constexpr char kStatusDisabled[] = "Status : shown while the printer is enabled";

}  // namespace

// The extended code has two readings. With OPOS_E_EXTENDED it is one of the printer's standard
// extended codes; with any other failure it is taken as a PortFailure, and a value without words
// for it adds no line. `where` names the port or address in that text.
std::vector<std::string> FailureLines(int32_t code, int32_t extended, const std::string& where) {
  if (code == opos::OPOS_SUCCESS) return {};
  if (code == opos::OPOS_E_EXTENDED) return {"   " + ExtendedText(code, extended)};
  const std::string words = PortFailureText(static_cast<PortFailure>(extended), where);
  if (words.empty()) return {};
  return {"   " + words};
}

// Finds where the printer is attached, for the failure messages, and falls back step by step. A
// name without a registry key is returned as it is, a network printer gives address and port
// number, and another port gives its device file, or the port text itself when no device file is
// known.
std::string PrinterPlace(const std::string& deviceName) {
  reg::Key key;
  if (deviceName.empty() || reg::Key::Open(std::string(kPrinterKey) + "\\" + deviceName, reg::Access::Read, key) != 0)
    return deviceName;
  const auto text = [&](const char* name) {
    reg::Value v;
    return key.QueryValue(name, v) == 0 ? v.text : std::string();
  };
  const std::string port = text(config::name::Port);
  if (EqualsNoCase(port, config::kTcpIpPort))
    return text(config::name::PrinterIPAddress) + ":" + text(config::name::PortNumber);
  // Only the part before a colon names the port: "COM3:" is looked up as "COM3". Without a colon
  // the whole text is used.
  const std::string device = dev::DeviceFileForPath(port.substr(0, port.find(':')));
  return device.empty() ? port : device;
}

std::string StatusLine(const DeviceStatus& status) {
  if (!status.enabled) return kStatusDisabled;
  std::string line = "Status : ";
  switch (status.powerState) {
    case opos::OPOS_PS_ONLINE: line += "on line"; break;
    case opos::OPOS_PS_OFF: line += "switched off or not connected"; break;
    case opos::OPOS_PS_OFFLINE: line += "off line"; break;
    case opos::OPOS_PS_OFF_OFFLINE: line += "off or off line"; break;
    default: line += "on line state not reported on this port"; break;
  }
  line += status.coverOpen ? ", cover OPEN" : ", cover closed";
  // Paper near its end is not shown: RecNearEnd reads 1 from the opening until the printer
  // reports its paper, so it would say "low" of a full roll.
  line += status.paperEmpty ? ", paper OUT" : ", paper OK";
  // An absent value leaves the drawer out of the line, while false is reported as closed.
  // RefreshStatus leaves it absent when no drawer was chosen or the drawer is not enabled.
  if (status.drawerOpened) line += *status.drawerOpened ? ", drawer open" : ", drawer closed";
  return line;
}

// Splits the comma-separated list and keeps the entries made of digits alone: "437, 850,x" gives
// "437" and "850". SelectCharacterSet relies on this when it turns the chosen text back into a
// number.
std::vector<std::string> CharacterSets(const std::string& list) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= list.size()) {
    // Without a further comma the end of the text stands in for it. `from` then becomes size + 1,
    // which ends the loop after the last entry; an empty list takes one pass and adds nothing.
    const size_t comma = std::min(list.find(',', from), list.size());
    std::string value = list.substr(from, comma - from);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    if (!value.empty() && AllDigits(value)) out.push_back(value);
    from = comma + 1;
  }
  return out;
}

std::string ResultText(int32_t code) {
  switch (code) {
    case opos::OPOS_SUCCESS: return "Successful";
    case opos::OPOS_E_CLOSED: return "Printer is Closed";
    case opos::OPOS_E_CLAIMED: return "Printer Claimed";
    case opos::OPOS_E_NOTCLAIMED: return "Printer is NOT Claimed";
    case opos::OPOS_E_NOSERVICE: return "Printer does NOT suppport this Service";
    case opos::OPOS_E_DISABLED: return "Printer is Disabled";
    case opos::OPOS_E_ILLEGAL: return "Illegal Operation";
    case opos::OPOS_E_NOHARDWARE: return "Printer Not Connected";
    case opos::OPOS_E_OFFLINE: return "Printer is Offline";
    case opos::OPOS_E_NOEXIST: return "File Not Found or not in proper format";
    case opos::OPOS_E_EXISTS: return "Printer Connected";
    case opos::OPOS_E_FAILURE: return "Operation Failed";
    case opos::OPOS_E_TIMEOUT: return "Time out";
    case opos::OPOS_E_BUSY: return "Printer is Busy";
    case opos::OPOS_E_EXTENDED: return "Extended ";
    default: return "Unknown Error Occured";
  }
}

// Puts both numbers first, so an extended code without a row in the table can still be looked up
// from the line on screen.
std::string ExtendedText(int32_t code, int32_t extended) {
  struct Meaning {
    int32_t code;
    const char* name;
    const char* words;
  };
  // The `code` of a row is compared with the extended code, not with the result code.
  static constexpr Meaning kMeanings[] = {
      {opos::OPOS_EPTR_COVER_OPEN, "OPOS_EPTR_COVER_OPEN", "the cover is open"},
      {opos::OPOS_EPTR_JRN_EMPTY, "OPOS_EPTR_JRN_EMPTY", "the journal paper is out"},
      {opos::OPOS_EPTR_REC_EMPTY, "OPOS_EPTR_REC_EMPTY", "the receipt paper is out"},
      {opos::OPOS_EPTR_SLP_EMPTY, "OPOS_EPTR_SLP_EMPTY", "no slip form is inserted"},
      {opos::OPOS_EPTR_SLP_FORM, "OPOS_EPTR_SLP_FORM", "the slip form is not in place"},
      {opos::OPOS_EPTR_TOOBIG, "OPOS_EPTR_TOOBIG", "the bitmap is too big to print"},
      {opos::OPOS_EPTR_BADFORMAT, "OPOS_EPTR_BADFORMAT", "the file is not a bitmap the printer can print"},
      {opos::OPOS_EPTR_JRN_CARTRIDGE_REMOVED, "OPOS_EPTR_JRN_CARTRIDGE_REMOVED", "the journal cartridge is out"},
      {opos::OPOS_EPTR_JRN_CARTRIDGE_EMPTY, "OPOS_EPTR_JRN_CARTRIDGE_EMPTY", "the journal cartridge is empty"},
      {opos::OPOS_EPTR_JRN_HEAD_CLEANING, "OPOS_EPTR_JRN_HEAD_CLEANING", "the journal head is being cleaned"},
      {opos::OPOS_EPTR_REC_CARTRIDGE_REMOVED, "OPOS_EPTR_REC_CARTRIDGE_REMOVED", "the receipt cartridge is out"},
      {opos::OPOS_EPTR_REC_CARTRIDGE_EMPTY, "OPOS_EPTR_REC_CARTRIDGE_EMPTY", "the receipt cartridge is empty"},
      {opos::OPOS_EPTR_REC_HEAD_CLEANING, "OPOS_EPTR_REC_HEAD_CLEANING", "the receipt head is being cleaned"},
      {opos::OPOS_EPTR_SLP_CARTRIDGE_REMOVED, "OPOS_EPTR_SLP_CARTRIDGE_REMOVED", "the slip cartridge is out"},
      {opos::OPOS_EPTR_SLP_CARTRIDGE_EMPTY, "OPOS_EPTR_SLP_CARTRIDGE_EMPTY", "the slip cartridge is empty"},
      {opos::OPOS_EPTR_SLP_HEAD_CLEANING, "OPOS_EPTR_SLP_HEAD_CLEANING", "the slip head is being cleaned"},
  };
  std::string text = std::to_string(code) + " extended " + std::to_string(extended);
  for (const Meaning& m : kMeanings)
    if (m.code == extended) return text + " (" + m.name + "): " + m.words;
  return text + ": an error the printer reports without a standard meaning";
}

std::vector<std::pair<std::string, std::string>> StatisticLines(const std::string& xml) {
  // Each statistic is a <Parameter> with its <Name> and <Value>; the equipment part is plain
  // elements (<ModelName>QLXSeries</ModelName>), shown by their tag.
  std::vector<std::pair<std::string, std::string>> out;
  // The text of the leaf element <tag>text</tag> that starts at `open`; false for anything else.
  auto leaf = [&](size_t open, std::string& tag, std::string& text, size_t& after) {
    // Once a closing bracket is known to exist, the characters next to both brackets can be read
    // without leaving the text. Closing tags and self-closing elements are turned away here.
    const size_t close = xml.find('>', open);
    if (close == std::string::npos || xml[open + 1] == '/' || xml[close - 1] == '/') return false;
    tag = xml.substr(open + 1, close - open - 1);
    // A blank, an equals sign or a quote means attributes or a declaration, and such an element is
    // no plain leaf.
    if (tag.empty() || tag.find_first_of(" \t\n=\"") != std::string::npos) return false;
    const size_t end = xml.find('<', close);
    // The next tag after the text must be the element's own closing tag. For a container it is the
    // first child's tag, so the comparison fails and the outer loop goes on to look at that child.
    if (end == std::string::npos || xml.compare(end, tag.size() + 3, "</" + tag + ">") != 0) return false;
    text = xml.substr(close + 1, end - close - 1);
    after = end + tag.size() + 3;
    return true;
  };
  std::string tag, text, name;
  size_t after = 0;
  const size_t equipment = xml.find("<Equipment>");
  // Looks at each opening bracket in turn. "<Name>Lines</Name><Value>5</Value>" first stores
  // "Lines" in `name`, then adds the pair "Lines" and "5" and clears `name`, so that a later value
  // cannot be paired with an old name.
  for (size_t pos = xml.find('<'); pos != std::string::npos; pos = xml.find('<', pos + 1)) {
    if (!leaf(pos, tag, text, after)) continue;
    if (tag == "Name") {
      name = text;
    } else if (tag == "Value" && !name.empty()) {
      out.emplace_back(name, text);
      name.clear();
    } else if (equipment != std::string::npos && pos > equipment) {
      // Plain elements ahead of the equipment part are passed over, and without an <Equipment> tag
      // only the name and value pairs are listed.
      out.emplace_back(tag, text);
    }
    // The search resumes at pos + 1, which is the first character after the closing tag.
    pos = after - 1;
  }
  return out;
}

// Puts the OPOS escape sequences ahead of the text. Bold "Hi" with font 0, size 0 and a line feed
// becomes ESC|bC, ESC|1fT, ESC|1C, "Hi" and a newline.
std::u16string FormatPrintData(const std::string& text, bool bold, bool underline, bool reverse, int font, int size,
                               bool lineFeed) {
  std::u16string data;
  if (reverse) data += {kEsc, u'|', u'r', u'v', u'C'};
  if (bold) data += {kEsc, u'|', u'b', u'C'};
  if (underline) data += {kEsc, u'|', u'0', u'u', u'C'};
  // List positions count from 0 and the font digits from 1. A position outside the list sends
  // digit 0, and a size outside its list sends its sequence without a digit.
  const int fontDigit = font >= 0 && font < static_cast<int>(kFonts.size()) ? font + 1 : 0;
  data += {kEsc, u'|', static_cast<char16_t>(u'0' + fontDigit), u'f', u'T'};
  data += {kEsc, u'|'};
  if (size >= 0 && size < static_cast<int>(kSizes.size())) data += static_cast<char16_t>(u'1' + size);
  data += u'C';
  data += FromUtf8(text);
  if (lineFeed) data += u'\n';
  return data;
}

// The two dispatch members are built from the control objects, so the control objects must be
// declared before them in the class: members are initialized in order of declaration.
TestUtility::TestUtility(ui::MessageBox& box, Prompts& prompts)
    : box_(box),
      prompts_(prompts),
      printerControl_(opos::CreateControlObject(kPrinterClassId)),
      drawerControl_(opos::CreateControlObject(kDrawerClassId)),
      printer_(printerControl_->Dispatch()),
      drawer_(drawerControl_->Dispatch()) {
  // The drawer's status changes are subscribed to and deliberately left unused.
  drawerControl_->OnStatusUpdate([](int32_t) {});
  // Everything is switched off first, then the three controls that start a session are switched
  // on. A control missing from kAllControls would not get this start value.
  for (int id : kAllControls) state_[id].enabled = false;
  Set({kOpen, kPrinterList, kResultList}, true);
  state_[kText].text = kInitialText;
  for (int id : {kBold, kUnderline, kReverse, kPageModeCheck}) state_.AddCheckBox(id);
  state_.Fill(kFont, {kFonts.begin(), kFonts.end()});
  state_.SelectIndex(kFont, 0);
  state_.Fill(kSize, {kSizes.begin(), kSizes.end()});
  state_.SelectIndex(kSize, 0);
  state_.AddRadioGroup({kBitmapLeft, kBitmapCenter, kBitmapRight});
  state_.ClickRadio(kBitmapLeft);
  state_[kStatusLine].text = kStatusDisabled;
  FillPrinterList();
  // Must follow FillPrinterList, because the drawers are chosen by the selected printer.
  FillDrawerList();
}

// A window closed in the middle of a session ends it as the buttons would: nothing is left
// enabled or claimed for the next program to find.
TestUtility::~TestUtility() {
  // The steps below undo a session in reverse: disable, then release, then close. The printer
  // alone decides whether there is a session to end, and the results are not looked at.
  if (!DeviceOpen()) return;
  printer_.SetDeviceEnabled(false);
  drawer_.SetDeviceEnabled(false);
  printer_.ReleaseDevice();
  drawer_.ReleaseDevice();
  printer_.Close();
  drawer_.Close();
}

bool TestUtility::DeviceOpen() const { return printer_.GetState() != opos::OPOS_S_CLOSED; }

// False tells the caller to give up this window. A failed test of the rights shows its message but
// still returns true, so the program goes on without them.
bool TestUtility::Elevate(shell::Launcher& launcher, const std::vector<std::string>& args,
                          const std::string& storePath) {
  const shell::ElevationStep step = shell::RelaunchElevatedIfNeeded(launcher, args, storePath);
  if (step.outcome == shell::ElevationOutcome::TestFailed) {
    box_.Show(shell::kElevationFailureCaption, shell::ElevationFailureText(step.error), ui::Icon::Error);
  }
  return step.outcome != shell::ElevationOutcome::CloseWindow;
}

std::span<const int> TestUtility::StateControls() { return kAllControls; }

bool TestUtility::PageModeTicked() const { return state_.At(kPageModeCheck).checked; }
const std::vector<std::string>& TestUtility::Printers() const { return state_.At(kPrinterList).items; }
const std::vector<std::string>& TestUtility::Drawers() const { return state_.At(kDrawerList).items; }
int TestUtility::SelectedPrinter() const { return state_.At(kPrinterList).selected; }
int TestUtility::SelectedDrawer() const { return state_.At(kDrawerList).selected; }

// Lists the registry subkeys whose name contains the printer prefix. When the class key cannot be
// opened the list is empty, and Open then asks for a printer.
void TestUtility::FillPrinterList() {
  std::vector<std::string> printers;
  reg::Key key;
  if (reg::Key::Open(kPrinterKey, reg::Access::Read, key) == 0) {
    std::string name;
    for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i)
      if (name.find(kPrinterPrefix) != std::string::npos) printers.push_back(name);
  }
  state_.Fill(kPrinterList, std::move(printers));
  state_.SelectIndex(kPrinterList, 0);
}

// Cuts each drawer's name to its first 11 characters and compares them with the whole printer
// name, so "QLXSeries_1.CD_2" is listed for "QLXSeries_1". An empty printer name matches no
// drawer.
void TestUtility::FillDrawerList() {
  const std::string printer = state_.SelectedText(kPrinterList);
  std::vector<std::string> drawers;
  reg::Key key;
  if (reg::Key::Open(kDrawerKey, reg::Access::Read, key) == 0) {
    std::string name;
    for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i)
      if (name.substr(0, kDrawerPrefixLength) == printer) drawers.push_back(name);
  }
  state_.Fill(kDrawerList, std::move(drawers));
  state_.SelectIndex(kDrawerList, 0);
}

// A new printer rebuilds the drawer list at once, so a drawer of the previous printer cannot stay
// selected for Open.
void TestUtility::OnSelChange(int id) {
  if (id == kPrinterList) FillDrawerList();
  if (id == kCharacterSet) SelectCharacterSet();
}

// The device properties are read only while the printer is enabled, since StatusLine uses none of
// them otherwise. The drawer is asked separately, because it may have failed to enable although
// the printer did not.
void TestUtility::RefreshStatus() {
  DeviceStatus status;
  status.enabled = printer_.GetDeviceEnabled();
  if (status.enabled) {
    status.powerState = printer_.GetPowerState();
    status.coverOpen = printer_.GetCoverOpen();
    status.paperEmpty = printer_.GetRecEmpty();
    if (!drawerName_.empty() && drawer_.GetDeviceEnabled()) status.drawerOpened = drawer_.GetDrawerOpened();
  }
  state_[kStatusLine].text = StatusLine(status);
}

// The sets the printer names, the one in force selected: text beyond ASCII prints as written
// once the set that holds its characters is chosen.
void TestUtility::FillCharacterSets() {
  state_.Fill(kCharacterSet, CharacterSets(ToUtf8(printer_.GetCharacterSetList())));
  state_.SelectText(kCharacterSet, std::to_string(printer_.GetCharacterSet()));
}

void TestUtility::SelectCharacterSet() {
  const std::string chosen = state_.SelectedText(kCharacterSet);
  if (chosen.empty()) return;
  // Setting a property returns no code, so the outcome is fetched from GetResultCode for the log
  // line.
  printer_.SetCharacterSet(LeadingInteger(chosen));
  Log("CharacterSet=" + chosen, printer_.GetResultCode());
  // What the printer took, should it have refused the choice.
  state_.SelectText(kCharacterSet, std::to_string(printer_.GetCharacterSet()));
}

void TestUtility::CheckHealth() {
  Log("CheckHealth", printer_.CheckHealth(opos::OPOS_CH_INTERNAL));
  // Read after the call, which is what fills it, and shown even when the check failed, as it may
  // then say more than the result code.
  const std::string text = ToUtf8(printer_.GetCheckHealthText());
  if (!text.empty()) Append("   " + text);
}

// The text box as Print Normal, Print Immediate and the statistics print send it, in the chosen
// style, font and size.
std::u16string TestUtility::TextData(const std::string& text, bool lineFeed) const {
  return FormatPrintData(text, state_.At(kBold).checked, state_.At(kUnderline).checked,
                         state_.At(kReverse).checked, state_.At(kFont).selected, state_.At(kSize).selected,
                         lineFeed);
}

void TestUtility::Append(const std::string& line) { results_.push_back(line); }

// Call this right after the operation: the extended code is fetched from the printer here, and
// another printer call in between could replace it. Log("Open", OPOS_SUCCESS) adds " Open :
// Successful ". The reasons for a failure go below as lines of their own, while lastLine_ keeps
// the main line.
void TestUtility::Log(const std::string& operation, int32_t code) {
  lastLine_ = " " + operation + " : " + ResultText(code) + " ";
  Append(lastLine_);
  // "Extended" or "Operation Failed" alone tells nothing: the lines below say why and what to check.
  if (code == opos::OPOS_SUCCESS) return;
  for (const std::string& line : FailureLines(code, printer_.GetResultCodeExtended(), PrinterPlace(printerName_)))
    Append(line);
}

// Reports a printer that is not idle before an operation; the operation goes ahead regardless
// and shows its own result.
void TestUtility::CheckState() {
  switch (printer_.GetState()) {
    case opos::OPOS_S_IDLE: return;
    case opos::OPOS_S_CLOSED:
      Append("State : Printer is Closed. Select the Printer, Open , Claim and then Enable it from Printer Control Panel");
      return;
    case opos::OPOS_S_BUSY: Append("State : Printer is BUSY, Try After Some Time..."); return;
    case opos::OPOS_S_ERROR:
      Append("State : Printer ERROR Some internal error has occured. Please check the result codes in result code window");
      return;
    default: Append("State : Unknown Error"); return;
  }
}

// Later tests win, so a printer with both receipt and slip ends up on the slip station. When none
// is present station_ keeps its earlier value.
void TestUtility::ReadStation() {
  if (printer_.GetCapJrnPresent()) station_ = opos::PTR_S_JOURNAL;
  if (printer_.GetCapRecPresent()) station_ = opos::PTR_S_RECEIPT;
  if (printer_.GetCapSlpPresent()) station_ = opos::PTR_S_SLIP;
}

void TestUtility::OnClicked(int id) {
  switch (id) {
    case kOpen: Open(); break;
    case kClaim: Claim(); break;
    case kEnable: EnableDevices(); break;
    // Prints nothing: it opens the text box for typing. EnableDevices leaves kText off, so the
    // text cannot be edited before this click.
    case kPrintText: Set({kText, kBold, kUnderline, kReverse}, true); break;
    case kDisable: DisableDevices(); break;
    case kRelease: Release(); break;
    case kClose: Close(); break;
    case kPrintNormal:
    case kTransactionPrintNormal:
    case kPageModePrintNormal: Print(false); break;
    case kPrintImmediate:
    case kPageModePrintImmediate: Print(true); break;
    case kFeedPaper: FeedPaper(); break;
    case kPartialCut:
    case kTransactionCut: PartialCut(); break;
    case kOpenCashDrawer: OpenCashDrawer(); break;
    case kPrintBarcode:
    case kTransactionBarcode: PrintBarcode(); break;
    case kPrintBitmap: PrintBitmap(); break;
    case kStatistics: RetrieveStatistics(); break;
    case kTransactionOn: TransactionOn(); break;
    case kTransactionOff: TransactionOff(); break;
    case kPageModeCheck: PageModeToggled(); break;
    case kProperties: Properties(); break;
    case kPageModeStart: PageModeStart(); break;
    case kPrintPageMode: PrintPageMode(); break;
    case kPageModeEnd: PageModeEnd(); break;
    case kCheckHealth: CheckHealth(); break;
    default: break;  // the hidden buttons, lists and groups have no action
  }
  // Runs after each click, even one without an action, so the status line reflects what the
  // operation changed.
  RefreshStatus();
}

void TestUtility::Open() {
  stateAtOpen_ = printer_.GetState();
  // Earlier results are dropped only when a new session starts. The generation number changes with
  // each clearing, so a reader of the list can tell an emptied list from one that only grew.
  if (stateAtOpen_ == opos::OPOS_S_CLOSED) {
    results_.clear();
    ++resultsGeneration_;
  }
  printerName_ = state_.SelectedText(kPrinterList);
  drawerName_ = state_.SelectedText(kDrawerList);
  // Returns before any control is switched, which leaves Open and the printer list live for
  // another try.
  if (printerName_.empty()) {
    box_.Show(kProgramName, "Select the Printer from 'Select Printer' Menu", ui::Icon::None);
    return;
  }
  Log("Open", printer_.Open(FromUtf8(printerName_)));
  if (!drawerName_.empty()) drawer_.Open(FromUtf8(drawerName_));
  // Needs the open printer, because the stations it has are read from its capabilities. The print,
  // feed, cut and transaction calls then use station_.
  ReadStation();
  Set({kOpen, kPrinterList}, false);
  Set({kClaim, kClose}, true);
}

// A timeout of 0 makes the claim return at once instead of waiting while another program holds the
// device. Close is switched off until Release has run, so a claimed device is released before it
// is closed.
void TestUtility::Claim() {
  Log("Claim", printer_.ClaimDevice(0));
  if (!drawerName_.empty()) drawer_.ClaimDevice(0);
  Set({kClaim, kClose}, false);
  Set({kEnable, kRelease}, true);
}

void TestUtility::EnableDevices() {
  // Where the port reports power, the status line can say whether the printer is on line.
  if (printer_.GetCapPowerReporting() != opos::OPOS_PR_NONE) printer_.SetPowerNotify(opos::OPOS_PN_ENABLED);
  // Comes after the power notification setting, which OPOS accepts only while the device is
  // disabled.
  printer_.SetDeviceEnabled(true);
  if (!drawerName_.empty()) drawer_.SetDeviceEnabled(true);
  // This is the printer's own result code, so the call to the drawer in between does not change
  // it.
  Log("DeviceEnable=TRUE", printer_.GetResultCode());
  Set({kEnable, kRelease}, false);
  Set({kDisable, kPageModeCheck, kTestCashDrawerHidden, kDrawerGroup}, true);
  Set(kPrintButtons, true);
  Set(kStyleControls, true);
  Set(kBitmapControls, true);
  if (SelectedDrawer() >= 0) Set({kDrawerList, kOpenCashDrawer}, true);
  // Comes after enabling, since OPOS sets the current character set when the device is first
  // enabled.
  FillCharacterSets();
}

// Switches off every group that enabling, a transaction or page mode may have left on, so it can
// be used in the middle of either mode. Release is the only step opened from here.
void TestUtility::DisableDevices() {
  printer_.SetDeviceEnabled(false);
  Log("DeviceEnable=FALSE", printer_.GetResultCode());
  drawer_.SetDeviceEnabled(false);
  Set({kDisable}, false);
  Set({kRelease}, true);
  Set(kPrintButtons, false);
  Set(kStyleControls, false);
  Set(kBitmapControls, false);
  Set(kTransactionButtons, false);
  // Every page-mode button, the print buttons of the page included, so none is left live on a
  // disabled printer.
  Set(kPageModeButtons, false);
  Set({kText, kPageModeCheck, kSetLogo, kSetBitmap, kTestCashDrawerHidden, kDrawerGroup, kDrawerList,
       kOpenCashDrawer},
      false);
  // Cleared directly in the state, so PageModeToggled does not run and would not switch the print
  // buttons back on.
  state_[kPageModeCheck].checked = false;
}

// Enable and Claim both stay off afterwards, so the way back to an enabled printer runs through
// Close, Open and Claim.
void TestUtility::Release() {
  Log("Release", printer_.ReleaseDevice());
  drawer_.ReleaseDevice();
  Set({kEnable, kRelease}, false);
  Set({kClose}, true);
}

void TestUtility::Close() {
  Log("Close", printer_.Close());
  drawer_.Close();
  Set({kOpen, kPrinterList}, true);
  // Claim is included for the case where Close follows Open directly and Claim is still on.
  Set({kClaim, kClose}, false);
}

void TestUtility::Print(bool immediate) {
  const std::u16string data = TextData(state_.At(kText).text, true);
  // Data the station cannot take ends the operation before anything is sent, and no result line is
  // added.
  if (printer_.ValidateData(station_, data) != opos::OPOS_SUCCESS) return;
  if (immediate)
    Log("PrintImmediate", printer_.PrintImmediate(station_, data));
  else
    Log("Print Normal", printer_.PrintNormal(station_, data));
}

void TestUtility::FeedPaper() {
  // ESC|1lF is the OPOS sequence for feeding one line. It is print data, so it goes through
  // PrintNormal and is validated like text.
  const std::u16string data = {kEsc, u'|', u'1', u'l', u'F'};
  if (printer_.ValidateData(station_, data) != opos::OPOS_SUCCESS) return;
  Log("Paper Feed", printer_.PrintNormal(station_, data));
}

// The OPOS station constants are 1 for journal, 2 for receipt and 4 for slip, so the request is
// for 1, 2 or 4 percent once ReadStation has picked a station.
void TestUtility::PartialCut() {
  // The station value doubles as the percentage: below 100 asks for a partial cut.
  Log("Paper Partial Cut:", printer_.CutPaper(station_));
}

// Success is judged by the drawer's state read after the call, not by the code OpenDrawer returns.
// A drawer that is not enabled is not called and counts as failed.
void TestUtility::OpenCashDrawer() {
  bool opened = false;
  if (drawer_.GetDeviceEnabled()) {
    drawer_.OpenDrawer();
    opened = drawer_.GetDrawerOpened();
  }
  Append(opened ? "Cash Drawer Opened Sucessfully" : "Cash Drawer Open Failed!!");
}

// A cancelled dialog or a type text without a table row ends this without a result line. Printing
// goes to the receipt station, whatever station_ holds.
void TestUtility::PrintBarcode() {
  CheckState();
  const std::optional<BarcodeChoice> choice = prompts_.AskBarcode();
  if (!choice || choice->data.empty()) return;
  const std::optional<BarcodeRequest> request = MakeBarcodeRequest(*choice);
  if (!request) return;
  Log("BarCode Print", printer_.PrintBarCode(opos::PTR_S_RECEIPT, request->data, request->symbology, kBarcodeHeight,
                                             kBarcodeWidth, request->alignment, request->textPosition));
}

void TestUtility::PrintBitmap() {
  const std::optional<std::string> file = prompts_.AskBitmapFile();
  if (!file || file->empty()) return;
  std::error_code ec;
  // Made absolute, so the name handed to the control does not depend on the current folder of the
  // code that opens it.
  const std::string path = std::filesystem::absolute(*file, ec).string();
  imaging::Image image;
  // The image is loaded here because its width is passed on as the print width. A file that cannot
  // be loaded ends the operation before the printer is called.
  if (ec || !imaging::LoadImageFile(path, image)) return;
  const int alignment = state_.At(kBitmapCenter).checked ? 1 : state_.At(kBitmapRight).checked ? 2 : 0;
  Log("Bitmap Print",
      printer_.PrintBitmap(opos::PTR_S_RECEIPT, FromUtf8(path), image.width, kBitmapAlignments[alignment]));
}

void TestUtility::RetrieveStatistics() {
  CheckState();
  // In OPOS the buffer goes in naming the statistics wanted, "M_" for the manufacturer's own, and
  // comes back holding them as XML.
  std::u16string buffer = u"M_";
  const int32_t code = printer_.RetrieveStatistics(buffer);
  // Logged before the print call below, which would replace the printer's extended result code.
  Log("Retrieve Statistics", code);
  // The statistics on screen too, one "name = value" line each, not only on paper.
  if (code == opos::OPOS_SUCCESS) {
    for (const auto& [name, value] : StatisticLines(ToUtf8(buffer))) Append("   " + name + " = " + value);
  }
  printer_.PrintNormal(opos::PTR_S_RECEIPT, TextData(ToUtf8(buffer), false));
}

// OPOS collects the prints of a transaction and sends them as one job when it ends. The page mode
// box is switched off meanwhile, so page mode cannot be started from the dialog inside a
// transaction.
void TestUtility::TransactionOn() {
  CheckState();
  Set(kTransactionButtons, true);
  Log("Transaction Print", printer_.TransactionPrint(station_, opos::PTR_TP_TRANSACTION));
  Set(kModeLocked, false);
  Set(kBitmapControls, false);
  Set({kPageModeCheck}, false);
}

void TestUtility::TransactionOff() {
  CheckState();
  // PTR_TP_NORMAL ends the transaction and has the collected data printed. The switches below then
  // mirror those of TransactionOn.
  Log("Transaction Print", printer_.TransactionPrint(station_, opos::PTR_TP_NORMAL));
  Set(kTransactionButtons, false);
  Set(kModeLocked, true);
  Set(kBitmapControls, true);
  Set({kPageModeCheck}, true);
}

void TestUtility::PageModeToggled() {
  ReadStation();
  // OPOS applies the other page mode properties to the station named here, so it must be set
  // before Properties sends the area and direction.
  printer_.SetPageModeStation(station_);
  Log("Page Mode", printer_.GetResultCode());
  // Properties is the only page mode button that ticking the box opens. Its handler opens Start,
  // and Start opens the page's print buttons, which gives the user the order of the steps.
  // Unticking switches it off again below.
  Set({kProperties}, true);
  if (PageModeTicked()) {
    Set(kModeLocked, false);
    Set(kBitmapControls, false);
    Set({kSetLogo, kSetBitmap, kTransactionOn}, false);
  } else {
    Set({kProperties}, false);
    Set(kModeLocked, true);
    Set(kBitmapControls, true);
    Set({kTransactionOn}, true);
  }
}

void TestUtility::Properties() {
  CheckState();
  prompts_.RunPageMode(pageMode_);
  const PageModeValues& v = pageMode_.Values();
  // With a corner or size left empty the printer's page mode settings stay as they were.
  if (v.AreaFilled()) {
    char area[64];
    // Four 32-bit numbers of at most 11 characters, three commas and the final zero need 48 bytes,
    // so 64 are enough. An area typed as 0, 0, 512 and 400 is sent as "0,0,512,400".
    std::snprintf(area, sizeof area, "%d,%d,%d,%d", LeadingInteger(v.x1), LeadingInteger(v.y1), LeadingInteger(v.x2),
                  LeadingInteger(v.y2));
    printer_.SetPageModePrintArea(FromUtf8(area));
    // An empty position box reads as 0.
    printer_.SetPageModeHorizontalPosition(LeadingInteger(v.horizontal));
    printer_.SetPageModeVerticalPosition(LeadingInteger(v.vertical));
    printer_.SetPageModePrintDirection(v.direction);
  }
  Set({kPageModeStart, kPageModeEnd}, true);
}

// From here OPOS gathers printed data on the page instead of printing it, until the page is
// printed or cancelled.
void TestUtility::PageModeStart() {
  Log("PageMode Start", printer_.PageModePrint(opos::PTR_PM_PAGE_MODE));
  Set({kPageModePrintNormal, kPageModePrintImmediate, kPageModeEnd, kPrintPageMode}, true);
}

// PTR_PM_PRINT_SAVE prints the page and keeps its contents, so the same page can be printed again.
void TestUtility::PrintPageMode() { Log("Print Page", printer_.PageModePrint(opos::PTR_PM_PRINT_SAVE)); }

// Cancelling leaves page mode and drops the page unprinted, so whatever should reach the paper
// must go through PrintPageMode first. The controls then return to their state after enabling,
// with the box cleared and Properties off.
void TestUtility::PageModeEnd() {
  Log("Clear Print Area", printer_.PageModePrint(opos::PTR_PM_CANCEL));
  Set(kPageModeButtons, false);
  state_[kPageModeCheck].checked = false;
  Set(kModeLocked, true);
  Set(kBitmapControls, true);
  Set({kTransactionOn}, true);
  Set(kStyleControls, true);
}

}  // namespace qlx::testutility
