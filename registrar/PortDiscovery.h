#pragma once
// Whether a QLX printer is attached on USB now, its device interface path and the COM name its
// USB serial interface was published under; answered from the hardware keys of the store alone.
#include <string>

namespace qlx::registrar {

inline constexpr char kUsbDeviceClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
inline constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline constexpr char kPrinterUsbId[] = "VID_1CBE&PID_0002";

// Scans every interface of the printer's USB identifier; the answer (and the two texts) are
// those of the last matching interface. Texts stay untouched when nothing matches.
bool FindAttachedUsbPrinter(std::string& symbolicName, std::string& portName);
// The COM name of the first USB serial device, "" when the serial map has none.
std::string GetUsbSerialPortName();

}  // namespace qlx::registrar
