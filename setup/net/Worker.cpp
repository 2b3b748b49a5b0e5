/*
 * Runs one job on a thread and gives it socket calls that end early on request. Stop raises stop_,
 * makes the eventfd readable and shuts down the listed sockets, then joins; the body sees the
 * failing calls and returns. Blocking is done in Wait, which polls the eventfd beside the socket,
 * and Connect, SendAll, SendTo and Sleep build on it. mutex_ guards the socket list.
 */
#include "setup/net/Worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace qlx::setup::net {
namespace {

using Clock = std::chrono::steady_clock;

bool ToAddress(const std::string& addr, uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, addr.c_str(), &out.sin_addr) == 1;
}

int Remaining(Clock::time_point end, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  // Rounds up, so that 0.4 ms left becomes 1 and poll does not report a timeout before the end.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::max<long long>(ms, 0));
}

}  // namespace

Worker::Worker() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Worker::~Worker() {
  Stop();
  if (wake_ >= 0) close(wake_);
}

void Worker::Start(std::function<void(Worker&)> body) {
  // Also joins a thread whose body has already returned: assigning to a std::thread that is still
  // joinable ends the program.
  Stop();
  uint64_t drained = 0;
  // One read resets the eventfd and the next fails with EAGAIN, which ends the loop; a wake-up
  // left over would make the new run's first Wait return -1.
  while (read(wake_, &drained, sizeof drained) > 0) {
  }
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this, body = std::move(body)] {
    body(*this);
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) close(fd);
    sockets_.clear();
    running_ = false;
  });
}

void Worker::Stop() {
  if (!thread_.joinable()) return;
  // stop_ goes up before the lock is taken: a racing OpenSocket either has its socket listed for
  // the shutdown or sees stop_ and makes none.
  stop_ = true;
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  {
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  }
  thread_.join();
}

int Worker::OpenSocket(int type) {
  std::lock_guard lock(mutex_);
  if (stop_) return -1;
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) sockets_.push_back(fd);
  return fd;
}

void Worker::CloseSocket(int& fd) {
  if (fd < 0) return;
  std::lock_guard lock(mutex_);
  // Unlisting and closing under one lock keeps Stop from shutting down a number the system has
  // since given to another socket.
  std::erase(sockets_, fd);
  close(fd);
  fd = -1;
}

int Worker::Wait(int fd, short events, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (stop_) return -1;
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, events, 0}};
    const int n = poll(fds, fd >= 0 ? 2 : 1, Remaining(end, timeoutMs));
    if (n < 0 && errno == EINTR) continue;
    // The eventfd is not read here, so later waits of a stopping body return at once too.
    if (n < 0 || stop_ || fds[0].revents) return -1;
    if (n == 0) return 0;
    // An error or hangup counts as ready: the next call on the socket reports it.
    return 1;
  }
}

bool Worker::Sleep(int ms) { return Wait(-1, 0, ms) == 0; }

int Worker::Connect(const std::string& addr, uint16_t port, int timeoutMs) {
  sockaddr_in to{};
  if (!ToAddress(addr, port, to)) {
    errno = EINVAL;
    return -1;
  }
  int fd = OpenSocket(SOCK_STREAM);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
  if (errno != EINPROGRESS) {
    // close may overwrite errno, so the cause is saved first.
    const int e = errno;
    CloseSocket(fd);
    errno = e;
    return -1;
  }
  const int ready = Wait(fd, POLLOUT, timeoutMs);
  int error = ready == 1 ? 0 : (ready == 0 ? ETIMEDOUT : ECANCELED);
  socklen_t len = sizeof error;
  // Writable just means the attempt has ended; SO_ERROR tells whether it worked, a refused
  // connection for instance.
  if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error != 0) {
    CloseSocket(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool Worker::SendAll(int fd, BytesView data, int timeoutMs) {
  // The deadline is set once, so partial sends share timeoutMs.
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Wait(fd, POLLOUT, Remaining(end, timeoutMs)) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool Worker::SendTo(int fd, const std::string& addr, uint16_t port, BytesView datagram) {
  sockaddr_in to{};
  if (!ToAddress(addr, port, to)) return false;
  for (;;) {
    const ssize_t n = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return static_cast<size_t>(n) == datagram.size();
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd, POLLOUT, 1000) == 1) continue;
    return false;
  }
}

}  // namespace qlx::setup::net
