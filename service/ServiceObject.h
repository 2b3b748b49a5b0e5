#pragma once
// The automation object QLX80PrinterSO: the dispatch interface IQLX80PrinterSO with its 40
// methods, routed to the printer or the drawer device; its class factory and registration.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Automation.h"

namespace qlx::so {

class CQLX80POSPrinter;
class CQLX_CashDrawer;

// Fixed identities of the class, its type library and its dispinterface.
extern const com::GUID kClsidQLX80PrinterSO;
extern const com::GUID kLibidQLX80ServicePOSPrinter;
extern const com::GUID kIidIQLX80PrinterSO;

struct MemberParam {
  const char16_t* name;
  const char* type;  // I4, BSTR, BOOL, DISPATCH, PI4, PBSTR
};

struct MemberInfo {
  com::DISPID id;
  const char16_t* name;
  const char* result;  // I4, BSTR or none
  int paramCount;
  MemberParam params[7];
};

// The 40 members in dispatch-id order (index = id - 1).
const MemberInfo* Members();
inline constexpr int kMemberCount = 40;

class QLX80PrinterSO final : public com::IDispatch {
 public:
  QLX80PrinterSO();

  uint32_t AddRef() override;
  uint32_t Release() override;
  com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID& id) override;
  com::HRESULT Invoke(com::DISPID id, std::span<com::Variant> args, com::Variant* result) override;

  // The automation methods.
  int32_t COFreezeEvents(bool freeze);
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t number);
  std::u16string GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, std::u16string_view text);
  int32_t OpenService(std::u16string_view deviceClass, std::u16string_view deviceName, com::IDispatch* dispatch);
  int32_t CloseService();

  CQLX80POSPrinter* Printer() const { return printer_.get(); }
  CQLX_CashDrawer* Drawer() const { return drawer_.get(); }

 private:
  ~QLX80PrinterSO() override;
  com::HRESULT Dispatch(com::DISPID id, std::span<com::Variant> args, com::Variant* result);

  std::atomic<uint32_t> refs_{1};
  std::unique_ptr<CQLX80POSPrinter> printer_;
  std::unique_ptr<CQLX_CashDrawer> drawer_;
};

// The process-wide "CP" flag text, as last read by OpenService.
std::u16string CodePageFlag();

// Entry-point bodies (the library exports wrap these).
com::HRESULT GetClassObject(const com::GUID* clsid, com::IClassFactory** out);
com::HRESULT CanUnloadNow();
com::HRESULT RegisterServer(const std::string& libraryPath);
com::HRESULT UnregisterServer();
// Objects and server locks alive in the process.
int32_t LiveObjectCount();

}  // namespace qlx::so
