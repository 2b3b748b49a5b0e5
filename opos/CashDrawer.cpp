/*
 * Packs drawer calls into Variants and hands them to ControlObject::CallMethod, which passes them
 * to the open service object and returns its result code, or OPOS_E_CLOSED while none is open.
 */
#include "opos/CashDrawer.h"

namespace qlx::opos {

using com::Variant;

CashDrawer::CashDrawer() : ControlObject(CashDrawerClass()) {}

int32_t CashDrawer::OpenDrawer() { return CallMethod(SO_OpenDrawer, {}); }

int32_t CashDrawer::WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration,
                                       int32_t beepDelay) {
  Variant a[] = {Variant::I4(beepTimeout), Variant::I4(beepFrequency), Variant::I4(beepDuration),
                 Variant::I4(beepDelay)};
  return CallMethod(SO_WaitForDrawerClose, a);
}

}  // namespace qlx::opos
