#pragma once
// The device configuration layout: the key paths, the ProgID the control objects create, and every
// value a printer or drawer key may hold, with its stored name, form, defaults, allowed texts and
// readers. The service object, the port library, the control objects, the Registrar, Setup, the
// test utility and the tests all take these facts from here, so a value renamed or a default
// changed in one place cannot leave another reader behind.
//
// It lives in platform/common because every layer links that library and nothing in it depends on
// anything else: the Registrar and the service object share no code, only this layout.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define QLX_SERVICE_OPOS_KEY "SOFTWARE\\OLEforRetail\\ServiceOPOS"
#define QLX_SERVICE_PROGID "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO"

// X(id, stored name, key, kind, when absent, record default, allowed texts, readers)
//   key: Printer, Drawer or Both (the device keys that hold the value).
//   kind: Text, Number (decimal text, written zero-padded to three digits) or Option (on only when
//   the text is "001", ignoring case).
//   when absent: what the service object uses when the value is missing ("" = empty or unset).
//   record default: what the Registrar's record starts with and writes for a new device ("" = none).
//   allowed texts: the texts the tools offer, separated by '|' ("" = free text).
//   readers: who reads it. ToolsOnly marks values that only the Registrar and the test utility keep;
//   nothing in the driver reads them, so changing one has no effect on a device.
#define QLX_DEVICE_VALUES(X)                                                                              \
  X(ProgId, "", Both, Text, "", QLX_SERVICE_PROGID, "", kControlObject | kRegistrar)                      \
  X(Service, "Service", Printer, Text, "", "", "", kToolsOnly)                                            \
  X(PrinterName, "PrinterName", Printer, Text, "", "QLXSeries", "", kServiceObject | kRegistrar)          \
  X(DeviceName, "DeviceName", Drawer, Text, "", "CashDrawer", "", kServiceObject | kRegistrar)            \
  X(DeviceDescription, "DeviceDescription", Both, Text, "[Error]", "Thermal POS Printer", "",             \
    kServiceObject | kRegistrar)                                                                          \
  X(ServiceObjectDescription, "ServiceObjectDescription", Both, Text, "[Error]",                          \
    "POS Printer Service Object", "", kServiceObject | kRegistrar)                                        \
  X(Version, "Version", Both, Number, "1013000", "1013000", "", kServiceObject | kRegistrar)              \
  X(PhysicalDeviceID, "PhysicalDeviceID", Both, Text, "", "QLXSeries", "", kServiceObject | kRegistrar)   \
  X(Port, "Port", Both, Text, "", "", "", kServiceObject | kPortLibrary | kRegistrar | kTestUtility)      \
  X(PortNumber, "PortNumber", Both, Text, "", "9100", "", kServiceObject | kRegistrar)                    \
  X(PrinterIPAddress, "PrinterIPAddress", Both, Text, "", "", "", kServiceObject | kRegistrar)            \
  X(SymbolicName, "Symbolicname", Printer, Text, "", "", "", kPortLibrary | kRegistrar)                   \
  X(WriteTimeout, "WriteTimeout", Both, Number, "2000", "5000", "", kServiceObject | kRegistrar)          \
  X(StatusBackInterval, "StatusBackInterval", Both, Number, "5", "500", "", kToolsOnly)                   \
  X(PictureBrightness, "PictureBrightness", Both, Number, "", "1", "001|002|003",                         \
    kServiceObject | kRegistrar)                                                                          \
  X(BaudRate, "BaudRate", Both, Number, "19200", "19200", "4800|9600|19200|38400|57600|115200",           \
    kServiceObject | kRegistrar)                                                                          \
  X(Parity, "Parity", Both, Number, "0", "0", "000|001|002", kServiceObject | kRegistrar)                 \
  X(HandShake, "HandShake", Both, Number, "0", "2", "001|002", kServiceObject | kRegistrar)               \
  X(BitLength, "BitLength", Both, Number, "8", "8", "007|008", kServiceObject | kRegistrar)               \
  X(StopBits, "Stopbits", Printer, Number, "", "1", "001|002", kToolsOnly)                                \
  X(BitmapMode, "BitmapMode", Printer, Number, "0", "0", "", kRegistrar)                                  \
  X(PrinterLanguageModel, "PrinterLanguageModel", Printer, Number, "0", "0", "", kRegistrar)              \
  X(PaperSensor, "PaperSensor", Printer, Number, "0", "1", "", kRegistrar)                                \
  X(PrinterMode, "PrinterMode", Printer, Number, "0", "0", "", kServiceObject | kRegistrar)               \
  X(RetryInterval, "RetryInterval", Printer, Number, "500", "", "", kServiceObject)                       \
  X(MapResolution, "MapResolution", Printer, Option, "", "0", "", kServiceObject | kRegistrar)            \
  X(UseNVRAM, "UseNVRAM", Printer, Option, "001", "0", "", kServiceObject | kRegistrar)                   \
  X(PaperModel, "PaperModel", Printer, Number, "", "1", "000|001", kRegistrar)                            \
  X(NoOfCashDrawer, "NoOfCashDrawer", Printer, Number, "0", "0", "0|1|2", kRegistrar)                     \
  X(DeviceType, "DeviceType", Printer, Number, "", "0", "", kToolsOnly)                                   \
  X(Pin3, "Pin3", Printer, Number, "", "1", "", kToolsOnly)                                               \
  X(FamilyID, "FamilyID", Printer, Number, "", "1", "", kToolsOnly)                                       \
  X(Column, "Column", Printer, Number, "", "0", "", kToolsOnly)                                           \
  X(PulseOnTime, "PulseOnTime", Drawer, Text, "", "", "", kServiceObject | kRegistrar)                    \
  X(PulseOffTime, "PulseOffTime", Drawer, Text, "", "", "", kServiceObject | kRegistrar)                  \
  X(ConnectorPin, "ConnectorPin", Drawer, Text, "2", "2", "2|5", kServiceObject | kRegistrar)             \
  X(PinEnable, "Pin Enable/Disable", Drawer, Text, "", "1", "1|0", kToolsOnly)                            \
  X(Pin3Status, "Pin3 Status", Drawer, Text, "", "1", "1|0", kToolsOnly)

namespace qlx::config {

// Key paths and names of the registry layout.
inline constexpr char kServiceOposKey[] = QLX_SERVICE_OPOS_KEY;
inline constexpr char16_t kServiceOposKeyW[] = u"" QLX_SERVICE_OPOS_KEY;
inline constexpr char kPosPrinterClass[] = "POSPrinter";
inline constexpr char16_t kPosPrinterClassW[] = u"POSPrinter";
inline constexpr char kCashDrawerClass[] = "CashDrawer";
inline constexpr char16_t kCashDrawerClassW[] = u"CashDrawer";
inline constexpr char kPrinterClassKey[] = QLX_SERVICE_OPOS_KEY "\\POSPrinter";
inline constexpr char kDrawerClassKey[] = QLX_SERVICE_OPOS_KEY "\\CashDrawer";
inline constexpr char kProgId[] = QLX_SERVICE_PROGID;
inline constexpr char16_t kProgIdW[] = u"" QLX_SERVICE_PROGID;
// The class-key value that switches the code page 864 conversion on ("1").
inline constexpr char16_t kCodePageFlagW[] = u"CP";
// "Port" text naming a network printer; the port then is "TCP-" + PortNumber + "-" + address.
inline constexpr char kTcpIpPort[] = "Standard TCP/IP Printer";
inline constexpr char16_t kTcpIpPortW[] = u"Standard TCP/IP Printer";

inline std::string PrinterKeyPath(std::string_view deviceName) {
  return std::string(kPrinterClassKey) + "\\" + std::string(deviceName);
}
inline std::string DrawerKeyPath(std::string_view deviceName) {
  return std::string(kDrawerClassKey) + "\\" + std::string(deviceName);
}

// "HandShake" numbers and "Parity" numbers (the Win32 parity codes).
inline constexpr int32_t kHandShakeRtsCts = 1;
inline constexpr int32_t kHandShakeXonXoff = 2;
inline constexpr int32_t kParityNone = 0;
inline constexpr int32_t kParityOdd = 1;
inline constexpr int32_t kParityEven = 2;

enum Reader : unsigned {
  kToolsOnly = 0,
  kServiceObject = 1u << 0,
  kPortLibrary = 1u << 1,
  kControlObject = 1u << 2,
  kRegistrar = 1u << 3,
  kTestUtility = 1u << 4,
};
enum class KeyKind { Printer, Drawer, Both };
enum class ValueKind { Text, Number, Option };

enum class Value {
#define QLX_DV_ENUM(id, name, key, kind, absent, record, allowed, readers) id,
  QLX_DEVICE_VALUES(QLX_DV_ENUM)
#undef QLX_DV_ENUM
};

struct ValueInfo {
  std::string_view name;
  std::u16string_view wideName;
  KeyKind key;
  ValueKind kind;
  std::string_view absent;
  std::string_view record;
  std::string_view allowed;
  unsigned readers;
};

inline constexpr ValueInfo kValues[] = {
#define QLX_DV_INFO(id, name, key, kind, absent, record, allowed, readers) \
  {name, u"" name, KeyKind::key, ValueKind::kind, absent, record, allowed, readers},
    QLX_DEVICE_VALUES(QLX_DV_INFO)
#undef QLX_DV_INFO
};

constexpr const ValueInfo& Info(Value v) { return kValues[static_cast<size_t>(v)]; }

// The stored names, for code that names one value: name::BaudRate is "BaudRate", wname::BaudRate
// the same as wide text.
namespace name {
#define QLX_DV_NAME(id, text, key, kind, absent, record, allowed, readers) inline constexpr char id[] = text;
QLX_DEVICE_VALUES(QLX_DV_NAME)
#undef QLX_DV_NAME
}  // namespace name
namespace wname {
#define QLX_DV_WNAME(id, text, key, kind, absent, record, allowed, readers) \
  inline constexpr char16_t id[] = u"" text;
QLX_DEVICE_VALUES(QLX_DV_WNAME)
#undef QLX_DV_WNAME
}  // namespace wname

// Leading decimal digits of a default as a number; 0 for "".
constexpr int64_t DecimalOf(std::string_view text) {
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}
// The number the service object uses when the value is missing.
constexpr int32_t AbsentNumber(Value v) { return static_cast<int32_t>(DecimalOf(Info(v).absent)); }
// The number a new Registrar record starts with.
constexpr uint32_t RecordNumber(Value v) { return static_cast<uint32_t>(DecimalOf(Info(v).record)); }

// The allowed texts in the table's order.
inline std::vector<std::string> AllowedTexts(Value v) {
  std::vector<std::string> out;
  std::string_view rest = Info(v).allowed;
  while (!rest.empty()) {
    const size_t bar = rest.find('|');
    out.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}
// The allowed numbers ("008" -> 8), for lists that show a number without its padding.
inline std::vector<std::string> AllowedNumbers(Value v) {
  std::vector<std::string> out;
  for (const std::string& text : AllowedTexts(v)) out.push_back(std::to_string(DecimalOf(text)));
  return out;
}

constexpr bool ToolsOnly(Value v) {
  return (Info(v).readers & (kServiceObject | kPortLibrary | kControlObject)) == 0;
}

// The line speeds a serial port itself offers (the configure-port dialog of the spooler); the
// printer accepts the BaudRate allowed texts above.
inline constexpr std::array<uint32_t, 8> kSerialPortBauds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace qlx::config
