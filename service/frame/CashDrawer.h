#pragma once
// The cash drawer on the printer's drawer-kick connector: shares the printer's port, kicks with
// the drawer-kick command and follows the drawer sensor through the printer's status bytes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "upos/OposCash.h"
#include "service/frame/PortConnection.h"
#include "service/frame/UposCommon.h"

namespace qlx::so {

class CQLX_CashDrawer : public CUPOSCommon {
 public:
  CQLX_CashDrawer();
  ~CQLX_CashDrawer() override;

  int32_t ClaimDevice(int32_t timeout) override;
  int32_t OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                      com::IDispatch* controlDispatch) override;
  int32_t GetPropertyNumber(int32_t index) override;
  // Enabled, the drawer follows the status blocks the port's reader gets.
  void SetDeviceEnabled(int32_t enable) override;
  void ReadConfiguration(std::u16string_view deviceClass, std::u16string_view deviceName) override;

  virtual int32_t OpenDrawer();

  // The printer key a drawer key belongs to: the drawer name without ".CD_" and its number.
  static std::u16string PrinterKeyName(std::u16string_view drawerName);

  // Applies one status byte from the printer (0x14 open, 0x10 closed).
  void ApplyStatusByte(uint8_t status);

  std::atomic<int32_t> DrawerOpened{0};
  std::atomic<int32_t> CapStatus{0};
  std::atomic<int32_t> CapStatusMultiDrawerDetect{0};

 private:
  std::mutex drawerLock_;
  std::unique_ptr<PortSubscription> statusSubscription_;
};

}  // namespace qlx::so
