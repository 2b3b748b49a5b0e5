/*
 * Turns typed calls into late-bound automation calls on a control object. Each named member
 * chooses a dispatch id, packs its arguments into variants and hands them to one of the shared
 * helpers: CallMethod for methods, GetNumber or GetText for reads, and SetNumber, SetBool or
 * SetText for writes. The helpers alone touch the interface pointer, so the null check and the
 * conversion of results live there. Methods return a result code, while property writes return
 * nothing, so a caller learns how a write went only by reading a property afterwards.
 */
#include "testutility/Wrappers.h"

#include <array>

#include "opos/Members.h"
#include "upos/Opos.h"

namespace qlx::testutility {

namespace {
using com::Variant;
// Packs text as a BSTR, the string type that automation calls carry.
Variant Text(std::u16string_view text) { return Variant::Bstr(com::BSTR(text)); }
}  // namespace

// The three checks run in this order because each needs the one before: a pointer to call through,
// a call that succeeded, and a result that converts to a 32-bit number. All three failures give
// the same code, so the caller cannot tell a null control from a failed call. A code the control
// itself returns passes through unchanged.
int32_t DispatchProxy::CallMethod(com::DISPID id, std::span<Variant> args) const {
  Variant result;
  int32_t code = 0;
  if (!control_ || !com::Succeeded(com::InvokeById(control_, id, args, &result)) ||
      !com::Succeeded(result.GetI4(code)))
    return opos::OPOS_E_FAILURE;
  return code;
}

// Falls back to 0, which a caller cannot tell from a property that really is 0. GetBool is built
// on this and compares with zero, so a true that arrives as -1, the automation form, counts just
// as 1 does.
int32_t DispatchProxy::GetNumber(com::DISPID id) const {
  Variant result;
  int32_t value = 0;
  if (!control_ || !com::Succeeded(com::InvokeById(control_, id, {}, &result)) ||
      !com::Succeeded(result.GetI4(value)))
    return 0;
  return value;
}

// A failed read gives empty text, the same as a property that is empty.
std::u16string DispatchProxy::GetText(com::DISPID id) const {
  Variant result;
  com::BSTR value;
  if (!control_ || !com::Succeeded(com::InvokeById(control_, id, {}, &result)) ||
      !com::Succeeded(result.GetBstr(value)))
    return {};
  return std::u16string(value);
}

// The null result pointer says that no value is expected back. The outcome of the call is dropped,
// and with a null control the write does nothing.
void DispatchProxy::SetNumber(com::DISPID id, int32_t value) const {
  std::array args{Variant::I4(value)};
  if (control_) com::InvokeById(control_, id, args, nullptr);
}

// Sends a boolean variant rather than the number 1 or 0, so the control receives the type the
// property is declared with.
void DispatchProxy::SetBool(com::DISPID id, bool value) const {
  std::array args{Variant::Bool(value)};
  if (control_) com::InvokeById(control_, id, args, nullptr);
}

void DispatchProxy::SetText(com::DISPID id, std::u16string_view value) const {
  std::array args{Text(value)};
  if (control_) com::InvokeById(control_, id, args, nullptr);
}

// Arguments are positional here and in the methods below: the array must keep the order of the
// control's own parameters, since nothing checks it at compile time.
int32_t DispatchProxy::Open(std::u16string_view deviceName) const {
  std::array args{Text(deviceName)};
  return CallMethod(opos::DISPID_Open, args);
}
int32_t DispatchProxy::ClaimDevice(int32_t timeout) const {
  std::array args{Variant::I4(timeout)};
  return CallMethod(opos::DISPID_ClaimDevice, args);
}
// Enabling is a property write and returns no code; GetDeviceEnabled reads back whether it took
// effect.
void DispatchProxy::SetDeviceEnabled(bool enabled) const { SetBool(opos::DISPID_DeviceEnabled, enabled); }
bool DispatchProxy::GetDeviceEnabled() const { return GetBool(opos::DISPID_DeviceEnabled); }
int32_t DispatchProxy::ReleaseDevice() const { return CallMethod(opos::DISPID_ReleaseDevice); }
int32_t DispatchProxy::Close() const { return CallMethod(opos::DISPID_Close); }
// Returns only the result code; the wording of the outcome is a separate read through
// GetCheckHealthText.
int32_t DispatchProxy::CheckHealth(int32_t level) const {
  std::array args{Variant::I4(level)};
  return CallMethod(opos::DISPID_CheckHealth, args);
}
std::u16string DispatchProxy::GetCheckHealthText() const { return GetText(opos::DISPID_CheckHealthText); }
int32_t DispatchProxy::GetPowerState() const { return GetNumber(opos::DISPID_PowerState); }
int32_t DispatchProxy::GetCapPowerReporting() const { return GetNumber(opos::DISPID_CapPowerReporting); }
void DispatchProxy::SetPowerNotify(int32_t value) const { SetNumber(opos::DISPID_PowerNotify, value); }

int32_t CPosprinter1::GetResultCode() const { return GetNumber(opos::DISPID_ResultCode); }
int32_t CPosprinter1::GetResultCodeExtended() const { return GetNumber(opos::DISPID_ResultCodeExtended); }
int32_t CPosprinter1::GetState() const { return GetNumber(opos::DISPID_State); }
bool CPosprinter1::GetCapJrnPresent() const { return GetBool(opos::DISPID_CapJrnPresent); }
bool CPosprinter1::GetCapRecPresent() const { return GetBool(opos::DISPID_CapRecPresent); }
bool CPosprinter1::GetCapSlpPresent() const { return GetBool(opos::DISPID_CapSlpPresent); }
int32_t CPosprinter1::GetCharacterSet() const { return GetNumber(opos::DISPID_CharacterSet); }
void CPosprinter1::SetCharacterSet(int32_t value) const { SetNumber(opos::DISPID_CharacterSet, value); }
std::u16string CPosprinter1::GetCharacterSetList() const { return GetText(opos::DISPID_CharacterSetList); }
bool CPosprinter1::GetCoverOpen() const { return GetBool(opos::DISPID_CoverOpen); }
bool CPosprinter1::GetRecEmpty() const { return GetBool(opos::DISPID_RecEmpty); }
int32_t CPosprinter1::ValidateData(int32_t station, std::u16string_view data) const {
  std::array args{Variant::I4(station), Text(data)};
  return CallMethod(opos::DISPID_ValidateData, args);
}
int32_t CPosprinter1::PrintNormal(int32_t station, std::u16string_view data) const {
  std::array args{Variant::I4(station), Text(data)};
  return CallMethod(opos::DISPID_PrintNormal, args);
}
int32_t CPosprinter1::PrintImmediate(int32_t station, std::u16string_view data) const {
  std::array args{Variant::I4(station), Text(data)};
  return CallMethod(opos::DISPID_PrintImmediate, args);
}
int32_t CPosprinter1::CutPaper(int32_t percentage) const {
  std::array args{Variant::I4(percentage)};
  return CallMethod(opos::DISPID_CutPaper, args);
}
// Height comes before width, and both are plain numbers like the five other numeric arguments, so
// a swapped pair would compile and go unnoticed.
int32_t CPosprinter1::PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height,
                                   int32_t width, int32_t alignment, int32_t textPosition) const {
  std::array args{Variant::I4(station), Text(data),         Variant::I4(symbology),   Variant::I4(height),
                  Variant::I4(width),   Variant::I4(alignment), Variant::I4(textPosition)};
  return CallMethod(opos::DISPID_PrintBarCode, args);
}
int32_t CPosprinter1::PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width,
                                  int32_t alignment) const {
  std::array args{Variant::I4(station), Text(fileName), Variant::I4(width), Variant::I4(alignment)};
  return CallMethod(opos::DISPID_PrintBitmap, args);
}
// The string is passed by reference, so the control can both read what the caller put in it and
// write its answer back. It must stay alive for the whole call; the return value is only the
// result code.
int32_t CPosprinter1::RetrieveStatistics(std::u16string& statisticsBuffer) const {
  std::array args{Variant::RefBstr(&statisticsBuffer)};
  return CallMethod(opos::DISPID_RetrieveStatistics, args);
}
int32_t CPosprinter1::TransactionPrint(int32_t station, int32_t control) const {
  std::array args{Variant::I4(station), Variant::I4(control)};
  return CallMethod(opos::DISPID_TransactionPrint, args);
}
// Takes no station, unlike TransactionPrint; the station is a property of its own, written with
// SetPageModeStation.
int32_t CPosprinter1::PageModePrint(int32_t control) const {
  std::array args{Variant::I4(control)};
  return CallMethod(opos::DISPID_PageModePrint, args);
}
void CPosprinter1::SetPageModeHorizontalPosition(int32_t value) const {
  SetNumber(opos::DISPID_PageModeHorizontalPosition, value);
}
// The area is one text value, not four numbers, and so goes through SetText.
void CPosprinter1::SetPageModePrintArea(std::u16string_view value) const { SetText(opos::DISPID_PageModePrintArea, value); }
void CPosprinter1::SetPageModePrintDirection(int32_t value) const { SetNumber(opos::DISPID_PageModePrintDirection, value); }
void CPosprinter1::SetPageModeStation(int32_t value) const { SetNumber(opos::DISPID_PageModeStation, value); }
void CPosprinter1::SetPageModeVerticalPosition(int32_t value) const { SetNumber(opos::DISPID_PageModeVerticalPosition, value); }

int32_t CCashdrawer1::OpenDrawer() const { return CallMethod(opos::DISPID_OpenDrawer); }
bool CCashdrawer1::GetDrawerOpened() const { return GetBool(opos::DISPID_DrawerOpened); }

}  // namespace qlx::testutility
