#pragma once
// A private registry and lock directory per test, the service object registered into it, and
// pseudo-terminals standing in for the printer's serial line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/automation/Automation.h"
#include "platform/common/DeviceValues.h"
#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/StatusRequests.h"
#include "testsupport/Deadlines.h"

namespace qlx::opos::test {

class PrivateStore : public qlx::test::TempStore {
 protected:
  void TearDown() override {
    StopPrinter();
    if (master_ >= 0) close(master_);
    TempStore::TearDown();
  }

  static void RegisterService() {
    ASSERT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllRegisterServer"), com::S_OK);
  }
  static void AddPrinter(const std::string& name, const std::string& port = "COM9",
                         const std::string& printerName = "QLXSeries") {
    const std::string path = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\" + name;
    SetValue(path, "", QLX_SERVICE_PROGID);
    SetValue(path, "PrinterName", printerName);
    SetValue(path, "DeviceDescription", "Thermal POS Printer");
    SetValue(path, "Port", port);
  }
  static void AddDrawer(const std::string& name, const std::string& port = "COM9") {
    const std::string path = QLX_SERVICE_OPOS_KEY "\\CashDrawer\\" + name;
    SetValue(path, "", QLX_SERVICE_PROGID);
    SetValue(path, "DeviceName", "CashDrawer");
    SetValue(path, "Port", port);
    SetValue(path, "ConnectorPin", "2");
  }
  // A pseudo-terminal whose far end the port name COM9 opens. A thread plays the printer's
  // side: it keeps what the service object writes and at once answers the requests that confirm
  // the delivery of queued jobs, as a printer that prints everything.
  void MapPortToPty(const std::string& port = "COM9") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // Programs the tests start must not hold the far end open.
    ASSERT_EQ(fcntl(master_, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    SetValue("SOFTWARE\\QLX\\DosDevices", port, ptsname(master_));
    stop_ = false;
    printer_ = std::thread([this] { PlayPrinter(); });
  }
  // What the service object wrote to the port (without the delivery check's requests), waiting up to ms
  // for at least n bytes.
  std::string ReadPort(size_t n, int ms = qlx::test::Ms(qlx::test::kBytesDeadline)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
    std::string got = received_.substr(0, std::min(n, received_.size()));
    received_.erase(0, got.size());
    return got;
  }
  // The printer goes away: the port's far end is closed.
  void HangUpPort() {
    StopPrinter();
    close(master_);
    master_ = -1;
  }
  void WritePort(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // From now on the printer answers a request for automatic status with `block`, `delay` after
  // it read the request, as a printer that is slow to answer.
  void AnswerAutoStatus(const std::string& block, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_);
    autoStatusBlock_ = block;
    autoStatusDelay_ = delay;
  }
  // How many automatic status blocks the printer sent that way.
  int AutoStatusBlocksSent() {
    std::lock_guard lock(m_);
    return autoStatusSent_;
  }

 private:
  void PlayPrinter() {
    qlx::test::StatusRequestFilter requests;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::string answers;
      const std::string bytes = requests.Take(std::string_view(buf, static_cast<size_t>(r)), answers);
      std::string block;
      std::chrono::milliseconds delay{0};
      {
        std::lock_guard lock(m_);
        received_ += bytes;
        if (!autoStatusBlock_.empty() && bytes.find("\x1D\x61") != std::string::npos) {
          block = autoStatusBlock_;
          delay = autoStatusDelay_;
        }
      }
      cv_.notify_all();
      if (!answers.empty()) (void)write(master_, answers.data(), answers.size());
      if (!block.empty()) {
        std::this_thread::sleep_for(delay);
        (void)write(master_, block.data(), block.size());
        std::lock_guard lock(m_);
        ++autoStatusSent_;
      }
    }
  }
  void StopPrinter() {
    stop_ = true;
    if (printer_.joinable()) printer_.join();
  }
  std::atomic<bool> stop_{false};
  std::thread printer_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string received_;
  std::string autoStatusBlock_;
  std::chrono::milliseconds autoStatusDelay_{0};
  int autoStatusSent_ = 0;

 protected:
  int master_ = -1;
};

}  // namespace qlx::opos::test
