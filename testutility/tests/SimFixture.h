#pragma once
// A private registry with the service object registered, and qlx-printer-sim on a pseudo-terminal
// standing in for the serial printer QLXSeries_1 and its drawer QLXSeries_1.CD_1 (port COM7).
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "opos/tests/Fixture.h"
#include "platform/common/DeviceValues.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"
#include "tools/qlx-printer-sim/NetControl.h"
#include "testsupport/Deadlines.h"

namespace qlx::testutility::test {

using qlx::test::ReadFile;
using qlx::test::Spawn;
using qlx::test::WaitExit;

inline constexpr char kPrinterKey[] = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
inline constexpr char kDrawerKey[] = QLX_SERVICE_OPOS_KEY "\\CashDrawer\\QLXSeries_1.CD_1";

class SimulatedPrinter : public opos::test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    RegisterService();
  }
  void TearDown() override {
    StopSimulator();
    PrivateStore::TearDown();
  }

  // Starts the simulator and registers the printer and its drawer on its serial line.
  void StartSimulator() {
    capture_ = root_ + "/capture.bin";
    paper_ = root_ + "/paper";
    control_ = root_ + "/sim.sock";
    const std::string tty = root_ + "/printer-tty";
    mkdir(paper_.c_str(), 0700);
    ASSERT_TRUE(sim_.Start({QLX_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0",
                            "--pty", tty, "--capture", capture_, "--out", paper_, "--control", control_},
                           root_))
        << "the simulator did not start";
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM7", tty);
    AddPrinter("QLXSeries_1", "COM7");
    AddDrawer("QLXSeries_1.CD_1", "COM7");
  }
  void StopSimulator() { sim_.Stop(); }
  // The printer vanishes at once, without writing anything more.
  void KillSimulator() { sim_.Stop(SIGKILL); }
  // A state change or fault through the simulator's control socket ("cover open", ...).
  void Send(const std::string& command) {
    std::string answer;
    ASSERT_EQ(qlx::sim::SendControlCommand(control_, command, answer), 0) << answer;
  }
  // The bytes the printer received, waiting up to ms for `part` to be among them.
  std::string Captured(const std::string& part = {}, int ms = 5000) {
    std::string bytes = ReadFile(capture_);
    for (int waited = 0; bytes.find(part) == std::string::npos && waited < ms; waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      bytes = ReadFile(capture_);
    }
    return bytes;
  }
  // Waits until the printer has read n partial cuts, so every receipt before them is on paper.
  bool WaitForCuts(size_t n, int ms = qlx::test::Ms(qlx::test::kBytesDeadline)) {
    const std::string cut = "\x1D\x56\x01";
    for (int waited = 0;; waited += 20) {
      const std::string bytes = ReadFile(capture_);
      size_t count = 0;
      for (size_t at = bytes.find(cut); at != std::string::npos; at = bytes.find(cut, at + 1)) ++count;
      if (count >= n) return true;
      if (waited >= ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // What zbarimg reads from a receipt picture: "TYPE:data" lines, empty when nothing decodes.
  std::string ZbarRead(int receipt) {
    char name[32];
    std::snprintf(name, sizeof name, "/receipt-%04d.png", receipt);
    const std::string out = root_ + "/zbar.out";
    WaitExit(Spawn({"/usr/bin/zbarimg", "--quiet", paper_ + name}, out));
    return ReadFile(out);
  }

  qlx::test::SimulatorProcess sim_;
  std::string capture_, paper_, control_;
};

}  // namespace qlx::testutility::test
