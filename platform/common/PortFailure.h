#pragma once
// Why a printer's port could not be opened or used, as a ResultCodeExtended: a failed ClaimDevice,
// Open or enable (result 111 or 107) carries one of these instead of 0, so an application, the
// dialog programs and qlx-pos can tell the user what to check. 0 where the reason is not known.
// The numbers are part of the package's interface (the README lists them): never reuse one.
#include <cerrno>
#include <cstdint>
#include <string>

namespace qlx {

enum class PortFailure : int32_t {
  None = 0,
  Refused = 1001,         // the address answered but refused the connection (wrong port, busy)
  NoAnswer = 1002,        // nothing answered at the address in time (printer off, wrong address)
  NoRoute = 1003,         // no way to the address (network down, another subnet)
  NoDevice = 1004,        // the device file is missing (unplugged, wrong port name)
  DeviceAccess = 1005,    // the device file may not be opened by this user
  ClaimAccess = 1006,     // the claim folder may not be used by this user
  MayHavePrinted = 1007,  // a job went out, its confirmation was lost with the connection
};

// The reason an errno of a connect or an open gives (None where it says nothing particular).
inline PortFailure PortFailureFromErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return PortFailure::Refused;
    case ETIMEDOUT: case EHOSTDOWN: return PortFailure::NoAnswer;
    case ENETUNREACH: case EHOSTUNREACH: return PortFailure::NoRoute;
    case ENOENT: case ENODEV: case ENXIO: return PortFailure::NoDevice;
    case EACCES: case EPERM: return PortFailure::DeviceAccess;
    default: return PortFailure::None;
  }
}

// Plain words for a reason; `where` names the printer ("127.0.0.1:9100", "/dev/ttyUSB0").
inline std::string PortFailureText(PortFailure why, const std::string& where) {
  switch (why) {
    case PortFailure::None: return {};
    case PortFailure::Refused:
      return "The printer at " + where + " refused the connection. Check the port number and that no other program holds the printer.";
    case PortFailure::NoAnswer:
      return "Nothing answered at " + where + ". Check that the printer is on and the address is right.";
    case PortFailure::NoRoute:
      return "There is no route to " + where + ". Check the network cable and that the address is in this network.";
    case PortFailure::NoDevice:
      return "The device " + where + " is not there. Check that the printer is plugged in and the port is right.";
    case PortFailure::DeviceAccess:
      return "You may not open the device " + where + ": join the group that owns it (for example lp or dialout).";
    case PortFailure::ClaimAccess:
      return "You may not claim devices: join the group qlx.";
    case PortFailure::MayHavePrinted:
      return "The connection to " + where + " was lost before the printer confirmed the job: it may have printed. Look at the paper before you print it again.";
  }
  return {};
}

}  // namespace qlx
