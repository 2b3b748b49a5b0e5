#pragma once
// The serial line as the tools show and spell it, beside the device value table (kept apart so a
// label changes without rebuilding every reader of the table): the labels of the "Parity" and
// "HandShake" numbers in the Registrar's lists, and the parity and flow control texts of a serial
// port's spooler settings.
#include <array>
#include <cstdint>

#include "platform/common/DeviceValues.h"

namespace qlx::config {

// "Parity" by its number, "HandShake" by name.
inline constexpr std::array<const char*, 3> kParityLabels = {"None", "Odd", "Even"};
constexpr const char* HandShakeLabel(uint32_t handShake) {
  return handShake == kHandShakeRtsCts ? "RTS/CTS" : "Xon/Xoff";
}

// A serial port's parity and flow control as the spooler's serial device URIs spell them; soft is
// Xon/Xoff, hard RTS/CTS. The speeds are kSerialPortBauds.
inline constexpr std::array<const char*, 3> kSerialPortParities = {"none", "even", "odd"};
inline constexpr std::array<const char*, 4> kSerialPortFlows = {"none", "soft", "hard", "dtrdsr"};
// A new port's line from a printer's "Parity" and "HandShake" numbers.
constexpr const char* SerialPortParity(uint32_t parity) {
  return kSerialPortParities[parity == kParityEven ? 1 : parity == kParityOdd ? 2 : 0];
}
constexpr const char* SerialPortFlow(uint32_t handShake) {
  return kSerialPortFlows[handShake == kHandShakeXonXoff ? 1 : handShake == kHandShakeRtsCts ? 2 : 0];
}

}  // namespace qlx::config
