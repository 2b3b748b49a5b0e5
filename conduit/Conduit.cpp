// The exported functions of the port library.
#include "conduit/Conduit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "conduit/PortTable.h"
#include "conduit/TcpConnection.h"
#include "conduit/UsbPorts.h"
#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "platform/devices/Devices.h"
#include "platform/registry/Registry.h"

namespace {

using qlx::conduit::IsNoHandle;
using qlx::conduit::Port;
using qlx::conduit::PortTable;
using qlx::dev::Device;
namespace win32 = qlx::win32;

// Largest piece WriteTo hands the device at once. A 3000-byte write goes out as 1024, 1024 and 952
// bytes if the device takes each piece whole.
constexpr PMDword kWritePiece = 1024;

// A null pointer gives an empty view, so callers test only for empty. Other text must end in a
// zero unit, because the length is found by scanning for it.
std::u16string_view View(const PMWChar* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Longest port name accepted; real ones are a few characters ("TCP-65535-255.255.255.255").
constexpr size_t kMaxPortName = 64;

// Wraps an open device in a Port with no TCP side. The calls below tell the two kinds apart by
// whether port->tcp is set, so a Port gets one or the other, not both.
PMHandle AddDevice(std::unique_ptr<Device> device) {
  auto port = std::make_shared<Port>();
  port->device = std::move(device);
  return PortTable::Instance().Add(std::move(port));
}

// COM, LPT, IRDA: up to four characters are a device name as they stand, longer ones take the
// device-path prefix ("COM12" -> "\\.\COM12").
// Why the last open of this thread failed, as an errno: PMOpenPort leaves it in errno, so the
// service object can tell the user what to check.
thread_local int tOpenErrno = 0;

// Codes without a case become EIO rather than 0. PMOpenPort takes 0 in tOpenErrno to mean that no
// cause is known, so a failed device open must not produce it.
int ErrnoOfDeviceCode(long code) {
  switch (code) {
    case win32::kErrorFileNotFound: case win32::kErrorPathNotFound: return ENOENT;
    case win32::kErrorAccessDenied: return EACCES;
    case win32::kErrorSharingViolation: return EBUSY;
    case win32::kErrorDeviceNotConnected: return ENODEV;
    default: return EIO;
  }
}

// The counterpart of ErrnoOfDeviceCode for a failed connect. Socket codes have numbers of their
// own, so the two kinds of code must not be passed to each other's function.
int ErrnoOfSocketCode(long code) {
  switch (code) {
    case win32::kWsaEconnrefused: return ECONNREFUSED;
    case win32::kWsaEtimedout: return ETIMEDOUT;
    case win32::kWsaEhostdown: return EHOSTDOWN;
    case win32::kWsaEnetunreach: return ENETUNREACH;
    case win32::kWsaEhostunreach: return EHOSTUNREACH;
    case win32::kWsaEacces: return EACCES;
    default: return EIO;
  }
}

// "COM1" and "LPT1" have four characters and are opened as they stand; "USB001" has six and
// becomes "\\.\USB001". Null means the open failed, with the cause already in tOpenErrno.
std::unique_ptr<Device> OpenByPortName(const std::string& name) {
  const std::string path = name.size() <= 4 ? name : "\\\\.\\" + name;
  std::unique_ptr<Device> device;
  if (const long code = Device::OpenPath(path, device); code != 0) {
    tOpenErrno = ErrnoOfDeviceCode(code);
    return nullptr;
  }
  return device;
}

// Best effort: no result is reported, so an infrared port still opens when the device refuses one
// of these settings.
void ApplyInfraredDefaults(Device& device) {
  device.SetupQueues(2048, 2048);
  device.Purge(qlx::dev::kPurgeAll);
  qlx::dev::Dcb dcb;
  // Changes the state just read instead of building a new one, so fields not named here, such as
  // the XON and XOFF characters, keep the device's values. If the state can't be read, none is
  // set.
  if (device.GetState(dcb) == 0) {
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = qlx::dev::kNoParity;
    dcb.StopBits = qlx::dev::kOneStopBit;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = qlx::dev::kDtrControlDisable;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = qlx::dev::kRtsControlDisable;
    dcb.fAbortOnError = 0;
    device.SetState(dcb);
  }
  qlx::dev::CommTimeouts t;
  t.ReadIntervalTimeout = qlx::dev::kMaxDword;  // reads return at once with what is there
  device.SetTimeouts(t);
}

// The handle is written only after the device is open and set up, so no other thread can find a
// half-prepared port in the table.
int OpenSerialKind(const std::string& name, bool infrared, PMHandle* handle) {
  std::unique_ptr<Device> device = OpenByPortName(name);
  if (!device) return 0;
  if (infrared) ApplyInfraredDefaults(*device);
  *handle = AddDevice(std::move(device));
  return 1;
}

// Goes from device name to symbolic name, then to the USB print port and the device node, and
// opens the node. Without a symbolic name the port name itself is opened like a COM or LPT name.
int OpenUsb(const std::string& name, const std::string& deviceName, PMHandle* handle) {
  std::string symbolic;
  if (!qlx::conduit::ReadSymbolicName(deviceName, symbolic)) {
    return OpenSerialKind(name, false, handle);
  }
  std::string usbPort;
  // This failure leaves tOpenErrno at 0, so PMOpenPort returns 0 without touching errno.
  if (!qlx::conduit::FindUsbPrintPort(symbolic, usbPort)) return 0;
  // Recorded before the node is looked up and opened, so the record stays even when one of those
  // steps then fails.
  qlx::conduit::RecordUsbPrintPort(deviceName, usbPort);
  const std::string node = qlx::reg::UsbDeviceNodeForSymbolicName(symbolic);
  std::unique_ptr<Device> device;
  if (node.empty()) {
    tOpenErrno = ENOENT;
    return 0;
  }
  if (const long code = Device::OpenFile(node, false, device); code != 0) {
    tOpenErrno = ErrnoOfDeviceCode(code);
    return 0;
  }
  *handle = AddDevice(std::move(device));
  return 1;
}

// The setting SOFTWARE\QLX\Conduit "ConnectTimeout": milliseconds as decimal text.
std::chrono::milliseconds ConnectTimeout() {
  // A registry failure, by code or by exception, must not stop a connection from being tried; it
  // ends in the default below.
  try {
    qlx::reg::Key key;
    qlx::reg::Value v;
    if (qlx::reg::Key::Open("SOFTWARE\\QLX\\Conduit", qlx::reg::Access::Read, key) == 0 &&
        key.QueryValue("ConnectTimeout", v) == 0 && v.type == qlx::reg::REG_SZ) {
      // Text that doesn't start with a number gives 0 and so falls through to the default, as do
      // zero and negative values. "5000" gives 5 seconds, and "900000" is cut to 600000, ten
      // minutes.
      const long ms = std::strtol(v.text.c_str(), nullptr, 10);
      if (ms > 0) return std::chrono::milliseconds(std::min(ms, 600000L));
    }
  } catch (const std::exception&) {
  }
  return qlx::conduit::TcpConnection::kDefaultConnectTimeout;
}

// A name that doesn't parse is refused before anything changes, and without a cause in tOpenErrno.
int OpenTcp(const std::string& name, PMHandle* handle) {
  qlx::conduit::TcpAddress address;
  if (!qlx::conduit::ParseTcpPortName(name, address)) return 0;
  // Set before the connect, so TCP mode is on even if connecting fails. A later PMClosePort with
  // the invalid handle then answers 1 although there is no connection to close.
  PortTable::Instance().SetTcpMode();
  std::unique_ptr<qlx::conduit::TcpConnection> tcp;
  if (const long code = qlx::conduit::TcpConnection::Open(address, ConnectTimeout(), tcp); code != 0) {
    tOpenErrno = ErrnoOfSocketCode(code);
    return 0;
  }
  auto port = std::make_shared<Port>();
  port->tcp = std::move(tcp);
  *handle = PortTable::Instance().Add(std::move(port));
  return 1;
}

// Opens the port the name's kind says; 1 when open, else 0 with the cause in tOpenErrno.
int OpenByKind(const std::string& name, std::u16string_view deviceName, PMHandle* handle) {
  // Prefixes are compared without regard to case. A name that matches none of them ends in 0 with
  // tOpenErrno still 0.
  if (qlx::StartsWithNoCase(name, "IRDA")) return OpenSerialKind(name, true, handle);
  if (qlx::StartsWithNoCase(name, "USB")) {
    // A device name longer than 255 UTF-16 units is not cut short but replaced by an empty one,
    // since a shortened name could be that of another device.
    return OpenUsb(name, deviceName.size() <= 255 ? qlx::ToUtf8(deviceName) : std::string(), handle);
  }
  if (qlx::StartsWithNoCase(name, "LPT") || qlx::StartsWithNoCase(name, "COM")) {
    return OpenSerialKind(name, false, handle);
  }
  if (qlx::StartsWithNoCase(name, "TCP")) return OpenTcp(name, handle);
  return 0;
}

// The device behind a handle, for calls that TCP connections do not answer.
std::shared_ptr<Port> DevicePort(PMHandle handle) {
  // A TCP port gives null just as an unknown handle does, so callers answer both the same way. The
  // shared pointer returned keeps the device alive if another thread closes the port during the
  // call.
  if (IsNoHandle(handle)) return nullptr;
  auto port = PortTable::Instance().Find(handle);
  return port && port->device ? port : nullptr;
}

// Expects a port with either tcp or device set. For TCP the values are the connection's own stored
// ones, so reading them can't fail; a device is asked and may refuse.
bool GetTimeouts(const Port& port, PMTimeouts& out) {
  if (port.tcp) {
    out = port.tcp->Timeouts();
    return true;
  }
  qlx::dev::CommTimeouts t;
  if (port.device->GetTimeouts(t) != 0) return false;
  out = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
         t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
  return true;
}

// The reverse of GetTimeouts. For TCP the values are only stored in the connection, while a device
// gets them at once and its refusal is passed on as false.
bool SetTimeouts(Port& port, const PMTimeouts& in) {
  if (port.tcp) {
    port.tcp->Timeouts() = in;
    return true;
  }
  qlx::dev::CommTimeouts t;
  t.ReadIntervalTimeout = in.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = in.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = in.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = in.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = in.WriteTotalTimeoutConstant;
  return port.device->SetTimeouts(t) == 0;
}

// Read-modify-write of the timeouts, as the three setters do it.
template <typename Change>
int ChangeTimeouts(PMHandle handle, Change change) {
  if (IsNoHandle(handle)) return 0;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return 0;
  // The current values are read first so that the read setter leaves the write time-outs alone and
  // the other way round. A port whose time-outs can't be read is therefore not changed at all.
  PMTimeouts t{};
  if (!GetTimeouts(*port, t)) return 0;
  change(t);
  return SetTimeouts(*port, t) ? 1 : 0;
}

// PMGetPortProperties and PMSetPortProperties copy one structure over the other byte by byte.
// Equal sizes keep those copies in bounds; the order of the fields must be kept equal by hand.
static_assert(sizeof(PMPortSettings) == sizeof(qlx::dev::Dcb));

// Stands in for a kept copy of the data: WriteTo recognises a repeated write by its length and
// this value together. The multiplication is meant to wrap at 64 bits.
uint64_t Checksum(const unsigned char* p, size_t n) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Notes where a write stopped. The checksum covers the whole data, not just the unsent rest,
// because the caller repeats the call with all of it.
void Unfinished(Port& port, const unsigned char* data, size_t length, size_t sent) {
  port.unfinishedLength = length;
  port.unfinishedChecksum = Checksum(data, length);
  port.unfinishedSent = sent;
}

// The kinds PMEnumeratePorts lists. IRDA and TCP names can be opened but are not listed.
bool HasPortPrefix(std::string_view name) {
  return qlx::StartsWithNoCase(name, "COM") || qlx::StartsWithNoCase(name, "LPT") ||
         qlx::StartsWithNoCase(name, "USB");
}

// The write of PMWritePort once the port is known.
PMDword WriteTo(Port& port, const void* data, PMDword length, PMDword* bytesWritten) {
  // Null data is accepted only for a TCP port with length 0, which then succeeds without sending.
  // A device port refuses null even for length 0.
  if (data == nullptr && (length > 0 || !port.tcp)) return win32::kErrorGenFailure;
  if (port.tcp) {
    if (length == 0) return 0;
    return static_cast<PMDword>(port.tcp->Send(data, length));  // the out value is not set
  }

  const auto* p = static_cast<const unsigned char*>(data);
  // The same bytes again after a write that stopped part-way: the line has the first part.
  PMDword total = 0;
  // Say a 3000-byte write stopped after 2048 bytes. When the same 3000 bytes come again, total
  // starts at 2048 and only the last 952 are sent. With another length or checksum, total stays 0
  // and everything goes out.
  if (length > 0 && port.unfinishedLength == length && port.unfinishedSent < length &&
      port.unfinishedChecksum == Checksum(p, length))
    total = static_cast<PMDword>(port.unfinishedSent);
  // Forgotten as soon as the next write begins, so only the write directly after the broken one
  // can resume. If that one stops too, Unfinished notes the new place.
  port.unfinishedLength = 0;
  PMDword remaining = length - total;
  p += total;
  long remembered = 0;
  while (remaining > 0) {
    uint32_t moved = 0;
    const long err = port.device->Write(p, std::min(remaining, kWritePiece), moved);
    // An error that comes with some bytes moved doesn't end the loop; the rest is still tried.
    // Only a piece of which nothing was taken does.
    if (err != 0) remembered = err;
    if (moved == 0) {
      // With nothing sent there is nothing to skip, so no note is kept and a retry starts at the
      // first byte.
      if (total > 0) Unfinished(port, static_cast<const unsigned char*>(data), length, total);
      return win32::kErrorWriteFault;
    }
    total += moved;
    p += moved;
    remaining -= moved;
  }
  // After a resumed write this counts the bytes of the earlier attempt too: 3000 in the example
  // above, not 952, so the caller sees its data as fully written.
  if (bytesWritten) *bytesWritten = total;
  if (total != length) Unfinished(port, static_cast<const unsigned char*>(data), length, total);
  return total == length ? 0 : static_cast<PMDword>(remembered);
}

}  // namespace

// What PMAcquirePort hands out: the port itself, kept alive while the reference is held.
struct PMPortReference {
  std::shared_ptr<Port> port;
};

extern "C" {

int PMOpenPort(const PMWChar* portName, PMHandle* handle, const PMWChar* identity,
               const PMWChar* deviceName) {
  (void)identity;  // names the opener; the port does not depend on it
  if (handle == nullptr) return 0;
  *handle = PM_INVALID_HANDLE;
  // A null name arrives here as an empty one and is refused with it. The length limit counts
  // UTF-16 units, before the conversion to UTF-8.
  const std::u16string_view wide = View(portName);
  if (wide.empty() || wide.size() > kMaxPortName) return 0;
  const std::string name = qlx::ToUtf8(wide);
  // Cleared so that the cause of an earlier failure on this thread isn't reported for this one.
  tOpenErrno = 0;
  int opened = 0;
  // Exceptions must not leave a function that C code calls, so they end here as an ordinary
  // failure.
  try {
    opened = OpenByKind(name, View(deviceName), handle);
  } catch (const std::exception&) {
    *handle = PM_INVALID_HANDLE;  // out of memory: nothing was opened
  }
  // Set only after OpenByKind has returned, so that its own clean-up can't overwrite the value.
  // When no cause is known, errno keeps what it had.
  if (opened != 1 && tOpenErrno != 0) errno = tOpenErrno;
  return opened == 1 ? 1 : 0;
}

// Removing the port from the table comes first: later lookups then miss it, and of two threads
// closing the same handle only one gets the port, while the other gets 0.
int PMClosePort(PMHandle handle) {
  PortTable& table = PortTable::Instance();
  if (IsNoHandle(handle)) {
    // A caller that keeps no TCP handle closes the process's TCP connection this way.
    if (!table.TcpMode()) return 0;
    const PMHandle tcp = table.DefaultTcpHandle();
    if (!IsNoHandle(tcp)) {
      // Another thread may have closed the connection since the handle was looked up; Remove then
      // gives null, and the result is still 1.
      if (auto port = table.Remove(tcp)) {
        port->closed.store(true, std::memory_order_release);
        port->tcp->Close();
      }
    }
    return 1;
  }
  auto port = table.Remove(handle);
  if (!port) return 0;
  // Stops writes through references from PMAcquirePort, which don't go through the table and so
  // wouldn't notice the removal.
  port->closed.store(true, std::memory_order_release);
  if (port->tcp) {
    port->tcp->Close();
  } else {
    // Output the line could not send is thrown away so the close cannot hang; output already
    // handed on stays. A pseudo-terminal reports nothing queued, and a transmit purge there would
    // drop what the far end has not read yet: the end of a receipt.
    const bool drained = port->device->DrainOutput(std::chrono::seconds(1), std::chrono::seconds(10));
    // After a full drain only the receive side is cleared; otherwise both directions are.
    port->device->Purge(drained ? (qlx::dev::kPurgeRxAbort | qlx::dev::kPurgeRxClear) : qlx::dev::kPurgeAll);
  }
  return 1;  // the file itself closes when the last call still using it returns
}

// The handle is checked before the buffer, so a bad handle with a null buffer answers invalid
// handle. The count is zeroed before reading and also set when the read fails, so bytes that came
// before an error are reported.
PMDword PMReadPort(PMHandle handle, void* buffer, PMDword length, PMDword* bytesRead) {
  if (IsNoHandle(handle)) return win32::kErrorInvalidHandle;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return win32::kErrorInvalidHandle;
  if (buffer == nullptr) return win32::kErrorGenFailure;
  if (bytesRead) *bytesRead = 0;
  if (port->tcp) {
    size_t got = 0;
    const long err = port->tcp->Read(buffer, length, got);
    if (bytesRead) *bytesRead = static_cast<PMDword>(got);
    return static_cast<PMDword>(err);
  }
  uint32_t got = 0;
  const long err = port->device->Read(buffer, length, got);
  if (bytesRead) *bytesRead = got;
  return static_cast<PMDword>(err);
}

PMDword PMWritePort(PMHandle handle, const void* data, PMDword length, PMDword* bytesWritten) {
  bool viaTcpMode = false;
  // Unlike the read calls, this one has no IsNoHandle test: in TCP mode the invalid handle is
  // valid here and means the newest open TCP connection.
  auto port = PortTable::Instance().FindForTcpDefault(handle, viaTcpMode);
  if (!port) return win32::kErrorInvalidHandle;
  return WriteTo(*port, data, length, bytesWritten);
}

PMPortReference* PMAcquirePort(PMHandle handle) {
  if (IsNoHandle(handle)) return nullptr;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return nullptr;
  // Null can also mean that memory ran out. The reference shares ownership of the port, so closing
  // the handle doesn't destroy the Port under its holder.
  return new (std::nothrow) PMPortReference{std::move(port)};
}

PMDword PMWriteAcquiredPort(PMPortReference* ref, const void* data, PMDword length, PMDword* bytesWritten) {
  // Pairs with the release store in PMClosePort. A write already past this test when the port is
  // closed goes on with an object that still exists.
  if (ref == nullptr || ref->port->closed.load(std::memory_order_acquire)) return win32::kErrorInvalidHandle;
  return WriteTo(*ref->port, data, length, bytesWritten);
}

// Null is allowed. If the port was closed and this was its last user, the Port is destroyed here.
void PMReleasePort(PMPortReference* ref) { delete ref; }

PMDword PMReadPortWithin(PMHandle handle, void* buffer, PMDword length, PMDword waitMs, PMDword* bytesRead,
                         PMDword* connection) {
  if (bytesRead) *bytesRead = 0;
  // Stays 1 for device ports, which have just one connection, and for calls refused below.
  if (connection) *connection = 1;
  if (IsNoHandle(handle)) return win32::kErrorInvalidHandle;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return win32::kErrorInvalidHandle;
  if (buffer == nullptr) return win32::kErrorGenFailure;
  // Capped at ten minutes, which also keeps the conversion to int from turning a very large wait
  // negative.
  const int wait = waitMs > 600000 ? 600000 : static_cast<int>(waitMs);
  long err;
  if (port->tcp) {
    size_t got = 0;
    uint32_t from = 0;
    err = port->tcp->Read(buffer, length, wait, got, from, port->readsWithinAborted.Fd());
    if (bytesRead) *bytesRead = static_cast<PMDword>(got);
    if (connection) *connection = from;
  } else {
    uint32_t got = 0;
    err = port->device->ReadWithin(buffer, length, wait, got, port->readsWithinAborted.Fd());
    if (bytesRead) *bytesRead = got;
  }
  return static_cast<PMDword>(err);
}

// There is no call to undo this: once set, the signal holds for the port's remaining life, so use
// it only when no more such reads are wanted.
int PMAbortReadsWithin(PMHandle handle) {
  if (IsNoHandle(handle)) return 0;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return 0;
  port->readsWithinAborted.Set();
  return 1;
}

PMDword PMPortConnectionCount(PMHandle handle) {
  if (IsNoHandle(handle)) return 0;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return 0;
  return port->tcp ? port->tcp->ConnectionCount() : 1;
}

int PMGetPortTimeOuts(PMHandle handle, PMTimeouts* timeouts) {
  if (timeouts == nullptr || IsNoHandle(handle)) return 0;
  auto port = PortTable::Instance().Find(handle);
  if (!port) return 0;
  PMTimeouts t{};
  if (!GetTimeouts(*port, t)) return 0;
  *timeouts = t;
  return 1;
}

int PMSetPortTimeOuts(PMHandle handle, PMDword readInterval, PMDword readTotalMultiplier,
                      PMDword readTotalConstant, PMDword writeTotalMultiplier,
                      PMDword writeTotalConstant) {
  return ChangeTimeouts(handle, [&](PMTimeouts& t) {
    t = {readInterval, readTotalMultiplier, readTotalConstant, writeTotalMultiplier,
         writeTotalConstant};
  });
}

int PMSetReadPortTimeOuts(PMHandle handle, PMDword readInterval, PMDword readTotalMultiplier,
                          PMDword readTotalConstant) {
  return ChangeTimeouts(handle, [&](PMTimeouts& t) {
    t.ReadIntervalTimeout = readInterval;
    t.ReadTotalTimeoutMultiplier = readTotalMultiplier;
    t.ReadTotalTimeoutConstant = readTotalConstant;
  });
}

int PMSetWritePortTimeOuts(PMHandle handle, PMDword writeTotalMultiplier,
                           PMDword writeTotalConstant) {
  return ChangeTimeouts(handle, [&](PMTimeouts& t) {
    t.WriteTotalTimeoutMultiplier = writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = writeTotalConstant;
  });
}

int PMGetPortProperties(PMHandle handle, PMPortSettings* settings) {
  if (settings == nullptr) return 0;
  auto port = DevicePort(handle);
  if (!port) return 0;
  qlx::dev::Dcb dcb;
  // On failure the caller's structure is left as it was.
  if (port->device->GetState(dcb) != 0) return 0;
  std::memcpy(static_cast<void*>(settings), &dcb, sizeof dcb);
  return 1;
}

int PMSetPortProperties(PMHandle handle, PMPortSettings settings) {
  auto port = DevicePort(handle);
  if (!port) return 0;
  qlx::dev::Dcb dcb;
  std::memcpy(static_cast<void*>(&dcb), &settings, sizeof dcb);
  return port->device->SetState(dcb) == 0 ? 1 : 0;
}

PMDword PMStatusCTLCode(PMHandle handle, void* data, PMDword* length) {
  auto port = DevicePort(handle);
  if (!port) return win32::kErrorInvalidHandle;
  if (data == nullptr || length == nullptr) return win32::kErrorGenFailure;
  // The status goes through a local buffer, so at most 4 bytes reach the caller, and on an error
  // neither data nor length is changed.
  unsigned char status[4] = {};
  uint32_t returned = 0;
  const long err = port->device->IoControl(qlx::dev::kIoctlUsbPrintGetLptStatus, status,
                                           sizeof status, returned);
  if (err != 0) return static_cast<PMDword>(err);
  std::memcpy(data, status, std::min<size_t>(returned, sizeof status));
  *length = returned;
  return 0;
}

int PMEnumeratePorts(PMWChar*** list, PMDword* count) {
  if (list == nullptr || count == nullptr) return 0;
  *count = 0;
  *list = nullptr;
  // The machine's ports: the names mapped to device files, then the serial ports the hardware
  // view lists, each name once.
  std::vector<std::string> names;
  // Names are compared without regard to case, so "COM1" and "com1" count as one port and the
  // spelling found first is kept.
  const auto add = [&](const std::string& name) {
    if (name.empty() || name.size() > kMaxPortName || !HasPortPrefix(name)) return;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return qlx::EqualsNoCase(n, name); });
    if (!seen) names.push_back(name);
  };
  try {
    // The flag says where the port name is: in the value's name for the first key, in its text for
    // the second.
    const std::pair<const char*, bool> sources[] = {{"SOFTWARE\\QLX\\DosDevices", true},
                                                     {"HARDWARE\\DEVICEMAP\\SERIALCOMM", false}};
    for (const auto& [path, byName] : sources) {
      qlx::reg::Key key;
      const long err = qlx::reg::Key::Open(path, qlx::reg::Access::Read, key);
      // A missing key just means that this source has no ports; any other error fails the whole
      // call.
      if (err == win32::kErrorFileNotFound) continue;
      if (err != 0) return 0;
      qlx::reg::Value v;
      for (uint32_t i = 0; key.EnumValue(i, v) == 0; ++i) {
        if (v.type == qlx::reg::REG_SZ) add(byName ? v.name : v.text);
      }
    }
  } catch (const std::exception&) {
    return 0;
  }

  // The extra zeroed entry ends the array with a null pointer, and makes the request non-zero when
  // there are no ports, which is a success with count 0.
  auto** array = static_cast<PMWChar**>(std::calloc(names.size() + 1, sizeof(PMWChar*)));
  if (array == nullptr) return 0;
  for (size_t i = 0; i < names.size(); ++i) {
    std::u16string wide = qlx::FromUtf8(names[i]);
    auto* copy = static_cast<PMWChar*>(std::calloc(wide.size() + 1, sizeof(PMWChar)));
    if (copy == nullptr) {
      // The caller gets the whole list or nothing: the names copied so far are freed, and list and
      // count keep the null and 0 set at the start.
      for (size_t j = 0; j < i; ++j) std::free(array[j]);
      std::free(array);
      return 0;
    }
    std::memcpy(copy, wide.data(), wide.size() * sizeof(PMWChar));
    array[i] = copy;
  }
  *list = array;
  *count = static_cast<PMDword>(names.size());
  return 1;
}

}  // extern "C"
