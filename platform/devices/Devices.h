#pragma once
// Device files in place of Win32 communication handles: a port opened by its DOS name (COM3,
// \\.\COM12, LPT1, IRDA1) or by a device node, with the serial state record (DCB), the
// communication timeouts (COMMTIMEOUTS), purge and the USB printer status request.
//
// Every call returns a Win32 error code (platform/common/Win32Codes.h), 0 on success.
// Timeouts behave as on a Win32 serial port: a read or write that runs out of time is not an
// error; it succeeds with the bytes moved so far (possibly none).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/common/Win32Codes.h"

namespace qlx::dev {

inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// The serial state record, in the Win32 DCB layout (28 bytes) with its flag bits.
struct Dcb {
  uint32_t DCBlength = sizeof(Dcb);
  uint32_t BaudRate = 0;
  uint32_t fBinary : 1 = 0;
  uint32_t fParity : 1 = 0;
  uint32_t fOutxCtsFlow : 1 = 0;
  uint32_t fOutxDsrFlow : 1 = 0;
  uint32_t fDtrControl : 2 = 0;
  uint32_t fDsrSensitivity : 1 = 0;
  uint32_t fTXContinueOnXoff : 1 = 0;
  uint32_t fOutX : 1 = 0;
  uint32_t fInX : 1 = 0;
  uint32_t fErrorChar : 1 = 0;
  uint32_t fNull : 1 = 0;
  uint32_t fRtsControl : 2 = 0;
  uint32_t fAbortOnError : 1 = 0;
  uint32_t fDummy2 : 17 = 0;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t wReserved1 = 0;
};
static_assert(sizeof(Dcb) == 28, "DCB must keep the Win32 layout");
static_assert(offsetof(Dcb, wReserved) == 12 && offsetof(Dcb, ByteSize) == 18 &&
                  offsetof(Dcb, XonChar) == 21 && offsetof(Dcb, wReserved1) == 26,
              "DCB must keep the Win32 layout");

// Values of Dcb fields, with their Win32 meanings.
inline constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                         kSpaceParity = 4;
inline constexpr uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
inline constexpr uint32_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
inline constexpr uint32_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2,
                          kRtsControlToggle = 3;

// COMMTIMEOUTS, in milliseconds.
struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};
static_assert(sizeof(CommTimeouts) == 20);

// Purge actions (combinable).
inline constexpr uint32_t kPurgeTxAbort = 0x1, kPurgeRxAbort = 0x2, kPurgeTxClear = 0x4,
                          kPurgeRxClear = 0x8;
inline constexpr uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// Device control request of the USB printer class: the parallel-port status byte.
inline constexpr uint32_t kIoctlUsbPrintGetLptStatus = 0x220030;

// The device file behind a Win32 device path: "COM3", "\\.\COM12" and the like go through the
// DOS device map. "" when the name maps to nothing.
std::string DeviceFileForPath(std::string_view win32Path);

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens an existing device for reading and writing, held exclusively against other openers
  // (a second open fails with 32). `commPort` says whether the communication calls (timeouts,
  // state) apply, as for COM, LPT and IRDA names; a USB printer-class node answers them with 1.
  static long OpenFile(const std::string& file, bool commPort, std::unique_ptr<Device>& out);
  // Opens a Win32 device path through DeviceFileForPath (2 when it maps to nothing).
  static long OpenPath(std::string_view win32Path, std::unique_ptr<Device>& out);

  const std::string& File() const { return file_; }
  bool IsTerminal() const { return terminal_; }

  // One synchronous read of up to `length` bytes, ended as the read timeouts say.
  long Read(void* buffer, uint32_t length, uint32_t& got);
  // What arrives within `waitMs` (returns as soon as anything is there), whatever the read
  // timeouts: for a reader thread that shares the port with callers who change them. A readable
  // `abortFd` (if not -1) ends the wait at once with 995.
  long ReadWithin(void* buffer, uint32_t length, int waitMs, uint32_t& got, int abortFd = -1);
  // One synchronous write of `length` bytes; it ends short once the other side has taken nothing
  // for the write timeouts' worth of one byte (progress, not size, sets the time).
  long Write(const void* data, uint32_t length, uint32_t& put);

  long GetTimeouts(CommTimeouts& out) const;
  long SetTimeouts(const CommTimeouts& in);
  long GetState(Dcb& out) const;
  long SetState(const Dcb& in);
  long Purge(uint32_t actions);
  // Waits until a terminal has sent what the kernel still holds for it, giving up once the
  // queue stops shrinking for `stall` (flow control held, nobody reading) or after `limit`.
  // A Win32 write returns once the bytes are sent; here they may still sit in the kernel,
  // where a purge before closing would drop the end of the last receipt.
  // true when the kernel holds no more output for the line.
  bool DrainOutput(std::chrono::milliseconds stall, std::chrono::milliseconds limit);
  // Driver queue sizes: accepted as a hint; the kernel sizes its own queues.
  long SetupQueues(uint32_t inSize, uint32_t outSize);
  // Device I/O control. Known: kIoctlUsbPrintGetLptStatus (no input, >= 1 byte output).
  long IoControl(uint32_t code, void* out, uint32_t outSize, uint32_t& returned);

 private:
  Device() = default;
  int fd_ = -1;
  bool terminal_ = false;
  bool commPort_ = false;
  std::string file_;
  CommTimeouts timeouts_{};
  Dcb extras_{};  // state fields termios cannot hold, kept as last set
};

// errno -> Win32 and Windows Sockets codes: the one table, in platform/common.
using win32::Win32ErrorFromErrno;
using win32::WinsockErrorFromErrno;

// Total time of a transfer of `length` bytes: multiplier * length + constant, or -1 when both
// are 0 (no limit). Saturates instead of wrapping.
int64_t TotalTimeoutMs(uint32_t multiplier, uint32_t constant, uint32_t length);
// How long a write may go without the other side taking a byte: the write time-outs for one
// byte; -1 (no limit) when both are 0.
inline int64_t ProgressTimeoutMs(uint32_t multiplier, uint32_t constant) {
  return TotalTimeoutMs(multiplier, constant, 1);
}

}  // namespace qlx::dev
