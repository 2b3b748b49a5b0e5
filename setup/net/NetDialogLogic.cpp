#include "setup/net/NetDialogLogic.h"

#include "setup/Controls.h"
#include "setup/net/NetJobs.h"

namespace qlx::setup::net {

namespace {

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

void PrinterParameterLogic::SetParameters() {
  const std::string refused =
      change_.Begin({Trimmed(state_.At(ctl::kNewAddress).text), Trimmed(state_.At(ctl::kNewSubnetMask).text),
                     Trimmed(state_.At(ctl::kNewGateway).text), row_.mac});
  if (!refused.empty()) {
    box_.Show(kSetupCaption, refused, ui::Icon::Warning);
    return;
  }
  state_.Enable({ctl::kOk, ctl::kCancel}, false);
  waiting_ = true;
}

void PrinterParameterLogic::Tick() {
  using P = ParameterChange::Phase;
  if (!waiting_) return;
  switch (change_.Tick()) {
    case P::Failed:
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

void PrinterStatusLogic::StopWorker() {
  ++run_;
  worker_.Stop();
}

void PrinterStatusLogic::Stop() {
  polling_ = false;
  StopWorker();
}

void PrinterStatusLogic::Toggle() {
  if (!polling_) {
    polling_ = true;
    StopWorker();
    state_[ctl::kAutoStatus].text = "Auto Status Stop";
    const unsigned run = run_;
    worker_.Start([this, run](Worker& w) {
      RunStatusMonitor(w, settings_, ip_, [this, run](const Lights& lights) {
        // Runs on the worker's thread: the lights go to the owner's thread. The owner joins this
        // thread (Stop) before the logic goes, and drops what is posted once it is gone.
        post_([this, run, lights] {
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

void PrinterStatusLogic::Show(const Lights& lights) {
  shown_ = lights;
  for (size_t i = 0; i < lights.size(); ++i) state_[kIndicatorIds[i]].text = LightName(lights[i]);
}

}  // namespace qlx::setup::net
