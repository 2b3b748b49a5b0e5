// The add-printer wizard through the main window's Add Printer command.
#include <sys/stat.h>

#include "platform/sync/Sync.h"
#include "registrar/PortDiscovery.h"
#include "registrar/tests/WindowFixture.h"

namespace qlx::registrar {
namespace {

using test::Com;
using test::Win;

// Runs the wizard's logic without widgets, mostly from the main window's Add Printer command to
// the values stored. Each test installs wizardSteps, which the fixture calls when the command
// opens the wizard; the steps choose a port kind, fill the page and finish or cancel. The main
// window then stores the device and updates its tree, or shows a message, and tests check all
// three. Steps stay installed until replaced, so a command issued again repeats them.
class RegistrarWizard : public test::Window {
 protected:
  void AddUsbPrinter() {
    wizardSteps = [](CPrinterWizard1& w) {
      w.Next();  // "USB" is the preselected port
      EXPECT_EQ(w.Current(), CPrinterWizard1::kUsbPage);
      // Position 2 stands for brightness 3, stored as "003".
      w.usbPage.Pick(CADDPRINTER::kBrightness, 2);
      w.Finish();
    };
    dlg->Command(Win::kAddPrinter);
  }
  // Returns the messages in the order shown, so one comparison also catches an unexpected extra
  // one.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : box.shown) out.push_back(s.text);
    return out;
  }
};

constexpr char kEnsure[] = "Please ensure that during <Add Printer> operation there is only one QLXSeries printer attached..";

TEST_F(RegistrarWizard, NextPrinterNumberFillsTheGap) {
  EXPECT_EQ(NextPrinterNumber(), '1');
  AddComPrinter("QLXSeries_1");
  AddComPrinter("QLXSeries_3");
  // Only the numbers 1 to 9 are handed out, so 10 fills no slot, and it must not be mistaken for 1
  // by its first digit.
  AddComPrinter("QLXSeries_10");
  EXPECT_EQ(NextPrinterNumber(), '2');
  for (int n : {2, 4, 5, 6, 7, 8}) AddComPrinter("QLXSeries_" + std::to_string(n));
  EXPECT_EQ(NextPrinterNumber(), '9');
  AddComPrinter("QLXSeries_9");
  // A null character means that no number is free. QLXSeries_10 exists as well, but the nine
  // single digits alone decide this.
  EXPECT_EQ(NextPrinterNumber(), '\0');
}

TEST_F(RegistrarWizard, FirstComPrinterWithDefaults) {
  Start();
  AddComPrinterByWizard("COM3", 0, [](CSelectPrinterModel& page) {
    // The order differs from the main window's list, where position 0 is Xon/Xoff; here position 0
    // stores "001".
    page.Pick(Com::kHandShake, 0);  // RTS/CTS
    page.Pick(Com::kBaud, 1);
  });
  EXPECT_EQ(Texts(), std::vector<std::string>{kEnsure});
  const std::string key = PrinterKey("QLXSeries_1");
  auto v = Values(key);
  EXPECT_EQ(v["Port"], "COM3");
  EXPECT_EQ(v["HandShake"], "001");
  EXPECT_EQ(v["BaudRate"], "9600");
  EXPECT_EQ(v["NoOfCashDrawer"], "0");
  EXPECT_EQ(v["Service"], ServicePath());
  // The service path is built from the current directory, so it depends on where the program is
  // started.
  EXPECT_EQ(ServicePath(), (std::filesystem::current_path() / "QLXSeriesServicePOSPrinter.dll").string());
  // A new printer gets an alias equal to its own name, stored as a value beside its key.
  EXPECT_EQ(Get(kPrinterClassKey, "QLXSeries_1"), "QLXSeries_1");
  EXPECT_EQ(Get(kPrinterClassKey, "CP"), "0");
  EXPECT_EQ(Children("POSPrinter"), std::vector<std::string>{"QLXSeries_1"});
  EXPECT_TRUE(S().At(Win::kDeletePrinter).enabled);
  EXPECT_TRUE(S().At(Win::kAddCashDrawer).enabled);
  // The new printer is the one selected and shown.
  EXPECT_EQ(dlg->Tree().Text(dlg->Tree().selected), "QLXSeries_1");
  EXPECT_EQ(S().At(Win::kPortLine).text, " Port :  COM3");
}

TEST_F(RegistrarWizard, ComPrinterWithTwoDrawers) {
  Start();
  AddComPrinterByWizard("COM2", 2, [](CSelectPrinterModel& page) {
    // With two drawers there is no pin to choose: the first takes pin 2 and the second pin 5.
    EXPECT_FALSE(page.State().At(Com::kConnector).enabled);
    page.Type(Com::kOn1, "25");
    page.Type(Com::kOn2, "30");
    page.Type(Com::kOff2, "40");
    // Enabling the status of the second drawer also selects its high level, which ends up as "Pin3
    // Status" 1 below.
    page.Click(Com::kEnabled2);
    EXPECT_TRUE(page.State().At(Com::kHigh2).checked);
  });
  EXPECT_EQ(Values(DrawerKey("QLXSeries_1.CD_1"))["ConnectorPin"], "2");
  EXPECT_EQ(Values(DrawerKey("QLXSeries_1.CD_1"))["PulseOnTime"], "25");
  auto cd2 = Values(DrawerKey("QLXSeries_1.CD_2"));
  EXPECT_EQ(cd2["ConnectorPin"], "5");
  EXPECT_EQ(cd2["Pin3 Status"], "1");
  EXPECT_EQ(cd2["PulseOffTime"], "40");
  EXPECT_EQ(Children("Cash Drawer"), (std::vector<std::string>{"QLXSeries_1.CD_1", "QLXSeries_1.CD_2"}));
  EXPECT_TRUE(S().At(Win::kDeleteCashDrawer).enabled);
}

TEST_F(RegistrarWizard, SecondNumberGoesBetweenOneAndThree) {
  AddComPrinter("QLXSeries_1");
  AddComPrinter("QLXSeries_3");
  Start();
  AddComPrinterByWizard("COM2", 0);
  // The free number 2 is reused, but the node is appended to the tree rather than sorted in, so it
  // comes after QLXSeries_3.
  EXPECT_EQ(Children("POSPrinter"), (std::vector<std::string>{"QLXSeries_1", "QLXSeries_3", "QLXSeries_2"}));
  EXPECT_EQ(Get(PrinterKey("QLXSeries_2"), "Port"), "COM2");
}

TEST_F(RegistrarWizard, CancelOnPageTwoLeavesOnlyThePageCode) {
  Start();
  wizardSteps = [](CPrinterWizard1& w) {
    // The page code belongs to the printer class and not to the new printer, so it is kept even
    // though the wizard is cancelled later.
    w.portPage.Pick(CPortSelection::kPageCode, 1);
    w.portPage.Click(CPortSelection::kCom);
    w.Next();
    EXPECT_EQ(w.Current(), CPrinterWizard1::kComPage);
    w.Cancel();
  };
  dlg->Command(Win::kAddPrinter);
  EXPECT_EQ(Values(kPrinterClassKey), (std::map<std::string, std::string>{{"CP", "1"}}));
  EXPECT_EQ(CountSubkeys(kPrinterClassKey), 0u);
  // Even the drawer class key must not come into being through a cancelled wizard.
  EXPECT_FALSE(RegKeyExists(kDrawerClassKey));
  EXPECT_FALSE(S().At(Win::kPrinterList).enabled);
  EXPECT_TRUE(dlg->Printers().empty());
}

TEST_F(RegistrarWizard, TcpIpPrinter) {
  Start();
  wizardSteps = [this](CPrinterWizard1& w) {
    w.portPage.Click(CPortSelection::kTcpIp);
    w.Next();
    // The page opens with usable defaults for both fields.
    EXPECT_EQ(w.tcpIpPage.State().At(CTCPIPPort::kAddress).text, kDefaultPrinterAddress);
    EXPECT_EQ(w.tcpIpPage.State().At(CTCPIPPort::kPortNumber).text, "9100");
    // What the printer cannot be reached at keeps the page open, with the field named.
    for (const auto& [address, port] : {std::pair<const char*, const char*>{"127.0.0.999", "9100"},
                                        {"printer.local", "9100"},
                                        {"127.0.0.1", "9999x"}}) {
      // Both fields are set in every round, so just one of them is wrong at a time and the message
      // must name that one.
      w.tcpIpPage.Type(CTCPIPPort::kAddress, address);
      // The page is stricter than ParseNumber, which would read "9999x" as 9999; here trailing
      // text refuses the whole entry.
      w.tcpIpPage.Type(CTCPIPPort::kPortNumber, port);
      w.Finish();
      EXPECT_FALSE(w.Finished()) << address << " " << port;
      EXPECT_EQ(box.Last()->text.rfind(std::string(address) == "127.0.0.1" ? "Port Number \"9999x\""
                                                                          : "Printer IP Address \"" +
                                                                                std::string(address) + "\"",
                                       0),
                0u)
          << box.Last()->text;
    }
    w.tcpIpPage.Type(CTCPIPPort::kAddress, "127.0.0.1 ");
    w.tcpIpPage.Type(CTCPIPPort::kPortNumber, "9100");
    w.Finish();
    EXPECT_TRUE(w.Finished());
  };
  dlg->Command(Win::kAddPrinter);
  EXPECT_EQ(box.shown.size(), 4u);  // the reminder and the three refusals
  auto v = Values(PrinterKey("QLXSeries_1"));
  EXPECT_EQ(v["Port"], "Standard TCP/IP Printer");
  EXPECT_EQ(v["PrinterIPAddress"], "127.0.0.1");
  EXPECT_EQ(v["PortNumber"], "9100");
  // The drawer count is written for COM printers and the symbolic name for USB printers, so a
  // TCP/IP printer has neither.
  EXPECT_EQ(v.count("NoOfCashDrawer"), 0u);
  EXPECT_EQ(v.count("Symbolicname"), 0u);
}

TEST_F(RegistrarWizard, ComPageShowsAndMapsTheDeviceOfEachComName) {
  // The device entries are made before the wizard opens, so that its COM page can list them.
  std::filesystem::create_directories(sysfs_ + "/class/tty/ttyUSB0/device");
  std::filesystem::create_directories(sysfs_ + "/class/tty/ttyACM0/device");
  Start();
  std::vector<std::string> ports, devicesOfCom2;
  std::string deviceOfCom10;
  AddComPrinterByWizard("COM2", 0, [&](CSelectPrinterModel& page) {
    // Copied out of the page, because the lists change with later picks and the wizard is gone by
    // the time they are compared.
    ports = page.State().At(Com::kPort).items;
    devicesOfCom2 = page.State().At(Com::kDevice).items;
    EXPECT_EQ(page.State().SelectedText(Com::kDevice), "/dev/ttyS1");
    // Positions count from 0 over COM1 to COM6, so position 6 is the first name after them.
    page.Pick(Com::kPort, 6);  // COM10, the ACM device's own name
    deviceOfCom10 = page.State().SelectedText(Com::kDevice);
    // Back to COM2 first, since the device list follows the chosen port and the next pick has to
    // apply to COM2.
    page.Pick(Com::kPort, 1);
    // Position 2 is /dev/ttyUSB0, after COM2's own /dev/ttyS1 and /dev/ttyACM0.
    page.Pick(Com::kDevice, 2);  // COM2 is to stand for the USB serial adapter
    EXPECT_FALSE(RegKeyExists("SOFTWARE\\QLX\\DosDevices"));  // not before Finish
  });
  EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM10", "COM20"}));
  EXPECT_EQ(devicesOfCom2, (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyACM0", "/dev/ttyUSB0"}));
  EXPECT_EQ(deviceOfCom10, "/dev/ttyACM0");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "Port"), "COM2");
  EXPECT_EQ(Get("SOFTWARE\\QLX\\DosDevices", "COM2"), "/dev/ttyUSB0");
  // The lookup used for opening ports must follow the stored mapping, not just the registry value
  // exist.
  EXPECT_EQ(reg::DeviceFileForDosName("COM2"), "/dev/ttyUSB0");

  // Keeping the device the name stands for writes no mapping.
  AddComPrinterByWizard("COM3", 0);
  EXPECT_FALSE(Get("SOFTWARE\\QLX\\DosDevices", "COM3"));
}

TEST_F(RegistrarWizard, AddedDevicesGetTheirClaimLockFiles) {
  Start();
  AddComPrinterByWizard("COM1", 1);  // no claim folder: the package is not set up, nothing said
  EXPECT_EQ(box.shown.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(sync::ClaimFolder()));

  // From here on the claim folder exists, so adding devices is expected to create lock files in
  // it.
  ASSERT_EQ(::mkdir(sync::ClaimFolder().c_str(), 0750), 0);
  AddComPrinterByWizard("COM2", 2);
  for (const char* name : {"QLXSeries_2", "QLXSeries_2.CD_1", "QLXSeries_2.CD_2"})
    EXPECT_TRUE(std::filesystem::is_regular_file(sync::ClaimFilePath(name))) << name;
  // Two reminders, one for each printer added, and no warning.
  EXPECT_EQ(box.shown.size(), 2u);
  sync::NamedClaim claim;
  // Taking the claim shows that the file is usable under the drawer's name, not merely present.
  EXPECT_EQ(claim.Acquire("QLXSeries_2.CD_2"), sync::NamedClaim::Result::Acquired);

  // A drawer added later gets one too; where the folder refuses, the user is told what to run.
  drawerSteps = [](CAddCashDrawer& d) { d.Click(CAddCashDrawer::kAdd); };
  // The new drawer goes to the selected printer. QLXSeries_1 already has CD_1 from the first
  // wizard run, so this one becomes CD_2.
  Select("QLXSeries_1");
  dlg->Command(Win::kAddCashDrawer);
  EXPECT_TRUE(std::filesystem::is_regular_file(sync::ClaimFilePath("QLXSeries_1.CD_2")));
  // A directory occupying the file's name makes creating the lock file fail even when the tests
  // run as root, which permission bits would not ensure.
  std::filesystem::create_directory(sync::ClaimFilePath("QLXSeries_3"));
  AddComPrinterByWizard("COM3", 0);
  EXPECT_EQ(box.Last()->icon, ui::Icon::Warning);
  EXPECT_EQ(box.Last()->text.rfind("Added QLXSeries_3, but applications cannot claim it yet: ", 0), 0u)
      << box.Last()->text;
  EXPECT_NE(box.Last()->text.find("Run \"qlx-reg claims\" as root"), std::string::npos);
  EXPECT_TRUE(RegKeyExists(PrinterKey("QLXSeries_3")));  // the printer itself is stored
}

TEST_F(RegistrarWizard, UsbPrintersByInterfacePath) {
  Start();
  AddUsbPrinter();  // nothing attached
  EXPECT_EQ(box.Last()->text, "ERROR : Printer is not attached");
  EXPECT_EQ(box.Last()->icon, ui::Icon::Error);
  // The refused printer leaves no key behind.
  EXPECT_EQ(CountSubkeys(kPrinterClassKey), 0u);

  UsbPrinter("1-1", "SN42");
  AddUsbPrinter();
  auto v = Values(PrinterKey("QLXSeries_1"));
  EXPECT_EQ(v["Symbolicname"], "\\\\.\\usb#vid_1cbe&pid_0002#sn42#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(v["Port"], "COM10");
  EXPECT_EQ(v["PictureBrightness"], "003");
  EXPECT_EQ(v.count("NoOfCashDrawer"), 0u);

  // The same printer again is refused.
  AddUsbPrinter();
  EXPECT_EQ(box.Last()->text, "Error - Printer already exist");
  // A printer is recognised by its interface path, so the repeated run adds no second key.
  EXPECT_EQ(CountSubkeys(kPrinterClassKey), 1u);

  // Another one, with another path, is added.
  Unplug("1-1");
  UsbPrinter("1-2", "SN43");
  AddUsbPrinter();
  EXPECT_EQ(Get(PrinterKey("QLXSeries_2"), "Symbolicname"),
            "\\\\.\\usb#vid_1cbe&pid_0002#sn43#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(Children("POSPrinter"), (std::vector<std::string>{"QLXSeries_1", "QLXSeries_2"}));
}

TEST_F(RegistrarWizard, NinePrintersRefuseATenth) {
  for (int n = 1; n <= 9; ++n) AddComPrinter("QLXSeries_" + std::to_string(n));
  Start();
  bool ran = false;
  wizardSteps = [&](CPrinterWizard1&) { ran = true; };
  dlg->Command(Win::kAddPrinter);
  // The limit is checked before the wizard opens. The reminder is not shown either, and no page
  // code is written.
  EXPECT_FALSE(ran);
  EXPECT_EQ(Texts(), std::vector<std::string>{kNinePrinters});
  EXPECT_EQ(box.Last()->icon, ui::Icon::Error);
  EXPECT_FALSE(Get(kPrinterClassKey, "CP"));
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "Port"), "COM1");
}

TEST_F(RegistrarWizard, ReadOnlyStoreAddsNothing) {
  AddComPrinter("QLXSeries_1");
  const int status = ReadOnly([this] {
    // Started inside the read-only run, so the window itself has to cope with a store it cannot
    // write.
    Start();
    AddComPrinterByWizard("COM2", 1);
    // Last() is tested first, so a run without any message counts as a failure instead of
    // dereferencing null.
    const bool told = box.Last() && box.Last()->text == kCouldNotCreate;
    // The tree and the printer list must still agree with the store: a failed add may leave no
    // node or record for the second printer.
    return told && Children("POSPrinter") == std::vector<std::string>{"QLXSeries_1"} && dlg->Printers().size() == 1
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CountSubkeys(kPrinterClassKey), 1u);
}

}  // namespace
}  // namespace qlx::registrar
