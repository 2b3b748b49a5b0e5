#pragma once
// The small registry helpers every Registrar operation goes through. Each reports only success or
// failure; the callers decide what the user sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/DeviceValues.h"
#include "platform/common/SerialLine.h"
#include "platform/common/Text.h"

namespace qlx::registrar {

using config::kDrawerClassKey;
using config::kPrinterClassKey;
using config::kServiceOposKey;
using config::kTcpIpPort;
inline constexpr const auto& kServiceProgId = config::kProgId;
// The serial line every new printer starts with, as the dialogs' lists show it.
inline std::vector<std::string> ParityTexts() {
  return {config::kParityLabels.begin(), config::kParityLabels.end()};
}
inline const char* HandShakeText(uint32_t handShake) { return config::HandShakeLabel(handShake); }
inline std::string DefaultNumberText(config::Value v) { return std::to_string(config::RecordNumber(v)); }
inline const char* DefaultParityText() { return config::kParityLabels.at(config::RecordNumber(config::Value::Parity)); }
inline const char* DefaultHandShakeText() { return HandShakeText(config::RecordNumber(config::Value::HandShake)); }

// Longest subkey name the enumerations accept; longer names are passed over.
inline constexpr size_t kMaxKeyName = 2048;

std::string PrinterKey(std::string_view deviceName);
std::string DrawerKey(std::string_view deviceName);

// The value's text; nothing when the key or the value is missing or the value is not text.
// Opens the key for reading only, so a user without write rights still sees the configuration.
std::optional<std::string> ReadRegString(std::string_view valueName, std::string_view keyPath);
// The value's text or "" (a missing value and an empty one read alike).
std::string ReadRegText(std::string_view valueName, std::string_view keyPath);
// Writes REG_SZ into an existing key; never creates the key.
bool WriteRegString(std::string_view keyPath, std::string_view valueName, std::string_view text);
// Creates the key (and missing parents).
bool CreateRegKey(std::string_view keyPath);
// Deletes a key that opens and has no subkeys.
bool DeleteRegKey(std::string_view keyPath);
bool DeleteRegValue(std::string_view keyPath, std::string_view valueName);
bool RegKeyExists(std::string_view keyPath);
// Number of direct subkeys; 0 when the key cannot be opened.
uint32_t CountSubkeys(std::string_view keyPath);
// Names of the direct subkeys in enumeration order (empty when the key cannot be opened); names
// longer than kMaxKeyName are left out.
std::vector<std::string> Subkeys(std::string_view keyPath);
struct TextValue {
  std::string name;
  std::string data;
};
// The text values of a key in enumeration order.
std::vector<TextValue> TextValues(std::string_view keyPath);

// Numbers as the configuration stores them: at least three digits ("008", "500", "19200").
std::string FormatNumber(uint32_t number);
// Leading blanks, then at least one decimal digit ("008" -> 8, "8abc" -> 8). Nothing for text
// without leading digits or a number too large for the field, so a bad value never replaces a
// default.
std::optional<uint32_t> ParseNumber(std::string_view text);
using qlx::AllDigits;

}  // namespace qlx::registrar
