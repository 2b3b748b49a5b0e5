// libFuzzer target: the print data path of the printer engine. The first byte picks the
// BinaryConversion, the second the character table and the mapping switch; the rest is the text
// handed to PrintNormal/PrintImmediate/ValidateData, decoded and translated by both translators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "upos/OposPtr.h"
#include "service/printer/POSPrinter.h"

namespace {

constexpr int32_t kCharacterSets[] = {998, 437, 850, 858, 864, 1252, 866, 1, 255};
constexpr size_t kSets = sizeof kCharacterSets / sizeof kCharacterSets[0];

// One printer per character table, so each table is built once per process.
qlx::so::CQLX80POSPrinter& Printer(size_t set) {
  static std::unique_ptr<qlx::so::CQLX80POSPrinter> printers[kSets];
  if (!printers[set]) {
    printers[set] = std::make_unique<qlx::so::CQLX80POSPrinter>();
    printers[set]->FontLimit = 3;
    printers[set]->Number(qlx::opos::PIDXPtr_CharacterSet) = kCharacterSets[set];
  }
  return *printers[set];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t conversion = data[0] % 4;  // 3 is refused
  const size_t set = (data[1] >> 1) % kSets;
  const bool map = data[1] & 1;
  auto& printer = Printer(set);
  printer.BinaryConversion = conversion;
  printer.Number(qlx::opos::PIDXPtr_MapCharacterSet) = map ? 1 : 0;

  // Units above 0xFF matter too: only their low byte may count.
  std::u16string text;
  for (size_t i = 2; i < size; ++i) text.push_back(static_cast<char16_t>(data[i] == 0xFF ? 0x2500 : data[i]));

  std::string decoded;
  if (printer.DecodeBinaryConversion(text, decoded) != 0) return 0;

  std::string out;
  printer.TranslatePrintData(decoded, out);
  // Plain text without escape sequences passes unchanged when mapping is off.
  if (!map && decoded.find('\x1B') == std::string::npos && out != decoded) std::abort();

  std::string immediate;
  printer.TranslateImmediateData(decoded, false, immediate);
  std::string none;
  const int32_t rc = printer.TranslateImmediateData(decoded, true, none);
  if (rc != 0 && rc != 106 && rc != 111) std::abort();
  return 0;
}
