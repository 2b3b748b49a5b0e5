// The cash drawer over a pseudo-terminal standing in for the printer's serial line.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include "upos/Opos.h"
#include "platform/common/DeviceValues.h"
#include "service/frame/CashDrawer.h"
#include "service/frame/tests/TestSupport.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;

// The printer and its drawer are both set up on COM9, so each test has a drawer that shares its
// line with a printer.
class Drawer : public test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    AddPrinter("QLXSeries_1", "COM9");
    AddDrawer("QLXSeries_1.CD_1", "COM9");
  }
  void TearDown() override {
    // Closing ends the drawer's event thread before the store beneath it is taken down.
    if (drawer.IsOpen()) drawer.Close();
    PrivateStore::TearDown();
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so later failures in a
  // test may have their cause here.
  void OpenClaimEnable() {
    ASSERT_EQ(drawer.OpenService(u"CashDrawer", u"QLXSeries_1.CD_1", &driver), OPOS_SUCCESS);
    ASSERT_EQ(drawer.ClaimDevice(0), OPOS_SUCCESS);
    drawer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(drawer.ResultCode, OPOS_SUCCESS);
  }
  // Bytes the drawer sent to the printer, waiting briefly for them.
  std::string Sent(size_t expected) {
    std::string out;
    // A read may return only part of the bytes, hence the loop. The 2000 ms apply to each poll,
    // and on a time-out the caller gets what has arrived so far, possibly nothing.
    while (out.size() < expected) {
      pollfd p{ptyMaster_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      char buf[64];
      const ssize_t n = read(ptyMaster_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // One automatic status block with the given first byte.
  void PrinterSends(uint8_t status) {
    const uint8_t block[4] = {status, 0x00, 0x00, 0x0F};
    ASSERT_EQ(write(ptyMaster_, block, 4), 4);
  }

  // Declared before the drawer and therefore destroyed after it, as the drawer keeps a plain
  // pointer to it.
  test::RecordingDriver driver;
  CQLX_CashDrawer drawer;
};

// The values change while the drawer stays enabled, so OpenDrawer has to pick them up at each
// kick. Pin 5 gives 0x31 as the third byte, and 2 and 7 give 0x30; a time of 0 gives 0x30, and 1,
// 25 and 50 give 0x31.
TEST_F(Drawer, KickBytesFollowTheConfiguration) {
  const std::string key = QLX_SERVICE_OPOS_KEY "\\CashDrawer\\QLXSeries_1.CD_1";
  const struct {
    const char* pin;
    const char* on;
    const char* off;
    std::string bytes;
  } cases[] = {
      {"5", "0", "25", std::string("\x1B\x70\x31\x30\x31", 5)},
      {"2", "50", "0", std::string("\x1B\x70\x30\x31\x30", 5)},
      {"7", "1", "1", std::string("\x1B\x70\x30\x31\x31", 5)},
  };
  OpenClaimEnable();
  for (const auto& c : cases) {
    SetValue(key, "ConnectorPin", c.pin);
    SetValue(key, "PulseOnTime", c.on);
    SetValue(key, "PulseOffTime", c.off);
    EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
    EXPECT_EQ(Sent(5), c.bytes) << c.pin << " " << c.on << " " << c.off;
  }
}

TEST_F(Drawer, KickNeedsAnEnabledDrawer) {
  ASSERT_EQ(drawer.OpenService(u"CashDrawer", u"QLXSeries_1.CD_1", &driver), OPOS_SUCCESS);
  EXPECT_EQ(drawer.OpenService(u"CashDrawer", u"QLXSeries_1.CD_1", &driver), OPOS_OR_ALREADYOPEN);
  EXPECT_EQ(drawer.OpenDrawer(), OPOS_E_NOTCLAIMED);
  ASSERT_EQ(drawer.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(drawer.OpenDrawer(), OPOS_E_DISABLED);
  // Neither refused kick may have sent a byte; this waits out the full poll time to be sure.
  EXPECT_EQ(Sent(1), "");
  EXPECT_EQ(drawer.GetPropertyNumber(PIDXCash_DrawerOpened), 0);
}

TEST_F(Drawer, StatusBytesDriveDrawerOpenedAndItsEvents) {
  OpenClaimEnable();
  ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
  // The kick alone already counts as opened, before the printer has sent any status.
  EXPECT_EQ(drawer.GetPropertyNumber(PIDXCash_DrawerOpened), 1);
  auto calls = driver.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers, std::vector<int32_t>{1});

  PrinterSends(0x10);  // drawer sensor low: closed
  calls = driver.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].numbers, std::vector<int32_t>{0});
  EXPECT_EQ(drawer.GetPropertyNumber(PIDXCash_DrawerOpened), 0);

  for (uint8_t status : {0x10, 0x18, 0x10}) {  // closed, closed while unable to print, closed
    PrinterSends(status);
    // Gives each block time to be handled by itself, and an unwanted event time to show up before
    // the count is checked.
    usleep(600 * 1000);
  }
  EXPECT_EQ(driver.Calls().size(), 2u);
  // 0x14 is 0x10 with the sensor bit 0x04 added, so the state changes and one event must follow.
  PrinterSends(0x14);
  calls = driver.WaitFor(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].numbers, std::vector<int32_t>{1});
}

// The sensor bit decides, whatever else the block reports: a cover left open or paper run out
// must not freeze the drawer's state.
TEST_F(Drawer, DrawerFollowsItsSensorWhileThePrinterCannotPrint) {
  OpenClaimEnable();
  const struct {
    uint8_t first;
    uint8_t paper;
    int32_t opened;
  } blocks[] = {
      {0x3C, 0x00, 1},  // cover open, cannot print, sensor high
      {0x38, 0x00, 0},  // cover still open, sensor low
      {0x1C, 0x0C, 1},  // paper out, sensor high
      {0x18, 0x0C, 0},  // paper out, sensor low
      {0x54, 0x00, 1},  // feed button held, sensor high
  };
  // Each row flips the drawer state of the row before, so each block must bring exactly one more
  // event. A new row that repeats the previous state would make WaitFor wait in vain.
  size_t events = 0;
  for (const auto& b : blocks) {
    const uint8_t block[4] = {b.first, 0x00, b.paper, 0x0F};
    ASSERT_EQ(write(ptyMaster_, block, 4), 4);
    const auto calls = driver.WaitFor(++events);
    ASSERT_EQ(calls.size(), events) << std::hex << int{b.first};
    EXPECT_EQ(calls.back().numbers, std::vector<int32_t>{b.opened}) << std::hex << int{b.first};
    EXPECT_EQ(drawer.GetPropertyNumber(PIDXCash_DrawerOpened), b.opened) << std::hex << int{b.first};
  }
}

TEST_F(Drawer, SharedLineKeepsThePrinterSerialSettings) {
  const std::string printer = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
  SetValue(printer, "BaudRate", "9600");
  SetValue(printer, "HandShake", "001");
  ASSERT_EQ(drawer.OpenService(u"CashDrawer", u"QLXSeries_1.CD_1", &driver), OPOS_SUCCESS);
  // This test writes both values only under the printer's key, so the drawer must have taken them
  // from there; "001" is read as the number 1.
  EXPECT_EQ(drawer.BaudRate, 9600);
  EXPECT_EQ(drawer.HandShake, 1);
  ASSERT_EQ(drawer.ClaimDevice(0), OPOS_SUCCESS);
  termios t{};
  ASSERT_EQ(tcgetattr(ptyMaster_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  // The printer's key is the drawer's name without its ".CD_1" ending, and a name without such an
  // ending gives an empty text.
  EXPECT_EQ(CQLX_CashDrawer::PrinterKeyName(u"QLXSeries_2.CD_1"), u"QLXSeries_2");
  EXPECT_EQ(CQLX_CashDrawer::PrinterKeyName(u"Drawer"), u"");
}

// With 9600 under the printer's key and 38400 under the drawer's own, the drawer's must win.
// Opening is enough to see it, since the configuration is read there.
TEST_F(Drawer, DrawerKeyValuesWinOverThePrinters) {
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "BaudRate", "9600");
  SetValue(QLX_SERVICE_OPOS_KEY "\\CashDrawer\\QLXSeries_1.CD_1", "BaudRate", "38400");
  ASSERT_EQ(drawer.OpenService(u"CashDrawer", u"QLXSeries_1.CD_1", &driver), OPOS_SUCCESS);
  EXPECT_EQ(drawer.BaudRate, 38400);
}

}  // namespace
}  // namespace qlx::so
