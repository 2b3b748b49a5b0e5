// USB printer-class ports: found through the device key's symbolic name and the USB printing
// interface view of a fake sysfs tree, with a pty standing in for the usblp node.
#include <gtest/gtest.h>

#include "conduit/Conduit.h"
#include "platform/common/DeviceValues.h"
#include "platform/devices/tests/TestSupport.h"

using qlx::testing::PrivateMachine;
using qlx::testing::Pty;
using qlx::testing::ReadFor;

namespace {

constexpr const char* kDeviceKey = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
constexpr const char* kSymbolic =
    "\\\\?\\USB#VID_1CBE&PID_0002#SN42#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

class UsbPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // usblp device lp3 of a QLX printer with serial number SN42.
    machine_.WriteFile("sys/class/usbmisc/lp3/device/idVendor", "1cbe\n");
    machine_.WriteFile("sys/class/usbmisc/lp3/device/idProduct", "0002\n");
    machine_.WriteFile("sys/class/usbmisc/lp3/device/serial", "SN42\n");
    machine_.WriteFile("sys/class/usbmisc/lp3/qlx_devnode", pty_.name() + "\n");
    machine_.SetString(kDeviceKey, "port", "USB009");
  }
  std::string PortValue() {
    qlx::reg::Key key;
    qlx::reg::Value v;
    if (qlx::reg::Key::Open(kDeviceKey, qlx::reg::Access::Read, key) != 0 ||
        key.QueryValue("port", v) != 0) {
      return "?";
    }
    return v.text;
  }
  PrivateMachine machine_;
  Pty pty_;
};

TEST_F(UsbPort, OpensTheInterfaceNodeAndRecordsTheCurrentPort) {
  machine_.SetString(kDeviceKey, "Symbolicname", kSymbolic);
  PMHandle h = PM_INVALID_HANDLE;
  ASSERT_EQ(PMOpenPort(u"USB009", &h, u"QLXSeries", u"QLXSeries_1"), 1);
  EXPECT_EQ(PortValue(), "USB003");
  EXPECT_EQ(PMWritePort(h, "usb", 3, nullptr), 0u);
  EXPECT_EQ(ReadFor(pty_.master(), 3), "usb");
  // A printer-class port has no serial timeouts or state.
  EXPECT_EQ(PMSetPortTimeOuts(h, 50, 10, 50, 10, 1000), 0);
  PMPortSettings s{};
  EXPECT_EQ(PMGetPortProperties(h, &s), 0);
  EXPECT_EQ(PMClosePort(h), 1);
}

TEST_F(UsbPort, WithoutASymbolicNameThePortNameIsOpenedAsADevice) {
  PMHandle h = PM_INVALID_HANDLE;
  EXPECT_EQ(PMOpenPort(u"USB009", &h, u"", u"QLXSeries_1"), 0);  // maps to nothing
  EXPECT_EQ(h, PM_INVALID_HANDLE);
  machine_.MapDos("USB009", pty_.name());
  ASSERT_EQ(PMOpenPort(u"USB009", &h, u"", u"QLXSeries_1"), 1);
  EXPECT_EQ(PortValue(), "USB009");
  EXPECT_EQ(PMClosePort(h), 1);
}

TEST_F(UsbPort, UnknownOrInactiveInterfacesAnswerZeroAndLeaveTheConfiguration) {
  machine_.MapDos("USB009", pty_.name());  // a fallback must not be taken once a name is set
  const char* names[] = {
      "\\\\?\\USB#VID_1CBE&PID_0002#OTHER#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
      "\\\\?\\USB#VID_1CBE&PID_0002#SN42#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}\\..\\x",
      "\\\\?\\",
      "nothing",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    machine_.SetString(kDeviceKey, "Symbolicname", name);
    PMHandle h = PM_INVALID_HANDLE;
    EXPECT_EQ(PMOpenPort(u"USB009", &h, u"", u"QLXSeries_1"), 0);
    EXPECT_EQ(h, PM_INVALID_HANDLE);
    EXPECT_EQ(PortValue(), "USB009");
  }
  // The printer unplugged: its interface is gone from the view.
  machine_.SetString(kDeviceKey, "Symbolicname", kSymbolic);
  std::filesystem::remove_all(machine_.sysfs() + "/class/usbmisc/lp3");
  PMHandle h = PM_INVALID_HANDLE;
  EXPECT_EQ(PMOpenPort(u"USB009", &h, u"", u"QLXSeries_1"), 0);
  EXPECT_EQ(PortValue(), "USB009");
}

TEST_F(UsbPort, DeviceNamesThatWouldReachAnotherKeyAreNotLookedUp) {
  machine_.SetString(QLX_SERVICE_OPOS_KEY "\\Other", "Symbolicname", kSymbolic);
  PMHandle h = PM_INVALID_HANDLE;
  EXPECT_EQ(PMOpenPort(u"USB009", &h, u"", u"..\\Other"), 0);
  EXPECT_EQ(PMOpenPort(u"USB009", &h, u"", u"QLXSeries_1\\..\\..\\Other"), 0);
  EXPECT_EQ(PMOpenPort(u"USB009", &h, u"", nullptr), 0);
  EXPECT_EQ(h, PM_INVALID_HANDLE);
}

}  // namespace
