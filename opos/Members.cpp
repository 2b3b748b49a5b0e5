/*
 * Builds the member tables of both device classes and answers lookups in them. The property and
 * method lists expand into constant arrays, common rows apart from class rows; the first call of
 * PosPrinterClass or CashDrawerClass joins the arrays it needs into static vectors, which its
 * ClassInfo views. A lookup walks the rows in order and returns a pointer to the first match, or
 * null.
 */
#include "opos/Members.h"

#include <vector>

#include "platform/common/Utf.h"

namespace qlx::opos {
namespace {

using P = ParamType;

// The access letter of a property row is pasted onto QLX_ACCESS_, so W gives writable = true and R
// gives false.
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

// The control objects' methods, from the service object's method list: each class's table holds
// the rows of its owner; Open is the control object's own.
#define QLX_CO_TYPE_I4 P::I4
#define QLX_CO_TYPE_BOOL P::I4
#define QLX_CO_TYPE_BSTR P::Bstr
#define QLX_CO_TYPE_PI4 P::RefI4
#define QLX_CO_TYPE_PBSTR P::RefBstr
#define QLX_SO_P(name, type) QLX_CO_TYPE_##type
// The owner column picks the macro that keeps or drops the row. Unused slots of params are zero,
// which reads as P::I4, so only the first paramCount entries count.
#define QLX_CO_ROW(id, name, result, owner, coName, coId, coText, count, ...) \
  QLX_CO_ROW_##owner(MethodInfo{#coName, coId, u"" #name, coText, count, {__VA_ARGS__}})
#define QLX_CO_EMIT(...) __VA_ARGS__,
#define QLX_CO_SKIP(...)

// Rows expand where an array uses them, with the definitions then in force. SO stays on skip
// through all three passes, so its rows enter no table.
#define QLX_CO_ROW_SO QLX_CO_SKIP
#define QLX_CO_ROW_Common QLX_CO_EMIT
#define QLX_CO_ROW_Ptr QLX_CO_SKIP
#define QLX_CO_ROW_Cash QLX_CO_SKIP
constexpr MethodInfo kCommonMethods[] = {
    {"Open", DISPID_Open, u"", "DeviceName", 1, {P::Bstr}},
    QLX_SO_METHODS(QLX_CO_ROW)};
#undef QLX_CO_ROW_Common
#undef QLX_CO_ROW_Ptr
// Common rows must be off from here on, or Join would list them twice in a class.
#define QLX_CO_ROW_Common QLX_CO_SKIP
#define QLX_CO_ROW_Ptr QLX_CO_EMIT
constexpr MethodInfo kPtrMethods[] = {QLX_SO_METHODS(QLX_CO_ROW)};
#undef QLX_CO_ROW_Ptr
#undef QLX_CO_ROW_Cash
#define QLX_CO_ROW_Ptr QLX_CO_SKIP
#define QLX_CO_ROW_Cash QLX_CO_EMIT
constexpr MethodInfo kCashMethods[] = {QLX_SO_METHODS(QLX_CO_ROW)};
#undef QLX_CO_ROW_SO
#undef QLX_CO_ROW_Common
#undef QLX_CO_ROW_Ptr
#undef QLX_CO_ROW_Cash
#undef QLX_CO_ROW
#undef QLX_CO_EMIT
#undef QLX_CO_SKIP
#undef QLX_SO_P

template <class T>
std::vector<T> Join(std::initializer_list<std::span<const T>> parts) {
  std::vector<T> all;
  for (auto part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool NameEquals(std::string_view ascii, std::u16string_view name) {
  // Equal sizes keep name[i] in range. The unsigned char cast below stops a byte such as 0xE9 from
  // sign-extending to 0xFFE9 where char is signed.
  if (ascii.size() != name.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i)
    if (LowerAscii(static_cast<unsigned char>(ascii[i])) != LowerAscii(name[i])) return false;
  return true;
}

// Owns the rows that a ClassInfo only views through spans, so it must outlive the ClassInfo and
// not grow afterwards.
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
  // The control object's own rows share index 0, so a search for 0 would return OpenResult
  // whichever was meant.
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

// The common rows are copied into each class's own vectors, so one property has a different
// address per class; compare index or dispid, not pointers.
const ClassInfo& CashDrawerClass() {
  static const Tables tables{
      Join<PropertyInfo>({kControlProperties, kCommonProperties, kCashProperties}),
      Join<MethodInfo>({kCommonMethods, kCashMethods})};
  static const ClassInfo info{u"CashDrawer", "{CCB90042-B81E-11D2-AB74-0040054C3719}",
                              u"QLX OPOS CashDrawer Control Object", tables.properties, tables.methods};
  return info;
}

}  // namespace qlx::opos
