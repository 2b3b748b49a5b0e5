#pragma once
// Reading the device configuration from the registry: device keys under
// SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<device>, values as decimal text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/DeviceValues.h"

namespace qlx::so {

inline constexpr const auto& kPosPrinterClass = config::kPosPrinterClassW;
inline constexpr const auto& kCashDrawerClass = config::kCashDrawerClassW;

// The key path of a device, or nullopt when the class or name could leave the device class key
// (a backslash in either would let a caller's text reach other keys).
std::optional<std::string> DeviceKeyPath(std::u16string_view deviceClass, std::u16string_view deviceName);

// One value of a device key as text up to its first zero character; nullopt when the key cannot
// be opened or the value does not exist. Read access only: applications run as ordinary users.
std::optional<std::u16string> ReadDeviceValue(std::u16string_view valueName, std::u16string_view deviceClass,
                                              std::u16string_view deviceName);

// A value directly under the POS printer class key; a value longer than the 2048-byte buffer
// (1023 characters and the terminator) counts as absent.
std::optional<std::u16string> ReadClassValue(std::u16string_view valueName);

// Whether the device key can be opened (read access).
bool DeviceKeyExists(std::u16string_view deviceClass, std::u16string_view deviceName);

// Numeric text as the standard wide-string-to-long conversion in base 10 reads it: leading blanks,
// an optional sign, the leading digits; no digits reads 0; out of range clamps to 32 bits.
int32_t TextToLong(std::u16string_view text);

}  // namespace qlx::so
