// TCP printer connections over BSD sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "conduit/Log.h"
#include "conduit/TcpConnection.h"
#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "platform/devices/Devices.h"
#include "platform/common/Ipv4.h"

namespace qlx::conduit {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

void SetLinger(int fd, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// connect() bounded by a time-out (ETIMEDOUT past it); the socket is blocking again afterwards.
int ConnectWithin(int fd, const sockaddr_in& sa, std::chrono::milliseconds timeout) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      const Clock::time_point deadline = Clock::now() + timeout;
      for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          err = errno;
        } else if (r == 0) {
          err = ETIMEDOUT;
        } else {
          socklen_t len = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        break;
      }
    }
  }
  if (err == 0 && ::fcntl(fd, F_SETFL, flags) < 0) err = errno;
  return err;
}

}  // namespace

bool ParseTcpPortName(std::string_view name, TcpAddress& out) {
  const auto first = name.find('-');
  if (first == std::string_view::npos) return false;
  const auto second = name.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view portText = name.substr(first + 1, second - first - 1);
  const std::string address(name.substr(second + 1));
  if (portText.empty() || portText.size() > 5) return false;
  uint32_t port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return false;
  uint32_t ipv4 = 0;
  if (!ParseIpv4(address, ipv4)) return false;
  out.ipv4 = ipv4;
  out.port = static_cast<uint16_t>(port);
  return true;
}

TcpConnection::Socket::~Socket() {
  if (fd >= 0) ::close(fd);
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) SetLinger(fd_, false, 0);  // never block a destructor; the kernel finishes sending
}

std::shared_ptr<TcpConnection::Socket> TcpConnection::Current() const {
  std::lock_guard lock(socketLock_);
  return socket_;
}

long TcpConnection::Connect(const TcpAddress& address, std::chrono::milliseconds timeout, int& fd,
                            const char*& failedCall) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    failedCall = "socket";
    return qlx::dev::WinsockErrorFromErrno(errno);
  }
  SetLinger(fd, true, 60);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  sa.sin_addr.s_addr = address.ipv4;
  if (const int err = ConnectWithin(fd, sa, timeout); err != 0) {
    SetLinger(fd, false, 0);
    ::close(fd);
    fd = -1;
    failedCall = "connect";
    return qlx::dev::WinsockErrorFromErrno(err);
  }
  return 0;
}

long TcpConnection::Open(const TcpAddress& address, std::chrono::milliseconds connectTimeout,
                         std::unique_ptr<TcpConnection>& out) {
  out.reset();
  int fd = -1;
  const char* failedCall = "";
  if (const long err = Connect(address, connectTimeout, fd, failedCall); err != 0) {
    LogLine(std::string("Error ") + failedCall + "(): " + std::to_string(err));
    return err;
  }
  std::unique_ptr<TcpConnection> c(new TcpConnection());
  c->socket_ = std::make_shared<Socket>(fd, 1);
  c->fd_ = fd;
  c->address_ = address;
  c->connectTimeout_ = connectTimeout;
  LogLine("connected");
  out = std::move(c);
  return 0;
}

long TcpConnection::SendOnce(const unsigned char* data, size_t length, size_t& sent) {
  sent = 0;
  if (fd_ < 0) return win32::kWsaEnotsock;
  // As on a serial line: the send fails once the printer has taken nothing for the write time-out
  // (one byte's worth), however large the job; a printer that keeps taking data keeps it going.
  const int64_t limitMs = qlx::dev::ProgressTimeoutMs(timeouts_.WriteTotalTimeoutMultiplier,
                                                      timeouts_.WriteTotalTimeoutConstant);
  const bool limited = limitMs >= 0;
  // The clock starts when the socket takes no more, and again after each part it takes.
  Clock::time_point deadline{};
  bool waiting = false;
  while (sent < length) {
    const ssize_t n =
        ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      waiting = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && limited) {
      if (!waiting) {
        deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        waiting = true;
      }
      const int wait = MsLeft(deadline);
      if (wait == 0) return win32::kErrorTimeout;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, wait) < 0 && errno != EINTR) return qlx::dev::WinsockErrorFromErrno(errno);
      continue;
    }
    return qlx::dev::WinsockErrorFromErrno(n < 0 ? errno : ECONNRESET);
  }
  return 0;
}

long TcpConnection::Reconnect() {
  int fd = -1;
  const char* failedCall = "";
  if (const long err = Connect(address_, connectTimeout_, fd, failedCall); err != 0) return err;
  if (fd_ >= 0) SetLinger(fd_, false, 0);
  {
    std::lock_guard lock(socketLock_);
    // The old socket closes once no read holds it.
    socket_ = std::make_shared<Socket>(fd, connections_.load(std::memory_order_relaxed) + 1);
    fd_ = fd;
    connections_.fetch_add(1, std::memory_order_acq_rel);
  }
  return 0;
}

namespace {
constexpr std::chrono::milliseconds kProbeAfterQuiet{20};

uint64_t Checksum(const unsigned char* p, size_t n) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
}  // namespace

bool TcpConnection::PeerGone() const {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

long TcpConnection::Send(const void* data, size_t length, size_t* sentOut) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The same bytes again on the connection that took the first part of them: the printer has
  // that part (or will read it from the socket), so only the rest goes.
  size_t skip = 0;
  if (unfinished_.length == length && length > 0 && unfinished_.connection == ConnectionCount() &&
      unfinished_.sent < length && unfinished_.checksum == Checksum(p, length))
    skip = unfinished_.sent;
  unfinished_ = {};
  auto finish = [&](long err, size_t sent) {
    if (sentOut) *sentOut = sent;
    if (err == win32::kErrorTimeout) unfinished_ = {length, Checksum(p, length), ConnectionCount(), sent};
    return err;
  };
  // A printer that closed the connection (restart, disconnect) still lets the first send succeed
  // locally, and those bytes would be lost without an error: reconnect before sending instead.
  // The probe costs a system call, so it runs only when the line was quiet for a while, which is
  // when printers restart; within a burst a dropped connection shows on the next send.
  // When no printer answers the reconnect, the lost connection is what the caller learns.
  // One clock reading a send: a send that went through counts from its start.
  const Clock::time_point start = Clock::now();
  const bool quiet = start - lastSend_ > kProbeAfterQuiet;
  if (quiet && PeerGone()) {
    if (Reconnect() != 0) return finish(win32::kWsaEconnreset, 0);
    skip = 0;  // what the old connection took is gone with it
  }
  size_t sent = 0;
  const long err = SendOnce(p + skip, length - skip, sent);
  sent += skip;
  // Only a send that went through counts: after a failure every attempt probes again.
  if (err == 0) lastSend_ = start;
  if (err == 0 || err == win32::kErrorTimeout) return finish(err, sent);
  // A printer that dropped the connection (restart, idle close) gets the data once more on a
  // fresh one; if that fails too the first failure is what the caller learns.
  if (Reconnect() != 0) return finish(err, 0);
  const long again = SendOnce(p, length, sent);
  if (again == 0) lastSend_ = start;
  return finish(again == 0 ? 0 : again == win32::kErrorTimeout ? again : err, sent);
}

long TcpConnection::Read(void* buffer, size_t length, int waitMs, size_t& got, uint32_t& connection,
                         int abortFd) {
  got = 0;
  const std::shared_ptr<Socket> s = Current();
  if (!s || s->fd < 0) return win32::kWsaEnotsock;
  connection = s->number;
  for (;;) {
    pollfd p[2] = {{s->fd, POLLIN, 0}, {abortFd, POLLIN, 0}};
    const int r = ::poll(p, abortFd >= 0 ? 2 : 1, waitMs < 0 ? 0 : waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return qlx::dev::WinsockErrorFromErrno(errno);
    if (r == 0) return 0;
    if (p[1].revents) return win32::kErrorOperationAborted;
    const ssize_t n = ::recv(s->fd, buffer, length, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return n == 0 ? win32::kWsaEconnreset : qlx::dev::WinsockErrorFromErrno(errno);
  }
}

long TcpConnection::Read(void* buffer, size_t length, size_t& got) {
  got = 0;
  if (fd_ < 0) return win32::kWsaEnotsock;
  auto* out = static_cast<char*>(buffer);
  const uint64_t total = uint64_t{timeouts_.ReadTotalTimeoutConstant} +
                         uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * length;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::min<uint64_t>(total, 1000000));
  while (got < length) {
    // After the first bytes only a pause shorter than the interval time-out keeps the read going.
    int wait = MsLeft(deadline);
    if (got > 0) wait = std::min<int>(wait, static_cast<int>(std::min<uint32_t>(timeouts_.ReadIntervalTimeout, 1000000)));
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return qlx::dev::WinsockErrorFromErrno(errno);
    if (r == 0) break;
    const ssize_t n = ::recv(fd_, out + got, length - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return qlx::dev::WinsockErrorFromErrno(errno);
    if (n == 0) break;  // the printer closed its side: what came is all there is
    got += static_cast<size_t>(n);
  }
  return 0;
}

void TcpConnection::Close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kDrainBound;
  bool peerClosed = false;
  char discard[64];
  for (;;) {
    const int wait = MsLeft(deadline);
    if (wait == 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::recv(fd_, discard, sizeof discard, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      peerClosed = n == 0;
      break;
    }
  }
  ::shutdown(fd_, SHUT_RDWR);
  // The 60 s linger would hold close() while a silent printer keeps bytes unacknowledged; past
  // the drain bound the kernel finishes sending on its own instead.
  SetLinger(fd_, peerClosed, 1);
  {
    std::lock_guard lock(socketLock_);
    socket_.reset();  // closes the descriptor, or the last read holding it does
  }
  fd_ = -1;
}

}  // namespace qlx::conduit
