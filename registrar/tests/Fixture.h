#pragma once
// A private registry store and sysfs tree per test, with helpers that lay out printers, drawers
// and USB devices the way the Registrar finds them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"
#include "platform/shell/Shell.h"
#include "platform/ui/MessageBox.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar::test {

// Answers the elevation request as the test says, and counts the requests.
class FixedLauncher final : public shell::Launcher {
 public:
  explicit FixedLauncher(uint32_t answer = shell::kErrorCancelled) : answer_(answer) {}
  uint32_t RunAs(const std::string&, const std::vector<std::string>&) override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  uint32_t answer_;
};

class RegistrarStore : public qlx::test::TempStore {
 protected:
  static void Set(const std::string& key, const std::string& name, const std::string& data) {
    SetValue(key, name, data);
  }
  static std::optional<std::string> Get(const std::string& key, const std::string& name) {
    return ReadRegString(name, key);
  }
  // Every text value of a key, by name.
  static std::map<std::string, std::string> Values(const std::string& key) {
    std::map<std::string, std::string> out;
    for (const auto& v : TextValues(key)) out[v.name] = v.data;
    return out;
  }
  // A serial printer key as the Registrar writes it, with its alias.
  static void AddComPrinter(const std::string& name, const std::string& port = "COM1") {
    const std::string key = PrinterKey(name);
    Set(key, "", kServiceProgId);
    Set(key, "PrinterName", "QLXSeries");
    Set(key, "Port", port);
    Set(key, "BaudRate", "19200");
    Set(key, "HandShake", "002");
    Set(key, "BitLength", "008");
    Set(key, "Parity", "000");
    Set(key, "Stopbits", "001");
    Set(key, "PictureBrightness", "001");
    Set(kPrinterClassKey, name, name);
  }
  static void AddDrawer(const std::string& name, const std::string& pin, const std::string& port = "COM1") {
    const std::string key = DrawerKey(name);
    Set(key, "", kServiceProgId);
    Set(key, "DeviceName", "CashDrawer");
    Set(key, "Port", port);
    Set(key, "ConnectorPin", pin);
  }

  // A QLX printer's USB device at bus position `pos` (the shared fake); its device node
  // root_/node-<pos> is there when `plugged`. The printer's serial interface is ttyACM<acm>.
  void UsbPrinter(const std::string& pos, const std::string& serial, bool plugged = true, int acm = 0) {
    TempStore::UsbPrinter(pos, acm, plugged, serial);
  }
  void Unplug(const std::string& pos) {
    std::filesystem::remove_all(sysfs_ + "/bus/usb/devices/" + pos);
    std::filesystem::remove(root_ + "/node-" + pos);
  }

  // Runs `body` as an ordinary user, for whom the store is read-only; its exit status.
  // Where the tests do not run as root, the store file is made read-only instead.
  template <typename F>
  int ReadOnly(F body) {
    if (::getuid() != 0) {
      ::chmod(store_.c_str(), 0444);
      const int status = body();
      ::chmod(store_.c_str(), 0644);
      return status;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ui::RecordingMessageBox box;
};

}  // namespace qlx::registrar::test
