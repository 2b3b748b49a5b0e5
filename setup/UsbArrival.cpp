/*
 * Watches for one USB printer, known by its vendor and product ids, through either of two
 * interchangeable sources. Both are used in the order Start, Poll repeatedly, Stop, and Poll
 * reports nothing outside that span. One source compares directory listings and keeps the names it
 * has met; the other drains a queue of udev events. The factory at the end picks between them from
 * the environment.
 */
#include "setup/UsbArrival.h"

#include <dirent.h>
#include <libudev.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/devices/UsbPrinter.h"

namespace qlx::setup {

namespace {

// Compared with text already folded by Lower, so both ids must be in lower case: a device's "1CBE"
// is matched as "1cbe".
constexpr const char* kVendor = dev::kPrinterUsbVendor;
constexpr const char* kProduct = dev::kPrinterUsbProduct;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file that cannot be opened gives an empty string, so folders without id files, such as the
// interface "1-2:1.0", need no special case.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return Lower(line);
}

// Polls <sysfs>/bus/usb/devices for device folders that were not there at the start.
class SysfsArrivalSource final : public UsbArrivalSource {
 public:
  explicit SysfsArrivalSource(std::string root) : dir_(std::move(root) + "/bus/usb/devices") {}
  bool Start() override {
    seen_ = List();
    running_ = true;
    return true;
  }
  bool Poll(std::string& name) override {
    if (!running_) return false;
    for (const auto& dev : List()) {
      // The name is recorded before its ids are read, so each folder is examined once and the
      // printer is reported once per Start.
      if (!seen_.insert(dev).second) continue;
      if (FirstLine(dir_ + "/" + dev + "/idVendor") == kVendor && FirstLine(dir_ + "/" + dev + "/idProduct") == kProduct) {
        name = dev;
        return true;
      }
    }
    return false;
  }
  void Stop() override { running_ = false; }

 private:
  std::set<std::string> List() const {
    std::set<std::string> out;
    // A directory that cannot be opened lists as empty, so Start still succeeds and folders that
    // appear later count as new.
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.insert(n);
      }
      ::closedir(d);
    }
    return out;
  }
  std::string dir_;
  std::set<std::string> seen_;
  bool running_ = false;
};

class UdevArrivalSource final : public UsbArrivalSource {
 public:
  ~UdevArrivalSource() override { Stop(); }
  bool Start() override {
    udev_ = udev_new();
    if (!udev_) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      // Releases whatever was created before the failing step.
      Stop();
      return false;
    }
    return true;
  }
  bool Poll(std::string& name) override {
    if (!monitor_) return false;
    // The monitor's socket does not block: each call takes what has arrived.
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      const char* vid = udev_device_get_sysattr_value(dev, "idVendor");
      const char* pid = udev_device_get_sysattr_value(dev, "idProduct");
      const bool printer = action && std::string(action) == "add" && vid && pid && Lower(vid) == kVendor &&
                           Lower(pid) == kProduct;
      // The name belongs to the device object, so it is copied before the unref.
      if (printer) name = udev_device_get_sysname(dev);
      udev_device_unref(dev);
      if (printer) return true;
    }
    return false;
  }
  // Clearing the pointers makes a second call harmless, as when the destructor follows an explicit
  // Stop.
  void Stop() override {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
  }

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace

std::unique_ptr<UsbArrivalSource> MakeSysfsArrivalSource(std::string sysfsRoot) {
  return std::make_unique<SysfsArrivalSource>(std::move(sysfsRoot));
}

std::unique_ptr<UsbArrivalSource> MakeUsbArrivalSource() {
  const char* sysfs = std::getenv("QLX_SYSFS");
  // An empty variable counts as unset.
  if (sysfs && *sysfs) return MakeSysfsArrivalSource(sysfs);
  return std::make_unique<UdevArrivalSource>();
}

}  // namespace qlx::setup
