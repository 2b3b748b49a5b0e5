#pragma once
// Thin automation proxies over the hosted OPOS control objects: each member is one dispatch call
// by the control object's published dispatch id. They hold no state beyond the interface pointer.
// A call the control object does not answer counts as a failed operation (111) for methods and
// reads as 0 / false for properties, so the dialog never stops on it.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/Automation.h"

namespace qlx::testutility {

class DispatchProxy {
 public:
  explicit DispatchProxy(com::IDispatch* control) : control_(control) {}

  // The life cycle members both device classes share.
  int32_t Open(std::u16string_view deviceName) const;
  int32_t ClaimDevice(int32_t timeout) const;
  void SetDeviceEnabled(bool enabled) const;
  bool GetDeviceEnabled() const;
  int32_t ReleaseDevice() const;
  int32_t Close() const;
  int32_t CheckHealth(int32_t level) const;
  std::u16string GetCheckHealthText() const;
  int32_t GetPowerState() const;
  int32_t GetCapPowerReporting() const;
  void SetPowerNotify(int32_t value) const;

 protected:
  int32_t CallMethod(com::DISPID id, std::span<com::Variant> args) const;
  int32_t CallMethod(com::DISPID id) const { return CallMethod(id, {}); }
  int32_t GetNumber(com::DISPID id) const;
  std::u16string GetText(com::DISPID id) const;
  bool GetBool(com::DISPID id) const { return GetNumber(id) != 0; }
  void SetNumber(com::DISPID id, int32_t value) const;
  void SetBool(com::DISPID id, bool value) const;
  void SetText(com::DISPID id, std::u16string_view value) const;

 private:
  com::IDispatch* control_;
};

// The POSPrinter control object.
class CPosprinter1 : public DispatchProxy {
 public:
  using DispatchProxy::DispatchProxy;

  int32_t GetResultCode() const;
  int32_t GetResultCodeExtended() const;
  int32_t GetState() const;
  bool GetCapJrnPresent() const;
  bool GetCapRecPresent() const;
  bool GetCapSlpPresent() const;
  int32_t GetCharacterSet() const;
  void SetCharacterSet(int32_t value) const;
  std::u16string GetCharacterSetList() const;
  bool GetCoverOpen() const;
  bool GetRecEmpty() const;
  int32_t ValidateData(int32_t station, std::u16string_view data) const;
  int32_t PrintNormal(int32_t station, std::u16string_view data) const;
  int32_t PrintImmediate(int32_t station, std::u16string_view data) const;
  int32_t CutPaper(int32_t percentage) const;
  int32_t PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height, int32_t width,
                       int32_t alignment, int32_t textPosition) const;
  int32_t PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment) const;
  int32_t RetrieveStatistics(std::u16string& statisticsBuffer) const;
  int32_t TransactionPrint(int32_t station, int32_t control) const;
  int32_t PageModePrint(int32_t control) const;
  void SetPageModeHorizontalPosition(int32_t value) const;
  void SetPageModePrintArea(std::u16string_view value) const;
  void SetPageModePrintDirection(int32_t value) const;
  void SetPageModeStation(int32_t value) const;
  void SetPageModeVerticalPosition(int32_t value) const;
};

// The CashDrawer control object.
class CCashdrawer1 : public DispatchProxy {
 public:
  using DispatchProxy::DispatchProxy;

  int32_t OpenDrawer() const;
  bool GetDrawerOpened() const;
};

}  // namespace qlx::testutility
