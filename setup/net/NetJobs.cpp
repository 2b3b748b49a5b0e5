#include "setup/net/NetJobs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace qlx::setup::net {
namespace {

// The limited broadcast address or the broadcast address of one of this machine's interfaces.
bool IsBroadcast(in_addr addr) {
  if (addr.s_addr == htonl(INADDR_BROADCAST)) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr || i->ifa_broadaddr->sa_family != AF_INET)
      continue;
    found = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr == addr.s_addr;
  }
  freeifaddrs(list);
  return found;
}

int UdpSocket(Worker& worker) {
  const int fd = worker.OpenSocket(SOCK_DGRAM);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  return fd;
}

}  // namespace

bool RunDiscovery(Worker& worker, const NetSettings& settings, const std::function<void(BytesView)>& onReply) {
  in_addr asked{};
  if (inet_pton(AF_INET, settings.discoveryAddress.c_str(), &asked) != 1) return false;
  const bool anyHost = IsBroadcast(asked);
  int fd = UdpSocket(worker);
  if (fd < 0) return false;
  if (!worker.SendTo(fd, settings.discoveryAddress, settings.discoveryPort, kDiscoveryRequest)) {
    worker.CloseSocket(fd);
    return false;
  }
  char buf[kMaxReplyText];
  while (worker.Wait(fd, POLLIN, -1) == 1) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC: a longer datagram is cut at the buffer's end, the rest is dropped by the kernel.
    const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // An ICMP error from a unicast address shows up here: it says nothing about later replies.
      if (errno == ECONNREFUSED) continue;
      break;
    }
    if (fromLen != sizeof from || from.sin_family != AF_INET || ntohs(from.sin_port) != settings.discoveryPort)
      continue;
    if (!anyHost && from.sin_addr.s_addr != asked.s_addr) continue;
    BytesView text(buf, std::min(static_cast<size_t>(n), sizeof buf));
    text = text.substr(0, text.find('\0'));
    if (ParseDiscoveryReply(text).Empty()) continue;
    onReply(text);
  }
  worker.CloseSocket(fd);
  return true;
}

bool SendDatagrams(Worker& worker, const NetSettings& settings, const std::vector<Bytes>& datagrams) {
  int fd = UdpSocket(worker);
  if (fd < 0) return false;
  bool lastWhole = false;
  for (const Bytes& d : datagrams) {
    if (worker.Stopping()) break;
    lastWhole = worker.SendTo(fd, settings.discoveryAddress, settings.discoveryPort, d);
  }
  worker.CloseSocket(fd);
  return lastWhole && !worker.Stopping();
}

SelfTestResult PrintSelfTest(Worker& worker, const NetSettings& settings, const std::string& ip) {
  int fd = worker.Connect(ip, settings.rawPort, settings.connectTimeoutMs);
  if (fd < 0) return worker.Stopping() ? SelfTestResult::Stopped : SelfTestResult::NoConnection;
  SelfTestResult result = SelfTestResult::NoConnection;
  if (worker.SendAll(fd, kSelfTestCommand, settings.connectTimeoutMs)) {
    result = SelfTestResult::Printed;
    shutdown(fd, SHUT_WR);
    // Whatever the printer sends back is read and dropped until it closes the connection.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.selfTestTimeoutMs);
    char buf[64];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || worker.Wait(fd, POLLIN, static_cast<int>(left.count())) != 1) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
    }
  }
  if (worker.Stopping()) result = SelfTestResult::Stopped;
  worker.CloseSocket(fd);
  return result;
}

void RunStatusMonitor(Worker& worker, const NetSettings& settings, const std::string& ip,
                      const std::function<void(const Lights&)>& onLights) {
  Lights lights = AllLights(Light::Grey);
  bool failing = false;  // within a run of failures, off-line is reported once
  auto fail = [&] {
    if (failing) return;
    failing = true;
    lights = OfflineLights();
    onLights(lights);
  };
  int fd = worker.Connect(ip, settings.statusPort, settings.connectTimeoutMs);
  if (fd < 0) {
    if (!worker.Stopping()) fail();
    return;
  }
  lights = AllLights(Light::Green);
  onLights(lights);
  while (!worker.Stopping()) {
    if (fd < 0) {
      // The printer closed the connection (it may be restarting): connect again.
      fd = worker.Connect(ip, settings.statusPort, settings.connectTimeoutMs);
      if (fd < 0) {
        if (worker.Stopping() || !worker.Sleep(settings.statusPollMs)) break;
        continue;
      }
      lights = AllLights(Light::Green);
      onLights(lights);
    }
    bool answered = false;
    if (worker.SendAll(fd, kStatusRequest, settings.statusReplyTimeoutMs)) {
      // The answer is the first four bytes of what arrives; fewer than four is no answer.
      std::array<uint8_t, 64> buf{};
      size_t got = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.statusReplyTimeoutMs);
      bool closed = false;
      while (got < 4 && !closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || worker.Wait(fd, POLLIN, static_cast<int>(left.count())) != 1) break;
        const ssize_t n = recv(fd, buf.data() + got, buf.size() - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) closed = true;
        else got += static_cast<size_t>(n);
      }
      if (got >= 4) {
        answered = true;
        failing = false;
        const Lights before = lights;
        ApplyStatus(lights, {buf[0], buf[1], buf[2], buf[3]});
        if (lights != before) onLights(lights);
      }
    }
    if (!answered) {
      if (worker.Stopping()) break;
      fail();
      // A late or partial answer would be taken for the next one: start on a fresh connection.
      worker.CloseSocket(fd);
    }
    if (!worker.Sleep(settings.statusPollMs)) break;
  }
  worker.CloseSocket(fd);
}

}  // namespace qlx::setup::net
