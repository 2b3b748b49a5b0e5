#pragma once
// A raw TCP printer connection ("TCP-9100-192.168.1.20"): IPv4 only, no name resolution.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "conduit/Conduit.h"

namespace qlx::conduit {

struct TcpAddress {
  uint32_t ipv4 = 0;  // network byte order
  uint16_t port = 0;  // host byte order
};

// "TCP-<port>-<address>": the port is the text between the first and the second hyphen
// (decimal, 1 to 65535), the address all after the second hyphen (dotted IPv4).
bool ParseTcpPortName(std::string_view name, TcpAddress& out);

class TcpConnection {
 public:
  // How long closing waits for the printer to take the last bytes and close its side.
  static constexpr std::chrono::milliseconds kDrainBound{2000};
  // How long a connection attempt waits for the printer when no setting says otherwise: an
  // address that drops packets would otherwise hold the caller for the system's TCP time-out.
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{3000};

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects and prints "connected" on standard output, or "Error socket(): N" /
  // "Error connect(): N" on standard error. 0 or the sockets error code.
  // An attempt that gets no answer within connectTimeout ends as a refused one does, with the
  // time-out's code (10060).
  static long Open(const TcpAddress& address, std::chrono::milliseconds connectTimeout,
                   std::unique_ptr<TcpConnection>& out);

  // Sends the whole buffer. Ends with 1460 when the write total timeout constant passes
  // (0 means no limit); after a failure reconnects once to the same address and sends again.
  long Send(const void* data, size_t length);

  // What the printer sent back, at most `length` bytes: waits for the first byte as long as the
  // read total time-out says (constant plus multiplier times the length), then takes what
  // follows within the interval time-out. 0, or the sockets error code.
  long Read(void* buffer, size_t length, size_t& got);

  // Half-closes for sending, discards what the printer still sends until it closes its side
  // (at most kDrainBound), then closes.
  void Close();

  PMTimeouts& Timeouts() { return timeouts_; }

 private:
  TcpConnection() = default;
  static long Connect(const TcpAddress& address, std::chrono::milliseconds timeout, int& fd,
                      const char*& failedCall);
  long SendOnce(const unsigned char* data, size_t length);
  long Reconnect();
  // Whether the printer has closed or reset the connection (seen without reading).
  bool PeerGone() const;

  int fd_ = -1;
  // When the last send ended: within a burst of sends the connection is not probed again.
  std::chrono::steady_clock::time_point lastSend_{};
  TcpAddress address_;
  std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
  PMTimeouts timeouts_{};
};

}  // namespace qlx::conduit
