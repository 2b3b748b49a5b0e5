#pragma once
// The main window's logic started on the test's store, with the wizard and the Add Cash Drawer
// dialog driven by steps the test gives.
#include <functional>
#include <memory>

#include "registrar/RegistrarDlg.h"
#include "registrar/tests/Fixture.h"

namespace qlx::registrar::test {

using Win = CRegistrarDlg::Id;
using Com = CSelectPrinterModel::Id;

class Window : public RegistrarStore, private CRegistrarDlg::Dialogs {
 protected:
  bool RunWizard(CPrinterWizard1& w) override {
    if (!wizardSteps) return false;
    wizardSteps(w);
    return w.Finished();
  }
  void RunAddCashDrawer(CAddCashDrawer& d) override {
    if (drawerSteps) drawerSteps(d);
  }
  void Start() {
    dlg = std::make_unique<CRegistrarDlg>(box, launcher, static_cast<CRegistrarDlg::Dialogs&>(*this));
    dlg->StartUp({});
  }
  const ui::DialogState& S() const { return dlg->State(); }
  std::vector<std::string> Children(const std::string& node) const {
    std::vector<std::string> out;
    for (int c : dlg->Tree().Children(dlg->FindNode(node))) out.push_back(dlg->Tree().Text(c));
    return out;
  }
  void Select(const std::string& node) {
    const int id = dlg->FindNode(node);
    ASSERT_NE(id, DeviceTree::kNone) << node;
    dlg->SelectNode(id);
  }
  // A COM printer through the wizard: port, drawer count (0 to 2), then `more` on the COM page.
  void AddComPrinterByWizard(const std::string& port, int drawers,
                             std::function<void(CSelectPrinterModel&)> more = nullptr) {
    wizardSteps = [=](CPrinterWizard1& w) {
      w.portPage.Click(CPortSelection::kCom);
      w.Next();
      auto& page = w.comPage;
      const auto& ports = page.State().At(Com::kPort).items;
      page.Pick(Com::kPort, static_cast<int>(std::find(ports.begin(), ports.end(), port) - ports.begin()));
      page.Click(drawers == 0 ? Com::kNoDrawer : drawers == 1 ? Com::kOneDrawer : Com::kTwoDrawers);
      if (more) more(page);
      w.Finish();
    };
    dlg->Command(Win::kAddPrinter);
  }

  FixedLauncher launcher;
  std::unique_ptr<CRegistrarDlg> dlg;
  std::function<void(CPrinterWizard1&)> wizardSteps;
  std::function<void(CAddCashDrawer&)> drawerSteps;
};

}  // namespace qlx::registrar::test
