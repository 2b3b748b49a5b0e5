#pragma once
// The part of an OPOS control object that both device classes share: Open finds the service
// object through the registry and creates it by its ProgID, every method and property goes to
// it through automation, and the service object's events come back to the application's
// handlers through the control object's own dispatch interface.
//
// Threading: the methods are called from one application thread. Event handlers run on the
// service object's event thread, one at a time; the control object holds no lock while a
// handler runs. A handler must not call Close of its own control object (Close waits for the
// event thread).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "opos/Members.h"
#include "platform/automation/Automation.h"

namespace qlx::opos {

// Accessors generated from the property tables: getter Name(), and for settable properties
// SetName(value), which returns the ResultCode read back after the set.
#define QLX_OPOS_GET_Num(name, index) \
  int32_t name() { return GetPropertyNumber(index); }
#define QLX_OPOS_GET_Bool(name, index) \
  bool name() { return GetPropertyNumber(index) != 0; }
#define QLX_OPOS_GET_Str(name, index) \
  std::u16string name() { return GetPropertyString(index); }
#define QLX_OPOS_SET_R_Num(name, index)
#define QLX_OPOS_SET_R_Bool(name, index)
#define QLX_OPOS_SET_R_Str(name, index)
#define QLX_OPOS_SET_W_Num(name, index) \
  int32_t Set##name(int32_t value) { return SetPropertyNumber(index, value); }
#define QLX_OPOS_SET_W_Bool(name, index) \
  int32_t Set##name(bool value) { return SetPropertyNumber(index, value ? 1 : 0); }
#define QLX_OPOS_SET_W_Str(name, index) \
  int32_t Set##name(std::u16string_view value) { return SetPropertyString(index, value); }
#define QLX_OPOS_ACCESSORS(name, index, type, access, dispid) \
  QLX_OPOS_GET_##type(name, index) QLX_OPOS_SET_##access##_##type(name, index)

class ControlObject {
 public:
  using StatusUpdateHandler = std::function<void(int32_t status)>;
  using ErrorHandler =
      std::function<void(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus, int32_t& response)>;
  using OutputCompleteHandler = std::function<void(int32_t outputId)>;
  using DirectIOHandler = std::function<void(int32_t eventNumber, int32_t& data, std::u16string& text)>;

  ControlObject(const ControlObject&) = delete;
  ControlObject& operator=(const ControlObject&) = delete;
  virtual ~ControlObject();  // closes the device if it is still open

  const ClassInfo& Class() const { return class_; }

  // The control object's dispatch interface: the one handed to the service object (it answers
  // "SODirectIO", "SOError", "SOOutputComplete", "SOStatusUpdate"), which also answers every
  // member by name or by dispatch id (see Members.h). No reference is added; AddRef to keep it.
  com::IDispatch* Dispatch() const;

  // Event handlers; may be set or replaced at any time. Without an error handler the answer is
  // the service object's start value (OPOS_ER_RETRY).
  void OnStatusUpdate(StatusUpdateHandler handler);
  void OnError(ErrorHandler handler);
  void OnOutputComplete(OutputCompleteHandler handler);
  void OnDirectIO(DirectIOHandler handler);

  // Life cycle and the methods common to both classes; each returns an OPOS result code.
  // Open: 109 OPOS_E_NOEXIST when the device name is not configured, 303 OPOS_OR_REGPROGID when
  // the entry names no service object, 304 OPOS_OR_CREATE when it cannot be created, 305
  // OPOS_OR_BADIF when it lacks the service object interface, 306 OPOS_OR_FAILEDOPEN when
  // OpenService cannot be called, 106 when already open, else what OpenService answers.
  int32_t Open(std::u16string_view deviceName);
  int32_t Close();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t& data, std::u16string& text);
  int32_t ResetStatistics(std::u16string_view statisticsBuffer);
  int32_t RetrieveStatistics(std::u16string& statisticsBuffer);
  int32_t UpdateStatistics(std::u16string_view statisticsBuffer);
  int32_t CompareFirmwareVersion(std::u16string_view firmwareFileName, int32_t& result);
  int32_t UpdateFirmware(std::u16string_view firmwareFileName);

  bool IsOpen() const { return static_cast<bool>(so_); }

  // The control object's own properties.
  int32_t OpenResult() const { return openResult_; }
  std::u16string ControlObjectDescription() const { return std::u16string(class_.description); }
  int32_t ControlObjectVersion() const { return kControlObjectVersion; }
  // Why the last Open failed, in one line (names the registry store where it is at fault).
  const std::string& OpenErrorText() const { return openErrorText_; }

  QLX_OPOS_COMMON_PROPERTIES(QLX_OPOS_ACCESSORS)

  // Properties by OPOS index. While closed, ResultCode reads the control object's last result,
  // State reads OPOS_S_CLOSED, other numbers 0 and strings empty; sets answer 101.
  // The setters return the ResultCode read back afterwards.
  int32_t GetPropertyNumber(int32_t index);
  std::u16string GetPropertyString(int32_t index);
  int32_t SetPropertyNumber(int32_t index, int32_t value);
  int32_t SetPropertyString(int32_t index, std::u16string_view value);

  // Generic access through the member tables. Call takes the arguments in natural order, typed
  // as the method's parameters (by-reference parameters as RefI4/RefBstr, written back).
  int32_t Call(const MethodInfo& method, std::span<com::Variant> args);
  com::Variant Get(const PropertyInfo& property);
  int32_t Set(const PropertyInfo& property, const com::Variant& value);  // ResultCode read back

 protected:
  explicit ControlObject(const ClassInfo& cls);
  // Calls a method of this class's table by the service object method it reaches.
  int32_t CallMethod(SoDispId method, std::span<com::Variant> args);

 private:
  class DispatchImpl;

  int32_t CallService(com::DISPID id, std::span<com::Variant> args);
  int32_t ReadResultCode();
  void ForgetService();
  int32_t FailOpen(int32_t code, int32_t openResult, std::string text);

  const ClassInfo& class_;
  DispatchImpl* dispatch_;  // reference counted; this object holds one reference
  com::ComPtr<com::IDispatch> so_;
  std::vector<com::DISPID> soMethodIds_;  // parallel to class_.methods; DISPID_UNKNOWN if absent
  // This class's row for each service object method (by SoDispId), null where it has none.
  std::array<const MethodInfo*, kSoMethodCount + 1> rowOf_{};
  com::DISPID soGetNumber_ = com::DISPID_UNKNOWN;
  com::DISPID soSetNumber_ = com::DISPID_UNKNOWN;
  com::DISPID soGetString_ = com::DISPID_UNKNOWN;
  com::DISPID soSetString_ = com::DISPID_UNKNOWN;
  com::DISPID soCloseService_ = com::DISPID_UNKNOWN;
  int32_t resultCode_ = OPOS_E_CLOSED;
  int32_t openResult_ = 0;
  std::string openErrorText_;
};

// Creates the control object a host names by the class id of the OPOS control object
// ({CCB90152-B81E-11D2-AB74-0040054C3719} POSPrinter, {CCB90042-B81E-11D2-AB74-0040054C3719}
// CashDrawer), by its ProgID ("OPOS.POSPrinter", "OPOS.CashDrawer") or by the device class name,
// ignoring case; null for any other name.
std::unique_ptr<ControlObject> CreateControlObject(std::string_view name);

}  // namespace qlx::opos
