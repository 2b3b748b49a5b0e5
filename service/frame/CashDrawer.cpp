#include "service/frame/CashDrawer.h"

#include "upos/Opos.h"
#include "platform/common/Utf.h"
#include "service/frame/Configuration.h"
#include "protocol/DrawerCommands.h"
#include "protocol/StatusBytes.h"

namespace qlx::so {

using namespace qlx::opos;

CQLX_CashDrawer::CQLX_CashDrawer() = default;

CQLX_CashDrawer::~CQLX_CashDrawer() {
  if (State != OPOS_S_CLOSED) Close();
}

int32_t CQLX_CashDrawer::OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                                     com::IDispatch* controlDispatch) {
  const int32_t rc = CUPOSCommon::OpenService(deviceClass, deviceName, controlDispatch);
  if (rc != OPOS_SUCCESS) return rc;
  CapStatus = 1;
  CapStatusMultiDrawerDetect = 1;
  DrawerOpened = 0;
  return Answer(ResultCode, OPOS_SUCCESS);
}

int32_t CQLX_CashDrawer::ClaimDevice(int32_t timeout) {
  int32_t rc = Claim(timeout);
  if (rc != OPOS_SUCCESS) return rc;
  PortFailure why = PortFailure::None;
  rc = OpenConnection(Connection, PortName, AccessMode, PhysicalDeviceID, DeviceName, &why);
  if (rc != OPOS_SUCCESS) {
    Release();
    ResultCodeExtended = static_cast<int32_t>(why);  // after the release, which clears it
    return Answer(ResultCode, rc);
  }
  int32_t configured = OPOS_SUCCESS;
  if (Connection.kind != PortKind::Tcp) configured = ConfigurePort();
  CloseConnection(Connection);
  if (configured != OPOS_SUCCESS) {
    Release();
    rc = configured;
  }
  return Answer(ResultCode, rc);
}

int32_t CQLX_CashDrawer::GetPropertyNumber(int32_t index) {
  switch (index) {
    case PIDXCash_DrawerOpened: return DrawerOpened;
    case PIDXCash_CapStatus: return CapStatus;
    case PIDXCash_CapStatusMultiDrawerDetect: return CapStatusMultiDrawerDetect;
    default: return CUPOSCommon::GetPropertyNumber(index);
  }
}

std::u16string CQLX_CashDrawer::PrinterKeyName(std::u16string_view drawerName) {
  const size_t at = drawerName.rfind(u".CD_");
  if (at == std::u16string_view::npos) return {};
  return std::u16string(drawerName.substr(0, at));
}

void CQLX_CashDrawer::ReadConfiguration(std::u16string_view deviceClass, std::u16string_view deviceName) {
  CUPOSCommon::ReadConfiguration(deviceClass, deviceName);
  if (PortKindOf(PortName) != PortKind::Serial) return;
  // The drawer shares its printer's line. Drawer keys normally hold no serial values; the
  // defaults would switch the printer's line to 19200 under it, so missing values come from the
  // printer's key instead.
  const std::u16string printer = PrinterKeyName(deviceName);
  if (printer.empty()) return;
  const struct {
    const char16_t* name;
    int32_t* field;
  } values[] = {{config::wname::BaudRate, &BaudRate},
                {config::wname::Parity, &Parity},
                {config::wname::HandShake, &HandShake},
                {config::wname::BitLength, &BitLength}};
  for (const auto& v : values) {
    if (ReadDeviceValue(v.name, deviceClass, deviceName)) continue;
    if (auto text = ReadDeviceValue(v.name, kPosPrinterClass, printer)) *v.field = TextToLong(*text);
  }
}

int32_t CQLX_CashDrawer::OpenDrawer() {
  ResultCodeExtended = 0;
  int32_t rc = OPOS_SUCCESS;
  if (State == OPOS_S_CLOSED) rc = OPOS_E_CLOSED;
  else if (!Claimed) rc = OPOS_E_NOTCLAIMED;
  else if (!DeviceEnabled) rc = OPOS_E_DISABLED;
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (!Connection.IsOpen()) return Answer(ResultCode, OPOS_SUCCESS);
  const auto pin = ReadDeviceValue(config::wname::ConnectorPin, kCashDrawerClass, DeviceName);
  const auto on = ReadDeviceValue(config::wname::PulseOnTime, kCashDrawerClass, DeviceName);
  const auto off = ReadDeviceValue(config::wname::PulseOffTime, kCashDrawerClass, DeviceName);
  // Pin 2 unless the configuration names pin 5: the configuration tool writes only these two.
  Bytes command(cmd::kDrawerKickPrefix);
  command += (pin && *pin == u"5") ? cmd::kDrawerPin5 : cmd::kDrawerPin2;
  command += (on && *on == u"0") ? cmd::kDrawerPulseShort : cmd::kDrawerPulseLong;
  command += (off && *off == u"0") ? cmd::kDrawerPulseShort : cmd::kDrawerPulseLong;
  // A status block the printer still owes left it before this kick: it is let through first, so
  // it cannot turn the kicked drawer back to closed. Not under the drawer lock: its listener
  // takes that lock.
  if (auto reader = ReaderOf(Connection)) reader->WaitOwedBlocks(PortReader::kStatusAnswerWait);
  {
    std::lock_guard lock(drawerLock_);
    rc = WriteBytes(reinterpret_cast<const uint8_t*>(command.data()), static_cast<uint32_t>(command.size()), Connection);
    if (rc == OPOS_SUCCESS) {
      DrawerOpened = 1;
      QueueEvent(std::make_unique<CStatusUpdateEvent>(CASH_SUE_DRAWEROPEN));
    }
  }
  return Answer(ResultCode, rc);
}

void CQLX_CashDrawer::ApplyStatusByte(uint8_t status) {
  const int32_t before = DrawerOpened;
  // The sensor bit alone: a block with the cover open or the paper out still says where the
  // drawer is.
  if (!status::IsBlockStart(status)) return;
  uint8_t block[status::kBlockLength] = {status, 0, 0, 0};
  DrawerOpened = status::DecodeBlock(block).drawerSensor ? 1 : 0;
  if (DrawerOpened != before)
    QueueEvent(std::make_unique<CStatusUpdateEvent>(DrawerOpened ? CASH_SUE_DRAWEROPEN : CASH_SUE_DRAWERCLOSED));
}

void CQLX_CashDrawer::SetDeviceEnabled(int32_t enable) {
  if (enable == 0) {
    // No status reaches the drawer once it starts closing its port.
    std::unique_ptr<PortSubscription> gone;
    {
      std::lock_guard portLock(portLock_);
      gone = std::move(statusSubscription_);
    }
  }
  CUPOSCommon::SetDeviceEnabled(enable);
  if (enable == 0 || DeviceEnabled != 1) return;
  std::lock_guard portLock(portLock_);
  if (statusSubscription_) return;
  // The printer's status blocks come through the port's one reader; the drawer sensor is bit 2 of
  // their first byte.
  AddStatusSubscription(
      Connection,
      [this](const uint8_t* block) {
        std::lock_guard lock(drawerLock_);
        if (DeviceEnabled) ApplyStatusByte(block[0]);
      },
      statusSubscription_);
  uint8_t block[4];
  if (auto reader = ReaderOf(Connection); reader && reader->LastBlock(block)) {
    std::lock_guard lock(drawerLock_);
    ApplyStatusByte(block[0]);
  }
}

}  // namespace qlx::so
