#pragma once
// Shared fixtures for the service object tests: a private registry and lock directory per test,
// and a recording stand-in for the control object's callback interface.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"

extern "C" char** environ;

namespace qlx::test {

// Bytes as spaced hex, so a mismatch reads like a protocol trace.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts a program of the build with standard output in outPath and standard error beside it
// (outPath + ".err"); -1 when it cannot be started.
inline pid_t Spawn(std::vector<std::string> args, const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}


class PrivateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlx-so-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("QLX_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    setenv("QLX_LOCKDIR", (dir_ + "/locks").c_str(), 1);
    // COM9 is a pseudo-terminal the test holds open: a serial port that always opens.
    // COM8 names a device file that does not exist: a serial port that never opens.
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&ptyMaster_, &slave, name, nullptr, nullptr), 0);
    close(slave);
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM9", name);
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM8", dir_ + "/no-such-tty");
  }
  void TearDown() override {
    if (ptyMaster_ >= 0) close(ptyMaster_);
    std::filesystem::remove_all(dir_);
  }

  static void SetValue(const std::string& path, const std::string& name, const std::string& data) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(path, key), 0) << path;
    ASSERT_EQ(key.SetString(name, data), 0);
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

  std::string dir_;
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
