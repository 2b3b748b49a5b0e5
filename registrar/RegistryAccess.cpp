/*
 * Wraps the registry in free functions that each open a key by path, do one job and keep nothing
 * between calls. Failures are not told apart: readers return nullopt, empty text, an empty list or
 * zero, and writers return false. PrinterKey and DrawerKey build paths to pass in, and
 * FormatNumber and ParseNumber convert between numbers and text.
 */
#include "registrar/RegistryAccess.h"

#include "platform/registry/Registry.h"

namespace qlx::registrar {

std::string PrinterKey(std::string_view deviceName) {
  return std::string(kPrinterClassKey) + "\\" + std::string(deviceName);
}

std::string DrawerKey(std::string_view deviceName) {
  return std::string(kDrawerClassKey) + "\\" + std::string(deviceName);
}

// A missing key, a missing value and a value that is not REG_SZ all give nullopt; an empty REG_SZ
// gives an empty string.
std::optional<std::string> ReadRegString(std::string_view valueName, std::string_view keyPath) {
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::Read, key) != 0) return std::nullopt;
  reg::Value value;
  if (key.QueryValue(valueName, value) != 0 || value.type != reg::REG_SZ) return std::nullopt;
  return value.text;
}

// Here a missing value and an empty one look the same; use ReadRegString where that matters.
std::string ReadRegText(std::string_view valueName, std::string_view keyPath) {
  return ReadRegString(valueName, keyPath).value_or(std::string());
}

// Does not create the key: for a path that does not exist it returns false, so CreateRegKey comes
// first.
bool WriteRegString(std::string_view keyPath, std::string_view valueName, std::string_view text) {
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::All, key) != 0) return false;
  return key.SetString(valueName, text) == 0;
}

bool CreateRegKey(std::string_view keyPath) {
  reg::Key key;
  return reg::Key::Create(keyPath, key) == 0;
}

bool DeleteRegKey(std::string_view keyPath) {
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::All, key) != 0) return false;
  // Opening only tests that the key is there with full access. The handle is closed before the key
  // is deleted by path.
  key.Close();
  return reg::Key::Delete(keyPath) == 0;
}

bool DeleteRegValue(std::string_view keyPath, std::string_view valueName) {
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::All, key) != 0) return false;
  return key.DeleteValue(valueName) == 0;
}

bool RegKeyExists(std::string_view keyPath) {
  reg::Key key;
  return reg::Key::Open(keyPath, reg::Access::Read, key) == 0;
}

// Also counts names longer than kMaxKeyName, which Subkeys leaves out, so the two can differ.
uint32_t CountSubkeys(std::string_view keyPath) {
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::Read, key) != 0) return 0;
  uint32_t n = 0;
  std::string name;
  while (key.EnumKey(n, name) == 0) ++n;
  return n;
}

// Returns copies of the names, so a caller can delete keys while going through the list.
std::vector<std::string> Subkeys(std::string_view keyPath) {
  std::vector<std::string> names;
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::Read, key) != 0) return names;
  std::string name;
  for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) {
    if (name.size() <= kMaxKeyName) names.push_back(name);
  }
  return names;
}

std::vector<TextValue> TextValues(std::string_view keyPath) {
  std::vector<TextValue> out;
  reg::Key key;
  if (reg::Key::Open(keyPath, reg::Access::Read, key) != 0) return out;
  reg::Value value;
  for (uint32_t i = 0; key.EnumValue(i, value) == 0; ++i) {
    if (value.type == reg::REG_SZ) out.push_back({value.name, value.text});
  }
  return out;
}

// Pads to at least three digits: 7 becomes "007", while 1234 stays "1234".
std::string FormatNumber(uint32_t number) {
  std::string text = std::to_string(number);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

// Skips leading blanks and stops at the first non-digit, so " 012x" gives 12, while "-5" and empty
// text give nullopt.
std::optional<uint32_t> ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t start = i;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483647 passes and 2147483648 does not.
    if (value > 0x7FFFFFFF) return std::nullopt;
    ++i;
  }
  if (i == start) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace qlx::registrar
