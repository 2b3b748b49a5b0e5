// Status objects: turn the printer's conditions and automatic status blocks into status updates
// of the printer device, reporting each change once.
#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {
// Condition codes of the port that mean the printer went away.
constexpr uint32_t kConditionOff = 768;
constexpr uint32_t kConditionOffline = 592;
constexpr uint32_t kConditionOffOffline = 65536;
// Cover bit of the first automatic status byte.
constexpr uint8_t kAsbCoverOpen = 0x20;
}  // namespace

void StatusObject::Report(std::atomic<int32_t>& field, int32_t status) {
  if (field == status) return;
  if (Owner.QueueStatusUpdate(status) == 1) field = status;
}

void StatusObject::ReportCondition(uint32_t condition) {
  if (PowerStatus != OPOS_SUE_POWER_ONLINE) return;
  switch (condition) {
    case kConditionOff: Report(PowerStatus, OPOS_SUE_POWER_OFF); break;
    case kConditionOffline: Report(PowerStatus, OPOS_SUE_POWER_OFFLINE); break;
    case kConditionOffOffline: Report(PowerStatus, OPOS_SUE_POWER_OFF_OFFLINE); break;
    default: break;
  }
}

void StatusObject::ParseStatus(BytesView) {}

void CThermalStatusObjectASBCommand::ParseStatus(BytesView bytes) {
  if (bytes.empty()) return;
  const bool open = (static_cast<uint8_t>(bytes[0]) & kAsbCoverOpen) != 0;
  Report(CoverStatus, open ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
}

}  // namespace qlx::so
