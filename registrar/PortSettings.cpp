/*
 * Ties COM names, device files and drawer keys together through the store. The serial map and
 * DosDevices supply the COM names, and reg::DeviceFileForDosName turns a name into a device file.
 * DrawersOfPrinter and CopiedValues decide which keys and values belong to a printer's port, so
 * CarryPortToDrawers, which writes them, and DrawerPortsInStep, which compares them, cover the
 * same set. MakeClaimFiles stands apart and prepares the lock files of new devices.
 */
#include "registrar/PortSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/common/Ipv4.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"
#include "registrar/CashDrawers.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar {

namespace {

constexpr const char* kDevicePrefixes[] = {"/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"};

bool Contains(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return EqualsNoCase(s, text); });
}

}  // namespace

std::string Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}


std::vector<std::string> SerialDevices() {
  std::vector<std::string> out;
  for (const TextValue& v : TextValues("HARDWARE\\DEVICEMAP\\SERIALCOMM")) {
    const std::string file = reg::DeviceFileForDosName(v.data);
    // rfind with position 0 matches only at the start, so this is a prefix test: "/dev/ttyUSB0"
    // passes, "/dev/lp0" does not.
    const bool serial = std::any_of(std::begin(kDevicePrefixes), std::end(kDevicePrefixes),
                                    [&](const char* p) { return file.rfind(p, 0) == 0; });
    // Two names can lead to the same file, which is listed once.
    if (serial && !Contains(out, file)) out.push_back(file);
  }
  return out;
}

std::string DeviceForComName(std::string_view comName) { return reg::DeviceFileForDosName(comName); }

std::vector<std::string> ComNames() {
  std::vector<std::string> names = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
  const auto add = [&](const std::string& name) {
    // More than three characters guarantees a number part: "COM10" passes, "COM" and "LPT1" do
    // not, and "com3" is dropped as a repeat of "COM3".
    if (name.size() > 3 && StartsWithNoCase(name, "COM") && AllDigits(name.substr(3)) && !Contains(names, name))
      names.push_back(name);
  };
  // The serial map keeps the COM name in the value's data, DosDevices in the value's name.
  for (const TextValue& v : TextValues("HARDWARE\\DEVICEMAP\\SERIALCOMM")) add(v.data);
  for (const TextValue& v : TextValues(kDosDevicesKey)) add(v.name);
  return names;
}

std::vector<std::string> DeviceChoices(std::string_view comName) {
  std::vector<std::string> devices = SerialDevices();
  const std::string now = DeviceForComName(comName);
  if (!now.empty() && std::find(devices.begin(), devices.end(), now) == devices.end())
    devices.insert(devices.begin(), now);
  return devices;
}

bool MapComName(std::string_view comName, std::string_view device) {
  return CreateRegKey(kDosDevicesKey) && WriteRegString(kDosDevicesKey, comName, device);
}

std::string CouldNotMapText(std::string_view comName, std::string_view device) {
  return "Could not map " + std::string(comName) + " to " + std::string(device) +
         ": the registry could not be written. check the permissions!!";
}

std::vector<std::string> DrawersOfPrinter(const std::string& printer) {
  std::vector<std::string> out;
  for (const char* suffix : {".CD_1", ".CD_2"}) {
    // For "QLXSeries_1" this looks for "QLXSeries_1.CD_1" and "QLXSeries_1.CD_2"; the second is
    // found even without the first.
    if (RegKeyExists(DrawerKey(printer + suffix))) out.push_back(printer + suffix);
  }
  return out;
}

namespace {

// The values a drawer copies from its printer: "Port", and for a TCP/IP printer its address.
std::vector<const char*> CopiedValues(const std::string& printerKey) {
  if (EqualsNoCase(ReadRegText(config::name::Port, printerKey), kTcpIpPort))
    return {config::name::Port, config::name::PortNumber, config::name::PrinterIPAddress};
  return {config::name::Port};
}

}  // namespace

bool CarryPortToDrawers(const std::string& printer) {
  const std::string printerKey = PrinterKey(printer);
  bool ok = true;
  for (const std::string& drawer : DrawersOfPrinter(printer)) {
    // The write stands before "&& ok" so that one failure does not skip the remaining values; the
    // result still ends up false.
    for (const char* name : CopiedValues(printerKey))
      ok = WriteRegString(DrawerKey(drawer), name, ReadRegText(name, printerKey)) && ok;
  }
  return ok;
}

bool DrawerPortsInStep(const std::string& printer) {
  const std::string printerKey = PrinterKey(printer);
  for (const std::string& drawer : DrawersOfPrinter(printer)) {
    for (const char* name : CopiedValues(printerKey)) {
      // Compares optionals, so a value missing on one side only counts as a difference, while one
      // missing on both sides does not.
      if (ReadRegString(name, DrawerKey(drawer)) != ReadRegString(name, printerKey)) return false;
    }
  }
  return true;
}

void DeleteAliasesOf(const std::string& classKey, const std::string& deviceName) {
  for (const TextValue& v : TextValues(classKey)) {
    // The empty name is the class key's own default value, which is left alone even if its data
    // matches.
    if (!v.name.empty() && (v.name == deviceName || v.data == deviceName)) DeleteRegValue(classKey, v.name);
  }
}

void MakeClaimFiles(const std::vector<std::string>& names, ui::MessageBox& box) {
  if (names.empty()) return;
  const std::string folder = sync::ClaimFolder();
  struct stat st {};
  // Without the folder the package's claims are not set up on this machine; "qlx-reg claims"
  // makes the folder and every device's lock file later.
  if (::lstat(folder.c_str(), &st) != 0) return;
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  std::string why;
  // Either failure leaves its reason in why for the message below; a successful PrepareClaims
  // returns without a word.
  if (::access(folder.c_str(), W_OK) != 0) {
    why = "the Registrar may not write the claim folder " + folder;
  } else if (sync::PrepareClaims("", names, why)) {
    return;
  }
  box.Show(kCaption,
           "Added " + list + ", but applications cannot claim " + (names.size() == 1 ? "it" : "them") +
               " yet: " + why +
               ". Run \"qlx-reg claims\" as root to make the lock files.",
           ui::Icon::Warning);
}

}  // namespace qlx::registrar
