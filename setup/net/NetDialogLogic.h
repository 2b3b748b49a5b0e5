#pragma once
// The logic behind Setup's network dialogs: what each one shows, held in a ui::DialogState, and
// what the user's actions do. The Qt views mirror it through a ui::Binding; tests drive it by id.
#include <functional>
#include <string>

#include "platform/spooler/Spooler.h"
#include "platform/ui/DialogState.h"
#include "platform/ui/MessageBox.h"
#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "setup/net/ParameterChange.h"
#include "setup/net/Worker.h"

namespace qlx::setup::net {

inline constexpr const char* kSetupCaption = "QLX Series Printer Driver - Setup";

// "Printer New IP Settings": the fixed address, subnet mask and gateway of one found printer,
// sent with Set Parameters; the printer is then restarted and looked for again, and the dialog
// closes by itself with the replies of that search.
class PrinterParameterLogic final : public ui::DialogLogic {
 public:
  PrinterParameterLogic(NetSettings settings, ui::MessageBox& box, PrinterRow row);

  // Advances the change by the clock; the view calls it on its timer while Waiting().
  void Tick();
  // A change runs: the wait window shows and the view's timer ticks.
  bool Waiting() const { return waiting_; }
  std::string WaitText() const { return waiting_ ? change_.WaitText() : std::string(); }
  // Closing in the middle of a wait ends it at once: every worker stops, its socket shut down.
  void Stop();

  bool Closed() const { return closed_; }
  bool Accepted() const { return accepted_; }
  // The rescan's replies once the dialog closed by itself; empty otherwise.
  const ReplyStore& Replies() const { return change_.Replies(); }
  ParameterChange::Phase Phase() const { return change_.CurrentPhase(); }

 protected:
  void OnClicked(int id) override;

 private:
  void SetParameters();
  void Close(bool accepted);

  ui::MessageBox& box_;
  PrinterRow row_;
  ParameterChange change_;
  bool waiting_ = false;
  bool closed_ = false;
  bool accepted_ = false;
};

// "Check Printer Status": ten indicators (green normal, red the condition, grey no status) fed
// by a status worker that polls the printer while Auto Status runs. Each indicator's text in the
// state is its light: "grey", "green" or "red".
class PrinterStatusLogic final : public ui::DialogLogic {
 public:
  // Runs a piece of work on the owner's thread, later (the status worker's reports go through it).
  using Post = std::function<void(std::function<void()>)>;
  PrinterStatusLogic(NetSettings settings, std::string printerIp, Post post);
  ~PrinterStatusLogic() override { Stop(); }

  const Lights& Shown() const { return shown_; }
  bool Polling() const { return polling_; }
  bool Closed() const { return closed_; }
  // Ends the run: the worker is joined and its late reports are dropped.
  void Stop();

 protected:
  void OnClicked(int id) override;

 private:
  void Toggle();
  void Show(const Lights& lights);
  void StopWorker();

  NetSettings settings_;
  std::string ip_;
  Post post_;
  bool polling_ = false;
  bool closed_ = false;
  unsigned run_ = 0;   // reports of an earlier run that arrive late are dropped
  Lights shown_;
  Worker worker_;
};

// "AddPort" of the Standard TCP/IP port monitor: a Win32 code, 0 when the port was added.
using AddPortFn = std::function<long(const spooler::TcpPortRecord&)>;

// What "Add New TCP/IP Port" opens from its buttons; the view shows them modally.
class NetSubDialogs {
 public:
  virtual ~NetSubDialogs() = default;
  // "Printer New IP Settings" for one found printer: the replies of the search after its restart
  // (empty when it closed otherwise).
  virtual ReplyStore OpenNewIpSettings(const PrinterRow& row) = 0;
  virtual void OpenStatus(const std::string& ip) = 0;
};

// "Add New TCP/IP Port": the network printers that answer the discovery, as two lists that move
// together (IP address and printer port); OK adds a Standard TCP/IP port for the chosen one. The
// buttons lead to its new IP settings, its status and its self-test page. A printer the discovery
// cannot reach (another subnet, a network that drops broadcasts) is typed in by hand and joins
// the lists like a found one.
class AddNewTcpIpPortLogic final : public ui::DialogLogic {
 public:
  using Post = PrinterStatusLogic::Post;
  AddNewTcpIpPortLogic(NetSettings settings, ui::MessageBox& box, AddPortFn addPort, NetSubDialogs& dialogs,
                       Post post);
  ~AddNewTcpIpPortLogic() override { Stop(); }

  // Starts the discovery; its replies come through `post`.
  void Start();
  // Ends the discovery and the self-test page; late replies are dropped.
  void Stop();

  const PrinterTable& Table() const { return table_; }
  bool SelfTestRunning() const { return selfTest_.Running(); }
  // The record OK sends to "AddPort" for the selected printer.
  spooler::TcpPortRecord PortRecord() const;
  bool Closed() const { return closed_; }
  bool Accepted() const { return accepted_; }

 protected:
  void OnClicked(int id) override;
  void OnSelChange(int id) override;

 private:
  void AddToLists(const DiscoveryReply& reply);
  void AddManual();
  void Ok();
  void NewIpSettings();
  void SelfTestPage();
  bool NeedsPrinter();
  void Close(bool accepted);

  NetSettings settings_;
  ui::MessageBox& box_;
  AddPortFn addPort_;
  NetSubDialogs& dialogs_;
  Post post_;
  PrinterTable table_;
  unsigned run_ = 0;   // replies of a stopped discovery that arrive late are dropped
  bool closed_ = false;
  bool accepted_ = false;
  Worker discovery_, selfTest_;
};

}  // namespace qlx::setup::net
