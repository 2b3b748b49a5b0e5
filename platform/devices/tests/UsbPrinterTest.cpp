// The QLX printer on USB as the Registrar and Setup find it, on a private store and sysfs tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/devices/Devices.h"
#include "platform/devices/UsbPrinter.h"
#include "testsupport/PrivateStore.h"

namespace qlx::dev {
namespace {

constexpr char kPrinterPath[] = "\\\\.\\usb#vid_1cbe&pid_0002#sn7#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class UsbPrinterTest : public qlx::test::TempStore {
 protected:
  // Another USB serial device (a modem) at `pos` with its tty ttyACM<acm>.
  void Modem(const std::string& pos, int acm) {
    const std::string dev = sysfs_ + "/bus/usb/devices/" + pos;
    WriteFile(dev + "/" + pos + ":1.0/bInterfaceNumber", "00\n");
    std::filesystem::create_directories(dev + "/" + pos + ":1.0/tty/ttyACM" + std::to_string(acm));
    std::filesystem::create_directories(sysfs_ + "/class/tty/ttyACM" + std::to_string(acm) + "/device");
    WriteFile(dev + "/idProduct", "0002\n");
    WriteFile(dev + "/idVendor", "1234\n");
  }
};

TEST_F(UsbPrinterTest, ThePrinterHasItsOwnSerialPortAndIsAttachedOnlyWhileFree) {
  dev::UsbPrinter p;  // qualified: the fixture's UsbPrinter() makes the fake device
  p.symbolicName = "untouched";
  EXPECT_FALSE(FindUsbPrinter(p));
  EXPECT_EQ(p.symbolicName, "untouched");

  // A modem on the first USB serial port, the printer on the second: the printer's port, not the
  // first one's.
  Modem("1-1", 0);
  UsbPrinter("1-2", 1, true, "SN7");
  ASSERT_TRUE(FindUsbPrinter(p));
  EXPECT_TRUE(p.attached);
  EXPECT_EQ(p.symbolicName, kPrinterPath);
  EXPECT_EQ(p.comPort, "COM11");

  // Held by another opener (the service object printing): still listed, not free.
  std::unique_ptr<Device> held;
  ASSERT_EQ(Device::OpenFile(root_ + "/node-1-2", false, held), 0);
  ASSERT_TRUE(FindUsbPrinter(p));
  EXPECT_FALSE(p.attached);
  EXPECT_EQ(p.comPort, "COM11");
  held.reset();

  // Its serial interface gone (the driver not bound): attached without a port, never the modem's.
  std::filesystem::remove_all(sysfs_ + "/bus/usb/devices/1-2/1-2:1.0");
  std::filesystem::remove_all(sysfs_ + "/class/tty/ttyACM1");
  p = {};
  ASSERT_TRUE(FindUsbPrinter(p));
  EXPECT_TRUE(p.attached);
  EXPECT_EQ(p.symbolicName, kPrinterPath);
  EXPECT_EQ(p.comPort, "");
}

}  // namespace
}  // namespace qlx::dev
