#pragma once
// Shared fixtures for the service object tests: a private machine per test with serial ports that
// do and do not open, a recording stand-in for the control object's callback interface, and
// qlx-pos scripts run as an application.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "upos/Opos.h"
#include "platform/common/DeviceValues.h"
#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "testsupport/Callbacks.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"
#include "testsupport/Deadlines.h"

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
    const std::string path = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\" + name;
    SetValue(path, "", QLX_SERVICE_PROGID);
    SetValue(path, "PrinterName", "QLXSeries");
    SetValue(path, "DeviceDescription", "Thermal POS Printer");
    SetValue(path, "ServiceObjectDescription", "POS Printer Service Object");
    SetValue(path, "Version", "1013000");
    SetValue(path, "PhysicalDeviceID", "QLXSeries");
    SetValue(path, "Port", port);
  }
  static void AddDrawer(const std::string& name, const std::string& port) {
    const std::string path = QLX_SERVICE_OPOS_KEY "\\CashDrawer\\" + name;
    SetValue(path, "", QLX_SERVICE_PROGID);
    SetValue(path, "DeviceName", "CashDrawer");
    SetValue(path, "Port", port);
  }

  int ptyMaster_ = -1;
};

// Runs qlx-pos on a script file with its output in folder/pos.out and returns that output; a
// failure is recorded when qlx-pos does not end with 0.
inline std::string RunPosScriptFile(const char* program, const std::string& folder, const std::string& path) {
  EXPECT_EQ(WaitExit(Spawn({program, path}, folder + "/pos.out")), 0) << ReadFile(folder + "/pos.out.err");
  return ReadFile(folder + "/pos.out");
}
// The same for script text, written to folder/script.pos first.
inline std::string RunPosScript(const char* program, const std::string& folder, const std::string& script) {
  const std::string path = folder + "/script.pos";
  std::ofstream(path) << script;
  return RunPosScriptFile(program, folder, path);
}

// Records each call of the service object's events; an error event is answered by the handler
// (run on the event thread, as an application's error handler is) or with a fixed answer.
class RecordingDriver : public CallbackTarget {
 public:
  struct Call {
    std::string name;
    std::vector<int32_t> numbers;
    std::u16string text;
  };
  using ErrorHandler = std::function<int32_t(int32_t rc, int32_t extended)>;

  explicit RecordingDriver(int32_t errorAnswer = opos::OPOS_ER_RETRY) : errorAnswer_(errorAnswer) {}

  void SetErrorAnswer(int32_t answer) { errorAnswer_ = answer; }
  void OnError(ErrorHandler handler) {
    std::lock_guard lock(m_);
    onError_ = std::move(handler);
  }
  // Waits until `done` holds for the calls so far (or ms passed); returns them.
  std::vector<Call> WaitUntil(const std::function<bool(const std::vector<Call>&)>& done, int ms = Ms(kEventDeadline)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done(calls_); });
    return calls_;
  }
  // Waits until at least n calls arrived (or the time is up) and returns what arrived.
  std::vector<Call> WaitFor(size_t n, int ms = Ms(kEventDeadline)) {
    return WaitUntil([n](const auto& calls) { return calls.size() >= n; }, ms);
  }
  // Waits until at least n calls of one name arrived.
  std::vector<Call> WaitCount(const std::string& name, size_t n, int ms = Ms(kEventDeadline)) {
    return WaitUntil([&](const auto& calls) { return Count(calls, name) >= n; }, ms);
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(m_);
    return calls_;
  }
  static size_t Count(const std::vector<Call>& calls, const std::string& name) {
    size_t n = 0;
    for (const auto& c : calls) n += c.name == name;
    return n;
  }

 protected:
  void OnCall(Callback which, std::span<com::Variant> args) override {
    Call call;
    call.name = Name(which);
    for (auto& a : args) {
      int32_t n = 0;
      if (a.GetI4(n) == com::S_OK) call.numbers.push_back(n);
      com::BSTR s;
      if (a.GetBstr(s) == com::S_OK) call.text = s;
    }
    if (which == kError && args.size() == 4) {
      ErrorHandler handler;
      {
        std::lock_guard lock(m_);
        handler = onError_;
      }
      if (int32_t* answer = args[3].GetRefI4())
        *answer = handler ? handler(call.numbers.at(0), call.numbers.at(1)) : errorAnswer_.load();
    }
    {
      std::lock_guard lock(m_);
      calls_.push_back(std::move(call));
    }
    cv_.notify_all();
  }

 private:
  std::atomic<int32_t> errorAnswer_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  ErrorHandler onError_;
};

}  // namespace qlx::test
