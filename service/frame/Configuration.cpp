/*
 * Reads device and class settings from the registry as text and turns text into numbers. Callers
 * name a value and a device; DeviceKeyPath builds and checks the key path, and ReadValueText
 * fetches the value and brings it to one text form. Absence or a rejected name comes back as
 * nullopt, which callers can tell from an empty value.
 */
#include "service/frame/Configuration.h"

#include <limits>

#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"

namespace qlx::so {

namespace {

std::optional<std::u16string> ReadValueText(const std::string& keyPath, std::u16string_view valueName,
                                            size_t maxUnits) {
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::Read, key) != 0) return std::nullopt;
  reg::Value value;
  if (key.QueryValue(ToUtf8(valueName), value) != 0) return std::nullopt;
  std::u16string text;
  if (value.type == reg::REG_DWORD) {
    // Raw data read as a wide string: the four bytes are two code units.
    text.push_back(static_cast<char16_t>(value.dword & 0xFFFF));
    // Low half first: a DWORD of 0x31 gives the units 0x31 and 0, which the cut below turns into
    // "1". A DWORD of 1 gives the control character U+0001, not the digit.
    text.push_back(static_cast<char16_t>(value.dword >> 16));
  } else {
    text = FromUtf8(value.text);
  }
  // An overlong value counts as missing instead of being shortened. The length is taken before the
  // cut at the first NUL.
  if (text.size() > maxUnits) return std::nullopt;
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

}  // namespace

std::optional<std::string> DeviceKeyPath(std::u16string_view deviceClass, std::u16string_view deviceName) {
  if (deviceClass.empty() || deviceName.empty()) return std::nullopt;
  // A backslash separates registry keys, so a name containing one would address a different key.
  if (deviceClass.find(u'\\') != std::u16string_view::npos || deviceName.find(u'\\') != std::u16string_view::npos)
    return std::nullopt;
  if (deviceName.size() > 255) return std::nullopt;
  return std::string(config::kServiceOposKey) + "\\" + ToUtf8(deviceClass) + "\\" + ToUtf8(deviceName);
}

std::optional<std::u16string> ReadDeviceValue(std::u16string_view valueName, std::u16string_view deviceClass,
                                              std::u16string_view deviceName) {
  const auto path = DeviceKeyPath(deviceClass, deviceName);
  if (!path) return std::nullopt;
  return ReadValueText(*path, valueName, std::numeric_limits<size_t>::max());
}

std::optional<std::u16string> ReadClassValue(std::u16string_view valueName) {
  return ReadValueText(config::kPrinterClassKey, valueName, 1023);
}

bool DeviceKeyExists(std::u16string_view deviceClass, std::u16string_view deviceName) {
  const auto path = DeviceKeyPath(deviceClass, deviceName);
  if (!path) return false;
  reg::Key key;
  return reg::Key::Open(*path, reg::Access::Read, key) == 0;
}

// Skips leading white space, takes one optional sign and stops at the first non-digit: " -12x"
// gives -12, and text without digits gives 0. Results out of range are clamped to the int32_t
// limits.
int32_t TextToLong(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The limit is one above the maximum so that -2147483648 still passes. Beyond it the value is
    // pinned at 2^40, so further digits cannot overflow 64 bits.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) overflow = true, value = INT64_C(1) << 40;
  }
  if (negative) value = -value;
  if (overflow || value > std::numeric_limits<int32_t>::max())
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace qlx::so
