// The portable half of the spooler: queue names, the port list and its URIs, driver PPDs and the
// folders; the CUPS requests are in Spooler_posix.cpp.
#include "platform/spooler/Spooler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/SpoolerInternal.h"
#include "platform/common/Ipv4.h"
#include "platform/common/CupsFiles.h"

namespace qlx::spooler {

namespace {

constexpr const char* kSerialKey = "SOFTWARE\\QLX\\Spooler\\SerialSettings";
constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kDosDevicesKey = "SOFTWARE\\QLX\\DosDevices";
constexpr const char* kLocalMonitor = "Local Port";
// AddLocalPort and StoreTcpRecord save these monitor names in the registry, and EnumPorts compares
// them to tell TCP ports from local ones. Changing the text would make TCP ports already stored
// read as local.
constexpr const char* kTcpMonitor = "Standard TCP/IP Port";

// Opens the key afresh on each call, so a changed setting takes effect at once. A missing key, a
// missing value and a value that is not REG_SZ all come back as "", which callers take as "use the
// default".
std::string Setting(const char* name) {
  reg::Key key;
  reg::Value v;
  if (reg::Key::Open(kSettingsKey, reg::Access::Read, key) == 0 && key.QueryValue(name, v) == 0 &&
      v.type == reg::REG_SZ) {
    return v.text;
  }
  return {};
}

// ServerBin or DataDir from the server's cups-files.conf, else the compiled-in default.
std::string CupsFolder(const char* directive, const char* fallback) {
  const auto values = CupsFilesDirective(CupsFilesConfPath(), directive);
  return values.empty() ? fallback : values.front();
}

// The cast to unsigned char matters: tolower on a negative char is undefined, and bytes above 0x7F
// are negative where char is signed.
std::string Fold(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Follows symbolic links and accepts any kind of file, device nodes included. Any stat failure
// counts as absent, also one caused by missing rights.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "COM12:" -> ("COM", 12); false for anything else.
bool SplitDosPort(const std::string& name, std::string& kind, unsigned& number) {
  // The shortest name is "COM1:" (5 characters). The limit of 10 leaves at most six digits, so the
  // number cannot exceed 999999 and the sum below cannot overflow.
  if (name.size() < 5 || name.size() > 10 || name.back() != ':') return false;
  // The kind is handed back in lower case, so callers compare it with "com" and "lpt" whatever the
  // case of the port name.
  kind = Fold(name.substr(0, 3));
  if (kind != "com" && kind != "lpt") return false;
  number = 0;
  for (size_t i = 3; i + 1 < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  // "COM0:" is refused. Leading zeros are not, so "COM01:" also yields 1.
  return number > 0;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Also accepts a number stored as text: "9600" in a REG_SZ reads as 9600, and text without leading
// digits as 0. The fallback applies only when the value cannot be read.
uint32_t Dword(const reg::Key& key, const char* name, uint32_t fallback) {
  reg::Value v;
  if (key.QueryValue(name, v) != 0) return fallback;
  return v.type == reg::REG_DWORD ? v.dword : static_cast<uint32_t>(std::strtoul(v.text.c_str(), nullptr, 10));
}

std::string Text(const reg::Key& key, const char* name) {
  reg::Value v;
  return key.QueryValue(name, v) == 0 && v.type == reg::REG_SZ ? v.text : std::string();
}

// PPD quoted values cannot hold double quotes or line breaks.
std::string PpdText(const std::string& s, size_t max = 127) {
  std::string out;
  for (unsigned char c : s) {
    // A double quote would end the quoted PPD value early, so it becomes an apostrophe. Control
    // characters are dropped, and bytes from 0x80 up pass through.
    if (c == '"') out += '\'';
    else if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  }
  if (out.size() > max) out.resize(max);
  return out;
}

// The result is part of the PPD file names on disk (see DriverPpdFile), so a change here would
// leave DriverPpdPath unable to find drivers already installed. The multiplication wraps at 32
// bits, which unsigned arithmetic defines.
uint32_t Fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

// One text per thread, so a failure in one thread does not show up in another thread's message.
thread_local std::string g_lastError;

std::string LastErrorText() { return g_lastError; }

std::string ErrorText(long code) {
  // The detailed text wins over the table for any non-zero code and is not matched against that
  // code. AddPrinterDriver therefore clears it on entry, or its early failures could be explained
  // with older text.
  if (code != 0 && !g_lastError.empty()) return g_lastError;
  switch (code) {
    case 0: return "The operation completed.";
    case kErrorFileNotFound: return "The printer or file was not found.";
    case 3: return "The folder was not found.";
    case kErrorAccessDenied: return "Access was denied; run the program as an administrator.";
    case kErrorInvalidParameter: return "A setting is not valid.";
    case kErrorNotSupported: return "The print server does not support this.";
    case kErrorAlreadyExists: return "It exists already.";
    case kErrorUnknownPort: return "The port is not known.";
    case kErrorUnknownPrinterDriver: return "The printer driver is not installed.";
    case kErrorInvalidPrinterName: return "The printer name is not valid.";
    case kErrorPrinterAlreadyExists: return "A printer of that name exists already.";
    case kErrorSpoolerUnavailable: return ServerName() + " cannot be reached. Check that CUPS is running.";
    case kErrorRequestRefused: return "The print server refused the request.";
    default: return "The operation failed (error " + std::to_string(code) + ").";
  }
}

// The whole text must be a number from 1 to 600, else 10 is used: "30" gives 30, while "30s", "0"
// and "601" give 10.
int RequestTimeoutSeconds() {
  const std::string text = Setting("RequestTimeout");
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= 1 && value <= 600 ? static_cast<int>(value) : 10;
}

uint64_t MaxJobMegabytes() {
  const std::string text = Setting("MaxJobMegabytes");
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Same parsing as RequestTimeoutSeconds with other limits: "65536" is accepted, "65537" falls
  // back to 256.
  return !text.empty() && *end == '\0' && value >= 1 && value <= 65536 ? static_cast<uint64_t>(value) : 256;
}

std::string ModelDirectory() {
  const std::string dir = Setting("ModelDirectory");
  // A configured folder is used as it stands; "/model" is appended only to the server's data
  // folder. FilterDirectory and BackendDirectory follow the same pattern with ServerBin.
  return dir.empty() ? CupsFolder("DataDir", "/usr/share/cups") + "/model" : dir;
}

std::string FilterDirectory() {
  const std::string dir = Setting("FilterDirectory");
  return dir.empty() ? CupsFolder("ServerBin", "/usr/lib/cups") + "/filter" : dir;
}

std::string BackendDirectory() {
  const std::string dir = Setting("BackendDirectory");
  return dir.empty() ? CupsFolder("ServerBin", "/usr/lib/cups") + "/backend" : dir;
}

std::string FileOutput() {
  const std::string file = Setting("FileOutput");
  return file.empty() ? "/dev/null" : file;
}

// Each run of other characters becomes one underscore, and runs at the start or end vanish: "
// Office (2nd floor)" gives "Office_2nd_floor". Different names can give the same result, and a
// name with no usable character gives "".
std::string QueueNameFor(const std::string& printerName) {
  std::string out;
  bool gap = false;
  for (unsigned char c : printerName) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      // The underscore is written only once a usable character follows, which is why none trails
      // at the end.
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  if (out.size() > 127) out.resize(127);
  return out;
}

// The name needs at least one character that survives QueueNameFor, so "###" is refused. Control
// characters are refused outright, although QueueNameFor would merely replace them.
bool ValidPrinterName(const std::string& name) {
  if (name.empty() || QueueNameFor(name).empty()) return false;
  return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// --- Drivers --------------------------------------------------------------------------------

namespace {
// Where the PPD of a driver lives: its queue-style name and a hash of the exact name, so names
// that differ only in punctuation do not share a file.
std::string DriverPpdFile(const std::string& driverName) {
  char hash[16];
  std::snprintf(hash, sizeof hash, "-%08x", Fnv1a(driverName));
  // The file name stays within 140 bytes: 127 for the name, 9 for the dash and hash, 4 for ".ppd".
  // That leaves room for the ".tmp" AddPrinterDriver appends under the usual limit of 255.
  return ModelDirectory() + "/qlx/" + QueueNameFor(driverName) + hash + ".ppd";
}
}  // namespace

// An empty result means the driver is not installed. The file's presence is the only record
// consulted.
std::string DriverPpdPath(const std::string& driverName) {
  if (driverName.empty()) return {};
  const std::string path = DriverPpdFile(driverName);
  return Exists(path) ? path : std::string();
}

// Installs a driver by copying its model PPD line by line, replacing the lines that identify the
// printer and passing the rest through. Installing the same name again replaces the earlier PPD.
long AddPrinterDriver(const DriverInfo& driver) {
  g_lastError.clear();
  if (driver.name.empty() || !ValidPrinterName(driver.name)) return kErrorInvalidParameter;
  std::ifstream in(driver.dataFile, std::ios::binary);
  if (!in) {
    g_lastError = "cannot read the model file " + driver.dataFile;
    return 2;
  }
  // The hardware id "USB\VID_xxxx&PID_yyyy" gives the USB identity in the 1284 device id.
  std::string usb;
  const auto vid = driver.hardwareId.find("VID_");
  const auto pid = driver.hardwareId.find("PID_");
  // Both parts are needed, in upper case, and four characters are taken from each:
  // "USB\VID_1234&PID_ABCD" gives "VID:1234;PID:ABCD;". Otherwise the device id simply carries no
  // USB identity.
  if (vid != std::string::npos && pid != std::string::npos) {
    usb = "VID:" + driver.hardwareId.substr(vid + 4, 4) + ";PID:" + driver.hardwareId.substr(pid + 4, 4) + ";";
  }
  const std::string make = PpdText(driver.manufacturer);
  const std::string name = PpdText(driver.name);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    // Model files with CRLF line ends come out with plain LF, like the lines written here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Matches only at the start of the line, so "*NickName:" does not also catch
    // "*ShortNickName:".
    auto starts = [&](const char* key) { return line.rfind(key, 0) == 0; };
    if (starts("*Manufacturer:")) {
      out << "*Manufacturer: \"" << make << "\"\n";
    } else if (starts("*NickName:")) {
      out << "*NickName: \"" << name << "\"\n";
    } else if (starts("*ShortNickName:")) {
      out << "*ShortNickName: \"" << PpdText(driver.name, 31) << "\"\n";
    } else if (starts("*1284DeviceID:")) {
      out << "*1284DeviceID: \"MFG:" << make << ";MDL:" << name << ";CLS:PRINTER;" << usb << "\"\n";
    } else if (starts("*FileVersion:")) {
      // The qlx attributes hang on this line: a model file without "*FileVersion:" yields a PPD
      // without any of them.
      out << "*FileVersion: \"" << PpdText(driver.driverVersion) << "\"\n"
          << "*qlxDriverVersion: \"" << driver.version << "\"\n"
          << "*qlxDriverDate: \"" << PpdText(driver.driverDate) << "\"\n"
          << "*qlxProvider: \"" << PpdText(driver.provider) << "\"\n"
          << "*qlxOEMUrl: \"" << PpdText(driver.oemUrl) << "\"\n"
          << "*qlxHardwareId: \"" << PpdText(driver.hardwareId) << "\"\n";
    } else {
      out << line << "\n";
    }
  }
  // Uses the exact driver name, not the text cleaned by PpdText, because DriverPpdPath looks the
  // file up by the exact name.
  const std::string target = DriverPpdFile(driver.name);
  std::error_code ec;
  // The error is not tested here; if the folder is missing, opening the temporary file fails and
  // the flush below reports it.
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  // Written beside and renamed, so a queue never picks up half a PPD.
  const std::string tmp = target + ".tmp";
  {
    // The enclosing block closes the file before the rename.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    // Covers a failed open and a failed write as well, since the stream keeps its error state
    // until this point.
    if (!f.flush()) {
      g_lastError = "cannot write " + target;
      std::filesystem::remove(tmp, ec);
      return win32::Win32ErrorFromErrno(errno) == kErrorAccessDenied ? kErrorAccessDenied : 3;
    }
  }
  ::chmod(tmp.c_str(), 0644);
  // The temporary file lies in the target's own folder, hence on the same file system, so the
  // rename replaces an older PPD in one step.
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    // The message is taken before the removal below, which overwrites ec.
    g_lastError = "cannot write " + target + ": " + ec.message();
    std::filesystem::remove(tmp, ec);
    return kErrorAccessDenied;
  }
  return 0;
}

// --- Ports ----------------------------------------------------------------------------------

namespace {

// Sort key for local ports: group first, then number. The name itself is not compared.
struct PortOrder {
  int group;  // 0 LPT, 1 COM, 2 FILE, 3 other local
  unsigned number;
  std::string name;
};

PortOrder OrderOf(const std::string& name) {
  std::string kind;
  unsigned n = 0;
  // "COM10:" becomes group 1, number 10, and so sorts after "COM9:", which a comparison of the
  // text would not do.
  if (SplitDosPort(name, kind, n)) return {kind == "lpt" ? 0 : 1, n, name};
  return {EqualsNoCase(name, "FILE:") ? 2 : 3, 0, name};
}

}  // namespace

// Gathers local names from the fixed list and three registry keys, removes duplicates, sorts them
// and appends the TCP ports. A key that cannot be opened adds nothing, and the result is 0 in
// every case.
long EnumPorts(std::vector<PortInfo>& out) {
  out.clear();
  // These are listed whether or not a device stands behind them; DeviceUriForPort finds out later.
  std::vector<std::string> local = {"LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:", "FILE:"};
  std::vector<PortInfo> tcp;
  reg::Key key;
  reg::Value v;
  // Present serial ports, under the names the hardware view gives them.
  if (reg::Key::Open(kSerialCommKey, reg::Access::Read, key) == 0) {
    for (uint32_t i = 0; key.EnumValue(i, v) == 0; ++i) {
      // Here the port name is the value's text, whereas the device mappings below carry it in the
      // value's name. Both lack the colon, which is added to match the other names.
      if (v.type == reg::REG_SZ && !v.text.empty()) local.push_back(Upper(v.text) + ":");
    }
  }
  // Names the administrator mapped to device files.
  if (reg::Key::Open(kDosDevicesKey, reg::Access::Read, key) == 0) {
    for (uint32_t i = 0; key.EnumValue(i, v) == 0; ++i) {
      std::string kind;
      unsigned n = 0;
      if (SplitDosPort(v.name + ":", kind, n)) local.push_back(Upper(v.name) + ":");
    }
  }
  // Ports added through "AddPort".
  if (reg::Key::Open(kPortsKey, reg::Access::Read, key) == 0) {
    std::string name;
    for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) {
      reg::Key port;
      if (reg::Key::Open(std::string(kPortsKey) + "\\" + name, reg::Access::Read, port) != 0) continue;
      // Anything not marked as TCP counts as local, including a port key with no "Monitor" value.
      if (EqualsNoCase(Text(port, "Monitor"), kTcpMonitor)) {
        tcp.push_back({name, kTcpMonitor, kTcpMonitor, kPortTypeWrite | kPortTypeRead});
      } else {
        local.push_back(name);
      }
    }
  }
  std::vector<PortOrder> order;
  for (const auto& name : local) {
    // The first spelling wins, so a "COM1:" from the hardware view does not repeat the one in the
    // fixed list.
    const bool dup = std::any_of(order.begin(), order.end(), [&](const PortOrder& o) { return EqualsNoCase(o.name, name); });
    if (!dup) order.push_back(OrderOf(name));
  }
  // Ports of group 3 all have number 0, so only the stable sort keeps them in the order they were
  // found.
  std::stable_sort(order.begin(), order.end(), [](const PortOrder& a, const PortOrder& b) {
    return a.group != b.group ? a.group < b.group : a.number < b.number;
  });
  for (const auto& o : order) out.push_back({o.name, kLocalMonitor, kLocalMonitor, kPortTypeWrite});
  for (auto& t : tcp) {
    // A TCP port whose name is already taken, by a local port or an earlier TCP port, is left out.
    const bool dup = std::any_of(out.begin(), out.end(), [&](const PortInfo& p) { return EqualsNoCase(p.name, t.name); });
    if (!dup) out.push_back(std::move(t));
  }
  return 0;
}

namespace {

// Ignores case but returns the name as EnumPorts lists it. Callers build registry paths from that
// spelling rather than from what the user typed.
bool FindPort(const std::string& name, PortInfo& found) {
  std::vector<PortInfo> ports;
  EnumPorts(ports);
  for (const auto& p : ports) {
    if (EqualsNoCase(p.name, name)) {
      found = p;
      return true;
    }
  }
  return false;
}

}  // namespace

long AddLocalPort(const std::string& name) {
  std::string kind;
  unsigned n = 0;
  if (!SplitDosPort(name, kind, n)) return kErrorInvalidParameter;
  PortInfo existing;
  // COM1: to COM4: and LPT1: to LPT3: are in EnumPorts' fixed list, so they end here; only higher
  // numbers can be added.
  if (FindPort(name, existing)) return kErrorAlreadyExists;
  // The lookup takes the name without its colon, "COM5" for "COM5:". The port is added only if its
  // device file is there now.
  if (!Exists(reg::DeviceFileForDosName(name.substr(0, name.size() - 1)))) return 2;
  reg::Key key;
  // The key name keeps the colon, because EnumPorts uses it unchanged as the port name.
  long rc = reg::Key::Create(std::string(kPortsKey) + "\\" + Upper(name), key);
  if (rc == 0) rc = key.SetString("Monitor", kLocalMonitor);
  return rc;
}

bool ValidTcpRecord(const TcpPortRecord& r) {
  // A backslash in the name would split the registry path into a further subkey. The address
  // tested is the host address if given, else the IP address, the same choice StoreTcpRecord
  // makes.
  return !r.portName.empty() && r.portName.size() <= 63 && r.portName.find('\\') == std::string::npos &&
         IsDottedIpv4(r.hostAddress.empty() ? r.ipAddress : r.hostAddress) && r.portNumber != 0 &&
         r.portNumber <= 65535 && (r.protocol == kProtocolRaw || r.protocol == kProtocolLpr) &&
         r.snmpCommunity.size() <= 32 && r.queue.size() <= 32;
}

// Writes the record inside one transaction and commits only if each step returned 0. It neither
// validates the record nor looks for an existing port; AddTcpPort does both first.
long StoreTcpRecord(const TcpPortRecord& r) {
  reg::Transaction tx;
  long rc = tx.Begin();
  if (rc != 0) return rc;
  reg::Key key;
  rc = reg::Key::Create(std::string(kPortsKey) + "\\" + r.portName, key);
  const std::string host = r.hostAddress.empty() ? r.ipAddress : r.hostAddress;
  // Each write runs only while rc is 0, so the first failure skips the rest and is the code
  // returned.
  if (rc == 0) rc = key.SetString("Monitor", kTcpMonitor);
  if (rc == 0) rc = key.SetDword("Version", r.version);
  if (rc == 0) rc = key.SetDword("Protocol", r.protocol);
  if (rc == 0) rc = key.SetString("HostName", host);
  // With only one of the two addresses given, both values are stored with it.
  if (rc == 0) rc = key.SetString("IPAddress", r.ipAddress.empty() ? host : r.ipAddress);
  if (rc == 0) rc = key.SetDword("PortNumber", r.portNumber);
  if (rc == 0) rc = key.SetString("Queue", r.queue);
  if (rc == 0) rc = key.SetDword("Double Spool", r.doubleSpool);
  if (rc == 0) rc = key.SetString("SNMP Community", r.snmpCommunity);
  if (rc == 0) rc = key.SetDword("SNMP Enabled", r.snmpEnabled);
  if (rc == 0) rc = key.SetDword("SNMP Index", r.snmpDevIndex);
  key.Close();
  if (rc == 0) rc = tx.Commit();
  return rc;
}

long AddTcpPort(const TcpPortRecord& r) {
  if (!ValidTcpRecord(r)) return kErrorInvalidParameter;
  PortInfo existing;
  // The search covers local ports too, so a TCP port cannot take a name such as "FILE:", under
  // which EnumPorts would hide it.
  if (FindPort(r.portName, existing)) return kErrorAlreadyExists;
  return StoreTcpRecord(r);
}

long GetTcpPort(const std::string& name, TcpPortRecord& out) {
  PortInfo port;
  if (!FindPort(name, port) || port.monitor != kTcpMonitor) return kErrorUnknownPort;
  reg::Key key;
  if (reg::Key::Open(std::string(kPortsKey) + "\\" + port.name, reg::Access::Read, key) != 0) return kErrorUnknownPort;
  // Reset only after the port is found, so a failed call leaves the caller's record alone. Values
  // missing from the key then get the defaults given below, such as raw protocol and port 9100.
  out = TcpPortRecord{};
  out.portName = port.name;
  out.version = Dword(key, "Version", 1);
  out.protocol = Dword(key, "Protocol", kProtocolRaw);
  out.hostAddress = Text(key, "HostName");
  out.ipAddress = Text(key, "IPAddress");
  out.portNumber = Dword(key, "PortNumber", 9100);
  out.queue = Text(key, "Queue");
  out.doubleSpool = Dword(key, "Double Spool", 0);
  out.snmpCommunity = Text(key, "SNMP Community");
  out.snmpEnabled = Dword(key, "SNMP Enabled", 0);
  out.snmpDevIndex = Dword(key, "SNMP Index", 1);
  return 0;
}

long GetSerialSettings(const std::string& port, SerialSettings& out) {
  std::string kind;
  unsigned n = 0;
  // Only COM ports have serial settings. The port need not exist, and one without stored settings
  // yields the defaults and 0.
  if (!SplitDosPort(port, kind, n) || kind != "com") return kErrorNotSupported;
  out = SerialSettings{};
  reg::Key key;
  if (reg::Key::Open(std::string(kSerialKey) + "\\" + Upper(port.substr(0, port.size() - 1)), reg::Access::Read,
                     key) == 0) {
    // The defaults just assigned serve as fallbacks, so a partly filled key changes only what it
    // holds. Stored values are not checked against the allowed sets here.
    out.baud = Dword(key, "BaudRate", out.baud);
    out.dataBits = Dword(key, "DataBits", out.dataBits);
    const std::string parity = Text(key, "Parity"), flow = Text(key, "Flow");
    if (!parity.empty()) out.parity = parity;
    if (!flow.empty()) out.flow = flow;
  }
  return 0;
}

bool ValidSerialSettings(const SerialSettings& s) {
  const auto& bauds = config::kSerialPortBauds;
  const auto in = [](const std::string& v, const auto& set) {
    return std::any_of(set.begin(), set.end(), [&](const auto& x) { return v == x; });
  };
  return std::find(std::begin(bauds), std::end(bauds), s.baud) != std::end(bauds) &&
         in(std::to_string(s.dataBits), config::AllowedNumbers(config::Value::BitLength)) &&
         in(s.parity, config::kSerialPortParities) && in(s.flow, config::kSerialPortFlows);
}

long StoreSerialSettings(const std::string& port, const SerialSettings& s) {
  std::string kind;
  unsigned n = 0;
  if (!SplitDosPort(port, kind, n) || kind != "com") return kErrorNotSupported;
  if (!ValidSerialSettings(s)) return kErrorInvalidParameter;
  reg::Key key;
  // Must build the same key as GetSerialSettings: upper case and without the colon, so "com3:" is
  // kept under "COM3".
  long rc = reg::Key::Create(std::string(kSerialKey) + "\\" + Upper(port.substr(0, port.size() - 1)), key);
  if (rc == 0) rc = key.SetDword("BaudRate", s.baud);
  if (rc == 0) rc = key.SetDword("DataBits", s.dataBits);
  if (rc == 0) rc = key.SetString("Parity", s.parity);
  if (rc == 0) rc = key.SetString("Flow", s.flow);
  return rc;
}

std::string DeviceFileOfUri(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return {};
  std::string path = uri.substr(colon + 1);
  const auto q = path.find('?');
  return q == std::string::npos ? path : path.substr(0, q);
}

// Turns a listed port into the device URI for CUPS. On failure uri is left as it was.
long DeviceUriForPort(const std::string& port, std::string& uri) {
  PortInfo found;
  if (!FindPort(port, found)) return kErrorUnknownPort;
  if (found.monitor == kTcpMonitor) {
    TcpPortRecord r;
    long rc = GetTcpPort(found.name, r);
    if (rc != 0) return rc;
    const std::string host = r.hostAddress.empty() ? r.ipAddress : r.hostAddress;
    // An LPR port without a queue name uses "lp". The port number goes only into the socket form,
    // ending in ":9100" for port 9100.
    uri = r.protocol == kProtocolLpr ? "lpd://" + host + "/" + (r.queue.empty() ? "lp" : r.queue)
                                     : "socket://" + host + ":" + std::to_string(r.portNumber);
    return 0;
  }
  // Has to come before SplitDosPort, which accepts only COM and LPT names and would report this
  // port as not supported.
  if (EqualsNoCase(found.name, "FILE:")) {
    uri = "file://" + FileOutput();
    return 0;
  }
  std::string kind;
  unsigned n = 0;
  if (!SplitDosPort(found.name, kind, n)) return kErrorNotSupported;
  const std::string file = reg::DeviceFileForDosName(found.name.substr(0, found.name.size() - 1));
  // A port can be listed and still have no device, as the fixed names show.
  if (file.empty()) return kErrorUnknownPort;
  if (kind == "lpt") {
    uri = "parallel:" + file;
    return 0;
  }
  SerialSettings s;
  // The result can be ignored: the call fails only for names that are not COM ports, and those
  // have been dealt with above.
  GetSerialSettings(found.name, s);
  uri = "serial:" + file + "?baud=" + std::to_string(s.baud) + "+bits=" + std::to_string(s.dataBits) +
        "+parity=" + s.parity + "+flow=" + s.flow;
  return 0;
}

// The two kinds of port the QLX backend serves, by their CUPS scheme and the backend's.
namespace {
constexpr std::pair<std::string_view, std::string_view> kQlxSchemes[] = {{"socket://", "qlx://"}, {"serial:", "qlx:"}};
}  // namespace

std::string QlxDeviceUri(const std::string& uri) {
  for (const auto& [port, qlx] : kQlxSchemes) {
    if (uri.rfind(port, 0) == 0) return std::string(qlx) + uri.substr(port.size());
  }
  return {};
}

// Reverses QlxDeviceUri, but returns a URI of any other scheme unchanged instead of empty, so it
// can be applied to any queue's URI.
std::string QlxPortUri(const std::string& uri) {
  for (const auto& [port, qlx] : kQlxSchemes) {
    if (uri.rfind(qlx, 0) == 0) return std::string(port) + uri.substr(qlx.size());
  }
  return uri;
}

}  // namespace qlx::spooler
