#pragma once
// What the two halves of the spooler layer share.
#include <string>

#include "platform/spooler/Spooler.h"

namespace qlx::spooler {

extern thread_local std::string g_lastError;
// "The print server at HOST:PORT" (or at its socket path), to begin a message with.
std::string ServerName();
// The port URI a QLX backend URI stands for (qlx://H:P -> socket://H:P, qlx:DEV -> serial:DEV).
std::string QlxPortUri(const std::string& uri);
bool ValidPrinterName(const std::string& name);
bool ValidSerialSettings(const SerialSettings& settings);
long StoreSerialSettings(const std::string& port, const SerialSettings& settings);
bool ValidTcpRecord(const TcpPortRecord& record);
long StoreTcpRecord(const TcpPortRecord& record);
// The device file of a serial:, parallel: or file: URI ("serial:/dev/ttyS0?baud=..." -> /dev/ttyS0).
std::string DeviceFileOfUri(const std::string& uri);

}  // namespace qlx::spooler
