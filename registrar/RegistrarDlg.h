#pragma once
// The Registrar's main window without widgets: the device tree, the settings panel, the Device
// menu and every command, working on the registry store at once (there is no apply step).
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/Shell.h"
#include "platform/ui/MessageBox.h"
#include "registrar/CashDrawers.h"
#include "registrar/DeviceData.h"
#include "registrar/DeviceTree.h"
#include "platform/ui/DialogState.h"
#include "registrar/PrinterWizard.h"

namespace qlx::registrar {

inline constexpr char kNinePrinters[] =
    "Error - Nine printers are already configured (QLXSeries_1 to QLXSeries_9). "
    "Delete a printer before adding another.";

class CRegistrarDlg : public ui::DialogLogic {
 public:
  enum Id {
    kTree = 1000,
    kPrinterLabel = 1121, kPrinterList = 1015, kPortLine = 1017,
    kPaperLabel = 1122, kPaperList = 1002, kBrightnessLabel = 1123, kBrightnessList = 1053,
    kPortGroup = 1030,
    kBaudLabel = 1031, kBaudList = 1025, kDataLabel = 1032, kDataList = 1022,
    kParityLabel = 1033, kParityList = 1023, kHandShakeLabel = 1034, kHandShakeList = 1035,
    kStopLabel = 1051, kStopList = 1024, kDefault = 1052,
    kAddressLabel = 1135, kAddress = 1133, kPortNumberLabel = 1134, kPortNumber = 1072, kSave = 1136,
    // The COM name of a serial printer and the device file that name stands for on this machine.
    kComLabel = 1137, kComList = 1138, kDeviceLabel = 1139, kDeviceList = 1140,
    kPulseOnLabel = 1118, kPulseOn = 1086, kPulseOffLabel = 1119, kPulseOff = 1087,
    kPin3Group = 1120, kPin3Enabled = 1088, kPin3Disabled = 1089,
    kLevelGroup = 1090, kHigh = 1091, kLow = 1092,
    // The selected printer reached as an application reaches it.
    kTestConnection = 1141, kPrintTestPage = 1142,
    // Menu 129 and the About entry.
    kExit = 32771, kAddPrinter = 32772, kDeletePrinter = 32773, kAddCashDrawer = 32775,
    kDeleteCashDrawer = 32776, kAbout = 16,
  };

  // The modal dialogs the window opens: the view runs real ones, a test drives the logic itself.
  // The defaults show nothing (a wizard that was never finished).
  class Dialogs {
   public:
    virtual ~Dialogs() = default;
    virtual bool RunWizard(CPrinterWizard1&) { return false; }  // true when ended with Finish
    virtual void RunAddCashDrawer(CAddCashDrawer&) {}
    virtual void ShowAbout() {}
  };

  CRegistrarDlg(ui::MessageBox& box, shell::Launcher& launcher, Dialogs& dialogs);

  // Window creation: the tree from the store, the panel, the menu, then the elevation step with
  // the program's arguments.
  void StartUp(const std::vector<std::string>& args);
  bool CloseRequested() const { return close_; }

  // A menu command (ignored while its entry is disabled).
  void Command(int id);
  // The user selects a tree node.
  void SelectNode(int node);

  const DeviceTree& Tree() const { return tree_; }
  int RootNode() const { return root_; }
  int PrinterNode() const { return printers_; }
  int DrawerNode() const { return drawers_; }
  const PrinterList& Printers() const { return list_; }
  const CPrinterData* SelectedPrinter() const { return selected_; }
  // The node whose text is given, searched from the root ( DeviceTree::kNone when absent).
  int FindNode(const std::string& text) const;

 protected:
  void OnClicked(int id) override;
  void OnSelChange(int id) override;
  void OnFocusIn(int id) override;
  void OnFocusOut(int id) override;

 private:
  void Select(int node);
  void OnNodeSelected();
  void EnablePrinterControls(bool on);
  void UpdateDeviceMenu();
  void UpdateDrawerMenu();
  void FillCashDrawerNodes();
  void ShowPrinterSettings(CPrinterData& record);
  void ShowNodeDetails(int node);
  void ShowCashDrawerSettings(const std::string& drawer);
  void WriteSerialSetting(int kind);
  void SetToDefault();
  void SaveTcpIp();
  void OfferUnsavedTcpIp();
  void ClearPanel();
  void CheckPrinter(bool printPage);
  // The COM name and its device for a port (hidden for a port without a name), not yet editable.
  void ShowComPort(const std::string& port);
  void ChangeComName();
  void ChangeComDevice();
  // Asks before a delete; true when the user answered Yes.
  bool Confirm(const std::string& question);
  // The printer the tree's selection stands for (a printer, one of its aliases or drawers).
  std::string PrinterOfSelection() const;
  void WriteDrawerValue(const char* value, const char* text);
  void AddPrinter();
  void DeletePrinter();
  void AddCashDrawer();
  void DeleteCashDrawer();
  void DeleteNode(int node);
  void RefreshAliases(CPrinterData& record, int node);
  bool DrawerSelected() const;
  CPrinterData* FindRecord(const std::string& deviceName);

  ui::MessageBox& box_;
  shell::Launcher& launcher_;
  Dialogs& dialogs_;
  CAddCashDrawer addCashDrawer_;
  DeviceTree tree_;
  PrinterList list_;
  CPrinterData* selected_ = nullptr;
  int root_ = DeviceTree::kNone, printers_ = DeviceTree::kNone, drawers_ = DeviceTree::kNone;
  bool close_ = false;
};

}  // namespace qlx::registrar
