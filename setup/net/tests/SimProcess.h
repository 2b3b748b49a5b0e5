#pragma once
// qlx-printer-sim on loopback for Setup's network tests: ephemeral ports, the access code in a
// file, captures of the print bytes and of the datagrams it received, and its control socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "setup/net/NetSettings.h"

extern "C" char** environ;

namespace qlx::setup::net::testing {

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline const char* kSimAccessCode = "Ab3#9";
inline const char* kSimMac = "02:51:4C:58:00:07";

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/qlx-setupnet-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    std::ofstream(dir / "code") << kSimAccessCode << "\n";
    std::vector<std::string> args = {QLX_SIM_EXE, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0",
                                     "--udp", "127.0.0.1:0", "--mac", kSimMac,
                                     "--access-code-file", (dir / "code").string(),
                                     "--ready", (dir / "ready").string(),
                                     "--capture", (dir / "capture").string(),
                                     "--udp-capture", (dir / "udp.hex").string(),
                                     "--control", (dir / "ctl").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the simulator");
    if (!WaitFor([&] { return std::filesystem::exists(dir / "ready"); }))
      throw std::runtime_error("simulator did not come up");
    std::istringstream in(Slurp(dir / "ready"));
    std::string key, value;
    while (in >> key >> value) {
      if (key == "tcp") tcp = static_cast<uint16_t>(std::stoi(value));
      if (key == "status") status = static_cast<uint16_t>(std::stoi(value));
      if (key == "udp") udp = static_cast<uint16_t>(std::stoi(value));
    }
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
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

  // One control command; the answer up to and including "ok" or "error: ...".
  std::string Control(const std::string& command) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "ctl").string();
    std::memcpy(addr.sun_path, path.data(), path.size());
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string line = command + "\n";
      (void)!write(fd, line.data(), line.size());
      char buf[512];
      while (answer.find("ok\n") == std::string::npos && answer.find("error") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
      }
    }
    close(fd);
    return answer;
  }

  std::string Capture() const { return Slurp(dir / "capture"); }
  std::string Datagrams() const { return Slurp(dir / "udp.hex"); }

  std::filesystem::path dir;
  uint16_t tcp = 0, status = 0, udp = 0;

 private:
  pid_t pid_ = -1;
};

// A socket bound on loopback (port 0: any free port); a stream socket also listens.
inline int BoundSocket(int type, const char* addr, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (type == SOCK_STREAM) listen(fd, 4);
  return fd;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A loopback port on which nothing listens.
inline uint16_t ClosedPort() {
  const int fd = BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
  const uint16_t port = PortOf(fd);
  close(fd);
  return port;
}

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

}  // namespace qlx::setup::net::testing
