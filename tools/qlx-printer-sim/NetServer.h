#pragma once
// The simulator's channels: the TCP print port, the status port, the UDP configuration port, an
// optional pseudo-terminal serial line and the control socket, served by one poll() loop on one
// thread. Only that thread touches the SimPrinter, so the printer needs no lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NetConfig.h"
#include "SimPrinter.h"

namespace qlx::sim {

struct Endpoint {
  std::string host = "127.0.0.1";   // dotted IPv4, never resolved
  uint16_t port = 0;                // 0: the system picks a free port
};

// "ADDR:PORT" with a dotted IPv4 address and a port 0 to 65535.
std::optional<Endpoint> ParseEndpoint(std::string_view text);

struct NetOptions {
  Endpoint tcp{"127.0.0.1", 9100};
  Endpoint status{"127.0.0.1", 4000};
  Endpoint udp{"127.0.0.1", 3000};
  std::string ptyLink;              // empty: no serial line
  std::string readyFile;
  std::string captureFile;
  std::string udpCaptureFile;       // every datagram received on the UDP port, one hex line each
  std::string controlPath;          // empty: no control socket
  long drawerCloseAfterMs = -1;     // < 0: a kicked drawer stays open until told
  NetSecrets secrets;
  int rebootPauseMs = 1000;         // how long the network interface stays away on reboot
};

class NetServer {
 public:
  NetServer(NetOptions options, SimPrinter& printer);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Opens every listener, the serial line and the capture file, then writes the ready file.
  bool Start(std::string& error);
  // Serves until stopFd becomes readable (a signalfd or a pipe).
  void Run(int stopFd);

 private:
  using Clock = std::chrono::steady_clock;
  struct Conn {
    int fd = -1;
    Bytes in;
    Bytes out;
    bool closing = false;     // the peer finished sending: close once `out` is written
  };
  enum class Channel { None, Tcp, Pty };

  bool OpenListener(int type, const Endpoint& where, uint16_t& port, int& fd, std::string& error);
  bool SyncListeners(std::string& error);
  void CloseFd(int& fd);
  void ClosePrint();
  bool OpenPty(std::string& error);
  bool OpenControl(std::string& error);
  bool WriteReadyFile(std::string& error);

  void AcceptPrint();
  void ReadPrint(Channel channel);
  void FeedPrinter(Channel channel, BytesView data);
  void SendOnPrintChannel(Bytes bytes);
  void Queue(Channel channel, BytesView bytes);
  bool Flush(int fd, Bytes& out, bool socket);
  void Capture(BytesView data);

  void AcceptInto(int listenFd, std::vector<Conn>& conns);
  void ServeStatus(Conn& conn);
  void ServeControl(Conn& conn);
  std::string RunControl(std::string_view line);
  std::string NetStateText() const;
  void ServeUdp();
  void BeginReboot();
  void EndReboot();
  void CaptureDatagram(BytesView datagram);

  bool Stalled(Clock::time_point now) const { return now < stallUntil_; }

  NetOptions options_;
  SimPrinter& printer_;

  int tcpListen_ = -1, statusListen_ = -1, udp_ = -1, controlListen_ = -1;
  uint16_t tcpPort_ = 0, statusPort_ = 0, udpPort_ = 0;
  int ptyMaster_ = -1, ptySlave_ = -1;
  std::string ptySlaveName_;
  int capture_ = -1;
  int udpCapture_ = -1;
  std::string bootIp_;              // the address the print and status ports follow
  bool captureFailed_ = false;
  bool controlBound_ = false;

  Conn print_;
  Bytes ptyOut_;
  std::vector<Conn> statusConns_;
  std::vector<Conn> controlConns_;
  Channel lastActive_ = Channel::None;

  bool unplugged_ = false;
  Clock::time_point stallUntil_{};
  std::optional<Clock::time_point> drawerCloseAt_;
  std::optional<Clock::time_point> idleAt_;  // when the print channel counts as quiet
  static constexpr int kIdleAfterMs = 50;
  std::optional<Clock::time_point> rebootUntil_;
  std::optional<Clock::time_point> retryAt_;
};

}  // namespace qlx::sim
