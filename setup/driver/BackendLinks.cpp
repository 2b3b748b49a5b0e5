// The backend's connections: the printer's raw TCP port and serial lines, both non-blocking.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/devices/DcbTermios_posix.h"
#include "setup/driver/Backend.h"

namespace qlx::setup::backend {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kCloseDrainMs = 300;
constexpr int kSerialDrainMs = 2000;

// Lets the bytes written go out and takes what the printer still sends for a moment: closing a
// socket with unread bytes resets the connection and can lose the tail of the last write. A serial
// line gets a bounded wait (a printer holding the line with its flow control would keep tcdrain
// and close waiting for ever), then what has not gone is dropped.
void DrainAndClose(int fd, bool socket) {
  if (fd < 0) return;
  if (socket) {
    ::shutdown(fd, SHUT_WR);
  } else {
    int queued = 0;
    for (int waited = 0; waited < kSerialDrainMs && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0; waited += 10) {
      ::usleep(10 * 1000);
    }
    ::tcflush(fd, TCOFLUSH);
  }
  char buffer[256];
  for (int waited = 0; socket && waited < kCloseDrainMs;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) break;
    if (r == 0) {
      waited += 100;
      continue;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  ::close(fd);
}

class TcpLink final : public Link {
 public:
  explicit TcpLink(Target t) : t_(std::move(t)) {}
  ~TcpLink() override { Close(); }
  int Open(std::string& why) override {
    Close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(t_.port);
    if (::inet_pton(AF_INET, t_.host.c_str(), &sa.sin_addr) != 1) {
      why = t_.host + " is not an IPv4 address";
      return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      why = std::strerror(errno);
      return -1;
    }
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = ::poll(&p, 1, kConnectTimeoutMs);
        while (r < 0 && errno == EINTR);
        socklen_t len = sizeof err;
        if (r == 0) err = ETIMEDOUT;
        else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err != 0) {
      why = std::strerror(err);
      ::close(fd);
      return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A printer switched off mid-job is noticed within a minute even while nothing is written.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = 20, interval = 10, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    fd_ = fd;
    return fd;
  }
  void Close() override {
    DrainAndClose(fd_, true);
    fd_ = -1;
  }
  std::string Where() const override { return Describe(t_); }

 private:
  Target t_;
  int fd_ = -1;
};

class SerialLink final : public Link {
 public:
  explicit SerialLink(Target t) : t_(std::move(t)) {}
  ~SerialLink() override { Close(); }
  int Open(std::string& why) override {
    Close();
    const int fd = ::open(t_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      why = "cannot open " + t_.device + ": " + std::strerror(errno);
      return -1;
    }
    termios t{};
    if (!::isatty(fd)) {
      why = t_.device + " is not a serial line";
      ::close(fd);
      return -1;
    }
    if (::tcgetattr(fd, &t) == 0) {
      dev::Dcb dcb = dev::DefaultDcb();
      dcb.BaudRate = t_.baud;
      dcb.ByteSize = static_cast<uint8_t>(t_.dataBits);
      dcb.Parity = t_.parity == "even" ? dev::kEvenParity : t_.parity == "odd" ? dev::kOddParity : dev::kNoParity;
      dcb.fParity = t_.parity != "none";
      dcb.fOutxCtsFlow = t_.flow == "hard";
      dcb.fRtsControl = t_.flow == "hard" ? dev::kRtsControlHandshake : dev::kRtsControlEnable;
      dcb.fOutxDsrFlow = t_.flow == "dtrdsr";
      dcb.fDtrControl = t_.flow == "dtrdsr" ? dev::kDtrControlHandshake : dev::kDtrControlEnable;
      dcb.fOutX = dcb.fInX = t_.flow == "soft";
      if (dev::DcbToTermios(dcb, t) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0) {
        why = "cannot set " + t_.device + " to " + std::to_string(t_.baud) + " baud";
        ::close(fd);
        return -1;
      }
    }
    fd_ = fd;
    return fd;
  }
  void Close() override {
    DrainAndClose(fd_, false);
    fd_ = -1;
  }
  std::string Where() const override { return Describe(t_); }

 private:
  Target t_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<Link> MakeLink(const Target& target) {
  if (target.kind == Target::Kind::Tcp) return std::make_unique<TcpLink>(target);
  return std::make_unique<SerialLink>(target);
}

}  // namespace qlx::setup::backend
