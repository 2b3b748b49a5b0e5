/*
 * Turns a printer's device name into the USB print port the system gives it now, by way of
 * registry keys alone. ReadSymbolicName fetches the interface name from the device key,
 * FindUsbPrintPort searches the subkeys of that interface for an active one and formats its port
 * number, and RecordUsbPrintPort writes a port name back to the device key. The functions share no
 * state, so the caller carries the strings between them. Both lookups clear their output first and
 * leave it empty when they return false.
 */
#include "conduit/UsbPorts.h"

#include <cstdio>

#include "platform/registry/Registry.h"

namespace qlx::conduit {
namespace {

// Longest symbolic name the device key may hold: 255 bytes of UTF-16 value data.
constexpr size_t kMaxSymbolicName = 127;
constexpr size_t kMaxSubkeyName = 254;

bool ValidDeviceName(std::string_view name) {
  // A backslash would reach another key than the device's own.
  return !name.empty() && name.size() <= 255 && name.find('\\') == std::string_view::npos;
}

std::string DeviceKeyPath(std::string_view deviceName) {
  return config::PrinterKeyPath(deviceName);
}

}  // namespace

bool ReadSymbolicName(std::string_view deviceName, std::string& symbolicName) {
  symbolicName.clear();
  if (!ValidDeviceName(deviceName)) return false;
  qlx::reg::Key key;
  if (qlx::reg::Key::Open(DeviceKeyPath(deviceName), qlx::reg::Access::Read, key) != 0) return false;
  qlx::reg::Value v;
  // A value of another type counts as missing, so v.text is used only when it holds a string.
  if (key.QueryValue(config::name::SymbolicName, v) != 0 || v.type != qlx::reg::REG_SZ) return false;
  symbolicName = v.text;
  return true;
}

bool FindUsbPrintPort(std::string_view symbolicName, std::string& portName) {
  portName.clear();
  // "\\?\USB#..." without its device-path prefix, as the interface key names it; the rest must
  // stay one key name.
  if (symbolicName.size() <= 4 || symbolicName.size() > kMaxSymbolicName) return false;
  // The four prefix characters are dropped by count, not compared; the length check above keeps
  // the rest non-empty.
  const std::string_view rest = symbolicName.substr(4);
  if (rest.find('\\') != std::string_view::npos) return false;
  // For example \\?\USB#x leaves USB#x, and the key name becomes ##?#USB#x.
  const std::string interfacePath = std::string(kUsbPrintInterfacesKey) + "##?#" + std::string(rest);

  qlx::reg::Key iface;
  if (qlx::reg::Key::Open(interfacePath, qlx::reg::Access::Read, iface) != 0) return false;
  bool found = false;
  std::string hashName;
  for (uint32_t i = 0; iface.EnumKey(i, hashName) == 0; ++i) {
    if (hashName.size() > kMaxSubkeyName || hashName.find('#') == std::string::npos) continue;
    const std::string hashPath = interfacePath + "\\" + hashName;
    qlx::reg::Key hash;
    if (qlx::reg::Key::Open(hashPath, qlx::reg::Access::Read, hash) != 0) continue;
    std::string controlName;
    for (uint32_t j = 0; hash.EnumKey(j, controlName) == 0; ++j) {
      if (controlName.size() > kMaxSubkeyName ||
          controlName.find("Control") == std::string::npos) {
        continue;
      }
      qlx::reg::Key control;
      qlx::reg::Value linked;
      // The order matters: linked is looked at only after the open and the query succeeded.
      if (qlx::reg::Key::Open(hashPath + "\\" + controlName, qlx::reg::Access::Read, control) != 0 ||
          control.QueryValue("Linked", linked) != 0 || linked.type != qlx::reg::REG_DWORD ||
          linked.dword != 1) {
        continue;
      }
      qlx::reg::Key params;
      qlx::reg::Value number;
      // "Device Parameters" lies beside the control key, under the same hash key, not below it.
      if (qlx::reg::Key::Open(hashPath + "\\Device Parameters", qlx::reg::Access::Read, params) != 0 ||
          params.QueryValue("Port Number", number) != 0 || number.type != qlx::reg::REG_DWORD) {
        continue;
      }
      char name[16];
      // Pads to three digits: 1 gives USB001, 1000 gives USB1000. The largest 32-bit number needs
      // 14 bytes with the terminator, so 16 suffice.
      std::snprintf(name, sizeof name, "USB%03u", static_cast<unsigned>(number.dword));
      portName = name;  // the last active one wins
      found = true;
    }
  }
  return found;
}

void RecordUsbPrintPort(std::string_view deviceName, const std::string& portName) {
  if (!ValidDeviceName(deviceName)) return;
  qlx::reg::Key key;
  // An ordinary user may not write the configuration; the printer still opens.
  if (qlx::reg::Key::Open(DeviceKeyPath(deviceName), qlx::reg::Access::All, key) != 0) return;
  (void)key.SetString(config::name::Port, portName);
}

}  // namespace qlx::conduit
