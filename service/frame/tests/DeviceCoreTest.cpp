// The common device core, events and configuration, exercised on real device objects with a
// private registry store.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "upos/Opos.h"
#include "platform/common/DeviceValues.h"
#include "service/frame/CashDrawer.h"
#include "service/frame/Configuration.h"
#include "service/frame/tests/TestSupport.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;
using test::PrivateStore;
using test::RecordingDriver;

// The text is read as decimal with leading blanks, tabs and newlines skipped and one sign allowed.
// Reading stops at the first character that is not a digit, so "1 2" gives 1, and text without
// digits gives 0. Leading zeros do not switch to octal: "008" is 8. Values beyond 32 bits stop at
// the limit, so 99999999999 becomes 2147483647.
TEST(TextToLong, ReadsLikeTheStandardConversion) {
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {
      {u"008", 8},        {u"19200", 19200}, {u"  42", 42},   {u"-7x", -7},       {u"+15", 15},
      {u"abc", 0},        {u"", 0},          {u"09600", 9600}, {u"99999999999", 2147483647},
      {u"-99999999999", -2147483647 - 1},    {u"\t\n12", 12},  {u"1 2", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToLong(c.text), c.value) << ToUtf8(c.text);
}

class DeviceCore : public PrivateStore {};

// The registry values are written before OpenService, which copies them into the device's fields.
// The first printer is on the network and its port name is put together from PortNumber and
// PrinterIPAddress; the second is serial and so also takes its line settings from the registry.
TEST_F(DeviceCore, ConfigurationIsReadWithDefaults) {
  AddPrinter("QLXSeries_1", "standard tcp/ip printer");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "PortNumber", "9100");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "PrinterIPAddress", "10.0.0.5");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "WriteTimeout", "300");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "BaudRate", "09600");
  CQLX80POSPrinter printer;
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  EXPECT_EQ(printer.PortName, u"TCP-9100-10.0.0.5");
  // The stored WriteTimeout of 300 does not come through as it stands; 1000 is expected in its
  // place. The serial printer below stores no WriteTimeout and gets 2000.
  EXPECT_EQ(printer.WriteTotalConstant, 1000u);
  // The registry holds 09600 for this printer, so 19200 shows the stored text was left alone.
  EXPECT_EQ(printer.BaudRate, 19200) << "serial values are read only for COM ports";
  EXPECT_EQ(printer.GetPropertyString(PIDX_DeviceDescription), u"Thermal POS Printer");
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_State), OPOS_S_IDLE);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_PowerState), OPOS_PS_UNKNOWN);
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);

  AddPrinter("QLXSeries_2", "COM3");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "BaudRate", "09600");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "HandShake", "none");
  CQLX80POSPrinter serial;
  ASSERT_EQ(serial.OpenService(u"POSPrinter", u"QLXSeries_2", nullptr), OPOS_SUCCESS);
  // "09600" arrives as 9600, and the handshake word "none" as 0.
  EXPECT_EQ(serial.BaudRate, 9600);
  EXPECT_EQ(serial.HandShake, 0);
  EXPECT_EQ(serial.WriteTotalConstant, 2000u);
}

TEST_F(DeviceCore, OpenServiceAnswersForMissingKeysAndTwice) {
  CUPOSCommon printer;
  EXPECT_EQ(printer.OpenService(u"POSPrinter", u"Nowhere", nullptr), OPOS_OR_REGBADNAME);
  // A name that tries to step into another class's key gets the same answer as a missing one.
  // Neither failure leaves the object open, as the successful open on the same object below shows.
  EXPECT_EQ(printer.OpenService(u"POSPrinter", u"..\\CashDrawer\\X", nullptr), OPOS_OR_REGBADNAME);
  AddPrinter("QLXSeries_1", "COM9");
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  EXPECT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_OR_ALREADYOPEN);
  // The refusal is both returned and kept as the result code, so a caller can also read it
  // afterwards as a property.
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_ResultCode), OPOS_OR_ALREADYOPEN);
}

TEST_F(DeviceCore, LifeCycleResultCodes) {
  AddPrinter("QLXSeries_1", "COM8");  // no such device file: enabling fails like an unplugged port
  // The common device on its own: the printer adds a port check to its claim.
  CUPOSCommon p;
  EXPECT_EQ(p.Claim(0), OPOS_E_CLOSED);
  EXPECT_EQ(p.Close(), OPOS_E_ILLEGAL);
  ASSERT_EQ(p.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);

  // The claim is checked before the enabled state: the same call answers OPOS_E_NOTCLAIMED here
  // and OPOS_E_DISABLED once the device is claimed.
  EXPECT_EQ(p.CheckHealth(1), OPOS_E_NOTCLAIMED);
  // Setting a property returns nothing to test, so the outcome is read from ResultCode. Enabling
  // needs a claim first.
  p.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  EXPECT_EQ(p.ResultCode, OPOS_E_ILLEGAL);
  EXPECT_EQ(p.ResultCodeExtended, 0);
  EXPECT_EQ(p.Release(), OPOS_E_NOTCLAIMED);

  EXPECT_EQ(p.ClaimDevice(1000), OPOS_SUCCESS);
  // A second claim by the holder itself is illegal, unlike a claim by another object, which
  // answers OPOS_E_CLAIMED.
  EXPECT_EQ(p.ClaimDevice(1000), OPOS_E_ILLEGAL);
  EXPECT_EQ(p.CheckHealth(1), OPOS_E_DISABLED);
  p.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  EXPECT_EQ(p.ResultCode, OPOS_E_FAILURE);
  // A failed enable must leave the property at 0, or later calls would take the device for a
  // working one.
  EXPECT_EQ(p.GetPropertyNumber(PIDX_DeviceEnabled), 0);

  // A refused value leaves the old one in place: 3 is rejected and 0 stays. The 2 accepted next is
  // what the last check of this test expects to find again after Close.
  p.SetPropertyNumber(PIDX_BinaryConversion, 3);
  EXPECT_EQ(p.ResultCode, OPOS_E_ILLEGAL);
  EXPECT_EQ(p.GetPropertyNumber(PIDX_BinaryConversion), 0);
  p.SetPropertyNumber(PIDX_BinaryConversion, 2);
  EXPECT_EQ(p.ResultCode, OPOS_SUCCESS);
  EXPECT_EQ(p.GetPropertyNumber(PIDX_BinaryConversion), 2);

  // An unknown number property reads as 0, which could also be a real value, so only ResultCode
  // tells the two apart. An unknown string property answers with a fixed text instead.
  EXPECT_EQ(p.GetPropertyNumber(99), 0);
  EXPECT_EQ(p.ResultCode, OPOS_E_ILLEGAL);
  EXPECT_EQ(p.GetPropertyString(1000099), u"Not Supported");
  EXPECT_EQ(p.ClearInput(), OPOS_E_DISABLED);
  EXPECT_EQ(p.ClearOutput(), OPOS_E_NOSERVICE);

  EXPECT_EQ(p.ReleaseDevice(), OPOS_SUCCESS);
  EXPECT_EQ(p.GetPropertyNumber(PIDX_Claimed), 0);
  EXPECT_EQ(p.Close(), OPOS_SUCCESS);
  EXPECT_EQ(p.GetPropertyNumber(PIDX_State), OPOS_S_CLOSED);
  p.SetPropertyNumber(PIDX_BinaryConversion, 1);  // closed: nothing changes
  EXPECT_EQ(p.GetPropertyNumber(PIDX_BinaryConversion), 2);
}

TEST_F(DeviceCore, TwoObjectsInOneProcessCannotBothClaim) {
  AddPrinter("QLXSeries_1", "COM9");
  CUPOSCommon a, b;
  ASSERT_EQ(a.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  // Opening is not exclusive; only the claim is.
  ASSERT_EQ(b.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  EXPECT_EQ(a.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(b.ClaimDevice(0), OPOS_E_CLAIMED);
  // Time-out 0 answers at once and 50 waits that many milliseconds, but both end in OPOS_E_CLAIMED
  // while the other object holds the device.
  EXPECT_EQ(b.ClaimDevice(50), OPOS_E_CLAIMED);
  // OPOS_FOREVER is -1 and the lowest time-out allowed. Anything below is an argument error,
  // reported even though the device is also held.
  EXPECT_EQ(b.ClaimDevice(-2), OPOS_E_ILLEGAL);
  EXPECT_EQ(a.Close(), OPOS_SUCCESS);  // closing releases the claim
  EXPECT_EQ(b.ClaimDevice(0), OPOS_SUCCESS);
}

// A claim held elsewhere is waited for, up to the time-out or without end, and taken once freed.
TEST_F(DeviceCore, ClaimWaitsForTheHolderToRelease) {
  AddPrinter("QLXSeries_1", "COM9");
  for (const int32_t timeout : {OPOS_FOREVER, 60000}) {
    SCOPED_TRACE(timeout);
    CUPOSCommon a, b;
    ASSERT_EQ(a.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
    ASSERT_EQ(b.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
    ASSERT_EQ(a.ClaimDevice(0), OPOS_SUCCESS);
    // ClaimDevice blocks its caller, so it runs on a second thread while this one keeps the claim
    // and then gives it up.
    auto waiting = std::async(std::launch::async, [&] { return b.ClaimDevice(timeout); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "gave up at once";
    EXPECT_EQ(a.ReleaseDevice(), OPOS_SUCCESS);
    // The 20 seconds are well below the 60000 ms time-out, so the claim has to end because of the
    // release and not because its time ran out.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), OPOS_SUCCESS);
    // The object b goes out of scope still claimed. The next pass claims with time-out 0, so that
    // claim must have ended with its object.
    EXPECT_EQ(b.GetPropertyNumber(PIDX_Claimed), 1);
  }
}

// Events are white-box here: the device is marked enabled without a port so the queue and its
// thread can be watched on their own; the port paths have their own tests.
class Events : public PrivateStore {
 protected:
  // Tests call this themselves instead of having it in SetUp, so that the driver can be changed
  // before the device gets it, as the missing callback test does.
  void Open() {
    AddPrinter("QLXSeries_1", "COM9");
    ASSERT_EQ(dev.OpenService(u"POSPrinter", u"QLXSeries_1", &driver), OPOS_SUCCESS);
    ASSERT_EQ(dev.ClaimDevice(0), OPOS_SUCCESS);
    dev.DeviceEnabled = 1;
  }
  void TearDown() override {
    // The flag was set by hand without a port, so it is taken back by hand before Close. A test
    // may have closed the device already, hence the check.
    dev.DeviceEnabled = 0;
    if (dev.IsOpen()) dev.Close();
    PrivateStore::TearDown();
  }
  // Declared before the device, so it is destroyed after it: the device is given this object's
  // address and its event thread calls into it.
  RecordingDriver driver;
  CUPOSCommon dev;
};

TEST_F(Events, FrozenEventsAreHeldThenDeliveredInOrder) {
  Open();
  dev.SetPropertyNumber(PIDX_FreezeEvents, 1);
  for (int s : {21, 22, 23}) EXPECT_EQ(dev.QueueStatusUpdate(s), 1);
  // WaitFor returns early only when a call arrives, so an empty result means the full 200 ms
  // passed without a delivery.
  EXPECT_TRUE(driver.WaitFor(1, 200).empty());
  dev.SetPropertyNumber(PIDX_FreezeEvents, 0);
  auto calls = driver.WaitFor(3);
  ASSERT_EQ(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].name, "StatusUpdate");
    EXPECT_EQ(calls[i].numbers.at(0), 21 + i);
  }
}

TEST_F(Events, UnclaimedDeviceHoldsEventsUntilClaimedAgain) {
  Open();
  dev.SetPropertyNumber(PIDX_FreezeEvents, 1);
  dev.QueueStatusUpdate(7);
  dev.DeviceEnabled = 0;
  ASSERT_EQ(dev.ReleaseDevice(), OPOS_SUCCESS);
  // With the freeze lifted, the missing claim is all that still holds the event back. Claiming
  // again is enough to deliver it; the device stays disabled.
  dev.SetPropertyNumber(PIDX_FreezeEvents, 0);
  EXPECT_TRUE(driver.WaitFor(1, 300).empty());
  EXPECT_EQ(dev.PendingEventCount(), 1);
  ASSERT_EQ(dev.ClaimDevice(0), OPOS_SUCCESS);
  auto calls = driver.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers.at(0), 7);
}

TEST_F(Events, PowerFilterAndDisabledDevice) {
  Open();
  // The return value is 1 even while power reporting is off, so it does not show that the power
  // state was taken over. Only after PowerNotify is enabled does the same update change
  // PowerState.
  EXPECT_EQ(dev.QueueStatusUpdate(OPOS_SUE_POWER_OFF_OFFLINE), 1);
  EXPECT_EQ(dev.GetPropertyNumber(PIDX_PowerState), OPOS_PS_UNKNOWN);
  dev.PowerNotify = OPOS_PN_ENABLED;
  EXPECT_EQ(dev.QueueStatusUpdate(OPOS_SUE_POWER_OFF_OFFLINE), 1);
  EXPECT_EQ(dev.GetPropertyNumber(PIDX_PowerState), OPOS_PS_OFF_OFFLINE);
  auto calls = driver.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers.at(0), OPOS_SUE_POWER_OFF_OFFLINE);
  dev.DeviceEnabled = 0;
  // A disabled device takes no status updates and answers 0.
  EXPECT_EQ(dev.QueueStatusUpdate(5), 0);
}

TEST_F(Events, ErrorAnswersComeBackToTheProducer) {
  Open();
  const struct {
    int32_t answer;
    // The third row gives an answer that is neither clear nor retry; 13 is handed back as
    // OPOS_ER_RETRY.
    int32_t handedBack;
  } cases[] = {{OPOS_ER_CLEAR, OPOS_ER_CLEAR}, {OPOS_ER_RETRY, OPOS_ER_RETRY}, {13, OPOS_ER_RETRY}};
  size_t seen = 0;
  for (const auto& c : cases) {
    driver.SetErrorAnswer(c.answer);
    // Reset before queueing, or the signal left by the previous pass would end the wait before
    // this answer is in.
    dev.ErrorResponseEvent()->Reset();
    dev.QueueEvent(std::make_unique<CErrorEvent>(OPOS_E_EXTENDED, 201, OPOS_EL_OUTPUT));
    ASSERT_TRUE(dev.ErrorResponseEvent()->Wait(20000));
    EXPECT_EQ(dev.ErrorResponse, c.handedBack) << "answer " << c.answer;
    EXPECT_EQ(dev.GetPropertyNumber(PIDX_State), OPOS_S_ERROR);
    // The driver keeps the calls of all passes, so the expected number grows by one each time and
    // the newest call is the last.
    auto calls = driver.WaitFor(++seen);
    EXPECT_EQ(calls.back().numbers, (std::vector<int32_t>{114, 201, 1, 11})) << "the callback sees the start value";
  }
}

TEST_F(Events, MissingCallbackStillHandsBackRetry) {
  driver.DisableName(test::CallbackTarget::kError);
  Open();
  driver.SetErrorAnswer(OPOS_ER_CLEAR);
  // Cleared first, so the OPOS_ER_RETRY found below must have been written by this event. The
  // driver's answer is set to clear, which would show if the callback were reached after all.
  dev.ErrorResponse = 0;
  dev.QueueEvent(std::make_unique<CErrorEvent>(OPOS_E_TIMEOUT, 0, OPOS_EL_OUTPUT));
  ASSERT_TRUE(dev.ErrorResponseEvent()->Wait(20000));
  EXPECT_EQ(dev.ErrorResponse, OPOS_ER_RETRY);
}

TEST_F(Events, DirectIOAndOutputCompleteReachTheirCallbacks) {
  Open();
  dev.QueueEvent(std::make_unique<CDirectIOEvent>(3, 5, u"x"));
  dev.QueueEvent(std::make_unique<COutputCompleteEvent>(9));
  // Different kinds of event share one queue and arrive in the order they were queued.
  auto calls = driver.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "DirectIO");
  EXPECT_EQ(calls[0].numbers, (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(calls[0].text, u"x");
  EXPECT_EQ(calls[1].name, "OutputComplete");
  EXPECT_EQ(calls[1].numbers, (std::vector<int32_t>{9}));
}

TEST_F(Events, CloseDropsQueuedEvents) {
  Open();
  // Freezing keeps all five events in the queue until Close, so none can slip out before it.
  dev.SetPropertyNumber(PIDX_FreezeEvents, 1);
  for (int i = 0; i < 5; ++i) dev.QueueStatusUpdate(i);
  dev.DeviceEnabled = 0;
  EXPECT_EQ(dev.Close(), OPOS_SUCCESS);
  EXPECT_TRUE(driver.Calls().empty());
}

}  // namespace
}  // namespace qlx::so
