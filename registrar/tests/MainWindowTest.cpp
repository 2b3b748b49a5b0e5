// The main window: tree, settings panel, per-setting writes, deletes, the menu and start-up.
#include "registrar/PortSettings.h"
#include "registrar/tests/WindowFixture.h"

namespace qlx::registrar {
namespace {

using test::Win;
using RegistrarWindowLogic = test::Window;

// With nothing stored, the window still builds its root and the two class nodes, selects the root,
// and greys what needs a printer or a drawer. Adding a printer is the one edit command checked
// here that stays enabled, because it needs nothing to exist first.
TEST_F(RegistrarWindowLogic, EmptyRegistry) {
  Start();
  EXPECT_EQ(Children("POSDevices"), (std::vector<std::string>{"POSPrinter", "Cash Drawer"}));
  EXPECT_TRUE(Children("POSPrinter").empty());
  EXPECT_TRUE(Children("Cash Drawer").empty());
  EXPECT_EQ(dlg->Tree().Text(dlg->Tree().selected), "POSDevices");
  EXPECT_EQ(S().caption, "Registrar -  POSDevices");
  // The id is streamed into the failure text because the loop would otherwise not say which
  // control was wrong.
  for (int id : {Win::kPrinterList, Win::kBaudList, Win::kDefault, Win::kPulseOn, Win::kPin3Enabled})
    EXPECT_FALSE(S().At(id).enabled) << id;
  for (int id : {Win::kDeletePrinter, Win::kAddCashDrawer, Win::kDeleteCashDrawer}) EXPECT_FALSE(S().At(id).enabled);
  EXPECT_TRUE(S().At(Win::kAddPrinter).enabled);
  // The handshake list is filled even with no printer. Its order matters to the other tests: index
  // 0 is Xon/Xoff, stored as 002, and index 1 is RTS/CTS, stored as 001, so index and stored
  // number run in opposite directions.
  EXPECT_EQ(S().At(Win::kHandShakeList).items, (std::vector<std::string>{"Xon/Xoff", "RTS/CTS"}));
  EXPECT_FALSE(dlg->CloseRequested());  // the fixture's launcher declines
}

// The store is laid out completely before Start, because the tree is built from what is stored at
// that moment. Two entries are there to be left out: QLXSeries_3, whose PrinterName differs from
// the others in case alone, and the drawer Other.CD_1, whose name leads to no listed printer.
TEST_F(RegistrarWindowLogic, TreeWithAliasesAndDrawers) {
  AddComPrinter("QLXSeries_1");
  AddComPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  Set(kPrinterClassKey, "Front", "QLXSeries_2");
  AddComPrinter("QLXSeries_3");
  Set(PrinterKey("QLXSeries_3"), "PrinterName", "QLXSERIES");
  AddDrawer("QLXSeries_1.CD_1", "2");
  AddDrawer("Other.CD_1", "2");
  Set(PrinterKey("QLXSeries"), "Port", "COM7");  // the bare key: its port follows the USB state
  Start();
  // Start-up itself rewrites this value: COM7 was stored a moment ago and USB001 is read back. The
  // bare key still gets no node under POSPrinter.
  EXPECT_EQ(Get(PrinterKey("QLXSeries"), "Port"), "USB001");
  EXPECT_EQ(Children("POSPrinter"), (std::vector<std::string>{"QLXSeries_1", "QLXSeries_2"}));
  // A printer's children come from the class key's values whose data is the printer's name.
  // AddComPrinter stores one value named after the printer itself, so that name appears again as a
  // child, next to Front.
  EXPECT_EQ(Children("QLXSeries_2"), (std::vector<std::string>{"QLXSeries_2", "Front"}));
  EXPECT_EQ(Children("Cash Drawer"), std::vector<std::string>{"QLXSeries_1.CD_1"});
  // The last printer is selected: a TCP/IP one shows its address controls.
  EXPECT_EQ(dlg->SelectedPrinter()->deviceName, "QLXSeries_2");
  EXPECT_EQ(S().At(Win::kPortLine).text, " Port :  TCP/IP Port");
  EXPECT_EQ(S().At(Win::kPortGroup).text, "TCP/IP Port Setting");
  EXPECT_TRUE(S().At(Win::kAddress).visible);
  EXPECT_FALSE(S().At(Win::kBaudList).visible);
  EXPECT_TRUE(S().At(Win::kDeleteCashDrawer).enabled);

  // An alias selects its printer and disables the paper width list.
  Select("Front");
  // The selected node is now the alias Front, yet SelectedPrinter gives the printer above it. Code
  // that acts on the selection must therefore tell the two apart when the difference matters, as
  // the delete command does.
  EXPECT_EQ(dlg->SelectedPrinter()->deviceName, "QLXSeries_2");
  Select("QLXSeries_1");
  EXPECT_EQ(S().At(Win::kPortLine).text, " Port :  COM1");
  EXPECT_EQ(S().At(Win::kPortGroup).text, "Serial Port Setting");
  EXPECT_TRUE(S().At(Win::kBaudList).visible && S().At(Win::kBaudList).enabled);
  EXPECT_FALSE(S().At(Win::kAddress).visible);
}

// Selecting a printer normally rewrites its serial values in three digits. With no Port value the
// printer is not known to be serial, so the key must stay exactly as found.
TEST_F(RegistrarWindowLogic, PrinterWithoutPortIsShownAndLeftAlone) {
  const std::string key = PrinterKey("QLXSeries_1");
  Set(key, "PrinterName", "QLXSeries");
  Set(key, "BitLength", "8");
  Start();
  ASSERT_EQ(dlg->Printers().size(), 1u);
  EXPECT_EQ(dlg->Tree().Text(dlg->Tree().selected), "QLXSeries_1");
  EXPECT_EQ(S().At(Win::kBaudList).selected, -1);
  // The whole map is compared, so a value added by the selection would fail here just as a changed
  // one would. BitLength stays 8 and does not become 008.
  EXPECT_EQ(Values(key), (std::map<std::string, std::string>{{"PrinterName", "QLXSeries"}, {"BitLength", "8"}}));
}

// No node is picked by hand here: Start selects the last printer, and that selection does the
// rewriting. Numbers are padded to three digits, so 8 becomes 008 and 3 becomes 003, while the
// longer baud rate 19200 keeps its form.
TEST_F(RegistrarWindowLogic, SelectionRewritesTheThreeDigitForm) {
  AddComPrinter("QLXSeries_1");
  const std::string key = PrinterKey("QLXSeries_1");
  Set(key, "BitLength", "8");
  Set(key, "BaudRate", "19200");
  Set(key, "Parity", "none");     // not a number: the default goes back, not "000" from nothing
  Set(key, "HandShake", "1");
  Set(key, "PictureBrightness", "3");
  Start();
  auto v = Values(key);
  EXPECT_EQ(v["BitLength"], "008");
  EXPECT_EQ(v["BaudRate"], "19200");
  EXPECT_EQ(v["Parity"], "000");
  EXPECT_EQ(v["HandShake"], "001");
  EXPECT_EQ(v["Stopbits"], "001");
  EXPECT_EQ(v["PictureBrightness"], "003");
  // The lists are chosen from the stored numbers: 001 shows as RTS/CTS, 008 as 8 and 003 as Dark.
  EXPECT_EQ(S().SelectedText(Win::kHandShakeList), "RTS/CTS");
  EXPECT_EQ(S().SelectedText(Win::kDataList), "8");
  EXPECT_EQ(S().SelectedText(Win::kBrightnessList), "Dark");
}

// Picking a list entry writes that one value straight away, with no Save. A second printer is
// there to reselect from, and to show that Default changes the selected printer alone.
TEST_F(RegistrarWindowLogic, SerialSettingsWriteAtOnce) {
  AddComPrinter("QLXSeries_1");
  AddComPrinter("QLXSeries_2");
  Start();
  Select("QLXSeries_1");
  const std::string key = PrinterKey("QLXSeries_1");
  // One pick and the text it must store. The handshake starts at 002 in the fixture, so 001 is
  // picked first; picking index 0 first would pass even if nothing were written. The later
  // reselection then expects the second handshake pick, Xon/Xoff.
  struct Case {
    int list;
    int index;
    const char* value;
    const char* text;
  } cases[] = {
      {Win::kHandShakeList, 1, "HandShake", "001"}, {Win::kHandShakeList, 0, "HandShake", "002"},
      {Win::kBaudList, 5, "BaudRate", "115200"},    {Win::kDataList, 0, "BitLength", "007"},
      {Win::kParityList, 2, "Parity", "002"},       {Win::kStopList, 1, "StopBits", "002"},
      {Win::kBrightnessList, 1, "PictureBrightness", "002"},
  };
  for (const Case& c : cases) {
    dlg->Pick(c.list, c.index);
    EXPECT_EQ(Get(key, c.value), c.text) << c.value;
  }
  // Reselected, the printer shows what was stored.
  Select("QLXSeries_2");
  // Going to the other printer and back fills the panel anew, so the checks below see stored
  // values and not what the lists happened to hold after the picks.
  Select("QLXSeries_1");
  EXPECT_EQ(S().SelectedText(Win::kHandShakeList), "Xon/Xoff");
  EXPECT_EQ(S().SelectedText(Win::kBaudList), "115200");
  EXPECT_EQ(S().SelectedText(Win::kParityList), "Even");
  EXPECT_EQ(S().SelectedText(Win::kStopList), "2");
  // The printer record held by the window must follow the store too, here as a number and not as
  // text.
  EXPECT_EQ(dlg->SelectedPrinter()->baudRate, 115200u);

  // Default writes the whole set back at once: 19200 baud, 8 data bits, parity 000, Xon/Xoff, one
  // stop bit and brightness 001. That undoes the picks made above.
  dlg->Click(Win::kDefault);
  auto v = Values(key);
  EXPECT_EQ(v["BaudRate"], "19200");
  EXPECT_EQ(v["BitLength"], "008");
  EXPECT_EQ(v["Parity"], "000");
  EXPECT_EQ(v["HandShake"], "002");
  // Read through Get and not from the map: the map matches names by exact spelling, and the
  // fixture wrote this value as Stopbits.
  EXPECT_EQ(Get(key, "StopBits"), "001");
  EXPECT_EQ(v["PictureBrightness"], "001");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_2"), "BitLength"), "008");  // untouched
}

// A TCP/IP address is saved by a button, unlike the serial lists, and the save must reach the
// printer's drawers as well. Drawer settings, edited in the second half, are written one by one as
// they change.
TEST_F(RegistrarWindowLogic, TcpIpSaveAndDrawerEdits) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.5");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  AddDrawer("QLXSeries_1.CD_1", "2", "Standard TCP/IP Printer");
  Set(DrawerKey("QLXSeries_1.CD_1"), "Pin Enable/Disable", "1");
  Set(DrawerKey("QLXSeries_1.CD_1"), "Pin3 Status", "0");
  Set(DrawerKey("QLXSeries_1.CD_1"), "PulseOnTime", "25");
  Start();
  Select("QLXSeries_1");
  EXPECT_EQ(S().At(Win::kAddress).text, "10.0.0.5");
  // Save starts greyed. Entering one of the boxes has to come before the click, since that is what
  // makes Save available; after a successful save it is grey again.
  EXPECT_FALSE(S().At(Win::kSave).enabled);
  dlg->FocusIn(Win::kAddress);
  dlg->Type(Win::kAddress, "10.0.0.9");
  dlg->Type(Win::kPortNumber, "9101");
  dlg->Click(Win::kSave);
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PrinterIPAddress"), "10.0.0.9");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PortNumber"), "9101");
  EXPECT_FALSE(S().At(Win::kSave).enabled);
  // The drawer opens the printer's port with its own copy of the values.
  auto drawer = Values(DrawerKey("QLXSeries_1.CD_1"));
  EXPECT_EQ(drawer["PrinterIPAddress"], "10.0.0.9");
  EXPECT_EQ(drawer["PortNumber"], "9101");
  EXPECT_EQ(drawer["Port"], "Standard TCP/IP Printer");

  // A drawer of a TCP/IP printer: its settings, the current address shown for information only.
  Select("QLXSeries_1.CD_1");
  EXPECT_EQ(S().At(Win::kAddress).text, "10.0.0.9");
  EXPECT_EQ(S().At(Win::kPortNumber).text, "9101");
  EXPECT_EQ(S().At(Win::kPulseOn).text, "25");
  // Pin Enable/Disable 1 checks the Enabled button, and Pin3 Status 0 checks Low. The Low and High
  // buttons can be used only while the pin is enabled, which the click on Disabled further down
  // shows from the other side.
  EXPECT_TRUE(S().At(Win::kPin3Enabled).checked && S().At(Win::kLow).checked && S().At(Win::kLow).enabled);
  EXPECT_TRUE(S().At(Win::kAddress).visible && !S().At(Win::kAddress).enabled);
  EXPECT_FALSE(S().At(Win::kBaudList).enabled);
  // The box keeps digits alone, so 4x9 becomes 49. The value is stored when the focus leaves the
  // box, not while typing, hence the FocusOut before the check.
  dlg->Type(Win::kPulseOn, "4x9");
  dlg->FocusOut(Win::kPulseOn);
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PulseOnTime"), "49");
  dlg->Click(Win::kHigh);
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "Pin3 Status"), "1");
  dlg->Click(Win::kPin3Disabled);
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "Pin Enable/Disable"), "0");
  // Disabling the pin writes 0 and greys the level buttons.
  EXPECT_FALSE(S().At(Win::kHigh).enabled);
  // A successful Save said so, and only that.
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "Saved: QLXSeries_1 prints to 10.0.0.9, port 9101.");
}

// Both fields are checked before either is written. A bad port next to a good address must leave
// the old address in place, or the printer would end up with a half-changed destination.
TEST_F(RegistrarWindowLogic, SaveStoresOnlyWhatThePrinterCanBeReachedAt) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.5");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  AddDrawer("QLXSeries_1.CD_1", "2", "Standard TCP/IP Printer");
  Start();
  Select("QLXSeries_1");
  // One attempt to save. The recorded messages are cleared first, so a count of one afterwards
  // means that this attempt showed one message. FocusIn makes Save clickable, as a user entering
  // the box would.
  auto save = [&](const std::string& address, const std::string& port) {
    box.shown.clear();
    dlg->FocusIn(Win::kAddress);
    dlg->Type(Win::kAddress, address);
    dlg->Type(Win::kPortNumber, port);
    dlg->Click(Win::kSave);
  };
  // A pair of values that must be refused, with the opening of the message, which quotes the text
  // as typed.
  struct Refused {
    const char* address;
    const char* port;
    const char* field;  // how the message begins
  };
  // The address must be four numbers in range, so 999 in the last place, a host name and an empty
  // box are refused. The port must be a whole number from 1 to 65535: 9999x is refused and not cut
  // down to 9999, and 0 and 65536 fall just outside the two ends.
  for (const Refused& c : {Refused{"127.0.0.999", "9100", "Printer IP Address \"127.0.0.999\""},
                           {"printer.local", "9100", "Printer IP Address \"printer.local\""},
                           {"", "9100", "Printer IP Address \"\""},
                           {"10.0.0.9", "9999x", "Port Number \"9999x\""},
                           {"10.0.0.9", "0", "Port Number \"0\""},
                           {"10.0.0.9", "65536", "Port Number \"65536\""},
                           {"10.0.0.9", "", "Port Number \"\""}}) {
    save(c.address, c.port);
    ASSERT_EQ(box.shown.size(), 1u) << c.address << " " << c.port;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with the field's text.
    EXPECT_EQ(box.shown[0].text.rfind(c.field, 0), 0u) << box.shown[0].text;
    EXPECT_NE(box.shown[0].text.find("Nothing was saved."), std::string::npos);
    EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PrinterIPAddress"), "10.0.0.5");
    EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PortNumber"), "9100");
    EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PrinterIPAddress"), "10.0.0.5");
    EXPECT_TRUE(S().At(Win::kSave).enabled);  // to try again
  }
  // Blanks around the values are dropped; the ends of the port range are taken.
  save(" 10.0.0.9 ", "65535 ");
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].icon, ui::Icon::Information);
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PrinterIPAddress"), "10.0.0.9");
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PortNumber"), "65535");
  save("192.168.1.100", "1");
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PortNumber"), "1");
  // A port typed with a leading zero is stored as the number it is; the address box takes no
  // more than an address.
  save("192.168.1.100", "09100");
  // 09100 is stored as 9100, and the box is updated to match, so panel and store agree after the
  // save.
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PortNumber"), "9100");
  EXPECT_EQ(S().At(Win::kPortNumber).text, "9100");
  dlg->Type(Win::kAddress, std::string(400, '1'));
  EXPECT_EQ(S().At(Win::kAddress).text.size(), 15u);
}

// What the panel shows depends on the node selected, never on the node selected before it.
TEST_F(RegistrarWindowLogic, ThePanelShowsTheSelectedNodeWhateverCameBefore) {
  // One TCP/IP printer and one serial printer, each with a drawer, so that moving between nodes
  // has to switch the panel between its two layouts. The drawers are stored without address or
  // baud rate, so what their panels show has to come from the printer.
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.5");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  AddDrawer("QLXSeries_1.CD_1", "2", "Standard TCP/IP Printer");
  AddComPrinter("QLXSeries_2", "COM1");
  AddDrawer("QLXSeries_2.CD_1", "2", "COM1");
  Start();
  // What the panel must show for one node. The baud list and the address boxes share the panel, so
  // one flag covers both: when the address is shown the list is hidden, and the other way round.
  struct Expected {
    std::string caption, portLine, baud;
    bool address;  // the TCP/IP boxes shown
  };
  // The three class nodes use the serial layout with empty texts. A port line or an address left
  // over from the printer selected before would show up as a difference here.
  const std::map<std::string, Expected> expected = {
      {"QLXSeries_1", {"TCP/IP Port Setting", " Port :  TCP/IP Port", "", true}},
      {"QLXSeries_1.CD_1", {"TCP/IP Port Setting", " Port :  TCP/IP Port", "", true}},
      {"QLXSeries_2", {"Serial Port Setting", " Port :  COM1", "19200", false}},
      {"QLXSeries_2.CD_1", {"Serial Port Setting", " Port :  COM1", "19200", false}},
      {"POSPrinter", {"Serial Port Setting", "", "", false}},
      {"Cash Drawer", {"Serial Port Setting", "", "", false}},
      {"POSDevices", {"Serial Port Setting", "", "", false}},
  };
  // The two orders together visit the seven nodes and reach them from different neighbours.
  // QLXSeries_2.CD_1, for example, follows a TCP/IP printer in the first order and a class node in
  // the second.
  const std::vector<std::vector<std::string>> orders = {
      {"QLXSeries_1", "QLXSeries_2.CD_1", "POSPrinter", "QLXSeries_1.CD_1", "QLXSeries_2", "POSDevices"},
      {"QLXSeries_2", "QLXSeries_1.CD_1", "Cash Drawer", "QLXSeries_2.CD_1", "QLXSeries_1", "POSPrinter"},
  };
  for (const auto& order : orders) {
    for (const std::string& node : order) {
      Select(node);
      const Expected& e = expected.at(node);
      EXPECT_EQ(S().At(Win::kPortGroup).text, e.caption) << node;
      EXPECT_EQ(S().At(Win::kPortLine).text, e.portLine) << node;
      EXPECT_EQ(S().SelectedText(Win::kBaudList), e.baud) << node;
      EXPECT_EQ(S().At(Win::kAddress).visible, e.address) << node;
      EXPECT_EQ(S().At(Win::kAddress).text, e.address ? "10.0.0.5" : "") << node;
      EXPECT_EQ(S().At(Win::kBaudList).visible, !e.address) << node;
    }
  }
  // Moving through the nodes without typing must not raise the question about unsaved settings,
  // nor report a failed write.
  EXPECT_TRUE(box.shown.empty());
}

// Test Connection and Print Test Page are there for a printer (its alias and drawers too) and
// report a failure as a warning in words.
TEST_F(RegistrarWindowLogic, PrinterChecksFollowTheSelectionAndReportInWords) {
  AddComPrinter("QLXSeries_1", "COM1");
  AddDrawer("QLXSeries_1.CD_1", "2", "COM1");
  Start();
  // The class nodes stand for no single printer, so there is nothing to open or print on.
  for (const char* node : {"POSDevices", "POSPrinter", "Cash Drawer"}) {
    Select(node);
    EXPECT_FALSE(S().At(Win::kTestConnection).enabled) << node;
    EXPECT_FALSE(S().At(Win::kPrintTestPage).enabled) << node;
  }
  for (const char* node : {"QLXSeries_1", "QLXSeries_1.CD_1"}) {
    Select(node);
    EXPECT_TRUE(S().At(Win::kTestConnection).enabled) << node;
    EXPECT_TRUE(S().At(Win::kPrintTestPage).enabled) << node;
  }
  // No service object is registered in this store: Open says so.
  dlg->Click(Win::kTestConnection);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].caption, "Test Connection");
  EXPECT_EQ(box.shown[0].icon, ui::Icon::Warning);
  // Only the start of the message is compared, so the test does not depend on the result number.
  EXPECT_EQ(box.shown[0].text.rfind("Open failed (result ", 0), 0u) << box.shown[0].text;
}

// An address typed and not saved is not lost when another node is picked: the user is asked.
TEST_F(RegistrarWindowLogic, AnUnsavedAddressIsOfferedBeforeTheSelectionMoves) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.5");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  Start();
  for (const ui::Answer answer : {ui::Answer::No, ui::Answer::Yes}) {
    Select("QLXSeries_1");
    box.shown.clear();
    dlg->FocusIn(Win::kAddress);
    dlg->Type(Win::kAddress, "10.0.0.7");
    // The answer must be queued before Select, because the question is asked while the selection
    // is moving.
    box.answers = {answer};
    Select("POSPrinter");
    // At least one message and not exactly one: after Yes the save can add a message of its own.
    // The question is the first of them.
    ASSERT_GE(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Save the TCP/IP settings typed for QLXSeries_1 (10.0.0.7, port 9100)?");
    EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "PrinterIPAddress"), answer == ui::Answer::Yes ? "10.0.0.7" : "10.0.0.5");
  }
  // Nothing typed: nothing asked.
  Select("QLXSeries_1");
  box.shown.clear();
  dlg->FocusIn(Win::kAddress);
  // Entering the box makes Save available but changes no text. The question therefore depends on
  // the typed values, not on whether Save is enabled.
  Select("POSPrinter");
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(RegistrarWindowLogic, DrawerLeftOnAnOldPortTakesItsPrintersAgain) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.9");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  AddDrawer("QLXSeries_1.CD_1", "2", "Standard TCP/IP Printer");
  Set(DrawerKey("QLXSeries_1.CD_1"), "PrinterIPAddress", "10.0.0.5");
  Set(DrawerKey("QLXSeries_1.CD_1"), "PortNumber", "9100");
  AddComPrinter("QLXSeries_2", "USB001");  // renamed by the port library: left alone
  AddDrawer("QLXSeries_2.CD_1", "2", "COM10");
  Start();
  Select("QLXSeries_1.CD_1");
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PrinterIPAddress"), "10.0.0.9");
  EXPECT_EQ(S().At(Win::kAddress).text, "10.0.0.9");
  Select("QLXSeries_2.CD_1");
  EXPECT_EQ(Get(DrawerKey("QLXSeries_2.CD_1"), "Port"), "COM10");
  EXPECT_TRUE(box.shown.empty());
}

// Two settings are involved: the COM name stored for a printer and its drawers, and the device
// file that name stands for, kept under DosDevices. The first belongs to one printer, while the
// second holds for whatever uses the name.
TEST_F(RegistrarWindowLogic, ComPortAndDeviceOfASerialPrinter) {
  // ttyUSB0 is present; COM3 stands for it by DosDevices. COM1 is the built-in ttyS0.
  std::filesystem::create_directories(sysfs_ + "/class/tty/ttyUSB0/device");
  Set("SOFTWARE\\QLX\\DosDevices", "COM3", "/dev/ttyUSB0");
  AddComPrinter("QLXSeries_1", "COM1");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "1");
  AddDrawer("QLXSeries_1.CD_1", "2", "COM1");
  AddComPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  AddComPrinter("QLXSeries_3", "USB001");
  Start();
  Select("QLXSeries_1");
  EXPECT_TRUE(S().At(Win::kComList).visible && S().At(Win::kComList).enabled);
  EXPECT_EQ(S().SelectedText(Win::kComList), "COM1");
  EXPECT_EQ(S().At(Win::kComList).items,
            (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
  EXPECT_EQ(S().SelectedText(Win::kDeviceList), "/dev/ttyS0");  // listed though no UART is behind it
  EXPECT_EQ(S().At(Win::kDeviceList).items, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));

  // Another COM name: the printer and its drawer open it.
  dlg->Pick(Win::kComList, 2);
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "Port"), "COM3");
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "Port"), "COM3");
  EXPECT_EQ(S().At(Win::kPortLine).text, " Port :  COM3");
  EXPECT_EQ(S().SelectedText(Win::kDeviceList), "/dev/ttyUSB0");

  // The device a COM name stands for, chosen from the present ones.
  Select("QLXSeries_1");
  // Back to COM1 first, so that the device picked next is mapped to COM1. From here on COM1 and
  // COM3 stand for the same device, and that is allowed.
  dlg->Pick(Win::kComList, 0);
  dlg->Pick(Win::kDeviceList, 1);
  EXPECT_EQ(Get("SOFTWARE\\QLX\\DosDevices", "COM1"), "/dev/ttyUSB0");
  // The mapping is also asked for through the registry library's own lookup, so the value is known
  // to have a form that the lookup understands and not just the expected text.
  EXPECT_EQ(reg::DeviceFileForDosName("COM1"), "/dev/ttyUSB0");

  // The drawer panel shows its printer's current port and device, not to be changed there.
  Select("QLXSeries_1.CD_1");
  EXPECT_EQ(S().At(Win::kPortLine).text, " Port :  COM1");
  EXPECT_EQ(S().SelectedText(Win::kDeviceList), "/dev/ttyUSB0");
  EXPECT_FALSE(S().At(Win::kComList).enabled || S().At(Win::kDeviceList).enabled);
  // A TCP/IP printer, and a USB printer the port library renamed, have no COM name.
  for (const char* printer : {"QLXSeries_2", "QLXSeries_3"}) {
    Select(printer);
    EXPECT_FALSE(S().At(Win::kComList).visible || S().At(Win::kDeviceList).visible) << printer;
  }
  EXPECT_TRUE(box.shown.empty());

  // Without write access: told, and the panel shows what is stored.
  std::filesystem::create_directories(sysfs_ + "/class/tty/ttyACM0/device");
  // As root the body runs in a forked child, where a failed EXPECT would not reach this process
  // and changes to the window or the box are lost. The body therefore checks with plain conditions
  // and returns a different number for each failure; 0 means that it passed.
  const int status = ReadOnly([this] {
    box.shown.clear();
    Start();
    Select("QLXSeries_1");
    dlg->Pick(Win::kComList, 3);
    if (box.shown.size() != 1 || box.shown[0].text != "Could not update the Printer Registry value!!") return 1;
    // After the refused write the list must go back from COM4 to COM1, or the panel would show a
    // port that the printer does not have.
    if (S().SelectedText(Win::kComList) != "COM1" || S().At(Win::kPortLine).text != " Port :  COM1") return 2;
    dlg->Pick(Win::kDeviceList, 0);  // /dev/ttyACM0
    if (box.shown.size() != 2 || box.shown[1].text != CouldNotMapText("COM1", "/dev/ttyACM0")) return 3;
    return S().SelectedText(Win::kDeviceList) == "/dev/ttyUSB0" ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

// The Add Cash Drawer dialog must open with the right printer already chosen, whether a printer or
// one of its drawers is selected.
TEST_F(RegistrarWindowLogic, AddCashDrawerStartsOnTheSelectedPrinter) {
  AddComPrinter("QLXSeries_1");
  AddDrawer("QLXSeries_1.CD_1", "2");
  AddDrawer("QLXSeries_1.CD_2", "5");
  AddComPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  Start();
  for (const char* node : {"QLXSeries_2", "QLXSeries_1.CD_1"}) {
    Select(node);
    std::string shown;
    // These steps run while the dialog is open, so they have to be set before the command. They
    // note the printer shown and then cancel, leaving the store as it was for the next round.
    drawerSteps = [&](CAddCashDrawer& d) {
      shown = d.State().SelectedText(CAddCashDrawer::kPrinterList);
      d.Click(CAddCashDrawer::kCancel);
    };
    dlg->Command(Win::kAddCashDrawer);
    // The first 11 characters are the printer's name: QLXSeries_1.CD_1 gives QLXSeries_1, and
    // QLXSeries_2 is 11 characters long already.
    EXPECT_EQ(shown, std::string(node).substr(0, 11));
  }
}

// The stored count is 1 but the one drawer is CD_2. A delete that counted from CD_1 up to the
// stored number would miss it and leave a drawer without a printer, so the drawers have to be
// found by their keys.
TEST_F(RegistrarWindowLogic, DeletePrinterWhoseOnlyDrawerIsTheSecond) {
  AddComPrinter("QLXSeries_1");
  AddComPrinter("QLXSeries_2");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "1");
  AddDrawer("QLXSeries_1.CD_2", "5");
  AddDrawer("QLXSeries_2.CD_1", "2");
  Start();
  Select("QLXSeries_1");
  box.answers = {ui::Answer::No};
  dlg->Command(Win::kDeletePrinter);  // asked first: No keeps everything
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text,
            "Delete the printer QLXSeries_1 and its cash drawer QLXSeries_1.CD_2? Applications can no longer open "
            "what is deleted.");
  EXPECT_EQ(box.shown[0].buttons, ui::Buttons::YesNo);
  EXPECT_TRUE(RegKeyExists(PrinterKey("QLXSeries_1")) && RegKeyExists(DrawerKey("QLXSeries_1.CD_2")));
  EXPECT_EQ(Children("POSPrinter").size(), 2u);
  // No answer is queued this time and the delete goes ahead: the recording box lets a question
  // pass once the queued answers are used up. Later tests rely on this when they delete without
  // setting an answer.
  dlg->Command(Win::kDeletePrinter);
  EXPECT_EQ(box.shown.size(), 2u);
  EXPECT_FALSE(RegKeyExists(PrinterKey("QLXSeries_1")));
  EXPECT_FALSE(RegKeyExists(DrawerKey("QLXSeries_1.CD_2")));
  EXPECT_FALSE(Get(kPrinterClassKey, "QLXSeries_1"));
  EXPECT_EQ(Children("POSPrinter"), std::vector<std::string>{"QLXSeries_2"});
  EXPECT_EQ(Children("Cash Drawer"), std::vector<std::string>{"QLXSeries_2.CD_1"});
  // The selection moves to a printer that still exists, so the commands and the panel do not go on
  // working with the deleted one.
  EXPECT_EQ(dlg->Tree().Text(dlg->Tree().selected), "QLXSeries_2");
  EXPECT_EQ(dlg->Printers().size(), 1u);

  // The class node: told to pick a printer. An alias: told so, and nothing is deleted.
  Select("POSPrinter");
  dlg->Command(Win::kDeletePrinter);
  EXPECT_EQ(box.Last()->text, "Error - Select printer device from POS device tree");
  Select("QLXSeries_2");
  // The alias has the same text as its printer, so looking it up by name would give the printer
  // node. It is reached as the printer's first child.
  dlg->SelectNode(dlg->Tree().FirstChild(dlg->FindNode("QLXSeries_2")));
  dlg->Command(Win::kDeletePrinter);
  EXPECT_EQ(box.Last()->text, "Select POSPrinter device!!");
  EXPECT_TRUE(RegKeyExists(PrinterKey("QLXSeries_2")));
}

// The printer is added through the wizard, so this covers the entries that the wizard itself
// writes, including a list value for each drawer. Deleting has to remove the keys and those list
// values, or an application could still find a name that leads nowhere.
TEST_F(RegistrarWindowLogic, DeletePrinterWithItsWizardAliases) {
  Start();
  AddComPrinterByWizard("COM1", 2);
  ASSERT_EQ(TextValues(kDrawerClassKey).size(), 2u);
  Select("QLXSeries_1");
  dlg->Command(Win::kDeletePrinter);
  EXPECT_EQ(box.Last()->text,
            "Delete the printer QLXSeries_1 and its cash drawers QLXSeries_1.CD_1 and QLXSeries_1.CD_2? "
            "Applications can no longer open what is deleted.");
  EXPECT_EQ(CountSubkeys(kPrinterClassKey), 0u);
  EXPECT_EQ(CountSubkeys(kDrawerClassKey), 0u);
  EXPECT_FALSE(Get(kPrinterClassKey, "QLXSeries_1"));
  EXPECT_TRUE(TextValues(kDrawerClassKey).empty());  // no list value names a deleted drawer
  EXPECT_TRUE(Children("POSPrinter").empty());
  EXPECT_TRUE(Children("Cash Drawer").empty());
  EXPECT_FALSE(S().At(Win::kDeletePrinter).enabled);

  dlg->Command(Win::kAddCashDrawer);  // greyed: nothing happens
  // The delete question was the last message before this command, and the count is still the same,
  // so the greyed command showed nothing.
  EXPECT_EQ(box.shown.size(), 2u);
}

// Three stored counts for printers with one drawer each: 0 must not go below zero, 2 goes down to
// 1, and the text two is no number and is left as it is.
TEST_F(RegistrarWindowLogic, DeleteCashDrawerNeverCountsBelowZero) {
  AddComPrinter("QLXSeries_1");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "0");
  AddDrawer("QLXSeries_1.CD_1", "2");
  AddComPrinter("QLXSeries_2");
  Set(PrinterKey("QLXSeries_2"), "NoOfCashDrawer", "2");
  AddDrawer("QLXSeries_2.CD_1", "2");
  AddComPrinter("QLXSeries_3");
  Set(PrinterKey("QLXSeries_3"), "NoOfCashDrawer", "two");
  AddDrawer("QLXSeries_3.CD_1", "2");
  Start();
  Select("QLXSeries_1");
  dlg->Command(Win::kDeleteCashDrawer);
  EXPECT_EQ(box.Last()->text, "Select Cash Drawer device!!");
  Set(kDrawerClassKey, "QLXSeries_1.CD_1", "QLXSeries_1.CD_1");
  // Till names the same drawer under another value name. It has to go with the drawer, so the
  // clean-up must match on a value's data and not on its name alone.
  Set(kDrawerClassKey, "Till", "QLXSeries_1.CD_1");
  Set(kDrawerClassKey, "QLXSeries_2.CD_1", "QLXSeries_2.CD_1");
  Select("QLXSeries_1.CD_1");
  box.answers = {ui::Answer::No};
  dlg->Command(Win::kDeleteCashDrawer);
  EXPECT_EQ(box.Last()->text,
            "Delete the cash drawer QLXSeries_1.CD_1 of the printer QLXSeries_1? Applications can no longer open it.");
  EXPECT_TRUE(RegKeyExists(DrawerKey("QLXSeries_1.CD_1")));
  for (const char* drawer : {"QLXSeries_1.CD_1", "QLXSeries_2.CD_1", "QLXSeries_3.CD_1"}) {
    Select(drawer);
    dlg->Command(Win::kDeleteCashDrawer);
    EXPECT_FALSE(RegKeyExists(DrawerKey(drawer)));
  }
  EXPECT_TRUE(TextValues(kDrawerClassKey).empty());  // the list values naming them went too
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"), "0");
  // The count is lowered by one and not worked out again from the keys: this printer has no drawer
  // left, yet 2 becomes 1.
  EXPECT_EQ(Get(PrinterKey("QLXSeries_2"), "NoOfCashDrawer"), "1");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_3"), "NoOfCashDrawer"), "two");
  EXPECT_TRUE(Children("Cash Drawer").empty());
  EXPECT_FALSE(S().At(Win::kDeleteCashDrawer).enabled);
}

TEST_F(RegistrarWindowLogic, AddCashDrawerRebuildsTheNodes) {
  Start();
  dlg->Command(Win::kAddCashDrawer);  // greyed on an empty store
  EXPECT_TRUE(box.shown.empty());
  AddComPrinter("QLXSeries_1");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "0");
  // The running window read the store before the printer was added behind its back. It is dropped
  // and started again so that the tree has the printer and the command is enabled.
  dlg = nullptr;
  Start();
  // Add is clicked with the dialog's starting choices. The new drawer gets the first number, CD_1,
  // and the printer's count goes from 0 to 1.
  drawerSteps = [](CAddCashDrawer& d) { d.Click(CAddCashDrawer::kAdd); };
  dlg->Command(Win::kAddCashDrawer);
  EXPECT_EQ(Children("Cash Drawer"), std::vector<std::string>{"QLXSeries_1.CD_1"});
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"), "1");
  EXPECT_TRUE(S().At(Win::kDeleteCashDrawer).enabled);
}

// An ordinary user who declines elevation can still look at everything. Each attempt to change
// something must end in a message, with the tree, the panel and the store as they were.
TEST_F(RegistrarWindowLogic, ReadOnlyStoreLeavesTheTree) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.5");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  Set(PrinterKey("QLXSeries_1"), "NoOfCashDrawer", "1");
  AddDrawer("QLXSeries_1.CD_1", "2");
  Set(DrawerKey("QLXSeries_1.CD_1"), "Pin Enable/Disable", "0");
  const int status = ReadOnly([this]() -> int {
    // The window is built here with its own launcher, so that the number of elevation requests can
    // be checked: one at start-up, and none for the failed writes later.
    test::FixedLauncher declined(shell::kErrorCancelled);
    CRegistrarDlg::Dialogs none;
    CRegistrarDlg window(box, declined, none);
    window.StartUp({"--flag"});
    if (window.CloseRequested() || declined.calls != 1) return 1;  // declined: stays open
    // The messages in the order of the steps below, compared as a whole, so an extra, missing or
    // repeated one fails. Each delete question is answered yes by default, and the refusal comes
    // after it.
    const std::vector<std::string> expected = {
        "Delete the cash drawer QLXSeries_1.CD_1 of the printer QLXSeries_1? Applications can no longer open it.",
        "Could not delete registry. Please check the permissions!!",
        "Could not update the Cash Drawer Registry value!!",
        "Could not update the Printer Registry value!!",
        "Could not update the Printer Registry value!!",
        "Delete the printer QLXSeries_1 and its cash drawer QLXSeries_1.CD_1? Applications can no longer open what "
        "is deleted.",
        "Could not delete registry. Please check the permissions!!"};
    window.SelectNode(window.FindNode("QLXSeries_1.CD_1"));
    window.Command(Win::kDeleteCashDrawer);
    window.Click(Win::kPin3Enabled);
    if (!window.State().At(Win::kPin3Disabled).checked) return 2;  // back to what is stored
    window.SelectNode(window.FindNode("QLXSeries_1"));
    // Entering the box is enough to make Save clickable. Nothing is typed, but the save still
    // tries to write and so meets the read-only store.
    window.FocusIn(Win::kAddress);
    window.Click(Win::kSave);
    window.Command(Win::kDeletePrinter);
    std::vector<std::string> texts;
    for (const auto& s : box.shown) texts.push_back(s.text);
    if (texts != expected) return 3;
    const DeviceTree& tree = window.Tree();
    // A node must go only after its key is gone. Had the window removed nodes first, the tree
    // would now lack a printer or a drawer that is still stored.
    if (tree.Children(window.PrinterNode()).size() != 1 || tree.Children(window.DrawerNode()).size() != 1) return 4;
    return window.Printers().size() == 1 ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  // Checked in the test process and against the store itself, apart from what the window in the
  // body believed.
  EXPECT_TRUE(RegKeyExists(PrinterKey("QLXSeries_1")));
  EXPECT_TRUE(RegKeyExists(DrawerKey("QLXSeries_1.CD_1")));
}

// The two outcomes that the other tests do not reach: the elevated start succeeds, or the
// administrator check cannot be made at all.
TEST_F(RegistrarWindowLogic, ElevationOutcomes) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to test an ordinary user";
  const int status = ReadOnly([this] {
    // A launcher answer of 0 means that the elevated program was started. This window then asks to
    // close, so that two copies do not stay open side by side.
    test::FixedLauncher ran(0);
    CRegistrarDlg::Dialogs none;
    CRegistrarDlg window(box, ran, none);
    window.StartUp({});
    return window.CloseRequested() && ran.calls == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);

  // The administrator test itself fails (the store's folder cannot be searched): told, then on.
  const std::string hidden = root_ + "/hidden";
  // The folder is made by root and opened to its owner alone, so the user that ReadOnly switches
  // to cannot search it.
  std::filesystem::create_directories(hidden);
  ::chmod(hidden.c_str(), 0700);
  // The store path is changed inside the forked child, so the environment of the test process
  // keeps pointing at the fixture's own store.
  const int failed = ReadOnly([&] {
    ::setenv("QLX_REGISTRY", (hidden + "/registry.db").c_str(), 1);
    ui::RecordingMessageBox seen;
    test::FixedLauncher never(0);
    CRegistrarDlg::Dialogs none;
    CRegistrarDlg window(seen, never, none);
    window.StartUp({});
    const bool told = seen.shown.size() == 1 && seen.shown[0].caption == "Error" &&
                      seen.shown[0].text == "IsRunAsAdmin failed w/err 0x00000005" &&
                      seen.shown[0].icon == ui::Icon::Error;
    // After the error message the window stays open and does not ask for elevation, because it
    // never learned whether elevation is needed.
    return told && !window.CloseRequested() && never.calls == 0 ? 0 : 1;
  });
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace qlx::registrar
