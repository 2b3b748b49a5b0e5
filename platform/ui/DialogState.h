#pragma once
// What a dialog shows, control by control, held without any widget: the logic classes change it
// and the Qt views mirror it, so tests read the enable and selection tables directly.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::ui {

struct ControlState {
  bool enabled = true;
  bool visible = true;
  bool checked = false;             // radio buttons and check boxes
  std::string text;                 // labels, group captions, edits
  std::vector<std::string> items;   // lists
  int selected = -1;                // lists: the selected entry, -1 none
  int maxLength = 0;                // edits: 0 unlimited
  bool digitsOnly = false;          // number edits
};

class DialogState {
 public:
  ControlState& operator[](int id) { return controls_[id]; }
  const ControlState& At(int id) const;
  bool Has(int id) const { return controls_.count(id) != 0; }
  const std::map<int, ControlState>& All() const { return controls_; }

  void Enable(std::initializer_list<int> ids, bool on);
  void Show(std::initializer_list<int> ids, bool on);
  // Radios that exclude each other when the user clicks one.
  void AddRadioGroup(std::vector<int> ids) { groups_.push_back(std::move(ids)); }
  // What a click on a radio does: it becomes the checked one of its group.
  void ClickRadio(int id);
  bool IsRadio(int id) const;
  // Check boxes: a click turns them on or off.
  void AddCheckBox(int id) { checkBoxes_.push_back(id); }
  bool IsCheckBox(int id) const;

  void Fill(int id, std::vector<std::string> items);  // replaces the entries, nothing selected
  void Clear(int id);                                 // no entries, nothing selected
  bool SelectText(int id, std::string_view text);     // first entry with the text; false if none
  void SelectIndex(int id, int index);                // out of range: nothing selected
  std::string SelectedText(int id) const;             // "" when nothing is selected
  // Text as the user typed it into an edit: digits-only edits drop other characters and every
  // edit keeps at most maxLength characters.
  void Type(int id, std::string_view text);

  std::string caption;

 private:
  std::map<int, ControlState> controls_;
  std::vector<std::vector<int>> groups_;
  std::vector<int> checkBoxes_;
};

// The logic behind one dialog: the view (or a test) reports the user's actions here, by control id.
class DialogLogic {
 public:
  virtual ~DialogLogic() = default;
  DialogState& State() { return state_; }
  const DialogState& State() const { return state_; }

  // A click on a button, radio or check box (radios become the checked one of their group and
  // check boxes turn over first).
  void Click(int id);
  // The user picked entry `index` of a list.
  void Pick(int id, int index);
  // The user typed into an edit.
  void Type(int id, std::string_view text);
  void FocusIn(int id);
  void FocusOut(int id);
  bool Reachable(int id) const;
  bool Enabled(int id) const { return state_.At(id).enabled; }

 protected:
  virtual void OnClicked(int) {}
  virtual void OnSelChange(int) {}
  virtual void OnFocusIn(int) {}
  virtual void OnFocusOut(int) {}

  DialogState state_;
};

}  // namespace qlx::ui
