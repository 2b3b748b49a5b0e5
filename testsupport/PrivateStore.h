#pragma once
// A private machine per test: its own registry store, sysfs root and lock folder in a temporary
// folder that goes with the test, so no test reads or changes the machine's or another test's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/registry/Registry.h"
#include "testsupport/Process.h"

namespace qlx::test {

// Points QLX_REGISTRY, QLX_SYSFS and QLX_LOCKDIR of this process into `root` (the store at
// root/var/registry.db, sysfs at root/sys, locks in root/locks).
inline void UsePrivateMachine(const std::string& root) {
  ::setenv("QLX_REGISTRY", (root + "/var/registry.db").c_str(), 1);
  ::setenv("QLX_SYSFS", (root + "/sys").c_str(), 1);
  ::setenv("QLX_LOCKDIR", (root + "/locks").c_str(), 1);
}

// The fixture form: a private machine for each test, with helpers to fill it.
class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlx-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);  // a dropped-privilege child must reach the store
    UsePrivateMachine(root_);
    store_ = root_ + "/var/registry.db";
    sysfs_ = root_ + "/sys";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // One text value, its key created as needed.
  static void SetValue(const std::string& path, const std::string& name, const std::string& data) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(path, key), 0) << path;
    ASSERT_EQ(key.SetString(name, data), 0) << path << " " << name;
  }

  // The QLX printer on USB at bus position `pos`: a CDC serial interface with tty ttyACM<n>; its
  // device node is a plain file of the test (present) or a missing one.
  void UsbPrinter(const std::string& pos, int acm, bool nodeOpens = true, const std::string& serial = "QLX0001") {
    const std::string dev = sysfs_ + "/bus/usb/devices/" + pos;
    const std::string intf = dev + "/" + pos + ":1.0";
    std::filesystem::create_directories(intf + "/tty/ttyACM" + std::to_string(acm));
    WriteFile(intf + "/bInterfaceNumber", "00\n");
    WriteFile(dev + "/serial", serial + "\n");
    WriteFile(dev + "/bDeviceClass", "02\n");
    const std::string node = root_ + "/node-" + pos;
    if (nodeOpens) WriteFile(node, "");
    WriteFile(dev + "/qlx_devnode", node + "\n");
    std::filesystem::create_directories(sysfs_ + "/class/tty/ttyACM" + std::to_string(acm) + "/device");
    // Vendor and product last: a device counts once these are readable.
    WriteFile(dev + "/idProduct", "0002\n");
    WriteFile(dev + "/idVendor", "1cbe\n");
  }

  std::string root_, store_, sysfs_;
};

}  // namespace qlx::test
