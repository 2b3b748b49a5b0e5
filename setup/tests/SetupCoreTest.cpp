#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"
#include "setup/SetupCore.h"
#include "setup/UsbArrival.h"
#include "setup/tests/RasterFixtures.h"
#include "setup/tests/SetupFixture.h"

namespace qlx::setup {
namespace {

// The USB helpers of the fixture without a CUPS server.
class UsbTest : public test::SetupFixture {
 protected:
  void SetUp() override { TempStore::SetUp(); }
  void TearDown() override { TempStore::TearDown(); }
};

TEST_F(UsbTest, PresenceTestFindsTheConnectedPrinterAndItsComPort) {
  std::string com = "unchanged";
  EXPECT_EQ(FindUsbPrinter(com), 0);
  UsbPrinter("1-2", 0);
  EXPECT_EQ(FindUsbPrinter(com), 1);
  EXPECT_EQ(com, "COM10");
  // An old instance whose device does not open, listed after the current one, decides: not found.
  UsbPrinter("1-3", 1, false, "ZZOLD");
  EXPECT_EQ(FindUsbPrinter(com), 0);
}

TEST_F(UsbTest, ArrivalSourceReportsOnlyThePrinterPluggedInAfterTheStart) {
  UsbPrinter("1-2", 0);  // already there: not an arrival
  auto source = MakeSysfsArrivalSource(sysfs_);
  ASSERT_TRUE(source->Start());
  std::string name;
  EXPECT_FALSE(source->Poll(name));
  WriteFile(sysfs_ + "/bus/usb/devices/1-4/idVendor", "046d\n");  // a mouse
  WriteFile(sysfs_ + "/bus/usb/devices/1-4/idProduct", "c077\n");
  EXPECT_FALSE(source->Poll(name));
  UsbPrinter("1-5", 1);
  EXPECT_TRUE(source->Poll(name));
  EXPECT_EQ(name, "1-5");
  EXPECT_FALSE(source->Poll(name));
}

TEST_F(UsbTest, DriverFilesComeFromBesideTheProgramElseFromTheInstalledPackage) {
#ifdef QLX_DRIVER_PACKAGE_DIR
  EXPECT_EQ(SetupSettings::Load(root_ + "/usr/bin").driverPackage, QLX_DRIVER_PACKAGE_DIR);
#endif
  std::filesystem::create_directories(root_ + "/build/bin/driver");
  EXPECT_EQ(SetupSettings::Load(root_ + "/build/bin").driverPackage, root_ + "/build/bin/driver");
}

TEST_F(UsbTest, VirtualComDriverIsAUdevRuleForThePrintersIds) {
  SetupSettings s = SetupSettings::Load(root_);
  s.udevRules = root_ + "/rules";
  s.printerGroup = "lp\"; RUN+=\"/bin/sh";  // not a group name: the rule keeps lp
  FileChanges changes;
  ASSERT_TRUE(InstallVirtualComDriver(s, changes));
  const std::string rule = test::ReadFile(s.udevRules + "/60-qlx-printer.rules");
  EXPECT_NE(rule.find("ATTRS{idVendor}==\"1cbe\", ATTRS{idProduct}==\"0002\", GROUP=\"lp\", MODE=\"0660\", "
                      "SYMLINK+=\"qlx-usb%n\""),
            std::string::npos)
      << rule;
  EXPECT_EQ(rule.find("RUN"), std::string::npos);
}

TEST_F(UsbTest, StatusMonitorOnlyWherePresentWithAnAutostartEntry) {
  SetupSettings s = SetupSettings::Load(root_);
  s.statusMonitor = root_ + "/stm/" + kStatusMonitorName;
  s.autostart = root_ + "/autostart";
  std::vector<std::string> started;
  const Starter record = [&](const std::string& p) { started.push_back(p); };
  FileChanges changes;
  EXPECT_FALSE(InstallStatusMonitorProgram(s, root_ + "/drivers", record, changes));
  EXPECT_FALSE(std::filesystem::exists(s.autostart + "/qlx-status-monitor.desktop"));
  StatusMonitor();
  ASSERT_TRUE(InstallStatusMonitorProgram(s, root_ + "/drivers", record, changes));
  const std::string program = root_ + "/drivers/STM/" + kStatusMonitorName;
  EXPECT_EQ(started, std::vector<std::string>{program});
  const std::string entry = test::ReadFile(s.autostart + "/qlx-status-monitor.desktop");
  EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=QLXVersion - 1.01.011\n"), std::string::npos) << entry;
}

// Undo gives a file back its earlier content, or removes it where there was none; Keep leaves the
// new content and no saved copy.
TEST_F(UsbTest, FileChangesAreUndoneOrKept) {
  const std::string had = root_ + "/had", made = root_ + "/made";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep" : "undo");
    WriteFile(had, "earlier");
    std::filesystem::remove(made);
    {
      FileChanges changes;
      ASSERT_TRUE(changes.Note(had));
      ASSERT_TRUE(changes.Note(made));
      std::filesystem::remove(had);  // replaced by a new file, as an install writes it
      WriteFile(had, "new");
      WriteFile(made, "new");
      if (keep) changes.Keep();
    }  // neither kept nor undone: undone at the end
    EXPECT_EQ(test::ReadFile(had), keep ? "new" : "earlier");
    EXPECT_EQ(std::filesystem::exists(made), keep);
    EXPECT_FALSE(std::filesystem::exists(had + ".qlx-undo"));
  }
}

TEST_F(UsbTest, PortSelectionPreselectsThePortKindAndChecksTheKind) {
  spooler::TcpPortRecord r;
  r.portName = r.hostAddress = r.ipAddress = "192.168.1.50";
  ASSERT_EQ(spooler::AddTcpPort(r), 0);
  struct Case {
    const char* kind;
    const char* preselected;
    bool createVisible;
    bool lptAccepted;
  };
  // OK takes only a port of the chosen kind: a network printer installed on LPT1 would print
  // nowhere after a success message.
  for (const Case c : {Case{"COM", "COM1:", false, false}, Case{"TCPIP", "192.168.1.50", true, false},
                       Case{"LPT", "LPT1:", false, true}, Case{"UTP", "", false, true},
                       Case{"tcpip", "192.168.1.50", true, false}}) {
    SCOPED_TRACE(c.kind);
    PortSelection ports(c.kind);
    ASSERT_TRUE(ports.Fill());
    EXPECT_EQ(ports.SelectedPort(), c.preselected);
    EXPECT_EQ(ports.Preselected() >= 0, *c.preselected != '\0');
    EXPECT_EQ(ports.CreatePortVisible(), c.createVisible);
    int com1 = -1, ip = -1, file = -1, lpt1 = -1;
    for (size_t i = 0; i < ports.Entries().size(); ++i) {
      const auto& e = ports.Entries()[i];
      if (e.name == "COM1:") com1 = static_cast<int>(i);
      if (e.name == "192.168.1.50") ip = static_cast<int>(i);
      if (e.name == "FILE:") file = static_cast<int>(i);
      if (e.name == "LPT1:") lpt1 = static_cast<int>(i);
    }
    ports.Select(lpt1);
    EXPECT_EQ(ports.CurrentPortText(), "LPT1: (Local Port)");
    EXPECT_EQ(ports.Accepts(), c.lptAccepted);
    ASSERT_GE(com1, 0);
    ASSERT_GE(ip, 0);
    // A COM name shows the device it stands for.
    EXPECT_EQ(ports.Entries()[static_cast<size_t>(com1)].text, "COM1: (Local Port) on /dev/ttyS0");
    // Configure Port: serial ports for COM, IP addresses for the others.
    const bool com = std::string(c.kind) == "COM";
    EXPECT_EQ(ports.ConfigurablePort(com1), com ? "COM1:" : "");
    EXPECT_EQ(ports.ConfigurablePort(ip), com ? "" : "192.168.1.50");
    EXPECT_EQ(ports.ConfigurablePort(file), "");
    const bool utp = std::string(c.kind) == "UTP";
    ports.Select(com1);
    EXPECT_EQ(ports.Accepts(), com || utp);
    ports.Select(ip);
    EXPECT_EQ(ports.Accepts(), !com && std::string(c.kind) != "LPT");
    EXPECT_FALSE(ports.KindHint().empty());
  }
}

}  // namespace
}  // namespace qlx::setup
