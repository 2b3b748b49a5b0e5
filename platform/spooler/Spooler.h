#pragma once
// The print spooler in place of the Windows one: CUPS reached through libcups over IPP.
//
// Printers are CUPS queues. A queue name cannot hold blanks, so each printer has a queue name
// derived from its name (QueueNameFor) and keeps the name as typed as its description
// (printer-info); calls take and return the printer name and find the queue either way.
// Ports keep their Windows names ("COM1:", "LPT1:", "FILE:", an IP address for a TCP/IP port) and
// map to CUPS device URIs (DeviceUriForPort); ports made by "AddPort" live in the registry store
// under SOFTWARE\QLX\Spooler\Ports. The printer driver is a PPD in the model folder plus the
// raster filter it names. The CUPS server is the one libcups picks (CUPS_SERVER, cupsSetServer).
//
// Every call returns a Win32 error code: 0 or one of the codes below, or 5 (access denied),
// 87 (bad argument), 2/3 (missing file or folder).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/DeviceValues.h"
#include "platform/common/SerialLine.h"
#include "platform/common/Win32Codes.h"

namespace qlx::spooler {

using win32::kErrorAccessDenied;
using win32::kErrorFileNotFound;
using win32::kErrorInvalidParameter;
inline constexpr long kErrorNotSupported = 50;
inline constexpr long kErrorAlreadyExists = 183;
inline constexpr long kErrorUnknownPort = 1796;
inline constexpr long kErrorUnknownPrinterDriver = 1797;
inline constexpr long kErrorInvalidPrinterName = 1801;
inline constexpr long kErrorPrinterAlreadyExists = 1802;
inline constexpr long kErrorSpoolerUnavailable = 1722;  // the CUPS server cannot be reached
inline constexpr long kErrorRequestRefused = 1804;      // the server refused the request otherwise

// What the last failure of this thread was, in words for the user: the server's own where it
// refused a request, what happened to the connection where it could not be asked ("" when the
// last call succeeded).
std::string LastErrorText();
// A message for a code a call returned: LastErrorText when it has one, else plain words for the
// code. Never a bare number.
std::string ErrorText(long code);

// The address of the print server's web pages (http://localhost:631 for a local one): where a
// user finds a queue's page.
std::string ServerWebAddress();

// Every request waits at most this long for the server, to connect and for each answer: the
// value "RequestTimeout" (seconds, 1 to 600) under SOFTWARE\QLX\Spooler, else 10.
int RequestTimeoutSeconds();
// The largest job the qlx backend takes, in megabytes: the value "MaxJobMegabytes" (1 to 65536)
// under SOFTWARE\QLX\Spooler, else 256. A larger job (or one that never ends) is refused.
uint64_t MaxJobMegabytes();

// Where the driver files go and where the spooler's settings live. Each folder is a value under
// SOFTWARE\QLX\Spooler; without one, the folder follows the CUPS configuration
// (cups-files.conf's ServerBin and DataDir, the compiled-in defaults otherwise).
inline constexpr const char* kSettingsKey = "SOFTWARE\\QLX\\Spooler";
inline constexpr const char* kPortsKey = "SOFTWARE\\QLX\\Spooler\\Ports";
std::string ModelDirectory();   // PPDs: "ModelDirectory", else <DataDir>/model
std::string FilterDirectory();  // filters: "FilterDirectory", else <ServerBin>/filter
std::string BackendDirectory();  // backends: "BackendDirectory", else <ServerBin>/backend
// The file a "FILE:" queue writes to: "FileOutput", else /dev/null (CUPS has no prompt for it).
std::string FileOutput();

// --- Printers -------------------------------------------------------------------------------

struct PrinterInfo {
  std::string name;       // the description when the queue has one, else the queue name
  std::string queue;      // the CUPS queue name
  std::string deviceUri;
  std::string model;      // printer-make-and-model
  bool isDefault = false;
};
long EnumPrinters(std::vector<PrinterInfo>& out);

// A queue name CUPS accepts for a printer name: letters, digits, '-', '.' and '_' kept, every run
// of other characters one '_', none at the ends; at most 127 bytes. "" when nothing is left.
std::string QueueNameFor(const std::string& printerName);

struct PrinterRecord {
  std::string name;    // as typed; becomes the description, the queue name derives from it
  std::string port;    // a port name EnumPorts lists
  std::string driver;  // a driver name AddPrinterDriver made known
  bool shared = false;
  // The queue prints through the QLX backend (qlx:// for a TCP/IP port, qlx: for a serial one),
  // which confirms every page with the printer; other ports keep their CUPS backend.
  bool qlxBackend = false;
};
// 1802 when a printer of that name (or of the same queue name) exists, 1796 for a port that is not
// listed, 1797 for an unknown driver, 1801 for a name that gives no queue name or holds control
// characters. Nothing is left behind on failure.
long AddPrinter(const PrinterRecord& record);
long DeletePrinter(const std::string& name);

long GetDefaultPrinter(std::string& name);  // 2 when the server has no default
long SetDefaultPrinter(const std::string& name);

// --- Drivers --------------------------------------------------------------------------------

struct DriverInfo {
  uint32_t version = 3;
  std::string name;             // the driver name printers refer to
  std::string dataFile;         // the model PPD to base the driver on (a path)
  std::string manufacturer;
  std::string provider;
  std::string oemUrl;
  std::string hardwareId;       // "USB\VID_1CBE&PID_0002": becomes the 1284 device id's USB identity
  std::string driverVersion;    // "5.0.0.6"
  std::string driverDate;       // "2009-06-15"
};
// Writes the driver's PPD (the model with the driver's name, manufacturer, version and hardware
// id as PPD attributes) into the model folder. Replaces an older one of the same name.
long AddPrinterDriver(const DriverInfo& driver);
// The PPD file of an added driver; "" when unknown.
std::string DriverPpdPath(const std::string& driverName);

// --- Ports ----------------------------------------------------------------------------------

inline constexpr uint32_t kPortTypeWrite = 0x1;
inline constexpr uint32_t kPortTypeRead = 0x2;

struct PortInfo {
  std::string name;         // "COM1:", "LPT1:", "FILE:", "192.168.1.50"
  std::string monitor;      // "Local Port" or "Standard TCP/IP Port"
  std::string description;  // "Local Port", "Standard TCP/IP Port"
  uint32_t type = kPortTypeWrite;
};
// The local ports (COM1: to COM4:, LPT1: to LPT3:, FILE:, every serial port the SERIALCOMM view
// and the DosDevices map name, local ports added), then the TCP/IP ports in the order they were
// added (in name order). Each name once.
long EnumPorts(std::vector<PortInfo>& out);

// "AddPort" on the local port monitor: a "COMn:" or "LPTn:" name whose device file exists.
// 183 when the port is listed already.
long AddLocalPort(const std::string& name);

// The Standard TCP/IP port record "AddPort" receives (the fields the monitor keeps).
inline constexpr uint32_t kProtocolRaw = 1;
inline constexpr uint32_t kProtocolLpr = 2;
struct TcpPortRecord {
  std::string portName;          // the printer's IP address
  uint32_t version = 1;
  uint32_t protocol = kProtocolRaw;
  std::string hostAddress;       // the IP address (a host name is not resolved)
  std::string snmpCommunity = "public";
  uint32_t doubleSpool = 0;
  std::string queue;             // LPR queue name
  std::string ipAddress;
  uint32_t portNumber = 9100;
  uint32_t snmpEnabled = 0;
  uint32_t snmpDevIndex = 1;
};
// "AddPort" on the Standard TCP/IP monitor: keeps the record under kPortsKey\<portName>.
// 183 when a port of that name is listed already; 87 for an empty name, a host address that is
// not dotted IPv4, a port number outside 1..65535 or a protocol other than raw or LPR.
long AddTcpPort(const TcpPortRecord& record);
long GetTcpPort(const std::string& name, TcpPortRecord& out);
// Configure Port for a TCP/IP port: replaces its record and moves the queues on it along.
long SetTcpPort(const TcpPortRecord& record);

// Serial line settings of a "COMn:" port (what the configure-port dialog edits).
struct SerialSettings {
  // A new port starts with the serial line a new printer is configured with.
  uint32_t baud = config::RecordNumber(config::Value::BaudRate);
  uint32_t dataBits = config::RecordNumber(config::Value::BitLength);
  std::string parity = config::SerialPortParity(config::RecordNumber(config::Value::Parity));
  std::string flow = config::SerialPortFlow(config::RecordNumber(config::Value::HandShake));
};
long GetSerialSettings(const std::string& port, SerialSettings& out);
// Stores the settings and moves every queue on that port to the new line settings.
long SetSerialSettings(const std::string& port, const SerialSettings& settings);

// The CUPS device URI of a listed port: serial:/dev/ttyS0?baud=19200+bits=8+parity=none+flow=soft,
// parallel:/dev/lp0, socket://192.168.1.50:9100, lpd://192.168.1.50/queue, file:///dev/null.
// 1796 for a port that is not listed.
long DeviceUriForPort(const std::string& port, std::string& uri);

// The QLX backend's URI for a port's URI: socket://H:P -> qlx://H:P, serial:DEV?.. -> qlx:DEV?..;
// "" for the kinds it does not serve (parallel, lpd, file).
std::string QlxDeviceUri(const std::string& uri);

}  // namespace qlx::spooler
