#include "setup/SetupCore.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/common/Utf.h"
#include "platform/devices/Devices.h"
#include "platform/devices/UsbPrinter.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Shell.h"

extern "C" char** environ;

namespace qlx::setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetupKey = "SOFTWARE\\QLX\\Setup";
constexpr const char* kModelPpd = "qlx80.ppd";
// The PPD's filters: raster for rendered pages, text for plain text in the printer's font.
constexpr const char* kFilters[] = {"rastertoqlx", "texttoqlx"};
constexpr const char* kBackend = "qlx";
constexpr const char* kSystemRules = "/etc/udev/rules.d";

std::string Value(const reg::Key& key, const char* name, const std::string& fallback) {
  reg::Value v;
  if (key.IsOpen() && key.QueryValue(name, v) == 0 && v.type == reg::REG_SZ && !v.text.empty()) return v.text;
  return fallback;
}

long ErrnoCode(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return spooler::kErrorAccessDenied;
    case ENOENT: return 2;
    default: return 31;
  }
}

// Copies a file as a whole: written beside the target and renamed, so a running job never sees
// half a filter.
long CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  std::ifstream in(from, std::ios::binary);
  if (!in) return 2;
  const std::string tmp = to + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return ErrnoCode(errno);
    out << in.rdbuf();
    if (!out.flush()) {
      const int e = errno;
      fs::remove(tmp, ec);
      return ErrnoCode(e);
    }
  }
  ::chmod(tmp.c_str(), mode);
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    const int e = errno;
    fs::remove(tmp, ec);
    return ErrnoCode(e);
  }
  return 0;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  ::chmod(tmp.c_str(), 0644);
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// A value inside double quotes of a desktop entry's Exec key.
std::string DesktopExecQuoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;  // the desktop file's own escaping doubles every backslash
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Where the driver files lie by default: beside the program in a build tree (bin/driver), else
// in the installed package's folder.
std::string DefaultDriverPackage(const std::string& programFolder) {
  const std::string beside = programFolder + "/driver";
#ifdef QLX_DRIVER_PACKAGE_DIR
  struct stat st {};
  if (::stat(beside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return QLX_DRIVER_PACKAGE_DIR;
#endif
  return beside;
}

}  // namespace

// --- FileChanges ----------------------------------------------------------------------------

bool FileChanges::Note(const std::string& path) {
  for (const auto& c : changed_)
    if (c.path == path) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    changed_.push_back({path, ""});
    return true;
  }
  // A hard link keeps the earlier file whole while a new one is renamed over its name.
  const std::string saved = path + ".qlx-undo";
  ::unlink(saved.c_str());
  if (::link(path.c_str(), saved.c_str()) != 0 && CopyFile(path, saved, st.st_mode & 07777) != 0) return false;
  changed_.push_back({path, saved});
  return true;
}

void FileChanges::NoteMade(const std::string& path) {
  if (path.empty()) return;
  for (const auto& c : changed_)
    if (c.path == path) return;
  changed_.push_back({path, ""});
}

void FileChanges::Undo() {
  for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
    if (it->saved.empty()) {
      ::unlink(it->path.c_str());
    } else {
      ::rename(it->saved.c_str(), it->path.c_str());
    }
  }
  changed_.clear();
}

void FileChanges::Keep() {
  for (const auto& c : changed_)
    if (!c.saved.empty()) ::unlink(c.saved.c_str());
  changed_.clear();
}

std::string ServerDownText(const std::string& why) {
  return "Setup cannot ask the print server (CUPS) for its printers, so it cannot install one.\n\n" + why +
         "\n\nStart the print service (for example: sudo systemctl start cups), then press Retry. "
         "Cancel leaves Setup.";
}

std::string InstalledText(const std::string& printer, const std::string& port) {
  const std::string queue = spooler::QueueNameFor(printer);
  // The server's own address, and the command on a line of its own so it is copied whole.
  return "The printer \"" + printer + "\" is installed on the port " + port + " as the print queue " + queue +
         ".\n\nIts page on the print server: " + spooler::ServerWebAddress() + "/printers/" + queue +
         "\n\nTo print from a terminal:\n    lp -d " + queue + " FILE";
}

SetupSettings SetupSettings::Load(const std::string& programFolder) {
  reg::Key key;
  reg::Key::Open(kSetupKey, reg::Access::Read, key);
  SetupSettings s;
  s.driverPackage = Value(key, "DriverPackage", DefaultDriverPackage(programFolder));
  s.udevRules = Value(key, "UdevRulesDirectory", kSystemRules);
  s.autostart = Value(key, "AutostartDirectory", "/etc/xdg/autostart");
  s.statusMonitor = Value(key, "StatusMonitorSource", programFolder + "/STM/" + kStatusMonitorName);
  s.oemUrl = Value(key, "OEMUrl", "https://www.example.com/qlx");
  s.mutexName = Value(key, "MutexName", "Global\\{8F0C2A61-5D3E-4B7A-9E21-6C4D0B1A7F35}");
  s.printerGroup = Value(key, "PrinterGroup", "lp");
  return s;
}

bool HasQlxBackend(const SetupSettings& settings) {
  struct stat st {};
  return ::stat((settings.driverPackage + "/" + kBackend).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long CopyDriverFiles(const SetupSettings& settings, SetupState& state, std::string& what, FileChanges& changes) {
  state.driverDirectory = spooler::ModelDirectory();
  const auto copy = [&](const char* file, const std::string& to, mode_t mode) {
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    long rc = changes.Note(to) ? 0 : ErrnoCode(errno);
    if (rc == 0) rc = CopyFile(settings.driverPackage + "/" + file, to, mode);
    if (rc != 0) what = to;
    return rc;
  };
  long rc = copy(kModelPpd, state.driverDirectory + "/qlx/" + kModelPpd, 0644);
  for (const char* name : kFilters)
    if (rc == 0) rc = copy(name, spooler::FilterDirectory() + "/" + name, 0755);
  // The backend, where the package has it. Not executable by others: CUPS runs it as root, as its
  // own serial backend, so it can open the printer's serial line.
  if (rc == 0 && HasQlxBackend(settings)) rc = copy(kBackend, spooler::BackendDirectory() + "/" + kBackend, 0744);
  return rc;
}

bool InstallStatusMonitorProgram(const SetupSettings& settings, const std::string& driverDirectory,
                                 const Starter& start, FileChanges& changes) {
  struct stat st {};
  if (::stat(settings.statusMonitor.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec;
  const std::string dir = driverDirectory + "/STM";
  fs::create_directories(dir, ec);
  if (ec) return false;
  const std::string program = dir + "/" + kStatusMonitorName;
  if (!changes.Note(program) || CopyFile(settings.statusMonitor, program, 0755) != 0) return false;
  // In place of the Run value: an autostart entry every desktop session starts.
  const std::string entry = std::string("[Desktop Entry]\nType=Application\nName=QLX") + kStatusMonitorName +
                            "\nExec=" + DesktopExecQuoted(program) + "\nNoDisplay=true\nTerminal=false\n";
  const std::string autostart = settings.autostart + "/qlx-status-monitor.desktop";
  if (changes.Note(autostart)) WriteWhole(autostart, entry);
  if (start) start(program);
  return true;
}

void StartDetached(const std::string& program) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
}

// --- CInstaller -----------------------------------------------------------------------------

CInstaller::CInstaller(const SetupSettings& settings, SetupState& state, ui::MessageBox& box, Starter start)
    : settings_(settings), state_(state), box_(box), start_(std::move(start)) {}

bool CInstaller::Install() {
  state_.driverDirectory = spooler::ModelDirectory();
  driverDirectoryObtained = !state_.driverDirectory.empty();
  if (!driverDirectoryObtained) return false;
  // The driver files go in only now that the user has chosen where to install; they leave again
  // when the install fails.
  std::string what;
  const long copied = CopyDriverFiles(settings_, state_, what, changes_);
  if (copied != 0) {
    // Without the PPD and the filter in place no queue could print.
    box_.Show(kCaption, "The printer driver files could not be copied to " + what + " (error code " +
                            std::to_string(copied) + ").", ui::Icon::Error);
    changes_.Undo();
    return false;
  }
  const std::string earlierDriver = spooler::DriverPpdPath(state_.printerName);
  if (!earlierDriver.empty() && !changes_.Note(earlierDriver)) {
    changes_.Undo();
    return false;
  }
  driverAdded = AddDriver();
  if (driverAdded && earlierDriver.empty()) changes_.NoteMade(spooler::DriverPpdPath(state_.printerName));
  queueAdded = driverAdded && AddQueue();
  if (!queueAdded) {
    changes_.Undo();
    return false;
  }
  // The status monitor comes with every queue where one is present (see the note on the name).
  InstallStatusMonitorProgram(settings_, state_.driverDirectory, start_, changes_);
  // The INF registration has nothing to register: the driver is the PPD and filter in place.
  changes_.Keep();
  return true;
}

bool CInstaller::AddDriver() {
  spooler::DriverInfo d;
  d.version = 3;
  d.name = state_.printerName;
  d.dataFile = state_.driverDirectory + "/qlx/" + kModelPpd;
  d.manufacturer = d.provider = "QLX-Series";
  d.oemUrl = settings_.oemUrl;
  d.hardwareId = kHardwareId;
  d.driverVersion = "5.0.0.6";
  d.driverDate = "2009-06-15";
  const long rc = spooler::AddPrinterDriver(d);
  // The code alone tells a technician nothing: what went wrong follows it.
  if (rc != 0)
    box_.Show(kCaption, "error code is " + std::to_string(rc) + "\n\n" + spooler::ErrorText(rc), ui::Icon::Error);
  return rc == 0;
}

bool CInstaller::AddQueue() {
  std::string previousDefault;
  const bool keepDefault = !state_.setAsDefault && state_.installedPrinters > 0;
  if (keepDefault) spooler::GetDefaultPrinter(previousDefault);
  std::string name = state_.printerName;
  bool askedForPort = false;
  long rc = 0;
  for (int copy = 1;; ) {
    // Serial and TCP/IP queues print through the QLX backend, which confirms every page.
    rc = spooler::AddPrinter({name, portName_, state_.printerName, false, HasQlxBackend(settings_)});
    if (rc == spooler::kErrorUnknownPort && !askedForPort) {
      askedForPort = true;
      spooler::AddLocalPort(portName_);
      continue;
    }
    if (rc != spooler::kErrorPrinterAlreadyExists || copy > 9999) break;
    name = state_.printerName + " (Copy " + std::to_string(copy++) + ")";
  }
  switch (rc) {
    case 0:
      break;
    case spooler::kErrorUnknownPort:
      box_.Show(kCaption, kUnknownPort, ui::Icon::None);
      return false;
    case spooler::kErrorUnknownPrinterDriver:
      box_.Show(kCaption, kDriverUnknown, ui::Icon::Error);
      return false;
    default: {
      box_.Show(kCaption,
                "The printer queue could not be added: " + spooler::ErrorText(rc) + "\n\n(error code " +
                    std::to_string(rc) + ")",
                ui::Icon::Error);
      return false;
    }
  }
  finalPrinterName = name;
  if (!keepDefault) {
    spooler::SetDefaultPrinter(name);
  } else if (!previousDefault.empty()) {
    spooler::SetDefaultPrinter(previousDefault);
  }
  return true;
}

void CInstaller::InstallStatusMonitor() {
  state_.driverDirectory = spooler::ModelDirectory();
  if (state_.driverDirectory.empty()) return;
  InstallStatusMonitorProgram(settings_, state_.driverDirectory, start_, changes_);
  // The default printer is left alone here: the queue is added (and made default or not) later.
}

// --- USB ------------------------------------------------------------------------------------

int FindUsbPrinter(std::string& comPort) {
  dev::UsbPrinter printer;
  if (!dev::FindUsbPrinter(printer) || !printer.attached) return 0;
  comPort = printer.comPort;
  return 1;
}

std::string UdevRuleText(const std::string& group) {
  const bool ok = !group.empty() && group.size() <= 32 &&
                  std::all_of(group.begin(), group.end(), [](char c) {
                    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                           c == '_' || c == '-';
                  });
  const std::string vendor = dev::kPrinterUsbVendor, product = dev::kPrinterUsbProduct;
  return "# QLX receipt printer on USB (CDC serial, VID " + vendor + " PID " + product +
         "): the print spooler's group\n"
         "# may use it, and it gets the stable name /dev/qlx-usb<n>.\n"
         "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + vendor + "\", ATTRS{idProduct}==\"" + product +
         "\", GROUP=\"" + (ok ? group : "lp") + "\", MODE=\"0660\", SYMLINK+=\"qlx-usb%n\"\n";
}

bool InstallVirtualComDriver(const SetupSettings& settings, FileChanges& changes) {
  const std::string rules = settings.udevRules + "/60-qlx-printer.rules";
  if (!changes.Note(rules) || !WriteWhole(rules, UdevRuleText(settings.printerGroup))) return false;
  // Present devices take the rule at once ("update the driver of every present device").
  if (settings.udevRules == kSystemRules && !shell::FindInPath("udevadm").empty()) {
    shell::RunAndWait("udevadm", {"udevadm", "control", "--reload"});
    shell::RunAndWait("udevadm", {"udevadm", "trigger", "--action=change", "--subsystem-match=tty"});
  }
  return true;
}

// --- Port selection -------------------------------------------------------------------------

bool PortSelection::FitsKind(const std::string& port) const {
  if (kind_ == "COM") return StartsWith(port, "COM");
  if (kind_ == "LPT") return StartsWith(port, "LPT");
  if (EqualsNoCase(kind_, "TCPIP")) return std::count(port.begin(), port.end(), '.') == 3;
  return StartsWith(port, "USB");  // UTP: the spooler's USB printer ports
}

bool PortSelection::Fill() {
  std::vector<spooler::PortInfo> ports;
  entries_.clear();
  preselected_ = selected_ = -1;
  selectedPort_.clear();
  currentText_.clear();
  if (spooler::EnumPorts(ports) != 0) return false;
  for (const auto& p : ports) {
    std::string text = p.name + " (" + p.description + ")";
    // Which device a COM name stands for: a USB serial adapter is rarely COM1.
    if (StartsWith(p.name, "COM")) {
      const std::string device = dev::DeviceFileForPath(p.name.substr(0, p.name.find(':')));
      if (!device.empty()) text += " on " + device;
    }
    entries_.push_back({text, p.name});
  }
  // The first port of the chosen kind, so OK never installs on a port of another kind unseen.
  for (size_t i = 0; i < entries_.size() && preselected_ < 0; ++i)
    if (FitsKind(entries_[i].name)) preselected_ = static_cast<int>(i);
  Select(preselected_);
  return true;
}

bool PortSelection::CreatePortVisible() const { return EqualsNoCase(kind_, "TCPIP"); }

void PortSelection::Select(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  selected_ = index;
  currentText_ = entries_[static_cast<size_t>(index)].text;
  selectedPort_ = entries_[static_cast<size_t>(index)].name;
}

std::string PortSelection::ConfigurablePort(int index) const {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return {};
  const PortEntry& e = entries_[static_cast<size_t>(index)];
  if (kind_ == "COM") return StartsWith(e.text, "COM") ? e.name : std::string();
  const auto paren = e.text.find(" (");
  const std::string name = e.text.substr(0, paren);
  if (name.empty() || std::count(name.begin(), name.end(), '.') != 3) return {};
  return name;
}

bool PortSelection::Accepts() const {
  if (selected_ < 0) return false;
  // UTP takes whatever port the print server offers besides the named kinds.
  return kind_ == "UTP" || FitsKind(entries_[static_cast<size_t>(selected_)].name);
}

std::string PortSelection::KindHint() const {
  if (kind_ == "COM") return "A serial printer needs a serial port: choose one whose name begins with COM.";
  if (kind_ == "LPT") return "A parallel printer needs a parallel port: choose one whose name begins with LPT.";
  if (EqualsNoCase(kind_, "TCPIP"))
    return "A network printer needs a TCP/IP port: choose one named by the printer's IP address, or make one "
           "with Create Port.";
  return "Choose one of the ports listed.";
}

}  // namespace qlx::setup
