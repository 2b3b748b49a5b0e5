#include "platform/automation/Automation.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace qlx::com {

// ---- GUID ----

std::string GUID::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

namespace {
bool HexValue(char c, unsigned& out) {
  if (c >= '0' && c <= '9') { out = static_cast<unsigned>(c - '0'); return true; }
  if (c >= 'a' && c <= 'f') { out = static_cast<unsigned>(c - 'a' + 10); return true; }
  if (c >= 'A' && c <= 'F') { out = static_cast<unsigned>(c - 'A' + 10); return true; }
  return false;
}
}  // namespace

bool GUID::Parse(std::string_view text, GUID& out) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  static constexpr int kDash[] = {9, 14, 19, 24};
  uint8_t bytes[16] = {};
  int n = 0;
  for (size_t i = 1; i + 1 < text.size();) {
    bool dash = false;
    for (int d : kDash) dash = dash || static_cast<size_t>(d) == i;
    if (dash) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    unsigned hi = 0, lo = 0;
    if (i + 1 >= text.size() - 1 || !HexValue(text[i], hi) || !HexValue(text[i + 1], lo)) return false;
    if (n >= 16) return false;
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (n != 16) return false;
  out.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  out.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  out.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) out.data4[i] = bytes[8 + i];
  return true;
}

// ---- Variant ----

Variant::Variant(const Variant& other) : value_(other.value_) {
  if (auto* d = std::get_if<DispatchRef>(&value_); d && d->p) d->p->AddRef();
}

Variant::Variant(Variant&& other) noexcept : value_(std::move(other.value_)) { other.value_ = std::monostate{}; }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    if (auto* d = std::get_if<DispatchRef>(&value_); d && d->p) d->p->Release();
    value_ = std::move(other.value_);
    other.value_ = std::monostate{};
  }
  return *this;
}

Variant::~Variant() {
  if (auto* d = std::get_if<DispatchRef>(&value_); d && d->p) d->p->Release();
}

Variant Variant::I4(int32_t v) { Variant r; r.value_ = v; return r; }
Variant Variant::Bool(bool v) { Variant r; r.value_ = BoolValue{v}; return r; }
Variant Variant::Bstr(BSTR v) { Variant r; r.value_ = std::move(v); return r; }
Variant Variant::Dispatch(IDispatch* v) {
  Variant r;
  if (v) v->AddRef();
  r.value_ = DispatchRef{v};
  return r;
}
Variant Variant::RefI4(int32_t* v) { Variant r; r.value_ = v; return r; }
Variant Variant::RefBstr(BSTR* v) { Variant r; r.value_ = v; return r; }

Variant::Type Variant::type() const {
  switch (value_.index()) {
    case 1: return Type::I4;
    case 2: return Type::Bool;
    case 3: return Type::Bstr;
    case 4: return Type::Dispatch;
    case 5: return Type::RefI4;
    case 6: return Type::RefBstr;
    default: return Type::Empty;
  }
}

HRESULT Variant::GetI4(int32_t& out) const {
  if (auto* v = std::get_if<int32_t>(&value_)) { out = *v; return S_OK; }
  if (auto* b = std::get_if<BoolValue>(&value_)) { out = b->v ? -1 : 0; return S_OK; }
  if (auto* r = std::get_if<int32_t*>(&value_); r && *r) { out = **r; return S_OK; }
  return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::GetBool(bool& out) const {
  if (auto* b = std::get_if<BoolValue>(&value_)) { out = b->v; return S_OK; }
  int32_t v = 0;
  if (GetI4(v) == S_OK) { out = v != 0; return S_OK; }
  return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::GetBstr(BSTR& out) const {
  if (auto* s = std::get_if<BSTR>(&value_)) { out = *s; return S_OK; }
  if (auto* r = std::get_if<BSTR*>(&value_); r && *r) { out = **r; return S_OK; }
  return DISP_E_TYPEMISMATCH;
}

IDispatch* Variant::GetDispatch() const {
  if (auto* d = std::get_if<DispatchRef>(&value_)) return d->p;
  return nullptr;
}

int32_t* Variant::GetRefI4() const {
  if (auto* r = std::get_if<int32_t*>(&value_)) return *r;
  return nullptr;
}

BSTR* Variant::GetRefBstr() const {
  if (auto* r = std::get_if<BSTR*>(&value_)) return *r;
  return nullptr;
}

HRESULT InvokeById(IDispatch* target, DISPID id, std::span<Variant> args, Variant* result) {
  if (!target) return E_POINTER;
  return target->Invoke(id, args, result);
}

}  // namespace qlx::com
