/*
 * Turns a name into a new printer or drawer object by testing it against each class's ClassInfo in
 * turn, printer first. A class id matches only with its braces.
 */
#include "opos/CashDrawer.h"
#include "opos/PosPrinter.h"
#include "platform/common/Utf.h"

namespace qlx::opos {

namespace {
bool Names(const ClassInfo& cls, std::string_view name) {
  const std::string deviceClass = ToUtf8(cls.deviceClass);
  return EqualsNoCase(name, cls.clsid) || EqualsNoCase(name, deviceClass) || EqualsNoCase(name, "OPOS." + deviceClass);
}
}  // namespace

std::unique_ptr<ControlObject> CreateControlObject(std::string_view name) {
  if (Names(PosPrinterClass(), name)) return std::make_unique<PosPrinter>();
  if (Names(CashDrawerClass(), name)) return std::make_unique<CashDrawer>();
  return nullptr;
}

}  // namespace qlx::opos
