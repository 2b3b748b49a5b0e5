#pragma once
// USB printer-class ports: the device interface a printer's configuration names, and the USB
// print port ("USB001") the system currently gives it.
#include <string>
#include <string_view>

#include "platform/common/DeviceValues.h"

namespace qlx::conduit {

inline constexpr std::string_view kUsbPrintInterfacesKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\";

// The "Symbolicname" of a printer's device key. false when there is no such value (or the
// device name cannot name a key).
bool ReadSymbolicName(std::string_view deviceName, std::string& symbolicName);

// The current USB print port of the interface `symbolicName` ("USB001"); false when the
// interface is unknown or not active.
bool FindUsbPrintPort(std::string_view symbolicName, std::string& portName);

// Records the port found as the device's "port" value so the configuration follows the printer.
void RecordUsbPrintPort(std::string_view deviceName, const std::string& portName);

}  // namespace qlx::conduit
