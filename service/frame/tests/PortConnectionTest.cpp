// The process-wide port table over real pseudo-terminals.
#include <gtest/gtest.h>
#include <termios.h>

#include <future>

#include "upos/Opos.h"
#include "platform/registry/Registry.h"
#include "service/frame/PortConnection.h"
#include "service/frame/PortReader.h"
#include "protocol/StatusBytes.h"
#include "service/frame/UposCommon.h"
#include "service/frame/tests/TestSupport.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;

// The port table belongs to the whole process, not to a fixture object. Each test therefore closes
// what it opened, or the table sizes checked in other tests would be off.
class Ports : public test::PrivateStore {};

// Some kernels refuse any data format but 8N1 on pseudo-terminals; there the format checks are
// left out and only what the line can hold is checked.
bool PtyTakesSevenEven() {
  int master = -1, slave = -1;
  // The probe uses a pseudo-terminal pair of its own, so the one behind COM9 keeps its settings.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  termios t{};
  tcgetattr(slave, &t);
  // The character size is a field of several bits, so it is cleared first; adding CS7 to a CS8
  // already there would leave CS8.
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
  const bool ok = tcsetattr(slave, TCSANOW, &t) == 0;
  close(slave);
  close(master);
  return ok;
}

TEST_F(Ports, PrinterAndDrawerShareOneOpenPort) {
  PortConnection printer, drawer, twin;
  ASSERT_EQ(OpenConnection(printer, u"COM9", 2, u"QLXSeries", u"QLXSeries_1"), OPOS_SUCCESS);
  // Port names match without regard to case, so com9 joins the record of COM9. The drawer passes
  // no device name and may share the port, while the twin passes the printer's name in other
  // letters for a second printer and is refused.
  ASSERT_EQ(OpenConnection(drawer, u"com9", 2, u"", u"QLXSeries_1.CD_1"), OPOS_SUCCESS);
  EXPECT_EQ(OpenConnection(twin, u"COM9", 2, u"qlxseries", u"QLXSeries_2"), OPOS_E_CLAIMED);
  EXPECT_EQ(PortTableSize(), 1);
  // The refused twin is not counted as a user.
  EXPECT_EQ(PortUserCount(u"COM9"), 2);
  EXPECT_EQ(drawer.userNumber, 2);
  EXPECT_EQ(printer.handle, drawer.handle);

  const uint8_t kick[] = {0x1B, 0x70, 0x30, 0x31, 0x31};
  EXPECT_EQ(WriteBytes(kick, sizeof kick, drawer), OPOS_SUCCESS);
  uint8_t got[8] = {};
  ASSERT_EQ(read(ptyMaster_, got, sizeof got), 5);
  EXPECT_EQ(0, memcmp(got, kick, 5));

  // The first opener leaves first: the port must belong to its remaining users and not to whoever
  // opened it. Only the last close removes the record.
  EXPECT_EQ(CloseConnection(printer), OPOS_SUCCESS);
  EXPECT_EQ(PortUserCount(u"COM9"), 1);
  EXPECT_EQ(WriteBytes(kick, sizeof kick, drawer), OPOS_SUCCESS) << "the port stays open for the drawer";
  EXPECT_EQ(CloseConnection(drawer), OPOS_SUCCESS);
  EXPECT_EQ(PortTableSize(), 0);
  EXPECT_EQ(WriteBytes(kick, sizeof kick, drawer), OPOS_E_ILLEGAL) << "no record any more";
}

TEST_F(Ports, ClosingKeepsWhatWasWrittenForTheFarEnd) {
  PortConnection conn;
  ASSERT_EQ(OpenConnection(conn, u"COM9", 2, u"QLXSeries", u"QLXSeries_1"), OPOS_SUCCESS);
  const uint8_t cut[] = {0x1D, 0x56, 0x01, 0x00};
  EXPECT_EQ(WriteBytes(cut, sizeof cut, conn), OPOS_SUCCESS);
  EXPECT_EQ(CloseConnection(conn), OPOS_SUCCESS);
  uint8_t got[8] = {};
  // The read comes after the close, so bytes still waiting in the line when the port closed must
  // survive it.
  ASSERT_EQ(read(ptyMaster_, got, sizeof got), 4) << "the last bytes before the close reach the printer";
  EXPECT_EQ(0, memcmp(got, cut, 4));
}

// A wait for answers drops the reader's lock to ask the port whether its connection was replaced.
// An answer that the reader takes in that moment ends the wait at once: the port is asked only
// once an hour here, so a wait that went to sleep without looking would outlast the test.
TEST_F(Ports, AnAnswerTakenWhileTheWaitAsksForTheConnectionEndsTheWait) {
  PMHandle handle = PM_INVALID_HANDLE;
  ASSERT_EQ(PMOpenPort(u"COM9", &handle, u"QLXSeries", u"QLXSeries_1"), 1);
  {
    // The reader lives in an inner block so that it is gone before PMClosePort closes the handle
    // it reads from.
    PortReader reader(handle, std::chrono::hours(1));
    const uint32_t connection = PMPortConnectionCount(handle);
    // The deadline is worked out anew at each call, so the inner wait gets its full time however
    // late it starts.
    const auto deadline = [] { return PortReader::Clock::now() + test::kBytesDeadline; };
    int asked = 0;
    // The port's answer, sent and taken by the reader while the wait below holds no lock.
    auto askedForConnection = [&]() -> uint32_t {
      // Only the first question sends the byte; later ones just report the connection.
      if (asked++ == 0) {
        const uint8_t answer = status::kRealtimeFixed;
        EXPECT_EQ(write(ptyMaster_, &answer, 1), 1);
        std::vector<PortReader::Answer> taken;
        // The inner wait returns once the reader has taken the byte, so the answer is surely in
        // before the outer wait goes on. Its own callback sends nothing, which keeps it from
        // nesting further. The outer wait still finds the same answer afterwards.
        EXPECT_EQ(reader.WaitAnswers(connection, 1, 1, deadline(), [&] { return connection; }, taken),
                  PortReader::WaitResult::Complete);
      }
      // The unchanged count says that the connection was not replaced, so the outer wait has no
      // other reason to end.
      return connection;
    };
    std::vector<PortReader::Answer> answers;
    auto waiting = std::async(std::launch::async, [&] {
      return reader.WaitAnswers(connection, 1, 1, PortReader::Clock::now() + std::chrono::hours(1),
                                askedForConnection, answers);
    });
    const bool ended = waiting.wait_for(test::kEventDeadline) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the wait slept on after its answer came";
    // Without this, get() below would block for up to the hour of the outer deadline.
    if (!ended) reader.Stop();  // wakes it
    EXPECT_EQ(waiting.get(), PortReader::WaitResult::Complete);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ready);
  }
  PMClosePort(handle);
}

TEST_F(Ports, BadNamesAndUnopenablePortsLeaveNoRecord) {
  PortConnection conn;
  // Each row fails for another reason: an empty port name, a zero in the second argument, a device
  // file that does not exist, an unknown kind of port, and a network name without a usable
  // address. All give the same result.
  EXPECT_EQ(OpenConnection(conn, u"", 2, u"QLXSeries", u"x"), OPOS_E_FAILURE);
  EXPECT_EQ(OpenConnection(conn, u"COM9", 0, u"QLXSeries", u"x"), OPOS_E_FAILURE);
  EXPECT_EQ(OpenConnection(conn, u"COM8", 2, u"QLXSeries", u"x"), OPOS_E_FAILURE);
  EXPECT_EQ(OpenConnection(conn, u"XYZ1", 2, u"QLXSeries", u"x"), OPOS_E_FAILURE);
  EXPECT_EQ(OpenConnection(conn, u"TCP-9100-not.an.address", 2, u"QLXSeries", u"x"), OPOS_E_FAILURE);
  EXPECT_EQ(PortTableSize(), 0);
  // Closing a connection that never opened is an error, but the object can still be opened
  // afterwards.
  EXPECT_EQ(CloseConnection(conn), OPOS_E_FAILURE);
  uint8_t buffer[4];
  // The size goes in as the number of bytes wanted.
  uint32_t size = 0;
  ASSERT_EQ(OpenConnection(conn, u"COM9", 2, u"QLXSeries", u"x"), OPOS_SUCCESS);
  EXPECT_EQ(ReadBytes(conn, buffer, size), OPOS_E_FAILURE) << "a zero-size read never reaches the port";
  EXPECT_EQ(CloseConnection(conn), OPOS_SUCCESS);
}

TEST_F(Ports, WriteCodesMapToOposResults) {
  const struct {
    uint32_t library;
    int32_t opos;
  } cases[] = {{0, 0}, {21, 108}, {29, 107}, {1167, 107}, {170, 112}, {1460, 112}, {31, 111}, {10054, 111}};
  for (const auto& c : cases) EXPECT_EQ(MapWriteCode(c.library), c.opos) << c.library;
}

TEST_F(Ports, ConfigurePortAppliesTheSerialSettings) {
  AddPrinter("QLXSeries_1", "COM9");
  CUPOSCommon dev;
  ASSERT_EQ(dev.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  // Set after OpenService, which fills these fields from the registry and would overwrite them.
  dev.BaudRate = 9600;
  dev.HandShake = 2;
  dev.BitLength = 7;
  dev.Parity = 2;
  // The connection is opened directly, so ConfigurePort can be tried without claiming or enabling
  // the device.
  ASSERT_EQ(OpenConnection(dev.Connection, u"COM9", 2, u"QLXSeries", u"QLXSeries_1"), OPOS_SUCCESS);
  EXPECT_EQ(dev.ConfigurePort(), OPOS_SUCCESS);
  termios t{};
  // The master side reports the line settings made through the other side, so the test needs no
  // handle to the port itself.
  ASSERT_EQ(tcgetattr(ptyMaster_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  if (PtyTakesSevenEven()) {
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & PARODD);
  }
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  // Handshake 2 selects software flow control and leaves the hardware lines off; parity 2 is even
  // parity, that is PARENB without PARODD.
  EXPECT_TRUE(t.c_iflag & IXON);
  EXPECT_TRUE(t.c_iflag & IXOFF);

  dev.HandShake = 1;
  dev.BitLength = 8;
  dev.Parity = 0;
  dev.BaudRate = 38400;
  EXPECT_EQ(dev.ConfigurePort(), OPOS_SUCCESS);
  ASSERT_EQ(tcgetattr(ptyMaster_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  // Changing to handshake 1 must also switch the earlier software flow control off, not just add
  // the hardware lines.
  EXPECT_FALSE(t.c_iflag & IXON);

  // Without a handshake only the speed changes; the data format stays as the port had it.
  dev.HandShake = 0;
  dev.BitLength = 7;
  dev.BaudRate = 4800;
  EXPECT_EQ(dev.ConfigurePort(), OPOS_SUCCESS);
  ASSERT_EQ(tcgetattr(ptyMaster_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B4800);
  // Seven bits were asked for, yet the eight of the previous setup remain, and so does its
  // hardware flow control.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(CloseConnection(dev.Connection), OPOS_SUCCESS);
}

}  // namespace
}  // namespace qlx::so
