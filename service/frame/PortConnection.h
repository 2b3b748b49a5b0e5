#pragma once
// The printer connection: one process-wide table of open ports shared by the printer and its
// drawers, per-port I/O and exchange locks, and the mapping of port library codes to OPOS codes.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"

namespace qlx::so {

using PortHandle = void*;
inline PortHandle InvalidPortHandle() { return reinterpret_cast<PortHandle>(~uintptr_t{0}); }
inline bool IsValidPortHandle(PortHandle h) { return h != nullptr && h != InvalidPortHandle(); }

// A device's handle on its shared port record.
struct PortConnection {
  PortHandle handle = InvalidPortHandle();
  int32_t userNumber = 0;
  std::u16string portName;
  std::u16string identity;
  int32_t accessMode = 0;
};

bool IsTcpPortName(std::u16string_view portName);

int32_t OpenConnection(PortConnection& conn, std::u16string_view portName, int32_t accessMode,
                       std::u16string_view identity, std::u16string_view deviceName);
int32_t CloseConnection(const PortConnection& conn);
int32_t WriteBytes(const uint8_t* bytes, uint32_t length, const PortConnection& conn);
int32_t ReadBytes(const PortConnection& conn, uint8_t* buffer, uint32_t& length);
int32_t LockPort(const PortConnection& conn);
int32_t UnlockPort(const PortConnection& conn);
int32_t SetPortTimeouts(const PortConnection& conn, uint32_t readInterval, uint32_t readMultiplier,
                        uint32_t readConstant, uint32_t writeMultiplier, uint32_t writeConstant);
int32_t AddStatusSubscription(const PortConnection& conn, void* statusObject, int32_t period);

// One synchronous read straight from a port handle, outside the record's I/O lock (the drawer's
// status poll). true when the library reported success.
bool ReadPortDirect(PortHandle handle, uint8_t* buffer, uint32_t size, uint32_t& count);

// Reply capture: the engine asks for the answer of its next write and reads it right after.
void SetCaptureNextReply(bool capture);
bool CaptureNextReply();
std::u16string LastReply();

// Map a port library code to an OPOS result code (writes).
int32_t MapWriteCode(uint32_t libraryCode);

// Number of records in the port table and the user count of one port (for diagnostics and tests).
int32_t PortTableSize();
int32_t PortUserCount(std::u16string_view portName);

}  // namespace qlx::so
