/*
 * Checks the spooler's port list, queue names, error texts and printer calls from the outside,
 * through registry settings and return codes. The port tests run on a temporary store whose
 * registry keys and sysfs tree decide which ports exist. The printer tests build on the same
 * fixture and add a private CUPS server, started after the store is ready and destroyed before the
 * store is torn down. Within a printer test the order matters: a driver is added first, then
 * printers that name it and a port, then the calls that read or change them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/tests/PrivateCupsd.h"
#include "testsupport/Loopback.h"

namespace qlx::spooler {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. The order of the ports is kept, so callers can check it.
std::vector<std::string> PortNames() {
  std::vector<PortInfo> ports;
  EXPECT_EQ(EnumPorts(ports), 0);
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

// The address doubles as the port's name, which is why the tests look the port up by its address.
// The port argument is 32 bits wide so that 70000 arrives whole; in 16 bits it would wrap to 4464,
// a valid port.
TcpPortRecord Tcp(const std::string& ip, uint32_t port = 9100) {
  TcpPortRecord r;
  r.portName = r.hostAddress = r.ipAddress = ip;
  r.portNumber = port;
  return r;
}

class PortsTest : public qlx::test::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(kSettingsKey, key), 0);
    // Places the output of FILE: under the test's root, so the expected file URI can be built from
    // root_.
    ASSERT_EQ(key.SetString("FileOutput", root_ + "/file-port.prn"), 0);
  }
};

TEST_F(PortsTest, LocalPortsThenTcpPortsEachOnceWithTheirUris) {
  // DosDevices gets no COM10 entry below, so COM10: has to come from this folder; it maps to
  // /dev/ttyACM0.
  std::filesystem::create_directories(sysfs_ + "/class/tty/ttyACM0/device");  // a USB serial printer
  reg::Key dos;
  ASSERT_EQ(reg::Key::Create("SOFTWARE\\QLX\\DosDevices", dos), 0);
  // COM1 is a name the list has anyway, so its mapping must change the device without listing the
  // port twice. COM7 is listed only through its mapping.
  ASSERT_EQ(dos.SetString("COM1", "/tmp/qlx-sim-tty"), 0);
  ASSERT_EQ(dos.SetString("COM7", "/dev/ttyUSB3"), 0);

  EXPECT_EQ(AddTcpPort(Tcp("192.168.1.50")), 0);
  // The name alone makes a duplicate, even with another port number. The first record stays as it
  // was: the URI checked below still ends in 9100.
  EXPECT_EQ(AddTcpPort(Tcp("192.168.1.50", 9101)), kErrorAlreadyExists);
  // The comparison includes the order: local ports come first, and COM10: follows COM7: by number,
  // where a plain text sort would put it ahead of COM2:.
  EXPECT_EQ(PortNames(), (std::vector<std::string>{"LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:",
                                                   "COM7:", "COM10:", "FILE:", "192.168.1.50"}));

  struct Case {
    const char* port;
    long rc;
    std::string uri;
  };
  const Case cases[] = {
      {"com1:", 0, "serial:/tmp/qlx-sim-tty?baud=19200+bits=8+parity=none+flow=soft"},
      {"COM10:", 0, "serial:/dev/ttyACM0?baud=19200+bits=8+parity=none+flow=soft"},
      {"LPT2:", 0, "parallel:/dev/lp1"},
      {"FILE:", 0, "file://" + root_ + "/file-port.prn"},
      {"192.168.1.50", 0, "socket://192.168.1.50:9100"},
      {"COM11:", kErrorUnknownPort, ""},
      {"10.0.0.9", kErrorUnknownPort, ""},
  };
  for (const auto& c : cases) {
    std::string uri;
    EXPECT_EQ(DeviceUriForPort(c.port, uri), c.rc) << c.port;
    if (c.rc == 0) {
      EXPECT_EQ(uri, c.uri) << c.port;
    }
  }
  TcpPortRecord kept;
  // Tcp() sets none of the three fields checked here, so these are the defaults a caller gets.
  ASSERT_EQ(GetTcpPort("192.168.1.50", kept), 0);
  EXPECT_EQ(kept.snmpCommunity, "public");
  EXPECT_EQ(kept.snmpDevIndex, 1u);
  EXPECT_EQ(kept.protocol, kProtocolRaw);
}

TEST_F(PortsTest, AddPortRefusesWhatCannotBeAPort) {
  TcpPortRecord lpr = Tcp("10.1.2.3");
  lpr.protocol = kProtocolLpr;
  lpr.queue = "receipts";
  EXPECT_EQ(AddTcpPort(lpr), 0);
  std::string uri;
  EXPECT_EQ(DeviceUriForPort("10.1.2.3", uri), 0);
  // The queue takes the place of the port number: the 9100 that Tcp() filled in does not appear in
  // an lpd URI.
  EXPECT_EQ(uri, "lpd://10.1.2.3/receipts");
  for (const auto& bad : {Tcp(""), Tcp("10.1.2"), Tcp("10.1.2.300"), Tcp("printer.local"), Tcp("10.1.2.4", 0),
                          Tcp("10.1.2.4", 70000)}) {
    EXPECT_EQ(AddTcpPort(bad), kErrorInvalidParameter) << bad.portName << " " << bad.portNumber;
  }
  // The local monitor makes ports only for serial and parallel devices that exist.
  EXPECT_EQ(AddLocalPort(":"), kErrorInvalidParameter);
  EXPECT_EQ(AddLocalPort("COM1:"), kErrorAlreadyExists);
  EXPECT_EQ(AddLocalPort("COM15:"), 2);
  // An empty file serves as the mapped device, so the refusal of COM16: cannot be put down to a
  // missing target.
  const std::string tty = root_ + "/tty15";
  std::ofstream(tty) << "";
  reg::Key dos;
  ASSERT_EQ(reg::Key::Create("SOFTWARE\\QLX\\DosDevices", dos), 0);
  ASSERT_EQ(dos.SetString("COM16", tty), 0);
  EXPECT_EQ(AddLocalPort("COM16:"), kErrorAlreadyExists);  // a mapped name is listed already
}

// A run of unusable characters becomes one underscore and those at either end are dropped: in
// "Printer (Copy 2)" the space and bracket give one "_" and the closing bracket gives nothing. A
// name with no usable character yields an empty queue name, and a long one is cut to 127.
TEST(QueueName, DerivedFromThePrinterName) {
  EXPECT_EQ(QueueNameFor("QLX Thermal Printer"), "QLX_Thermal_Printer");
  EXPECT_EQ(QueueNameFor("QLX Thermal Printer (Copy 2)"), "QLX_Thermal_Printer_Copy_2");
  EXPECT_EQ(QueueNameFor("  a/b#c  "), "a_b_c");
  EXPECT_EQ(QueueNameFor("(( ))"), "");
  EXPECT_EQ(QueueNameFor(std::string(300, 'x')).size(), 127u);
}

// A print server that cannot be reached or accepts and never answers: every call gives up after
// the request time-out and says what happened in words.
TEST_F(PortsTest, UnansweringServerFailsAfterTheTimeOutInPlainWords) {
  reg::Key key;
  ASSERT_EQ(reg::Key::Create(kSettingsKey, key), 0);
  // Keeps the test short: with the default of 10 seconds, each call to the silent server would
  // take that long.
  ASSERT_EQ(key.SetString("RequestTimeout", "1"), 0);
  EXPECT_EQ(RequestTimeoutSeconds(), 1);

  // The kernel completes connections to a listening socket that nobody accepts.
  const int silent = qlx::test::BoundSocket(SOCK_STREAM);
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  const uint16_t closed = qlx::test::ClosedPort();
  struct Case {
    uint16_t port;
    std::string words;
  };
  for (const Case& c : {Case{qlx::test::PortOf(silent), "does not answer"}, Case{closed, "refuses connections"}}) {
    const std::string server = "127.0.0.1:" + std::to_string(c.port);
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    // libcups remembers the server it has once looked up, so changing the environment alone could
    // leave the second case talking to the first server.
    cupsSetServer(server.c_str());
    std::vector<PrinterInfo> printers;
    EXPECT_EQ(EnumPrinters(printers), kErrorSpoolerUnavailable);
    const std::string text = LastErrorText();
    // rfind with position 0 can match only at the start, so this tests for a prefix and lets more
    // detail follow.
    EXPECT_EQ(text.rfind("The print server at " + server + " " + c.words, 0), 0u) << text;
    EXPECT_EQ(ErrorText(kErrorSpoolerUnavailable), text);
    std::string name;
    EXPECT_EQ(GetDefaultPrinter(name), kErrorSpoolerUnavailable);
    // These are the system's texts for errno 0 and for a closed socket, which would tell a user
    // nothing about the server.
    EXPECT_EQ(LastErrorText().find("Success"), std::string::npos) << LastErrorText();
    EXPECT_EQ(LastErrorText().find("Bad file descriptor"), std::string::npos) << LastErrorText();
  }
  ::close(silent);
  ::unsetenv("CUPS_SERVER");
  // Null returns libcups to its default choice, so later tests in this process do not inherit the
  // dead address.
  cupsSetServer(nullptr);

  ASSERT_EQ(key.SetString("RequestTimeout", "0"), 0);  // out of range: the default
  EXPECT_EQ(RequestTimeoutSeconds(), 10);
}

// Against a CUPS server of the test's own.
class SpoolerTest : public PortsTest {
 protected:
  void SetUp() override {
    PortsTest::SetUp();
    cupsd_ = std::make_unique<testing::PrivateCupsd>(root_);
    // Start answers with the reason as text, empty on success, so a failed comparison prints why
    // the server did not come up.
    const std::string error = cupsd_->Start();
    ASSERT_EQ(error, "");
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(kSettingsKey, key), 0);
    ASSERT_EQ(key.SetString("ModelDirectory", root_ + "/model"), 0);
    ASSERT_EQ(key.SetString("FilterDirectory", cupsd_->FilterDir()), 0);
  }
  void TearDown() override {
    // The server was built on root_, so it goes before the base class tears that down.
    cupsd_.reset();
    PortsTest::TearDown();
  }

  DriverInfo Driver(const std::string& name) {
    DriverInfo d;
    d.name = name;
    d.dataFile = QLX_PPD;
    d.manufacturer = d.provider = "QLX-Series";
    // The vendor and product numbers return in the PPD's device ID as VID:1CBE and PID:0002.
    d.hardwareId = "USB\\VID_1CBE&PID_0002";
    d.driverVersion = "5.0.0.6";
    d.driverDate = "2009-06-15";
    return d;
  }

  std::unique_ptr<testing::PrivateCupsd> cupsd_;
};

// With the package installed, the machine's filter folder holds the package's filters too; the
// private server must still see only the machine's CUPS filters and what a test puts there, so a
// test that means the driver to be missing finds it missing. A stand-in for an installed
// machine's filter folder shows it without installing anything.
TEST_F(PortsTest, PrivateServerNeverTakesTheInstalledPackageFilters) {
  namespace fs = std::filesystem;
  const std::string installed = root_ + "/installed-filters";
  fs::create_directories(installed);
  for (const char* name : {"rastertoqlx", "texttoqlx", "texttopdf"}) {
    std::ofstream(installed + "/" + name) << "#!/bin/sh\ntouch '" << root_ << "/ran-" << name << "'\n";
    // Mode 0755: anyone may run the scripts, only the owner may write them.
    fs::permissions(installed + "/" + name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  }
  testing::PrivateCupsd cupsd(root_, installed);
  ASSERT_EQ(cupsd.Start(), "");
  std::vector<std::string> seen;
  for (const auto& e : fs::directory_iterator(cupsd.FilterDir())) seen.push_back(e.path().filename().string());
  EXPECT_EQ(seen, std::vector<std::string>{"texttopdf"});
  // A test that wants the driver copies the build's own in: a plain file, not a way into the
  // machine's folder that an overwrite would write through.
  std::ofstream(cupsd.FilterDir() + "/texttoqlx") << "#!/bin/sh\n";
  // "#!/bin/sh" and its newline take 10 characters, so "touch" at 10 means the installed script is
  // intact. Had the write gone through to it, only that first line would remain.
  EXPECT_EQ(qlx::test::ReadFile(installed + "/texttoqlx").find("touch"), 10u);
  ::unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}

TEST_F(SpoolerTest, DriverQueueAndDefaultPrinter) {
  ASSERT_EQ(AddPrinterDriver(Driver("Front \"Desk\"")), 0);
  const std::string ppd = DriverPpdPath("Front \"Desk\"");
  ASSERT_FALSE(ppd.empty());
  const std::string text = qlx::test::ReadFile(ppd);
  // A double quote ends a string in a PPD, so those in the name are written as single quotes.
  EXPECT_NE(text.find("*NickName: \"Front 'Desk'\""), std::string::npos);
  EXPECT_NE(text.find("*1284DeviceID: \"MFG:QLX-Series;MDL:Front 'Desk';CLS:PRINTER;VID:1CBE;PID:0002;\""),
            std::string::npos);
  EXPECT_NE(text.find("*FileVersion: \"5.0.0.6\""), std::string::npos);
  EXPECT_NE(text.find("*qlxHardwareId: \"USB\\VID_1CBE&PID_0002\""), std::string::npos);
  // Still a PPD CUPS accepts (the filter lives in the server's folder, not the system's).
  const std::string check = "cupstestppd -q -I filters '" + ppd + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;

  std::vector<PrinterInfo> printers;
  ASSERT_EQ(EnumPrinters(printers), 0);
  EXPECT_TRUE(printers.empty());
  std::string def;
  EXPECT_EQ(GetDefaultPrinter(def), 2);

  EXPECT_EQ(AddPrinter({"Front \"Desk\"", "FILE:", "Front \"Desk\""}), 0) << LastErrorText();
  EXPECT_EQ(AddPrinter({"Back Office", "LPT1:", "Front \"Desk\""}), 0) << LastErrorText();
  ASSERT_EQ(EnumPrinters(printers), 0);
  ASSERT_EQ(printers.size(), 2u);
  // Looks the printer up by queue name, so the order of the list does not matter. The quotes are
  // lost in the queue name but kept in the printer's name.
  const auto front = std::find_if(printers.begin(), printers.end(), [](auto& p) { return p.queue == "Front_Desk"; });
  ASSERT_NE(front, printers.end());
  EXPECT_EQ(front->name, "Front \"Desk\"");
  EXPECT_EQ(front->deviceUri, "file://" + root_ + "/file-port.prn");
  // The PPD's queue defaults: plain text at the receipt's 42 columns.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, "Front_Desk", nullptr);
  ASSERT_NE(dest, nullptr);
  const char* cpi = cupsGetOption("cpi", dest->num_options, dest->options);
  const char* lpi = cupsGetOption("lpi", dest->num_options, dest->options);
  EXPECT_STREQ(cpi ? cpi : "", "14.8");
  EXPECT_STREQ(lpi ? lpi : "", "7.5");
  // cpi and lpi point into dest, so it is freed only after the comparisons.
  cupsFreeDests(1, dest);

  ASSERT_EQ(SetDefaultPrinter("Back Office"), 0) << LastErrorText();
  ASSERT_EQ(GetDefaultPrinter(def), 0);
  EXPECT_EQ(def, "Back Office");
  ASSERT_EQ(SetDefaultPrinter("Front_Desk"), 0);  // the queue name finds it too
  ASSERT_EQ(GetDefaultPrinter(def), 0);
  EXPECT_EQ(def, "Front \"Desk\"");

  // Serial line settings follow into the queues on that port.
  ASSERT_EQ(AddPrinter({"Till", "COM2:", "Front \"Desk\""}), 0) << LastErrorText();
  SerialSettings s;
  s.baud = 115200;
  s.flow = "soft";
  // The Till queue exists already, so its stored URI has to be rewritten; bits and parity keep
  // their defaults.
  ASSERT_EQ(SetSerialSettings("COM2:", s), 0) << LastErrorText();
  ASSERT_EQ(EnumPrinters(printers), 0);
  const auto till = std::find_if(printers.begin(), printers.end(), [](auto& p) { return p.queue == "Till"; });
  ASSERT_NE(till, printers.end());
  EXPECT_EQ(till->deviceUri, "serial:/dev/ttyS1?baud=115200+bits=8+parity=none+flow=soft");
  s.baud = 1234;
  EXPECT_EQ(SetSerialSettings("COM2:", s), kErrorInvalidParameter);
  // s still holds the refused baud rate of 1234, so this also shows that the kind of port is
  // judged before the settings.
  EXPECT_EQ(SetSerialSettings("LPT1:", s), kErrorNotSupported);
}

TEST_F(SpoolerTest, AddPrinterFailuresLeaveNoQueue) {
  ASSERT_EQ(AddPrinterDriver(Driver("QLX")), 0);
  ASSERT_EQ(AddPrinter({"QLX Thermal Printer", "LPT1:", "QLX"}), 0) << LastErrorText();
  struct Case {
    PrinterRecord record;
    long rc;
  };
  // The first three collide with the existing printer by name, by name in another case, and by
  // queue name. The "Other" records each have one bad part, the port or the driver. "/// " leaves
  // nothing to make a queue name from.
  const Case cases[] = {
      {{"QLX Thermal Printer", "LPT1:", "QLX"}, kErrorPrinterAlreadyExists},
      {{"qlx thermal printer", "LPT1:", "QLX"}, kErrorPrinterAlreadyExists},
      {{"QLX_Thermal_Printer", "LPT1:", "QLX"}, kErrorPrinterAlreadyExists},  // same queue name
      {{"Other", "COM12:", "QLX"}, kErrorUnknownPort},
      {{"Other", "LPT1:", "No such driver"}, kErrorUnknownPrinterDriver},
      {{"", "LPT1:", "QLX"}, kErrorInvalidPrinterName},
      {{"/// ", "LPT1:", "QLX"}, kErrorInvalidPrinterName},
      {{"Tab\there", "LPT1:", "QLX"}, kErrorInvalidPrinterName},
  };
  for (const auto& c : cases) EXPECT_EQ(AddPrinter(c.record), c.rc) << c.record.name;
  std::vector<PrinterInfo> printers;
  ASSERT_EQ(EnumPrinters(printers), 0);
  EXPECT_EQ(printers.size(), 1u);

  cupsd_->Stop();
  // This record has a free name, a known port and a known driver, so the stopped server is the
  // only reason left to fail.
  EXPECT_EQ(AddPrinter({"Other", "LPT1:", "QLX"}), kErrorSpoolerUnavailable);
  EXPECT_EQ(EnumPrinters(printers), kErrorSpoolerUnavailable);
}

}  // namespace
}  // namespace qlx::spooler
