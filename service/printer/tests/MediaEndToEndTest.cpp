// Bar codes, bitmaps and statistics end to end: qlx-pos drives the control object, the service
// object prints over TCP to qlx-printer-sim, and the receipts it renders are read back with
// zbarimg; statistics come back from a simulated printer on a serial line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/automation/Automation.h"
#include "platform/common/DeviceValues.h"
#include "service/frame/tests/TestSupport.h"
#include "testsupport/Simulator.h"
#include "testsupport/StatusRequests.h"

extern char** environ;

namespace qlx::so {
namespace {

using namespace std::string_literals;

using test::ReadFile;
using test::Spawn;
using test::WaitExit;

// Starts the simulator with the given listener options and waits for its ready file.
class SimulatedPrinter : public test::PrivateStore {
 protected:
  void StartSimulator(std::vector<std::string> listeners) {
    ASSERT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllRegisterServer"), com::S_OK);
    capture_ = root_ + "/capture.bin";
    paper_ = root_ + "/paper";
    mkdir(paper_.c_str(), 0700);
    // Every listener on a port of its own, so simulators of tests running side by side never meet.
    std::vector<std::string> args = {QLX_SIM_PROGRAM, "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0"};
    args.insert(args.end(), listeners.begin(), listeners.end());
    for (const std::string& a : {"--capture"s, capture_, "--out"s, paper_}) args.push_back(a);
    ASSERT_TRUE(sim_.Start(args, root_)) << "the simulator did not start";
  }
  void TearDown() override {
    sim_.Stop();
    PrivateStore::TearDown();
  }
  std::string RunScript(const std::string& script) { return test::RunPosScript(QLX_POS_PROGRAM, root_, script); }
  // What zbarimg reads from a picture: "TYPE:data" lines, empty when nothing decodes.
  std::string ZbarRead(const std::string& png) {
    const std::string out = root_ + "/zbar.out";
    const pid_t pid = Spawn({"/usr/bin/zbarimg", "--quiet", "-Supca.enable", "-Supce.enable", png}, out);
    WaitExit(pid);
    return ReadFile(out);
  }
  void AddTcpPrinter(const std::string& port) {
    AddPrinter("QLXSeries_1", "Standard TCP/IP Printer");
    SetValue(kKey, "PortNumber", port);
    SetValue(kKey, "PrinterIPAddress", "127.0.0.1");
  }

  static constexpr char kKey[] = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
  test::SimulatorProcess sim_;
  std::string capture_, paper_;
};

// Every supported symbology printed by the simulator decodes to the data sent (PDF417 aside:
// zbarimg does not read it).
TEST_F(SimulatedPrinter, EverySymbologyDecodes) {
  StartSimulator({"--tcp", "127.0.0.1:0"});
  AddTcpPrinter(sim_.Value("tcp"));
  struct Case {
    int symbology;
    std::string data, read;
  } cases[] = {
      {101, "036000291452", "UPC-A:036000291452"},
      {102, "01234565", "UPC-E:01234565"},
      {103, "96385074", "EAN-8:96385074"},
      {104, "4006381333931", "EAN-13:4006381333931"},
      {106, "12345670", "I2/5:12345670"},
      {107, "A40156B", "Codabar:A40156B"},
      {108, "QLX-39 TEST", "CODE-39:QLX-39 TEST"},
      {109, "QLX93", "CODE-93:QLX93"},
      {110, "QLX-128 RECEIPT 42", "CODE-128:QLX-128 RECEIPT 42"},
      {110, "Receipt 42", "CODE-128:Receipt 42"},
      {204, "https://qlx.example/r/0042", "QR-Code:https://qlx.example/r/0042"},
  };
  std::string script = "printer Open QLXSeries_1\nprinter ClaimDevice 1000\nprinter set DeviceEnabled 1\n";
  for (const auto& c : cases)
    script += "printer PrintBarCode 2 \"" + c.data + "\" " + std::to_string(c.symbology) +
              " 80 2 -2 -13\nprinter PrintNormal 2 \"\\n\\n\\e|fP\"\n";
  script += "printer Close\n";
  const std::string out = RunScript(script);
  EXPECT_EQ(out.find("-> 1"), std::string::npos) << out;
  sim_.Stop();
  int page = 1;
  for (const auto& c : cases) {
    char name[32];
    std::snprintf(name, sizeof name, "/receipt-%04d.png", page++);
    EXPECT_EQ(ZbarRead(paper_ + name), c.read + "\n") << c.symbology;
  }
}


// The demo receipt's top and bottom: a PNG logo as a raster image, a Code 128 bar code that
// still decodes from the picture.
TEST_F(SimulatedPrinter, LogoAndBarCodeReceipt) {
  StartSimulator({"--tcp", "127.0.0.1:0"});
  AddTcpPrinter(sim_.Value("tcp"));
  SetValue(kKey, "PictureBrightness", "002");
  const std::string out = RunScript(
      "printer Open QLXSeries_1\nprinter ClaimDevice 1000\nprinter set DeviceEnabled 1\n"
      "printer PrintBitmap 2 \"" QLX_MEDIA_TEST_DATA "/logo.png\" -11 -2\n"
      "printer PrintNormal 2 \"\\e|cAThank you\\n\\n\"\n"
      "printer PrintBarCode 2 \"RCPT-0042\" 110 60 2 -2 -13\n"
      "printer PrintNormal 2 \"\\n\\n\\e|fP\"\nprinter Close\n");
  for (const std::string call : {"PrintBitmap", "PrintBarCode"})
    EXPECT_NE(out.find("printer " + call + " -> 0\n"), std::string::npos) << out;
  sim_.Stop();
  // Without the delivery requests that follow each send.
  test::StatusRequestFilter requests;
  std::string answers;
  const std::string capture = requests.Take(ReadFile(capture_), answers);
  // 384 x 96 as it is: 48 bytes a row, 96 rows, centred, then back to the left.
  EXPECT_NE(capture.find("\x1B\x61\x01\x1D\x76\x30\x00\x30\x00\x60\x00"s), std::string::npos);
  EXPECT_NE(capture.find("\x1B\x61\x00\x1D\x48\x02"s), std::string::npos);
  EXPECT_EQ(ZbarRead(paper_ + "/receipt-0001.png"), "CODE-128:RCPT-0042\n");
}

// Statistics over a serial line: the Equipment block carries what the printer answers.
TEST_F(SimulatedPrinter, StatisticsCarryThePrintersIdentity) {
  const std::string link = root_ + "/printer-tty";
  StartSimulator({"--tcp", "127.0.0.1:0", "--pty", link, "--serial", "SN<&>42", "--firmware", "2.05 QLX80"});
  AddPrinter("QLXSeries_1", "COM7");
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM7", link);
  const std::string out = RunScript(
      "printer Open QLXSeries_1\nprinter ClaimDevice 1000\nprinter set DeviceEnabled 1\n"
      "printer RetrieveStatistics \"PaperCutCount\"\n"
      "printer set AsyncMode 1\nprinter RetrieveStatistics \"U_\"\nprinter Close\n");
  const std::string equipment =
      "<SerialNumber>SN&lt;&amp;&gt;42</SerialNumber>\\n<FirmwareRevision>2.05 QLX80</FirmwareRevision>";
  const size_t first = out.find("printer RetrieveStatistics -> 0 ");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(equipment), out.find("<SerialNumber>", first)) << out;
  // Queued requests bring no reply back: the texts are those of the earlier capture.
  const size_t second = out.find("printer RetrieveStatistics -> 0 ", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find("<SerialNumber>2.05 QLX80</SerialNumber>", second), std::string::npos) << out;
}

// Over TCP the answers come back on the print connection and are read there too.
TEST_F(SimulatedPrinter, StatisticsOverTcpCarryThePrintersIdentity) {
  StartSimulator({"--tcp", "127.0.0.1:0", "--serial", "SN42", "--firmware", "2.05 QLX80"});
  AddTcpPrinter(sim_.Value("tcp"));
  const std::string out = RunScript(
      "printer Open QLXSeries_1\nprinter ClaimDevice 1000\nprinter set DeviceEnabled 1\n"
      "printer RetrieveStatistics \"PaperCutCount\"\nprinter Close\n");
  EXPECT_NE(out.find("<SerialNumber>SN42</SerialNumber>\\n<FirmwareRevision>2.05 QLX80</FirmwareRevision>"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace qlx::so
