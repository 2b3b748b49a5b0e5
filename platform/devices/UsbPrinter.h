#pragma once
// The QLX printer on USB as the hardware keys of the store list it: its device interface path,
// whether it is attached and free now, and the COM name of its own serial interface. The
// Registrar and Setup both ask here, so they cannot disagree on the printer's port.
//
// It lives in the device layer because the answer needs both the registry's hardware views and
// a device open; platform/common depends on neither.
#include <string>
#include <string_view>

namespace qlx::dev {

// The interface class key of USB devices and the printer's hardware id in its subkey names.
inline constexpr char kUsbDeviceClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// The printer's USB vendor and product ids as sysfs and udev spell them (lower-case hex), and the
// hardware id built from them as the store's interface names spell it.
inline constexpr char kPrinterUsbVendor[] = "1cbe";
inline constexpr char kPrinterUsbProduct[] = "0002";
inline constexpr char kPrinterUsbId[] = "VID_1CBE&PID_0002";

// The hardware id must spell the two ids above; checked when this header compiles.
constexpr bool SpellsUsbIds(std::string_view id, std::string_view vendor, std::string_view product) {
  const auto sameHex = [](std::string_view upper, std::string_view lower) {
    if (upper.size() != lower.size()) return false;
    for (size_t i = 0; i < upper.size(); ++i) {
      const char c = lower[i] >= 'a' && lower[i] <= 'f' ? static_cast<char>(lower[i] - 'a' + 'A') : lower[i];
      if (c != upper[i]) return false;
    }
    return true;
  };
  return id.size() == 17 && id.substr(0, 4) == "VID_" && sameHex(id.substr(4, 4), vendor) &&
         id.substr(8, 5) == "&PID_" && sameHex(id.substr(13, 4), product);
}
static_assert(SpellsUsbIds(kPrinterUsbId, kPrinterUsbVendor, kPrinterUsbProduct));

struct UsbPrinter {
  std::string symbolicName;  // "\\.\usb#vid_1cbe&pid_0002#<instance>#{...}", lower case
  bool attached = false;     // the device opens now for reading and writing, by nobody else
  std::string comPort;       // the COM name its serial interface was published under; "" for none
};

// Scans every interface listing the printer's hardware id (any case). Interfaces of devices that
// were attached once may stay listed, so the last one decides, as the Windows tools read them.
// False when none is listed; `out` is then untouched.
bool FindUsbPrinter(UsbPrinter& out);

}  // namespace qlx::dev
