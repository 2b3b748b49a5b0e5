/*
 * Checks the registry keys that are computed from sysfs instead of being stored: the serial port
 * map under HARDWARE and the USB interfaces under the device classes. The helpers build a small
 * sysfs tree, and the tests then read the keys and compare the names, values and device files
 * derived from it. The views follow the tree and the DosDevices key as they stand at each read, so
 * a test can change either midway and expect a different answer. The USB tests also replay whole
 * client lookups, from an interface name to a port number or device file.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"

namespace qlx::reg {
namespace {

namespace fs = std::filesystem;
using qlx::test::TempStore;

constexpr const char* kPrinterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
constexpr const char* kUsbClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

class ViewsTest : public TempStore {
 protected:
  // The device entry marks hardware behind the tty; a tty directory without it, like tty1 below,
  // is not listed.
  void Tty(const std::string& name) { fs::create_directories(sysfs_ + "/class/tty/" + name + "/device"); }

  // A USB device at bus position pos with one interface; returns the interface directory.
  std::string UsbDevice(const std::string& pos, const char* vid, const char* pid, const char* serial) {
    const std::string dev = sysfs_ + "/bus/usb/devices/" + pos;
    WriteFile(dev + "/idVendor", std::string(vid) + "\n");
    WriteFile(dev + "/idProduct", std::string(pid) + "\n");
    WriteFile(dev + "/bDeviceClass", "00\n");
    // Bus 1 and device 7 become the usbfs path /dev/bus/usb/001/007 that the last test expects.
    WriteFile(dev + "/busnum", "1\n");
    WriteFile(dev + "/devnum", "7\n");
    // With a null serial the file is left out altogether, and the device is then named by its bus
    // position.
    if (serial) WriteFile(dev + "/serial", std::string(serial) + "\n");
    // Position "1-1" gives the interface directory "1-1:1.0" inside the device's own directory.
    const std::string intf = dev + "/" + pos + ":1.0";
    WriteFile(intf + "/bInterfaceNumber", "00\n");
    return intf;
  }

  // The device link is what ties printer n to its USB interface. n comes back as the port number
  // and in /dev/usb/lpN.
  void UsbLp(int n, const std::string& intf) {
    const std::string lp = sysfs_ + "/class/usbmisc/lp" + std::to_string(n);
    fs::create_directories(lp);
    fs::create_symlink(intf, lp + "/device");
  }

  std::vector<std::pair<std::string, std::string>> SerialComm() {
    std::vector<std::pair<std::string, std::string>> out;
    Key key;
    // EXPECT is used because ASSERT cannot return from a function that yields a value; a failed
    // open shows up as an empty list too.
    EXPECT_EQ(Key::Open(kSerialComm, Access::Read, key), 0);
    Value v;
    for (uint32_t i = 0; key.EnumValue(i, v) == 0; ++i) out.emplace_back(v.name, v.text);
    return out;
  }

  // Creates the key at the first mapping and adds to it later. A failed ASSERT leaves this helper
  // and not the calling test.
  void MapDos(const char* name, const char* file) {
    Key key;
    ASSERT_EQ(Key::Create("SOFTWARE\\QLX\\DosDevices", key), 0);
    ASSERT_EQ(key.SetString(name, file), 0);
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(ViewsTest, SerialCommListsPresentTtysUnderStableComNames) {
  for (const char* t : {"ttyS1", "ttyS0", "ttyACM0", "ttyUSB0", "ttyAMA0"}) Tty(t);
  fs::create_directories(sysfs_ + "/class/tty/tty1");  // a console: no device
  Tty("ttyS2");
  WriteFile(sysfs_ + "/class/tty/ttyS2/type", "0\n");  // a UART slot with nothing fitted
  WriteFile(sysfs_ + "/class/tty/ttyS1/type", "4\n");
  // The list is ordered by device name, not by creation. ttyS2 is dropped for its type 0, while
  // ttyS1 with type 4 and ttyS0 without a type file stay. ttyAMA0 is present but has no COM name
  // of its own, so it is left out until the map names it.
  EXPECT_EQ(SerialComm(), (Pairs{{"\\Device\\USBSER000", "COM10"},
                                 {"\\Device\\ttyS0", "COM1"},
                                 {"\\Device\\ttyS1", "COM2"},
                                 {"\\Device\\ttyUSB0", "COM20"}}));

  // The DosDevices map names devices, and a name it gives elsewhere is not given twice.
  MapDos("COM5", "/dev/ttyUSB0");
  MapDos("COM2", "/dev/pts/9");
  MapDos("COM3", "/dev/ttyAMA0");
  // ttyUSB0 is now COM5 in place of COM20, and ttyAMA0 appears as COM3. COM2 has gone to
  // /dev/pts/9, so ttyS1 loses its name and drops out of the list.
  EXPECT_EQ(SerialComm(), (Pairs{{"\\Device\\USBSER000", "COM10"},
                                 {"\\Device\\ttyAMA0", "COM3"},
                                 {"\\Device\\ttyS0", "COM1"},
                                 {"\\Device\\ttyUSB0", "COM5"}}));
}

TEST_F(ViewsTest, DeviceFileForDosName) {
  Tty("ttyACM0");
  MapDos("IRDA1", "/dev/ttyS3");
  MapDos("com7", "/dev/pts/4");
  // A mapped name wins in any case, so "COM7" finds "com7". Otherwise the number less one picks
  // the device: COM1 is ttyS0 and LPT2 is lp1, whether or not they are present. COM10 goes to the
  // ttyACM0 that exists, while COM11 has no such match and falls back to ttyS10. A zero, a leading
  // zero, missing digits or extra characters give an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"},    {"com3", "/dev/ttyS2"},   {"LPT2", "/dev/lp1"},
      {"COM10", "/dev/ttyACM0"}, {"COM11", "/dev/ttyS10"}, {"COM7", "/dev/pts/4"},
      {"Irda1", "/dev/ttyS3"},   {"IRDA2", ""},            {"COM0", ""},
      {"COM01", ""},             {"COM", ""},              {"COM1;x", ""},
      {"../COM1", ""},           {"", ""},                 {"USB001", ""},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(DeviceFileForDosName(name), file) << name;
}

TEST_F(ViewsTest, HardwareKeysAreReadOnly) {
  Tty("ttyS0");
  Key key;
  ASSERT_EQ(Key::Open(kSerialComm, Access::All, key), 0);  // as an administrator may
  EXPECT_EQ(key.SetString("\\Device\\ttyS9", "COM9"), 5);
  EXPECT_EQ(key.DeleteValue("\\Device\\ttyS0"), 5);
  EXPECT_EQ(Key::Create(std::string(kSerialComm) + "\\Sub", key), 5);
  EXPECT_EQ(Key::Create(kPrinterClassKey, key), 5);
  EXPECT_EQ(Key::Delete(kSerialComm), 5);
  // SERIALCOMM lies below this key, so the answer is 1020 for a key with subkeys rather than 5.
  EXPECT_EQ(Key::Delete("HARDWARE\\DEVICEMAP"), 1020);
  EXPECT_FALSE(fs::exists(store_));  // none of it touched the store

  // The parents of the views exist and list the views beside what the store holds.
  ASSERT_EQ(Key::Create("SYSTEM\\CurrentControlSet\\Services", key), 0);
  ASSERT_EQ(Key::Create("SOFTWARE\\QLX", key), 0);
  Key root;
  ASSERT_EQ(Key::Open("", Access::Read, root), 0);
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; root.EnumKey(i, name) == 0; ++i) names.push_back(name);
  // HARDWARE comes from the views alone, as nothing was stored beneath it, yet it is listed in
  // order with the stored keys.
  EXPECT_EQ(names, (std::vector<std::string>{"HARDWARE", "SOFTWARE", "SYSTEM"}));
  Key control;
  ASSERT_EQ(Key::Open("SYSTEM\\CurrentControlSet", Access::Read, control), 0);
  names.clear();
  for (uint32_t i = 0; control.EnumKey(i, name) == 0; ++i) names.push_back(name);
  // Control comes from the device class views and Services from the store, merged into one sorted
  // list.
  EXPECT_EQ(names, (std::vector<std::string>{"Control", "Services"}));
}

// The USB print port lookup as the port library runs it, step by step, on the view.
int UsbPrintPortNumber(const std::string& symbolicName) {
  // Drops the four characters of the "\\\\?\\" prefix and puts "##?#" in their place, since a
  // backslash would split the key name. The name must have at least four characters, or substr
  // throws.
  const std::string keyPath = std::string(kPrinterClassKey) + "\\##?#" + symbolicName.substr(4);
  Key iface;
  if (Key::Open(keyPath, Access::Read, iface) != 0) return -1;
  int found = -1;
  std::string sub;
  for (uint32_t i = 0; iface.EnumKey(i, sub) == 0; ++i) {
    // Subkeys whose names hold no '#' are passed over.
    if (sub.find('#') == std::string::npos) continue;
    Key hash;
    if (Key::Open(keyPath + "\\" + sub, Access::Read, hash) != 0) continue;
    std::string inner;
    for (uint32_t j = 0; hash.EnumKey(j, inner) == 0; ++j) {
      if (inner.find("Control") == std::string::npos) continue;
      Key control;
      Value linked;
      if (Key::Open(keyPath + "\\" + sub + "\\" + inner, Access::Read, control) != 0) continue;
      // The port number counts just for an interface that is linked now: Linked must be a number
      // and equal to 1.
      if (control.QueryValue("Linked", linked) != 0 || linked.type != REG_DWORD || linked.dword != 1) continue;
      Key params;
      Value port;
      // The number lies in "Device Parameters", a sibling of the Control key just checked. If
      // several entries qualify, the last one read wins.
      if (Key::Open(keyPath + "\\" + sub + "\\Device Parameters", Access::Read, params) == 0 &&
          params.QueryValue("Port Number", port) == 0 && port.type == REG_DWORD) {
        found = static_cast<int>(port.dword);
      }
    }
  }
  return found;
}

TEST_F(ViewsTest, UsbPrinterInterfacesRunThePortLookup) {
  UsbLp(3, UsbDevice("1-1", "1cbe", "0002", "SN42"));
  UsbLp(0, UsbDevice("1-2", "04b8", "0e15", nullptr));  // no serial: named by its bus position
  const std::string sym = "\\\\?\\USB#VID_1CBE&PID_0002#SN42#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

  Key cls;
  ASSERT_EQ(Key::Open(kPrinterClassKey, Access::Read, cls), 0);
  std::string name;
  std::vector<std::string> names;
  for (uint32_t i = 0; cls.EnumKey(i, name) == 0; ++i) names.push_back(name);
  // The names are sorted, so 04B8 comes first although it was plugged in second. The ids are
  // upper-cased from sysfs, and position "1-2" stands in for the missing serial as "0&1_2".
  EXPECT_EQ(names, (std::vector<std::string>{
                       "##?#USB#VID_04B8&PID_0E15#0&1_2#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
                       "##?#USB#VID_1CBE&PID_0002#SN42#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"}));

  Key iface, hash;
  Value v;
  ASSERT_EQ(Key::Open(std::string(kPrinterClassKey) + "\\##?#" + sym.substr(4), Access::Read, iface), 0);
  ASSERT_EQ(iface.QueryValue("DeviceInstance", v), 0);
  EXPECT_EQ(v.text, "USB\\VID_1CBE&PID_0002\\SN42");
  ASSERT_EQ(Key::Open(std::string(kPrinterClassKey) + "\\##?#" + sym.substr(4) + "\\#", Access::Read, hash), 0);
  ASSERT_EQ(hash.QueryValue("SymbolicLink", v), 0);
  EXPECT_EQ(v.text, sym);

  EXPECT_EQ(UsbPrintPortNumber(sym), 3);
  // The stored name may differ in case (the Registrar lower-cases what it finds).
  std::string lower = ToLowerAscii(sym);
  EXPECT_EQ(UsbPrintPortNumber(lower), 3);
  EXPECT_EQ(UsbDeviceNodeForSymbolicName(lower), "/dev/usb/lp3");
  // The "\\\\.\\" prefix is accepted as well as "\\\\?\\", and both lead to the same node.
  EXPECT_EQ(UsbDeviceNodeForSymbolicName("\\\\.\\" + sym.substr(4)), "/dev/usb/lp3");

  // A qlx_devnode file beside the printer overrides the derived /dev/usb/lp3, and it takes effect
  // at the next lookup.
  WriteFile(sysfs_ + "/class/usbmisc/lp3/qlx_devnode", "/dev/pts/5\n");
  EXPECT_EQ(UsbDeviceNodeForSymbolicName(sym), "/dev/pts/5");

  // Refused are an empty name, a bare prefix, a name without its prefix, and a complete name whose
  // serial SN43 belongs to no device.
  for (const char* bad : {"", "\\\\?\\", "USB#VID_1CBE&PID_0002#SN42#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
                          "\\\\?\\USB#VID_1CBE&PID_0002#SN43#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"}) {
    EXPECT_EQ(UsbDeviceNodeForSymbolicName(bad), "") << bad;
  }

  // Unplugged: the interface key goes, an open handle on it reports the deletion.
  fs::remove_all(sysfs_ + "/class/usbmisc/lp3");
  EXPECT_EQ(UsbPrintPortNumber(sym), -1);
  EXPECT_EQ(hash.QueryValue("SymbolicLink", v), 1018);
  EXPECT_EQ(UsbDeviceNodeForSymbolicName(sym), "");
}

TEST_F(ViewsTest, UsbDeviceInterfacesNameTheSerialPort) {
  const std::string intf = UsbDevice("1-4", "1CBE", "0002", "ab12");
  // The tty directory under the interface ties this USB device to its serial port, so its
  // interface name can resolve to /dev/ttyACM0.
  fs::create_directories(intf + "/tty/ttyACM0");
  Tty("ttyACM0");
  UsbDevice("1-5", "046d", "c52b", nullptr);

  // The Registrar's scan: a lower-cased match, "\\.\" in place of the first four characters.
  Key cls;
  ASSERT_EQ(Key::Open(kUsbClassKey, Access::Read, cls), 0);
  std::string name, symbolic;
  // The interface of the second device is enumerated too, but its ids do not contain the wanted
  // pair, so symbolic keeps the match.
  for (uint32_t i = 0; cls.EnumKey(i, name) == 0; ++i) {
    const std::string lower = ToLowerAscii(name);
    if (lower.find("vid_1cbe&pid_0002") != std::string::npos && lower.find('#') != std::string::npos) {
      symbolic = "\\\\.\\" + lower.substr(4);
    }
  }
  EXPECT_EQ(symbolic, "\\\\.\\usb#vid_1cbe&pid_0002#ab12#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(UsbDeviceNodeForSymbolicName(symbolic), "/dev/ttyACM0");

  Key serial;
  Value port;
  ASSERT_EQ(Key::Open(kSerialComm, Access::All, serial), 0);
  ASSERT_EQ(serial.QueryValue("\\Device\\USBSER000", port), 0);
  EXPECT_EQ(port.text, "COM10");
  // Both routes must end at one file: the serial map gives COM10, which resolves to the same
  // /dev/ttyACM0 as the USB interface name above.
  EXPECT_EQ(DeviceFileForDosName(port.text), "/dev/ttyACM0");

  // A device without a serial interface opens through its usbfs node.
  EXPECT_EQ(UsbDeviceNodeForSymbolicName("\\\\?\\USB#VID_046D&PID_C52B#0&1_5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            "/dev/bus/usb/001/007");
}

}  // namespace
}  // namespace qlx::reg
