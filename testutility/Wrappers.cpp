#include "testutility/Wrappers.h"

#include <array>

#include "opos/Opos.h"

namespace qlx::testutility {

namespace {
// Dispatch ids of the OPOS control objects' automation interface.
enum : com::DISPID {
  kDeviceEnabled = 17,
  kResultCode = 22,
  kState = 24,
  kClaimDevice = 32,
  kClose = 35,
  kOpen = 37,
  kReleaseDevice = 38,
  kRetrieveStatistics = 42,
  kDrawerOpened = 51,
  kOpenDrawer = 60,
  kCapJrnPresent = 64,
  kCapRecPresent = 78,
  kCapSlpPresent = 95,
  kCutPaper = 162,
  kPrintBarCode = 165,
  kPrintBitmap = 166,
  kPrintImmediate = 167,
  kPrintNormal = 168,
  kTransactionPrint = 173,
  kValidateData = 174,
  kPageModePrint = 178,
  kPageModeHorizontalPosition = 199,
  kPageModePrintArea = 200,
  kPageModePrintDirection = 201,
  kPageModeStation = 202,
  kPageModeVerticalPosition = 203,
};

using com::Variant;
Variant Text(std::u16string_view text) { return Variant::Bstr(com::BSTR(text)); }
}  // namespace

int32_t DispatchProxy::CallMethod(com::DISPID id, std::span<Variant> args) const {
  Variant result;
  int32_t code = 0;
  if (!control_ || !com::Succeeded(com::InvokeById(control_, id, args, &result)) ||
      !com::Succeeded(result.GetI4(code)))
    return opos::OPOS_E_FAILURE;
  return code;
}

int32_t DispatchProxy::GetNumber(com::DISPID id) const {
  Variant result;
  int32_t value = 0;
  if (!control_ || !com::Succeeded(com::InvokeById(control_, id, {}, &result)) ||
      !com::Succeeded(result.GetI4(value)))
    return 0;
  return value;
}

void DispatchProxy::SetNumber(com::DISPID id, int32_t value) const {
  std::array args{Variant::I4(value)};
  if (control_) com::InvokeById(control_, id, args, nullptr);
}

void DispatchProxy::SetBool(com::DISPID id, bool value) const {
  std::array args{Variant::Bool(value)};
  if (control_) com::InvokeById(control_, id, args, nullptr);
}

void DispatchProxy::SetText(com::DISPID id, std::u16string_view value) const {
  std::array args{Text(value)};
  if (control_) com::InvokeById(control_, id, args, nullptr);
}

int32_t DispatchProxy::Open(std::u16string_view deviceName) const {
  std::array args{Text(deviceName)};
  return CallMethod(kOpen, args);
}
int32_t DispatchProxy::ClaimDevice(int32_t timeout) const {
  std::array args{Variant::I4(timeout)};
  return CallMethod(kClaimDevice, args);
}
void DispatchProxy::SetDeviceEnabled(bool enabled) const { SetBool(kDeviceEnabled, enabled); }
bool DispatchProxy::GetDeviceEnabled() const { return GetBool(kDeviceEnabled); }
int32_t DispatchProxy::ReleaseDevice() const { return CallMethod(kReleaseDevice); }
int32_t DispatchProxy::Close() const { return CallMethod(kClose); }

int32_t CPosprinter1::GetResultCode() const { return GetNumber(kResultCode); }
int32_t CPosprinter1::GetState() const { return GetNumber(kState); }
bool CPosprinter1::GetCapJrnPresent() const { return GetBool(kCapJrnPresent); }
bool CPosprinter1::GetCapRecPresent() const { return GetBool(kCapRecPresent); }
bool CPosprinter1::GetCapSlpPresent() const { return GetBool(kCapSlpPresent); }
int32_t CPosprinter1::ValidateData(int32_t station, std::u16string_view data) const {
  std::array args{Variant::I4(station), Text(data)};
  return CallMethod(kValidateData, args);
}
int32_t CPosprinter1::PrintNormal(int32_t station, std::u16string_view data) const {
  std::array args{Variant::I4(station), Text(data)};
  return CallMethod(kPrintNormal, args);
}
int32_t CPosprinter1::PrintImmediate(int32_t station, std::u16string_view data) const {
  std::array args{Variant::I4(station), Text(data)};
  return CallMethod(kPrintImmediate, args);
}
int32_t CPosprinter1::CutPaper(int32_t percentage) const {
  std::array args{Variant::I4(percentage)};
  return CallMethod(kCutPaper, args);
}
int32_t CPosprinter1::PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height,
                                   int32_t width, int32_t alignment, int32_t textPosition) const {
  std::array args{Variant::I4(station), Text(data),         Variant::I4(symbology),   Variant::I4(height),
                  Variant::I4(width),   Variant::I4(alignment), Variant::I4(textPosition)};
  return CallMethod(kPrintBarCode, args);
}
int32_t CPosprinter1::PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width,
                                  int32_t alignment) const {
  std::array args{Variant::I4(station), Text(fileName), Variant::I4(width), Variant::I4(alignment)};
  return CallMethod(kPrintBitmap, args);
}
int32_t CPosprinter1::RetrieveStatistics(std::u16string& statisticsBuffer) const {
  std::array args{Variant::RefBstr(&statisticsBuffer)};
  return CallMethod(kRetrieveStatistics, args);
}
int32_t CPosprinter1::TransactionPrint(int32_t station, int32_t control) const {
  std::array args{Variant::I4(station), Variant::I4(control)};
  return CallMethod(kTransactionPrint, args);
}
int32_t CPosprinter1::PageModePrint(int32_t control) const {
  std::array args{Variant::I4(control)};
  return CallMethod(kPageModePrint, args);
}
void CPosprinter1::SetPageModeHorizontalPosition(int32_t value) const {
  SetNumber(kPageModeHorizontalPosition, value);
}
void CPosprinter1::SetPageModePrintArea(std::u16string_view value) const { SetText(kPageModePrintArea, value); }
void CPosprinter1::SetPageModePrintDirection(int32_t value) const { SetNumber(kPageModePrintDirection, value); }
void CPosprinter1::SetPageModeStation(int32_t value) const { SetNumber(kPageModeStation, value); }
void CPosprinter1::SetPageModeVerticalPosition(int32_t value) const { SetNumber(kPageModeVerticalPosition, value); }

int32_t CCashdrawer1::OpenDrawer() const { return CallMethod(kOpenDrawer); }
bool CCashdrawer1::GetDrawerOpened() const { return GetBool(kDrawerOpened); }

}  // namespace qlx::testutility
