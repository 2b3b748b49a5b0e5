#pragma once
// Cash drawer entries: the one routine that creates drawer keys for a printer, and the logic of
// the Add Cash Drawer dialog.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/MessageBox.h"
#include "platform/ui/DialogState.h"

namespace qlx::registrar {

inline constexpr char kCaption[] = "Registrar";
inline constexpr char kCouldNotCreate[] = "Could not create the registry. check the permissions!!";

struct DrawerSettings {
  std::string pulseOn;
  std::string pulseOff;
  bool pin3Enabled = false;
  bool pin3High = false;
};

// What the wizard or the dialog hands over: the settings of drawers 1 and 2 and the connector
// choice ("Pin 2" or "Pin 5").
struct DrawerInputs {
  DrawerSettings drawer[2];
  std::string connector = "Pin 2";
};

enum class DrawerMode { Wizard, Dialog };
using AddNodeFn = std::function<void(const std::string&)>;

// The first drawer key whose first 11 characters are the printer name.
bool FindCashDrawerOfPrinter(const std::string& printer, std::string& drawerName);

// Creates `count` drawer keys for the printer (".CD_1", ".CD_2"), their aliases and common values,
// "NoOfCashDrawer" and the settings as the mode says. addNode (may be empty) adds a tree node.
void CreateCashDrawerEntries(int count, const std::string& printer, const AddNodeFn& addNode, DrawerMode mode,
                             const DrawerInputs& inputs, ui::MessageBox& box);

// Dialog 112 "Add Cash Drawer".
class CAddCashDrawer : public ui::DialogLogic {
 public:
  enum Id {
    kPrinterLabel = 1061, kPrinterList = 1062, kCountGroup = 1064, kOne = 1066, kTwo = 1067,
    kConnectorGroup = 1127, kConnectorList = 1128, kSettingsGroup = 1063, kTwoSettingsGroup = 1121,
    kOn1 = 1071, kOff1 = 1072, kEnabled1 = 1096, kDisabled1 = 1097, kHigh1 = 1098, kLow1 = 1099,
    kOn2 = 1079, kOff2 = 1080, kEnabled2 = 1100, kDisabled2 = 1101, kHigh2 = 1102, kLow2 = 1103,
    kAdd = 1068, kCancel = 2,
  };

  explicit CAddCashDrawer(ui::MessageBox& box) : box_(box) {}

  // Sets the dialog up afresh from the store, as each opening does, on the given printer (the
  // first one when it is not listed).
  void Open(const std::string& printer = {});
  bool Closed() const { return closed_; }
  const std::string& ConnectorChoice() const { return connector_; }

 protected:
  void OnClicked(int id) override;
  void OnSelChange(int id) override;

 private:
  void ApplyPrinterSelection();
  bool SelectedPrinterHasDrawer() const;
  // The drawer numbers (1, 2) the selected printer has now, by its drawer keys.
  std::vector<int> SelectedDrawers() const;

  ui::MessageBox& box_;
  std::string connector_ = "Pin 2";
  bool closed_ = false;
};

}  // namespace qlx::registrar
