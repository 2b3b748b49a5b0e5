/*
 * Converts GUIDs to and from braced text and holds the Variant coercions that are not inline in
 * the header. Parsing takes either hex case while formatting gives upper case, so parsing and then
 * formatting yields one canonical spelling. GetBool falls back on GetI4, and a coercion that fails
 * leaves its output unwritten.
 */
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
  // Indexes into text with the opening brace at 0: eight digits fill 1 to 8, so the first dash is
  // at 9.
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
    // Index 37 is the closing brace, so both digits of a pair must lie before it.
    if (i + 1 >= text.size() - 1 || !HexValue(text[i], hi) || !HexValue(text[i + 1], lo)) return false;
    if (n >= 16) return false;
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (n != 16) return false;
  // Written only after the whole text has passed, so a failed parse leaves out unchanged. Bytes
  // are in text order: 28 d7 8f ad becomes 0x28D78FAD on any host.
  out.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  out.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  out.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) out.data4[i] = bytes[8 + i];
  return true;
}

// ---- Variant ----

HRESULT Variant::GetBool(bool& out) const {
  if (type_ == Type::Bool) {
    out = value_.b;
    return S_OK;
  }
  int32_t v = 0;
  if (GetI4(v) == S_OK) { out = v != 0; return S_OK; }
  return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::GetBstr(BSTR& out) const {
  if (type_ == Type::Bstr) { out = bstr_; return S_OK; }
  if (type_ == Type::RefBstr && value_.refBstr) { out = *value_.refBstr; return S_OK; }
  return DISP_E_TYPEMISMATCH;
}

HRESULT InvokeById(IDispatch* target, DISPID id, std::span<Variant> args, Variant* result) {
  if (!target) return E_POINTER;
  return target->Invoke(id, args, result);
}

}  // namespace qlx::com
