#pragma once
// The members of the POSPrinter and CashDrawer control objects: one table per class mapping each
// UnifiedPOS property name to its property index, type and dispatch id, and each method to its
// dispatch id, its service object method and its parameters. The typed C++ API, the control
// object's dispatch interface and qlx-pos all work from these tables.
//
// Dispatch ids of the control objects (what callers by id use): the members the test utility
// calls keep the published ids (Open 37, ClaimDevice 32, DeviceEnabled 17, ResultCode 22,
// State 24, ReleaseDevice 38, Close 35, PrintNormal 168, ...); the rest are numbered around them.
// A property is read by calling its id with no argument and set by calling it with exactly one
// argument (the new value); no property takes an index argument, so the two never collide.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "upos/Opos.h"
#include "upos/OposCash.h"
#include "upos/OposPtr.h"
#include "platform/automation/Automation.h"

namespace qlx::opos {

// Common properties of both classes: X(name, property index, type, access, dispatch id).
#define QLX_OPOS_COMMON_PROPERTIES(X)                  \
  X(AutoDisable, 10, Bool, W, 10)                      \
  X(BinaryConversion, 11, Num, W, 11)                  \
  X(CapPowerReporting, 501, Num, R, 12)                \
  X(CheckHealthText, 1000001, Str, R, 13)              \
  X(Claimed, 1, Bool, R, 14)                           \
  X(DataCount, 12, Num, R, 15)                         \
  X(DataEventEnabled, 2, Bool, W, 16)                  \
  X(DeviceEnabled, 3, Bool, W, 17)                     \
  X(FreezeEvents, 4, Bool, W, 18)                      \
  X(OutputID, 5, Num, R, 19)                           \
  X(PowerNotify, 13, Num, W, 20)                       \
  X(PowerState, 14, Num, R, 21)                        \
  X(ResultCode, 6, Num, R, 22)                         \
  X(ResultCodeExtended, 7, Num, R, 23)                 \
  X(State, 9, Num, R, 24)                              \
  X(ServiceObjectDescription, 1000004, Str, R, 27)     \
  X(ServiceObjectVersion, 8, Num, R, 28)               \
  X(DeviceDescription, 1000002, Str, R, 29)            \
  X(DeviceName, 1000003, Str, R, 30)                   \
  X(CapStatisticsReporting, 502, Bool, R, 39)          \
  X(CapUpdateStatistics, 503, Bool, R, 40)             \
  X(CapCompareFirmwareVersion, 504, Bool, R, 44)       \
  X(CapUpdateFirmware, 505, Bool, R, 45)

enum class PropType : uint8_t { Num, Bool, Str };
enum class ParamType : uint8_t { I4, Bstr, RefI4, RefBstr };

// Index 0 marks the properties the control object answers itself (no service object index).
inline constexpr int32_t kControlProperty = 0;

// Dispatch ids of the control object's own properties.
inline constexpr com::DISPID DISPID_OpenResult = 9;
inline constexpr com::DISPID DISPID_ControlObjectDescription = 25;
inline constexpr com::DISPID DISPID_ControlObjectVersion = 26;

// Dispatch id of the method the control object handles itself; Close (from CloseService) below.
inline constexpr com::DISPID DISPID_Open = 37;

// Dispatch ids of the control objects' properties and methods by name (DISPID_DeviceEnabled,
// DISPID_PrintNormal, ...), from the tables, for callers by id.
#define QLX_CO_PROPERTY_DISPID(name, index, type, access, dispid) inline constexpr com::DISPID DISPID_##name = dispid;
QLX_OPOS_COMMON_PROPERTIES(QLX_CO_PROPERTY_DISPID)
QLX_OPOS_PTR_PROPERTIES(QLX_CO_PROPERTY_DISPID)
QLX_OPOS_CASH_PROPERTIES(QLX_CO_PROPERTY_DISPID)
#undef QLX_CO_PROPERTY_DISPID
#define QLX_CO_METHOD_DISPID(id, name, result, owner, coName, coId, ...) QLX_CO_METHOD_DISPID_##owner(coName, coId)
#define QLX_CO_METHOD_DISPID_SO(coName, coId)
#define QLX_CO_METHOD_DISPID_Common(coName, coId) inline constexpr com::DISPID DISPID_##coName = coId;
#define QLX_CO_METHOD_DISPID_Ptr QLX_CO_METHOD_DISPID_Common
#define QLX_CO_METHOD_DISPID_Cash QLX_CO_METHOD_DISPID_Common
QLX_SO_METHODS(QLX_CO_METHOD_DISPID)
#undef QLX_CO_METHOD_DISPID
#undef QLX_CO_METHOD_DISPID_SO
#undef QLX_CO_METHOD_DISPID_Common
#undef QLX_CO_METHOD_DISPID_Ptr
#undef QLX_CO_METHOD_DISPID_Cash

// Dispatch ids of the callbacks the service object calls on its event thread.
inline constexpr com::DISPID DISPID_SODirectIO = 2;
inline constexpr com::DISPID DISPID_SOError = 3;
inline constexpr com::DISPID DISPID_SOOutputComplete = 4;
inline constexpr com::DISPID DISPID_SOStatusUpdate = 5;

// Version of these control objects: UnifiedPOS 1.13.
inline constexpr int32_t kControlObjectVersion = 1013000;

struct PropertyInfo {
  std::string_view name;
  int32_t index;  // OPOS property index; kControlProperty for the control object's own
  PropType type;
  bool writable;
  com::DISPID dispid;
};

struct MethodInfo {
  std::string_view name;
  com::DISPID dispid;
  std::u16string_view soName;  // service object method it calls; empty for Open
  std::string_view paramNames; // "Station, Data", for messages
  uint8_t paramCount;
  std::array<ParamType, 7> params;
};

struct ClassInfo {
  std::u16string_view deviceClass;  // "POSPrinter" or "CashDrawer", as passed to OpenService
  std::string_view clsid;           // class id of the OPOS control object
  std::u16string_view description;  // ControlObjectDescription
  std::span<const PropertyInfo> properties;
  std::span<const MethodInfo> methods;

  // Names are matched ignoring ASCII case, as automation names are.
  const PropertyInfo* FindProperty(std::string_view name) const;
  const PropertyInfo* FindProperty(std::u16string_view name) const;
  const PropertyInfo* FindPropertyByIndex(int32_t index) const;
  const PropertyInfo* FindPropertyByDispId(com::DISPID id) const;
  const MethodInfo* FindMethod(std::string_view name) const;
  const MethodInfo* FindMethod(std::u16string_view name) const;
  const MethodInfo* FindMethodByDispId(com::DISPID id) const;
};

const ClassInfo& PosPrinterClass();
const ClassInfo& CashDrawerClass();

// Property indexes at or above this value name string properties.
inline constexpr int32_t kFirstStringIndex = 1000000;
inline bool IsStringIndex(int32_t index) { return index >= kFirstStringIndex; }

}  // namespace qlx::opos
