// Creation of in-process servers by ProgID: registry lookup and dlopen.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"

namespace qlx::com {

namespace {

// Libraries stay loaded for the life of the process: objects they created may outlive any
// single caller, and unloading under a live vtable would crash.
std::mutex gLibsMutex;
std::map<std::string, void*> gLibs;

// The lock is held across dlopen, so two threads asking for the same path load it once. The mutex
// is not recursive: code that runs while a library loads must not come back here.
void* LoadLibrary(const std::string& path) {
  std::lock_guard lock(gLibsMutex);
  auto it = gLibs.find(path);
  if (it != gLibs.end()) return it->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Failures are not remembered, so a later call tries the path again.
  if (handle) gLibs.emplace(path, handle);
  return handle;
}

bool ReadDefault(const std::string& path, std::string& out) {
  reg::Key key;
  if (reg::Key::Open(path, reg::Access::Read, key) != 0) return false;
  reg::Value value;
  if (key.QueryValue("", value) != 0 || value.type != reg::REG_SZ) return false;
  out = value.text;
  return true;
}

}  // namespace

HRESULT CoCreateInstance(std::u16string_view progId, ComPtr<IDispatch>& out) {
  // Cleared first, so every failing return leaves the caller with an empty pointer.
  out.reset();
  const std::string id = ToUtf8(progId);
  // A backslash would add levels to the registry path built below.
  if (id.empty() || id.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  std::string clsidText;
  if (!ReadDefault("SOFTWARE\\Classes\\" + id + "\\CLSID", clsidText)) return REGDB_E_CLASSNOTREG;
  GUID clsid;
  if (!GUID::Parse(clsidText, clsid)) return REGDB_E_CLASSNOTREG;
  std::string libraryPath;
  // The key is looked up under the upper-case form ToString gives, however the CLSID value was
  // spelled.
  if (!ReadDefault("SOFTWARE\\Classes\\CLSID\\" + clsid.ToString() + "\\InprocServer32", libraryPath))
    return REGDB_E_CLASSNOTREG;
  void* handle = LoadLibrary(libraryPath);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) return CO_E_ERRORINDLL;
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(&clsid, &factory);
  // Success without a factory becomes E_FAIL, so S_OK from this function means that out holds an
  // object.
  if (!Succeeded(hr) || !factory) return Succeeded(hr) ? E_FAIL : hr;
  IDispatch* object = nullptr;
  hr = factory->CreateInstance(&object);
  // Released before the result is checked, so the success and failure paths both give the factory
  // back.
  factory->Release();
  if (!Succeeded(hr) || !object) return Succeeded(hr) ? E_FAIL : hr;
  // CreateInstance already returned one reference; Attach takes it over without adding another.
  out.Attach(object);
  return S_OK;
}

HRESULT CallServerEntry(const std::string& libraryPath, const char* entryName) {
  void* handle = LoadLibrary(libraryPath);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entryName));
  if (!entry) return CO_E_ERRORINDLL;
  return entry();
}

}  // namespace qlx::com
