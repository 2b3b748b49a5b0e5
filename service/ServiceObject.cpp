/*
 * Puts one automation object in front of a POS printer or a cash drawer, and registers and hands
 * out the class that creates it. A call enters through Invoke, which checks the id and argument
 * count against kMembers; Dispatch then reads the arguments through Args, calls the device and
 * stores its OPOS code in the result. OpenService has to come first, because it creates the device
 * object the other calls look for. The member table also serves the name lookup and the registry
 * entries, so they agree with the calls. Object count, lock count and code page flag are shared by
 * the whole process.
 */
#include "service/ServiceObject.h"

#include <mutex>
#include <new>
#include <vector>

#include "upos/Opos.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "service/frame/CashDrawer.h"
#include "service/frame/Configuration.h"
#include "service/printer/CodePage864.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;
using com::HRESULT;
using com::Variant;

// The three ids differ only in their last byte. They become registry key names through ToString,
// so after a change here UnregisterServer no longer finds keys registered under the old value.
const com::GUID kClsidQLX80PrinterSO = {0x6A3C1E52, 0x4B7D, 0x4F21, {0x9E, 0x31, 0x52, 0x8C, 0x0D, 0x71, 0xA4, 0x01}};
const com::GUID kLibidQLX80ServicePOSPrinter = {0x6A3C1E52, 0x4B7D, 0x4F21, {0x9E, 0x31, 0x52, 0x8C, 0x0D, 0x71, 0xA4, 0x02}};
const com::GUID kIidIQLX80PrinterSO = {0x6A3C1E52, 0x4B7D, 0x4F21, {0x9E, 0x31, 0x52, 0x8C, 0x0D, 0x71, 0xA4, 0x03}};

namespace {

constexpr const auto& kProgId = config::kProgId;
constexpr char kClassName[] = "QLX80PrinterSO";
constexpr char kTypeLibName[] = "QLX80ServicePOSPrinter";
constexpr char kInterfaceName[] = "IQLX80PrinterSO";

#define QLX_SO_P(name, type) MemberParam{u"" #name, #type}
// Makes one table row and drops the owner and co arguments. The empty u"" joins the stringized
// name into one char16_t literal, and the trailing arguments fill params.
#define QLX_SO_MEMBER(id, name, result, owner, coName, coId, coText, count, ...) \
  MemberInfo{id, u"" #name, #result, count, {__VA_ARGS__}},
// Invoke takes row id - 1 without searching, so the rows must stand in id order, starting at 1 and
// without gaps.
const MemberInfo kMembers[kMemberCount] = {QLX_SO_METHODS(QLX_SO_MEMBER)};
#undef QLX_SO_MEMBER
#undef QLX_SO_P
// Invoke uses kMemberCount as its upper id limit, and an initializer list shorter than the array
// would leave zeroed rows at the end.
static_assert(kMemberCount == kSoMethodCount);

// Raised by the constructor and lowered by the destructor; with gLocks it decides the answer of
// CanUnloadNow.
std::atomic<int32_t> gObjects{0};
std::atomic<int32_t> gLocks{0};

std::mutex gCodePageMutex;
std::u16string gCodePageFlag;
// Whether the flag reads exactly "1": every PrintNormal asks, so it is kept as one word.
std::atomic<bool> gCodePage864{false};

// Argument readers: an argument of the wrong kind is a type mismatch, never a crash.
struct Args {
  std::span<Variant> v;
  // Holds the first failure. Once it is not S_OK, the readers return empty defaults and leave the
  // arguments alone, so a case can read its whole list and test hr once.
  HRESULT hr = com::S_OK;
  int32_t I4(size_t i) {
    int32_t out = 0;
    if (hr == com::S_OK) hr = v[i].GetI4(out);
    return out;
  }
  bool Bool(size_t i) {
    bool out = false;
    if (hr == com::S_OK) hr = v[i].GetBool(out);
    return out;
  }
  com::BSTR Bstr(size_t i) {
    com::BSTR out;
    if (hr == com::S_OK) hr = v[i].GetBstr(out);
    return out;
  }
  // A BSTR passed by reference is read where it lies; one passed by value is copied to holder.
  std::u16string_view BstrView(size_t i, com::BSTR& holder) {
    // The view points into the caller's string or into holder, so holder must be declared in the
    // same scope as the view or a wider one.
    if (hr != com::S_OK) return {};
    if (const com::BSTR* p = v[i].GetRefBstr()) return *p;
    hr = v[i].GetBstr(holder);
    return holder;
  }
};

}  // namespace

const MemberInfo* Members() { return kMembers; }

// Returns a copy made under the lock, so the caller's text survives a later OpenService.
std::u16string CodePageFlag() {
  std::lock_guard lock(gCodePageMutex);
  return gCodePageFlag;
}

QLX80PrinterSO::QLX80PrinterSO() { ++gObjects; }

QLX80PrinterSO::~QLX80PrinterSO() { --gObjects; }

uint32_t QLX80PrinterSO::AddRef() { return ++refs_; }

uint32_t QLX80PrinterSO::Release() {
  // The count goes into a local because refs_ no longer exists after the delete. refs_ starts at
  // 1, so a new object already carries its creator's reference.
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Matches without regard to case. An unknown name also sets id, so the caller never keeps a stale
// one.
com::HRESULT QLX80PrinterSO::GetIDsOfNames(std::u16string_view name, com::DISPID& id) {
  for (const auto& m : kMembers) {
    if (EqualsNoCase(name, m.name)) {
      id = m.id;
      return com::S_OK;
    }
  }
  id = com::DISPID_UNKNOWN;
  return com::DISP_E_UNKNOWNNAME;
}

com::HRESULT QLX80PrinterSO::Invoke(com::DISPID id, std::span<Variant> args, Variant* result) {
  // Keeps the row index inside the table: id 1 reads row 0 and id 40 reads row 39.
  if (id < 1 || id > kMemberCount) return com::DISP_E_MEMBERNOTFOUND;
  // Dispatch indexes its arguments without bounds checks and relies on this exact match, so a
  // row's paramCount must cover the highest index its case reads. PrintBarCode reads v[6] and
  // needs 7.
  if (static_cast<int>(args.size()) != kMembers[id - 1].paramCount) return com::DISP_E_BADPARAMCOUNT;
  // Exceptions end here as HRESULTs, because a caller of the dispatch interface sees only the
  // returned code.
  try {
    return Dispatch(id, args, result);
  } catch (const std::bad_alloc&) {
    return com::E_OUTOFMEMORY;
  } catch (...) {
    return com::DISP_E_EXCEPTION;
  }
}

// Dispatch does not call this but gives the same answer itself, so the two must change together.
int32_t QLX80PrinterSO::COFreezeEvents(bool) { return OPOS_E_ILLEGAL; }

// The printer wins when both devices exist; the drawer's properties are then reached only after
// the printer is closed.
int32_t QLX80PrinterSO::GetPropertyNumber(int32_t index) {
  if (printer_) return printer_->GetPropertyNumber(index);
  if (drawer_) return drawer_->GetPropertyNumber(index);
  return OPOS_E_CLOSED;
}

void QLX80PrinterSO::SetPropertyNumber(int32_t index, int32_t number) {
  if (printer_) printer_->SetPropertyNumber(index, number);
  else if (drawer_) drawer_->SetPropertyNumber(index, number);
}

std::u16string QLX80PrinterSO::GetPropertyString(int32_t index) {
  if (printer_) return printer_->GetPropertyString(index);
  if (drawer_) return drawer_->GetPropertyString(index);
  // There is no error code beside a returned string, so this text stands for "no device open".
  return u"[Error]";
}

void QLX80PrinterSO::SetPropertyString(int32_t index, std::u16string_view text) {
  if (printer_) printer_->SetPropertyString(index, text);
  else if (drawer_) drawer_->SetPropertyString(index, text);
}

// Picks the device by class, creates it if its registry entry names a supported kind, then
// forwards the open. An existing device object is reused, also after an open that failed. An
// unknown class or kind gives OPOS_E_CLOSED.
int32_t QLX80PrinterSO::OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                                    com::IDispatch* dispatch) {
  {
    // Read again at each open, whatever the class, and it applies to every object in the process.
    // The registry is read before the lock is taken, so CodePageFlag does not wait for it.
    auto flag = ReadClassValue(config::kCodePageFlagW);
    std::lock_guard lock(gCodePageMutex);
    gCodePageFlag = flag ? *flag : std::u16string();
    // Set under the same lock as the text, so concurrent opens cannot leave the two disagreeing. A
    // missing value gives empty text and turns the conversion off.
    gCodePage864 = gCodePageFlag == u"1";
  }
  if (EqualsNoCase(deviceClass, kPosPrinterClass)) {
    if (!printer_) {
      auto name = ReadDeviceValue(config::wname::PrinterName, kPosPrinterClass, deviceName);
      // The key's own value decides, not deviceName: a device of any name gets a printer object if
      // its PrinterName reads QLXSeries in any case.
      if (name && EqualsNoCase(*name, u"QLXSeries")) printer_ = std::make_unique<CQLX80POSPrinter>();
    }
    return printer_ ? printer_->OpenService(deviceClass, deviceName, dispatch) : OPOS_E_CLOSED;
  }
  if (EqualsNoCase(deviceClass, kCashDrawerClass)) {
    if (!drawer_) {
      auto name = ReadDeviceValue(config::wname::DeviceName, kCashDrawerClass, deviceName);
      if (name && EqualsNoCase(*name, u"CashDrawer")) drawer_ = std::make_unique<CQLX_CashDrawer>();
    }
    return drawer_ ? drawer_->OpenService(deviceClass, deviceName, dispatch) : OPOS_E_CLOSED;
  }
  return OPOS_E_CLOSED;
}

// Closes one device per call, the printer first. With both open, a second call is needed for the
// drawer. The object is destroyed whatever Close returns, so the next OpenService starts with a
// new one.
int32_t QLX80PrinterSO::CloseService() {
  if (printer_) {
    const int32_t rc = printer_->Close();
    printer_.reset();
    return rc;
  }
  if (drawer_) {
    const int32_t rc = drawer_->Close();
    drawer_.reset();
    return rc;
  }
  return OPOS_E_CLOSED;
}

// Uses two separate channels: the HRESULT tells whether the call was well formed, and rc, placed
// in result, tells what the device answered. A closed device is therefore S_OK with OPOS_E_CLOSED
// in result.
com::HRESULT QLX80PrinterSO::Dispatch(com::DISPID id, std::span<Variant> v, Variant* result) {
  Args a{v};
  // The cast gives both branches a common type. These pointers are taken before the switch, so the
  // open and close cases must work on the members instead: a close leaves them dangling.
  CUPOSCommon* device = printer_ ? static_cast<CUPOSCommon*>(printer_.get()) : drawer_.get();
  CPOSPrinter1_13* printer = printer_.get();
  // Remains the answer when a case finds no device, for example CutPaper with only a drawer open.
  int32_t rc = OPOS_E_CLOSED;

  switch (id) {
    // The argument is read only for its type: a wrong kind sets a.hr, which outranks rc at the
    // end. Other unsupported members do the same.
    case SO_COFreezeEvents: a.Bool(0); rc = OPOS_E_ILLEGAL; break;
    case SO_GetPropertyNumber: {
      const int32_t index = a.I4(0);
      // Here rc carries the property's value rather than a result code, unless no device is open.
      if (a.hr == com::S_OK) rc = GetPropertyNumber(index);
      break;
    }
    // This member has no return value, so it leaves before the common ending and result stays
    // untouched.
    case SO_SetPropertyNumber: {
      const int32_t index = a.I4(0), number = a.I4(1);
      if (a.hr == com::S_OK) SetPropertyNumber(index, number);
      return a.hr;
    }
    case SO_GetPropertyString: {
      const int32_t index = a.I4(0);
      if (a.hr != com::S_OK) return a.hr;
      if (result) *result = Variant::Bstr(GetPropertyString(index));
      return com::S_OK;
    }
    case SO_SetPropertyString: {
      const int32_t index = a.I4(0);
      const com::BSTR text = a.Bstr(1);
      if (a.hr == com::S_OK) SetPropertyString(index, text);
      return a.hr;
    }
    case SO_OpenService: {
      const com::BSTR cls = a.Bstr(0), name = a.Bstr(1);
      if (a.hr == com::S_OK) rc = OpenService(cls, name, v[2].GetDispatch());
      break;
    }
    case SO_CheckHealth: { const int32_t level = a.I4(0); if (a.hr == com::S_OK && device) rc = device->CheckHealth(level); break; }
    case SO_ClaimDevice: { const int32_t t = a.I4(0); if (a.hr == com::S_OK && device) rc = device->ClaimDevice(t); break; }
    case SO_ClearOutput: rc = OPOS_E_ILLEGAL; break;
    case SO_CloseService: rc = CloseService(); break;
    case SO_DirectIO: {
      const int32_t command = a.I4(0);
      // The device works on local copies. They go back to the caller only where the argument was
      // passed by reference; by-value arguments lose the output.
      int32_t data = a.I4(1);
      com::BSTR text = a.Bstr(2);
      if (a.hr != com::S_OK) return a.hr;
      if (device) {
        rc = device->DirectIO(command, data, text);
        if (int32_t* p = v[1].GetRefI4()) *p = data;
        if (com::BSTR* p = v[2].GetRefBstr()) *p = text;
      }
      break;
    }
    case SO_ReleaseDevice: if (device) rc = device->ReleaseDevice(); break;
    // Refused whether or not a device is open, unlike PrintTwoNormal and its like, which report
    // OPOS_E_CLOSED first.
    case SO_BeginInsertion: case SO_BeginRemoval: a.I4(0); rc = OPOS_E_ILLEGAL; break;
    case SO_EndInsertion: case SO_EndRemoval: rc = OPOS_E_ILLEGAL; break;
    case SO_CutPaper: { const int32_t p = a.I4(0); if (a.hr == com::S_OK && printer) rc = printer->CutPaper(p); break; }
    case SO_PrintBarCode: {
      const int32_t station = a.I4(0);
      com::BSTR holder;
      const std::u16string_view data = a.BstrView(1, holder);
      const int32_t sym = a.I4(2), h = a.I4(3), w = a.I4(4), al = a.I4(5), tp = a.I4(6);
      if (a.hr == com::S_OK && printer) rc = printer->PrintBarCode(station, data, sym, h, w, al, tp);
      break;
    }
    case SO_PrintBitmap: {
      const int32_t station = a.I4(0);
      const com::BSTR file = a.Bstr(1);
      const int32_t w = a.I4(2), al = a.I4(3);
      if (a.hr == com::S_OK && printer) rc = printer->PrintBitmap(station, file, w, al);
      break;
    }
    case SO_PrintImmediate: case SO_PrintNormal: {
      const int32_t station = a.I4(0);
      // Lives until the end of the case, so raw stays valid through the print call even when the
      // text was passed by value.
      com::BSTR holder;
      const std::u16string_view raw = a.BstrView(1, holder);
      if (a.hr != com::S_OK) return a.hr;
      if (printer) {
        if (gCodePage864) {
          // The conversion goes into a new string, so a text passed by reference is not changed
          // for the caller.
          const com::BSTR data = ConvertCodePage864(raw);
          rc = id == SO_PrintNormal ? printer->PrintNormal(station, data) : printer->PrintImmediate(station, data);
        } else {
          rc = id == SO_PrintNormal ? printer->PrintNormal(station, raw) : printer->PrintImmediate(station, raw);
        }
      }
      break;
    }
    case SO_PrintTwoNormal: a.I4(0); a.Bstr(1); a.Bstr(2); rc = printer ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    case SO_RotatePrint: a.I4(0); a.I4(1); rc = printer ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    case SO_SetBitmap: {
      const int32_t n = a.I4(0), station = a.I4(1);
      const com::BSTR file = a.Bstr(2);
      const int32_t w = a.I4(3), al = a.I4(4);
      if (a.hr == com::S_OK && printer) rc = printer->SetBitmap(n, station, file, w, al);
      break;
    }
    case SO_SetLogo: {
      const int32_t loc = a.I4(0);
      const com::BSTR data = a.Bstr(1);
      if (a.hr == com::S_OK && printer) rc = printer->SetLogo(loc, data);
      break;
    }
    case SO_TransactionPrint: {
      const int32_t station = a.I4(0), control = a.I4(1);
      if (a.hr == com::S_OK && printer) rc = printer->TransactionPrint(station, control);
      break;
    }
    case SO_ValidateData: {
      const int32_t station = a.I4(0);
      com::BSTR holder;
      const std::u16string_view data = a.BstrView(1, holder);
      if (a.hr == com::S_OK && printer) rc = printer->ValidateData(station, data);
      break;
    }
    case SO_ChangePrintSide: a.I4(0); rc = printer ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    case SO_MarkFeed: { const int32_t t = a.I4(0); if (a.hr == com::S_OK && printer) rc = printer->MarkFeed(t); break; }
    case SO_ResetStatistics: case SO_UpdateStatistics: case SO_UpdateFirmware:
      a.Bstr(0);
      rc = device ? OPOS_E_ILLEGAL : OPOS_E_CLOSED;
      break;
    case SO_RetrieveStatistics: {
      // In and out: the text is handed over as a copy and written back only to a by-reference
      // argument. A drawer without a printer refuses the call.
      com::BSTR buffer = a.Bstr(0);
      if (a.hr != com::S_OK) return a.hr;
      if (printer) {
        rc = printer->RetrieveStatistics(buffer);
        if (com::BSTR* p = v[0].GetRefBstr()) *p = buffer;
      } else if (drawer_) {
        rc = OPOS_E_ILLEGAL;
      }
      break;
    }
    case SO_CompareFirmwareVersion: a.Bstr(0); rc = device ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    case SO_ClearPrintArea: if (printer) rc = printer->ClearPrintArea(); break;
    case SO_PageModePrint: { const int32_t c = a.I4(0); if (a.hr == com::S_OK && printer) rc = printer->PageModePrint(c); break; }
    case SO_PrintMemoryBitmap: a.I4(0); a.Bstr(1); a.I4(2); a.I4(3); a.I4(4); rc = printer ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    case SO_DrawRuledLine: a.I4(0); a.Bstr(1); a.I4(2); a.I4(3); a.I4(4); a.I4(5); rc = printer ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    case SO_OpenDrawer: if (drawer_) rc = drawer_->OpenDrawer(); break;
    case SO_WaitForDrawerClose: a.I4(0); a.I4(1); a.I4(2); a.I4(3); rc = drawer_ ? OPOS_E_ILLEGAL : OPOS_E_CLOSED; break;
    default: return com::DISP_E_MEMBERNOTFOUND;
  }
  // A bad argument outranks whatever rc holds, and result is then left unset.
  if (a.hr != com::S_OK) return a.hr;
  if (result) *result = Variant::I4(rc);
  return com::S_OK;
}

// ---- class factory and entry points ----

namespace {

class ClassFactory final : public com::IClassFactory {
 public:
  // The counts are fixed because nothing is ever freed; they do not keep the library loaded, which
  // is the job of LockServer.
  uint32_t AddRef() override { return 2; }   // static object: lives as long as the library
  uint32_t Release() override { return 1; }
  com::HRESULT CreateInstance(com::IDispatch** out) override {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    try {
      *out = new QLX80PrinterSO();
    } catch (const std::bad_alloc&) {
      return com::E_OUTOFMEMORY;
    }
    // The new object's first reference passes to the caller, who must release it.
    return com::S_OK;
  }
  // Locks and unlocks must pair up, since CanUnloadNow asks for a count of exactly zero.
  com::HRESULT LockServer(bool lock) override {
    if (lock) ++gLocks;
    else --gLocks;
    return com::S_OK;
  }
};

ClassFactory gFactory;

long SetDefault(reg::Key& key, const std::string& text) { return key.SetString("", text); }

// Leaves key open on the new key, so the caller can add further values to it.
long CreateWithDefault(const std::string& path, const std::string& text, reg::Key& key) {
  long rc = reg::Key::Create(path, key);
  if (rc == 0) rc = SetDefault(key, text);
  return rc;
}

// Deletes a key and everything below it, deepest first (a key with subkeys cannot be deleted).
long DeleteTree(const std::string& path) {
  reg::Key key;
  long rc = reg::Key::Open(path, reg::Access::All, key);
  if (rc != 0) return rc;
  std::vector<std::string> children;
  std::string name;
  // Names are collected before anything is deleted, since deleting during the enumeration would
  // shift the indexes and skip children.
  for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) children.push_back(name);
  key.Close();
  for (const auto& child : children) {
    rc = DeleteTree(path + "\\" + child);
    if (rc != 0) return rc;
  }
  return reg::Key::Delete(path);
}

std::string TypeLibPath() { return "SOFTWARE\\Classes\\TypeLib\\" + kLibidQLX80ServicePOSPrinter.ToString(); }

// Writes the type library's keys and one key per member. Each step runs only while rc is 0, so the
// first error is the one returned.
long RegisterTypeLib(const std::string& libraryPath) {
  const std::string base = TypeLibPath() + "\\1.0";
  reg::Key key;
  long rc = CreateWithDefault(base, kTypeLibName, key);
  if (rc == 0) rc = CreateWithDefault(base + "\\0\\linux64", libraryPath, key);
  if (rc == 0) rc = CreateWithDefault(base + "\\FLAGS", "0", key);
  const std::string iface = base + "\\Interfaces\\" + kInterfaceName;
  if (rc == 0) rc = CreateWithDefault(iface, kIidIQLX80PrinterSO.ToString(), key);
  // key still refers to the interface key from the step before, so the order of these two lines
  // matters.
  if (rc == 0) rc = key.SetString("CoClass", kClassName);
  for (const auto& m : kMembers) {
    if (rc != 0) break;
    reg::Key member;
    rc = CreateWithDefault(iface + "\\" + std::to_string(m.id), ToUtf8(m.name), member);
    if (rc == 0) rc = member.SetString("Result", m.result);
    std::string params;
    // Joins name and type pairs: parameters a of type I4 and b of type BSTR give "a I4, b BSTR".
    for (int i = 0; i < m.paramCount; ++i) {
      if (i) params += ", ";
      params += ToUtf8(m.params[i].name) + " " + m.params[i].type;
    }
    if (rc == 0) rc = member.SetString("Parameters", params);
  }
  if (rc == 0) {
    reg::Key ifaceKey;
    rc = CreateWithDefault("SOFTWARE\\Classes\\Interface\\" + kIidIQLX80PrinterSO.ToString(), kInterfaceName, ifaceKey);
    reg::Key tl;
    if (rc == 0) rc = CreateWithDefault("SOFTWARE\\Classes\\Interface\\" + kIidIQLX80PrinterSO.ToString() + "\\TypeLib",
                                        kLibidQLX80ServicePOSPrinter.ToString(), tl);
    if (rc == 0) rc = tl.SetString("Version", "1.0");
  }
  return rc;
}

// Links both ways: the ProgID key leads to the class id, and the class id key leads back to the
// ProgID, the library file and the type library.
long RegisterClass(const std::string& libraryPath) {
  const std::string clsid = kClsidQLX80PrinterSO.ToString();
  const std::string clsidPath = "SOFTWARE\\Classes\\CLSID\\" + clsid;
  reg::Key key;
  long rc = CreateWithDefault(std::string("SOFTWARE\\Classes\\") + kProgId, kClassName, key);
  if (rc == 0) rc = CreateWithDefault(std::string("SOFTWARE\\Classes\\") + kProgId + "\\CLSID", clsid, key);
  if (rc == 0) rc = CreateWithDefault(clsidPath, kClassName, key);
  if (rc == 0) rc = CreateWithDefault(clsidPath + "\\InprocServer32", libraryPath, key);
  // Goes into InprocServer32, the key opened just before. In COM, "Apartment" keeps an object's
  // calls on one thread; printer_ and drawer_ are used without a lock.
  if (rc == 0) rc = key.SetString("ThreadingModel", "Apartment");
  if (rc == 0) rc = CreateWithDefault(clsidPath + "\\ProgID", kProgId, key);
  if (rc == 0) rc = CreateWithDefault(clsidPath + "\\TypeLib", kLibidQLX80ServicePOSPrinter.ToString(), key);
  return rc;
}

}  // namespace

com::HRESULT GetClassObject(const com::GUID* clsid, com::IClassFactory** out) {
  if (!out) return com::E_POINTER;
  *out = nullptr;
  // A null clsid is answered like an unknown one, and out is already null by then.
  if (!clsid || !(*clsid == kClsidQLX80PrinterSO)) return com::CLASS_E_CLASSNOTAVAILABLE;
  *out = &gFactory;
  return com::S_OK;
}

com::HRESULT CanUnloadNow() { return (gObjects == 0 && gLocks == 0) ? com::S_OK : com::S_FALSE; }

int32_t LiveObjectCount() { return gObjects + gLocks; }

// The type library goes first, so if it fails no class key has been written.
com::HRESULT RegisterServer(const std::string& libraryPath) {
  if (RegisterTypeLib(libraryPath) != 0) return com::SELFREG_E_TYPELIB;
  if (RegisterClass(libraryPath) != 0) return com::SELFREG_E_CLASS;
  return com::S_OK;
}

com::HRESULT UnregisterServer() {
  if (DeleteTree(TypeLibPath()) != 0) return com::SELFREG_E_TYPELIB;
  // The result is not checked, so a failure here does not stop the class keys from being removed.
  DeleteTree("SOFTWARE\\Classes\\Interface\\" + kIidIQLX80PrinterSO.ToString());
  if (DeleteTree("SOFTWARE\\Classes\\CLSID\\" + kClsidQLX80PrinterSO.ToString()) != 0) return com::SELFREG_E_CLASS;
  if (DeleteTree(std::string("SOFTWARE\\Classes\\") + kProgId) != 0) return com::SELFREG_E_CLASS;
  return com::S_OK;
}

}  // namespace qlx::so
