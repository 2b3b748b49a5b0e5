/*
 * Copies the found printer's interface path and COM name to the caller, even when it is not
 * attached now.
 */
#include "registrar/PortDiscovery.h"

#include "platform/devices/UsbPrinter.h"

namespace qlx::registrar {

bool FindAttachedUsbPrinter(std::string& symbolicName, std::string& portName) {
  dev::UsbPrinter printer;
  if (!dev::FindUsbPrinter(printer)) return false;
  symbolicName = printer.symbolicName;
  portName = printer.comPort;
  return printer.attached;
}

}  // namespace qlx::registrar
