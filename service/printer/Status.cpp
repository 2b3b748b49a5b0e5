// Status objects: turn the printer's conditions and automatic status blocks into status updates
// of the printer device, reporting each change once.
#include <algorithm>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "protocol/StatusBytes.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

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

void StatusObject::ReportOnline() {
  if (PowerStatus == OPOS_SUE_POWER_ONLINE) return;
  Report(PowerStatus, OPOS_SUE_POWER_ONLINE);
}

void StatusObject::ParseStatus(BytesView) {}

void CThermalStatusObjectASBCommand::ParseStatus(BytesView bytes) {
  if (bytes.empty()) return;
  uint8_t raw[status::kBlockLength] = {};
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), status::kBlockLength), raw);
  const status::Block block = status::DecodeBlock(raw);
  const bool open = block.coverOpen;
  Report(CoverStatus, open ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
  if (bytes.size() < 3) return;
  const int32_t now = block.paperEnd       ? PTR_SUE_REC_EMPTY
                      : block.paperNearEnd ? PTR_SUE_REC_NEAREMPTY
                                           : PTR_SUE_REC_PAPEROK;
  // Out of paper to nearly out: only "paper ok" clears RecEmpty, so it is reported on the way.
  if (now == PTR_SUE_REC_NEAREMPTY && PaperStatus == PTR_SUE_REC_EMPTY) Report(PaperStatus, PTR_SUE_REC_PAPEROK);
  Report(PaperStatus, now);
  const bool offline = block.cannotPrint && !open && now != PTR_SUE_REC_EMPTY;
  if (offline) ReportCondition(kConditionOffline);
  else ReportOnline();
}

}  // namespace qlx::so
