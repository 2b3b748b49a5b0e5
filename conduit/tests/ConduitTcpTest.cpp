// Raw TCP printer ports against listening sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "conduit/Conduit.h"
#include "platform/devices/tests/TestSupport.h"

using qlx::testing::LoopbackListener;
using qlx::testing::Pattern;
using qlx::testing::PrivateMachine;
using qlx::testing::Pty;
using qlx::testing::ReadFor;

namespace {

// Reads everything until the other side closes, then closes too.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The lines the library hands to its log hook while it is set; the host's streams stay silent.
class LogLines {
 public:
  LogLines() {
    PMSetLogHook([](void* self, const char* line) { static_cast<LogLines*>(self)->lines_ += std::string(line) + "\n"; },
                 this);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  ~LogLines() { PMSetLogHook(nullptr, nullptr); }
  // The lines so far; checks that nothing reached standard output or standard error.
  std::string Take() {
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    return std::move(lines_);
  }

 private:
  std::string lines_;
};

PMHandle OpenTcp(const LoopbackListener& l) {
  PMHandle h = PM_INVALID_HANDLE;
  LogLines log;
  const int ok = PMOpenPort(l.PortName().c_str(), &h, u"QLXSeries", u"QLXSeries_1");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(log.Take(), "connected\n");
  return h;
}

TEST(TcpPort, SendsOnItsConnectionAndClosesAfterThePrinterDoes) {
  LoopbackListener listener;
  const PMHandle h = OpenTcp(listener);
  ASSERT_NE(h, PM_INVALID_HANDLE);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  std::string received;
  std::thread printer([&] { received = ReadToEnd(peer); });

  const std::string data = Pattern(3000);
  PMDword written = 777;
  EXPECT_EQ(PMWritePort(h, data.data(), 3000, &written), 0u);
  EXPECT_EQ(written, 777u);  // the TCP path reports by result only
  // A caller that keeps no TCP handle reaches the same connection.
  EXPECT_EQ(PMWritePort(PM_INVALID_HANDLE, "tail", 4, nullptr), 0u);
  // The printer's answer is read back within the read time-outs.
  ASSERT_EQ(::send(peer, "\x5FQLX\x00", 5, 0), 5);
  ASSERT_EQ(PMSetPortTimeOuts(h, 20, 0, 2000, 0, 0), 1);
  char buf[50];
  PMDword n = 0;
  EXPECT_EQ(PMReadPort(h, buf, sizeof buf, &n), 0u);
  EXPECT_EQ(std::string(buf, n), std::string("\x5FQLX\x00", 5));
  ASSERT_EQ(PMSetPortTimeOuts(h, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(PMReadPort(h, buf, sizeof buf, &n), 0u);  // nothing more: at once, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(PMClosePort(h), 1);
  printer.join();
  EXPECT_EQ(received, data + "tail");
  EXPECT_EQ(PMWritePort(h, "x", 1, nullptr), 6u);
  EXPECT_EQ(PMWritePort(PM_INVALID_HANDLE, "x", 1, nullptr), 6u);  // nothing left open
}

// A reader thread's long wait on a quiet printer ends at once when it is aborted (a timed-out
// wait would end with 0); the port still sends and closes as before.
TEST(TcpPort, AbortEndsAReadWithinOnAQuietPrinter) {
  LoopbackListener listener;
  const PMHandle h = OpenTcp(listener);
  ASSERT_NE(h, PM_INVALID_HANDLE);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  char buf[16];
  PMDword got = 99, code = 0;
  std::thread reader([&] { code = PMReadPortWithin(h, buf, sizeof buf, 60000, &got, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(PMAbortReadsWithin(h), 1);
  reader.join();
  EXPECT_EQ(code, 995u);
  EXPECT_EQ(got, 0u);
  std::string received;
  std::thread printer([&] { received = ReadToEnd(peer); });
  EXPECT_EQ(PMWritePort(h, "last", 4, nullptr), 0u);
  EXPECT_EQ(PMClosePort(h), 1);
  printer.join();
  EXPECT_EQ(received, "last");
}

TEST(TcpPort, RefusedConnectionAnswersZeroWithTheErrorLine) {
  uint16_t port;
  std::u16string name;
  {
    LoopbackListener gone;
    port = gone.port();
    name = gone.PortName();
  }
  (void)port;
  PMHandle h = reinterpret_cast<PMHandle>(0x10);
  {
    LogLines log;
    EXPECT_EQ(PMOpenPort(name.c_str(), &h, u"", u""), 0);
    EXPECT_EQ(log.Take(), "Error connect(): 10061\n");
  }
  // Without a hook the library says nothing at all.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(PMOpenPort(name.c_str(), &h, u"", u""), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(h, PM_INVALID_HANDLE);
}

// A printer address that answers nothing (here: a listener whose queue is full, so the kernel
// drops the connection request) ends the opening after the configured time as a refusal does.
TEST(TcpPort, UnansweredConnectGivesUpAfterTheConnectTimeout) {
  PrivateMachine machine;
  machine.SetString("SOFTWARE\\QLX\\Conduit", "ConnectTimeout", "300");
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const std::string name = "TCP-" + std::to_string(ntohs(sa.sin_port)) + "-127.0.0.1";
  PMHandle h = PM_INVALID_HANDLE;
  LogLines log;
  EXPECT_EQ(PMOpenPort(qlx::testing::U16(name).c_str(), &h, u"", u""), 0);
  EXPECT_EQ(log.Take(), "Error connect(): 10060\n");
  EXPECT_EQ(h, PM_INVALID_HANDLE);
  ::close(filler);
  ::close(listener);
}

TEST(TcpPort, EachPortKeepsItsOwnConnectionAndSerialPortsStaySerial) {
  PrivateMachine machine;
  Pty pty;
  machine.MapDos("COM3", pty.name());
  LoopbackListener l1, l2;
  const PMHandle t1 = OpenTcp(l1);
  const int p1 = l1.Accept();
  const PMHandle t2 = OpenTcp(l2);
  const int p2 = l2.Accept();
  ASSERT_GE(p1, 0);
  ASSERT_GE(p2, 0);
  ASSERT_NE(t1, t2);
  PMHandle com = PM_INVALID_HANDLE;
  ASSERT_EQ(PMOpenPort(u"COM3", &com, u"", u""), 1);

  std::string r1, r2;
  std::thread a([&] { r1 = ReadToEnd(p1); });
  std::thread b([&] { r2 = ReadToEnd(p2); });
  EXPECT_EQ(PMWritePort(t1, "first", 5, nullptr), 0u);
  EXPECT_EQ(PMWritePort(t2, "second", 6, nullptr), 0u);
  EXPECT_EQ(PMWritePort(com, "serial", 6, nullptr), 0u);
  EXPECT_EQ(ReadFor(pty.master(), 6), "serial");
  EXPECT_EQ(PMClosePort(com), 1);

  EXPECT_EQ(PMClosePort(t1), 1);
  a.join();
  EXPECT_EQ(r1, "first");
  // The invalid handle now means the connection still open.
  EXPECT_EQ(PMWritePort(PM_INVALID_HANDLE, "+", 1, nullptr), 0u);
  EXPECT_EQ(PMWritePort(t2, "!", 1, nullptr), 0u);
  EXPECT_EQ(PMClosePort(PM_INVALID_HANDLE), 1);
  b.join();
  EXPECT_EQ(r2, "second+!");
  // The process opened TCP ports: closing "the" connection again still answers 1.
  EXPECT_EQ(PMClosePort(PM_INVALID_HANDLE), 1);
  EXPECT_EQ(PMClosePort(t2), 0);
}

TEST(TcpPort, CloseDoesNotWaitForeverOnAPrinterThatNeverCloses) {
  LoopbackListener listener;
  const PMHandle h = OpenTcp(listener);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(PMWritePort(h, "bytes", 5, nullptr), 0u);
  EXPECT_EQ(PMClosePort(h), 1);  // returns although the peer neither reads nor closes
  // What was sent still arrives, followed by the end of the stream.
  EXPECT_EQ(ReadToEnd(peer), "bytes");
}

TEST(TcpPort, SendEndsWithTheTimeoutCodeWhenThePrinterStopsTakingData) {
  LoopbackListener listener;
  const PMHandle h = OpenTcp(listener);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_NE(PMSetWritePortTimeOuts(h, 0, 200), 0);
  const std::string big(64u << 20, 'x');
  EXPECT_EQ(PMWritePort(h, big.data(), static_cast<PMDword>(big.size()), nullptr), 1460u);
  ::close(peer);
  EXPECT_EQ(PMClosePort(h), 1);
}

TEST(TcpPort, FailedSendReconnectsOnceAndSendsAgain) {
  LoopbackListener listener;
  const PMHandle h = OpenTcp(listener);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // The printer restarts: its side of the connection is reset.
  linger reset{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(PMWritePort(h, "again", 5, nullptr), 0u);
  peer = listener.Accept();
  ASSERT_GE(peer, 0);
  std::string received;
  std::thread printer([&] { received = ReadToEnd(peer); });
  EXPECT_EQ(PMClosePort(h), 1);
  printer.join();
  EXPECT_EQ(received, "again");
}

TEST(TcpPort, FailedSendWithNoPrinterToReconnectToReportsTheFirstError) {
  LoopbackListener listener;
  const PMHandle h = OpenTcp(listener);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  listener.Close();
  linger reset{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(PMWritePort(h, "lost", 4, nullptr), 10054u);
  EXPECT_EQ(PMClosePort(h), 1);
}

}  // namespace
