#pragma once
// CashDrawer constants with their published OPOS names: status update codes and the CashDrawer
// property indexes (PIDXCash_*).
#include <cstdint>

namespace qlx::opos {

// StatusUpdateEvent codes
inline constexpr int32_t CASH_SUE_DRAWERCLOSED = 0;
inline constexpr int32_t CASH_SUE_DRAWEROPEN = 1;

// Property index base of the class
inline constexpr int32_t PIDX_CASH = 1000;

// CashDrawer properties: X(name, property index, type, access, control-object dispatch id),
// as for the POSPrinter table.
#define QLX_OPOS_CASH_PROPERTIES(X)                  \
  X(CapStatus, 1501, Bool, R, 49)                    \
  X(CapStatusMultiDrawerDetect, 1502, Bool, R, 50)   \
  X(DrawerOpened, 1001, Bool, R, 51)

#define QLX_OPOS_CASH_PIDX(name, index, type, access, dispid) inline constexpr int32_t PIDXCash_##name = index;
QLX_OPOS_CASH_PROPERTIES(QLX_OPOS_CASH_PIDX)
#undef QLX_OPOS_CASH_PIDX

}  // namespace qlx::opos
