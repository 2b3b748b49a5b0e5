/*
 * Decides what the parameter, status and add-port dialogs do, without touching a widget: clicks
 * come in by control id, and results go out as control state and closed or accepted flags that the
 * owner reads. The parameter change advances by polling in Tick(), while status polling, discovery
 * and the self-test run on workers. Results from the status and discovery workers are posted to
 * the owner's thread with the run number they started under, so late ones are ignored after a
 * stop. The owner must call Stop() before it destroys a logic with a running worker.
 */
#include "setup/net/NetDialogLogic.h"

#include <charconv>

#include "platform/common/Ipv4.h"
#include "setup/Controls.h"
#include "setup/net/NetJobs.h"

namespace qlx::setup::net {

namespace {

// Cuts white space from both ends: in " 9100\r\n" the first kept index is 1 and the last is 4, so
// four characters remain. Text of nothing but white space gives an empty string.
std::string Trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// --- Printer New IP Settings ----------------------------------------------------------------

PrinterParameterLogic::PrinterParameterLogic(NetSettings settings, ui::MessageBox& box, PrinterRow row)
    : box_(box), row_(std::move(row)), change_(std::move(settings)) {
  state_.caption = "Printer New IP Settings";
  for (const auto& [id, text] : {std::pair<int, const std::string&>{ctl::kNewAddress, row_.ip},
                                 {ctl::kNewSubnetMask, row_.subnetMask},
                                 {ctl::kNewGateway, row_.gateway}}) {
    ui::ControlState& edit = state_[id];
    edit.maxLength = 15;
    edit.text = text.substr(0, 15);
  }
  // Kept on the form as the printer's dialog has it; it plays no part.
  state_[ctl::kDhcpTimeout].text = row_.dhcpTimeout;
  state_[ctl::kDhcpTimeout].visible = false;
  state_[ctl::kOk];
  state_[ctl::kCancel];
}

void PrinterParameterLogic::OnClicked(int id) {
  if (id == ctl::kOk) SetParameters();
  else if (id == ctl::kCancel) Close(false);
}

// Hands the three trimmed addresses to change_, with the MAC address from the row, which the user
// cannot edit. Begin() answers with the reason for a refusal, or empty text once the change is
// under way, and from then on Tick() follows it.
void PrinterParameterLogic::SetParameters() {
  const std::string refused =
      change_.Begin({Trimmed(state_.At(ctl::kNewAddress).text), Trimmed(state_.At(ctl::kNewSubnetMask).text),
                     Trimmed(state_.At(ctl::kNewGateway).text), row_.mac});
  if (!refused.empty()) {
    box_.Show(kSetupCaption, refused, ui::Icon::Warning);
    return;
  }
  // Cancel is disabled along with OK while the change runs; only a failure enables them again.
  state_.Enable({ctl::kOk, ctl::kCancel}, false);
  waiting_ = true;
}

// Follows a change one step per call. Changed leads to a reboot and more waiting, Finished closes
// the dialog as accepted, and Failed leaves it open for another try. Other phases just wait for
// the next call.
void PrinterParameterLogic::Tick() {
  using P = ParameterChange::Phase;
  if (!waiting_) return;
  switch (change_.Tick()) {
    case P::Failed:
      // Cleared before the box opens, since a tick arriving while the box waits would otherwise
      // step the change again and could open a second box.
      waiting_ = false;
      box_.Show(kSetupCaption, "Couldn't change Printer Parameters. Try again!!", ui::Icon::Error);
      state_.Enable({ctl::kOk, ctl::kCancel}, true);
      return;
    case P::Changed:
      waiting_ = false;  // the box is modal; the sequence goes on once it is answered
      box_.Show(kSetupCaption, "Printer Parameters changed successfully", ui::Icon::Information);
      if (change_.CurrentPhase() != P::Changed) return;  // closed meanwhile
      change_.Reboot();
      waiting_ = true;
      return;
    case P::Finished:
      waiting_ = false;
      Close(true);
      return;
    default:
      return;
  }
}

void PrinterParameterLogic::Stop() {
  change_.Stop();
  waiting_ = false;
}

// Closing only sets flags for the owner to act on. A cancelled dialog also stops the change; an
// accepted one has already finished it.
void PrinterParameterLogic::Close(bool accepted) {
  if (!accepted) Stop();
  closed_ = true;
  accepted_ = accepted;
}

// --- Check Printer Status -------------------------------------------------------------------

namespace {
const char* LightName(Light l) { return l == Light::Red ? "red" : l == Light::Green ? "green" : "grey"; }
}  // namespace

PrinterStatusLogic::PrinterStatusLogic(NetSettings settings, std::string printerIp, Post post)
    : settings_(std::move(settings)), ip_(std::move(printerIp)), post_(std::move(post)) {
  state_.caption = "Check Printer Status";
  state_[ctl::kStatusTitle].text = "Status List of the Printer";
  state_[ctl::kAutoStatus].text = "Auto Status Start";
  state_[ctl::kCancel];
  // The indicators get their grey text here, before polling has ever started.
  Show(AllLights(Light::Grey));
}

void PrinterStatusLogic::OnClicked(int id) {
  if (id == ctl::kAutoStatus) {
    Toggle();
  } else if (id == ctl::kCancel) {
    Stop();
    closed_ = true;
  }
}

// The run number moves on first, so lights already posted by the old worker no longer match when
// their turn comes.
void PrinterStatusLogic::StopWorker() {
  ++run_;
  worker_.Stop();
}

void PrinterStatusLogic::Stop() {
  polling_ = false;
  StopWorker();
}

// Starts or stops the polling, and swaps the button's text to name the next action.
void PrinterStatusLogic::Toggle() {
  if (!polling_) {
    polling_ = true;
    StopWorker();
    state_[ctl::kAutoStatus].text = "Auto Status Stop";
    // Taken after StopWorker() has moved the number on. If run_ was 4, the new worker carries 5;
    // stopping makes it 6, and a late result marked 5 is dropped. A number taken before
    // StopWorker() would never match.
    const unsigned run = run_;
    worker_.Start([this, run](Worker& w) {
      RunStatusMonitor(w, settings_, ip_, [this, run](const Lights& lights) {
        // Runs on the worker's thread: the lights go to the owner's thread. The owner joins this
        // thread (Stop) before the logic goes, and drops what is posted once it is gone.
        post_([this, run, lights] {
          // Compared on the owner's thread, the one that also changes run_ and polling_, so
          // neither needs a lock.
          if (run == run_ && polling_) Show(lights);
        });
      });
    });
  } else {
    polling_ = false;
    Show(AllLights(Light::Grey));
    state_[ctl::kAutoStatus].text = "Auto Status Start";
    StopWorker();
  }
}

// Light i belongs to kIndicatorIds[i], so the two arrays must keep the same order and length.
void PrinterStatusLogic::Show(const Lights& lights) {
  shown_ = lights;
  for (size_t i = 0; i < lights.size(); ++i) state_[kIndicatorIds[i]].text = LightName(lights[i]);
}

// --- Add New TCP/IP Port ---------------------------------------------------------------------

namespace {
constexpr const char* kNoPrinter = "* No Printer Found! ";
}

AddNewTcpIpPortLogic::AddNewTcpIpPortLogic(NetSettings settings, ui::MessageBox& box, AddPortFn addPort,
                                           NetSubDialogs& dialogs, Post post)
    : settings_(std::move(settings)),
      box_(box),
      addPort_(std::move(addPort)),
      dialogs_(dialogs),
      post_(std::move(post)) {
  state_.caption = "Add New TCP/IP Port";
  state_[ctl::kNetAddress];
  state_[ctl::kNetPort];
  state_[ctl::kNetNotFound].text = kNoPrinter;
  for (int id : {int{ctl::kOk}, int{ctl::kCancel}, int{ctl::kNewIpSettings}, int{ctl::kPrinterStatus},
                 int{ctl::kSelfTestPage}})
    state_[id];
  // Hidden and disabled, and OnClicked() has no case for it.
  state_[ctl::kRebootPrinter].enabled = false;
  state_[ctl::kRebootPrinter].visible = false;
  state_[ctl::kManualAddress].maxLength = kMaxIpv4Text;
  // Five digits are enough for the highest TCP port, 65535.
  state_[ctl::kManualPort].maxLength = 5;
  state_[ctl::kManualPort].digitsOnly = true;
  state_[ctl::kManualPort].text = "9100";
  state_[ctl::kAddManual];
}

// Checks the typed address and port, then selects the matching row if there is one. Otherwise it
// adds the printer by the same route as a discovery reply, but with no MAC address, which is why
// NewIpSettings() turns such a row away.
void AddNewTcpIpPortLogic::AddManual() {
  const std::string ip = Trimmed(state_.At(ctl::kManualAddress).text);
  const std::string port = Trimmed(state_.At(ctl::kManualPort).text);
  if (const auto problem = TcpSettingsProblem(ip, port)) {
    box_.Show("Warning", *problem, ui::Icon::Warning);
    return;
  }
  // The port is dereferenced unchecked, which relies on TcpSettingsProblem() having refused
  // whatever ParseTcpPort() cannot read. Going through a number gives the port one spelling to
  // compare and store.
  const std::string number = std::to_string(*ParseTcpPort(port));
  // The same printer twice would make two rows for one port; it is chosen instead.
  const auto& rows = table_.Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    // A port reported by a printer is stored as it came, so it is trimmed before the comparison.
    if (rows[i].ip == ip && Trimmed(rows[i].printerPort) == number) {
      state_.SelectIndex(ctl::kNetAddress, static_cast<int>(i));
      state_.SelectIndex(ctl::kNetPort, static_cast<int>(i));
      return;
    }
  }
  DiscoveryReply typed;
  typed.ip = ip;
  typed.printerPort = number;
  // AddToLists() returns nothing, so an unchanged row count is the sign that the table took no
  // more. After a success the old count is the new row's index: with two rows before, the new one
  // is row 2.
  const size_t before = rows.size();
  AddToLists(typed);
  if (table_.Rows().size() == before) {
    box_.Show("Warning", "The list holds as many printers as it can; choose one of them.", ui::Icon::Warning);
    return;
  }
  state_.SelectIndex(ctl::kNetAddress, static_cast<int>(before));
  state_.SelectIndex(ctl::kNetPort, static_cast<int>(before));
}

// The worker only receives the text; parsing and list changes happen on the owner's thread. The
// text is copied because the posted work runs after the callback's view may be gone.
void AddNewTcpIpPortLogic::Start() {
  const unsigned run = ++run_;
  discovery_.Start([this, run](Worker& w) {
    RunDiscovery(w, settings_, [this, run](BytesView text) {
      // On the worker's thread: the reply goes to the owner's thread. The owner stops this worker
      // before the logic goes, and drops what is still posted for it.
      post_([this, run, t = std::string(text)] {
        if (run == run_) AddToLists(ParseDiscoveryReply(t));
      });
    });
  });
}

// Discards replies still queued, then stops both workers. The view calls it on closing and again
// on destruction, so it must stand repeated calls.
void AddNewTcpIpPortLogic::Stop() {
  ++run_;
  discovery_.Stop();
  selfTest_.Stop();
}

// Keeps table row i, address i and port i the same printer, which the selection code relies on. A
// reply that the table does not take as a new row changes nothing.
void AddNewTcpIpPortLogic::AddToLists(const DiscoveryReply& reply) {
  if (table_.Add(reply) != PrinterTable::Added::Row) return;
  const PrinterRow& row = table_.Rows().back();
  ui::ControlState& ips = state_[ctl::kNetAddress];
  ui::ControlState& ports = state_[ctl::kNetPort];
  const bool first = ips.items.empty();
  ips.items.push_back(row.ip);
  ports.items.push_back(row.printerPort);
  state_[ctl::kNetNotFound].text = " ";
  // Only the first printer is selected automatically; later replies leave the user's choice alone.
  if (first) {
    ips.selected = 0;
    ports.selected = 0;
  }
}

void AddNewTcpIpPortLogic::OnSelChange(int id) {
  // The two lists move together.
  if (id == ctl::kNetAddress) state_.SelectIndex(ctl::kNetPort, state_.At(ctl::kNetAddress).selected);
  else if (id == ctl::kNetPort) state_.SelectIndex(ctl::kNetAddress, state_.At(ctl::kNetPort).selected);
}

void AddNewTcpIpPortLogic::OnClicked(int id) {
  switch (id) {
    case ctl::kOk: Ok(); break;
    case ctl::kCancel: Close(false); break;
    case ctl::kNewIpSettings: NewIpSettings(); break;
    case ctl::kPrinterStatus:
      if (!NeedsPrinter()) dialogs_.OpenStatus(state_.SelectedText(ctl::kNetAddress));
      break;
    case ctl::kSelfTestPage: SelfTestPage(); break;
    case ctl::kAddManual: AddManual(); break;
    default: break;
  }
}

// True means that no printer is chosen and the user has already been told, so callers simply
// return.
bool AddNewTcpIpPortLogic::NeedsPrinter() {
  const ui::ControlState& ips = state_.At(ctl::kNetAddress);
  if (!ips.items.empty() && ips.selected >= 0) return false;
  box_.Show("Warning", "Add Printer IP Address!!", ui::Icon::Warning);
  return true;
}

spooler::TcpPortRecord AddNewTcpIpPortLogic::PortRecord() const {
  spooler::TcpPortRecord r;
  const std::string ip = state_.SelectedText(ctl::kNetAddress);
  const std::string port = Trimmed(state_.SelectedText(ctl::kNetPort));
  r.portName = r.hostAddress = r.ipAddress = ip;
  unsigned number = 0;
  const auto parsed = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be a number: "9100" gives 9100, while "9100x", empty text or an
  // overflowing number gives 0.
  r.portNumber = parsed.ec == std::errc() && parsed.ptr == port.data() + port.size() ? number : 0;
  return r;
}

// Adds the port and closes only when that succeeds; after an error the dialog stays open so that
// another printer can be chosen.
void AddNewTcpIpPortLogic::Ok() {
  if (NeedsPrinter()) return;
  if (state_.At(ctl::kNetPort).items.empty()) {
    box_.Show("Warning", "Set Printer Port!!", ui::Icon::Warning);
    return;
  }
  const spooler::TcpPortRecord record = PortRecord();
  // With no function to add ports, the click ends in the same error box as a refusal by the
  // spooler.
  const long rc = addPort_ ? addPort_(record) : spooler::kErrorNotSupported;
  if (rc != 0) {
    const std::string why = rc == spooler::kErrorAlreadyExists ? "A port of that name exists already."
                            : rc == spooler::kErrorInvalidParameter
                                ? "The printer reported no usable port number (\"" +
                                      state_.SelectedText(ctl::kNetPort) + "\")."
                                : "The spooler refused it (error " + std::to_string(rc) + ").";
    box_.Show("Add New TCP/IP Port", "The TCP/IP port " + record.portName + " could not be added. " + why,
              ui::Icon::Error);
    return;
  }
  Close(true);
}

void AddNewTcpIpPortLogic::NewIpSettings() {
  if (NeedsPrinter()) return;
  // NeedsPrinter() has ruled out a negative selection, so the cast cannot wrap round.
  const size_t row = static_cast<size_t>(state_.At(ctl::kNetAddress).selected);
  if (row >= table_.Rows().size()) return;
  if (table_.Rows()[row].mac.empty()) {
    // The settings go to the printer by its MAC address, which only its answer to the discovery
    // tells.
    box_.Show("Warning",
              "Printer New IP Settings needs a printer that answered the search on this network: it is "
              "addressed by the MAC address it reports. " +
                  table_.Rows()[row].ip +
                  " was typed in by hand; change its address on the printer itself or from a computer on its "
                  "network.",
              ui::Icon::Warning);
    return;
  }
  const ReplyStore found = dialogs_.OpenNewIpSettings(table_.Rows()[row]);
  // With no replies the present list stays as it is.
  if (found.count == 0) return;
  // The printers as the search after the restart found them.
  state_.Clear(ctl::kNetAddress);
  state_.Clear(ctl::kNetPort);
  // The table is emptied together with both lists so that their indices still agree; with the
  // lists empty, the first reply added becomes the selection again.
  table_.Clear();
  for (const std::string& text : found.texts) AddToLists(ParseDiscoveryReply(text));
}

void AddNewTcpIpPortLogic::SelfTestPage() {
  // A click while the previous page is still being sent is ignored. The worker gets its own copy
  // of the address, so later changes to the list do not affect it.
  if (NeedsPrinter() || selfTest_.Running()) return;
  const std::string ip = state_.SelectedText(ctl::kNetAddress);
  // Errors are not reported: a printer that cannot be reached prints nothing.
  selfTest_.Start([this, ip](Worker& w) { PrintSelfTest(w, settings_, ip); });
}

// Accepting leaves the workers running; the owner stops them as it closes.
void AddNewTcpIpPortLogic::Close(bool accepted) {
  if (!accepted) Stop();
  closed_ = true;
  accepted_ = accepted;
}

}  // namespace qlx::setup::net
