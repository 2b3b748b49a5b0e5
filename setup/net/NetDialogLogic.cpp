#include "setup/net/NetDialogLogic.h"

#include "setup/Controls.h"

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

}  // namespace qlx::setup::net
