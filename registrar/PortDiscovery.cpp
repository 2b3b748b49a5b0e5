#include "registrar/PortDiscovery.h"

#include <memory>

#include "platform/common/Utf.h"
#include "platform/devices/Devices.h"
#include "platform/registry/Registry.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar {

namespace {
constexpr size_t kMaxInterfaceName = 254;  // the enumeration's buffer holds 255 characters
}

bool FindAttachedUsbPrinter(std::string& symbolicName, std::string& portName) {
  reg::Key cls;
  if (reg::Key::Open(kUsbDeviceClassKey, reg::Access::Read, cls) != 0) return false;
  const std::string id = ToLowerAscii(kPrinterUsbId);
  bool attached = false;
  std::string name;
  for (uint32_t i = 0; cls.EnumKey(i, name) == 0; ++i) {
    if (name.size() > kMaxInterfaceName) continue;
    const std::string lower = ToLowerAscii(name);
    if (lower.find(id) == std::string::npos || lower.find('#') == std::string::npos) continue;
    reg::Key iface;
    if (reg::Key::Open(std::string(kUsbDeviceClassKey) + "\\" + name, reg::Access::Read, iface) != 0) continue;
    symbolicName = "\\\\.\\" + (lower.size() > 4 ? lower.substr(4) : std::string());
    // Present means the device opens now, for reading and writing, by nobody else.
    std::unique_ptr<dev::Device> device;
    const std::string node = reg::UsbDeviceNodeForSymbolicName(symbolicName);
    attached = !node.empty() && dev::Device::OpenFile(node, false, device) == 0;
    device.reset();
    portName = GetUsbSerialPortName();
  }
  return attached;
}

std::string GetUsbSerialPortName() { return ReadRegText("\\Device\\USBSER000", kSerialCommKey); }

}  // namespace qlx::registrar
