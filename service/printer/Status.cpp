// Status objects: turn the printer's conditions and automatic status blocks into status updates
// of the printer device, reporting each change once.
#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {
// Bits of the automatic status block: first byte cannot print and cover open, third byte paper.
constexpr uint8_t kAsbCannotPrint = 0x08;
constexpr uint8_t kAsbCoverOpen = 0x20;
constexpr uint8_t kAsbPaperEnd = 0x0C;
constexpr uint8_t kAsbPaperNearEnd = 0x03;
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

void StatusObject::ReportOnline() {
  if (PowerStatus == OPOS_SUE_POWER_ONLINE) return;
  Report(PowerStatus, OPOS_SUE_POWER_ONLINE);
}

void StatusObject::ParseStatus(BytesView) {}

void CThermalStatusObjectASBCommand::ParseStatus(BytesView bytes) {
  if (bytes.empty()) return;
  const auto first = static_cast<uint8_t>(bytes[0]);
  const bool open = (first & kAsbCoverOpen) != 0;
  Report(CoverStatus, open ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
  if (bytes.size() < 3) return;
  const auto paper = static_cast<uint8_t>(bytes[2]);
  const int32_t now = (paper & kAsbPaperEnd) ? PTR_SUE_REC_EMPTY
                      : (paper & kAsbPaperNearEnd) ? PTR_SUE_REC_NEAREMPTY
                                                   : PTR_SUE_REC_PAPEROK;
  // Out of paper to nearly out: only "paper ok" clears RecEmpty, so it is reported on the way.
  if (now == PTR_SUE_REC_NEAREMPTY && PaperStatus == PTR_SUE_REC_EMPTY) Report(PaperStatus, PTR_SUE_REC_PAPEROK);
  Report(PaperStatus, now);
  const bool offline = (first & kAsbCannotPrint) && !open && now != PTR_SUE_REC_EMPTY;
  if (offline) ReportCondition(kConditionOffline);
  else ReportOnline();
}

}  // namespace qlx::so
