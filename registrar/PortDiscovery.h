#pragma once
// Whether a QLX printer is attached on USB now, its device interface path and the COM name its
// USB serial interface was published under; answered from the hardware keys of the store alone.
#include <string>

namespace qlx::registrar {

// Whether the printer's last listed interface is attached now (as the device layer finds it),
// its device interface path and the COM name of its serial interface. Texts stay untouched when
// no interface lists the printer.
bool FindAttachedUsbPrinter(std::string& symbolicName, std::string& portName);

}  // namespace qlx::registrar
