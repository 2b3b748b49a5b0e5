// The library's in-process server entry points.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "service/ServiceObject.h"

namespace {
// The absolute path of this library, as registered for creation by ProgID.
std::string OwnPath() {
  // Asks the loader which file holds this very function, which works wherever the library was
  // loaded from.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // If the path cannot be resolved, the loader's own spelling is returned, which may be relative.
  if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
  return resolved;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) qlx::com::HRESULT DllGetClassObject(const qlx::com::GUID* clsid,
                                                                          qlx::com::IClassFactory** out) {
  // Exceptions must not leave a C entry point, so they become a plain error code.
  try {
    return qlx::so::GetClassObject(clsid, out);
  } catch (...) {
    return qlx::com::E_FAIL;
  }
}

__attribute__((visibility("default"))) qlx::com::HRESULT DllCanUnloadNow() { return qlx::so::CanUnloadNow(); }

__attribute__((visibility("default"))) qlx::com::HRESULT DllRegisterServer() {
  try {
    const std::string path = OwnPath();
    // Without a path there is nothing to register as the server file, so this stops before any key
    // is written.
    if (path.empty()) return qlx::com::SELFREG_E_CLASS;
    return qlx::so::RegisterServer(path);
  } catch (...) {
    return qlx::com::SELFREG_E_CLASS;
  }
}

__attribute__((visibility("default"))) qlx::com::HRESULT DllUnregisterServer() {
  try {
    return qlx::so::UnregisterServer();
  } catch (...) {
    return qlx::com::SELFREG_E_CLASS;
  }
}

}  // extern "C"
