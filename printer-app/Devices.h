#pragma once
// The application's own device scheme "qlx", the one the CUPS backend reads:
//   qlx://HOST:PORT                          the printer's raw TCP port (9100 when left out)
//   qlx:/dev/ttyS0?baud=19200+flow=hard      a serial line (also the printer's USB virtual COM port)
// PAPPL only keeps the parsed target; every job opens its own connection through the backend's
// links and confirms each piece with the shared delivery module.
#include <pappl/pappl.h>

#include <string>

#include "setup/driver/Backend.h"

namespace qlx::printerapp {

inline constexpr const char* kScheme = "qlx";

// Registers the scheme with PAPPL (once, before the system runs or lists devices).
void AddDeviceScheme();

// The target a device opened by the scheme stands for.
const setup::backend::Target* TargetOf(pappl_device_t* device);

// What one look at the printer found.
struct PrinterStatus {
  bool reached = false;       // the connection opened and the printer answered
  bool paperEnd = false;
  bool paperNearEnd = false;
  bool coverOpen = false;
  bool offline = false;       // cannot print for another reason (the feed button, an error)
  bool error = false;         // cutter or unrecoverable error
};
// Connects, asks for the status block and one realtime status answer, and closes again. Takes at
// most about two seconds (the connect itself up to the link's own limit).
PrinterStatus Probe(const setup::backend::Target& target);

// The printer-state-reasons bits for a status.
pappl_preason_t ReasonsOf(const PrinterStatus& status);

}  // namespace qlx::printerapp
