#pragma once
// Shared fixtures for the service object tests: a private machine per test with serial ports that
// do and do not open, and a recording stand-in for the control object's callback interface.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"

namespace qlx::test {

class PrivateStore : public TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    // COM9 is a pseudo-terminal the test holds open: a serial port that always opens.
    // COM8 names a device file that does not exist: a serial port that never opens.
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&ptyMaster_, &slave, name, nullptr, nullptr), 0);
    close(slave);
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM9", name);
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM8", root_ + "/no-such-tty");
  }
  void TearDown() override {
    if (ptyMaster_ >= 0) close(ptyMaster_);
    TempStore::TearDown();
  }

  static void AddPrinter(const std::string& name, const std::string& port) {
    const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" + name;
    SetValue(path, "", "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO");
    SetValue(path, "PrinterName", "QLXSeries");
    SetValue(path, "DeviceDescription", "Thermal POS Printer");
    SetValue(path, "ServiceObjectDescription", "POS Printer Service Object");
    SetValue(path, "Version", "1013000");
    SetValue(path, "PhysicalDeviceID", "QLXSeries");
    SetValue(path, "Port", port);
  }
  static void AddDrawer(const std::string& name, const std::string& port) {
    const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\" + name;
    SetValue(path, "", "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO");
    SetValue(path, "DeviceName", "CashDrawer");
    SetValue(path, "Port", port);
  }

  int ptyMaster_ = -1;
};

// Stands where the control object stands: answers the four callback names and records each call.
class RecordingDriver : public com::IDispatch {
 public:
  struct Call {
    std::string name;
    std::vector<int32_t> numbers;
    std::u16string text;
  };

  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID& id) override {
    static const char16_t* kNames[] = {u"SODirectIO", u"SOError", u"SOOutputComplete", u"SOStatusUpdate"};
    for (int i = 0; i < 4; ++i)
      if (EqualsNoCase(name, kNames[i]) && enabled_[i]) {
        id = 100 + i;
        return com::S_OK;
      }
    id = -1;
    return com::DISP_E_UNKNOWNNAME;
  }
  com::HRESULT Invoke(com::DISPID id, std::span<com::Variant> args, com::Variant*) override {
    static const char* kNames[] = {"DirectIO", "Error", "OutputComplete", "StatusUpdate"};
    Call call;
    call.name = kNames[id - 100];
    for (auto& a : args) {
      int32_t n = 0;
      if (a.GetI4(n) == com::S_OK) call.numbers.push_back(n);
      com::BSTR s;
      if (a.GetBstr(s) == com::S_OK) call.text = s;
    }
    if (id == 101 && args.size() == 4) {
      if (int32_t* answer = args[3].GetRefI4()) *answer = errorAnswer_;
    }
    {
      std::lock_guard lock(m_);
      calls_.push_back(call);
    }
    cv_.notify_all();
    return com::S_OK;
  }

  void DisableName(int index) { enabled_[index] = false; }
  void SetErrorAnswer(int32_t answer) { errorAnswer_ = answer; }
  // Waits until at least n calls arrived (or the time is up) and returns what arrived.
  std::vector<Call> WaitFor(size_t n, int ms = 5000) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls_.size() >= n; });
    return calls_;
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  bool enabled_[4] = {true, true, true, true};
  int32_t errorAnswer_ = 11;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace qlx::test
