#pragma once
// The OPOS CashDrawer control object: every UnifiedPOS CashDrawer method and property, carried to
// the service object configured for the device name under
// SOFTWARE\OLEforRetail\ServiceOPOS\CashDrawer.
#include "opos/ControlObject.h"

namespace qlx::opos {

class CashDrawer final : public ControlObject {
 public:
  CashDrawer();

  int32_t OpenDrawer();
  int32_t WaitForDrawerClose(int32_t beepTimeout, int32_t beepFrequency, int32_t beepDuration, int32_t beepDelay);

  QLX_OPOS_CASH_PROPERTIES(QLX_OPOS_ACCESSORS)
};

}  // namespace qlx::opos
