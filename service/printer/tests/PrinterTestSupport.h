#pragma once
// A loopback TCP sink standing in for the printer's raw print port, and a fixture that registers
// a TCP/IP printer pointed at it in a private registry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "upos/Opos.h"
#include "platform/common/DeviceValues.h"
#include "service/frame/tests/TestSupport.h"
#include "service/printer/POSPrinter.h"
#include "testsupport/Loopback.h"
#include "testsupport/StatusRequests.h"
#include "testsupport/Deadlines.h"

namespace qlx::test {

// Accepts one connection after another on 127.0.0.1 and keeps every byte received.
class TcpSink {
 public:
  TcpSink() : listen_(BoundSocket(SOCK_STREAM)), port_(PortOf(listen_)) {
    if (listen_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~TcpSink() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  int Port() const { return port_; }

  // Waits until at least n bytes arrived (or ms passed), then takes everything received so far.
  std::string Take(size_t n, int ms = Ms(kBytesDeadline)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return data_.size() >= n; });
    std::string out;
    out.swap(data_);
    return out;
  }
  // Everything received within ms, for checks that nothing more arrives.
  std::string TakeAfter(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard lock(m_);
    std::string out;
    out.swap(data_);
    return out;
  }
  int Connections() const { return connections_; }

 private:
  void Run() {
    int conn = -1;
    while (!stop_) {
      pollfd p{conn >= 0 ? conn : listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (conn < 0) {
        conn = accept(listen_, nullptr, nullptr);
        if (conn >= 0) ++connections_;
        continue;
      }
      char buf[65536];
      const ssize_t r = recv(conn, buf, sizeof buf, 0);
      if (r <= 0) {
        close(conn);
        conn = -1;
        continue;
      }
      {
        std::lock_guard lock(m_);
        std::string answers;
        data_ += requests_.Take(std::string_view(buf, static_cast<size_t>(r)), answers);
        if (!answers.empty()) (void)send(conn, answers.data(), answers.size(), MSG_NOSIGNAL);
      }
      cv_.notify_all();
    }
    if (conn >= 0) close(conn);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string data_;
  StatusRequestFilter requests_;  // answers the delivery check's requests
};

inline constexpr char kPrinterKey[] = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";

// A TCP/IP printer QLXSeries_1 whose print port is the sink.
class TcpPrinter : public PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    ASSERT_GT(sink.Port(), 0);
    AddPrinter("QLXSeries_1", "Standard TCP/IP Printer");
    SetValue(kPrinterKey, "PortNumber", std::to_string(sink.Port()));
    SetValue(kPrinterKey, "PrinterIPAddress", "127.0.0.1");
  }
  void TearDown() override {
    if (printer.IsOpen()) printer.Close();
    PrivateStore::TearDown();
  }
  // Open, claim and enable; the initialisation bytes are taken from the sink.
  void Enable(const std::string& initialisation = std::string("\x1B\x40\x1D\x61\x0F", 5)) {
    ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), opos::OPOS_SUCCESS);
    ASSERT_EQ(printer.ClaimDevice(0), opos::OPOS_SUCCESS);
    printer.SetPropertyNumber(opos::PIDX_DeviceEnabled, 1);
    ASSERT_EQ(printer.ResultCode, opos::OPOS_SUCCESS);
    ASSERT_EQ(sink.Take(initialisation.size()), initialisation);
  }

  TcpSink sink;
  RecordingDriver driver;
  so::CQLX80POSPrinter printer;
};

}  // namespace qlx::test
