#include "opos/Members.h"

#include <vector>

#include "platform/common/Utf.h"

namespace qlx::opos {
namespace {

using P = ParamType;

constexpr bool kR = false;
constexpr bool kW = true;
#define QLX_ACCESS_R kR
#define QLX_ACCESS_W kW
#define QLX_PROPERTY_ROW(name, index, type, access, dispid) \
  PropertyInfo{#name, index, PropType::type, QLX_ACCESS_##access, dispid},

constexpr PropertyInfo kControlProperties[] = {
    {"OpenResult", kControlProperty, PropType::Num, false, DISPID_OpenResult},
    {"ControlObjectDescription", kControlProperty, PropType::Str, false, DISPID_ControlObjectDescription},
    {"ControlObjectVersion", kControlProperty, PropType::Num, false, DISPID_ControlObjectVersion},
};
constexpr PropertyInfo kCommonProperties[] = {QLX_OPOS_COMMON_PROPERTIES(QLX_PROPERTY_ROW)};
constexpr PropertyInfo kPtrProperties[] = {QLX_OPOS_PTR_PROPERTIES(QLX_PROPERTY_ROW)};
constexpr PropertyInfo kCashProperties[] = {QLX_OPOS_CASH_PROPERTIES(QLX_PROPERTY_ROW)};

#undef QLX_PROPERTY_ROW

// Methods every class has.
constexpr MethodInfo kCommonMethods[] = {
    {"CheckHealth", 31, u"CheckHealth", "Level", 1, {P::I4}},
    {"ClaimDevice", 32, u"ClaimDevice", "Timeout", 1, {P::I4}},
    {"Close", 35, u"CloseService", "", 0, {}},
    {"DirectIO", 36, u"DirectIO", "Command, pData, pString", 3, {P::I4, P::RefI4, P::RefBstr}},
    {"Open", 37, u"", "DeviceName", 1, {P::Bstr}},
    {"ReleaseDevice", 38, u"ReleaseDevice", "", 0, {}},
    {"ResetStatistics", 41, u"ResetStatistics", "StatisticsBuffer", 1, {P::Bstr}},
    {"RetrieveStatistics", 42, u"RetrieveStatistics", "pStatisticsBuffer", 1, {P::RefBstr}},
    {"UpdateStatistics", 43, u"UpdateStatistics", "StatisticsBuffer", 1, {P::Bstr}},
    {"CompareFirmwareVersion", 46, u"CompareFirmwareVersion", "FirmwareFileName, pResult", 2,
     {P::Bstr, P::RefI4}},
    {"UpdateFirmware", 47, u"UpdateFirmware", "FirmwareFileName", 1, {P::Bstr}},
};

constexpr MethodInfo kPtrMethods[] = {
    {"ClearOutput", 34, u"ClearOutput", "", 0, {}},
    {"BeginInsertion", 160, u"BeginInsertion", "Timeout", 1, {P::I4}},
    {"BeginRemoval", 161, u"BeginRemoval", "Timeout", 1, {P::I4}},
    {"CutPaper", 162, u"CutPaper", "Percentage", 1, {P::I4}},
    {"EndInsertion", 163, u"EndInsertion", "", 0, {}},
    {"EndRemoval", 164, u"EndRemoval", "", 0, {}},
    {"PrintBarCode", 165, u"PrintBarCode", "Station, Data, Symbology, Height, Width, Alignment, TextPosition", 7,
     {P::I4, P::Bstr, P::I4, P::I4, P::I4, P::I4, P::I4}},
    {"PrintBitmap", 166, u"PrintBitmap", "Station, FileName, Width, Alignment", 4, {P::I4, P::Bstr, P::I4, P::I4}},
    {"PrintImmediate", 167, u"PrintImmediate", "Station, Data", 2, {P::I4, P::Bstr}},
    {"PrintNormal", 168, u"PrintNormal", "Station, Data", 2, {P::I4, P::Bstr}},
    {"PrintTwoNormal", 169, u"PrintTwoNormal", "Stations, Data1, Data2", 3, {P::I4, P::Bstr, P::Bstr}},
    {"RotatePrint", 170, u"RotatePrint", "Station, Rotation", 2, {P::I4, P::I4}},
    {"SetBitmap", 171, u"SetBitmap", "BitmapNumber, Station, FileName, Width, Alignment", 5,
     {P::I4, P::I4, P::Bstr, P::I4, P::I4}},
    {"SetLogo", 172, u"SetLogo", "Location, Data", 2, {P::I4, P::Bstr}},
    {"TransactionPrint", 173, u"TransactionPrint", "Station, Control", 2, {P::I4, P::I4}},
    {"ValidateData", 174, u"ValidateData", "Station, Data", 2, {P::I4, P::Bstr}},
    {"ChangePrintSide", 175, u"ChangePrintSide", "Side", 1, {P::I4}},
    {"MarkFeed", 176, u"MarkFeed", "Type", 1, {P::I4}},
    {"ClearPrintArea", 177, u"ClearPrintArea", "", 0, {}},
    {"PageModePrint", 178, u"PageModePrint", "Control", 1, {P::I4}},
    {"PrintMemoryBitmap", 179, u"PrintMemoryBitmap", "Station, Data, Type, Width, Alignment", 5,
     {P::I4, P::Bstr, P::I4, P::I4, P::I4}},
    {"DrawRuledLine", 180, u"DrawRuledLine", "Station, PositionList, LineDirection, LineWidth, LineStyle, LineColor",
     6, {P::I4, P::Bstr, P::I4, P::I4, P::I4, P::I4}},
};

constexpr MethodInfo kCashMethods[] = {
    {"OpenDrawer", 60, u"OpenDrawer", "", 0, {}},
    {"WaitForDrawerClose", 61, u"WaitForDrawerClose", "BeepTimeout, BeepFrequency, BeepDuration, BeepDelay", 4,
     {P::I4, P::I4, P::I4, P::I4}},
};

template <class T>
std::vector<T> Join(std::initializer_list<std::span<const T>> parts) {
  std::vector<T> all;
  for (auto part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool NameEquals(std::string_view ascii, std::u16string_view name) {
  if (ascii.size() != name.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i)
    if (LowerAscii(static_cast<unsigned char>(ascii[i])) != LowerAscii(name[i])) return false;
  return true;
}

struct Tables {
  std::vector<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
};

}  // namespace

const PropertyInfo* ClassInfo::FindProperty(std::string_view name) const {
  for (const auto& p : properties)
    if (EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

const PropertyInfo* ClassInfo::FindProperty(std::u16string_view name) const {
  for (const auto& p : properties)
    if (NameEquals(p.name, name)) return &p;
  return nullptr;
}

const PropertyInfo* ClassInfo::FindPropertyByIndex(int32_t index) const {
  if (index == kControlProperty) return nullptr;
  for (const auto& p : properties)
    if (p.index == index) return &p;
  return nullptr;
}

const PropertyInfo* ClassInfo::FindPropertyByDispId(com::DISPID id) const {
  for (const auto& p : properties)
    if (p.dispid == id) return &p;
  return nullptr;
}

const MethodInfo* ClassInfo::FindMethod(std::string_view name) const {
  for (const auto& m : methods)
    if (EqualsNoCase(m.name, name)) return &m;
  return nullptr;
}

const MethodInfo* ClassInfo::FindMethod(std::u16string_view name) const {
  for (const auto& m : methods)
    if (NameEquals(m.name, name)) return &m;
  return nullptr;
}

const MethodInfo* ClassInfo::FindMethodByDispId(com::DISPID id) const {
  for (const auto& m : methods)
    if (m.dispid == id) return &m;
  return nullptr;
}

const ClassInfo& PosPrinterClass() {
  static const Tables tables{
      Join<PropertyInfo>({kControlProperties, kCommonProperties, kPtrProperties}),
      Join<MethodInfo>({kCommonMethods, kPtrMethods})};
  static const ClassInfo info{u"POSPrinter", "{CCB90152-B81E-11D2-AB74-0040054C3719}",
                              u"QLX OPOS POSPrinter Control Object", tables.properties, tables.methods};
  return info;
}

const ClassInfo& CashDrawerClass() {
  static const Tables tables{
      Join<PropertyInfo>({kControlProperties, kCommonProperties, kCashProperties}),
      Join<MethodInfo>({kCommonMethods, kCashMethods})};
  static const ClassInfo info{u"CashDrawer", "{CCB90042-B81E-11D2-AB74-0040054C3719}",
                              u"QLX OPOS CashDrawer Control Object", tables.properties, tables.methods};
  return info;
}

}  // namespace qlx::opos
