/*
 * Runs the device layer against real pseudo-terminals and plain files: opening, line settings,
 * timeouts, purging, name lookup and error codes. For most tests the fixture opens a device on the
 * slave side of a pty, and the test plays the far end by writing to or reading from the master.
 * Calls answer with a Win32 code, 0 for success, and hand byte counts back through a reference.
 * Bytes sent from the master arrive a little later, so a test that expects them in the queue waits
 * for them first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include "platform/common/Win32Codes.h"
#include "platform/devices/DcbTermios_posix.h"
#include "platform/devices/Devices.h"
#include "platform/devices/tests/TestSupport.h"

namespace qlx::dev {
namespace {

using qlx::testing::Pty;
using qlx::testing::PrivateMachine;
using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 109.9 ms counts as 109 and a lower bound cannot be met by
// rounding up.
long Ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Members are destroyed in reverse order: the device closes first, then the pty, and the private
// registry and lock directory go last, so the device never outlives what it was opened on.
class DeviceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies use dev_ without checking
  // it for null.
  void SetUp() override {
    ASSERT_EQ(Device::OpenFile(pty_.name(), true, dev_), 0);
    ASSERT_TRUE(dev_->IsTerminal());
  }
  PrivateMachine machine_;
  Pty pty_;
  std::unique_ptr<Device> dev_;
};

TEST_F(DeviceTest, OpenMakesTheLineRawAndHoldsItExclusively) {
  const termios t = pty_.SlaveTermios();
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | ISTRIP));
  // CLOCAL makes the line ignore the modem control signals, so a missing carrier neither blocks
  // nor ends it.
  EXPECT_TRUE(t.c_cflag & CLOCAL);

  std::unique_ptr<Device> second;
  EXPECT_EQ(Device::OpenFile(pty_.name(), true, second), win32::kErrorSharingViolation);
  EXPECT_FALSE(second);
  // The hold lasts as long as the object: once the first device is destroyed, the same name opens
  // again.
  dev_.reset();
  EXPECT_EQ(Device::OpenFile(pty_.name(), true, second), 0);
}

// One line setting, with the baud rate both as the number a Dcb holds and as the termios constant
// expected for it.
struct LineCase {
  uint32_t baud;
  speed_t speed;
  uint8_t bits, parity, stop;
  bool cts, xon;
};

// Between them the rows use all five parities, both stop bit settings and each of the four mixes
// of CTS and XON/XOFF.
const LineCase kLines[] = {
    {9600, B9600, 8, kNoParity, kOneStopBit, false, false},
    {9600, B9600, 7, kEvenParity, kOneStopBit, false, true},
    {19200, B19200, 8, kOddParity, kTwoStopBits, true, false},
    {115200, B115200, 7, kMarkParity, kOneStopBit, false, false},
    {38400, B38400, 6, kSpaceParity, kTwoStopBits, true, true},
};

// Lays a case over the Dcb passed in and leaves its other fields alone. fParity and fRtsControl
// are derived from the case, because a round trip must give back flags that agree with the parity
// and handshake.
Dcb DcbFor(const LineCase& c, Dcb d) {
  d.BaudRate = c.baud;
  d.ByteSize = c.bits;
  d.Parity = c.parity;
  d.StopBits = c.stop;
  d.fParity = c.parity != kNoParity;
  d.fOutxCtsFlow = c.cts;
  d.fRtsControl = c.cts ? kRtsControlHandshake : kRtsControlDisable;
  d.fOutX = c.xon;
  d.fInX = c.xon;
  d.XonLim = 50;
  d.XoffLim = 200;
  return d;
}

// Data bits and parity are checked on the conversion itself: the pty driver forces CS8 and no
// parity whatever is set, so only a real UART would show them.
TEST(DcbTermios, EveryLineSettingMapsBothWays) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.baud);
    termios t{};
    cfmakeraw(&t);
    // Turned on so that the check below proves the conversion clears them itself instead of
    // inheriting raw mode.
    t.c_lflag |= ICANON | ECHO;
    const Dcb d = DcbFor(c, DefaultDcb());
    ASSERT_EQ(DcbToTermios(d, t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The table starts at 5 data bits, so 7 bits picks sizes[2], which is CS7.
    EXPECT_EQ(t.c_cflag & CSIZE, sizes[c.bits - 5]);
    EXPECT_EQ(bool(t.c_cflag & PARENB), c.parity != kNoParity);
    // Mark and space are the sticky parities: CMSPAR is set for both, and PARODD tells mark (set)
    // from space (clear).
    EXPECT_EQ(bool(t.c_cflag & PARODD), c.parity == kOddParity || c.parity == kMarkParity);
    EXPECT_EQ(bool(t.c_cflag & CMSPAR), c.parity == kMarkParity || c.parity == kSpaceParity);
    EXPECT_EQ(bool(t.c_iflag & INPCK), c.parity != kNoParity);
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stop == kTwoStopBits);
    EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.cts);
    EXPECT_EQ(bool(t.c_iflag & IXON), c.xon);
    EXPECT_EQ(bool(t.c_iflag & IXOFF), c.xon);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));  // stays binary

    Dcb back;
    // A termios has no place for values such as XonLim 50 and XoffLim 200, so they must come from
    // d, the second argument. The byte comparison below fails if even one of them is lost.
    TermiosToDcb(t, d, back);
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
  }
}

// The same cases through an open device. Each starts from the state the previous one left, so
// flags must be cleared as well as set: the 19200 case turns on CTS and two stop bits, and the
// 115200 case must turn both off.
TEST_F(DeviceTest, StateReachesTheLineAndReadsBack) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.baud);
    Dcb d;
    ASSERT_EQ(dev_->GetState(d), 0);
    d = DcbFor(c, d);
    ASSERT_EQ(dev_->SetState(d), 0);

    const termios t = pty_.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(bool(t.c_iflag & INPCK), c.parity != kNoParity);
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stop == kTwoStopBits);
    EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.cts);
    EXPECT_EQ(bool(t.c_iflag & IXON), c.xon);
    EXPECT_EQ(bool(t.c_iflag & IXOFF), c.xon);
    EXPECT_FALSE(t.c_lflag & ICANON);

    Dcb back;
    ASSERT_EQ(dev_->GetState(back), 0);
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.StopBits, c.stop);
    EXPECT_EQ(back.fParity, d.fParity);
    EXPECT_EQ(back.fOutxCtsFlow, d.fOutxCtsFlow);
    EXPECT_EQ(back.fRtsControl, d.fRtsControl);
    EXPECT_EQ(back.fOutX, d.fOutX);
    EXPECT_EQ(back.fInX, d.fInX);
    // The terminal cannot store these limits, so the device itself has to remember them between
    // SetState and GetState.
    EXPECT_EQ(back.XonLim, 50);
    EXPECT_EQ(back.XoffLim, 200);
    EXPECT_EQ(back.fBinary, 1u);
  }
}

TEST_F(DeviceTest, StateTheLineCannotTakeIsRefusedAndChangesNothing) {
  Dcb good;
  ASSERT_EQ(dev_->GetState(good), 0);
  const termios before = pty_.SlaveTermios();
  // Starts from a state the device reported itself, so a refusal can only come from the fields the
  // lambda changes.
  auto bad = [&](auto change) {
    Dcb d = good;
    change(d);
    return d;
  };
  // The sizes 4 and 9 lie just outside the valid 5 to 8, and 14400 baud has no termios constant.
  // The last case turns on output flow control with one character for both stop and go.
  const Dcb cases[] = {
      bad([](Dcb& d) { d.BaudRate = 14400; }),
      bad([](Dcb& d) { d.BaudRate = 0; }),
      bad([](Dcb& d) { d.ByteSize = 9; }),
      bad([](Dcb& d) { d.ByteSize = 4; }),
      bad([](Dcb& d) { d.Parity = 5; }),
      bad([](Dcb& d) { d.StopBits = 3; }),
      bad([](Dcb& d) { d.fOutX = 1; d.XonChar = d.XoffChar = 0x11; }),
  };
  for (const Dcb& d : cases) EXPECT_EQ(dev_->SetState(d), win32::kErrorInvalidParameter);
  const termios after = pty_.SlaveTermios();
  // Compared after all the refusals, so a setting half applied before its error was found would
  // show here.
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(DeviceTest, ReadEndsAsTheTimeoutsSay) {
  char buf[64];
  // Starts at a value no read here returns, so the 0 expected below must have been written by
  // Read.
  uint32_t got = 99;

  // MAXDWORD interval, zero totals: at once, with what is there.
  CommTimeouts t;
  t.ReadIntervalTimeout = kMaxDword;
  ASSERT_EQ(dev_->SetTimeouts(t), 0);
  EXPECT_EQ(dev_->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(::write(pty_.master(), "abc", 3), 3);
  // This read does not wait, so without the pause it could run before the bytes reach the slave
  // and find nothing.
  ASSERT_TRUE(qlx::testing::WaitPending(pty_.slave(), 3));
  EXPECT_EQ(dev_->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "abc");

  // Totals: nothing arrives, the read succeeds with 0 bytes no earlier than the total.
  t = {};
  t.ReadTotalTimeoutMultiplier = 1;
  t.ReadTotalTimeoutConstant = 100;
  ASSERT_EQ(dev_->SetTimeouts(t), 0);
  auto start = Clock::now();
  EXPECT_EQ(dev_->Read(buf, 10, got), 0);
  EXPECT_EQ(got, 0u);
  // The total is 1 ms for each of the 10 bytes asked for plus the constant 100, so 110 ms.
  EXPECT_GE(Ms(Clock::now() - start), 110);

  // Interval: a short burst ends the read once the line goes quiet, before the total.
  t = {};
  t.ReadIntervalTimeout = 50;
  // The buffer has room for 64 bytes and only 5 come, so without the interval the read would last
  // the full minute.
  t.ReadTotalTimeoutConstant = 60000;
  ASSERT_EQ(dev_->SetTimeouts(t), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)::write(pty_.master(), "12345", 5);
  });
  EXPECT_EQ(dev_->Read(buf, sizeof buf, got), 0);
  writer.join();
  EXPECT_EQ(std::string(buf, got), "12345");

  // MAXDWORD interval and multiplier: returns as soon as something arrives.
  t = {kMaxDword, kMaxDword, 60000, 0, 0};
  ASSERT_EQ(dev_->SetTimeouts(t), 0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)::write(pty_.master(), "Z", 1);
  });
  EXPECT_EQ(dev_->Read(buf, sizeof buf, got), 0);
  late.join();
  EXPECT_EQ(std::string(buf, got), "Z");

  // No timeouts: waits for the whole length, however it trickles in.
  ASSERT_EQ(dev_->SetTimeouts(CommTimeouts{}), 0);
  std::thread trickle([&] {
    for (char c : std::string("wxyz")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)::write(pty_.master(), &c, 1);
    }
  });
  // Asks for exactly the four bytes that will come; with no timeouts set, a fifth would keep the
  // read waiting for ever.
  EXPECT_EQ(dev_->Read(buf, 4, got), 0);
  trickle.join();
  EXPECT_EQ(std::string(buf, got), "wxyz");
}

// A write timeout is not an error: the call returns 0 and the count tells how much went out. The
// loop relies on this and ends at the first write that moves nothing.
TEST_F(DeviceTest, WriteTimesOutWithAShortCountWhenTheOtherSideStopsReading) {
  CommTimeouts t;
  t.WriteTotalTimeoutConstant = 100;
  ASSERT_EQ(dev_->SetTimeouts(t), 0);
  const std::string chunk(1024, 'x');
  uint32_t put = 0;
  uint64_t total = 0;
  int calls = 0;
  // The pty buffer fills; then a write moves less than asked, and at last nothing.
  do {
    ASSERT_EQ(dev_->Write(chunk.data(), 1024, put), 0);
    total += put;
    // Bounds the loop in case the writes never stop making progress.
    ASSERT_LT(++calls, 100000);
  } while (put != 0);
  EXPECT_GT(total, 0u);
  // The counts must add up to what the master receives, so a short write may not misreport its
  // bytes.
  EXPECT_EQ(qlx::testing::ReadFor(pty_.master(), total, 200).size(), total);
}

TEST_F(DeviceTest, GoneDeviceAndUnsupportedRequestReportWin32Codes) {
  unsigned char status[4];
  uint32_t n = 9;
  // A pty is no printer, so the status request is refused and the count goes from 9 to 0.
  EXPECT_EQ(dev_->IoControl(kIoctlUsbPrintGetLptStatus, status, sizeof status, n),
            win32::kErrorInvalidFunction);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dev_->IoControl(0x1234, status, sizeof status, n), win32::kErrorInvalidFunction);

  // Closing the master hangs up the slave, much as unplugging would. The read must then report an
  // error, since success with 0 bytes would look like a timeout.
  pty_.CloseMaster();
  char buf[8];
  EXPECT_EQ(dev_->Read(buf, sizeof buf, n), win32::kErrorDeviceNotConnected);
  EXPECT_EQ(dev_->Write("x", 1, n), win32::kErrorDeviceNotConnected);
}

TEST_F(DeviceTest, PurgeDropsWhatWasWaiting) {
  ASSERT_EQ(::write(pty_.master(), "stale", 5), 5);
  // The bytes must be in the queue before the purge, or they could arrive after it and be read
  // below.
  ASSERT_TRUE(qlx::testing::WaitPending(pty_.slave(), 5));
  ASSERT_EQ(dev_->Purge(kPurgeAll), 0);
  CommTimeouts t;
  t.ReadIntervalTimeout = kMaxDword;
  ASSERT_EQ(dev_->SetTimeouts(t), 0);
  char buf[8];
  uint32_t got = 9;
  EXPECT_EQ(dev_->Read(buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
}

TEST(DevicePaths, DosNamesGoThroughTheMap) {
  PrivateMachine machine;
  Pty a, b;
  machine.MapDos("COM7", a.name());
  machine.MapDos("COM12", b.name());
  EXPECT_EQ(DeviceFileForPath("COM7"), a.name());
  EXPECT_EQ(DeviceFileForPath("\\\\.\\COM12"), b.name());
  EXPECT_EQ(DeviceFileForPath(""), "");
  EXPECT_EQ(DeviceFileForPath("\\\\.\\"), "");
  EXPECT_EQ(DeviceFileForPath("COM1/../x"), "");

  std::unique_ptr<Device> d;
  ASSERT_EQ(Device::OpenPath("\\\\.\\COM12", d), 0);
  uint32_t put = 0;
  ASSERT_EQ(d->Write("hi", 2, put), 0);
  EXPECT_EQ(qlx::testing::ReadFor(b.master(), 2), "hi");
  // d still holds the open COM12 device here; a failed open must leave it empty, not with the old
  // device.
  EXPECT_EQ(Device::OpenPath("NUL", d), win32::kErrorFileNotFound);
  EXPECT_FALSE(d);
}

TEST(DevicePaths, NonTerminalFilesHaveNoSerialState) {
  qlx::testing::TempDir dir;
  const std::string file = dir.path() + "/lp";
  std::ofstream(file) << "";
  std::unique_ptr<Device> usb, lpt;
  ASSERT_EQ(Device::OpenFile(file, false, usb), 0);
  Dcb d;
  CommTimeouts t;
  EXPECT_EQ(usb->GetState(d), win32::kErrorInvalidFunction);
  EXPECT_EQ(usb->GetTimeouts(t), win32::kErrorInvalidFunction);
  // Closed before the same file is opened again, since an open device holds its file exclusively.
  usb.reset();
  ASSERT_EQ(Device::OpenFile(file, true, lpt), 0);
  EXPECT_EQ(lpt->GetState(d), win32::kErrorInvalidFunction);
  // Opened with true, a plain file accepts timeouts though it has no line state; opened with false
  // it refused both above.
  EXPECT_EQ(lpt->SetTimeouts(t), 0);
  EXPECT_EQ(Device::OpenFile(dir.path() + "/absent", true, lpt), win32::kErrorFileNotFound);
  EXPECT_EQ(Device::OpenFile(dir.path(), true, lpt), win32::kErrorAccessDenied);
}

// Sockets have their own table because one errno needs two answers: ETIMEDOUT is 1460 for a device
// and 10060 for a socket.
TEST(DeviceErrors, ErrnoMapsToTheCodesTheSystemExpects) {
  const std::pair<int, long> win32Cases[] = {
      {EIO, 1167}, {ENODEV, 1167}, {ENXIO, 1167}, {ETIMEDOUT, 1460}, {EAGAIN, 170},
      {EBUSY, 170}, {EACCES, 5},   {ENOENT, 2},   {EBADF, 6},        {ENOTTY, 1},
      {0, 0},      {ELOOP, 31},
  };
  for (const auto& [err, code] : win32Cases) EXPECT_EQ(Win32ErrorFromErrno(err), code) << err;
  const std::pair<int, long> wsaCases[] = {
      {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},
      {ETIMEDOUT, 10060},    {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
  };
  for (const auto& [err, code] : wsaCases) EXPECT_EQ(WinsockErrorFromErrno(err), code) << err;
}

TEST(DeviceTimeouts, TotalsSaturateAndZeroMeansNoLimit) {
  EXPECT_EQ(TotalTimeoutMs(0, 0, 100), -1);
  // Multiplier times length plus constant: 10 * 1024 + 50 = 10290. The next case would come to
  // about 1.8e19, beyond int64_t, and is held at the maximum.
  EXPECT_EQ(TotalTimeoutMs(10, 50, 1024), 10290);
  EXPECT_EQ(TotalTimeoutMs(kMaxDword, kMaxDword, kMaxDword), INT64_MAX);
}

}  // namespace
}  // namespace qlx::dev
