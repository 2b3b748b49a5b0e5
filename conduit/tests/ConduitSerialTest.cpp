// Serial, parallel-style and infrared ports through the exports, over ptys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "conduit/Conduit.h"
#include "platform/devices/tests/TestSupport.h"

using qlx::testing::Pattern;
using qlx::testing::PrivateMachine;
using qlx::testing::Pty;
using qlx::testing::ReadFor;
using qlx::testing::WaitPending;

// Every write of this process passes here, so the sizes that reach one device can be checked.
namespace {
// Device number whose writes are recorded; 0 turns recording off. Atomic because write() below may
// run on any thread.
std::atomic<dev_t> g_watchDevice{0};
std::mutex g_piecesMu;
// Requested sizes in call order. write() appends under g_piecesMu; the test clears and reads the
// list without the lock, which holds only while recording is off.
std::vector<size_t> g_pieces;
}  // namespace

// A definition in the executable takes the place of the C library's, so calls from the code under
// test land here too. It records the size asked for, not the result, and enters the kernel through
// syscall(), since calling ::write would recurse.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  const dev_t watched = g_watchDevice.load();
  if (watched != 0) {
    struct stat st {};
    // st_rdev identifies a device only for device files, hence the S_ISCHR test. When fstat fails
    // the write is still passed on, just not recorded.
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == watched) {
      std::lock_guard lock(g_piecesMu);
      g_pieces.push_back(count);
    }
  }
  return ::syscall(SYS_write, fd, buf, count);
}

namespace {

// Each test gets its own machine with COM5 mapped to a pty and already open as h_; the test plays
// the printer on the master side. A test that closes h_ itself must set it back to
// PM_INVALID_HANDLE, or TearDown closes it a second time.
class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MapDos("COM5", pty_.name());
    ASSERT_EQ(PMOpenPort(u"COM5", &h_, u"QLXSeries", u"QLXSeries_1"), 1);
    ASSERT_NE(h_, PM_INVALID_HANDLE);
  }
  // Runs even when an ASSERT ended SetUp or the test early, so it stops the recording and checks
  // whether there is a handle to close. The port closes before the pty and the machine are
  // destroyed.
  void TearDown() override {
    g_watchDevice = 0;
    if (h_ != PM_INVALID_HANDLE) PMClosePort(h_);
  }
  PrivateMachine machine_;
  Pty pty_;
  PMHandle h_ = PM_INVALID_HANDLE;
};

TEST_F(SerialPort, WritesInPiecesOfAtMost1024Bytes) {
  struct stat st {};
  ASSERT_EQ(::fstat(pty_.slave(), &st), 0);
  g_pieces.clear();
  // Set after the list is cleared and the port is open, so that only the sizes of the write below
  // are counted.
  g_watchDevice = st.st_rdev;
  const std::string data = Pattern(3000);
  std::string received;
  // Drains the master while the write runs, so the result does not depend on how much the pty
  // holds. `received` may be read only after the join.
  std::thread reader([&] { received = ReadFor(pty_.master(), data.size()); });
  PMDword written = 0;
  EXPECT_EQ(PMWritePort(h_, data.data(), 3000, &written), 0u);
  reader.join();
  g_watchDevice = 0;
  EXPECT_EQ(written, 3000u);
  EXPECT_EQ(received, data);
  // 3000 bytes are two full pieces, 2048 bytes, and a rest of 952.
  EXPECT_EQ(g_pieces, (std::vector<size_t>{1024, 1024, 952}));
}

TEST_F(SerialPort, WriteThatMovesNothingBeforeTheTimeoutIsAWriteFault) {
  // Multiplier 0 and constant 100: the limit is 100 ms whatever the length. Once the pty is full
  // the write stalls, and the answer is 29, a write fault, rather than a time-out code.
  ASSERT_NE(PMSetWritePortTimeOuts(h_, 0, 100), 0);
  const std::string data(256 * 1024, 'x');  // more than the pty holds; nobody reads
  PMDword written = 12345;
  EXPECT_EQ(PMWritePort(h_, data.data(), static_cast<PMDword>(data.size()), &written), 29u);
  EXPECT_EQ(written, 12345u);  // not set on a write fault
}

TEST_F(SerialPort, ReadWithNothingWaitingEndsWithZeroBytes) {
  // The arguments are interval, read multiplier and constant, then write multiplier and constant.
  // For the 16-byte buffer the read total is 10 * 16 + 50 = 210 ms.
  ASSERT_NE(PMSetPortTimeOuts(h_, 50, 10, 50, 10, 1000), 0);
  char buf[16];
  PMDword got = 99;
  EXPECT_EQ(PMReadPort(h_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(::write(pty_.master(), "\x10\x04", 2), 2);
  // Waits until both bytes have crossed the pty; otherwise the read could start with only part of
  // them there.
  ASSERT_TRUE(WaitPending(pty_.slave(), 2));
  EXPECT_EQ(PMReadPort(h_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(std::string(buf, got), "\x10\x04");
}

// A reader thread's long wait ends at once when it is aborted (a timed-out wait would end with
// 0), and so do later ones; the callers' own reads go on.
TEST_F(SerialPort, AbortEndsTheReadsWithinButNotTheOtherReads) {
  char buf[16];
  PMDword got = 99, code = 0;
  std::thread reader([&] { code = PMReadPortWithin(h_, buf, sizeof buf, 60000, &got, nullptr); });
  // Gives the reader time to enter its wait. Should the abort come first, the read still ends with
  // 995, because the signal stays set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(PMAbortReadsWithin(h_), 1);
  reader.join();
  EXPECT_EQ(code, 995u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(PMReadPortWithin(h_, buf, sizeof buf, 60000, &got, nullptr), 995u);
  // Finite time-outs for the plain read, which must still deliver data although the abort signal
  // is set.
  ASSERT_NE(PMSetPortTimeOuts(h_, 50, 10, 50, 10, 1000), 0);
  ASSERT_EQ(::write(pty_.master(), "\x12", 1), 1);
  ASSERT_TRUE(WaitPending(pty_.slave(), 1));
  EXPECT_EQ(PMReadPort(h_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(std::string(buf, got), "\x12");
  EXPECT_EQ(PMAbortReadsWithin(PM_INVALID_HANDLE), 0);
}

TEST_F(SerialPort, SettingsReachTheLine) {
  // As the service object configures XON/XOFF, then hardware handshake.
  PMPortSettings s{};
  // Reading the settings first fills DCBlength and keeps the current value of every field not
  // assigned below.
  ASSERT_EQ(PMGetPortProperties(h_, &s), 1);
  EXPECT_EQ(s.DCBlength, sizeof(PMPortSettings));
  s.BaudRate = 9600;
  s.fBinary = 1;
  s.fParity = 1;
  s.fOutxCtsFlow = 0;
  s.fOutX = 1;
  s.fInX = 1;
  s.fRtsControl = PM_RTS_CONTROL_DISABLE;
  s.XonLim = 50;
  s.XoffLim = 200;
  s.ByteSize = 7;
  s.Parity = PM_EVENPARITY;
  s.StopBits = PM_ONESTOPBIT;
  ASSERT_EQ(PMSetPortProperties(h_, s), 1);
  // Read from the pty itself, so the checks see what reached the line, not what the library
  // remembers. A Linux pty keeps eight data bits without parity whatever is asked, so ByteSize and
  // Parity cannot show here.
  termios t = pty_.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_iflag & IXOFF);
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_cflag & CSTOPB);

  // The same structure is changed and sent again: the switch to hardware handshake must also clear
  // the XON/XOFF flags that the first call set, while XoffLim stays 200.
  s.BaudRate = 115200;
  s.fOutxCtsFlow = 1;
  s.fRtsControl = PM_RTS_CONTROL_HANDSHAKE;
  s.fOutX = 0;
  s.fInX = 0;
  s.XonLim = 0;
  ASSERT_EQ(PMSetPortProperties(h_, s), 1);
  t = pty_.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B115200});
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));

  PMPortSettings back{};
  ASSERT_EQ(PMGetPortProperties(h_, &back), 1);
  EXPECT_EQ(back.BaudRate, 115200u);
  EXPECT_EQ(back.fOutxCtsFlow, 1u);
  EXPECT_EQ(back.fRtsControl, unsigned{PM_RTS_CONTROL_HANDSHAKE});
  // termios has no field for this limit, so the value can only come back if the library keeps it.
  EXPECT_EQ(back.XoffLim, 200);

  s.BaudRate = 12345;  // no such rate: refused, line unchanged
  EXPECT_EQ(PMSetPortProperties(h_, s), 0);
  t = pty_.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B115200});
}

TEST_F(SerialPort, TimeoutSettersReplaceOnlyTheirFields) {
  PMTimeouts t{};
  // All the values in this test differ, so swapped arguments would show. This call fills all five
  // fields; the read setter then replaces three and the write setter two.
  ASSERT_NE(PMSetPortTimeOuts(h_, 1, 2, 3, 4, 5), 0);
  ASSERT_NE(PMGetPortTimeOuts(h_, &t), 0);
  EXPECT_EQ(t.ReadIntervalTimeout, 1u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 5u);
  ASSERT_NE(PMSetReadPortTimeOuts(h_, 10, 20, 30), 0);
  ASSERT_NE(PMSetWritePortTimeOuts(h_, 40, 50), 0);
  ASSERT_NE(PMGetPortTimeOuts(h_, &t), 0);
  EXPECT_EQ(t.ReadIntervalTimeout, 10u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 20u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 30u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 40u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 50u);
  // A null result pointer, the null handle and the invalid handle are each refused with 0.
  EXPECT_EQ(PMGetPortTimeOuts(h_, nullptr), 0);
  EXPECT_EQ(PMGetPortTimeOuts(nullptr, &t), 0);
  EXPECT_EQ(PMGetPortTimeOuts(PM_INVALID_HANDLE, &t), 0);
  EXPECT_EQ(PMSetPortTimeOuts(PM_INVALID_HANDLE, 1, 2, 3, 4, 5), 0);
}

TEST_F(SerialPort, ClosedHandleIsRefusedEverywhereAndThePortCanOpenAgain) {
  // Left unread on purpose: the last read of this test shows that these bytes do not survive the
  // close.
  ASSERT_EQ(::write(pty_.master(), "junk", 4), 4);
  ASSERT_TRUE(WaitPending(pty_.slave(), 4));
  PMHandle second = PM_INVALID_HANDLE;
  EXPECT_EQ(PMOpenPort(u"COM5", &second, u"", u""), 0);  // held by the first opener
  EXPECT_EQ(second, PM_INVALID_HANDLE);

  ASSERT_EQ(PMClosePort(h_), 1);
  char buf[8];
  PMDword n = 0;
  PMTimeouts t{};
  PMPortSettings s{};
  // Calls that answer with a code give 6, invalid handle; those that answer yes or no give 0. A
  // second close is refused in the same way.
  EXPECT_EQ(PMWritePort(h_, "x", 1, &n), 6u);
  EXPECT_EQ(PMReadPort(h_, buf, sizeof buf, &n), 6u);
  EXPECT_EQ(PMGetPortTimeOuts(h_, &t), 0);
  EXPECT_EQ(PMGetPortProperties(h_, &s), 0);
  EXPECT_EQ(PMClosePort(h_), 0);
  h_ = PM_INVALID_HANDLE;

  ASSERT_EQ(PMOpenPort(u"com5", &h_, u"", u""), 1);  // any case
  // An interval of PM_MAXDWORD with both totals 0 makes a read return at once with whatever is
  // buffered, so leftover bytes would show without any waiting.
  ASSERT_NE(PMSetReadPortTimeOuts(h_, PM_MAXDWORD, 0, 0), 0);
  EXPECT_EQ(PMReadPort(h_, buf, sizeof buf, &n), 0u);
  EXPECT_EQ(n, 0u);  // the close purged what was waiting
}

TEST_F(SerialPort, AcquiredPortWritesLikeItsHandleUntilThePortCloses) {
  EXPECT_EQ(PMAcquirePort(PM_INVALID_HANDLE), nullptr);
  EXPECT_EQ(PMAcquirePort(nullptr), nullptr);
  // The reference is separate from the handle: it outlives the close, then refuses writes with 6,
  // and still has to be released.
  PMPortReference* port = PMAcquirePort(h_);
  ASSERT_NE(port, nullptr);
  const std::string data = Pattern(2100);
  std::string received;
  std::thread reader([&] { received = ReadFor(pty_.master(), data.size()); });
  PMDword written = 0;
  EXPECT_EQ(PMWriteAcquiredPort(port, data.data(), static_cast<PMDword>(data.size()), &written), 0u);
  reader.join();
  EXPECT_EQ(written, 2100u);
  EXPECT_EQ(received, data);
  // 31 answers a null buffer with a length, 6 a null reference.
  EXPECT_EQ(PMWriteAcquiredPort(port, nullptr, 4, &written), 31u);
  EXPECT_EQ(PMWriteAcquiredPort(nullptr, "x", 1, &written), 6u);

  // Kept because h_ is reset below; the old number must not lead to a port again.
  const PMHandle closed = h_;
  ASSERT_EQ(PMClosePort(h_), 1);
  h_ = PM_INVALID_HANDLE;
  EXPECT_EQ(PMWriteAcquiredPort(port, "x", 1, &written), 6u) << "the port is closed";
  EXPECT_EQ(PMAcquirePort(closed), nullptr);
  PMReleasePort(port);
  PMReleasePort(nullptr);
}

TEST_F(SerialPort, NullBuffersAndUnsupportedRequestsAnswerCodes) {
  PMDword n = 7;
  // A refused call leaves the count alone, so n is still 7 afterwards. The empty write further
  // down succeeds and does set its count, to 0.
  EXPECT_EQ(PMReadPort(h_, nullptr, 4, &n), 31u);
  EXPECT_EQ(PMWritePort(h_, nullptr, 4, &n), 31u);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(PMGetPortProperties(h_, nullptr), 0);
  PMDword written = 7;
  EXPECT_EQ(PMWritePort(h_, "", 0, &written), 0u);
  EXPECT_EQ(written, 0u);

  unsigned char status[4] = {};
  PMDword len = 9;
  EXPECT_EQ(PMStatusCTLCode(h_, status, &len), 1u);  // a serial port has no printer status
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(PMStatusCTLCode(PM_INVALID_HANDLE, status, &len), 6u);
  EXPECT_EQ(PMStatusCTLCode(h_, nullptr, &len), 31u);
}

TEST(PortNames, LongNamesAndInfraredPorts) {
  PrivateMachine machine;
  Pty com, ir;
  machine.MapDos("COM12", com.name());
  machine.MapDos("IRDA1", ir.name());

  PMHandle h = PM_INVALID_HANDLE;
  ASSERT_EQ(PMOpenPort(u"COM12", &h, u"", u""), 1);
  // The written count is optional: null is accepted here.
  EXPECT_EQ(PMWritePort(h, "12", 2, nullptr), 0u);
  EXPECT_EQ(ReadFor(com.master(), 2), "12");
  EXPECT_EQ(PMClosePort(h), 1);

  // An infrared port is reset to 9600 8N1 without flow control, whatever it was.
  termios t = ir.SlaveTermios();
  // Puts the line into the opposite of what is expected, with another speed, two stop bits and
  // both kinds of flow control, so that opening has to undo each of them.
  cfsetospeed(&t, B19200);
  cfsetispeed(&t, B19200);
  t.c_cflag |= CSTOPB | CRTSCTS;
  t.c_iflag |= IXON | IXOFF;
  ASSERT_EQ(::tcsetattr(ir.slave(), TCSANOW, &t), 0);
  // Spelled in another case than the mapping, which must not matter.
  ASSERT_EQ(PMOpenPort(u"IrDA1", &h, u"", u""), 1);
  t = ir.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});
  EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  PMPortSettings s{};
  ASSERT_EQ(PMGetPortProperties(h, &s), 1);
  EXPECT_EQ(s.BaudRate, 9600u);
  EXPECT_EQ(s.ByteSize, 8);
  EXPECT_EQ(s.Parity, PM_NOPARITY);
  EXPECT_EQ(s.StopBits, PM_ONESTOPBIT);
  EXPECT_EQ(s.fParity, 1u);
  EXPECT_EQ(s.fDtrControl, unsigned{PM_DTR_CONTROL_DISABLE});
  EXPECT_EQ(s.fRtsControl, unsigned{PM_RTS_CONTROL_DISABLE});
  PMTimeouts to{};
  ASSERT_NE(PMGetPortTimeOuts(h, &to), 0);
  // This interval with four zero totals means reads that never wait, as the read below confirms.
  EXPECT_EQ(to.ReadIntervalTimeout, PM_MAXDWORD);
  EXPECT_EQ(to.ReadTotalTimeoutMultiplier + to.ReadTotalTimeoutConstant +
                to.WriteTotalTimeoutMultiplier + to.WriteTotalTimeoutConstant,
            0u);
  char buf[4];
  PMDword n = 9;
  EXPECT_EQ(PMReadPort(h, buf, sizeof buf, &n), 0u);  // at once, nothing there
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(PMClosePort(h), 1);
}

TEST(PortNames, BadNamesAnswerZeroAndChangeNothing) {
  PrivateMachine machine;
  const char16_t* names[] = {
      u"",          u"XYZ1",         u"COM",       u"COM99x",      u"COM1/../../etc/passwd",
      u"LPT",       u"IRDA",         u"TCP",       u"TCP-9100",    u"TCP-abc-127.0.0.1",
      u"TCP-0-127.0.0.1", u"TCP-70000-127.0.0.1", u"TCP-9100-localhost",
      u"TCP-9100-127.1", u"TCP-9100-127.0.0.1.5", u"TCP--127.0.0.1", u"TCP-+80-127.0.0.1",
  };
  for (const char16_t* name : names) {
    // A value that is neither null nor invalid, so the check shows that a failed open overwrites
    // the handle.
    PMHandle h = reinterpret_cast<PMHandle>(0x1234);
    EXPECT_EQ(PMOpenPort(name, &h, u"", u""), 0);
    EXPECT_EQ(h, PM_INVALID_HANDLE);
  }
  PMHandle h = PM_INVALID_HANDLE;
  EXPECT_EQ(PMOpenPort(nullptr, &h, nullptr, nullptr), 0);
  EXPECT_EQ(PMOpenPort(u"COM5", nullptr, u"", u""), 0);
}

// In a process that opened no TCP port the invalid handle names nothing, and malformed TCP
// names do not change that. Runs in a new process, as other tests here open TCP ports.
TEST(PortNames, WithoutTcpTheInvalidHandleNamesNothing) {
  // In this style the child runs the test program afresh instead of continuing from a plain fork,
  // so it does not inherit the TCP state of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child would not reach the parent, so the results are folded into
  // the exit code: 0 when every call was refused, 1 otherwise.
  EXPECT_EXIT(
      {
        PMHandle x = PM_INVALID_HANDLE;
        PMOpenPort(u"TCP-9100-no.such.host", &x, u"", u"");
        PMOpenPort(u"TCP-9100", &x, u"", u"");
        char b[1];
        const bool ok = PMClosePort(PM_INVALID_HANDLE) == 0 &&
                        PMWritePort(PM_INVALID_HANDLE, "x", 1, nullptr) == 6 &&
                        PMReadPort(PM_INVALID_HANDLE, b, 1, nullptr) == 6 &&
                        PMClosePort(nullptr) == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PortList, ListsTheMachinesComLptAndUsbPorts) {
  PrivateMachine machine;
  machine.MapDos("COM5", "/dev/ttyS4");
  machine.MapDos("LPT2", "/dev/lp1");
  machine.MapDos("IRDA1", "/dev/ttyS9");
  machine.MapDos("USB001", "/dev/usb/lp0");
  // A serial port known only from sysfs, without a mapping: ttyS0 is listed as COM1, after the
  // mapped ports.
  machine.WriteFile("sys/class/tty/ttyS0/device/uevent", "");
  PMWChar** list = nullptr;
  PMDword count = 99;
  // Must stop the test on failure, as the loop below relies on the list and the count. The caller
  // owns both the array and each string and releases them with free().
  ASSERT_EQ(PMEnumeratePorts(&list, &count), 1);
  std::vector<std::u16string> names;
  for (PMDword i = 0; i < count; ++i) {
    names.emplace_back(list[i]);
    std::free(list[i]);
  }
  std::free(list);
  // IRDA1 is mapped as well but is not listed.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"COM5", u"LPT2", u"USB001", u"COM1"}));
  EXPECT_EQ(PMEnumeratePorts(nullptr, &count), 0);
  EXPECT_EQ(PMEnumeratePorts(&list, nullptr), 0);
}

}  // namespace
