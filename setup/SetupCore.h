#pragma once
// Setup's logic without widgets: the values one Setup run shares, the driver files, the installer
// (`CInstaller`), the USB presence test and the virtual COM driver, the status monitor, and the
// port selection's list and checks. The Qt dialogs are thin views over these.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices/UsbPrinter.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/MessageBox.h"

namespace qlx::setup {

// Texts the user sees.
inline constexpr const char* kCaption = "QLX Series Printer Driver - Setup";
inline constexpr const char* kPortCaption = "QLX Printer Driver - Setup";
inline constexpr const char* kMutexCaption = "ZORB Printer Driver - Setup";
inline constexpr const char* kAlreadyRunning =
    "Another application is already running. Please terminate the previous application.";
inline constexpr const char* kAdminRequired =
    "Administrator Privileges required to install Printer Drivers.\n"
    "Right Click the \"Setup\" application and select \"Run As...\" and log in as Administrator.";
inline constexpr const char* kQuitQuestion =
    "Setup is not complete. If you quit now, the program will not be installed.\nExit Setup?";
inline constexpr const char* kEnterName = "Enter printer name";
inline constexpr const char* kBadName =
    "The printer name needs at least one letter or digit and may not hold control characters.";
inline constexpr const char* kUnknownPort = "Unkown PORT. Installation failed!!";
inline constexpr const char* kDriverUnknown = "Printer driver unknown.";
inline constexpr const char* kPortNotSupported = "Port not supported";
inline constexpr const char* kConfigureFailed =
    "An error occurred during port configuration. The port may be in use or may not exist. ";
inline constexpr const char* kEnumFailedAtStart = "Unexpected error  occured while port enumeration.";
inline constexpr const char* kEnumFailedAfterCreate = "Unexpected error occured while port enumeration.";
inline constexpr const char* kInstallingVirtualCom = "Installing Virtual COM driver.\n\nPlease wait...";
inline constexpr const char* kInstalling = "Installing.......\n\nPlease wait";
inline constexpr const char* kConnectPrinter =
    "Please connect and power ON the printer.\n\nThis will search and configure USB Port.";
inline constexpr const char* kInstallInProgress = "\n  Driver installation is in progress... !!";
inline constexpr const char* kPleaseWait = "Please wait...";
inline constexpr const char* kDefaultPrinterName = "QLX Thermal Printer";
inline constexpr const char* kLookingForPrinters = "Looking for installed printers.\n\nPlease wait...";
inline constexpr const char* kConfiguringPort = "Configuring the port.\n\nPlease wait...";

// The print server could not be asked at the start: the spooler's words for why, and what to do.
std::string ServerDownText(const std::string& why);
// The end of a successful install: the printer, its queue and port, and how to print a test page.
std::string InstalledText(const std::string& printer, const std::string& port);

inline const std::string kHardwareId = std::string("USB\\") + dev::kPrinterUsbId;
// The hardware view of present USB devices and the printer's id in its subkey names.
inline constexpr const char* kUsbMatch = dev::kPrinterUsbId;
inline constexpr const char* kUsbClassKey = dev::kUsbDeviceClassKey;
inline constexpr const char* kStatusMonitorName = "Version - 1.01.011";

// Settings under SOFTWARE\QLX\Setup, each with its default.
struct SetupSettings {
  std::string driverPackage;      // "DriverPackage": folder with rastertoqlx, qlx and qlx80.ppd
  std::string udevRules;          // "UdevRulesDirectory": /etc/udev/rules.d
  std::string autostart;          // "AutostartDirectory": /etc/xdg/autostart
  std::string statusMonitor;      // "StatusMonitorSource": <program folder>/STM/Version - 1.01.011
  std::string oemUrl;             // "OEMUrl"
  std::string mutexName;          // "MutexName": Global\{GUID}
  std::string printerGroup;       // "PrinterGroup": the group the udev rule gives the printer (lp)
  static SetupSettings Load(const std::string& programFolder);
};

// Values one Setup run shares between its dialogs.
struct SetupState {
  std::string printerName;
  bool setAsDefault = false;
  size_t installedPrinters = 0;
  bool usbChosen = false;
  std::string portKind;        // "COM", "TCPIP", "LPT", "UTP"
  std::string usbComPort;
  std::string selectedPort;
  std::string driverDirectory;
  int installCount = 1;        // the arrival install runs while this is 1
  int arrivals = 0;
};

// The files one install writes, noted before each is written, so an install that fails or is left
// leaves the machine as it was: Undo puts back what a file held (or removes a file that was not
// there), Keep makes the changes stay. What is neither kept nor undone is undone at the end.
class FileChanges {
 public:
  FileChanges() = default;
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;
  ~FileChanges() { Undo(); }

  // Before `path` is written: saves what it holds now. False when that could not be saved (the
  // caller then leaves the file alone).
  bool Note(const std::string& path);
  // After `path` was made by a call that could not note it first; only for a file that was not there.
  void NoteMade(const std::string& path);
  void Undo();
  void Keep();
  bool Empty() const { return changed_.empty(); }

 private:
  struct Changed {
    std::string path;
    std::string saved;  // where the earlier content waits; "" when there was none
  };
  std::vector<Changed> changed_;
};

// Whether the driver package has the QLX backend "qlx"; Setup's serial and TCP/IP queues use it
// then, the stock CUPS backends otherwise.
bool HasQlxBackend(const SetupSettings& settings);
// Copies the PPD into the model folder, the filter into the filter folder and the backend (where
// the package has it) into the backend folder. 0 or a Win32 code with `what` naming the file that
// could not be copied. Every file is noted in `changes` first.
long CopyDriverFiles(const SetupSettings& settings, SetupState& state, std::string& what, FileChanges& changes);

// The status monitor: copied into <driver directory>/STM/ and started through an XDG autostart
// entry, only where the program is present. `start` runs it (tests record instead).
using Starter = std::function<void(const std::string& program)>;
bool InstallStatusMonitorProgram(const SetupSettings& settings, const std::string& driverDirectory,
                                 const Starter& start, FileChanges& changes);

// Starts a program in a session of its own and does not wait for it.
void StartDetached(const std::string& program);

// The installer: copies the driver files, adds the driver and the printer queue on one port (steps
// run in order, each only when the one before succeeded) and reports through the message box. The
// files it and the steps before it (the USB branch) wrote stay only when the queue was added.
class CInstaller {
 public:
  CInstaller(const SetupSettings& settings, SetupState& state, ui::MessageBox& box, Starter start);
  void SetPortName(std::string port) { portName_ = std::move(port); }

  // True when the queue was added.
  bool Install();
  // USB arrival: the status monitor without the printer-name condition.
  void InstallStatusMonitor();
  // What this install has written so far; undone unless the queue is added.
  FileChanges& Changes() { return changes_; }

  bool driverDirectoryObtained = false;
  bool driverAdded = false;
  bool queueAdded = false;
  std::string finalPrinterName;

 private:
  bool AddDriver();
  bool AddQueue();

  const SetupSettings& settings_;
  SetupState& state_;
  ui::MessageBox& box_;
  Starter start_;
  std::string portName_;
  FileChanges changes_;
};

// --- USB ------------------------------------------------------------------------------------

// Presence test: 1 when a connected printer was found (its COM port into `comPort`), else 0.
int FindUsbPrinter(std::string& comPort);

// The virtual COM driver: a udev rule giving the printer's CDC serial interface the printer group
// and the stable name /dev/qlx-usb<n>. Written beside and renamed (noted in `changes`); failures are
// not reported.
bool InstallVirtualComDriver(const SetupSettings& settings, FileChanges& changes);
std::string UdevRuleText(const std::string& group);

// --- Port selection -------------------------------------------------------------------------

struct PortEntry {
  std::string text;  // "COM1: (Local Port)"
  std::string name;  // "COM1:"
};

class PortSelection {
 public:
  explicit PortSelection(std::string portKind) : kind_(std::move(portKind)) {}

  // Fills the list from the spooler; false when the enumeration failed. The preselected entry is
  // the first port of the chosen kind (or -1): "COM…", "LPT…", an IP address, or for UTP "USB…".
  bool Fill();
  const std::vector<PortEntry>& Entries() const { return entries_; }
  int Preselected() const { return preselected_; }
  bool CreatePortVisible() const;

  void Select(int index);
  int Selected() const { return selected_; }
  const std::string& SelectedPort() const { return selectedPort_; }
  const std::string& CurrentPortText() const { return currentText_; }

  // The port Configure Port works on, or "" when the entry does not fit (kPortNotSupported).
  std::string ConfigurablePort(int index) const;
  // Whether OK accepts the selected entry: a port of the chosen kind (a TCP/IP printer is never
  // installed on a parallel port); UTP takes any port the print server offers.
  bool Accepts() const;
  // What "Port not supported" leaves unsaid: which ports fit the chosen connection.
  std::string KindHint() const;

 private:
  bool FitsKind(const std::string& port) const;
  std::string kind_;
  std::vector<PortEntry> entries_;
  int preselected_ = -1;
  int selected_ = -1;
  std::string selectedPort_;
  std::string currentText_;
};

}  // namespace qlx::setup
