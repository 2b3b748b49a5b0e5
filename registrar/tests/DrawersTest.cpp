// Drawer keys: the wizard's and the Add Cash Drawer dialog's ways of creating them.
#include "registrar/CashDrawers.h"
#include "registrar/tests/Fixture.h"

namespace qlx::registrar {
namespace {

using Id = CAddCashDrawer::Id;

// Runs against the fixture's registry store, so the tests set printers up as keys and check what
// was written by reading the keys back.
class RegistrarDrawers : public test::RegistrarStore {
 protected:
  // Returns a copy, so tests can index it with []; a value the key does not have then reads as "".
  std::map<std::string, std::string> Drawer(const std::string& name) { return Values(DrawerKey(name)); }
  // Opens the dialog, picks the printer and runs `steps` before "Add".
  template <typename F>
  void AddWithDialog(const std::string& printer, F steps) {
    CAddCashDrawer dialog(box);
    dialog.Open();
    const auto& items = dialog.State().At(Id::kPrinterList).items;
    const auto it = std::find(items.begin(), items.end(), printer);
    // Stops this helper before an end position could be picked as an index; the calling test
    // itself goes on.
    ASSERT_NE(it, items.end());
    dialog.Pick(Id::kPrinterList, static_cast<int>(it - items.begin()));
    steps(dialog);
    dialog.Click(Id::kAdd);
    // The dialog closes after "Add" even when there was nothing to add, as with a printer that has
    // both drawers.
    EXPECT_TRUE(dialog.Closed());
  }
};

TEST_F(RegistrarDrawers, WizardModeConnectorAndSettings) {
  AddComPrinter("QLXSeries_1");
  DrawerInputs in;
  // On time, off time, pin 3 enabled, level high: these come back below as "25", "50", "1" and
  // "0".
  in.drawer[0] = {"25", "50", true, false};
  in.connector = "Pin 5";
  std::vector<std::string> nodes;
  CreateCashDrawerEntries(1, "QLXSeries_1", [&](const std::string& n) { nodes.push_back(n); }, DrawerMode::Wizard,
                          in, box);
  EXPECT_EQ(nodes, std::vector<std::string>{"QLXSeries_1.CD_1"});
  // The whole key is compared, so an unexpected extra value fails the test as well as a missing
  // one. The entry with the empty name is the key's default value.
  const std::map<std::string, std::string> one = {
      {"", kServiceProgId},       {"Version", "1013000"},    {"DeviceName", "CashDrawer"},
      {"Port", "COM1"},           {"PulseOnTime", "25"},     {"PulseOffTime", "50"},
      {"Pin Enable/Disable", "1"}, {"Pin3 Status", "0"},     {"ConnectorPin", "5"},
  };
  EXPECT_EQ(Drawer("QLXSeries_1.CD_1"), one);
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"), "1");
  // Besides its own key, the drawer has a value in the class key that carries its name as both
  // name and data.
  EXPECT_EQ(Get(kDrawerClassKey, "QLXSeries_1.CD_1"), "QLXSeries_1.CD_1");

  // Two drawers always sit on pins 2 and 5; drawer 2's level is its own.
  AddComPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_2"), "PortNumber", "9100");
  Set(PrinterKey("QLXSeries_2"), "PrinterIPAddress", "10.0.0.5");
  in.drawer[1] = {"1", "2", true, true};
  // The inputs still say "Pin 5", yet drawer 1 is expected on pin 2: with two drawers the
  // connector choice has no effect. The callback may be null.
  CreateCashDrawerEntries(2, "QLXSeries_2", nullptr, DrawerMode::Wizard, in, box);
  EXPECT_EQ(Drawer("QLXSeries_2.CD_1")["ConnectorPin"], "2");
  EXPECT_EQ(Drawer("QLXSeries_2.CD_1")["Pin3 Status"], "0");
  EXPECT_EQ(Drawer("QLXSeries_2.CD_2")["ConnectorPin"], "5");
  EXPECT_EQ(Drawer("QLXSeries_2.CD_2")["Pin3 Status"], "1");
  EXPECT_EQ(Drawer("QLXSeries_2.CD_2")["PortNumber"], "9100");
  EXPECT_EQ(Drawer("QLXSeries_2.CD_2")["PrinterIPAddress"], "10.0.0.5");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_2"), "NoOfCashDrawer"), "2");

  // No drawer: only the count.
  AddComPrinter("QLXSeries_3");
  // The inputs still describe two drawers; the count of 0 alone decides that no key is created.
  CreateCashDrawerEntries(0, "QLXSeries_3", nullptr, DrawerMode::Wizard, in, box);
  EXPECT_EQ(Get(PrinterKey("QLXSeries_3"), "NoOfCashDrawer"), "0");
  EXPECT_FALSE(RegKeyExists(DrawerKey("QLXSeries_3.CD_1")));
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(RegistrarDrawers, DialogOpensByTheDrawersThePrinterHas) {
  // The drawer keys decide, not the stored count (QLXSeries_1's "2" is stale).
  AddComPrinter("QLXSeries_1");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "2");
  AddComPrinter("QLXSeries_2");
  AddDrawer("QLXSeries_2.CD_1", "2");
  AddComPrinter("QLXSeries_3");
  AddDrawer("QLXSeries_3.CD_1", "2");
  AddDrawer("QLXSeries_3.CD_2", "5");
  // Set up like the others except for its name, which is what keeps it out of the list checked
  // below.
  AddComPrinter("Other");
  CAddCashDrawer dialog(box);
  dialog.Open();
  // A reference into the dialog, so each check below sees the state left by the latest action,
  // including a second Open.
  const ui::DialogState& s = dialog.State();
  EXPECT_EQ(s.At(Id::kPrinterList).items, (std::vector<std::string>{"QLXSeries_1", "QLXSeries_2", "QLXSeries_3"}));
  // Without a drawer both choices are open and "One Cash Drawer" is preselected, with drawer 1's
  // edits and the connector list usable.
  EXPECT_TRUE(s.At(Id::kOne).checked && s.At(Id::kOne).enabled && s.At(Id::kTwo).enabled);
  EXPECT_TRUE(s.At(Id::kOn1).enabled && !s.At(Id::kOn2).enabled && s.At(Id::kConnectorList).enabled);
  EXPECT_FALSE(s.At(Id::kHigh1).enabled);
  EXPECT_EQ(s.At(Id::kOn1).text, "0");

  // Index 1 is QLXSeries_2, which has .CD_1: only the second drawer can still be added, so its
  // controls are the ones enabled.
  dialog.Pick(Id::kPrinterList, 1);
  EXPECT_FALSE(s.At(Id::kOne).enabled);
  EXPECT_TRUE(s.At(Id::kTwo).checked);
  EXPECT_TRUE(!s.At(Id::kOn1).enabled && s.At(Id::kOn2).enabled && s.At(Id::kHigh2).enabled);

  // Index 2 is QLXSeries_3, which has both drawers, so neither choice is offered or checked.
  dialog.Pick(Id::kPrinterList, 2);
  EXPECT_FALSE(s.At(Id::kOne).enabled || s.At(Id::kTwo).enabled || s.At(Id::kOne).checked || s.At(Id::kTwo).checked);
  EXPECT_FALSE(s.At(Id::kOn2).enabled);

  // Pulse edits take two digits; "Enabled" offers the level with "High (1)" chosen.
  dialog.Pick(Id::kPrinterList, 0);
  // The letter is dropped and the first two digits stay: 7 and 4 are kept, and the 5 would be a
  // third.
  dialog.Type(Id::kOn1, "7a45");
  EXPECT_EQ(s.At(Id::kOn1).text, "74");
  dialog.Click(Id::kEnabled1);
  EXPECT_TRUE(s.At(Id::kHigh1).enabled && s.At(Id::kHigh1).checked);
  dialog.Click(Id::kCancel);
  EXPECT_TRUE(dialog.Closed());
  EXPECT_FALSE(RegKeyExists(DrawerKey("QLXSeries_1.CD_1")));

  // Opened on a printer, it starts there.
  dialog.Open("QLXSeries_3");
  EXPECT_EQ(s.SelectedText(Id::kPrinterList), "QLXSeries_3");
  EXPECT_FALSE(s.At(Id::kOne).enabled || s.At(Id::kTwo).enabled);
  // A printer that is not in the list falls back to the first entry.
  dialog.Open("QLXSeries_9");
  EXPECT_EQ(s.SelectedText(Id::kPrinterList), "QLXSeries_1");
}

TEST_F(RegistrarDrawers, DialogAddsTheOtherDrawer) {
  // One drawer on pin 2: "Two Cash Drawers" adds .CD_2 on pin 5 with drawer 2's settings.
  AddComPrinter("QLXSeries_1");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "1");
  AddDrawer("QLXSeries_1.CD_1", "2");
  // A value the dialog would not write by itself, so the last check of this part can tell whether
  // .CD_1 was rewritten.
  Set(DrawerKey("QLXSeries_1.CD_1"), "PulseOnTime", "11");
  AddWithDialog("QLXSeries_1", [](CAddCashDrawer& d) {
    d.Type(Id::kOn2, "30");
    // An emptied edit is stored as empty text, not turned back into the "0" the edit starts with.
    d.Type(Id::kOff2, "");
    d.Click(Id::kEnabled2);
    // "Enabled" has just chosen "High (1)"; this click overrides it, hence the "0" expected for
    // "Pin3 Status".
    d.Click(Id::kLow2);
  });
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"), "2");
  auto cd2 = Drawer("QLXSeries_1.CD_2");
  EXPECT_EQ(cd2["ConnectorPin"], "5");
  EXPECT_EQ(cd2["PulseOnTime"], "30");
  EXPECT_EQ(cd2["PulseOffTime"], "");
  EXPECT_EQ(cd2["Pin Enable/Disable"], "1");
  EXPECT_EQ(cd2["Pin3 Status"], "0");
  EXPECT_EQ(Drawer("QLXSeries_1.CD_1")["PulseOnTime"], "11");  // its settings stay

  // Only .CD_2 left: .CD_1 comes back on the opposite pin, from the drawer 1 controls, which
  // are the ones offered then.
  AddComPrinter("QLXSeries_2");
  Set(PrinterKey("QLXSeries_2"), "NoOfCashDrawer", "1");
  AddDrawer("QLXSeries_2.CD_2", "5");
  AddWithDialog("QLXSeries_2", [](CAddCashDrawer& d) {
    const ui::DialogState& s = d.State();
    EXPECT_TRUE(s.At(Id::kTwo).checked && s.At(Id::kOn1).enabled && s.At(Id::kEnabled1).enabled);
    EXPECT_FALSE(s.At(Id::kOn2).enabled || s.At(Id::kEnabled2).enabled);
    d.Click(Id::kTwo);  // again: still only drawer 1's settings
    EXPECT_FALSE(s.At(Id::kOn2).enabled);
    d.Type(Id::kOn1, "8");
  });
  // Only the on time was typed, and it is stored as "8" without padding. The off time and both pin
  // 3 values come from the untouched controls, the port from the printer, and pin 2 is the one
  // .CD_2 leaves free.
  const std::map<std::string, std::string> back = {
      {"", kServiceProgId},       {"Version", "1013000"}, {"DeviceName", "CashDrawer"},
      {"Port", "COM1"},           {"PulseOnTime", "8"},   {"PulseOffTime", "0"},
      {"Pin3 Status", "0"},       {"Pin Enable/Disable", "0"}, {"ConnectorPin", "2"},
  };
  EXPECT_EQ(Drawer("QLXSeries_2.CD_1"), back);

  // Two drawers: "Add" writes nothing, and says so.
  EXPECT_TRUE(box.shown.empty());
  // Differs from the "8" written above, so a second write of .CD_1 would show.
  Set(DrawerKey("QLXSeries_2.CD_1"), "PulseOnTime", "99");
  Set(PrinterKey("QLXSeries_2"), "NoOfCashDrawer", "2");
  AddWithDialog("QLXSeries_2", [](CAddCashDrawer&) {});
  EXPECT_EQ(Drawer("QLXSeries_2.CD_1")["PulseOnTime"], "99");
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "QLXSeries_2 has two cash drawers already; nothing was added.");
}

TEST_F(RegistrarDrawers, DialogOnAPrinterWithoutCount) {
  // A USB printer from the wizard has no "NoOfCashDrawer": it is offered as having no drawer.
  AddComPrinter("QLXSeries_1", "COM10");
  AddWithDialog("QLXSeries_1", [](CAddCashDrawer& d) {
    EXPECT_TRUE(d.State().At(Id::kOne).checked && d.State().At(Id::kOn1).enabled);
    d.Click(Id::kOne);
    d.Type(Id::kOn1, "12");
    d.Click(Id::kEnabled1);  // High (1) chosen ...
    // The level chosen by "Enabled" must not outlast this click: both pin 3 values are expected as
    // "0".
    d.Click(Id::kDisabled1); // ... then pin 3 not used after all
    // The second entry of the connector list, stored as "5".
    d.Pick(Id::kConnectorList, 1);
  });
  auto cd1 = Drawer("QLXSeries_1.CD_1");
  EXPECT_EQ(cd1["PulseOnTime"], "12");
  EXPECT_EQ(cd1["Pin Enable/Disable"], "0");
  EXPECT_EQ(cd1["Pin3 Status"], "0");
  EXPECT_EQ(cd1["ConnectorPin"], "5");
  // The drawer takes its printer's port, here COM10 and not the COM1 seen in the other tests.
  EXPECT_EQ(cd1["Port"], "COM10");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"), "1");
}

TEST_F(RegistrarDrawers, ReadOnlyStoreStopsAtTheFirstKey) {
  AddComPrinter("QLXSeries_1");
  // The steps hand back a single number, so they use a message box and node list of their own and
  // fold their checks into 0 for success and 1 for failure.
  const int status = ReadOnly([] {
    ui::RecordingMessageBox seen;
    std::vector<std::string> nodes;
    // Two drawers are asked for but exactly one message is expected: the first key that cannot be
    // created ends the work, with no node reported.
    CreateCashDrawerEntries(2, "QLXSeries_1", [&](const std::string& n) { nodes.push_back(n); },
                            DrawerMode::Wizard, DrawerInputs{}, seen);
    const bool told = seen.shown.size() == 1 && seen.shown[0].text == kCouldNotCreate;
    return told && nodes.empty() && !RegKeyExists(DrawerKey("QLXSeries_1.CD_1")) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The count is not written either, so the printer does not claim drawers that have no keys.
  EXPECT_FALSE(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"));
}

}  // namespace
}  // namespace qlx::registrar
