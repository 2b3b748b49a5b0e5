#include "service/frame/PortConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "conduit/Conduit.h"
#include "upos/Opos.h"
#include "platform/codepage/CodePage.h"
#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "service/frame/UposCommon.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

// A lock that one thread may take and another give back (LockPort and UnlockPort may come from
// different threads of the printer).
class ExchangeLock {
 public:
  void lock() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return !held_; });
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
};

struct ReleasePortReference {
  void operator()(PMPortReference* port) const { PMReleasePort(port); }
};

}  // namespace

struct PortSpecification {
  PMHandle handle = PM_INVALID_HANDLE;
  // The port library's port itself, so that a write skips its handle look-up.
  std::unique_ptr<PMPortReference, ReleasePortReference> port;
  PortKind kind = PortKind::None;
  // Serialises the port library calls on this port (printer and drawers share it) and keeps the
  // handle from closing under a write; `open` turns false under it when the last user leaves.
  std::mutex ioLock;
  bool open = true;
  // Held across an exchange (a request and its answer, an NV download) so nothing else is
  // written in between; LockPort and UnlockPort may come from different threads.
  ExchangeLock exchangeLock;
  std::u16string portName;
  std::u16string identity;
  int32_t accessMode = 0;
  int32_t userCount = 0;  // under gTableLock
  std::shared_ptr<PortReader> reader;  // takes every byte the printer sends, opening to closing
  // Realtime status requests written on the port's current connection (under the I/O lock).
  uint32_t requestConnection = 0;
  uint64_t requestsSent = 0;
};

namespace {

// The process-wide port table: only opening and closing look ports up by name. Its lock guards
// the list and the user counts; devices of several automation objects may enable at once.
std::mutex gTableLock;
std::list<std::shared_ptr<PortSpecification>> gPortTable;

// Guards the reply capture request and the last reply. gCaptureWanted mirrors the request so an
// ordinary write needs no capture lock.
std::mutex gCaptureLock;
bool gCaptureNextReply = false;
std::atomic<bool> gCaptureWanted{false};
std::u16string gLastReply;

constexpr uint32_t kReplyBound = 50;  // bytes of a captured reply

std::shared_ptr<PortSpecification> FindRecordLocked(std::u16string_view portName) {
  for (auto& rec : gPortTable)
    if (EqualsNoCase(rec->portName, portName)) return rec;
  return nullptr;
}

void Attach(PortConnection& conn, const std::shared_ptr<PortSpecification>& rec, std::u16string_view identity,
            int32_t accessMode) {
  conn.record = rec;
  conn.handle = rec->handle;
  conn.kind = rec->kind;
  conn.userNumber = rec->userCount;
  conn.portName = rec->portName;
  conn.identity = std::u16string(identity);
  conn.accessMode = accessMode;
}

// One write to the port; the caller holds the record's I/O lock and has checked `open`.
uint32_t WritePort(PortSpecification& rec, const uint8_t* bytes, uint32_t length) {
  return rec.port ? PMWriteAcquiredPort(rec.port.get(), bytes, length, nullptr)
                  : PMWritePort(rec.handle, bytes, length, nullptr);
}

// How long a captured write waits for its reply: the read time-outs the port is given.
constexpr std::chrono::milliseconds kReplyWait{550};

// The reply to the write just made, when one was asked for (identification requests): the port's
// reader has it. Called under the record's I/O lock so no other write comes between; `before` is
// the count of replies before the write.
void CaptureReply(PortSpecification& rec, uint64_t before) {
  std::lock_guard capture(gCaptureLock);
  if (!gCaptureNextReply) return;
  char reply[kReplyBound] = {};  // kept as before: the reply's bytes filled with zeros
  std::string got;
  if (rec.reader && rec.reader->WaitTextReply(before, kReplyWait, got))
    std::copy_n(got.begin(), std::min<size_t>(got.size(), sizeof reply), reply);
  std::u16string text;
  codepage::ToUnicode(std::string_view(reply, sizeof reply), codepage::kAnsiCodePage, text);
  gLastReply = std::move(text);
  gCaptureNextReply = false;
  gCaptureWanted = false;
}

}  // namespace

PortKind PortKindOf(std::u16string_view portName) {
  if (portName.empty()) return PortKind::None;
  if (StartsWithNoCase(portName, u"COM")) return PortKind::Serial;
  if (StartsWithNoCase(portName, u"LPT")) return PortKind::Parallel;
  if (StartsWithNoCase(portName, u"USB")) return PortKind::Usb;
  if (StartsWithNoCase(portName, u"TCP")) return PortKind::Tcp;
  return PortKind::Other;
}

int32_t MapWriteCode(uint32_t code) {
  switch (code) {
    case 0: return OPOS_SUCCESS;
    case 21: return OPOS_E_OFFLINE;
    case win32::kErrorWriteFault:
    case win32::kErrorDeviceNotConnected: return OPOS_E_NOHARDWARE;
    case win32::kErrorBusy:
    case win32::kErrorTimeout: return OPOS_E_TIMEOUT;
    default: return OPOS_E_FAILURE;
  }
}

int32_t OpenConnection(PortConnection& conn, std::u16string_view portName, int32_t accessMode,
                       std::u16string_view identity, std::u16string_view deviceName, PortFailure* why) {
  if (why) *why = PortFailure::None;
  if (portName.empty() || accessMode == 0) return OPOS_E_FAILURE;
  std::lock_guard lock(gTableLock);
  if (auto rec = FindRecordLocked(portName)) {
    if (rec->accessMode == 2 && accessMode == 2 && EqualsNoCase(rec->identity, identity)) return OPOS_E_CLAIMED;
    ++rec->userCount;
    Attach(conn, rec, identity, accessMode);
    return OPOS_SUCCESS;
  }
  auto rec = std::make_shared<PortSpecification>();
  rec->portName = std::u16string(portName);
  rec->kind = PortKindOf(portName);
  rec->identity = std::u16string(identity);
  rec->accessMode = accessMode;
  PMHandle handle = PM_INVALID_HANDLE;
  const std::u16string name(portName), id(identity), dev(deviceName);
  errno = 0;
  if (PMOpenPort(name.c_str(), &handle, id.c_str(), dev.c_str()) != 1) {
    if (why) *why = PortFailureFromErrno(errno);
    return OPOS_E_FAILURE;
  }
  rec->handle = handle;
  rec->port.reset(PMAcquirePort(handle));
  rec->reader = std::make_shared<PortReader>(handle);
  rec->userCount = 1;
  gPortTable.push_back(rec);
  Attach(conn, rec, identity, accessMode);
  return OPOS_SUCCESS;
}

int32_t CloseConnection(PortConnection& conn) {
  const std::shared_ptr<PortSpecification> rec = std::move(conn.record);
  conn = PortConnection{};
  if (!rec) return OPOS_E_FAILURE;
  {
    std::lock_guard lock(gTableLock);
    if (rec->userCount >= 2) {
      --rec->userCount;
      return OPOS_SUCCESS;
    }
    gPortTable.remove(rec);
  }
  // Wait out an exchange in progress, then close under the I/O lock so no write is cut.
  rec->exchangeLock.lock();
  rec->exchangeLock.unlock();
  if (rec->reader) rec->reader->Stop();
  std::lock_guard io(rec->ioLock);
  PMClosePort(rec->handle);
  rec->port.reset();
  rec->handle = PM_INVALID_HANDLE;
  rec->open = false;
  return OPOS_SUCCESS;
}

int32_t WriteBytes(const uint8_t* bytes, uint32_t length, const PortConnection& conn) {
  PortSpecification* rec = conn.record.get();
  if (!rec) return OPOS_E_ILLEGAL;
  std::lock_guard io(rec->ioLock);
  if (!rec->open) return OPOS_E_ILLEGAL;
  const bool capture = gCaptureWanted.load(std::memory_order_acquire);
  const uint64_t before = capture && rec->reader ? rec->reader->TextReplies() : 0;
  const uint32_t code = WritePort(*rec, bytes, length);
  if (capture) CaptureReply(*rec, before);
  return MapWriteCode(code);
}

int32_t ReadBytes(const PortConnection& conn, uint8_t* buffer, uint32_t& length) {
  if (!conn.record || !buffer || length == 0) return OPOS_E_FAILURE;
  // Every byte the printer sends goes through the port's reader; what it did not sort out as
  // status or replies waits there, TCP printers' included.
  PortSpecification& rec = *conn.record;
  if (!rec.reader) return OPOS_E_FAILURE;
  length = rec.reader->TakeOther(buffer, length);
  return OPOS_SUCCESS;
}

int32_t LockPort(const PortConnection& conn) {
  if (!conn.record) return OPOS_E_FAILURE;
  conn.record->exchangeLock.lock();
  return OPOS_SUCCESS;
}

int32_t UnlockPort(const PortConnection& conn) {
  if (!conn.record) return OPOS_E_FAILURE;
  conn.record->exchangeLock.unlock();
  return OPOS_SUCCESS;
}

int32_t SetPortTimeouts(const PortConnection& conn, uint32_t readInterval, uint32_t readMultiplier,
                        uint32_t readConstant, uint32_t writeMultiplier, uint32_t writeConstant) {
  if (!conn.record) return OPOS_E_FAILURE;
  if (PMSetPortTimeOuts(conn.record->handle, readInterval, readMultiplier, readConstant, writeMultiplier,
                        writeConstant))
    return OPOS_SUCCESS;
  // USB printer ports take no time-outs; that is no failure.
  return conn.kind == PortKind::Usb ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

int32_t AddStatusSubscription(const PortConnection& conn, PortReader::BlockListener listener,
                              std::unique_ptr<PortSubscription>& out) {
  out.reset();
  if (!conn.record) return OPOS_E_ILLEGAL;
  if (!conn.record->reader) return OPOS_E_FAILURE;
  auto sub = std::make_unique<PortSubscription>();
  sub->reader = conn.record->reader;
  sub->id = conn.record->reader->AddListener(std::move(listener));
  out = std::move(sub);
  return OPOS_SUCCESS;
}

std::shared_ptr<PortReader> ReaderOf(const PortConnection& conn) {
  return conn.record ? conn.record->reader : nullptr;
}

uint32_t PortConnectionNumber(const PortConnection& conn) {
  return conn.record ? PMPortConnectionCount(conn.record->handle) : 0;
}

int32_t WriteWithRequests(const uint8_t* bytes, uint32_t length, const PortConnection& conn, uint32_t requests,
                          bool repeat, uint32_t& connection, uint64_t& first) {
  PortSpecification* rec = conn.record.get();
  if (!rec || !bytes) return OPOS_E_ILLEGAL;
  std::lock_guard io(rec->ioLock);
  if (!rec->open) return OPOS_E_ILLEGAL;
  const bool capture = gCaptureWanted.load(std::memory_order_acquire);
  const uint64_t before = capture && rec->reader ? rec->reader->TextReplies() : 0;
  const uint32_t code = WritePort(*rec, bytes, length);
  if (capture) CaptureReply(*rec, before);
  const uint32_t now = PMPortConnectionCount(rec->handle);
  if (now != rec->requestConnection) {
    rec->requestConnection = now;
    rec->requestsSent = 0;
  }
  // Repeated on the same connection, the requests went out once under their first numbers.
  if (!(repeat && connection == now)) {
    connection = now;
    first = rec->requestsSent + 1;
    rec->requestsSent += requests;
  }
  return MapWriteCode(code);
}

void SetCaptureNextReply(bool capture) {
  std::lock_guard lock(gCaptureLock);
  gCaptureNextReply = capture;
  gCaptureWanted = capture;
}

bool CaptureNextReply() {
  std::lock_guard lock(gCaptureLock);
  return gCaptureNextReply;
}

std::u16string LastReply() {
  std::lock_guard lock(gCaptureLock);
  return gLastReply;
}

int32_t PortTableSize() {
  std::lock_guard lock(gTableLock);
  return static_cast<int32_t>(gPortTable.size());
}

int32_t PortUserCount(std::u16string_view portName) {
  std::lock_guard lock(gTableLock);
  auto rec = FindRecordLocked(portName);
  return rec ? rec->userCount : 0;
}

// Serial settings and timeouts of the device's configuration, applied to its open port.
int32_t CUPOSCommon::ConfigurePort() {
  if (!Connection.IsOpen()) return OPOS_E_FAILURE;
  if (Connection.kind == PortKind::Serial) {
    PMPortSettings dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!PMGetPortProperties(Connection.handle, &dcb)) return OPOS_E_FAILURE;
    dcb.BaudRate = static_cast<PMDword>(BaudRate);
    dcb.fBinary = 1;
    dcb.fParity = Parity != 0 ? 1 : 0;
    if (HandShake == 1 || HandShake == 2) {
      const bool hardware = HandShake == 1;
      dcb.fOutxCtsFlow = hardware ? 1 : 0;
      dcb.fOutxDsrFlow = 0;
      dcb.fDtrControl = PM_DTR_CONTROL_DISABLE;
      dcb.fDsrSensitivity = 0;
      dcb.fTXContinueOnXoff = 0;
      dcb.fOutX = hardware ? 0 : 1;
      dcb.fInX = hardware ? 0 : 1;
      dcb.fErrorChar = 0;
      dcb.fNull = 0;
      dcb.fRtsControl = hardware ? PM_RTS_CONTROL_HANDSHAKE : PM_RTS_CONTROL_DISABLE;
      dcb.fAbortOnError = 1;
      dcb.XonLim = hardware ? 0 : 50;
      dcb.XoffLim = 200;
      dcb.ByteSize = static_cast<uint8_t>(BitLength);
      dcb.Parity = static_cast<uint8_t>(Parity);
      dcb.StopBits = PM_ONESTOPBIT;
    }
    PMSetPortProperties(Connection.handle, dcb);
  } else if (Connection.kind != PortKind::Parallel) {
    return OPOS_SUCCESS;
  }
  const int32_t rc = SetPortTimeouts(Connection, ReadIntervalTimeout, ReadTotalMultiplier, ReadTotalConstant,
                                     WriteTotalMultiplier, WriteTotalConstant);
  return rc == OPOS_E_FAILURE ? OPOS_E_TIMEOUT : OPOS_SUCCESS;
}

}  // namespace qlx::so
