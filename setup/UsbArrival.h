#pragma once
// Where the USB wait dialog learns that the printer was plugged in: udev's monitor on a real
// machine, the sysfs tree (QLX_SYSFS) where the registry's hardware views read it, as in tests.
#include <memory>
#include <string>

namespace qlx::setup {

class UsbArrivalSource {
 public:
  virtual ~UsbArrivalSource() = default;
  // Starts watching; devices present before this do not count.
  virtual bool Start() = 0;
  // Does not block: true with the device's name when the printer (VID 1CBE, PID 0002) arrived.
  virtual bool Poll(std::string& deviceName) = 0;
  virtual void Stop() = 0;
};

// The sysfs tree when QLX_SYSFS names one, else udev.
std::unique_ptr<UsbArrivalSource> MakeUsbArrivalSource();
std::unique_ptr<UsbArrivalSource> MakeSysfsArrivalSource(std::string sysfsRoot);

}  // namespace qlx::setup
