// Registration entry points of a stand-in server library.
#include "platform/automation/Automation.h"
#include "platform/registry/Registry.h"

using qlx::com::HRESULT;

// Creates the key first and then writes one text value under it. A failure at either step returns
// SELFREG_E_CLASS, and a key already created is not removed here.
extern "C" HRESULT DllRegisterServer() {
  qlx::reg::Key key;
  if (qlx::reg::Key::Create("SOFTWARE\\QLXTest\\Server", key) != 0) return qlx::com::SELFREG_E_CLASS;
  return key.SetString("Registered", "by DllRegisterServer") == 0 ? qlx::com::S_OK : qlx::com::SELFREG_E_CLASS;
}

extern "C" HRESULT DllUnregisterServer() {
  return qlx::reg::Key::Delete("SOFTWARE\\QLXTest\\Server") == 0 ? qlx::com::S_OK : qlx::com::SELFREG_E_CLASS;
}
