#include "platform/devices/UsbPrinter.h"

#include <memory>

#include "platform/common/Utf.h"
#include "platform/devices/Devices.h"
#include "platform/registry/Registry.h"

namespace qlx::dev {

namespace {

constexpr size_t kMaxInterfaceName = 254;  // the enumeration's buffer holds 255 characters
constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The COM name the serial map gives a serial device ("\Device\USBSER001" -> "COM11").
std::string SerialCommText(const std::string& device) {
  reg::Key key;
  reg::Value v;
  if (device.empty() || reg::Key::Open(kSerialCommKey, reg::Access::Read, key) != 0 ||
      key.QueryValue(device, v) != 0 || v.type != reg::REG_SZ) {
    return {};
  }
  return v.text;
}

}  // namespace

bool FindUsbPrinter(UsbPrinter& out) {
  reg::Key cls;
  if (reg::Key::Open(kUsbDeviceClassKey, reg::Access::Read, cls) != 0) return false;
  const std::string id = ToLowerAscii(kPrinterUsbId);
  bool listed = false;
  std::string name;
  for (uint32_t i = 0; cls.EnumKey(i, name) == 0; ++i) {
    if (name.size() > kMaxInterfaceName) continue;
    const std::string lower = ToLowerAscii(name);
    if (lower.find(id) == std::string::npos || lower.find('#') == std::string::npos) continue;
    reg::Key iface;
    if (reg::Key::Open(std::string(kUsbDeviceClassKey) + "\\" + name, reg::Access::Read, iface) != 0) continue;
    // "##?#usb#..." names the interface path "\\.\usb#...".
    out.symbolicName = "\\\\.\\" + (lower.size() > 4 ? lower.substr(4) : std::string());
    std::unique_ptr<Device> device;
    const std::string node = reg::UsbDeviceNodeForSymbolicName(out.symbolicName);
    out.attached = !node.empty() && Device::OpenFile(node, false, device) == 0;
    device.reset();
    // The printer's own serial interface, not the first USB serial device: a second one (a
    // modem, a scanner) would otherwise lend the printer its port.
    out.comPort = SerialCommText(reg::UsbSerialCommNameForSymbolicName(out.symbolicName));
    listed = true;
  }
  return listed;
}

}  // namespace qlx::dev
