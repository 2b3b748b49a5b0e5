// Portable part of the device layer: path mapping and timeout arithmetic.
#include "platform/devices/Devices.h"

#include <limits>

#include "platform/registry/Registry.h"

namespace qlx::dev {

std::string DeviceFileForPath(std::string_view win32Path) {
  // "\\.\COM12" is how Win32 spells device names beyond COM9; the name after it is the same.
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (win32Path.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
    win32Path.remove_prefix(kDevicePrefix.size());
  }
  if (win32Path.empty()) return {};
  return qlx::reg::DeviceFileForDosName(win32Path);
}

int64_t TotalTimeoutMs(uint32_t multiplier, uint32_t constant, uint32_t length) {
  if (multiplier == 0 && constant == 0) return -1;
  // At most (2^32-1)^2 + 2^32: fits in 64 bits unsigned, and a cap keeps it signed.
  const uint64_t total = uint64_t{multiplier} * uint64_t{length} + uint64_t{constant};
  constexpr uint64_t kCap = uint64_t{std::numeric_limits<int64_t>::max()};
  return static_cast<int64_t>(total > kCap ? kCap : total);
}

}  // namespace qlx::dev
