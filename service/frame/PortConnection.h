#pragma once
// The printer connection: one process-wide table of open ports shared by the printer and its
// drawers, per-port I/O and exchange locks, and the mapping of port library codes to OPOS codes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"
#include "platform/common/PortFailure.h"
#include "service/frame/PortReader.h"

namespace qlx::so {

using PortHandle = void*;
inline PortHandle InvalidPortHandle() { return reinterpret_cast<PortHandle>(~uintptr_t{0}); }
inline bool IsValidPortHandle(PortHandle h) { return h != nullptr && h != InvalidPortHandle(); }

// What a port name names, parsed once (case-insensitive prefix) when the port opens; every layer
// asks the connection instead of looking at the name again.
enum class PortKind { None, Serial, Parallel, Usb, Tcp, Other };
PortKind PortKindOf(std::u16string_view portName);

// The process-wide record of an open port (defined with the port table).
struct PortSpecification;

// A device's handle on its shared port record. While open it holds the record itself, so a write
// goes straight to it without looking the port up again.
struct PortConnection {
  std::shared_ptr<PortSpecification> record;
  PortHandle handle = InvalidPortHandle();
  PortKind kind = PortKind::None;
  int32_t userNumber = 0;
  std::u16string portName;
  std::u16string identity;
  int32_t accessMode = 0;

  bool IsOpen() const { return record != nullptr; }
};

// `why`, when given, is told the reason a port that would not open gave (PortFailure::None when
// it gave none), for the caller's ResultCodeExtended.
int32_t OpenConnection(PortConnection& conn, std::u16string_view portName, int32_t accessMode,
                       std::u16string_view identity, std::u16string_view deviceName, PortFailure* why = nullptr);
// Leaves the record (the last user closes the port) and empties the connection.
int32_t CloseConnection(PortConnection& conn);
int32_t WriteBytes(const uint8_t* bytes, uint32_t length, const PortConnection& conn);
int32_t ReadBytes(const PortConnection& conn, uint8_t* buffer, uint32_t& length);
int32_t LockPort(const PortConnection& conn);
int32_t UnlockPort(const PortConnection& conn);
int32_t SetPortTimeouts(const PortConnection& conn, uint32_t readInterval, uint32_t readMultiplier,
                        uint32_t readConstant, uint32_t writeMultiplier, uint32_t writeConstant);
// A listener on the automatic status blocks of the port's reader, kept until `out` goes.
struct PortSubscription {
  std::shared_ptr<PortReader> reader;
  uint64_t id = 0;
  ~PortSubscription() {
    if (reader) reader->RemoveListener(id);
  }
};
int32_t AddStatusSubscription(const PortConnection& conn, PortReader::BlockListener listener,
                              std::unique_ptr<PortSubscription>& out);

// The reader of the connection's port; null when the port is not open.
std::shared_ptr<PortReader> ReaderOf(const PortConnection& conn);
// The number of the connection the port uses now (TCP ports count their reconnections).
uint32_t PortConnectionNumber(const PortConnection& conn);
// Writes bytes that carry `requests` realtime status requests and numbers them for the port's
// reader: their answers are requests first .. first + requests - 1 on `connection`. With
// `repeat`, the bytes are those of the last call whose write failed: on the same connection they
// keep their numbers (the port library sends only what it had not handed on).
int32_t WriteWithRequests(const uint8_t* bytes, uint32_t length, const PortConnection& conn, uint32_t requests,
                          bool repeat, uint32_t& connection, uint64_t& first);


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
