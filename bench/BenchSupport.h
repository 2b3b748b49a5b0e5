#pragma once
// What the loopback benchmarks share: a printer that takes everything, and a private registry
// naming QLXSeries_1 as a TCP/IP printer on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/automation/Automation.h"
#include "platform/common/DeviceValues.h"
#include "platform/registry/Registry.h"
#include "testsupport/Loopback.h"
#include "testsupport/StatusRequests.h"

namespace qlx::bench {

// Set on the benchmark's own helper threads (the sinks): a counting allocator leaves their
// allocations out, so that it counts the driver's alone.
inline thread_local bool tUncounted = false;

// Accepts connection after connection on 127.0.0.1 and discards what it reads, answering the
// requests that confirm delivery.
class LoopbackSink {
 public:
  LoopbackSink() : listener_(qlx::test::BoundSocket(SOCK_STREAM)), port_(qlx::test::PortOf(listener_)) {
    if (listener_ < 0 || port_ == 0) throw std::runtime_error("sink: cannot listen on 127.0.0.1");
    thread_ = std::thread([this] {
      tUncounted = true;
      static char buf[1 << 16];
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // Answers the requests that confirm delivery, as a printer that prints everything.
        qlx::test::StatusRequestFilter requests;
        std::string answers;
        for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
          answers.clear();
          (void)requests.Take(std::string_view(buf, static_cast<size_t>(r)), answers);
          if (!answers.empty()) (void)::send(fd, answers.data(), answers.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
      }
    });
  }
  ~LoopbackSink() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  LoopbackSink(const LoopbackSink&) = delete;
  LoopbackSink& operator=(const LoopbackSink&) = delete;
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A private registry (and lock directory) with QLXSeries_1 on the sink's port; with a server
// library the service object is registered too, for creation through the control object.
class PrivateRegistry {
 public:
  explicit PrivateRegistry(uint16_t port, const char* serverLibrary = nullptr) {
    char tmpl[] = "/tmp/qlx-bench-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("no temp dir");
    dir_ = tmpl;
    setenv("QLX_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    setenv("QLX_LOCKDIR", (dir_ + "/locks").c_str(), 1);
    if (serverLibrary && qlx::com::CallServerEntry(serverLibrary, "DllRegisterServer") != qlx::com::S_OK)
      throw std::runtime_error("cannot register the service object");
    qlx::reg::Key key;
    const std::string path = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
    if (qlx::reg::Key::Create(path, key) != 0) throw std::runtime_error("registry");
    key.SetString("", QLX_SERVICE_PROGID);
    key.SetString("PrinterName", "QLXSeries");
    key.SetString("PhysicalDeviceID", "QLXSeries");
    key.SetString("Port", "Standard TCP/IP Printer");
    key.SetString("PortNumber", std::to_string(port));
    key.SetString("PrinterIPAddress", "127.0.0.1");
  }
  ~PrivateRegistry() { std::filesystem::remove_all(dir_); }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  std::string dir_;
};

}  // namespace qlx::bench
