/*
 * Moves a printer's settings between the store and a CPrinterData record. The constructor puts the
 * configured defaults into the fields, Load lays over them whatever the printer's key holds, and
 * Save writes a smaller set back. Load and Save reach the key through keyPath, which SetKeyPath
 * derives from deviceName, so the name has to be in place first. LoadPrinters builds the list from
 * the subkeys of the printer class key and then attaches the aliases, which are values of that
 * class key and not of the printer's own key.
 */
#include "registrar/DeviceData.h"

#include "registrar/RegistryAccess.h"

namespace qlx::registrar {
namespace {

void ReadText(const std::string& key, std::string_view name, std::string& field) {
  // A value that is present but empty still replaces the field.
  if (auto text = ReadRegString(name, key)) field = *text;
}

void ReadNumber(const std::string& key, std::string_view name, uint32_t& field) {
  if (auto text = ReadRegString(name, key)) {
    if (auto number = ParseNumber(*text)) field = *number;
  }
}

}  // namespace

void CDeviceData::ReadCommon(const std::string& key) {
  ReadText(key, "", serviceProgId);
  ReadText(key, config::name::Port, port);
  ReadNumber(key, config::name::StatusBackInterval, statusBackInterval);
  ReadNumber(key, config::name::DeviceType, deviceType);
  ReadNumber(key, config::name::WriteTimeout, writeTimeout);
  ReadText(key, config::name::PhysicalDeviceID, physicalDeviceId);
  ReadNumber(key, config::name::Version, version);
  ReadNumber(key, config::name::Pin3, pin3);
  ReadText(key, config::name::Service, service);
  ReadNumber(key, config::name::BaudRate, baudRate);
  ReadNumber(key, config::name::StopBits, stopBits);
  ReadNumber(key, config::name::HandShake, handShake);
  ReadNumber(key, config::name::BitLength, bitLength);
  ReadNumber(key, config::name::Parity, parity);
  ReadText(key, config::name::SymbolicName, symbolicName);
  // The brightness picks an entry of a three-entry list; anything else keeps the default.
  uint32_t brightness = pictureBrightness;
  // Reading into a copy lets the range test run before the field changes: a stored 7 leaves
  // pictureBrightness as it was, a stored 2 replaces it.
  ReadNumber(key, config::name::PictureBrightness, brightness);
  if (brightness >= 1 && brightness <= 3) pictureBrightness = brightness;
}

// Expects keyPath to be set already. The line settings such as baudRate are written by
// CPrinterData::Save, not here.
void CDeviceData::SaveCommon() {
  CreateRegKey(keyPath);  // a failure shows up as failed value writes
  WriteString("", serviceProgId);
  WriteString(config::name::PhysicalDeviceID, physicalDeviceId);
  WriteNumber(config::name::StatusBackInterval, statusBackInterval);
  // Version goes out as plain decimal text, so 8 becomes "8" and not the "008" that WriteNumber
  // would give.
  WriteString(config::name::Version, std::to_string(version));
  WriteString(config::name::Service, service);
  WriteString(config::name::Port, port);
  WriteNumber(config::name::PictureBrightness, pictureBrightness);
}

CPrinterData::CPrinterData() {
  serviceProgId = kServiceProgId;
  symbolicName.clear();
  // The base class starts these five at 0; a key without them should load with the configured line
  // settings instead.
  baudRate = config::RecordNumber(config::Value::BaudRate);
  handShake = config::RecordNumber(config::Value::HandShake);
  bitLength = config::RecordNumber(config::Value::BitLength);
  parity = config::RecordNumber(config::Value::Parity);
  stopBits = config::RecordNumber(config::Value::StopBits);
}

void CPrinterData::SetKeyPath() { keyPath = PrinterKey(deviceName); }

bool CPrinterData::WriteString(std::string_view valueName, std::string_view text) {
  return WriteRegString(keyPath, valueName, text);
}

bool CPrinterData::WriteNumber(std::string_view valueName, uint32_t number) {
  return WriteRegString(keyPath, valueName, FormatNumber(number));
}

void CPrinterData::DeleteAlias(size_t aliasIndex) {
  // An index past the end is ignored. aliasNames is not shortened, so the indices stay valid while
  // Remove walks the list.
  if (aliasIndex < aliasNames.size()) DeleteRegValue(kPrinterClassKey, aliasNames[aliasIndex]);
}

void CPrinterData::Load(const std::string& name) {
  deviceName = name;
  SetKeyPath();
  ReadCommon(keyPath);
  ReadText(keyPath, config::name::SymbolicName, symbolicName);
  ReadText(keyPath, config::name::DeviceDescription, deviceDescription);
  ReadText(keyPath, config::name::ServiceObjectDescription, serviceObjectDescription);
  ReadNumber(keyPath, config::name::PrinterMode, printerMode);
  ReadNumber(keyPath, config::name::BitmapMode, bitmapMode);
  ReadNumber(keyPath, config::name::UseNVRAM, useNvram);
  ReadNumber(keyPath, config::name::PrinterLanguageModel, printerLanguageModel);
  ReadNumber(keyPath, config::name::PaperSensor, paperSensor);
  ReadNumber(keyPath, config::name::MapResolution, mapResolution);
  ReadNumber(keyPath, config::name::PaperModel, paperModel);
  ReadNumber(keyPath, config::name::Column, column);
  ReadNumber(keyPath, config::name::FamilyID, familyId);
  ReadText(keyPath, config::name::PrinterName, printerName);
}

void CPrinterData::Save() {
  SetKeyPath();
  SaveCommon();
  WriteString(config::name::PrinterName, printerName);
  WriteString(config::name::DeviceDescription, deviceDescription);
  WriteNumber(config::name::BaudRate, baudRate);
  WriteNumber(config::name::HandShake, handShake);
  WriteNumber(config::name::BitLength, bitLength);
  WriteNumber(config::name::Parity, parity);
  WriteNumber(config::name::StopBits, stopBits);
  WriteString(config::name::ServiceObjectDescription, serviceObjectDescription);
  WriteNumber(config::name::PaperModel, paperModel);
}

void CPrinterData::Remove() {
  // Works on the keyPath left by the last Load or Save, even if deviceName has changed since.
  DeleteRegKey(keyPath);
  for (size_t i = 0; i < aliasNames.size(); ++i) DeleteAlias(i);
}

void LoadPrinters(PrinterList& list) {
  if (!RegKeyExists(kPrinterClassKey)) return;
  for (const std::string& name : Subkeys(kPrinterClassKey)) {
    // A key without PrinterName gives an empty optional, which differs from the text, so it is
    // skipped like a key with another name.
    if (ReadRegString(config::name::PrinterName, PrinterKey(name)) != std::optional<std::string>("QLXSeries")) continue;
    auto record = std::make_unique<CPrinterData>();
    record->Load(name);
    list.push_back(std::move(record));
  }
  // Aliases come in a second pass, when all the records exist to be matched. A value "Receipt"
  // with the data "QLXSeries_1" adds "Receipt" to the aliasNames of that printer.
  for (const TextValue& value : TextValues(kPrinterClassKey)) {
    if (value.name.empty()) continue;  // the class key's own default value names no alias
    for (auto& record : list) {
      if (record->deviceName == value.data) {
        record->aliasNames.push_back(value.name);
        break;
      }
    }
  }
}

}  // namespace qlx::registrar
