#pragma once
// Loopback sockets for the tests and benchmarks: bound sockets on ephemeral ports, connections, a
// port nobody listens on, and a listener that accepts one connection at a time. Nothing here
// leaves 127.0.0.0/8.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qlx::test {

// A socket bound on a loopback address (port 0: any free port); a stream socket also listens.
// -1 when it cannot be bound.
inline int BoundSocket(int type, const char* addr = "127.0.0.1", uint16_t port = 0) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

inline uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// A stream socket connected to 127.0.0.1:port; -1 (errno kept) when nobody accepts.
inline int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// A loopback port on which nothing listens (free at the time of the call).
inline uint16_t ClosedPort() {
  const int fd = BoundSocket(SOCK_STREAM);
  const uint16_t port = PortOf(fd);
  if (fd >= 0) close(fd);
  return port;
}

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
class LoopbackListener {
 public:
  LoopbackListener() : fd_(BoundSocket(SOCK_STREAM)), port_(PortOf(fd_)) {
    if (fd_ < 0 || port_ == 0) throw std::runtime_error("loopback listener failed");
  }
  ~LoopbackListener() { Close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // The port name the service uses for a printer at this listener.
  std::u16string PortName() const {
    const std::string s = "TCP-" + std::to_string(port_) + "-127.0.0.1";
    return std::u16string(s.begin(), s.end());
  }
  // Accepts one connection (waits up to 5 s); -1 when none came.
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace qlx::test
