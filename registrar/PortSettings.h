#pragma once
// What the Registrar checks and keeps in step about a printer's port: the TCP/IP address and port
// number the service object can connect to, the device file each COM name stands for, the drawers
// that open their printer's port, and the claim lock files of new devices.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/Ipv4.h"
#include "platform/ui/MessageBox.h"

namespace qlx::registrar {

inline constexpr char kDosDevicesKey[] = "SOFTWARE\\QLX\\DosDevices";

// The text without the blanks around it.
std::string Trimmed(std::string_view text);
// The TCP/IP checks are the package's own (the same in Setup): qlx::TcpSettingsProblem.
using qlx::TcpSettingsProblem;
using qlx::ParseTcpPort;

// The serial devices present now (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* with a UART behind it),
// in the order the machine's serial map lists them.
std::vector<std::string> SerialDevices();
// The device file the port library opens for a COM name ("" when it knows none).
std::string DeviceForComName(std::string_view comName);
// COM1 to COM6, then the other COM names the machine's serial map and DosDevices know.
std::vector<std::string> ComNames();
// The device list shown for a COM name: the present devices, with the file the name maps to now
// first when it is not among them (so the list always shows the current mapping).
std::vector<std::string> DeviceChoices(std::string_view comName);
// Maps the COM name to the device file in DosDevices (creating the key); false when the store
// refuses the write.
bool MapComName(std::string_view comName, std::string_view device);
// What the user is told when that write fails.
std::string CouldNotMapText(std::string_view comName, std::string_view device);

// The drawer keys of a printer that exist (".CD_1", ".CD_2"), in that order.
std::vector<std::string> DrawersOfPrinter(const std::string& printer);
// Copies the printer's "Port" (and for a TCP/IP printer "PortNumber" and "PrinterIPAddress") into
// each of its drawers, which open the printer's port with them. false when a write failed.
bool CarryPortToDrawers(const std::string& printer);
// Whether every drawer of the printer holds the printer's port values now.
bool DrawerPortsInStep(const std::string& printer);
// Deletes the logical-name values under a class key that name the device (by value name or data).
void DeleteAliasesOf(const std::string& classKey, const std::string& deviceName);

// Gives new devices their claim lock files where the package's claim folder exists; without the
// right to write there (or when the folder refuses) the user is told what to run instead.
void MakeClaimFiles(const std::vector<std::string>& names, ui::MessageBox& box);

}  // namespace qlx::registrar
