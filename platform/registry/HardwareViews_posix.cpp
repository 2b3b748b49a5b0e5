// Hardware keys built from sysfs at each read, shaped as Windows publishes them so that lookups
// written against those keys run unchanged.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/common/Utf.h"
#include "platform/registry/RegistryStore.h"

namespace qlx::reg {
namespace detail {
namespace {

constexpr const char* kPrinterClass = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";  // USB printing
constexpr const char* kUsbDeviceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";  // USB devices

enum ViewId { kSerialComm = 0, kPrinterInterfaces = 1, kUsbDevices = 2 };

const std::vector<Path>& ViewRoots() {
  static const std::vector<Path> roots = {
      {"HARDWARE", "DEVICEMAP", "SERIALCOMM"},
      {"SYSTEM", "CurrentControlSet", "Control", "DeviceClasses", kPrinterClass},
      {"SYSTEM", "CurrentControlSet", "Control", "DeviceClasses", kUsbDeviceClass},
  };
  return roots;
}

bool PrefixMatches(const Path& path, const Path& root, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!EqualsNoCase(path[i], root[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// First line of a small sysfs attribute, without surrounding blanks.
std::string ReadAttr(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  if (line.size() > 256) line.resize(256);
  const auto b = line.find_first_not_of(" \t\r\n");
  const auto e = line.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string Dirname(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Basename(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "ttyUSB12" -> ("ttyUSB", 12); false without a trailing number.
bool SplitNumbered(const std::string& name, std::string& prefix, unsigned& number) {
  size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (i == name.size() || name.size() - i > 6) return false;
  prefix = name.substr(0, i);
  number = static_cast<unsigned>(std::stoul(name.substr(i)));
  return true;
}

bool ParseHex16(const std::string& text, unsigned& out) {
  if (text.empty() || text.size() > 4) return false;
  out = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

Value Sz(std::string name, std::string text) {
  Value v;
  v.name = std::move(name);
  v.type = REG_SZ;
  v.text = std::move(text);
  return v;
}

Value Dword(std::string name, uint32_t data) {
  Value v;
  v.name = std::move(name);
  v.type = REG_DWORD;
  v.dword = data;
  return v;
}

// A USB device or printer interface as Windows names it: "USB#VID_1CBE&PID_0002#<instance>".
struct UsbEntry {
  std::string id;        // "USB#VID_1CBE&PID_0002#SN123"
  std::string instance;  // "USB\\VID_1CBE&PID_0002\\SN123"
  std::string deviceDir;
  int lpIndex = -1;      // printer interfaces: N of lp<N>
  std::string lpDir;
};

// The USB device directory holding idVendor: the node itself or the device above an interface.
std::string UsbDeviceDir(const std::string& node) {
  if (Exists(node + "/idVendor")) return node;
  const std::string real = RealPath(node);
  if (real.empty()) return {};
  for (std::string dir = Dirname(real); dir != "/"; dir = Dirname(dir)) {
    if (Exists(dir + "/idVendor")) return dir;
    if (Exists(dir + "/subsystem") && Basename(RealPath(dir + "/subsystem")) == "usb" &&
        !Exists(dir + "/bInterfaceNumber")) {
      break;
    }
  }
  return {};
}

// Windows uses the device's serial number when it has a usable one, else an instance id made up
// by the hub driver; ours is made from the bus position, which is stable for a given socket.
bool UsableSerial(const std::string& s) {
  if (s.empty() || s.size() > 126) return false;
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7E || c == '#' || c == '\\' || c == ',' || c == '&') return false;
  }
  return true;
}

bool DescribeUsb(const std::string& devDir, UsbEntry& out, bool forceBusId) {
  unsigned vid = 0, pid = 0;
  if (!ParseHex16(ReadAttr(devDir + "/idVendor"), vid) || !ParseHex16(ReadAttr(devDir + "/idProduct"), pid)) {
    return false;
  }
  std::string inst = ReadAttr(devDir + "/serial");
  if (forceBusId || !UsableSerial(inst)) {
    inst = "0&";
    for (char c : Basename(devDir)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      inst += ok ? c : '_';
    }
  }
  char vp[32];
  std::snprintf(vp, sizeof vp, "VID_%04X&PID_%04X", vid, pid);
  out.id = std::string("USB#") + vp + "#" + inst;
  out.instance = std::string("USB\\") + vp + "\\" + inst;
  out.deviceDir = devDir;
  return true;
}

// Two devices that report the same serial number get distinct names, as Windows gives them.
void AddUnique(std::vector<UsbEntry>& list, UsbEntry entry) {
  auto clash = [&](const UsbEntry& e) { return EqualsNoCase(e.id, entry.id); };
  if (std::any_of(list.begin(), list.end(), clash)) {
    if (!DescribeUsb(entry.deviceDir, entry, true) || std::any_of(list.begin(), list.end(), clash)) return;
  }
  list.push_back(std::move(entry));
}

std::vector<UsbEntry> ListUsbPrinters() {
  std::vector<UsbEntry> out;
  const std::string base = SysfsRoot() + "/class/usbmisc";
  for (const auto& name : ListDir(base)) {
    std::string prefix;
    unsigned n = 0;
    if (!SplitNumbered(name, prefix, n) || prefix != "lp") continue;
    const std::string lpDir = base + "/" + name;
    const std::string devDir = UsbDeviceDir(lpDir + "/device");
    UsbEntry e;
    if (devDir.empty() || !DescribeUsb(devDir, e, false)) continue;
    e.lpIndex = static_cast<int>(n);
    e.lpDir = lpDir;
    AddUnique(out, std::move(e));
  }
  return out;
}

std::vector<UsbEntry> ListUsbDevices() {
  std::vector<UsbEntry> out;
  const std::string base = SysfsRoot() + "/bus/usb/devices";
  for (const auto& name : ListDir(base)) {
    const std::string dir = base + "/" + name;
    if (!Exists(dir + "/idVendor")) continue;       // interfaces
    if (ReadAttr(dir + "/bDeviceClass") == "09") continue;  // hubs have an interface class of their own
    UsbEntry e;
    if (DescribeUsb(dir, e, false)) AddUnique(out, std::move(e));
  }
  return out;
}

ViewNode Node(std::string name) {
  ViewNode n;
  n.name = std::move(name);
  return n;
}

void SortChildren(ViewNode& node) {
  std::stable_sort(node.children.begin(), node.children.end(),
                   [](const ViewNode& a, const ViewNode& b) { return Fold(a.name) < Fold(b.name); });
}

// One device interface key: "##?#USB#...#{class}" with the instance, and its "#" subkey with
// the symbolic link, "Control" (Linked = 1 while present) and, for printers, the port number
// the spooler's USB monitor would use.
ViewNode InterfaceKey(const UsbEntry& e, const char* classGuid, bool printer) {
  ViewNode key = Node("##?#" + e.id + "#" + classGuid);
  key.values.push_back(Sz("DeviceInstance", e.instance));
  ViewNode hash = Node("#");
  hash.values.push_back(Sz("SymbolicLink", "\\\\?\\" + e.id + "#" + classGuid));
  ViewNode control = Node("Control");
  control.values.push_back(Dword("Linked", 1));
  hash.children.push_back(std::move(control));
  if (printer) {
    ViewNode params = Node("Device Parameters");
    params.values.push_back(Dword("Port Number", static_cast<uint32_t>(e.lpIndex)));
    params.values.push_back(Sz("Base Name", "USB"));
    hash.children.push_back(std::move(params));
  }
  SortChildren(hash);
  key.children.push_back(std::move(hash));
  return key;
}

// The tty of a USB device's serial interface, when it has one.
std::string UsbTty(const std::string& devDir) {
  for (const auto& intf : ListDir(devDir)) {
    const std::string dir = devDir + "/" + intf;
    if (!Exists(dir + "/bInterfaceNumber")) continue;
    for (const auto& t : ListDir(dir + "/tty")) return "/dev/" + t;  // cdc-acm
    for (const auto& t : ListDir(dir)) {
      if (t.rfind("ttyUSB", 0) == 0) return "/dev/" + t;  // usb-serial
    }
  }
  return {};
}

std::string DevnodeOverride(const std::string& dir) { return ReadAttr(dir + "/qlx_devnode"); }

// The SERIALCOMM value name of a tty: usbser.sys publishes "\Device\USBSERnnn"; CDC ACM is the
// same class of device on Linux.
std::string SerialCommName(const std::string& tty) {
  std::string prefix;
  unsigned number = 0;
  if (!SplitNumbered(tty, prefix, number) || prefix != "ttyACM") return "\\Device\\" + tty;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\\Device\\USBSER%03u", number);
  return buf;
}

// The USB device or printer interface a device interface path names ("\\?\USB#VID_...&PID_...#
// <instance>#{class}", any case, "\\.\" prefix accepted); `printer` says which class it is of.
bool FindUsbInterface(std::string_view symbolicName, UsbEntry& out, bool& printer) {
  if (symbolicName.size() < 5 || symbolicName.size() > 1024) return false;
  const std::string_view prefix = symbolicName.substr(0, 4);
  if (prefix != "\\\\?\\" && prefix != "\\\\.\\") return false;
  const std::string_view rest = symbolicName.substr(4);
  // The class after the last "#" says which view names the device.
  const auto hash = rest.find_last_of('#');
  if (hash == std::string_view::npos) return false;
  const std::string_view id = rest.substr(0, hash);
  const std::string_view cls = rest.substr(hash + 1);
  printer = EqualsNoCase(cls, kPrinterClass);
  if (!printer && !EqualsNoCase(cls, kUsbDeviceClass)) return false;
  for (auto& e : printer ? ListUsbPrinters() : ListUsbDevices()) {
    if (!EqualsNoCase(e.id, id)) continue;
    out = std::move(e);
    return true;
  }
  return false;
}

}  // namespace

std::string SysfsRoot() {
  const char* env = std::getenv("QLX_SYSFS");
  return env && *env ? std::string(env) : std::string("/sys");
}

int ViewFor(const Path& path, size_t& depth) {
  const auto& roots = ViewRoots();
  for (size_t i = 0; i < roots.size(); ++i) {
    if (path.size() >= roots[i].size() && PrefixMatches(path, roots[i], roots[i].size())) {
      depth = roots[i].size();
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool IsViewParent(const Path& path, std::vector<std::string>& viewChildren) {
  viewChildren.clear();
  for (const auto& root : ViewRoots()) {
    if (path.size() >= root.size() || !PrefixMatches(path, root, path.size())) continue;
    const std::string& child = root[path.size()];
    const bool dup = std::any_of(viewChildren.begin(), viewChildren.end(),
                                 [&](const std::string& c) { return EqualsNoCase(c, child); });
    if (!dup) viewChildren.push_back(child);
  }
  return !viewChildren.empty();
}

std::vector<SerialPort> ListSerialPorts() {
  struct Tty {
    std::string name, prefix;
    unsigned number = 0;
  };
  std::vector<Tty> ttys;
  const std::string base = SysfsRoot() + "/class/tty";
  for (const auto& name : ListDir(base)) {
    if (!Exists(base + "/" + name + "/device")) continue;  // virtual consoles, ptys
    if (ReadAttr(base + "/" + name + "/type") == "0") continue;  // 8250 slot with no UART behind it
    Tty t;
    t.name = name;
    if (!SplitNumbered(name, t.prefix, t.number)) t.prefix = name;
    ttys.push_back(t);
  }
  std::sort(ttys.begin(), ttys.end(), [](const Tty& a, const Tty& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.number < b.number;
  });

  // Names the administrator mapped in SOFTWARE\QLX\DosDevices belong to the files they name.
  std::vector<Value> mapped;
  {
    Key key;
    Value v;
    if (Key::Open("SOFTWARE\\QLX\\DosDevices", Access::Read, key) == 0) {
      for (uint32_t i = 0; key.EnumValue(i, v) == 0; ++i) {
        if (v.type == REG_SZ && !v.name.empty()) mapped.push_back(v);
      }
    }
  }
  std::set<std::string> taken;
  for (const auto& v : mapped) taken.insert(Fold(v.name));

  std::vector<SerialPort> out(ttys.size());
  for (size_t i = 0; i < ttys.size(); ++i) {
    out[i].tty = ttys[i].name;
    out[i].device = SerialCommName(ttys[i].name);
    const std::string file = "/dev/" + ttys[i].name;
    for (const auto& v : mapped) {
      if (v.text == file) {
        out[i].dosName = v.name;
        break;
      }
    }
  }
  // Built-in names: ttyS<n> is COM<n+1> as on a PC; USB serial adapters start at COM10 (ACM)
  // and COM20 (usb-serial), so their names stay the same whatever else is plugged in and do not
  // take the names of the motherboard ports. USB devices are named first: on a clash with an
  // unusual ttyS9 the pluggable device keeps its stable name.
  const auto assign = [&](const char* prefix, unsigned offset) {
    for (size_t i = 0; i < ttys.size(); ++i) {
      if (!out[i].dosName.empty() || ttys[i].prefix != prefix || ttys[i].name == prefix) continue;
      const std::string com = "COM" + std::to_string(ttys[i].number + offset);
      if (taken.insert(Fold(com)).second) out[i].dosName = com;
    }
  };
  assign("ttyACM", 10);
  assign("ttyUSB", 20);
  assign("ttyS", 1);
  out.erase(std::remove_if(out.begin(), out.end(), [](const SerialPort& p) { return p.dosName.empty(); }),
            out.end());
  return out;
}

ViewNode BuildView(int view) {
  const Path& root = ViewRoots().at(static_cast<size_t>(view));
  ViewNode node = Node(root.back());
  switch (view) {
    case kSerialComm:
      for (const auto& p : ListSerialPorts()) node.values.push_back(Sz(p.device, p.dosName));
      break;
    case kPrinterInterfaces:
      for (const auto& e : ListUsbPrinters()) node.children.push_back(InterfaceKey(e, kPrinterClass, true));
      break;
    case kUsbDevices:
      for (const auto& e : ListUsbDevices()) node.children.push_back(InterfaceKey(e, kUsbDeviceClass, false));
      break;
    default:
      break;
  }
  SortChildren(node);
  return node;
}

}  // namespace detail

std::string UsbDeviceNodeForSymbolicName(std::string_view symbolicName) {
  using namespace detail;
  UsbEntry e;
  bool printer = false;
  if (!FindUsbInterface(symbolicName, e, printer)) return {};
  if (printer) {
    const std::string over = DevnodeOverride(e.lpDir);
    return over.empty() ? "/dev/usb/lp" + std::to_string(e.lpIndex) : over;
  }
  std::string node = DevnodeOverride(e.deviceDir);
  if (node.empty()) node = UsbTty(e.deviceDir);
  if (node.empty()) {
    const std::string bus = ReadAttr(e.deviceDir + "/busnum");
    const std::string dev = ReadAttr(e.deviceDir + "/devnum");
    if (bus.empty() || dev.empty()) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()), std::atoi(dev.c_str()));
    node = buf;
  }
  return node;
}

std::string UsbSerialCommNameForSymbolicName(std::string_view symbolicName) {
  using namespace detail;
  UsbEntry e;
  bool printer = false;
  if (!FindUsbInterface(symbolicName, e, printer) || printer) return {};
  const std::string tty = UsbTty(e.deviceDir);
  return tty.empty() ? std::string() : SerialCommName(Basename(tty));
}

}  // namespace qlx::reg
