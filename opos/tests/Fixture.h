#pragma once
// A private registry and lock directory per test, the service object registered into it, and
// pseudo-terminals standing in for the printer's serial line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/automation/Automation.h"
#include "platform/registry/Registry.h"

namespace qlx::opos::test {

class PrivateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlx-opos-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    registry_ = dir_ + "/registry.db";
    setenv("QLX_REGISTRY", registry_.c_str(), 1);
    setenv("QLX_LOCKDIR", (dir_ + "/locks").c_str(), 1);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    std::filesystem::remove_all(dir_);
  }

  static void SetValue(const std::string& path, const std::string& name, const std::string& data) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(path, key), 0) << reg::LastErrorText();
    ASSERT_EQ(key.SetString(name, data), 0);
  }
  static void RegisterService() {
    ASSERT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllRegisterServer"), com::S_OK);
  }
  static void AddPrinter(const std::string& name, const std::string& port = "COM9",
                         const std::string& printerName = "QLXSeries") {
    const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" + name;
    SetValue(path, "", "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO");
    SetValue(path, "PrinterName", printerName);
    SetValue(path, "DeviceDescription", "Thermal POS Printer");
    SetValue(path, "Port", port);
  }
  static void AddDrawer(const std::string& name, const std::string& port = "COM9") {
    const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\" + name;
    SetValue(path, "", "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO");
    SetValue(path, "DeviceName", "CashDrawer");
    SetValue(path, "Port", port);
    SetValue(path, "ConnectorPin", "2");
  }
  // A pseudo-terminal whose far end the port name COM9 opens.
  void MapPortToPty(const std::string& port = "COM9") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // Programs the tests start must not hold the far end open.
    ASSERT_EQ(fcntl(master_, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    SetValue("SOFTWARE\\QLX\\DosDevices", port, ptsname(master_));
  }
  // What the service object wrote to the port, waiting up to ms for at least n bytes.
  std::string ReadPort(size_t n, int ms = 3000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{master_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      char buf[256];
      ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  // The printer goes away: the port's far end is closed.
  void HangUpPort() {
    close(master_);
    master_ = -1;
  }
  void WritePort(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string dir_;
  std::string registry_;
  int master_ = -1;
};

}  // namespace qlx::opos::test
