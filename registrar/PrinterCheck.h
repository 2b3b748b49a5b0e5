#pragma once
// What a technician asks of a configured printer from the Registrar: whether the package reaches
// it (Test Connection) and a short page from it (Print Test Page). Both go the way a POS
// application goes, through the OPOS control object and the service object, so they test exactly
// what the store now says.
#include <string>
#include <vector>

namespace qlx::registrar {

struct PrinterCheck {
  bool ok = false;
  std::vector<std::string> lines;  // what was found, step by step, in words
  std::string Text() const;
};

// Opens, claims and enables the printer, asks it for its serial number and firmware and reads its
// cover and paper; then lets it go again.
PrinterCheck TestConnection(const std::string& deviceName);

// As TestConnection, then prints a short page (printer, port, character table, a cut).
PrinterCheck PrintTestPage(const std::string& deviceName);

// Where the printer is reached: "192.168.1.50:9100", the device behind a COM name, else the port.
std::string PrinterPlace(const std::string& deviceName);

}  // namespace qlx::registrar
