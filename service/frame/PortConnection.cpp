#include "service/frame/PortConnection.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "conduit/Conduit.h"
#include "opos/Opos.h"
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

struct PortSpecification {
  PMHandle handle = PM_INVALID_HANDLE;
  std::mutex ioLock;
  ExchangeLock exchangeLock;
  std::u16string portName;
  std::u16string identity;
  int32_t accessMode = 0;
  int32_t userCount = 0;
};

// The process-wide port table. Records are shared pointers so a write in progress keeps its
// record alive while the last user closes it; the table itself has its own lock because devices
// of several automation objects may enable from different threads.
std::mutex gTableLock;
std::list<std::shared_ptr<PortSpecification>> gPortTable;

std::mutex gCaptureLock;
bool gCaptureNextReply = false;
// Mirrors gCaptureNextReply so an ordinary write needs no capture lock.
std::atomic<bool> gCaptureWanted{false};
std::u16string gLastReply;

std::shared_ptr<PortSpecification> FindRecordLocked(std::u16string_view portName) {
  // Devices pass back the name their record gave them, so the exact compare nearly always hits.
  for (auto& rec : gPortTable)
    if (rec->portName == portName) return rec;
  for (auto& rec : gPortTable)
    if (EqualsNoCase(rec->portName, portName)) return rec;
  return nullptr;
}

std::shared_ptr<PortSpecification> FindRecord(std::u16string_view portName) {
  std::lock_guard lock(gTableLock);
  return FindRecordLocked(portName);
}

std::u16string Terminated(std::u16string_view text) { return std::u16string(text); }

}  // namespace

bool IsTcpPortName(std::u16string_view portName) { return StartsWithNoCase(portName, u"TCP"); }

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
                       std::u16string_view identity, std::u16string_view deviceName) {
  if (portName.empty() || accessMode == 0) return OPOS_E_FAILURE;
  std::lock_guard lock(gTableLock);
  if (auto rec = FindRecordLocked(portName)) {
    if (rec->accessMode == 2 && accessMode == 2 && EqualsNoCase(rec->identity, identity)) return OPOS_E_CLAIMED;
    ++rec->userCount;
    conn.handle = rec->handle;
    conn.userNumber = rec->userCount;
    conn.portName = rec->portName;
    conn.identity = std::u16string(identity);
    conn.accessMode = accessMode;
    return OPOS_SUCCESS;
  }
  auto rec = std::make_shared<PortSpecification>();
  rec->portName = std::u16string(portName);
  rec->identity = std::u16string(identity);
  rec->accessMode = accessMode;
  PMHandle handle = PM_INVALID_HANDLE;
  const std::u16string name = Terminated(portName), id = Terminated(identity), dev = Terminated(deviceName);
  if (PMOpenPort(name.c_str(), &handle, id.c_str(), dev.c_str()) != 1) return OPOS_E_FAILURE;
  rec->handle = handle;
  rec->userCount = 1;
  gPortTable.push_back(rec);
  conn.handle = handle;
  conn.userNumber = 1;
  conn.portName = rec->portName;
  conn.identity = rec->identity;
  conn.accessMode = accessMode;
  return OPOS_SUCCESS;
}

int32_t CloseConnection(const PortConnection& conn) {
  if (!IsValidPortHandle(conn.handle) && !IsTcpPortName(conn.portName)) return OPOS_E_FAILURE;
  std::shared_ptr<PortSpecification> rec;
  {
    std::lock_guard lock(gTableLock);
    rec = FindRecordLocked(conn.portName);
    if (!rec) return OPOS_E_ILLEGAL;
    if (rec->userCount >= 2) {
      --rec->userCount;
      return OPOS_SUCCESS;
    }
    gPortTable.remove(rec);
  }
  // Wait out an exchange in progress, then close under the I/O lock so no write is cut.
  rec->exchangeLock.lock();
  rec->exchangeLock.unlock();
  std::lock_guard io(rec->ioLock);
  PMClosePort(rec->handle);
  rec->handle = PM_INVALID_HANDLE;
  return OPOS_SUCCESS;
}

int32_t WriteBytes(const uint8_t* bytes, uint32_t length, const PortConnection& conn) {
  if (!IsTcpPortName(conn.portName) && (!IsValidPortHandle(conn.handle) || !bytes)) return OPOS_E_FAILURE;
  auto rec = FindRecord(conn.portName);
  if (!rec) return OPOS_E_ILLEGAL;
  uint32_t code;
  {
    std::lock_guard io(rec->ioLock);
    if (rec->handle == PM_INVALID_HANDLE && !IsTcpPortName(rec->portName)) return OPOS_E_ILLEGAL;
    code = PMWritePort(rec->handle, bytes, length, nullptr);
    if (!gCaptureWanted.load(std::memory_order_acquire)) return MapWriteCode(code);
    std::lock_guard capture(gCaptureLock);
    if (gCaptureNextReply) {
      char reply[50] = {};
      PMDword read = 0;
      PMReadPort(rec->handle, reply, sizeof reply, &read);
      std::u16string text;
      codepage::ToUnicode(std::string_view(reply, sizeof reply), codepage::kAnsiCodePage, text);
      gLastReply = std::move(text);
      gCaptureNextReply = false;
      gCaptureWanted = false;
    }
  }
  return MapWriteCode(code);
}

int32_t ReadBytes(const PortConnection& conn, uint8_t* buffer, uint32_t& length) {
  if (!IsValidPortHandle(conn.handle) || !buffer || length == 0) return OPOS_E_FAILURE;
  auto rec = FindRecord(conn.portName);
  if (!rec) return OPOS_E_ILLEGAL;
  PMDword read = 0;
  uint32_t code;
  {
    std::lock_guard io(rec->ioLock);
    code = PMReadPort(rec->handle, buffer, length, &read);
  }
  length = read;
  return (code == 0 || code == win32::kErrorMoreData) ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

int32_t LockPort(const PortConnection& conn) {
  if (!IsValidPortHandle(conn.handle)) return OPOS_E_FAILURE;
  auto rec = FindRecord(conn.portName);
  if (!rec) return OPOS_E_ILLEGAL;
  rec->exchangeLock.lock();
  return OPOS_SUCCESS;
}

int32_t UnlockPort(const PortConnection& conn) {
  if (!IsValidPortHandle(conn.handle)) return OPOS_E_FAILURE;
  auto rec = FindRecord(conn.portName);
  if (!rec) return OPOS_E_ILLEGAL;
  rec->exchangeLock.unlock();
  return OPOS_SUCCESS;
}

int32_t SetPortTimeouts(const PortConnection& conn, uint32_t readInterval, uint32_t readMultiplier,
                        uint32_t readConstant, uint32_t writeMultiplier, uint32_t writeConstant) {
  auto rec = FindRecord(conn.portName);
  if (!rec) return OPOS_E_FAILURE;
  if (PMSetPortTimeOuts(rec->handle, readInterval, readMultiplier, readConstant, writeMultiplier, writeConstant))
    return OPOS_SUCCESS;
  return rec->portName.find(u"USB") != std::u16string::npos ? OPOS_SUCCESS : OPOS_E_FAILURE;
}

int32_t AddStatusSubscription(const PortConnection& conn, void* /*statusObject*/, int32_t /*period*/) {
  if (!IsValidPortHandle(conn.handle)) return OPOS_E_FAILURE;
  if (!FindRecord(conn.portName)) return OPOS_E_ILLEGAL;
  return OPOS_E_FAILURE;
}

bool ReadPortDirect(PortHandle handle, uint8_t* buffer, uint32_t size, uint32_t& count) {
  PMDword read = 0;
  const PMDword code = PMReadPort(handle, buffer, size, &read);
  count = read;
  return code == 0;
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
  if (PortName.empty()) return OPOS_E_FAILURE;
  const std::u16string_view name = PortName;
  if (name.substr(0, 3) == u"COM") {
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
  } else if (name.substr(0, 3) != u"LPT") {
    return OPOS_SUCCESS;
  }
  const int32_t rc = SetPortTimeouts(Connection, ReadIntervalTimeout, ReadTotalMultiplier, ReadTotalConstant,
                                     WriteTotalMultiplier, WriteTotalConstant);
  return rc == OPOS_E_FAILURE ? OPOS_E_TIMEOUT : OPOS_SUCCESS;
}

}  // namespace qlx::so
