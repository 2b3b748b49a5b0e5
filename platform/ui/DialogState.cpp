/*
 * Holds a dialog's control values in a map by id and applies user actions to them. DialogLogic's
 * entry points first check Reachable, then change the state where the action calls for it, and
 * except for Type end in a virtual hook, so a hook sees the state after the change. Writing
 * through an id creates its entry with default values, while reading through At does not.
 */
#include "platform/ui/DialogState.h"

#include <algorithm>

namespace qlx::ui {

// An unknown id reads as a default control, enabled and visible, so Reachable is true for it and a
// click on it still gets to OnClicked.
const ControlState& DialogState::At(int id) const {
  static const ControlState kNone{};
  const auto it = controls_.find(id);
  return it == controls_.end() ? kNone : it->second;
}

void DialogState::Enable(std::initializer_list<int> ids, bool on) {
  for (int id : ids) controls_[id].enabled = on;
}

void DialogState::Show(std::initializer_list<int> ids, bool on) {
  for (int id : ids) controls_[id].visible = on;
}

bool DialogState::IsRadio(int id) const {
  return std::any_of(groups_.begin(), groups_.end(),
                     [&](const std::vector<int>& g) { return std::find(g.begin(), g.end(), id) != g.end(); });
}

bool DialogState::IsCheckBox(int id) const {
  return std::find(checkBoxes_.begin(), checkBoxes_.end(), id) != checkBoxes_.end();
}

// With a group of 1, 2 and 3, a click on 2 leaves only 2 checked. An id in no group changes
// nothing.
void DialogState::ClickRadio(int id) {
  for (const auto& group : groups_) {
    if (std::find(group.begin(), group.end(), id) == group.end()) continue;
    for (int other : group) controls_[other].checked = other == id;
  }
}

void DialogState::Fill(int id, std::vector<std::string> items) {
  ControlState& c = controls_[id];
  c.items = std::move(items);
  c.selected = -1;
}

void DialogState::Clear(int id) { Fill(id, {}); }

bool DialogState::SelectText(int id, std::string_view text) {
  ControlState& c = controls_[id];
  const auto it = std::find(c.items.begin(), c.items.end(), text);
  // A text that is not found leaves the earlier selection in place.
  if (it == c.items.end()) return false;
  c.selected = static_cast<int>(it - c.items.begin());
  return true;
}

void DialogState::SelectIndex(int id, int index) {
  ControlState& c = controls_[id];
  c.selected = index >= 0 && static_cast<size_t>(index) < c.items.size() ? index : -1;
}

std::string DialogState::SelectedText(int id) const {
  const ControlState& c = At(id);
  if (c.selected < 0 || static_cast<size_t>(c.selected) >= c.items.size()) return {};
  return c.items[static_cast<size_t>(c.selected)];
}

void DialogState::Type(int id, std::string_view text) {
  ControlState& c = controls_[id];
  std::string kept;
  for (char ch : text) {
    // Dropped characters do not count towards the limit: with digitsOnly and maxLength 3, "1a234"
    // becomes "123".
    if (c.digitsOnly && (ch < '0' || ch > '9')) continue;
    if (c.maxLength > 0 && kept.size() >= static_cast<size_t>(c.maxLength)) break;
    kept += ch;
  }
  c.text = std::move(kept);
}

// A user reaches only controls that are shown and enabled.
bool DialogLogic::Reachable(int id) const {
  const ControlState& c = state_.At(id);
  return c.enabled && c.visible;
}

void DialogLogic::Click(int id) {
  if (!Reachable(id)) return;
  if (state_.IsRadio(id)) state_.ClickRadio(id);
  if (state_.IsCheckBox(id)) state_[id].checked = !state_.At(id).checked;
  OnClicked(id);
}

void DialogLogic::Pick(int id, int index) {
  if (!Reachable(id)) return;
  // An index out of range becomes -1 and OnSelChange still runs, so the hook must cope with no
  // selection.
  state_.SelectIndex(id, index);
  OnSelChange(id);
}

}  // namespace qlx::ui

namespace qlx::ui {

void DialogLogic::Type(int id, std::string_view text) {
  if (Reachable(id)) state_.Type(id, text);
}

void DialogLogic::FocusIn(int id) {
  if (Reachable(id)) OnFocusIn(id);
}

void DialogLogic::FocusOut(int id) {
  // The check uses the logic's own flags, so an edit the logic has already disabled or hidden gets
  // no OnFocusOut.
  if (Reachable(id)) OnFocusOut(id);
}

}  // namespace qlx::ui
