// Linux backend of the device layer: device files, termios, poll-timed transfers, tcflush,
// LPGETSTATUS.
#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/common/Win32Codes.h"
#include "platform/devices/DcbTermios_posix.h"
#include "platform/devices/Devices.h"

namespace qlx::dev {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative; -1 (wait forever) without a deadline.
int PollWaitMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

Clock::time_point After(int64_t ms) {
  // Far enough to never come, without overflowing the clock.
  constexpr int64_t kFar = int64_t{1} << 40;
  return Clock::now() + std::chrono::milliseconds(ms > kFar ? kFar : ms);
}

// Waits until `fd` is ready for `events` or the wait runs out. 0 ready, 1 time out, else error.
long WaitFor(int fd, short events, bool limited, Clock::time_point deadline) {
  for (;;) {
    const int wait = PollWaitMs(limited, deadline);
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r > 0) return 0;  // readiness, hang-up or error: the transfer call reports which
    if (r == 0) {
      if (!limited || Clock::now() >= deadline) return 1;
      continue;  // woke a little early
    }
    if (errno == EINTR) continue;
    return Win32ErrorFromErrno(errno);
  }
}

void SetModemLine(int fd, int line, bool on) {
  // Ptys and some adapters have no modem lines; the setting then has nothing to act on.
  (void)::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

}  // namespace

Device::~Device() {
  if (fd_ >= 0) ::close(fd_);
}

long Device::OpenFile(const std::string& file, bool commPort, std::unique_ptr<Device>& out) {
  out.reset();
  if (file.empty()) return win32::kErrorFileNotFound;
  std::unique_ptr<Device> d(new Device());  // first, so a failed allocation leaks no file
  const int fd = ::open(file.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EISDIR ? win32::kErrorAccessDenied : Win32ErrorFromErrno(errno);
  d->fd_ = fd;
  d->file_ = file;
  d->commPort_ = commPort;
  // A port is held by one opener at a time, as Win32 opens without sharing.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? win32::kErrorSharingViolation : Win32ErrorFromErrno(errno);
  }
  d->terminal_ = ::isatty(fd) == 1;
  d->extras_ = DefaultDcb();
  if (d->terminal_) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return Win32ErrorFromErrno(errno);
    MakeRaw(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return Win32ErrorFromErrno(errno);
  }
  out = std::move(d);
  return 0;
}

long Device::OpenPath(std::string_view win32Path, std::unique_ptr<Device>& out) {
  out.reset();
  const std::string file = DeviceFileForPath(win32Path);
  if (file.empty()) return win32::kErrorFileNotFound;
  return OpenFile(file, true, out);
}

long Device::Read(void* buffer, uint32_t length, uint32_t& got) {
  got = 0;
  if (length == 0) return 0;
  auto* p = static_cast<unsigned char*>(buffer);
  const CommTimeouts& t = timeouts_;

  // MAXDWORD interval with zero totals: whatever has arrived, at once.
  const bool immediate = t.ReadIntervalTimeout == kMaxDword &&
                         t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  // MAXDWORD interval and multiplier with a constant: return as soon as anything arrives.
  const bool anyByte = t.ReadIntervalTimeout == kMaxDword &&
                       t.ReadTotalTimeoutMultiplier == kMaxDword &&
                       t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kMaxDword;
  int64_t total = anyByte ? int64_t{t.ReadTotalTimeoutConstant}
                          : TotalTimeoutMs(t.ReadTotalTimeoutMultiplier,
                                           t.ReadTotalTimeoutConstant, length);
  const bool useInterval =
      !immediate && !anyByte && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
  const bool totalLimited = immediate || total >= 0;
  const Clock::time_point totalDeadline = immediate ? Clock::now() : After(total);

  for (;;) {
    const ssize_t n = ::read(fd_, p + got, length - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      if (got == length || anyByte) return 0;
      continue;
    }
    if (n == 0) {
      // A terminal reads 0 only once hung up (adapter unplugged, other side gone); a plain
      // file has simply ended.
      return terminal_ ? win32::kErrorDeviceNotConnected : 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Win32ErrorFromErrno(errno);
    if (immediate) return 0;

    bool limited = totalLimited;
    Clock::time_point deadline = totalDeadline;
    if (useInterval && got > 0) {
      const Clock::time_point gap = After(t.ReadIntervalTimeout);
      if (!limited || gap < deadline) deadline = gap;
      limited = true;
    }
    const long w = WaitFor(fd_, POLLIN, limited, deadline);
    if (w == 1) return 0;  // timed out: a successful short read
    if (w != 0) return w;
  }
}

long Device::ReadWithin(void* buffer, uint32_t length, int waitMs, uint32_t& got, int abortFd) {
  got = 0;
  if (length == 0) return 0;
  const Clock::time_point deadline = After(waitMs < 0 ? 0 : waitMs);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, length);
    if (n > 0) {
      got = static_cast<uint32_t>(n);
      return 0;
    }
    if (n == 0) return terminal_ ? win32::kErrorDeviceNotConnected : 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Win32ErrorFromErrno(errno);
    pollfd p[2] = {{fd_, POLLIN, 0}, {abortFd, POLLIN, 0}};
    const int r = ::poll(p, abortFd >= 0 ? 2 : 1, PollWaitMs(true, deadline));
    if (r < 0 && errno != EINTR) return Win32ErrorFromErrno(errno);
    if (r > 0 && p[1].revents) return win32::kErrorOperationAborted;
    if (r == 0 && Clock::now() >= deadline) return 0;
  }
}

long Device::Write(const void* data, uint32_t length, uint32_t& put) {
  put = 0;
  if (length == 0) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  const int64_t quiet = ProgressTimeoutMs(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant);
  const bool limited = quiet >= 0;
  Clock::time_point deadline = After(limited ? quiet : 0);
  bool readyButRefused = false;
  for (;;) {
    const ssize_t n = ::write(fd_, p + put, length - put);
    if (n > 0) {
      put += static_cast<uint32_t>(n);
      readyButRefused = false;
      if (limited) deadline = After(quiet);  // the other side moves: the time starts again
      if (put == length) return 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Win32ErrorFromErrno(errno);
    if (limited && Clock::now() >= deadline) return 0;  // timed out: a successful short write
    if (readyButRefused) {
      // Some printer drivers (lp) always poll ready yet refuse while busy: retry at a pace.
      const int wait = PollWaitMs(limited, deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 || wait > 10 ? 10 : wait));
      continue;
    }
    const long w = WaitFor(fd_, POLLOUT, limited, deadline);
    if (w == 1) return 0;
    if (w != 0) return w;
    readyButRefused = true;
  }
}

long Device::GetTimeouts(CommTimeouts& out) const {
  if (!commPort_) return win32::kErrorInvalidFunction;
  out = timeouts_;
  return 0;
}

long Device::SetTimeouts(const CommTimeouts& in) {
  if (!commPort_) return win32::kErrorInvalidFunction;
  timeouts_ = in;
  return 0;
}

long Device::GetState(Dcb& out) const {
  if (!commPort_ || !terminal_) return win32::kErrorInvalidFunction;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return Win32ErrorFromErrno(errno);
  TermiosToDcb(t, extras_, out);
  return 0;
}

long Device::SetState(const Dcb& in) {
  if (!commPort_ || !terminal_) return win32::kErrorInvalidFunction;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return Win32ErrorFromErrno(errno);
  if (const long e = DcbToTermios(in, t); e != 0) return e;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return Win32ErrorFromErrno(errno);
  if (in.fDtrControl == kDtrControlDisable) {
    SetModemLine(fd_, TIOCM_DTR, false);
  } else {
    SetModemLine(fd_, TIOCM_DTR, true);
  }
  if (!(t.c_cflag & CRTSCTS)) SetModemLine(fd_, TIOCM_RTS, in.fRtsControl != kRtsControlDisable);
  extras_ = in;
  extras_.DCBlength = sizeof(Dcb);
  return 0;
}

long Device::Purge(uint32_t actions) {
  if (!terminal_) return 0;  // nothing is queued in the kernel for other files
  int queue = -1;
  const bool tx = actions & (kPurgeTxAbort | kPurgeTxClear);
  const bool rx = actions & (kPurgeRxAbort | kPurgeRxClear);
  if (tx && rx) {
    queue = TCIOFLUSH;
  } else if (tx) {
    queue = TCOFLUSH;
  } else if (rx) {
    queue = TCIFLUSH;
  }
  if (queue >= 0 && ::tcflush(fd_, queue) != 0) return Win32ErrorFromErrno(errno);
  return 0;
}

bool Device::DrainOutput(std::chrono::milliseconds stall, std::chrono::milliseconds limit) {
  if (!terminal_) return true;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastProgress = start;
  int last = -1;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    const Clock::time_point now = Clock::now();
    if (last < 0 || queued < last) {
      last = queued;
      lastProgress = now;
    }
    if (now - lastProgress >= stall || now - start >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

long Device::SetupQueues(uint32_t, uint32_t) {
  return commPort_ ? 0 : win32::kErrorInvalidFunction;
}

long Device::IoControl(uint32_t code, void* out, uint32_t outSize, uint32_t& returned) {
  returned = 0;
  if (code != kIoctlUsbPrintGetLptStatus) return win32::kErrorInvalidFunction;
  if (out == nullptr || outSize < 1) return win32::kErrorInvalidParameter;
  int status = 0;
  if (::ioctl(fd_, LPGETSTATUS, &status) != 0) return Win32ErrorFromErrno(errno);
  *static_cast<unsigned char*>(out) = static_cast<unsigned char>(status & 0xFF);
  returned = 1;
  return 0;
}

}  // namespace qlx::dev
