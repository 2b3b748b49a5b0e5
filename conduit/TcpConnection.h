#pragma once
// A raw TCP printer connection ("TCP-9100-192.168.1.20"): IPv4 only, no name resolution.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

  // Connects and reports "connected", or "Error socket(): N" / "Error connect(): N", to the
  // library's log hook. 0 or the sockets error code.
  // An attempt that gets no answer within connectTimeout ends as a refused one does, with the
  // time-out's code (10060).
  static long Open(const TcpAddress& address, std::chrono::milliseconds connectTimeout,
                   std::unique_ptr<TcpConnection>& out);

  // Sends the whole buffer. Ends with 1460 when the write total time passes (constant plus
  // multiplier times the length; both 0 means no limit); after a failure reconnects once to the
  // same address and sends again. A send that timed out and is repeated with the same bytes on
  // the same connection goes on where the first one stopped. `sent` (may be null): the bytes
  // handed on by the last attempt.
  long Send(const void* data, size_t length, size_t* sent = nullptr);

  // What the printer sent: returns once anything arrived or after waitMs with got 0; reads the
  // connection in use, so it follows a reconnection. 10054 once the printer closed it.
  // `connection`: the number (as ConnectionCount counts) of the connection read. A readable
  // `abortFd` (if not -1) ends the wait at once with 995.
  long Read(void* buffer, size_t length, int waitMs, size_t& got, uint32_t& connection, int abortFd = -1);

  // 1 after opening, one more at each reconnection.
  uint32_t ConnectionCount() const { return connections_.load(std::memory_order_acquire); }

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
  // One socket; closed when neither the connection nor a read in progress holds it any more, so
  // a reader never polls a descriptor number that was closed and given to something else.
  struct Socket {
    Socket(int f, uint32_t n) : fd(f), number(n) {}
    ~Socket();
    int fd;
    uint32_t number;
  };
  long SendOnce(const unsigned char* data, size_t length, size_t& sent);
  long Reconnect();
  std::shared_ptr<Socket> Current() const;
  // Whether the printer has closed or reset the connection (seen without reading).
  bool PeerGone() const;

  mutable std::mutex socketLock_;  // guards socket_ (the reader takes its own reference)
  std::shared_ptr<Socket> socket_;
  int fd_ = -1;                    // socket_->fd, for the sending thread
  std::atomic<uint32_t> connections_{1};
  // A send cut short by its time-out: which bytes (length and checksum), on which connection,
  // and how many of them went out.
  struct Unfinished {
    size_t length = 0;
    uint64_t checksum = 0;
    uint32_t connection = 0;
    size_t sent = 0;
  } unfinished_;
  // When the last send ended: within a burst of sends the connection is not probed again.
  std::chrono::steady_clock::time_point lastSend_{};
  TcpAddress address_;
  std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;
  PMTimeouts timeouts_{};
};

}  // namespace qlx::conduit
