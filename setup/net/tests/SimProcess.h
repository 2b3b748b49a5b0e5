#pragma once
// qlx-printer-sim on loopback for Setup's network tests: ephemeral ports, the access code in a
// file, captures of the print bytes and of the datagrams it received, and its control socket;
// and the shared loopback and wait helpers under the names these tests use.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/net/NetSettings.h"
#include "testsupport/Loopback.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"
#include "tools/qlx-printer-sim/NetControl.h"

namespace qlx::setup::net::testing {

using qlx::test::ReadFile;
using qlx::test::WaitFor;

inline const char* kSimAccessCode = "Ab3#9";
inline const char* kSimMac = "02:51:4C:58:00:07";

// Bytes as the simulator's datagram capture writes them.
inline std::string HexLine(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out + "\n";
}

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extra = {}) {
    std::ofstream(dir / "code") << kSimAccessCode << "\n";
    std::vector<std::string> args = {QLX_SIM_EXE, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0",
                                     "--udp", "127.0.0.1:0", "--mac", kSimMac,
                                     "--access-code-file", (dir / "code").string(),
                                     "--capture", (dir / "capture").string(),
                                     "--udp-capture", (dir / "udp.hex").string(),
                                     "--control", (dir / "ctl").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!sim_.Start(args, dir.string())) throw std::runtime_error("simulator did not come up");
    tcp = sim_.Port("tcp");
    status = sim_.Port("status");
    udp = sim_.Port("udp");
  }

  // Settings that reach this simulator on loopback, with short waits.
  NetSettings Settings() const {
    NetSettings s;
    s.discoveryAddress = "127.0.0.1";
    s.discoveryPort = udp;
    s.statusPort = status;
    s.rawPort = tcp;
    s.accessCode = kSimAccessCode;
    s.connectTimeoutMs = 2000;
    s.statusPollMs = 20;
    s.parameterWaitMs = 2000;
    s.rebootDelayMs = 50;
    s.rebootWaitMs = 1500;    // the simulator is away for one second
    s.rescanWaitMs = 300;
    s.rescanAttempts = 5;
    s.selfTestTimeoutMs = 5000;
    return s;
  }

  // One control command; the simulator's answer ("ok" or "error: ..." last).
  std::string Control(const std::string& command) const {
    std::string answer;
    qlx::sim::SendControlCommand((dir / "ctl").string(), command, answer);
    return answer;
  }

  std::string Capture() const { return ReadFile(dir / "capture"); }
  std::string Datagrams() const { return ReadFile(dir / "udp.hex"); }
  // Every datagram sent to the simulator before this call, once it has read them all: it reads
  // its one socket in order, so they are in its capture once a marker sent now is.
  std::string DatagramsSoFar() const {
    const std::string marker = "end of the test's datagrams";
    const int fd = qlx::test::BoundSocket(SOCK_DGRAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(udp);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    const std::string line = HexLine(marker);
    std::string all;
    if (!WaitFor([&] { return (all = Datagrams()).find(line) != std::string::npos; }))
      return all + "(the simulator never read the marker)";
    return all.substr(0, all.find(line));
  }

  const qlx::test::TempDir folder{"qlx-setupnet"};
  const std::filesystem::path dir = folder.path();
  uint16_t tcp = 0, status = 0, udp = 0;

 private:
  qlx::test::SimulatorProcess sim_;  // after the folder: stopped before the folder goes
};

using qlx::test::BoundSocket;
using qlx::test::ClosedPort;
using qlx::test::PortOf;

}  // namespace qlx::setup::net::testing
